/*
 * Checks how the tab session is cleaned, stored in the settings file and restored. The first test
 * compares clean_tabs_session() with a table of stored and expected sessions; the others run
 * save_tabs_session() and restore_tabs_session() on an application record and then read the file
 * itself. A restore replaces the tab state with the cleaned session and writes that back, while a
 * save stores the pending activation in preference to the active id. Later tests cover failed
 * locks, failed writes, unchanged sessions and the background writer.
 */
#include "tabs/tabs_session.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/background_writer.hpp"
#include "base/json.hpp"
#include "shell/settings_store.hpp"
#include "support/held_writer.hpp"
#include "support/tabs_fixture.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::child_id;
using test::poison;
using test::read_file;
using test::service;
using test::write_file;

// An empty `url` stands for the tab's own address, /kurs/<n>/, so an entry with a truly empty
// address cannot be made with this helper.
WindowsTabEntry child(unsigned n, std::string url = "", std::string title = "Kurs") {
  return {child_id(n), std::move(title), url.empty() ? service("/kurs/" + std::to_string(n) + "/") : std::move(url),
          false};
}
// The title differs from that of default_main, so a comparison tells a kept stored main tab from a
// newly made one.
WindowsTabEntry primary(std::string id = "main", std::string url = "", std::string title = "Start") {
  return {std::move(id), std::move(title), url.empty() ? service("/") : std::move(url), true};
}
const WindowsTabEntry default_main{"main", "QuenToriva", service("/"), true};

std::vector<std::string> ids_of(const TabList& tabs) {
  std::vector<std::string> ids;
  for (const auto& entry : tabs) ids.push_back(entry.id);
  return ids;
}

TEST(TabsSessionClean, Table) {
  const std::string logout = service("/wp-login.php?action=logout");
  const std::string host = std::string(build::service_host);
  std::string upper_host;
  // Subtracting 32 turns an ASCII small letter into its capital; digits, dots and hyphens stay as
  // they are.
  for (char c : host) upper_host += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);

  // Entry i holds child(i), since the main tab takes index 0. The list has 60 entries, with
  // child(49) as the last of the first fifty.
  TabList sixty{primary()};
  for (unsigned i = 1; i < 60; ++i) sixty.push_back(child(i));
  sixty[5].url = "https://example.org/";  // skipped, and still no later entry moves up
  TabList fifty_children;
  for (unsigned i = 1; i <= 50; ++i) fifty_children.push_back(child(i));

  // Expected values follow two steps: entries are dropped or put in normal form, then the active
  // id is checked against what is left and becomes "main" if its tab is gone.
  const struct {
    std::string name;
    WindowsTabsSession stored;
    WindowsTabsSession expected;
  } cases[] = {
      {"usable session kept as it is",
       {{primary(), child(1), child(2)}, child_id(2)},
       {{primary(), child(1), child(2)}, child_id(2)}},
      {"nothing usable",
       {{child(1, logout), {"tab-xyz", "K", service("/"), false}}, child_id(1)},
       {{default_main}, "main"}},
      {"empty list", {{}, "main"}, {{default_main}, "main"}},
      {"fifty children and no primary",
       {fifty_children, child_id(50)},
       {[&] {
          // The added main tab takes one of the fifty places, so child(50) drops out. It was the
          // active tab, hence "main" as the active id.
          TabList t{default_main};
          t.insert(t.end(), fifty_children.begin(), fifty_children.end() - 1);
          return t;
        }(),
        "main"}},
      {"only the first fifty considered",
       {sixty, child_id(50)},
       {[&] {
          // Indices 0 to 49 are considered, and index 5 falls out for its foreign address, which
          // leaves 49 entries. child(50) lies at index 50 and does not fill the gap, so the active
          // id falls back to "main".
          TabList t(sixty.begin(), sixty.begin() + 50);
          t.erase(t.begin() + 5);
          return t;
        }(),
        "main"}},
      {"two primaries: the first in its stored place",
       {{child(1), primary("main", service("/a/")), primary("main", service("/b/"))}, "main"},
       {{child(1), primary("main", service("/a/"))}, "main"}},
      {"primary under another id", {{primary(child_id(9)), child(1)}, child_id(9)}, {{primary(), child(1)}, "main"}},
      {"bad child ids and a duplicate",
       {{primary(),
         {"tab-1234", "K", service("/"), false},
         {"main", "K", service("/"), false},
         {"tab-" + std::string(31, 'a') + "g", "K", service("/"), false},
         child(1),
         child(1, service("/other/")),
         {"tab-" + std::string(32, 'A'), "Groß", service("/g/"), false}},
        child_id(1)},
       {{primary(), child(1), {"tab-" + std::string(32, 'A'), "Groß", service("/g/"), false}}, child_id(1)}},
      {"addresses that are no internal pages",
       {{primary(), child(1, logout), child(2, service("/windows-app/native/tabs/state/")),
         child(3, "http://" + host + "/"), child(4, "https://example.org/"), child(5, "kein Link"), child(6)},
        child_id(1)},
       {{primary(), child(6)}, "main"}},
      {"addresses come back normalised",
       {{primary("main", "https://" + upper_host + ":443/a/./b/../c"), child(1, "HTTPS://" + upper_host + "/x?y=1#z")},
        "main"},
       {{primary("main", service("/a/c")), child(1, service("/x?y=1#z"))}, "main"}},
      {"titles come back normalised",
       {{primary("main", "", " \u00A0\t"), child(1, "", std::string(200, 'x')), child(2, "", "  A \n B ")},
        child_id(2)},
       {{primary("main", "", "QuenToriva"), child(1, "", std::string(120, 'x')), child(2, "", "A B")}, child_id(2)}},
      {"unknown active id", {{primary(), child(1)}, child_id(2)}, {{primary(), child(1)}, "main"}},
  };
  for (const auto& c : cases) {
    const auto cleaned = clean_tabs_session(c.stored);
    // The ids are compared first so that a failure names the tabs that were kept or lost; the full
    // comparison then covers addresses, titles and flags.
    EXPECT_EQ(ids_of(cleaned.tabs), ids_of(c.expected.tabs)) << c.name;
    EXPECT_EQ(cleaned, c.expected) << c.name;
  }
}

