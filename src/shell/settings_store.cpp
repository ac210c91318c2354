/*
 * Keeps one JSON settings object in memory and in a file, and gives typed access to single keys.
 * Two locks divide the work: file covers loading, changing and saving, while published holds the
 * pointer that reads take. Changes go through with_loaded_file, load and set_and_save, and a new
 * object is published after its save succeeded. Where both locks are held, file is taken first and
 * published second; the reverse order could deadlock. An object is never altered once shared, so a
 * reader may go on using its pointer without a lock.
 */
#include "shell/settings_store.hpp"

#include <cerrno>
#include <sys/stat.h>

#include <exception>
#include <memory>
#include <utility>

#include "base/file_read.hpp"
#include "base/file_write.hpp"
#include "base/output.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;

SettingsFailure open_failure(std::string message) { return {SettingsFailureKind::open, std::move(message)}; }

constexpr std::string_view poisoned_message = "Die Einstellungen sind nach einem Fehler gesperrt.";

SettingsFailure poisoned_failure() { return open_failure(std::string(poisoned_message)); }

void publish(SettingsStore& store, std::shared_ptr<const Json> document) {
  store.published.change([&](PublishedSettings& published) { published.document = std::move(document); });
}

// Reads the file into `document` unless it holds it already, and publishes it. Called with the
// file's lock held.
std::expected<void, SettingsFailure> load(SettingsStore& store, SettingsFile& file) {
  // A document in memory also means a usable folder: it is set after the folder test below, and
  // open_settings_store clears it when it changes the folder. set_and_save relies on this when it
  // dereferences both.
  if (file.document) return {};
  auto publish_loaded = [&](Json document) {
    file.document = std::make_shared<const Json>(std::move(document));
    publish(store, file.document);
  };
  // The failures from here on leave document empty and publish nothing, so the next get or set
  // tries the file again.
  if (!file.folder) return std::unexpected(open_failure(file.folder.error().message));
  auto bytes = read_regular_file(*file.folder / settings_file_name);
  if (!bytes) {
    switch (bytes.error().kind) {
      case ErrorKind::not_found:
        // A missing file counts as an empty object; it is not created here but by the first save.
        publish_loaded(Json::object());
        return {};
      case ErrorKind::too_large:
        return std::unexpected(open_failure("Die Einstellungsdatei ist " + bytes.error().message + "."));
      default:
        break;
    }
    return std::unexpected(
        open_failure("Die Einstellungsdatei konnte nicht gelesen werden: " + bytes.error().message));
  }
  auto parsed = parse_json_strict(*bytes);
  if (!parsed) {
    return std::unexpected(open_failure("Die Einstellungsdatei ist kein gültiges JSON: " + parsed.error()));
  }
  if (!parsed->is_object()) {
    return std::unexpected(open_failure("Die Einstellungsdatei enthält kein JSON-Objekt."));
  }
  publish_loaded(std::move(*parsed));
  return {};
}

// Writes `document` to the settings file through base's replace_file, so the file holds either the
// old or the new content.
std::expected<void, std::string> save(const fs::path& folder, const Json& document,
                                      const SettingsStoreOptions& options) {
  // Creates the last path component only, with access for the owner alone; a missing parent folder
  // is a failure. An existing folder is the normal case and keeps its permissions.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected("Der Einstellungsordner konnte nicht angelegt werden: " + errno_text(errno));
  }
  // Invalid UTF-8 in a string is replaced on output. With the library's default handler dump would
  // throw, and an exception under the file's lock blocks the store for reads.
  std::string bytes = document.dump(2, ' ', false, Json::error_handler_t::replace);
  bytes += '\n';
  // The reader refuses a larger file, and with it every setting: the old file stays.
  if (bytes.size() > file_read_limit) {
    return std::unexpected("Die Einstellungsdatei wäre " + larger_than_text(file_read_limit) + ".");
  }
  // Runs with the file's lock held but not the published one, so gets on an already loaded store
  // go on with the old object meanwhile.
  if (options.before_save) options.before_save();
  if (auto replaced = replace_file(folder / settings_file_name, bytes); !replaced) {
    return std::unexpected("Die Einstellungsdatei konnte nicht gespeichert werden: " + replaced.error().message);
  }
  return {};
}

// Saves the loaded object with `key` set; only a saved object replaces the loaded one and is
// published, so a failed save leaves both as they were.
SettingsResult<void> set_and_save(SettingsStore& store, SettingsFile& file, std::string_view key, Json value) {
  // Works on a copy, because readers may still hold the current object.
  Json next = *file.document;
  next.get_ref<Json::object_t&>().insert_or_assign(std::string(key), std::move(value));
  if (auto saved = save(*file.folder, next, store.options); !saved) {
    return std::unexpected(SettingsFailure{SettingsFailureKind::save, std::move(saved.error())});
  }
  file.document = std::make_shared<const Json>(std::move(next));
  publish(store, file.document);
  return {};
}

std::string opening_failed(const SettingsFailure& failure) {
  return "Einstellungen konnten nicht geöffnet werden: " + failure.message;
}

// Blocks reads too when an exception leaves the file's lock while it lives.
struct BlockReadsOnUnwind {
  SettingsStore& store;
  int exceptions = std::uncaught_exceptions();
  ~BlockReadsOnUnwind() {
    // Compares counts so that an unwinding already under way when the guard was made does not
    // trigger it: 0 then and 1 now blocks reads, 1 and 1 does not.
    if (std::uncaught_exceptions() > exceptions) {
      store.published.change([](PublishedSettings& published) { published.blocked = true; });
    }
  }
};

