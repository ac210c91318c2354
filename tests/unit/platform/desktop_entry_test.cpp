// Desktop entry files: Exec quoting, the autostart entry and the application entry, in real files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_entry_linux.hpp"
#include "platform/desktop_linux.hpp"
#include "platform/types.hpp"
#include "support/files.hpp"
#include "support/forked_child.hpp"

namespace fs = std::filesystem;
namespace xdg = qv::platform::xdg;

namespace {

// Exercises the xdg functions that build, parse, write and read Desktop Entry files. Some tests
// work on text alone; the others save through enable_autostart or update_application_entry into a
// temporary folder and read the file back with read_group and parse_exec_value. Both writers go
// through a ".tmp" name beside the entry, so several tests look at what a leftover, a strange file
// or a killed save leaves behind. The application entry has two parts, schemes and actions, and
// passing nullopt for one keeps what the file already holds. The tests that change environment
// variables save the old values first, since these belong to the whole process.
const qv::platform::Product product{.app_identifier = "de.quentoriva.windows", .name = "QuenToriva",
                                    .desktop_categories = "Education;", .push_channel_host = ""};

struct Quoting {
  std::string argument;
  std::string exec;  // as written in the file
};

TEST(DesktopEntry, ExecArgumentsAreQuotedAndEscapedByTheRules) {
  // Two layers of escaping apply. Quoting an argument turns $ into \$, and the escaping of string
  // values then doubles the backslash, giving \\$; a single backslash therefore ends up as four. A
  // percent sign is doubled but needs no quotes, while an apostrophe needs quotes but no escape.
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
    // The parser has to undo both layers, so each case is checked in both directions.
    const auto parsed = xdg::parse_exec_value(exec);
    ASSERT_TRUE(parsed) << exec;
    EXPECT_EQ(*parsed, std::vector<std::string>{argument}) << exec;
  }
}

TEST(DesktopEntry, AnyProgramPathRoundTripsWithItsArguments) {
  // A "%u" in this list is an ordinary argument: its percent sign is doubled on writing, so it
  // comes back as text and does not act as a field code.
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
  // The second parameter is a field code and is appended as it stands, neither quoted nor with its
  // percent sign doubled.
  EXPECT_EQ(xdg::exec_value({"/a b/prog"}, "%u"), R"("/a b/prog" %u)");
  // In turn: a quote that is not closed, a bare $ outside quotes, an escape that does not exist,
  // and a backslash with nothing after it. Each must give an error and not a guessed argument
  // list.
  for (const char* malformed : {R"("open)", "a$b", R"("\q")", "ends\\"}) {
    EXPECT_FALSE(xdg::parse_exec_value(malformed)) << malformed;
  }
}

TEST(DesktopEntry, AutostartEntryIsWrittenReadAndRemoved) {
  qv::test::TempDir dir;
  // Blanks, a dollar sign and quotes in the folder name make the entry depend on correct quoting.
  // The program itself is not created, so enabling does not require it to exist.
  const fs::path program = dir.path / "Programme mit $ und \"Zeichen\"" / "quentoriva";
  const fs::path file = dir.path / "autostart" / "de.quentoriva.windows.desktop";

  // A missing entry is a valid answer of false, not an error; comparing with false checks both.
  EXPECT_EQ(xdg::autostart_enabled(dir.path, "de.quentoriva.windows", program), false);
  ASSERT_TRUE(xdg::enable_autostart(dir.path, "de.quentoriva.windows", program, "QuenToriva"));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(xdg::autostart_enabled(dir.path, "de.quentoriva.windows", program), true);
  // An entry that starts another path does not count as enabled for this program.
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
  // Enabling writes the whole entry anew, so the appended Hidden line disappears with the old
  // text.
  ASSERT_TRUE(xdg::enable_autostart(dir.path, "de.quentoriva.windows", program, "QuenToriva"));
  EXPECT_EQ(xdg::autostart_enabled(dir.path, "de.quentoriva.windows", program), true);

  ASSERT_TRUE(xdg::disable_autostart(dir.path, "de.quentoriva.windows"));
  EXPECT_FALSE(fs::exists(file));
  // Switching off what is already off succeeds, so callers need not ask first.
  EXPECT_TRUE(xdg::disable_autostart(dir.path, "de.quentoriva.windows"));
  EXPECT_EQ(xdg::autostart_enabled(dir.path, "de.quentoriva.windows", program), false);

  // The identifier becomes a file name, so one that would lead out of the autostart folder is
  // refused.
  EXPECT_FALSE(xdg::enable_autostart(dir.path, "../escape", program, "QuenToriva"));
  // This checks for an error: the result itself is tested here, unlike the comparisons with false
  // above, which stand for a readable "off".
  EXPECT_FALSE(xdg::autostart_enabled(dir.path, "", program));
}

