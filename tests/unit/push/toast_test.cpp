// Toasts: the kind of an event, what the toast shows, its XML, the fallback and a click on it.
#include "push/toast.hpp"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <ostream>

#include "build_settings.hpp"
#include "platform/notifications.hpp"
#include "platform/headless/toast_xml.hpp"
#include "push/context.hpp"
#include "push/snooze.hpp"
#include "support/fake_push_platform.hpp"
#include "support/push_context_fixture.hpp"
#include "support/files.hpp"
#include "support/german_numbers.hpp"
#include "support/line_recorder.hpp"
#include "support/manual_clock.hpp"

namespace qv {
namespace {

using platform::file_uri;
using platform::render_toast_xml;
using platform::xml_escape;

// Blanks, a tab and a newline surround the texts so that a test can tell whether a value was
// trimmed or passed on as sent. The id 77 comes back in the tag of progress toasts.
WindowsPushEvent event_of(std::string type) {
  return {.id = 77, .title = " Titel ", .body = "\tText\n", .target_path = " /ziel/ ", .event_type = std::move(type)};
}

struct KindCase {
  std::string type;
  ToastKind kind;
  // Found by the test framework through the argument type; it names the case by its text in place
  // of a dump of its bytes.
  friend void PrintTo(const KindCase& c, std::ostream* os) { *os << '"' << c.type << '"'; }
};

class Kinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(Kinds, FirstGroupWithAHitWins) { EXPECT_EQ(classify_toast_kind(GetParam().type), GetParam().kind); }

// The rows mix upper and lower case, outer blanks and different separators, and a known word may
// be just a part of the type. An empty type and an unknown word give other, and so does a word
// that starts with Ä: it is not folded to A.
INSTANTIATE_TEST_SUITE_P(
    Table, Kinds,
    ::testing::Values(KindCase{"  Arena-Challenge \n", ToastKind::arena}, KindCase{"RIVAL_duel", ToastKind::arena},
                      KindCase{"email", ToastKind::message}, KindCase{"support_ticket", ToastKind::message},
                      KindCase{"spaced_reminder", ToastKind::learning}, KindCase{"login_reminder", ToastKind::learning},
                      KindCase{"xp_gain", ToastKind::achievement}, KindCase{"Streak", ToastKind::achievement},
                      KindCase{"2FA", ToastKind::security}, KindCase{"password_changed", ToastKind::security},
                      KindCase{"News", ToastKind::update}, KindCase{"system", ToastKind::update},
                      KindCase{"", ToastKind::other}, KindCase{"quiz", ToastKind::other},
                      KindCase{"\xC3\x84rena", ToastKind::other}));

// What one event type should turn into. The type is the only input; the other fields are the
// expected result.
struct ContentCase {
  std::string type;
  std::string subtitle;
  std::vector<platform::ToastAction> buttons;
  platform::ToastScenario scenario;  // a reminder stays on the screen
  friend void PrintTo(const ContentCase& c, std::ostream* os) { *os << c.type; }
};

class ContentPerKind : public ::testing::TestWithParam<ContentCase> {};

// The snooze button, expected in each row of the table below but the one for security. Its second
// text is the argument that a click hands back, and the snoozing depends on exactly that word.
const platform::ToastAction later{"In 15 Min. erinnern", "later"};

TEST_P(ContentPerKind, TextsButtonsAndScenario) {
  const ContentCase& c = GetParam();
  // The event has no subtitle and no progress and no image is given, so the subtitle comes from
  // the kind alone and the optional parts have to stay empty.
  const platform::Toast content = make_toast_content(event_of(c.type), "app.id", std::nullopt);
  EXPECT_EQ(content.app_id, "app.id");
  EXPECT_EQ(content.title, "Titel");
  EXPECT_EQ(content.body, "Text");
  EXPECT_EQ(content.subtitle, c.subtitle);
  EXPECT_EQ(content.actions, c.buttons);
  EXPECT_EQ(content.open_label, "Öffnen");
  EXPECT_EQ(content.scenario, c.scenario);
  EXPECT_TRUE(content.long_duration);
  // A click on the toast itself carries this empty argument, which the activation treats like
  // "open".
  EXPECT_EQ(content.launch, "");
  EXPECT_FALSE(content.progress);
  // The tag comes with a progress bar; a toast without one has none.
  EXPECT_FALSE(content.tag);
  EXPECT_FALSE(content.image);
}

// One type for each kind. Arena and security are reminders, the others standard, and security
// offers no button to put the event off.
INSTANTIATE_TEST_SUITE_P(Table, ContentPerKind,
                         ::testing::Values(ContentCase{"arena",
                                                       "Arena",
                                                       {{"Arena öffnen", "open"}, later},
                                                       platform::ToastScenario::reminder},
                                           ContentCase{"message",
                                                       "Postfach",
                                                       {{"Nachricht öffnen", "open"}, later},
                                                       platform::ToastScenario::standard},
                                           ContentCase{"lesson",
                                                       "Lernfortschritt",
                                                       {{"Weiterlernen", "open"}, later},
                                                       platform::ToastScenario::standard},
                                           ContentCase{"badge",
                                                       "Erfolg",
                                                       {{"Erfolg ansehen", "open"}, later},
                                                       platform::ToastScenario::standard},
                                           ContentCase{"security",
                                                       "Sicherheit",
                                                       {{"Sicherheit öffnen", "open"}},
                                                       platform::ToastScenario::reminder},
                                           ContentCase{"release",
                                                       "QuenToriva Update",
                                                       {{"Details öffnen", "open"}, later},
                                                       platform::ToastScenario::standard},
                                           ContentCase{"quiz",
                                                       "QuenToriva",
                                                       {{"Öffnen", "open"}, later},
                                                       platform::ToastScenario::standard}));

TEST(ToastContent, SubtitleOfTheEventUnlessBlank) {
  auto event = event_of("arena");
  event.subtitle = "  Eigene Zeile ";
  EXPECT_EQ(make_toast_content(event, "a", std::nullopt).subtitle, "Eigene Zeile");
  // The no-break space counts as blank here. If only ASCII blanks were trimmed, the toast would
  // show an empty-looking line in place of "Arena".
  event.subtitle = " \u00A0 ";
  EXPECT_EQ(make_toast_content(event, "a", std::nullopt).subtitle, "Arena");
}

// The first three values after the name are what the event brings, the remaining four what is
// expected: the bar, the two texts beside it and the number as it stands in the XML.
struct ProgressCase {
  std::string name;
  float progress;
  std::optional<std::string> status;
  std::optional<std::string> value;
  float bar;
  std::string value_text;
  std::string status_text;
  std::string xml_value;
  friend void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }
};

class Progress : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(Progress, BarValueTextAndTagWhateverTheLocale) {
  const ProgressCase& c = GetParam();
  // Switches to a locale that writes a decimal comma for as long as this object lives. Numbers in
  // the XML still need a point, whatever the user's locale is.
  const test::GermanNumbers german;
  // Without the locale the test would pass and prove nothing, so its absence is a failure.
  ASSERT_TRUE(german.active) << "scripts/setup generates de_DE.UTF-8";
  auto event = event_of("learn");
  event.progress = c.progress;
  event.progress_status = c.status;
  event.progress_value = c.value;
  const platform::Toast content = make_toast_content(event, "a", std::nullopt);
  ASSERT_TRUE(content.progress);
  // Exact comparison is possible because a value from 0 to 1 is passed on unchanged and one
  // outside is replaced by the nearer end.
  EXPECT_EQ(content.progress->value, c.bar);
  EXPECT_EQ(content.progress->value_text, c.value_text);
  EXPECT_EQ(content.progress->status, c.status_text);
  EXPECT_EQ(content.progress->title, "Titel");
  EXPECT_EQ(content.tag, "quentoriva-push-77");
  // The blank before the name makes this the value attribute itself and not the tail of a longer
  // name.
  EXPECT_NE(render_toast_xml(content).find(" value=\"" + c.xml_value + "\""), std::string::npos)
      << render_toast_xml(content);
}

// Expected wherever the event brings no status or a blank one.
const std::string updating = "Fortschritt wird aktualisiert";

// The percent text is the value times 100, rounded: 42.6 gives 43, and the tie 12.5 goes to the
// even 12. Values beyond the ends are clamped before the text is made, so 1.7 and infinity both
// read 100 %. In the XML, 0.426 has to stay as short as that and not show the digits of a float
// widened to double.
INSTANTIATE_TEST_SUITE_P(
    Table, Progress,
    ::testing::Values(ProgressCase{"Half", 0.5F, std::nullopt, std::nullopt, 0.5F, "50 %", updating, "0.5"},
                      ProgressCase{"Rounded", 0.426F, std::nullopt, std::nullopt, 0.426F, "43 %", updating, "0.426"},
                      ProgressCase{"TieToEven", 0.125F, std::nullopt, std::nullopt, 0.125F, "12 %", updating, "0.125"},
                      ProgressCase{"Above", 1.7F, std::nullopt, std::nullopt, 1.0F, "100 %", updating, "1"},
                      ProgressCase{"Below", -0.2F, std::nullopt, std::nullopt, 0.0F, "0 %", updating, "0"},
                      ProgressCase{"Infinite", std::numeric_limits<float>::infinity(), std::nullopt, std::nullopt, 1.0F,
                                   "100 %", updating, "1"},
                      ProgressCase{"TextsAsSent", 0.3F, " Lädt ", " 3 von 10 ", 0.3F, "3 von 10", "Lädt", "0.3"},
                      ProgressCase{"BlankTexts", 0.3F, "  ", "", 0.3F, "30 %", updating, "0.3"}),
    [](const auto& info) { return info.param.name; });

// The XML as a parser reads it: texts of the binding, attributes of the elements.
struct ParsedToast {
  std::vector<std::string> texts;
  std::vector<std::map<std::string, std::string>> elements;  // every element's attributes, with "#name"
};

// Gives no value when the XML is not well formed, so a missed escape shows up as a failed parse.
// The parser may not reach for the network.
std::optional<ParsedToast> parse_toast(const std::string& xml) {
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "toast.xml", "UTF-8", XML_PARSE_NONET);
  if (doc == nullptr) return std::nullopt;
  ParsedToast parsed;
  // A lambda cannot name itself, so it is passed in as its own first argument. The loop takes the
  // siblings and the recursion the children.
  const auto walk = [&](auto&& self, xmlNodePtr node) -> void {
    for (; node != nullptr; node = node->next) {
      // Text between the elements is a node of its own and is skipped here; the content of a text
      // element is read below.
      if (node->type != XML_ELEMENT_NODE) continue;
      std::map<std::string, std::string> attributes{{"#name", reinterpret_cast<const char*>(node->name)}};
      for (xmlAttrPtr a = node->properties; a != nullptr; a = a->next) {
        // Returns a new string with the entities resolved, which the caller has to release with
        // xmlFree. This is why the tests can compare with the plain text that was sent.
        xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a));
        attributes[reinterpret_cast<const char*>(a->name)] = reinterpret_cast<const char*>(value);
        xmlFree(value);
      }
      if (attributes["#name"] == "text") {
        xmlChar* value = xmlNodeGetContent(node);
        parsed.texts.emplace_back(reinterpret_cast<const char*>(value));
        xmlFree(value);
      }
      // Added before its children, so the elements stand in document order and the nth one can be
      // asked for by number. The map is moved away here, so its name has to be looked at before.
      parsed.elements.push_back(std::move(attributes));
      self(self, node->children);
    }
  };
  walk(walk, xmlDocGetRootElement(doc));
  // The result holds copies of the strings, so the tree can go.
  xmlFreeDoc(doc);
  return parsed;
}

