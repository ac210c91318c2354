// The Debian package as a user gets it: lintian's verdict, its files unpacked into a folder of their
// own, the unpacked launcher starting the unpacked program, the desktop entry with its icons, and
// its dependencies on this system. Run under a virtual display, a private session bus and a network
// namespace of its own (the program loads the production service, which must not be reached).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "build_settings.hpp"
#include "platform/desktop_entry_linux.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/wait.hpp"

namespace fs = std::filesystem;
namespace xdg = qv::platform::xdg;
using namespace std::chrono_literals;

namespace {

const std::string package(qv::build::package_name);
const std::string app_id(qv::build::app_identifier);

// Warnings lintian may give, each for a reason:
// - no-manual-page: the program is started from the desktop's menu and by deep links; it has no
//   command-line use that a manual page would describe.
const std::vector<std::string> accepted_lintian_tags{"no-manual-page"};

using qv::test::eventually;

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : separator) + part;
  return text;
}

std::string describe(const qv::test::ProcessResult& result) {
  return "exit " + std::to_string(result.exit_code) + (result.timed_out ? " (timed out)" : "") + "\n" + result.out +
         result.err;
}

// The processes whose program file is `program`.
std::vector<pid_t> processes_running(const fs::path& program) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    if (fs::read_symlink(entry.path() / "exe", error) == program) found.push_back(std::stoi(name));
  }
  return found;
}

// The processes whose parent is this one.
std::vector<pid_t> own_children() {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = qv::test::read_file(entry.path() / "stat").value_or("");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %*c %d", &parent) == 1 && parent == ::getpid()) {
      found.push_back(std::stoi(name));
    }
  }
  return found;
}

// Ends every process this one adopted or started: SIGTERM, then SIGKILL after the bound.
void end_own_children(pid_t first) {
  ::kill(first, SIGTERM);
  const bool ended = eventually(
      "the own children to end",
      [] {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        return own_children().empty();
      },
      30s);
  if (!ended) {
    for (const pid_t child : own_children()) ::kill(child, SIGKILL);
    while (::waitpid(-1, nullptr, 0) > 0) {
    }
  }
}

std::vector<std::string> command_line(pid_t pid) {
  const std::string raw = qv::test::read_file("/proc/" + std::to_string(pid) + "/cmdline").value_or("");
  std::vector<std::string> arguments;
  for (std::size_t at = 0; at < raw.size();) {
    const std::size_t end = raw.find('\0', at);
    arguments.push_back(raw.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return arguments;
}

using Group = std::map<std::string, std::string, std::less<>>;

Group desktop_group(const fs::path& file, const std::string& name = "Desktop Entry") {
  const auto text = qv::test::read_file(file);
  if (!text) return {};
  return xdg::read_group(*text, name).value_or(Group{});
}

std::vector<std::string> exec_of(const Group& entry) {
  const auto exec = entry.find("Exec");
  if (exec == entry.end()) return {};
  return xdg::parse_exec_value(exec->second).value_or(std::vector<std::string>{});
}

// Width and height from a PNG file's header; none for anything else.
std::optional<std::pair<unsigned, unsigned>> png_size(const fs::path& file) {
  const std::string head = qv::test::read_file(file).value_or("").substr(0, 24);
  if (head.size() < 24 || head.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || head.compare(12, 4, "IHDR") != 0) {
    return std::nullopt;
  }
  const auto be32 = [&head](std::size_t at) {
    unsigned value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(head[at + i]);
    return value;
  };
  return std::pair{be32(16), be32(20)};
}

class Package : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    unpacked_ = new qv::test::TempDir;
    const auto result = qv::test::run_process({QV_DPKG_DEB, "-x", QV_DEB_FILE, (unpacked_->path / "root").string()});
    ASSERT_EQ(result.exit_code, 0) << describe(result);
  }
  static void TearDownTestSuite() {
    delete unpacked_;
    unpacked_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(fs::is_directory(root())) << "the package was not unpacked"; }

  static fs::path root() { return unpacked_->path / "root"; }
  static fs::path program_folder() { return root() / "usr" / "lib" / package; }
  static fs::path installed_entry() { return root() / "usr/share/applications" / (app_id + ".desktop"); }

 private:
  static qv::test::TempDir* unpacked_;
};

qv::test::TempDir* Package::unpacked_ = nullptr;

TEST_F(Package, LintianFindsNoErrorAndNoWarningButTheAcceptedOnes) {
  qv::test::ProcessOptions options;
  options.timeout = 240s;
  const auto result = qv::test::run_process({QV_LINTIAN, "--fail-on", "error,warning", "--tag-display-limit", "0",
                                             "--suppress-tags", joined(accepted_lintian_tags, ","), QV_DEB_FILE},
                                            options);
  EXPECT_EQ(result.exit_code, 0) << describe(result);
}