TEST(DesktopEntry, ForeignOrBrokenAutostartEntriesAreNotOurs) {
  const fs::path program = "/opt/quentoriva/quentoriva";
  EXPECT_TRUE(xdg::autostart_entry_active(xdg::autostart_entry(program, "Q", "de.quentoriva.windows"), program));
  // Each entry spoils one condition: another program, no --autostart argument, a quote left open,
  // the wrong group, or Hidden set.
  const std::vector<std::string> texts{
      "[Desktop Entry]\nExec=/opt/other/program --autostart\n",
      "[Desktop Entry]\nExec=/opt/quentoriva/quentoriva\n",
      "[Desktop Entry]\nExec=\"/opt/quentoriva/quentoriva --autostart\n",
      "[Other Group]\nExec=/opt/quentoriva/quentoriva --autostart\n",
      "[Desktop Entry]\nExec=/opt/quentoriva/quentoriva --autostart\nHidden=true\n",
      "",
  };
  for (const auto& text : texts) EXPECT_FALSE(xdg::autostart_entry_active(text, program)) << text;
  // Comment lines, CRLF line ends and blanks around the equals sign are accepted, so an entry
  // edited by hand still counts.
  EXPECT_TRUE(xdg::autostart_entry_active("# mine\n[Desktop Entry]\r\nExec = /opt/quentoriva/quentoriva --autostart\r\n"
                                          "Hidden=false\n",
                                          program));
}

// Like the application entry, the autostart entry names its program in TryExec, so that a session
// skips it once the program is gone (a removed build folder, an uninstalled package).
TEST(DesktopEntry, TheAutostartEntryNamesItsProgramInTryExec) {
  // The second path contains a blank, so its Exec value is quoted while its TryExec value is not;
  // with the first path alone the two could not be told apart.
  for (const char* path : {"/opt/quentoriva/quentoriva", "/home/u/Quen Toriva/build/prog"}) {
    const fs::path program = path;
    const std::string text = xdg::autostart_entry(program, "QuenToriva", "de.quentoriva.windows");
    const auto entry = xdg::read_group(text, "Desktop Entry");
    ASSERT_TRUE(entry) << text;
    ASSERT_TRUE(entry->contains("TryExec")) << text;
    EXPECT_EQ(entry->at("TryExec"), program.string());  // a string value: no Exec quoting
    EXPECT_EQ(xdg::parse_exec_value(entry->at("Exec")), (std::vector<std::string>{program.string(), "--autostart"}));
    EXPECT_TRUE(xdg::autostart_entry_active(text, program));
  }
}

// Both entries the program writes name the window's class (the application identifier, which the
// window takes as its WM_CLASS and Wayland app_id), so that a desktop matches the window to them.
TEST(DesktopEntry, BothWrittenEntriesNameTheApplicationIdentifierAsTheWindowClass) {
  const fs::path program = "/opt/quentoriva/quentoriva-windows";
  for (const char* identifier : {"de.quentoriva.windows", "org.example.lernen.windows"}) {
    SCOPED_TRACE(identifier);
    qv::test::TempDir dir;
    // A copy, because the shared `product` is constant and only the identifier differs between the
    // rounds.
    qv::platform::Product named = product;
    named.app_identifier = identifier;
    ASSERT_TRUE(xdg::enable_autostart(dir.path / "config", identifier, program, "QuenToriva"));
    ASSERT_TRUE(xdg::update_application_entry(dir.path / "data", named, program,
                                              std::vector<std::string>{"quentoriva-windows"},
                                              std::vector<xdg::DesktopAction>{{"jump-learn", "Lernen", {program.string(), "--jump=learn"}}}));
    const std::string file = std::string(identifier) + ".desktop";
    // The autostart entry lives under the configuration root and the application entry under the
    // data root; both file names come from the same identifier.
    for (const fs::path& written : {dir.path / "config" / "autostart" / file, dir.path / "data" / "applications" / file}) {
      const auto text = qv::test::read_file(written);
      ASSERT_TRUE(text) << written;
      const auto entry = xdg::read_group(*text, "Desktop Entry");
      ASSERT_TRUE(entry) << *text;
      ASSERT_TRUE(entry->contains("StartupWMClass")) << *text;
      EXPECT_EQ(entry->at("StartupWMClass"), identifier) << written;
    }
  }
}