// Adds helpers that write and read the settings file directly. Together with the session they
// store another setting, so a test can show that it survives a rewrite.
struct TabsSession : test::TabsFixture {
  // Has to run before the store is first used in a test, since the store keeps the file's content
  // in memory from then on. `text` goes in as raw JSON, which permits malformed sessions.
  void store_session(const std::string& text) {
    write_file(settings_file(), R"({"close_behavior":"quit","windows_tabs_session_v1":)" + text + "}");
  }
  // Reads the file and not the store, so it proves what was written. A missing key gives a null
  // value, which differs from any session; an unreadable file also fails the test here.
  Json stored_session() {
    auto bytes = read_file(settings_file());
    EXPECT_TRUE(bytes.has_value());
    auto json = parse_json_strict(bytes.value_or("{}"));
    EXPECT_TRUE(json.has_value());
    return json.value_or(Json::object()).value(std::string(tabs_session_key), Json());
  }
  std::string count_line(std::size_t n) {
    return "QuenToriva Tabs: " + std::to_string(n) +
           " gespeicherte Tabs eingelesen; Child-Tabs werden erst bei Aktivierung geladen.";
  }
};

TEST_F(TabsSession, RestoreReplacesTheStateAndRewritesTheCleanedSession) {
  // Four entries of which three remain: the main tab stored under a child id gets the id "main"
  // and loses the :443, and the log-out address is dropped.
  const WindowsTabsSession stored{{primary(child_id(9), "https://" + std::string(build::service_host) + ":443/start"),
                                   child(1), child(2, service("/wp-login.php?action=logout")), child(3)},
                                  child_id(3)};
  store_session(dump_json(tabs_session_json(stored)));
  // Leftovers of an earlier run: a pending activation, a loading id and the started flag. Without
  // them the checks below would pass on a fresh state that the restore never touched.
  app.tabs->pending_activation_id.change([](auto& p) { p = child_id(1); });
  app.tabs->loading_ids.change([](auto& ids) { ids.insert(child_id(1)); });
  app.tabs->restore_started.store(true);

  restore_tabs_session(app);

  const WindowsTabsSession expected{{primary("main", service("/start")), child(1), child(3)}, child_id(3)};
  EXPECT_EQ(app.tabs->tabs.snapshot_or({}), expected.tabs);
  EXPECT_EQ(app.tabs->active_id.snapshot_or(""), child_id(3));
  EXPECT_EQ(app.tabs->pending_activation_id.snapshot_or("x"), std::nullopt);
  EXPECT_TRUE(app.tabs->loading_ids.snapshot_or({"x"}).empty());
  EXPECT_FALSE(app.tabs->restore_started.load());
  EXPECT_EQ(stored_session(), tabs_session_json(expected));
  EXPECT_EQ(get_setting(app.settings, close_behavior_key).value(), std::optional<Json>("quit"));
  // The count in the line is taken after cleaning: 3, not the 4 stored entries.
  EXPECT_EQ(lines_of(OutputStream::out), std::vector<std::string>{count_line(3)});
  EXPECT_TRUE(lines_of(OutputStream::err).empty());
  EXPECT_TRUE(test::headless::records_of("evaluate_script").empty());  // nothing published
}

