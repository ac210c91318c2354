/*
 * Checks the scripts that the shell puts into its pages: the filling of template slots, the
 * finished main script with its record, secret and route addresses, and the channel script that
 * shares a hand-over token with it. Most tests fill a script from a fixed secret and a sample
 * record, search the text for what must or must not be there, and let Node parse it. One test also
 * evaluates the record in Node and compares the value. The last test goes the other way and
 * decodes query values as the page encodes them. Node has to be on PATH.
 */
#include "shell/init_script.hpp"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "base/url.hpp"
#include "build_settings.hpp"
#include "platform/headless/control.hpp"
#include "shell/app.hpp"
#include "shell/app_information.hpp"
#include "shell/bridge_addresses.hpp"
#include "shell/settings_store.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view secret = "00112233445566778899aabbccddeeff";

// Returns the first node found along the colon-separated PATH, or an empty string if there is
// none; without a PATH variable /usr/bin is searched. For "/a:/b" it tries /a/node, then /b/node.
std::string find_node() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const fs::path candidate = fs::path(std::string(rest.substr(0, colon))) / "node";
    if (fs::exists(candidate)) return candidate.string();
    // With no colon left this was the last entry, and the empty rest ends the loop; npos + 1 would
    // wrap to 0 and try the same entry again.
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
  }
  return {};
}

// `node --check` on the text: the exit code and what it printed.
test::ProcessResult node_check(const std::string& script) {
  test::TempDir temp;
  const fs::path file = temp.path / "script.js";
  test::write_file(file, script);
  const std::string node = find_node();
  // A fatal ASSERT cannot be used in a function that returns a value, so a missing Node is
  // reported here and the run is still attempted.
  EXPECT_FALSE(node.empty()) << "node is not on PATH";
  return test::run_process({node, "--check", file.string()});
}

// The callbackPath is more than sample data: the route test expects the push callback among the
// script's paths, and it gets there through this record.
Json plain_record() {
  return Json{{"runtime", "testruntime"},
              {"version", "0.2.0"},
              {"systemSettings", {{"autostartEnabled", false}, {"autostartMinimized", true}, {"closeBehavior", "ask"}}},
              {"pushRegistration", {{"callbackPath", std::string(route_path::push_callback)}}}};
}

// Gathers text that could break out of a script literal: closing tags in a value and in a key, the
// three quote kinds, a template expression, comment marks, and the separators U+2028 and U+2029,
// next to invalid UTF-8. The marker field looks like a template slot and must come through
// unfilled. In bytes the literals are split before b, c and d, since these are hexadecimal digits
// and would extend the escape before them.
Json hostile_record() {
  Json record = plain_record();
  record["runtime"] = "</script><script>alert(1)</script>";
  record["version"] = "\"'`${1}`\\\u2028\u2029<!-- -->";
  record["comment"] = "*/ throw 1; /*";
  record["bytes"] = std::string("a\xff\xfe" "b\xc3" "c\xed\xa0\x80" "d", 10);
  record["marker"] = "__QV_BRIDGE_SECRET__";
  record["</SCRIPT >\u2028"] = {{"nested", {"</script>", nullptr, 1.5}}};
  return record;
}