// Start at sign-in is off when the user's desktop hid the entry or switched it off in its own
// start-up settings; only the Desktop Entry booleans "true" and "false" count.
TEST(DesktopEntry, HiddenOrSwitchedOffByTheDesktopReadsAsOff) {
  const fs::path program = "/opt/quentoriva/quentoriva";
  const std::string entry = xdg::autostart_entry(program, "QuenToriva", "de.quentoriva.windows");
  struct Case {
    std::string keys;
    bool active;
  };
  // Either key can switch the entry off and neither can overrule the other: Hidden=true with
  // enabled=true is still off. Key names and values are case-sensitive, so "False" or a lower-case
  // key changes nothing, while blanks around the equals sign do no harm.
  const Case cases[] = {
      {"", true},
      {"Hidden=true\n", false},
      {"X-GNOME-Autostart-enabled=false\n", false},
      {"Hidden=true\nX-GNOME-Autostart-enabled=false\n", false},
      {"X-GNOME-Autostart-enabled=true\n", true},
      {"Hidden=false\nX-GNOME-Autostart-enabled=true\n", true},
      {"Hidden=false\nX-GNOME-Autostart-enabled=false\n", false},
      {"Hidden=true\nX-GNOME-Autostart-enabled=true\n", false},
      {"X-GNOME-Autostart-enabled = false\n", false},
      {"X-GNOME-Autostart-enabled=False\n", true},
      {"X-GNOME-Autostart-enabled=FALSE\n", true},
      {"Hidden=True\n", true},
      {"x-gnome-autostart-enabled=false\n", true},
  };
  for (const Case& c : cases) {
    // The keys are appended to the end of the text, which works because the entry's own group is
    // the last one there.
    EXPECT_EQ(xdg::autostart_entry_active(entry + c.keys, program), c.active) << c.keys;
  }
  // Only the entry's own group counts.
  EXPECT_TRUE(xdg::autostart_entry_active(entry + "\n[Desktop Action x]\nX-GNOME-Autostart-enabled=false\n", program));

  qv::test::TempDir dir;
  ASSERT_TRUE(xdg::enable_autostart(dir.path, "de.quentoriva.windows", program, "QuenToriva"));
  const fs::path file = dir.path / "autostart" / "de.quentoriva.windows.desktop";
  qv::test::write_file(file, *qv::test::read_file(file) + "X-GNOME-Autostart-enabled=false\n");
  EXPECT_EQ(xdg::autostart_enabled(dir.path, "de.quentoriva.windows", program), false);
  // Enabling again is how the user overrides the desktop's switch: the file is written anew
  // without the appended key.
  ASSERT_TRUE(xdg::enable_autostart(dir.path, "de.quentoriva.windows", program, "QuenToriva"));
  EXPECT_EQ(xdg::autostart_enabled(dir.path, "de.quentoriva.windows", program), true);
}

