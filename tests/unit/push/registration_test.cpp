/*
 * Prepares push registrations against a real settings file in a temporary folder and checks the
 * device id that comes back, the bytes left in the file and the pending registration kept in the
 * shared push state. Where the stored id matters, a test writes the raw file, reopens the store so
 * the new bytes are read, and then prepares. The last two tests start from an empty folder, so
 * there the first call has to create the id itself. The final test follows one registration on
 * into the app record and the start script.
 */
#include "push/push_state.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "platform/headless/control.hpp"
#include "push/context.hpp"
#include "push/tokens.hpp"
#include "shell/app.hpp"
#include "shell/init_script.hpp"
#include "support/fake_push_platform.hpp"
#include "support/files.hpp"

namespace qv {
namespace {

struct RegistrationTest : ::testing::Test {
  test::TempDir temp;
  App app;  // its settings store is the one the push code uses
  test::FakePushPlatform desktop;
  // Declared last so it is destroyed first: it works on the desktop and the settings store above
  // it.
  std::shared_ptr<PushContext> context;

  void SetUp() override {
    platform::headless::reset();
    open_settings_store(app.settings, temp.path);
    context = new_push_context(desktop.platform(), app.settings).value();
  }
  void TearDown() override { platform::headless::reset(); }

  std::filesystem::path file() const { return temp.path / settings_file_name; }
  void store(const std::string& bytes) { test::write_file(file(), bytes); }
  Json stored() { return parse_json_strict(test::read_file(file()).value_or("")).value_or(Json()); }
};

TEST_F(RegistrationTest, StoredDeviceIdIsKeptAsStoredInEveryForm) {
  // One UUID in braces, without hyphens, as a URN and in upper case. Parsing it and writing it out
  // again would change the text, and the service would see another device.
  for (const std::string id : {"{0F8B6C52-6F8E-4D0F-9A39-2B3C4D5E6F70}", "0f8b6c526f8e4d0f9a392b3c4d5e6f70",
                               "urn:uuid:0f8b6c52-6f8e-4d0f-9a39-2b3c4d5e6f70", "0F8B6C52-6F8E-4D0F-9A39-2B3C4D5E6F70"}) {
    const std::string bytes = R"({"windows_push_device_id":")" + id + R"(","other":1})";
    store(bytes);
    open_settings_store(app.settings, temp.path);  // reads the file anew
    auto registration = prepare_push_registration(*context);
    ASSERT_TRUE(registration) << registration.error().message;
    EXPECT_EQ(registration->device_id, id);
    EXPECT_EQ(test::read_file(file()), bytes) << "no write for a kept id";
  }
}

TEST_F(RegistrationTest, UnusableDeviceIdIsReplacedAndSaved) {
  // These are raw JSON values put in after the key, so a number, an empty string, a non-UUID text,
  // null and an object are covered. "missing" is a marker: it selects a file without the key.
  for (const std::string value : {"12345", R"("")", R"("keine-uuid")", "null", R"({"id":"x"})", "missing"}) {
    store(value == "missing" ? R"({"other":true})" : R"({"other":true,"windows_push_device_id":)" + value + "}");
    open_settings_store(app.settings, temp.path);
    auto registration = prepare_push_registration(*context);
    ASSERT_TRUE(registration) << registration.error().message;
    const std::string& id = registration->device_id;
    // 32 hex digits and 4 hyphens.
    EXPECT_EQ(id.size(), 36u) << value;
    EXPECT_TRUE(is_uuid_text(id));
    EXPECT_EQ(id.find_first_of("ABCDEF{}"), std::string::npos);
    // Index 14 follows 8 digits, a hyphen, 4 digits and a hyphen; it holds the UUID version, and 4
    // means random.
    EXPECT_EQ(id[14], '4');
    const Json saved = stored();
    EXPECT_EQ(saved.value("windows_push_device_id", ""), id) << value;
    EXPECT_EQ(saved.value("other", false), true);
  }
}

TEST_F(RegistrationTest, StoreFailuresStopTheRegistration) {
  store("kein json");
  open_settings_store(app.settings, temp.path);
  auto unreadable = prepare_push_registration(*context);
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().message.starts_with("Der lokale App-Store konnte nicht geöffnet werden: "));
  // A failed start must not leave a pending registration behind.
  EXPECT_EQ(context->push->pending_registration.snapshot_or(std::nullopt), std::nullopt);
}

TEST_F(RegistrationTest, EachStartHasNewSecretsAndTheSameDevice) {
  auto first = prepare_push_registration(*context);
  auto second = prepare_push_registration(*context);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->device_id, second->device_id);
  EXPECT_NE(first->state, second->state);
  EXPECT_NE(first->verifier, second->verifier);
  EXPECT_NE(first->challenge, second->challenge);
  // 32 bytes written as two hex digits each.
  EXPECT_EQ(second->state.size(), 64u);
  EXPECT_EQ(second->state.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(second->challenge, sha256_base64url(second->verifier));
  const auto pending = context->push->pending_registration.snapshot_or(std::nullopt);
  ASSERT_TRUE(pending);
  // The second start has replaced the first as the pending one.
  EXPECT_EQ(pending->state, second->state);
  EXPECT_EQ(current_push_session_token(*context->push), std::nullopt);
}

TEST_F(RegistrationTest, VerifierNeverReachesTheRecordOrTheScript) {
  auto registration = prepare_push_registration(*context);
  ASSERT_TRUE(registration);
  const PushRegistrationPublic published = public_push_registration(*registration);
  const Json record = build_app_information(app, published);
  const std::string written = dump_json(record);
  EXPECT_EQ(record["pushRegistration"]["deviceId"], registration->device_id);
  EXPECT_EQ(record["pushRegistration"]["state"], registration->state);
  EXPECT_EQ(record["pushRegistration"]["challenge"], registration->challenge);
  // Searches the whole dumped text, so the verifier is found under whatever key it might appear.
  EXPECT_EQ(written.find(registration->verifier), std::string::npos);

  app.bridge_secret = "00112233445566778899aabbccddeeff";
  auto script = build_main_initialisation_script(app, published);
  ASSERT_TRUE(script) << script.error().message;
  // Finding the challenge proves that the registration is in the script; without this, a script
  // lacking it altogether would pass the next check.
  EXPECT_NE(script->find(registration->challenge), std::string::npos);
  EXPECT_EQ(script->find(registration->verifier), std::string::npos);
}

}  // namespace
}  // namespace qv
