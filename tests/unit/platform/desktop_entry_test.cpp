// Desktop entry files: Exec quoting, the autostart entry and the application entry, in real files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_entry_linux.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;
namespace xdg = qv::platform::xdg;

namespace {

struct Quoting {
  std::string argument;
  std::string exec;  // as written in the file
};

TEST(DesktopEntry, ExecArgumentsAreQuotedAndEscapedByTheRules) {
  const std::vector<Quoting> cases{
      {"/usr/bin/quentoriva", "/usr/bin/quentoriva"},
      {"--autostart", "--autostart"},
      {"/opt/Quen Toriva/prog", R"("/opt/Quen Toriva/prog")"},
      {"/home/$USER/prog", R"("/home/\\$USER/prog")"},
      {"/a\"b/prog", R"("/a\\"b/prog")"},
      {"/back\\slash/prog", R"("/back\\\\slash/prog")"},
      {"/tick`/prog", R"("/tick\\`/prog")"},
      {"/100%/prog", "/100%%/prog"},
      {"/it's/prog", R"("/it's/prog")"},
      {"", R"("")"},
  };
  for (const auto& [argument, exec] : cases) {
    EXPECT_EQ(xdg::exec_value({argument}), exec) << argument;
    const auto parsed = xdg::parse_exec_value(exec);
    ASSERT_TRUE(parsed) << exec;
    EXPECT_EQ(*parsed, std::vector<std::string>{argument}) << exec;
  }
}

TEST(DesktopEntry, AnyProgramPathRoundTripsWithItsArguments) {
  const std::vector<std::vector<std::string>> lines{
      {"/opt/a b/$HOME/\"x\"/\\/`y`/prog", "--autostart"},
      {"/tab\there/new\nline/prog", "--jump=learn"},
      {" leading blank", "%u", "50%"},
  };
  for (const auto& arguments : lines) {
    const auto parsed = xdg::parse_exec_value(xdg::exec_value(arguments));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, arguments);
  }
  EXPECT_EQ(xdg::exec_value({"/a b/prog"}, "%u"), R"("/a b/prog" %u)");
  for (const char* malformed : {R"("open)", "a$b", R"("\q")", "ends\\"}) {
    EXPECT_FALSE(xdg::parse_exec_value(malformed)) << malformed;
  }
}

TEST(DesktopEntry, AutostartEntryIsWrittenReadAndRemoved) {
  qv::test::TempDir dir;
  const fs::path program = dir.path / "Programme mit $ und \"Zeichen\"" / "quentoriva";
  const fs::path file = dir.path / "autostart" / "de.quentoriva.windows.desktop";

  EXPECT_EQ(xdg::autostart_enabled(dir.path, "de.quentoriva.windows", program), false);
  ASSERT_TRUE(xdg::enable_autostart(dir.path, "de.quentoriva.windows", program, "QuenToriva"));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(xdg::autostart_enabled(dir.path, "de.quentoriva.windows", program), true);
  EXPECT_EQ(xdg::autostart_enabled(dir.path, "de.quentoriva.windows", "/other/quentoriva"), false);
  const auto entry = xdg::read_group(qv::test::read_file(file).value_or(""), "Desktop Entry");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->at("Type"), "Application");
  EXPECT_EQ(xdg::parse_exec_value(entry->at("Exec")), (std::vector<std::string>{program.string(), "--autostart"}));
  for (const auto& leftover : fs::directory_iterator(file.parent_path())) {
    EXPECT_EQ(leftover.path(), file) << "a temporary file stayed";
  }

  // Hidden by the user's desktop: off, until it is written again.
  qv::test::write_file(file, *qv::test::read_file(file) + "Hidden=true\n");
  EXPECT_EQ(xdg::autostart_enabled(dir.path, "de.quentoriva.windows", program), false);
  ASSERT_TRUE(xdg::enable_autostart(dir.path, "de.quentoriva.windows", program, "QuenToriva"));
  EXPECT_EQ(xdg::autostart_enabled(dir.path, "de.quentoriva.windows", program), true);

  ASSERT_TRUE(xdg::disable_autostart(dir.path, "de.quentoriva.windows"));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(xdg::disable_autostart(dir.path, "de.quentoriva.windows"));
  EXPECT_EQ(xdg::autostart_enabled(dir.path, "de.quentoriva.windows", program), false);

  EXPECT_FALSE(xdg::enable_autostart(dir.path, "../escape", program, "QuenToriva"));
  EXPECT_FALSE(xdg::autostart_enabled(dir.path, "", program));
}

TEST(DesktopEntry, ForeignOrBrokenAutostartEntriesAreNotOurs) {
  const fs::path program = "/opt/quentoriva/quentoriva";
  EXPECT_TRUE(xdg::autostart_entry_active(xdg::autostart_entry(program, "Q"), program));
  const std::vector<std::string> texts{
      "[Desktop Entry]\nExec=/opt/other/program --autostart\n",
      "[Desktop Entry]\nExec=/opt/quentoriva/quentoriva\n",
      "[Desktop Entry]\nExec=\"/opt/quentoriva/quentoriva --autostart\n",
      "[Other Group]\nExec=/opt/quentoriva/quentoriva --autostart\n",
      "[Desktop Entry]\nExec=/opt/quentoriva/quentoriva --autostart\nHidden=true\n",
      "",
  };
  for (const auto& text : texts) EXPECT_FALSE(xdg::autostart_entry_active(text, program)) << text;
  EXPECT_TRUE(xdg::autostart_entry_active("# mine\n[Desktop Entry]\r\nExec = /opt/quentoriva/quentoriva --autostart\r\n"
                                          "Hidden=false\n",
                                          program));
}

TEST(DesktopEntry, TheApplicationEntryKeepsTheSchemeAndTheTasksOfEitherWriter) {
  qv::test::TempDir dir;
  const fs::path program = dir.path / "mit Leerzeichen" / "quentoriva";
  const fs::path file = dir.path / "applications" / "de.quentoriva.windows.desktop";
  ASSERT_TRUE(xdg::update_application_entry(dir.path, "de.quentoriva.windows", program, "QuenToriva",
                                            std::vector<std::string>{"quentoriva-windows"}, std::vector<xdg::DesktopAction>{}));
  std::vector<xdg::DesktopAction> actions;
  for (const auto& [argument, title] : {std::pair{"--jump=learn", "Lernen fortsetzen"}, {"--jump=learn", "Noch einmal"}}) {
    actions.push_back({xdg::action_id(argument, actions), title, {program.string(), argument}});
  }
  EXPECT_EQ(actions[0].id, "jump-learn");
  EXPECT_EQ(actions[1].id, "jump-learn-2");
  ASSERT_TRUE(xdg::update_application_entry(dir.path, "de.quentoriva.windows", program, "QuenToriva", std::nullopt,
                                            actions));
  // The scheme again (the next start): the tasks stay.
  ASSERT_TRUE(xdg::update_application_entry(dir.path, "de.quentoriva.windows", program, "QuenToriva",
                                            std::vector<std::string>{"quentoriva-windows"}, std::nullopt));

  const std::string text = qv::test::read_file(file).value_or("");
  const auto entry = xdg::read_group(text, "Desktop Entry");
  ASSERT_TRUE(entry) << text;
  EXPECT_EQ(entry->at("MimeType"), "x-scheme-handler/quentoriva-windows;");
  EXPECT_EQ(entry->at("Actions"), "jump-learn;jump-learn-2;");
  EXPECT_EQ(xdg::parse_exec_value(entry->at("Exec")), (std::vector<std::string>{program.string(), "%u"}));
  const auto action = xdg::read_group(text, "Desktop Action jump-learn-2");
  ASSERT_TRUE(action) << text;
  EXPECT_EQ(action->at("Name"), "Noch einmal");
  EXPECT_EQ(xdg::parse_exec_value(action->at("Exec")), (std::vector<std::string>{program.string(), "--jump=learn"}));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  EXPECT_EQ(xdg::action_id("", {}), "task");
  EXPECT_EQ(xdg::action_id("--ä", {}), "task");
}

// Each start registers the scheme again before the tasks are committed: an entry that already says
// both is left as it is, and the first writer of a new process keeps the tasks the file holds.
TEST(DesktopEntry, AnUnchangedApplicationEntryIsNotWrittenAgain) {
  qv::test::TempDir dir;
  const fs::path program = dir.path / "quentoriva";
  const fs::path file = dir.path / "applications" / "de.quentoriva.windows.desktop";
  const std::vector<std::string> schemes{"quentoriva-windows"};
  const std::vector<xdg::DesktopAction> actions{{"jump-mailbox", "Postfach", {program.string(), "--jump=mailbox"}}};
  EXPECT_EQ(xdg::update_application_entry(dir.path, "de.quentoriva.windows", program, "QuenToriva", schemes, actions),
            true);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);

  EXPECT_EQ(xdg::update_application_entry(dir.path, "de.quentoriva.windows", program, "QuenToriva", schemes,
                                          std::nullopt),
            false);
  EXPECT_EQ(xdg::update_application_entry(dir.path, "de.quentoriva.windows", program, "QuenToriva", std::nullopt,
                                          actions),
            false);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // never replaced
  EXPECT_EQ(qv::test::read_file(file).value_or(""), xdg::application_entry(program, "QuenToriva", schemes, actions));

  // A changed task list is written; the scheme stays.
  EXPECT_EQ(xdg::update_application_entry(dir.path, "de.quentoriva.windows", program, "QuenToriva", std::nullopt,
                                          std::vector<xdg::DesktopAction>{}),
            true);
  EXPECT_EQ(qv::test::read_file(file).value_or(""), xdg::application_entry(program, "QuenToriva", schemes, {}));
}

// $XDG_CONFIG_HOME and $XDG_DATA_HOME count only when absolute; else the folders under $HOME.
TEST(DesktopEntry, TheUserFoldersFollowTheEnvironment) {
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
    const char* value = std::getenv(name);
    saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
  }
  ::setenv("HOME", "/home/lernende", 1);
  ::setenv("XDG_CONFIG_HOME", "/etc/eigene", 1);
  ::setenv("XDG_DATA_HOME", "relativ/daten", 1);
  EXPECT_EQ(xdg::config_home(), fs::path("/etc/eigene"));
  EXPECT_EQ(xdg::data_home(), fs::path("/home/lernende/.local/share"));
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("XDG_DATA_HOME", "/var/daten", 1);
  EXPECT_EQ(xdg::config_home(), fs::path("/home/lernende/.config"));
  EXPECT_EQ(xdg::data_home(), fs::path("/var/daten"));
  for (const auto& [name, value] : saved) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
}

}  // namespace