// What lies at the entry's path instead of a small regular file: the autostart reader reports it
// (an entry larger than 4 MiB is none of ours) and the application entry's writer replaces it.
// Each case runs in a child: a reader that blocks or never ends fails it.
TEST(DesktopEntry, OnlyARegularFileOfAtMostFourMebibytesIsRead) {
  qv::test::TempDir dir;
  const fs::path program = "/opt/quentoriva/quentoriva";
  const fs::path fifo = dir.path / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path elsewhere = dir.path / "elsewhere.desktop";
  qv::test::write_file(elsewhere, xdg::autostart_entry(program, "QuenToriva", "de.quentoriva.windows"));
  // Starts as a valid entry and then grows by comment lines of 1003 bytes until it passes 4 MiB,
  // so its size is the only reason for it to read as off.
  std::string padded = xdg::autostart_entry(program, "QuenToriva", "de.quentoriva.windows");
  while (padded.size() <= 4 * 1024 * 1024) padded += "# " + std::string(1000, 'x') + "\n";
  const fs::path autostart = dir.path / "config" / "autostart" / "de.quentoriva.windows.desktop";
  const fs::path application = dir.path / "data" / "applications" / "de.quentoriva.windows.desktop";
  fs::create_directories(autostart.parent_path());
  fs::create_directories(application.parent_path());
  struct Case {
    const char* what;
    // Returns nothing because the ASSERT macros, used in some of these lambdas, only compile in
    // functions returning void.
    std::function<void(const fs::path&)> make;
    std::string autostart;    // what autostart_enabled gives
    std::string application;  // what update_application_entry gives
  };
  const std::string unreadable = "Der Autostart-Eintrag " + autostart.string() + " ist nicht lesbar: keine gewöhnliche Datei";
  // Links are followed when reading, so one to a regular entry is "on" and one to a FIFO or device
  // is unreadable. The writer replaces the link itself. A folder that has something in it cannot
  // be replaced, which makes it the one case where the writer reports an error.
  const Case cases[] = {
      {"FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, unreadable, "written"},
      {"link to a FIFO", [&](const fs::path& at) { fs::create_symlink(fifo, at); }, unreadable, "written"},
      {"link to /dev/zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }, unreadable, "written"},
      {"folder", [](const fs::path& at) { fs::create_directories(at / "inside"); }, unreadable, "error"},
      {"larger than 4 MiB", [&](const fs::path& at) { qv::test::write_file(at, padded); }, "off", "written"},
      {"link to an entry", [&](const fs::path& at) { fs::create_symlink(elsewhere, at); }, "on", "written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const fs::path& at : {autostart, application}) {
      // remove_all removes a link and not its target, so the shared FIFO and the entry elsewhere
      // survive from case to case.
      fs::remove_all(at);
      c.make(at);
    }
    // The child sends both outcomes back as one string, such as "on / written", because a hang in
    // either call must not block this process.
    const auto answer = qv::test::run_in_child([&] {
      const auto enabled = xdg::autostart_enabled(dir.path / "config", "de.quentoriva.windows", program);
      const auto written = xdg::update_application_entry(dir.path / "data", product, program, std::vector<std::string>{"quentoriva-windows"},
                                                         std::nullopt);
      return (enabled ? (*enabled ? "on" : "off") : enabled.error()) + " / " +
             (written ? (*written ? "written" : "unchanged") : "error");
    });
    EXPECT_EQ(answer, c.autostart + " / " + c.application);
    if (c.application == "written") {
      // Read only once it is a regular file: this process must not block on a FIFO either.
      if (fs::symlink_status(application).type() == fs::file_type::regular) {
        EXPECT_TRUE(xdg::read_group(qv::test::read_file(application).value_or(""), "Desktop Entry"));
      } else {
        ADD_FAILURE() << "the entry was not replaced by a regular file";
      }
    }
    // Holds for the folder case as well: a writer that cannot put its file in place has to remove
    // its temporary.
    EXPECT_FALSE(fs::exists(application.string() + ".tmp"));
  }
  // The targets of the links are unchanged, so the writer neither wrote through a link nor removed
  // what it pointed to.
  EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo);
  EXPECT_EQ(qv::test::read_file(elsewhere), xdg::autostart_entry(program, "QuenToriva", "de.quentoriva.windows"));
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // The order of directory iteration is unspecified; callers compare the whole list or index into
  // it, so it has to be fixed.
  std::sort(names.begin(), names.end());
  return names;
}

// A save cut off by a crash leaves at most the one temporary name, and the next save replaces it
// without writing through a link in its place.
TEST(DesktopEntry, ALeftoverTemporaryIsReplacedByTheNextSave) {
  qv::test::TempDir dir;
  const fs::path program = "/opt/quentoriva/quentoriva";
  const fs::path outside = dir.path / "outside";
  struct Writer {
    const char* folder;
    // Reduces the different results of the two writers to success or failure, so that one loop can
    // drive both.
    std::function<bool()> save;
  };
  const Writer writers[] = {
      {"autostart",
       [&] { return xdg::enable_autostart(dir.path, "de.quentoriva.windows", program, "QuenToriva").has_value(); }},
      {"applications",
       [&] {
         return xdg::update_application_entry(dir.path, product, program, std::vector<std::string>{"quentoriva-windows"},
                                              std::vector<xdg::DesktopAction>{})
             .has_value();
       }},
  };
  struct Leftover {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const Leftover leftovers[] = {
      {"a cut-off entry", [](const fs::path& at) { qv::test::write_file(at, "[Desktop Entry]\nExec=/opt/qu"); }},
      {"a link to another file", [&](const fs::path& at) { fs::create_symlink(outside, at); }},
      {"a dangling link", [&](const fs::path& at) { fs::create_symlink(dir.path / "nowhere", at); }},
      {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
  };
  for (const Writer& writer : writers) {
    const fs::path folder = dir.path / writer.folder;
    fs::create_directories(folder);
    for (const Leftover& leftover : leftovers) {
      SCOPED_TRACE(std::string(writer.folder) + ": " + leftover.what);
      // Written afresh for each leftover; if a save went through the link in the temporary's
      // place, this text would change.
      qv::test::write_file(outside, "untouched");
      // Removing the entry forces a real save. Otherwise the application writer would find its
      // content unchanged from the round before and leave the leftover temporary alone.
      fs::remove_all(folder / "de.quentoriva.windows.desktop");
      leftover.make(folder / "de.quentoriva.windows.desktop.tmp");
      ASSERT_TRUE(writer.save());
      EXPECT_EQ(names_in(folder), std::vector<std::string>{"de.quentoriva.windows.desktop"});
      EXPECT_EQ(qv::test::read_file(outside), "untouched");
      EXPECT_TRUE(xdg::read_group(qv::test::read_file(folder / "de.quentoriva.windows.desktop").value_or(""),
                                  "Desktop Entry"));
    }
  }
}

// A child process that saves the application entry again and again is killed at varying points
// (after it has reported one to three more saves): what stays is the entry, old or new but whole,
// and at most the one temporary name, which the next save replaces.
TEST(DesktopEntry, SavesKilledAtAnyPointLeaveAWholeEntryAndOneTemporaryAtMost) {
  qv::test::TempDir dir;
  const fs::path program = dir.path / "quentoriva";
  const fs::path folder = dir.path / "applications";
  const fs::path file = folder / "de.quentoriva.windows.desktop";
  const std::vector<std::string> schemes{"quentoriva-windows"};
  // Two task lists of about 200 KiB each, so that a kill often lands in the middle of a write.
  std::vector<xdg::DesktopAction> first, second;
  // 200 titles of 1000 bytes give each list its size. Ids, titles and arguments all differ, so the
  // two texts cannot be mistaken for one another.
  for (int i = 0; i < 200; ++i) {
    first.push_back({"a" + std::to_string(i), std::string(1000, 'a'), {program.string(), "--jump=a"}});
    second.push_back({"b" + std::to_string(i), std::string(1000, 'b'), {program.string(), "--jump=b"}});
  }
  // The complete expected texts, built without touching a file; after each kill the file has to
  // equal one of them byte for byte.
  const std::string first_text = xdg::application_entry(program, product, schemes, first);
  const std::string second_text = xdg::application_entry(program, product, schemes, second);
  // Puts a whole entry in place before the first round, so even a kill during the very first save
  // leaves something to compare.
  ASSERT_TRUE(xdg::update_application_entry(dir.path, product, program, schemes, first));

  std::size_t leftovers_seen = 0;
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    qv::test::ForkedChild child([&](int report) {
      for (unsigned n = 0;; ++n) {
        // Alternating the lists keeps the child writing: a save with the content already in the
        // file would be skipped and leave nothing to interrupt.
        const auto written = xdg::update_application_entry(dir.path, product, program, schemes, n % 2 == 0 ? second : first);
        // A report that cannot be written ends the child, so it does not go on saving once nobody
        // is reading.
        if (!qv::test::write_report(report, written ? "+" : "!")) return;
      }
    });
    // Round 0 waits for one save, round 1 for two, round 2 for three, then it starts over. The
    // kill that follows lands somewhere in the saves after those.
    for (int saves = 0; saves < 1 + round % 3; ++saves) {
      const auto step = child.next(std::chrono::seconds(60));
      ASSERT_TRUE(step.has_value()) << "the child stopped reporting";
      ASSERT_EQ(*step, '+') << "a save failed in the child";
    }
    child.kill();

    const auto names = names_in(folder);
    ASSERT_FALSE(names.empty());
    // The names are sorted and the entry's name is a prefix of the temporary's, so the entry comes
    // first and the temporary second.
    if (names.size() == 2) {
      ++leftovers_seen;
      EXPECT_EQ(names[1], "de.quentoriva.windows.desktop.tmp");
    } else {
      EXPECT_EQ(names.size(), 1u);
    }
    EXPECT_EQ(names[0], "de.quentoriva.windows.desktop");
    const std::string text = qv::test::read_file(file).value_or("");
    EXPECT_TRUE(text == first_text || text == second_text) << "a torn entry of " << text.size() << " bytes";
  }
  // An empty action list differs from both earlier texts, so this save really writes and has to
  // clear away a temporary left by the last kill.
  ASSERT_TRUE(xdg::update_application_entry(dir.path, product, program, schemes,
                                            std::vector<xdg::DesktopAction>{}));
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"de.quentoriva.windows.desktop"});
  EXPECT_EQ(qv::test::read_file(file), xdg::application_entry(program, product, schemes, {}));
  // Only recorded, not checked: how many kills hit the moment in which a temporary exists depends
  // on timing.
  RecordProperty("leftover_temporaries", static_cast<int>(leftovers_seen));
}

