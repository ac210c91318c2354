// The settings file as the store finds it at start: any bytes. The store opens it only when it is
// one JSON object; the shell's own keys then read as stored or as their defaults, and a file it
// cannot open stays as it was.
#include "fuzz_support.hpp"
#include "shell/settings_store.hpp"

using qv::fuzz::expect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = qv::fuzz::bytes(data, size);
  const auto& folder = qv::fuzz::scratch_folder();
  qv::fuzz::write_file(folder / qv::settings_file_name, text);

  qv::SettingsStore store(folder);
  const auto behavior = qv::get_setting(store, qv::close_behavior_key);
  const auto parsed = qv::parse_json_strict(text);
  const bool object = parsed && parsed->is_object();
  expect(behavior.has_value() == object, "the store opens exactly a file with one JSON object");
  if (!behavior) {
    expect(behavior.error().kind == qv::SettingsFailureKind::open, "an unreadable file is an open failure");
  }

  const qv::CloseBehavior read = qv::read_close_behavior(store);
  const auto stored = object ? parsed->find(qv::close_behavior_key) : parsed->end();
  const bool quit = object && stored != parsed->end() && *stored == "quit";
  const bool background = object && stored != parsed->end() && *stored == "background";
  expect(read == (quit ? qv::CloseBehavior::Quit : background ? qv::CloseBehavior::Background : qv::CloseBehavior::Ask),
         "close_behavior reads as stored, else Ask");

  for (const std::string_view key : {qv::autostart_minimized_key, qv::autostart_initialized_key}) {
    const auto found = object ? parsed->find(key) : parsed->end();
    const bool expected = object && found != parsed->end() && found->is_boolean() ? found->get<bool>() : true;
    expect(qv::read_bool_setting(store, key, true) == expected, "a boolean key reads as stored, else the fallback");
  }
  return 0;
}