// The count goes down on matching names only, since the second condition is not evaluated for
// others. No match gives an empty map, which is a clear sign of absence because a found element
// has at least its "#name".
std::map<std::string, std::string> element(const ParsedToast& toast, std::string_view name, std::size_t nth = 0) {
  for (const auto& attributes : toast.elements) {
    if (attributes.at("#name") == name && nth-- == 0) return attributes;
  }
  return {};
}

TEST(ToastXml, EveryServiceTextArrivesEscapedAndWithoutForbiddenCharacters) {
  // Each text tries to break out in its own way: as markup, as the end of an attribute, or with
  // bytes that XML does not allow. The body is written in pieces because a hex escape takes in
  // every hex digit after it: "\x01b" would be one character.
  WindowsPushEvent event{.id = 5,
                         .title = "<b>Tom & \"Jerry\"</b>",
                         .body =
                             "a\x01"
                             "b\x1B"
                             "c\xEF\xBF\xBE"
                             "d\xC3"
                             "e]]>'\r\n",
                         .target_path = "/",
                         .event_type = "arena",
                         .subtitle = "</text><text>x",
                         .progress = 0.5F,
                         .progress_status = "\"/><injected a='1'/>",
                         .progress_value = "<&>"};
  const platform::Toast content = make_toast_content(event, "a", platform::ToastImage{"/opt/Q T/icons/128x128.png", "QuenToriva"});
  const std::string xml = render_toast_xml(content);
  auto parsed = parse_toast(xml);
  ASSERT_TRUE(parsed) << xml;
  // The two control characters and U+FFFE are gone without a trace, while the lone \xC3, which is
  // broken UTF-8, becomes the replacement character U+FFFD. The line break at the end is trimmed,
  // and "]]>" arrives as text.
  EXPECT_EQ(parsed->texts, (std::vector<std::string>{"<b>Tom & \"Jerry\"</b>",
                                                     "abc"
                                                     "d\xEF\xBF\xBD"
                                                     "e]]>'",
                                                     "</text><text>x"}));
  // The injected tag exists only as text in the status attribute checked below, never as an
  // element.
  EXPECT_EQ(element(*parsed, "injected").size(), 0u);
  const auto progress = element(*parsed, "progress");
  EXPECT_EQ(progress.at("status"), "\"/><injected a='1'/>");
  EXPECT_EQ(progress.at("valueStringOverride"), "<&>");
  EXPECT_EQ(progress.at("title"), "<b>Tom & \"Jerry\"</b>");
  EXPECT_EQ(progress.at("value"), "0.5");

  const auto toast = element(*parsed, "toast");
  EXPECT_EQ(toast.at("duration"), "long");
  EXPECT_EQ(toast.at("scenario"), "reminder");
  // An empty launch text is left out as an attribute, not written as an empty one.
  EXPECT_FALSE(toast.contains("launch"));
  EXPECT_EQ(element(*parsed, "binding").at("template"), "ToastGeneric");
  const auto image = element(*parsed, "image");
  EXPECT_EQ(image.at("placement"), "appLogoOverride");
  // The blank in the folder name has to be encoded, or the image address would not be a valid URI.
  EXPECT_EQ(image.at("src"), "file:///opt/Q%20T/icons/128x128.png");
  EXPECT_EQ(image.at("alt"), "QuenToriva");
  EXPECT_FALSE(image.contains("hint-crop"));
  EXPECT_TRUE(element(*parsed, "audio").empty());
  // Buttons keep their order: opening first, snoozing second.
  EXPECT_EQ(element(*parsed, "action", 0).at("content"), "Arena öffnen");
  EXPECT_EQ(element(*parsed, "action", 0).at("arguments"), "open");
  EXPECT_EQ(element(*parsed, "action", 1).at("content"), "In 15 Min. erinnern");
  EXPECT_EQ(element(*parsed, "action", 1).at("arguments"), "later");
}