TEST(DesktopEntry, TheApplicationEntryKeepsTheSchemeAndTheTasksOfEitherWriter) {
  qv::test::TempDir dir;
  const fs::path program = dir.path / "mit Leerzeichen" / "quentoriva";
  const fs::path file = dir.path / "applications" / "de.quentoriva.windows.desktop";
  ASSERT_TRUE(xdg::update_application_entry(dir.path, product, program, std::vector<std::string>{"quentoriva-windows"}, std::vector<xdg::DesktopAction>{}));
  std::vector<xdg::DesktopAction> actions;
  // The same argument twice, to force a clash. Each id is made against the actions collected so
  // far, so they must be added one at a time: the first becomes jump-learn, the second
  // jump-learn-2.
  for (const auto& [argument, title] : {std::pair{"--jump=learn", "Lernen fortsetzen"}, {"--jump=learn", "Noch einmal"}}) {
    actions.push_back({xdg::action_id(argument, actions), title, {program.string(), argument}});
  }
  EXPECT_EQ(actions[0].id, "jump-learn");
  EXPECT_EQ(actions[1].id, "jump-learn-2");
  // Passing nullopt for the schemes means "keep", so the MimeType written by the first call has to
  // survive this one.
  ASSERT_TRUE(xdg::update_application_entry(dir.path, product, program, std::nullopt,
                                            actions));
  // The scheme again (the next start): the tasks stay.
  ASSERT_TRUE(xdg::update_application_entry(dir.path, product, program, std::vector<std::string>{"quentoriva-windows"}, std::nullopt));

  const std::string text = qv::test::read_file(file).value_or("");
  const auto entry = xdg::read_group(text, "Desktop Entry");
  ASSERT_TRUE(entry) << text;
  EXPECT_EQ(entry->at("MimeType"), "x-scheme-handler/quentoriva-windows;");
  // The ids listed here must match the group names "Desktop Action <id>", which is how a desktop
  // finds each task.
  EXPECT_EQ(entry->at("Actions"), "jump-learn;jump-learn-2;");
  // The field code comes back from the parser as a plain "%u" after the program path.
  EXPECT_EQ(xdg::parse_exec_value(entry->at("Exec")), (std::vector<std::string>{program.string(), "%u"}));
  EXPECT_EQ(entry->at("TryExec"), program.string());  // a string value: no Exec quoting
  const auto action = xdg::read_group(text, "Desktop Action jump-learn-2");
  ASSERT_TRUE(action) << text;
  EXPECT_EQ(action->at("Name"), "Noch einmal");
  EXPECT_EQ(xdg::parse_exec_value(action->at("Exec")), (std::vector<std::string>{program.string(), "--jump=learn"}));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  EXPECT_EQ(xdg::action_id("", {}), "task");
  // Nothing in this argument can be used in an id, so the fixed name "task" takes its place.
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
  // The result carries a flag: true when the file was written, false when it already said the
  // same. Comparing with true also rules out an error.
  EXPECT_EQ(xdg::update_application_entry(dir.path, product, program, schemes, actions),
            true);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);

  // The actions are left open here and the schemes in the next call, so each writer has to take
  // the other's part from the file before it can see that nothing changed.
  EXPECT_EQ(xdg::update_application_entry(dir.path, product, program, schemes,
                                          std::nullopt),
            false);
  EXPECT_EQ(xdg::update_application_entry(dir.path, product, program, std::nullopt,
                                          actions),
            false);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // Replacing the file through a temporary would give it another inode, so an equal number shows
  // that the file itself was kept.
  EXPECT_EQ(after.st_ino, before.st_ino);  // never replaced
  EXPECT_EQ(qv::test::read_file(file).value_or(""), xdg::application_entry(program, product, schemes, actions));

  // A changed task list is written; the scheme stays.
  EXPECT_EQ(xdg::update_application_entry(dir.path, product, program, std::nullopt,
                                          std::vector<xdg::DesktopAction>{}),
            true);
  EXPECT_EQ(qv::test::read_file(file).value_or(""), xdg::application_entry(program, product, schemes, {}));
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
    // The value is copied because setenv may invalidate the pointer from getenv. An unset variable
    // is kept as nullopt, so that it can be unset again and not left as an empty one.
    saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
  }
  ::setenv("HOME", "/home/lernende", 1);
  ::setenv("XDG_CONFIG_HOME", "/etc/eigene", 1);
  ::setenv("XDG_DATA_HOME", "relativ/daten", 1);
  EXPECT_EQ(xdg::config_home(), fs::path("/etc/eigene"));
  // The relative XDG_DATA_HOME is ignored, while the absolute XDG_CONFIG_HOME checked above is
  // taken as it is.
  EXPECT_EQ(xdg::data_home(), fs::path("/home/lernende/.local/share"));
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("XDG_DATA_HOME", "/var/daten", 1);
  EXPECT_EQ(xdg::config_home(), fs::path("/home/lernende/.config"));
  EXPECT_EQ(xdg::data_home(), fs::path("/var/daten"));
  // Later tests in the same process see these variables, so they have to be put back. The checks
  // above are EXPECTs, so a failed one does not skip this loop.
  for (const auto& [name, value] : saved) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
}