TEST_F(TabsSession, UnusableStoredSessionComesBackAsTheDefaultMainTab) {
  // The entry is an array of values in field order instead of an object. That form is still
  // readable, so the session is cleaned and written back, unlike the unreadable ones, which stay
  // in the file as they are.
  store_session(R"({"activeId":"x","tabs":[["tab-1","K","https://example.org/",false]]})");
  restore_tabs_session(app);
  EXPECT_EQ(app.tabs->tabs.snapshot_or({}), TabList{default_main});
  EXPECT_EQ(stored_session(), tabs_session_json({{default_main}, "main"}));
  EXPECT_EQ(lines_of(OutputStream::out), std::vector<std::string>{count_line(1)});
}

TEST_F(TabsSession, FiftyStoredChildrenGiveFiftyTabs) {
  TabList children;
  for (unsigned i = 1; i <= 50; ++i) children.push_back(child(i));
  store_session(dump_json(tabs_session_json({children, child_id(50)})));
  restore_tabs_session(app);
  const auto tabs = app.tabs->tabs.snapshot_or({});
  // The default main tab is put in front and the last child drops out, so the list ends with
  // child(49); child(50) was active and gives way to "main".
  ASSERT_EQ(tabs.size(), 50u);
  EXPECT_EQ(tabs.front(), default_main);
  EXPECT_EQ(tabs.back().id, child_id(49));
  EXPECT_EQ(app.tabs->active_id.snapshot_or(""), "main");
  EXPECT_EQ(lines_of(OutputStream::out), std::vector<std::string>{count_line(50)});
}

TEST_F(TabsSession, MissingUnreadableOrUnopenableSessionLeavesEverythingAsItIs) {
  const std::string entry = R"({"id":"main","title":"Q","url":")" + service("/") + R"(","primary":true})";
  // A session that cannot be read in full is not repaired: one entry with a missing or wrongly
  // typed field is enough to leave both the tab state and the file alone.
  const struct {
    std::string name;
    std::string file;  // empty: no file
  } cases[] = {
      {"no file", ""},
      {"no key", R"({"close_behavior":"quit"})"},
      {"entry without primary",
       R"({"windows_tabs_session_v1":{"activeId":"main","tabs":[{"id":"main","title":"Q","url":")" + service("/") +
           R"("}]}})"},
      {"primary as string",
       R"({"windows_tabs_session_v1":{"activeId":"main","tabs":[{"id":"main","title":"Q","url":")" + service("/") +
           R"(","primary":"true"}]}})"},
      {"url twice (the store refuses the file)",
       R"({"windows_tabs_session_v1":{"activeId":"main","tabs":[{"id":"main","title":"Q","url":"a","url":")" +
           service("/") + R"(","primary":true}]}})"},
      {"session as text", R"({"windows_tabs_session_v1":"[]"})"},
      {"corrupt file", R"({"windows_tabs_session_v1":)"},
      {"file holds an array", "[" + entry + "]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own folder and application record, because a store that has read one file
    // would not notice the next. The output lines still arrive in the fixture's list, which is
    // therefore emptied before the restore.
    test::TempDir folder;
    App fresh;
    fresh.tabs = new_windows_tabs_state();
    open_settings_store(fresh.settings, folder.path);
    const fs::path file = folder.path / "quentoriva-settings.json";
    if (!c.file.empty()) write_file(file, c.file);
    lines.clear();

    restore_tabs_session(fresh);

    EXPECT_EQ(fresh.tabs->tabs.snapshot_or({}), TabList{default_main});
    EXPECT_EQ(fresh.tabs->active_id.snapshot_or(""), "main");
    if (c.file.empty()) {
      EXPECT_FALSE(fs::exists(file));
    } else {
      // The text must be identical, so even a rewrite with the same meaning would fail; without a
      // file, none may be created.
      EXPECT_EQ(read_file(file), c.file);
    }
    EXPECT_TRUE(lines.empty());
  }
}