TEST(ToastXml, PlainToastHasNoAudioImageProgressOrScenario) {
  const std::string xml = render_toast_xml(make_toast_content(event_of("security"), "a", std::nullopt));
  auto parsed = parse_toast(xml);
  ASSERT_TRUE(parsed) << xml;
  for (const char* absent : {"audio", "image", "progress"}) EXPECT_TRUE(element(*parsed, absent).empty()) << absent;
  EXPECT_EQ(element(*parsed, "toast").at("scenario"), "reminder");
  // Security events have the open button alone.
  EXPECT_TRUE(element(*parsed, "action", 1).empty());
  // The scenario is written for reminders; a standard toast, as for the unknown type here, leaves
  // the attribute out.
  EXPECT_FALSE(element(*parse_toast(render_toast_xml(make_toast_content(event_of("x"), "a", std::nullopt))), "toast")
                   .contains("scenario"));
}

TEST(ToastXml, FileUriEncodesEveryByteButUnreservedOnes) {
  // The slashes stay because they separate the folders. The ä is two bytes in UTF-8 and becomes
  // two escapes. The # and ? would otherwise begin a fragment or a query, and a bare % would be
  // read as the start of an escape.
  EXPECT_EQ(file_uri("/a b/ä#?%.png"), "file:///a%20b/%C3%A4%23%3F%25.png");
}