// The loaded file under the store's lock, or why it cannot be opened.
template <class F>
auto with_loaded_file(SettingsStore& store, F&& action) -> decltype(action(std::declval<SettingsFile&>())) {
  auto held = store.file.lock();
  if (!held) return std::unexpected(poisoned_failure());
  // Declared after held, so it is destroyed first and sets the blocked flag before the file's lock
  // is released.
  BlockReadsOnUnwind block{store};
  SettingsFile& file = **held;
  if (auto loaded = load(store, file); !loaded) return std::unexpected(std::move(loaded.error()));
  return action(file);
}

// The object as last read or saved; read from the file when there is none yet.
SettingsResult<std::shared_ptr<const Json>> readable_document(SettingsStore& store) {
  auto held = store.published.lock();
  if (!held || (*held)->blocked) return std::unexpected(poisoned_failure());
  if ((*held)->document) return (*held)->document;
  // Released before the file's lock is taken: load publishes under that lock and would wait for
  // published, held by this very thread.
  held.reset();
  return with_loaded_file(store, [](SettingsFile& file) -> SettingsResult<std::shared_ptr<const Json>> {
    return file.document;
  });
}

}  // namespace

SettingsStore::SettingsStore()
    : SettingsStore(fail(ErrorKind::not_found, "Der Ordner für die Einstellungen ist nicht festgelegt.")) {}

SettingsStore::SettingsStore(std::expected<std::filesystem::path, Error> folder, SettingsStoreOptions options)
    : file(SettingsFile{std::move(folder), nullptr}), options(std::move(options)) {}

void open_settings_store(SettingsStore& store, std::expected<std::filesystem::path, Error> folder) {
  auto held = store.file.lock();
  if (!held) return;
  **held = SettingsFile{std::move(folder), nullptr};
  // Clears what reads see, so the next get loads from the new folder instead of answering with the
  // old file's values. The blocked flag is not touched.
  publish(store, nullptr);
}

SettingsResult<std::optional<Json>> get_setting(SettingsStore& store, std::string_view key) {
  auto document = readable_document(store);
  if (!document) return std::unexpected(std::move(document.error()));
  // The local shared pointer keeps the object alive, so members stays valid even if a save
  // publishes a new one meanwhile.
  const auto& members = (*document)->get_ref<const Json::object_t&>();
  auto found = members.find(key);
  if (found == members.end()) return std::optional<Json>();
  return std::optional<Json>(found->second);
}

SettingsResult<void> set_setting(SettingsStore& store, std::string_view key, Json value) {
  return with_loaded_file(store, [&](SettingsFile& file) -> SettingsResult<void> {
    return set_and_save(store, file, key, std::move(value));
  });
}

SettingsResult<bool> update_setting(SettingsStore& store, std::string_view key, const SettingChange& change) {
  return with_loaded_file(store, [&](SettingsFile& file) -> SettingsResult<bool> {
    const auto& members = file.document->get_ref<const Json::object_t&>();
    auto found = members.find(key);
    // The pointer must not be kept beyond this call, as the save below replaces the object it
    // points into. A returned value equal to the old one is saved all the same.
    std::optional<Json> next = change(found == members.end() ? nullptr : &found->second);
    if (!next) return false;
    if (auto saved = set_and_save(store, file, key, std::move(*next)); !saved) {
      return std::unexpected(std::move(saved.error()));
    }
    return true;
  });
}

std::string_view close_behavior_name(CloseBehavior behavior) {
  switch (behavior) {
    case CloseBehavior::Background:
      return "background";
    case CloseBehavior::Quit:
      return "quit";
    case CloseBehavior::Ask:
      break;
  }
  return "ask";
}

std::optional<CloseBehavior> parse_close_behavior(std::string_view name) {
  if (name == "ask") return CloseBehavior::Ask;
  if (name == "background") return CloseBehavior::Background;
  if (name == "quit") return CloseBehavior::Quit;
  return std::nullopt;
}

bool read_bool_setting(SettingsStore& store, std::string_view key, bool fallback) {
  auto value = get_setting(store, key);
  // The order matters: first the read, then the key, then the type. A stored number 1 is no
  // boolean and gives the fallback.
  if (!value || !*value || !(*value)->is_boolean()) return fallback;
  return (*value)->get<bool>();
}

std::expected<void, std::string> write_bool_setting(SettingsStore& store, std::string_view key, bool value) {
  auto written = set_setting(store, key, Json(value));
  if (written) return {};
  // Not printed here, unlike a failed save; the caller just gets the message. write_close_behavior
  // prints in both cases.
  if (written.error().kind == SettingsFailureKind::open) return std::unexpected(opening_failed(written.error()));
  std::string message = "Einstellung konnte nicht gespeichert werden: " + written.error().message;
  err_line("QuenToriva: " + message);
  return std::unexpected(std::move(message));
}

CloseBehavior read_close_behavior(SettingsStore& store) {
  auto value = get_setting(store, close_behavior_key);
  if (!value || !*value || !(*value)->is_string()) return CloseBehavior::Ask;
  // An unknown name, such as Quit with a capital, also gives Ask.
  return parse_close_behavior((*value)->get_ref<const std::string&>()).value_or(CloseBehavior::Ask);
}

std::expected<void, std::string> write_close_behavior(SettingsStore& store, CloseBehavior behavior) {
  auto written = set_setting(store, close_behavior_key, Json(std::string(close_behavior_name(behavior))));
  if (written) return {};
  if (written.error().kind == SettingsFailureKind::open) {
    err_line("QuenToriva: Einstellungen konnten nicht geöffnet werden.");
    return std::unexpected(opening_failed(written.error()));
  }
  std::string message = "Schließverhalten konnte nicht gespeichert werden: " + written.error().message;
  err_line("QuenToriva: " + message);
  return std::unexpected(std::move(message));
}

}  // namespace qv
