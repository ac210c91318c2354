/*
 * Checks how the deep-link entry of the configuration decides which URL schemes are accepted,
 * registered and opened. The set-up runs once per test; configure() then changes the configuration
 * in place, and since the application points to that same context, link handling follows without a
 * new set-up. forget() separates the rows by dropping records, navigations and output lines.
 */
#include "app/deep_links.hpp"

#include <gtest/gtest.h>

#include "app/setup.hpp"
#include "base/url.hpp"
#include "config/app_config.hpp"
#include "unit/app/app_fixture.hpp"

namespace {

using qv::test::AppFixture;
using qv::test::service;
namespace headless = qv::platform::headless;

// Expected word for word: an absent entry and an unusable one are reported differently.
constexpr const char* missing_entry =
    "QuenToriva Deep Link: Die Konfiguration nennt kein Deep-Link-Schema; es wird keines registriert.";
constexpr const char* unusable_entry =
    "QuenToriva Deep Link: Der Deep-Link-Eintrag der Konfiguration ist ungültig; es wird kein Schema registriert.";

// Wraps any JSON value, also one of the wrong type: an array ["a"] gives
// {"desktop":{"schemes":["a"]}}.
nlohmann::json desktop_schemes(nlohmann::json schemes) { return {{"desktop", {{"schemes", std::move(schemes)}}}}; }

struct DeepLinks : AppFixture {
  void SetUp() override {
    AppFixture::SetUp();
    ASSERT_TRUE(qv::run_app_setup(app).has_value());
    headless::run_pending_tasks();
    // The set-up leaves records of its own, which would spoil the counts in the tests.
    forget();
  }
  void forget() {
    headless::clear_records();
    forget_navigations();
    lines.clear();
  }
  // The configuration's deep-link entry; none removes it.
  void configure(std::optional<nlohmann::json> entry) {
    // Erased first, because emplace keeps the value of a key that is already there.
    context.config.facility_settings.erase("deep-link");
    if (entry) context.config.facility_settings.emplace("deep-link", std::move(*entry));
  }
};

// Accepted names come out in lower case and in their given order. One bad element refuses the
// whole entry: "quentoriva-windows" next to 42 yields no schemes, not one. An empty list is
// refused as well, and so are names that start with a digit or hold a space or colon.
TEST_F(DeepLinks, TheSchemesAreTheConfigurationsEntry) {
  using Schemes = std::vector<std::string>;
  EXPECT_EQ(qv::configured_deep_link_schemes(qv::build_app_config()), Schemes{"quentoriva-windows"});
  const struct {
    std::optional<nlohmann::json> entry;
    std::optional<Schemes> schemes;  // none: refused
  } cases[] = {
      {desktop_schemes({"Quentoriva-Windows", "zweites.schema+1"}), Schemes{"quentoriva-windows", "zweites.schema+1"}},
      {std::nullopt, std::nullopt},
      {nlohmann::json::array(), std::nullopt},
      {nlohmann::json{{"desktop", nlohmann::json::array({{{"schemes", {"a"}}}})}}, std::nullopt},
      {nlohmann::json{{"mobile", {{"schemes", {"a"}}}}}, std::nullopt},
      {desktop_schemes("quentoriva-windows"), std::nullopt},
      {desktop_schemes(nlohmann::json::array()), std::nullopt},
      {desktop_schemes({"quentoriva-windows", 42}), std::nullopt},
      {desktop_schemes({"1quentoriva"}), std::nullopt},
      {desktop_schemes({"quentoriva windows"}), std::nullopt},
      {desktop_schemes({"quentoriva:"}), std::nullopt},
      {desktop_schemes({""}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry ? c.entry->dump() : "no entry");
    configure(c.entry);
    const auto schemes = qv::configured_deep_link_schemes(context.config);
    EXPECT_EQ(schemes.has_value(), c.schemes.has_value());
    // The check above does not end the test on a mismatch, so both sides are tested before they
    // are dereferenced.
    if (schemes && c.schemes) {
      EXPECT_EQ(*schemes, *c.schemes);
    }
  }
}

TEST_F(DeepLinks, RegistrationTakesTheConfiguredSchemes) {
  const struct {
    std::optional<nlohmann::json> entry;
    std::optional<std::vector<std::string>> registered;  // none: nothing registered
    std::vector<std::string> errors;
  } cases[] = {
      {desktop_schemes({"quentoriva-windows"}), std::vector<std::string>{"quentoriva-windows"}, {}},
      {desktop_schemes({"Anders", "quentoriva-windows"}), std::vector<std::string>{"anders", "quentoriva-windows"}, {}},
      {std::nullopt, std::nullopt, {missing_entry}},
      {desktop_schemes({"kein schema"}), std::nullopt, {unusable_entry}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry ? c.entry->dump() : "no entry");
    forget();
    configure(c.entry);
    qv::register_configured_deep_link_schemes(context.config);
    // A refused entry must not reach the platform at all, not even with an empty list.
    EXPECT_EQ(headless::records_of("register_deep_link_schemes").size(), c.registered ? 1u : 0u);
    if (c.registered) {
      EXPECT_EQ(headless::deep_link_schemes(), *c.registered);
    }
    EXPECT_EQ(errors(), c.errors);
  }

  // A failure of the platform is reported with its own text behind the prefix, and the call still
  // returns normally.
  headless::set_failure("register_deep_link_schemes", "verweigert");
  forget();
  configure(desktop_schemes({"quentoriva-windows"}));
  qv::register_configured_deep_link_schemes(context.config);
  EXPECT_EQ(errors(), std::vector<std::string>{"QuenToriva Deep Link: verweigert"});
}

TEST_F(DeepLinks, OnlyConfiguredSchemesAreHandled) {
  const struct {
    std::optional<nlohmann::json> entry;
    std::string link;
    std::vector<std::string> navigations;
    std::vector<std::string> errors;
  } cases[] = {
      {desktop_schemes({"anders"}), "anders://open?path=/quiz/", {service("/quiz/")}, {}},
      {desktop_schemes({"anders"}), "ANDERS://open?path=/quiz/", {service("/quiz/")}, {}},
      {desktop_schemes({"anders"}), "anders://[kaputt", {}, {std::string(qv::deep_link_unknown_message)}},
      {desktop_schemes({"anders"}), "quentoriva-windows://open?path=/quiz/", {}, {}},
      {desktop_schemes({"anders"}), "quentoriva-windows://[kaputt", {}, {}},
      {std::nullopt, "quentoriva-windows://open?path=/quiz/", {}, {}},
      {std::nullopt, "quentoriva-windows://[kaputt", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    configure(c.entry);
    // At start-up, from a later start and as a parsed address alike.
    for (const auto& way : {"start-up", "second start", "address"}) {
      SCOPED_TRACE(way);
      forget();
      if (std::string_view(way) == "start-up") {
        // The link comes second, as the first argument is the program's name.
        qv::handle_deep_link_arguments(app, {"prog", c.link});
      } else if (std::string_view(way) == "second start") {
        qv::on_second_instance(app, {"prog", c.link});
      } else if (const auto url = qv::parse_url(c.link)) {
        qv::handle_deep_link(app, *url);
      } else {
        // A link that does not parse has no address form, so this way is left out for it.
        continue;
      }
      headless::run_pending_tasks();
      EXPECT_EQ(shell_navigations("main"), c.navigations);
      EXPECT_EQ(errors(), c.errors);
    }
  }
}

}  // namespace