using ToastFixture = test::PushContextFixture;

TEST_F(ToastFixture, ImageFromTheResourceFolderElseTheCurrentFolderElseNone) {
  const auto resources = temp.path / "res";
  const auto current = temp.path / "cwd";
  std::filesystem::create_directories(resources / "icons");
  std::filesystem::create_directories(current / "icons");
  // Both icon folders exist but are empty, so having the folder is not enough.
  EXPECT_FALSE(find_toast_image(resources, current));
  test::write_file(current / "icons/128x128.png", "png");
  EXPECT_EQ(find_toast_image(resources, current), (platform::ToastImage{current / "icons/128x128.png", "QuenToriva"}));
  // Having no resource folder at all is treated like one without the image.
  EXPECT_EQ(find_toast_image(std::nullopt, current), (platform::ToastImage{current / "icons/128x128.png", "QuenToriva"}));
  // From here both places have the file, and the resource folder wins.
  test::write_file(resources / "icons/128x128.png", "png");
  EXPECT_EQ(find_toast_image(resources, current), (platform::ToastImage{resources / "icons/128x128.png", "QuenToriva"}));
  // The file has to go first, since a folder cannot be created under a name that is taken by a
  // file.
  std::filesystem::remove(resources / "icons/128x128.png");
  std::filesystem::create_directory(resources / "icons/128x128.png");  // a folder is no image
  EXPECT_EQ(find_toast_image(resources, current), (platform::ToastImage{current / "icons/128x128.png", "QuenToriva"}));
}