TEST_F(TabsSession, SaveThenRestoreFromTheSameFile) {
  app.tabs->tabs.change([](TabList& tabs) {
    tabs[0].title = "Start \"1\"";
    tabs.push_back(child(1));
    tabs.push_back(child(2, service("/zwei/?a=b")));
  });
  app.tabs->active_id.change([](std::string& id) { id = child_id(1); });
  // Activated but not yet loaded when the program ends: restored as the active tab.
  app.tabs->pending_activation_id.change([](auto& p) { p = child_id(2); });
  // Both an active id and a pending one are set here, and the pending one, child_id(2), is stored.
  save_tabs_session(app);
  const TabList saved = app.tabs->tabs.snapshot_or({});
  EXPECT_EQ(stored_session(), tabs_session_json({saved, child_id(2)}));

  // A second application record on the same folder stands for the next start: it shares no memory
  // with the first, so what it holds afterwards came from the file.
  App restarted;
  restarted.tabs = new_windows_tabs_state();
  open_settings_store(restarted.settings, dir.path);
  restore_tabs_session(restarted);
  EXPECT_EQ(restarted.tabs->tabs.snapshot_or({}), saved);
  EXPECT_EQ(restarted.tabs->active_id.snapshot_or(""), child_id(2));
  // The tab that was pending is now the active one, with nothing pending any more. The rewritten
  // session is the same as before, so a restore followed by a save changes nothing.
  EXPECT_EQ(restarted.tabs->pending_activation_id.snapshot_or("x"), std::nullopt);
  EXPECT_EQ(stored_session(), tabs_session_json({saved, child_id(2)}));
  EXPECT_EQ(lines_of(OutputStream::out), std::vector<std::string>{count_line(3)});
}

TEST_F(TabsSession, FailedSaveIsReportedAndTheNextChangeSavesAgain) {
  write_file(settings_file(), R"({"close_behavior":"quit"})");
  // A directory at the temporary file's path blocks the write, and its content keeps a plain
  // removal from clearing the way. The settings file itself must keep its old text, since it is
  // replaced only after the new one is written.
  const fs::path temporary = settings_file().string() + ".tmp";
  fs::create_directories(temporary / "inside");  // the new file cannot be written
  save_tabs_session(app);
  const auto errors = lines_of(OutputStream::err);
  ASSERT_EQ(errors.size(), 1u);
  const std::string prefix = "QuenToriva Tabs: Sitzung konnte nicht gespeichert werden: ";
  // The length check demands a reason after the prefix without fixing its wording, which depends
  // on the system.
  EXPECT_TRUE(errors[0].starts_with(prefix) && errors[0].size() > prefix.size()) << errors[0];
  EXPECT_EQ(read_file(settings_file()), R"({"close_behavior":"quit"})");
  EXPECT_EQ(app.tabs->tabs.snapshot_or({}).size(), 1u);

  fs::remove_all(temporary);
  // The tab state is the same as at the failed attempt. The save must still write, so a failed
  // session may not be remembered as stored and skipped as unchanged.
  save_tabs_session(app);
  EXPECT_EQ(lines_of(OutputStream::err).size(), 1u);
  EXPECT_EQ(stored_session(), tabs_session_json({{default_main}, "main"}));
}

TEST_F(TabsSession, UnopenableStoreIsNotReported) {
  // A file that is no JSON cannot be opened as a store. The save gives up without a line and
  // leaves the file's text in place.
  write_file(settings_file(), "kein JSON");
  save_tabs_session(app);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(read_file(settings_file()), "kein JSON");
}

