// The tray icon: its TraySpec checked once here, text changes from any thread queued to the main thread.
#include <set>
#include <string>
#include <utility>

#include "platform/front/state.hpp"

namespace qv::platform {

using namespace front;

namespace {

// Collects the ids into `ids` while checking; create_tray keeps that set for tray_set_text. After
// a refusal the set may be partly filled and is not to be used.
std::optional<Error> check_menu(const std::vector<TrayMenuEntry>& menu, std::set<std::string, std::less<>>& ids) {
  for (const TrayMenuEntry& entry : menu) {
    if (entry.separator) {
      if (!entry.id.empty()) return refused("Ein Trenner im Tray-Menü hat keine Kennung.");
      continue;
    }
    if (entry.id.empty()) return refused("Jeder Eintrag des Tray-Menüs braucht eine Kennung.");
    // insert reports false for an id already there. The comparison is exact, so "quit" and "Quit"
    // may stand side by side.
    if (!ids.insert(entry.id).second) {
      return refused("Die Kennung \"" + entry.id + "\" kommt im Tray-Menü zweimal vor.");
    }
  }
  return std::nullopt;
}

Error no_tray_item(std::string_view id) {
  return {ErrorKind::not_found, "Es gibt im Tray-Menü keinen Eintrag \"" + std::string(id) + "\"."};
}

}  // namespace

Result create_tray(TraySpec spec) {
  const std::string tooltip = spec.tooltip;
  return main_call<void>({"create_tray", "", tooltip}, [&]() -> Result {
    // The reason check_icon gives is replaced by one that names the tray icon.
    if (check_icon(spec.icon)) return std::unexpected(refused("Das Tray-Symbol hat ungültige Maße."));
    std::set<std::string, std::less<>> ids;
    if (auto refusal = check_menu(spec.menu, ids)) return std::unexpected(std::move(*refusal));
    {
      // The lock ends with this block, because it must not be held while the backend is called.
      Lock held(state().mutex);
      if (state().tray_items) return std::unexpected(refused("Es gibt schon ein Tray-Symbol."));
    }
    // A failure returns here, before any ids are stored, so a later create_tray is not refused as
    // a second one.
    QV_TRY(backend::create_tray(std::move(spec)));
    Lock held(state().mutex);
    state().tray_items = std::move(ids);
    return {};
  });
}

Result tray_set_text(std::string_view id, std::string text) {
  const std::string argument = text;
  return run_call<void>({"tray_set_text", id, argument}, [&]() -> Result {
    {
      Lock held(state().mutex);
      // A tray that does not exist yet and an unknown id give the same not_found error.
      if (!state().tray_items || !state().tray_items->contains(id)) return std::unexpected(no_tray_item(id));
    }
    // On the main thread the text is set before the call returns. Elsewhere success means only
    // that the change was queued, and the queued work owns copies of the id and text, since the
    // caller's may be gone when it runs.
    if (on_main_thread()) {
      backend::tray_set_text(id, text);
      return {};
    }
    // Never waits for the main thread: a caller must not hang on a loop that has ended or is busy.
    if (!backend::post([item = std::string(id), text = std::move(text)] { backend::tray_set_text(item, text); })) {
      return std::unexpected(Error{ErrorKind::other, loop_ended()});
    }
    return {};
  });
}

bool tray_registered() { return backend::tray_registered(); }

}  // namespace qv::platform