TEST_F(Package, HoldsTheProgramsTheToastLogoTheEntryTheIconsAndTheLicenceAndNothingElse) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root())) {
    if (!entry.is_directory() || entry.is_symlink()) files.insert(entry.path().lexically_relative(root()).string());
  }
  const std::string icon = app_id + ".png";
  const std::set<std::string> expected{
      "usr/bin/" + package,
      "usr/lib/" + package + "/" + package,
      "usr/lib/" + package + "/quentoriva_startup",
      "usr/lib/" + package + "/icons/128x128.png",
      "usr/share/applications/" + app_id + ".desktop",
      "usr/share/doc/" + package + "/changelog.gz",
      "usr/share/doc/" + package + "/copyright",
      "usr/share/icons/hicolor/128x128/apps/" + icon,
      "usr/share/icons/hicolor/256x256/apps/" + icon,
      "usr/share/icons/hicolor/32x32/apps/" + icon,
  };
  EXPECT_EQ(files, expected);

  // bin/ holds a relative link to the program, so it works wherever the tree is unpacked.
  const fs::path link = root() / "usr/bin" / package;
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::read_symlink(link).is_relative());
  EXPECT_EQ(fs::canonical(link), fs::canonical(program_folder() / package));

  // The licence text as plain UTF-8, headed by the licence's name.
  const std::string copyright = qv::test::read_file(root() / "usr/share/doc" / package / "copyright").value_or("");
  EXPECT_TRUE(copyright.starts_with("Lizenz: Proprietary\n\nEndbenutzer-Lizenzvertrag für QuenToriva\n")) << copyright;
  EXPECT_NE(copyright.find("Programms „QuenToriva“ für Windows"), std::string::npos) << copyright;
  EXPECT_TRUE(copyright.ends_with("© 2026 QuenToriva-Team. Alle Rechte vorbehalten.\n")) << copyright;
  EXPECT_EQ(copyright.find_first_of("\\{}"), std::string::npos) << copyright;
}

TEST_F(Package, TheUnpackedLauncherStartsTheUnpackedProgramWhichWritesEntriesForItself) {
  const fs::path program = fs::canonical(program_folder() / package);
  qv::test::TempDir sandbox;
  const fs::path runtime = sandbox.path / "runtime", elsewhere = sandbox.path / "elsewhere";
  for (const char* folder : {"runtime", "elsewhere", "home", "config", "data", "cache", "state"}) {
    fs::create_directories(sandbox.path / folder);
  }
  fs::permissions(runtime, fs::perms::owner_all);
  qv::test::ProcessOptions options;
  options.working_folder = elsewhere;
  options.extra_environment = {
      {"HOME", (sandbox.path / "home").string()},          {"XDG_RUNTIME_DIR", runtime.string()},
      {"XDG_CONFIG_HOME", (sandbox.path / "config").string()}, {"XDG_DATA_HOME", (sandbox.path / "data").string()},
      {"XDG_CACHE_HOME", (sandbox.path / "cache").string()},   {"XDG_STATE_HOME", (sandbox.path / "state").string()},
  };
  // The program outlives the launcher; as its new parent this process can end and reap it.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

  qv::test::BackgroundProcess launcher({(program_folder() / "quentoriva_startup").string()}, options, sandbox.path);
  std::optional<int> launcher_status;
  ASSERT_TRUE(eventually("the launcher to end", [&] { return (launcher_status = launcher.poll_exit()).has_value(); }, 30s))
      << "the launcher did not end";
  EXPECT_TRUE(WIFEXITED(*launcher_status) && WEXITSTATUS(*launcher_status) == 0);

  std::vector<pid_t> running;
  const bool started = eventually("the program to run", [&] { return !(running = processes_running(program)).empty(); }, 30s);
  ASSERT_TRUE(started) << "the launcher started no program\n" << launcher.err();
  ASSERT_EQ(running.size(), 1u);
  const pid_t pid = running.front();
  struct Ender {
    pid_t pid;
    ~Ender() { end_own_children(pid); }
  } ender{pid};

  const std::vector<std::string> arguments = command_line(pid);
  ASSERT_FALSE(arguments.empty());
  EXPECT_EQ(std::vector<std::string>(arguments.begin() + 1, arguments.end()), std::vector<std::string>{"--autostart"});
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd"), fs::canonical(elsewhere));

  // It comes up: its single-instance socket appears.
  const fs::path socket = runtime / (app_id + ".sock");
  const bool listening = eventually(
      "the single-instance socket",
      [&] {
        struct stat info {};
        return ::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
      },
      60s);
  ASSERT_TRUE(listening) << "no single-instance socket at " << socket << "\n" << launcher.out() << launcher.err();

  // The user's application entry has the installed entry's name (so it replaces it in the menu) and
  // says all the installed one says, for the program that wrote it; only the actions are its own.
  const fs::path user_entry = sandbox.path / "data/applications" / (app_id + ".desktop");
  ASSERT_TRUE(eventually("the application entry", [&] { return !desktop_group(user_entry).empty(); })) << "no entry at " << user_entry;
  Group user = desktop_group(user_entry), installed = desktop_group(installed_entry());
  EXPECT_EQ(exec_of(user), (std::vector<std::string>{program.string(), "%u"}));
  EXPECT_EQ(user["TryExec"], program.string());
  EXPECT_EQ(exec_of(installed), (std::vector<std::string>{package, "%u"}));
  EXPECT_EQ(installed["TryExec"], package);
  for (Group* entry : {&user, &installed}) {
    for (const char* own : {"Exec", "TryExec", "Actions"}) entry->erase(own);
  }
  EXPECT_EQ(user, installed);
  const auto valid = qv::test::run_process({QV_DESKTOP_FILE_VALIDATE, user_entry.string()});
  EXPECT_EQ(valid.exit_code, 0) << describe(valid);

  // The first start turns on the start at sign-in: the XDG autostart entry runs this program itself.
  const fs::path autostart = sandbox.path / "config/autostart" / (app_id + ".desktop");
  ASSERT_TRUE(eventually("the autostart entry", [&] { return !desktop_group(autostart).empty(); })) << "no entry at " << autostart;
  EXPECT_EQ(exec_of(desktop_group(autostart)), (std::vector<std::string>{program.string(), "--autostart"}));
  EXPECT_EQ(desktop_group(autostart)["StartupWMClass"], app_id);
}