TEST_F(TabsSession, PoisonedLocks) {
  // Pending poisoned: the active id is stored; active id poisoned too: "main".
  app.tabs->tabs.change([](TabList& tabs) { tabs.push_back(child(1)); });
  app.tabs->active_id.change([](std::string& id) { id = child_id(1); });
  // The pending lock fails first, while the active id is still readable, and the active lock
  // afterwards. This order tests the two fallbacks one after the other: child_id(1), then "main".
  poison(app.tabs->pending_activation_id);
  save_tabs_session(app);
  EXPECT_EQ(stored_session().at("activeId"), child_id(1));
  poison(app.tabs->active_id);
  save_tabs_session(app);
  EXPECT_EQ(stored_session().at("activeId"), "main");

  // A poisoned list: nothing is saved, and a restore still reads, saves nothing and counts.
  // The store already holds the file in memory: the stored session goes through it.
  ASSERT_TRUE(
      set_setting(app.settings, tabs_session_key, tabs_session_json({{primary(), child(1), child(2)}, child_id(2)}))
          .has_value());
  // From here the list in memory has no readable value. Saving it would replace three stored tabs
  // with nothing, so the save must leave the stored session untouched.
  poison(app.tabs->tabs);
  poison(app.tabs->loading_ids);
  app.tabs->restore_started.store(true);
  save_tabs_session(app);
  restore_tabs_session(app);
  EXPECT_EQ(stored_session(), tabs_session_json({{primary(), child(1), child(2)}, child_id(2)}));
  // The flag is cleared although the list could not be replaced, and the line still counts the
  // three tabs read from the store.
  EXPECT_FALSE(app.tabs->restore_started.load());
  EXPECT_EQ(app.tabs->active_id.snapshot_or("main"), "main");
  EXPECT_EQ(lines_of(OutputStream::out), std::vector<std::string>{count_line(3)});
  EXPECT_TRUE(lines_of(OutputStream::err).empty());
}

// Activating the tab that is already active, on the same address, writes nothing: the file keeps the
// text it was given; a change is written again.
TEST_F(TabsSession, AnUnchangedSessionIsNotWrittenAgain) {
  open_main_window();
  ASSERT_TRUE(activate_tab(app, "main"));
  const auto first = saved();
  ASSERT_TRUE(first.has_value());
  const std::string compact = R"({"windows_tabs_session_v1":)" + dump_json(tabs_session_json(*first)) + "}";
  // Replaces the file outside the store, with the same session in compact form. The store does not
  // notice, so the text survives only as long as nothing writes.
  write_file(settings_file(), compact);
  ASSERT_TRUE(activate_tab(app, "main"));
  save_tabs_session(app);
  EXPECT_EQ(read_file(settings_file()), compact);

  app.tabs->tabs.change([](TabList& tabs) { tabs.push_back(child(1)); });
  // The added tab makes the session differ although the active tab is the same, so this activation
  // writes and the compact text is gone.
  ASSERT_TRUE(activate_tab(app, "main"));
  EXPECT_NE(read_file(settings_file()), compact);
  EXPECT_EQ(stored_session(), tabs_session_json({{default_main, child(1)}, "main"}));
}

// With the file writer, saves wait for no write; the session stored is the newest.
TEST_F(TabsSession, SavesThroughTheWriterWaitForNoWriteAndTheNewestIsStored) {
  // Holds back the first write until release(), which this same thread calls later. A save that
  // waited for its write would therefore never return.
  test::HeldWriter held;
  app.file_writer = std::make_unique<BackgroundWriter>(held.options());
  app.tabs->tabs.change([](TabList& tabs) {
    tabs.push_back(child(1));
    tabs.push_back(child(2));
  });
  save_tabs_session(app);
  // Makes sure the first write has begun before the state changes, so the two later saves arrive
  // while it is under way.
  EXPECT_TRUE(held.wait_until_entered());
  app.tabs->active_id.change([](std::string& id) { id = child_id(1); });
  save_tabs_session(app);
  // The three saves carry "main", child_id(1) and child_id(2) as the active id, so the file shows
  // at the end which of them was written last.
  app.tabs->pending_activation_id.change([](auto& p) { p = child_id(2); });
  save_tabs_session(app);
  EXPECT_FALSE(fs::exists(settings_file()));
  held.release();
  // Waits until the writer has nothing left to do; reading the file earlier could find none or an
  // older session.
  finish_writes(*app.file_writer);
  EXPECT_EQ(stored_session(), tabs_session_json({{default_main, child(1), child(2)}, child_id(2)}));
}

}  // namespace
}  // namespace qv