// Every JSON string literal of the script that holds a path under /windows-app/, or a full address
// with such a path.
std::vector<std::string> bridge_path_literals(const std::string& script) {
  // Group 1 is the text between the quotes. The path has to follow the opening quote or the https
  // host directly, so a path in the middle of other text is not matched and shows up as a
  // difference to count_of.
  static const std::regex literal(R"re("((?:https://[^"/]*)?/windows-app/[^"\\]*)")re");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(script.begin(), script.end(), literal); it != std::sregex_iterator(); ++it) {
    found.push_back((*it)[1].str());
  }
  return found;
}

// Moves on by one character after a hit, so overlapping hits count: "aa" is found twice in "aaa".
std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// The template is parsed with its markers still in place, so a marker has to stand where a
// JavaScript identifier may stand.
TEST(InitScriptTemplate, IsValidJavaScriptAndEmbeddedWithLineFeeds) {
  const std::string_view text = main_initialisation_script_template();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find('\r'), std::string_view::npos);
  const auto checked = node_check(std::string(text));
  EXPECT_EQ(checked.exit_code, 0) << checked.err;
}

// Filling is strict both ways: a marker without a slot fails, and so does a slot the template
// never uses. Values are put in once and not scanned again, so a value of "__QV_TWO__" stays as it
// is although a slot of that name exists. A marker ends at its closing underscores: __QV_ONE__x
// with the value 1 becomes 1x.
TEST(FillScriptTemplate, Cases) {
  struct Case {
    const char* name;
    std::string_view text;
    std::vector<ScriptSlot> slots;
    std::optional<std::string> filled;  // none: the fill fails
  };
  const std::vector<Case> cases{
      {"each marker replaced, values taken as they are",
       "a(__QV_ONE__, __QV_TWO__, __QV_ONE__);",
       {{"__QV_ONE__", "1"}, {"__QV_TWO__", "\"two\""}},
       "a(1, \"two\", 1);"},
      {"a value holding a marker is not filled again",
       "x = __QV_ONE__; y = __QV_TWO__;",
       {{"__QV_ONE__", "\"__QV_TWO__\""}, {"__QV_TWO__", "2"}},
       "x = \"__QV_TWO__\"; y = 2;"},
      {"no markers, no slots", "plain();", {}, "plain();"},
      {"a marker next to other characters", "f(__QV_ONE__)+__QV_ONE__;", {{"__QV_ONE__", "7"}}, "f(7)+7;"},
      {"an unknown marker", "a = __QV_ONE__ + __QV_THREE__;", {{"__QV_ONE__", "1"}}, std::nullopt},
      {"a slot the template lacks", "a = __QV_ONE__;", {{"__QV_ONE__", "1"}, {"__QV_TWO__", "2"}}, std::nullopt},
      {"a marker without its closing underscores", "a = __QV_ONE;", {{"__QV_ONE__", "1"}}, std::nullopt},
      {"a marker cut short at the end", "a = __QV_", {}, std::nullopt},
      {"a lower-case tail ends the marker", "a = __QV_ONE__x;", {{"__QV_ONE__", "1"}}, "a = 1x;"},
  };
  for (const Case& c : cases) {
    const auto filled = fill_script_template(c.text, c.slots);
    if (c.filled) {
      // The streamed text is evaluated only when the assertion fails, so error() is not called on
      // a result that holds a value.
      ASSERT_TRUE(filled.has_value()) << c.name << ": " << filled.error().message;
      EXPECT_EQ(*filled, *c.filled) << c.name;
    } else {
      ASSERT_FALSE(filled.has_value()) << c.name;
      EXPECT_EQ(filled.error().kind, ErrorKind::invalid_argument) << c.name;
      EXPECT_NE(filled.error().message.find("Platzhalter"), std::string::npos) << c.name << ": " << filled.error().message;
    }
  }
}

TEST(MainInitialisationScript, FillsEverySlotOfTheTemplate) {
  const auto script = fill_main_initialisation_script(plain_record(), secret);
  ASSERT_TRUE(script.has_value()) << script.error().message;
  // This works because the plain record holds no marker text itself; the record with the marker
  // field keeps one on purpose.
  EXPECT_EQ(script->find("__QV_"), std::string::npos);
  EXPECT_EQ(count_of(*script, std::string(secret)), 1U) << "the secret is one slot, never repeated";
  EXPECT_NE(script->find("const bridgeSecretKey = \"" + std::string(bridge_secret_key) + "\";"), std::string::npos);

  const std::string origin = "https://" + std::string(build::service_host);
  EXPECT_NE(script->find("const serviceOrigin = \"" + origin + "\";"), std::string::npos);
  EXPECT_NE(script->find("const serviceWwwOrigin = \"https://www." + std::string(build::service_host) + "\";"),
            std::string::npos);
  EXPECT_NE(script->find("const loginStartAddress = \"" + origin + "/windows-app/passkey/start/\";"),
            std::string::npos);
  // A doubled slash would appear if an origin ending in a slash were joined with a route path,
  // which starts with one.
  EXPECT_EQ(script->find("//windows-app"), std::string::npos);

  const auto checked = node_check(*script);
  EXPECT_EQ(checked.exit_code, 0) << checked.err;
}

TEST(MainInitialisationScript, EveryRoutePathIsOneOfTheDispatchersPaths) {
  const auto script = fill_main_initialisation_script(plain_record(), secret);
  ASSERT_TRUE(script.has_value()) << script.error().message;

  // A new route the page uses has to be added here as well: the final comparison fails for a path
  // missing from the script and for one missing from this set.
  const std::set<std::string_view> dispatcher_paths{
      route_path::tabs_open,
      route_path::tabs_activate,
      route_path::tabs_close,
      route_path::tabs_state,
      route_path::tabs_navigate,
      route_path::tabs_history,
      route_path::tab_profile_menu,
      route_path::document_open,
      route_path::external_open,
      route_path::status_connection,
      route_path::status_progress,
      route_path::performance_log,
      route_path::diagnostics_report,
      route_path::diagnostics_session,
      route_path::diagnostics_status,
      route_path::diagnostics_open_folder,
      route_path::diagnostics_clear,
      route_path::diagnostics_clear_confirm,
      route_path::system_settings_refresh,
      route_path::system_settings_autostart,
      route_path::system_settings_autostart_background,
      route_path::system_settings_close_behavior,
      route_path::system_window_reset,
      route_path::window_minimize,
      route_path::window_toggle_maximize,
      route_path::window_close,
      route_path::window_start_dragging,
      route_path::window_state,
      route_path::push_callback,
      route_path::push_clear,
      route_path::passkey_start,
  };
  const auto service = parse_url("https://" + std::string(build::service_host) + "/");
  ASSERT_TRUE(service.has_value());

  const std::vector<std::string> literals = bridge_path_literals(*script);
  // Every mention of a bridge path is a whole JSON string: none is typed into the template text.
  EXPECT_EQ(literals.size(), count_of(*script, "/windows-app/"));
  std::set<std::string> in_script;
  for (const std::string& text : literals) {
    // A bare path such as /windows-app/passkey/start/ is resolved against the service address,
    // while a literal that is already a full address keeps its own origin, which the next check
    // then tests.
    const auto url = parse_url(text, &*service);
    ASSERT_TRUE(url.has_value()) << text;
    EXPECT_TRUE(is_service_url(*url)) << text;
    EXPECT_TRUE(dispatcher_paths.contains(url->path)) << text;
    // The path is compared with itself and matches by design, so what counts here is whatever else
    // an exact route demands of the address.
    EXPECT_TRUE(is_exact_route(*url, std::array{std::string_view(url->path)})) << text;
    EXPECT_EQ(url->href(), text.starts_with("https:") ? text : service->origin() + text) << "serialised as given";
    in_script.insert(url->path);
  }
  // The routes the page reaches: the dispatcher's table but for the plain diagnostics clear (the page
  // always asks first). The push callback is there as the record's callbackPath.
  std::set<std::string> expected;
  for (std::string_view path : dispatcher_paths) {
    if (path != route_path::diagnostics_clear) expected.emplace(path);
  }
  EXPECT_EQ(in_script, expected);
}

TEST(MainInitialisationScript, HostileRecordStaysInsideItsLiteral) {
  const auto script = fill_main_initialisation_script(hostile_record(), secret);
  ASSERT_TRUE(script.has_value()) << script.error().message;
  const auto checked = node_check(*script);
  EXPECT_EQ(checked.exit_code, 0) << checked.err;

  // Lower-casing the ASCII letters lets one search find any spelling of the tag, including the
  // record's key </SCRIPT >. Adding 32 turns S (83) into s (115).
  std::string lower = *script;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  EXPECT_EQ(lower.find("</script"), std::string::npos);
  EXPECT_EQ(lower.find("<!--"), std::string::npos);
  EXPECT_EQ(script->find("\u2028"), std::string::npos);
  EXPECT_EQ(script->find("\u2029"), std::string::npos);
  EXPECT_EQ(script->find('\xff'), std::string::npos);
  // The marker-like value is still the record's own text and was not replaced by the secret.
  EXPECT_NE(script->find("\"marker\":\"__QV_BRIDGE_SECRET__\""), std::string::npos);

  // The record evaluates to the same value as the record written as plain JSON.
  test::TempDir temp;
  const fs::path probe = temp.path / "probe.js";
  const std::string prefix = "const appInformationRecord = ";
  const std::size_t start = script->find(prefix);
  ASSERT_NE(start, std::string::npos);
  // Cutting at the first semicolon with a line feed is enough, because JSON writes a line feed
  // inside a string as an escape; the "; " in the comment field has a blank after it and does not
  // match.
  const std::size_t end = script->find(";\n", start);
  const std::string literal = script->substr(start + prefix.size(), end - start - prefix.size());
  // Node evaluates the literal as JavaScript, as the page would, and prints it as JSON, so wrong
  // escaping shows as a changed value even where the script still parses.
  test::write_file(probe, "process.stdout.write(JSON.stringify(" + literal + "));");
  const auto evaluated = test::run_process({find_node(), probe.string()});
  ASSERT_EQ(evaluated.exit_code, 0) << evaluated.err;
  const auto read_back = parse_json_strict(evaluated.out);
  ASSERT_TRUE(read_back.has_value()) << read_back.error();
  // The expected side is written and parsed again too, because the record holds invalid UTF-8 that
  // cannot come back from JSON text unchanged. Both sides are compared after that conversion.
  const auto plain = parse_json_strict(dump_json(hostile_record()));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*read_back, *plain);
}