TEST_F(Package, TheDesktopEntryIsValidAndEveryIconItNamesIsInstalled) {
  const auto valid = qv::test::run_process({QV_DESKTOP_FILE_VALIDATE, installed_entry().string()});
  EXPECT_EQ(valid.exit_code, 0) << describe(valid);
  EXPECT_EQ(valid.out + valid.err, "");

  const Group entry = desktop_group(installed_entry());
  EXPECT_EQ(entry.count("MimeType") ? entry.at("MimeType") : "", "x-scheme-handler/quentoriva-windows;");
  // The window's class is the application identifier, the entry's own name: docks match them.
  EXPECT_EQ(entry.count("StartupWMClass") ? entry.at("StartupWMClass") : "", app_id);
  // Every Icon key of the file, actions included, names an icon of the hicolor theme in the package.
  const std::string text = qv::test::read_file(installed_entry()).value_or("");
  std::vector<std::string> named;
  for (std::size_t at = text.find("\nIcon="); at != std::string::npos; at = text.find("\nIcon=", at + 1)) {
    named.push_back(text.substr(at + 6, text.find('\n', at + 1) - at - 6));
  }
  ASSERT_FALSE(named.empty());
  const fs::path theme = root() / "usr/share/icons/hicolor";
  for (const auto& name : named) {
    SCOPED_TRACE(name);
    unsigned found = 0;
    for (const auto& size : fs::directory_iterator(theme)) {
      const fs::path icon = size.path() / "apps" / (name + ".png");
      if (!fs::exists(icon)) continue;
      ++found;
      const auto pixels = png_size(icon);
      ASSERT_TRUE(pixels.has_value()) << icon;
      EXPECT_EQ(size.path().filename().string(),
                std::to_string(pixels->first) + "x" + std::to_string(pixels->second));
    }
    EXPECT_GT(found, 0u);
  }
}

TEST_F(Package, ItsDependenciesCanBeInstalledOnThisSystem) {
  const auto depends = qv::test::run_process({QV_DPKG_DEB, "--field", QV_DEB_FILE, "Depends"});
  ASSERT_EQ(depends.exit_code, 0) << describe(depends);
  EXPECT_NE(depends.out.find("libc6"), std::string::npos) << depends.out;

  qv::test::ProcessOptions options;
  options.timeout = 120s;
  const auto simulated = qv::test::run_process({QV_APT_GET, "install", "--simulate", "--no-install-recommends", QV_DEB_FILE}, options);
  EXPECT_EQ(simulated.exit_code, 0) << describe(simulated);
  EXPECT_NE(simulated.out.find("Inst " + package + " "), std::string::npos) << simulated.out;
}

}  // namespace