TEST_F(ToastFixture, PackagedToastNamesThePackageAndCarriesNoImage) {
  std::filesystem::create_directories(temp.path / "res/icons");
  test::write_file(temp.path / "res/icons/128x128.png", "png");
  desktop.resources = temp.path / "res";
  ASSERT_TRUE(test::show_push_toast_now(*context, event_of("arena"), "/ziel/"));
  // Set after the first toast on the same context, so the identity has to be asked for at each
  // toast and not remembered from the time the context was made.
  desktop.identity = "Maker.QuenToriva_abc!App";
  ASSERT_TRUE(test::show_push_toast_now(*context, event_of("arena"), "/ziel/"));
  const auto toasts = desktop.toast_contents();
  ASSERT_EQ(toasts.size(), 2u);
  EXPECT_EQ(toasts[0].app_id, build::app_identifier);
  // Without a package identity the toast uses the app's own identifier and brings the image along.
  EXPECT_EQ(toasts[0].image, (platform::ToastImage{temp.path / "res/icons/128x128.png", "QuenToriva"}));
  EXPECT_EQ(toasts[1].app_id, "Maker.QuenToriva_abc!App");
  EXPECT_FALSE(toasts[1].image);
  // Both went out as real toasts; the plain notification was not needed.
  EXPECT_TRUE(desktop.read(&test::FakePushPlatform::notifications).empty());
}