// The web engine's caches go to the user's cache folder: $XDG_CACHE_HOME when absolute, else
// ~/.cache; the application's folder there is private (0700).
TEST(DesktopEntry, TheCacheFolderFollowsTheEnvironmentAndIsPrivate) {
  qv::test::TempDir dir;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
  // HOME is moved into the temporary folder because the call under test really creates the cache
  // folder, which must not end up in the home of whoever runs the tests.
  for (const char* name : {"HOME", "XDG_CACHE_HOME"}) {
    const char* value = std::getenv(name);
    saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  ::setenv("HOME", (dir.path / "home").c_str(), 1);
  struct Case {
    std::optional<std::string> cache_home;
    fs::path folder;
  };
  // The first two cases lead to the same folder, so the second one also covers a folder that
  // already exists.
  const Case cases[] = {
      {std::nullopt, dir.path / "home/.cache/de.quentoriva.windows"},
      {"relativ/cache", dir.path / "home/.cache/de.quentoriva.windows"},
      {(dir.path / "cache").string(), dir.path / "cache/de.quentoriva.windows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cache_home.value_or("(unset)"));
    if (c.cache_home) {
      ::setenv("XDG_CACHE_HOME", c.cache_home->c_str(), 1);
    } else {
      ::unsetenv("XDG_CACHE_HOME");
    }
    const auto folder = xdg::user_cache_folder("de.quentoriva.windows", std::nullopt);
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_EQ(*folder, c.folder);
    // The mask keeps only the nine permission bits, and the comparison is exact: a folder that
    // gave the group or others any access would fail.
    EXPECT_EQ(fs::status(*folder).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  // The identifier becomes a folder name, so one that would climb out of the cache folder is
  // refused, as with the autostart entry.
  EXPECT_FALSE(xdg::user_cache_folder("../escape", std::nullopt));
  for (const auto& [name, value] : saved) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
}

}  // namespace