// An empty secret is refused, and the record must be a JSON object: an array or a plain text fails
// even with a good secret.
TEST(MainInitialisationScript, RefusesUnusableInputs) {
  EXPECT_FALSE(fill_main_initialisation_script(plain_record(), "").has_value());
  EXPECT_FALSE(fill_main_initialisation_script(Json::array(), secret).has_value());
  EXPECT_FALSE(fill_main_initialisation_script(Json("text"), secret).has_value());
}

TEST(MainInitialisationScript, BuiltFromTheApplicationRecordAndTheRunSecret) {
  platform::headless::reset();
  test::TempDir temp;
  App app;
  // The settings store is opened on a temporary folder before the script is built, since the
  // application record is made from this App.
  open_settings_store(app.settings, temp.path);
  app.bridge_secret = std::string(secret);
  const PushRegistrationPublic registration{"device", "state", "challenge"};

  const auto script = build_main_initialisation_script(app, registration);
  ASSERT_TRUE(script.has_value()) << script.error().message;
  // The expected literal is made by the same two steps from the same App and registration, so this
  // tests that the record reaches the script unchanged, not what it contains.
  const std::string record = dump_json_for_script(build_app_information(app, registration));
  EXPECT_NE(script->find("const appInformationRecord = " + record + ";"), std::string::npos);
  EXPECT_NE(script->find("const bridgeSecret = \"" + std::string(secret) + "\";"), std::string::npos);

  // A run without a secret gets an error and no script at all, as with the fill function called
  // directly.
  app.bridge_secret.clear();
  EXPECT_FALSE(build_main_initialisation_script(app, registration).has_value());
  platform::headless::reset();
}