TEST_F(ToastFixture, FallbackTakesTrimmedTextsAndBothFailuresAreNamed) {
  // Toasts fail from here to the end of the test. The first call still succeeds, because the plain
  // notification steps in for it.
  desktop.toast_error = Error{ErrorKind::other, "Kein Toast-Dienst."};
  ASSERT_TRUE(test::show_push_toast_now(*context, event_of("arena"), "/ziel/"));
  const auto notifications = desktop.read(&test::FakePushPlatform::notifications);
  ASSERT_EQ(notifications.size(), 1u);
  EXPECT_EQ(notifications[0].title, "Titel");
  EXPECT_EQ(notifications[0].body, "Text");

  // Now both ways fail, and the error has to name the toast's reason first and then that of the
  // fallback.
  desktop.notification_error = Error{ErrorKind::other, "Kein Benachrichtigungsdienst."};
  auto shown = test::show_push_toast_now(*context, event_of("arena"), "/ziel/");
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(),
            "Erweiterte Windows-Benachrichtigung fehlgeschlagen: Kein Toast-Dienst.; Fallback fehlgeschlagen: Die "
            "Windows-Benachrichtigung konnte nicht angezeigt werden: Kein Benachrichtigungsdienst.");
  EXPECT_TRUE(desktop.toast_contents().empty());
}

TEST_F(ToastFixture, ActivationOpensTheTargetOrSnoozes) {
  ASSERT_TRUE(test::show_push_toast_now(*context, event_of("arena"), "/ziel/"));
  // The same toast is clicked three times. Just "later" has a meaning of its own; an empty or
  // unknown argument opens the target, so a click is never lost.
  for (const char* arguments : {"open", "", "garbage"}) desktop.activate(0, arguments);
  // This is the target given to the call above, not the event's own path with its blanks.
  EXPECT_EQ(desktop.read(&test::FakePushPlatform::internal_navigations),
            (std::vector<std::string>{"/ziel/", "/ziel/", "/ziel/"}));
  EXPECT_TRUE(load_snoozed_push_events(*context).empty());

  desktop.activate(0, "later");
  const auto snoozed = load_snoozed_push_events(*context);
  ASSERT_EQ(snoozed.size(), 1u);
  EXPECT_EQ(snoozed[0].event, event_of("arena"));  // as it was shown, untrimmed
  // 900 seconds are the 15 minutes that the button promises.
  EXPECT_EQ(snoozed[0].show_at_unix, unix_seconds_now(context->clock) + 900);
  // Still the three from before: snoozing does not open the app's page as well.
  EXPECT_EQ(desktop.read(&test::FakePushPlatform::internal_navigations).size(), 3u);
  EXPECT_TRUE(lines.errors().empty());
}

TEST_F(ToastFixture, FailedSnoozeIsWrittenAndAContextGoneIgnoresTheClick) {
  ASSERT_TRUE(test::show_push_toast_now(*context, event_of("arena"), "/"));
  std::filesystem::create_directories(temp.path / "store");
  test::write_file(temp.path / "store" / "quentoriva-settings.json", "[]");  // no object: the store cannot open
  SettingsStore broken{temp.path / "store"};
  // Exchanged while the toast is already on the screen, so the click meets the store the context
  // has at that moment. Nobody waits for the result of a click, so its failure has to show up as
  // an error line.
  context->settings = &broken;
  desktop.activate(0, "later");
  ASSERT_EQ(lines.errors().size(), 1u);
  EXPECT_TRUE(lines.errors()[0].starts_with(
      "QuenToriva Windows-Push: Windows-Push-Snooze-Store konnte nicht geöffnet werden: "))
      << lines.errors()[0];
  // The broken store is local to this test, so the context goes back to the fixture's store before
  // that one ends.
  context->settings = &settings;

  stop_tasks(context->tasks);
  // Drops the test's own reference while the toast is still on the fake desktop. A click handler
  // that owned the context would keep it alive and navigate below, so it may only look for it and
  // do nothing once it is gone.
  context.reset();
  desktop.activate(0, "open");
  EXPECT_TRUE(desktop.read(&test::FakePushPlatform::internal_navigations).empty());
  // Gives the fixture a live context again before the test ends.
  context = new_push_context(desktop.platform(), settings, {}).value();
}

}  // namespace
}  // namespace qv
