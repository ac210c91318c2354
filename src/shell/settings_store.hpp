// The settings file: one JSON object, read once and kept in memory. Sets and saves run under one
// lock; a change is saved at once through a temporary file in the same folder that replaces the old
// file. Reads take the object as last read or saved from a second lock that no save holds, so a read
// never waits for a save's fsync and never sees a change that is not saved yet. A file that is no JSON object is never read as empty and never
// overwritten: every open fails while it is there. So does anything at the path that is no regular
// file (a folder, a FIFO, a device, also behind a link) and a file larger than 4 MiB. A change that
// would make the file larger than that is refused as a failed save.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/guarded.hpp"
#include "base/json.hpp"

namespace qv {

inline constexpr std::string_view settings_file_name = "quentoriva-settings.json";

inline constexpr std::string_view close_behavior_key = "close_behavior";
inline constexpr std::string_view autostart_minimized_key = "autostart_minimized";
inline constexpr std::string_view autostart_initialized_key = "autostart_initialized";

// What the store's lock guards.
struct SettingsFile {
  // The folder of the file; an error stands for a folder that could not be determined and becomes
  // the failure of every open.
  std::expected<std::filesystem::path, Error> folder;
  // The file's object once it has been read; empty before that and while the file is unreadable.
  // Never changed in place: a save replaces it.
  std::shared_ptr<const Json> document;
};

// What reads see.
struct PublishedSettings {
  std::shared_ptr<const Json> document;  // as last read or saved; empty until then
  bool blocked = false;                  // a set failed with an exception while holding the lock
};

struct SettingsStoreOptions {
  // Called during every save, after the content is known and before the file is written (tests
  // hold a save here).
  std::function<void()> before_save;
};

struct SettingsStore {
  // A store without a folder: every open fails until open_settings_store names one.
  SettingsStore();
  // The file `settings_file_name` in `folder`.
  explicit SettingsStore(std::expected<std::filesystem::path, Error> folder, SettingsStoreOptions options = {});
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  Guarded<SettingsFile> file;
  Guarded<PublishedSettings> published;
  const SettingsStoreOptions options;
};

// Points the store at the file `settings_file_name` in `folder` (or at the folder's error); the file
// is read at the next get or set.
void open_settings_store(SettingsStore& store, std::expected<std::filesystem::path, Error> folder);

enum class SettingsFailureKind {
  open,  // the file could not be read or is no JSON object; nothing was changed
  save,  // the new file could not be written; the file and the store keep their previous content
};

struct SettingsFailure {
  SettingsFailureKind kind;
  std::string message;  // German
};

template <class T>
using SettingsResult = std::expected<T, SettingsFailure>;

// The value under `key`, or none when the key is missing. Waits for no save in progress (except
// while the file has not been read yet).
[[nodiscard]] SettingsResult<std::optional<Json>> get_setting(SettingsStore& store, std::string_view key);

// Sets `key` to `value` (replacing a value of any type) and saves the file.
[[nodiscard]] SettingsResult<void> set_setting(SettingsStore& store, std::string_view key, Json value);

// Read-modify-write of one key under the store's lock. `change` gets the current value (null
// pointer when the key is missing) and returns the new value, which is set and saved, or none to
// leave the store as it is. The result tells whether a value was saved. `change` must not use the
// store or take another lock.
using SettingChange = std::function<std::optional<Json>(const Json* current)>;
[[nodiscard]] SettingsResult<bool> update_setting(SettingsStore& store, std::string_view key, const SettingChange& change);

// ---------------------------------------------------------------- the shell's own keys

enum class CloseBehavior { Ask, Background, Quit };

// "ask", "background", "quit".
std::string_view close_behavior_name(CloseBehavior behavior);
// Exactly one of the three stored names, byte for byte; anything else is none.
std::optional<CloseBehavior> parse_close_behavior(std::string_view name);

// The boolean under `key`; `fallback` when the store cannot be opened, the key is missing or holds
// no boolean.
bool read_bool_setting(SettingsStore& store, std::string_view key, bool fallback);
// Stores a boolean and saves; a failed save is reported on standard error. The error is a German
// message for callers that must tell the user.
[[nodiscard]] std::expected<void, std::string> write_bool_setting(SettingsStore& store, std::string_view key, bool value);

// `close_behavior`: Quit for exactly "quit", Background for exactly "background", Ask otherwise.
CloseBehavior read_close_behavior(SettingsStore& store);
// Stores the behaviour's name under `close_behavior` and saves; failures go to standard error and are
// given back as a German message.
[[nodiscard]] std::expected<void, std::string> write_close_behavior(SettingsStore& store, CloseBehavior behavior);

}  // namespace qv