// The channel script and the page script meet by the run's hand-over token: each carries it once, the
// token does not give the secret away, and the channel script never carries the secret.
TEST(BridgeChannelScript, CarriesTheRunsHandoverAndNotItsSecret) {
  const auto channel = fill_bridge_channel_script(secret);
  const auto main_script = fill_main_initialisation_script(plain_record(), secret);
  ASSERT_TRUE(channel.has_value()) << channel.error().message;
  ASSERT_TRUE(main_script.has_value()) << main_script.error().message;
  EXPECT_EQ(channel->find("__QV_"), std::string::npos);
  EXPECT_EQ(channel->find(std::string(secret)), std::string::npos);

  const std::string handover = bridge_handover(secret);
  EXPECT_EQ(handover.size(), 32U);
  EXPECT_EQ(handover.find(std::string(secret)), std::string::npos);
  EXPECT_NE(handover, bridge_handover(std::string(secret) + "x")) << "each run's secret gives its own token";
  // The quotes are part of the search, so the token must be a complete string literal; a token
  // inside longer text would not count.
  EXPECT_EQ(count_of(*channel, "\"" + handover + "\""), 1U);
  EXPECT_EQ(count_of(*main_script, "\"" + handover + "\""), 1U);

  const auto checked = node_check(*channel);
  EXPECT_EQ(checked.exit_code, 0) << checked.err;
  EXPECT_FALSE(fill_bridge_channel_script("").has_value());
}

// The fixture shared with the browser suite: what the page's encoding makes of a value is what the
// shell decodes.
TEST(BridgeQueryValues, SharedFixtureDecodesToThePagesValue) {
  const auto text = test::read_file(fs::path(QV_SOURCE_DIR) / "tests/fixtures/bridge_query_values.json");
  ASSERT_TRUE(text.has_value());
  const auto fixture = parse_json_strict(*text);
  ASSERT_TRUE(fixture.has_value()) << fixture.error();
  const std::string base = "https://" + std::string(build::service_host) + std::string(route_path::external_open);
  // Without a lower limit an emptied fixture would pass, as the loop below would check nothing.
  ASSERT_GE(fixture->at("cases").size(), 10U);
  for (const Json& c : fixture->at("cases")) {
    const std::string name = c.at("name").get<std::string>();
    // Where a case gives decoded, that is the expected text, because the result differs from the
    // page's original value; otherwise the value itself has to come back.
    const std::string expected = c.contains("decoded") ? c.at("decoded").get<std::string>() : c.at("value").get<std::string>();
    const std::string address = base + "?sourceTab=main&url=" + c.at("encoded").get<std::string>() + "&" +
                                std::string(bridge_secret_key) + "=" + std::string(secret);
    const auto url = parse_url(address);
    ASSERT_TRUE(url.has_value()) << name;
    EXPECT_TRUE(is_service_route(*url, route_path::external_open)) << name;
    EXPECT_EQ(query_value(*url, "url"), expected) << name;
    EXPECT_EQ(query_value(*url, "sourceTab"), "main") << name;
    EXPECT_EQ(query_value(*url, bridge_secret_key), std::string(secret)) << name;
  }
}

}  // namespace
}  // namespace qv
