// Windows: their spec and placement, the operations on them and the queries from any thread.
#include <cmath>
#include <utility>

#include "platform/front/state.hpp"
#include "platform/single_instance_linux.hpp"

namespace qv::platform {

using namespace front;

namespace {

// Why a new window and its web view are refused, if they are.
std::optional<Error> check_spec(const WindowSpec& window, const WebViewSpec& webview) {
  // The checks run in order and the first problem found is the one reported; nullopt means that
  // nothing speaks against the window.
  if (window.label.empty()) return refused("Ein Fenster braucht eine Bezeichnung.");
  // The lookup also finds child web views, so a label used by one of them is refused for a new
  // window too.
  if (seen(window.label)) return refused("Das Fenster \"" + window.label + "\" gibt es schon.");
  // An empty web view label passes. For a window "main", the web view may be called "main" or
  // nothing, while "side" is refused.
  if (!webview.label.empty() && webview.label != window.label) {
    return refused("Die Webansicht \"" + webview.label + "\" trägt nicht die Bezeichnung ihres Fensters \"" +
                   window.label + "\".");
  }
  if (auto bad = check_window_size(window.width, window.height)) return bad;
  // One coordinate is enough to start the check, with the other taken as 0: x = 50 without y is
  // checked as (50, 0). With neither given there is no position to check.
  if (window.x || window.y) {
    if (auto bad = check_window_position(window.x.value_or(0), window.y.value_or(0))) return bad;
  }
  return std::nullopt;
}

}  // namespace

Result create_window(const WindowSpec& window, WebViewSpec webview) {
  const std::string address = webview.url;  // the web view goes to the backend
  return main_call<void>({"create_window", window.label, address}, [&]() -> Result {
    if (auto bad = check_spec(window, webview)) return std::unexpected(std::move(*bad));
    // Empty means no first address. A bad address ends the call here, before placement is worked
    // out or a window is made.
    std::optional<Url> first;
    if (!webview.url.empty()) {
      auto parsed = parse_url(webview.url);
      if (!parsed) return std::unexpected(refused(bad_start_address(webview.url)));
      first = std::move(*parsed);
    }
    // Stays empty when overflow is not to be prevented, and also when the primary monitor cannot
    // be had; neither stops the window from being created.
    std::optional<Monitor> monitor;
    if (window.prevent_overflow) {
      if (auto primary = backend::primary_monitor()) monitor = *primary;
    }
    StatePersistence persistence;
    {
      // The settings are copied so that the mutex is free again before the backend is called and
      // the placement is worked out.
      Lock held(state().mutex);
      persistence = state().window_state;
    }
    std::vector<Monitor> monitors;
    // The monitors are asked for only when this window's state is kept; for other windows
    // place_window gets an empty list.
    if (persistence.keeps(window.label)) monitors = backend::monitors();
    const Placement place = place_window(window, monitor, persistence, monitors);
    // The spec is moved in this last step, after its address has been parsed; nothing after it may
    // read webview.
    backend::create_window(window, place, std::move(webview), first);
    return {};
  });
}

bool window_exists(std::string_view label) {
  (void)enter({"window_exists", label, ""});
  // A child web view's label gives false here although webview_exists gives true for it.
  return is_window(seen(label));
}

Result window_unminimize(std::string_view label) {
  return window_call<void>({"window_unminimize", label, ""}, [&] { return done([&] { backend::window_unminimize(label); }); });
}

Result window_show(std::string_view label) {
  return window_call<void>({"window_show", label, ""}, [&] { return done([&] { backend::window_show(label); }); });
}

Result window_hide(std::string_view label) {
  return window_call<void>({"window_hide", label, ""}, [&] { return done([&] { backend::window_hide(label); }); });
}

Result window_focus(std::string_view label, std::string_view activation_token) {
  // A token the desktop cannot have made is dropped; the record only says whether one came.
  const std::string_view token = xdg::usable_activation_token(activation_token) ? activation_token : "";
  // The record goes by the token as it came in, so one that was dropped above is still noted as
  // "token".
  return window_call<void>({"window_focus", label, activation_token.empty() ? "" : "token"},
                           [&] { return done([&] { backend::window_focus(label, token); }); });
}

Result window_set_icon(std::string_view label, const RgbaIcon& icon) {
  // The record gets only the dimensions, such as "32x32" for a 32 by 32 icon, and not the pixels.
  const std::string size = std::to_string(icon.width) + "x" + std::to_string(icon.height);
  return window_call<void>({"window_set_icon", label, size}, [&]() -> Result {
    // A refused icon never reaches the backend, so the window keeps the one it has.
    if (auto bad = check_icon(icon)) return std::unexpected(std::move(*bad));
    backend::window_set_icon(label, icon);
    return {};
  });
}

Result window_minimize(std::string_view label) {
  return window_call<void>({"window_minimize", label, ""}, [&] { return done([&] { backend::window_minimize(label); }); });
}

Result window_maximize(std::string_view label) {
  return window_call<void>({"window_maximize", label, ""}, [&] { return done([&] { backend::window_maximize(label); }); });
}

Result window_unmaximize(std::string_view label) {
  return window_call<void>({"window_unmaximize", label, ""},
                           [&] { return done([&] { backend::window_unmaximize(label); }); });
}

std::expected<bool, Error> window_is_maximized(std::string_view label) {
  // The answer is wrapped in the full expected type, so that false stays an answer and is not
  // mistaken for an error.
  return window_call<bool>({"window_is_maximized", label, ""},
                           [&] { return std::expected<bool, Error>(backend::window_is_maximized(label)); });
}

// Success means that the request was passed on, not that the window has closed.
Result window_request_close(std::string_view label) {
  return window_call<void>({"window_request_close", label, ""},
                           [&] { return done([&] { backend::window_request_close(label); }); });
}

Result window_start_dragging(std::string_view label) {
  // The backend's own Result is returned as it is, without done, so a drag it turns down reaches
  // the caller as an error.
  return window_call<void>({"window_start_dragging", label, ""}, [&] { return backend::window_start_dragging(label); });
}

Result window_center(std::string_view label) {
  return window_call<void>({"window_center", label, ""}, [&] { return done([&] { backend::window_center(label); }); });
}

Result window_set_size(std::string_view label, double width, double height) {
  return window_call<void>({"window_set_size", label, number_pair(width, 'x', height)}, [&]() -> Result {
    // Checked before the backend is called: a refused size leaves the window as it was, though the
    // record shows the numbers asked for.
    if (auto bad = check_window_size(width, height)) return std::unexpected(std::move(*bad));
    backend::window_set_size(label, width, height);
    return {};
  });
}

Result window_set_position(std::string_view label, double x, double y) {
  return window_call<void>({"window_set_position", label, number_pair(x, ',', y)}, [&]() -> Result {
    if (auto bad = check_window_position(x, y)) return std::unexpected(std::move(*bad));
    backend::window_set_position(label, x, y);
    return {};
  });
}

namespace {

// A query from any thread about a window.
template <class T, class Read>
std::expected<T, Error> read_window(std::string_view operation, std::string_view label, Read read) {
  // Answers come from the recorded facts and not from a backend call, which is what lets other
  // threads ask.
  return run_call<T>({operation, label, ""}, [&]() -> std::expected<T, Error> {
    const auto facts = seen(label);
    // This test must come before the facts are dereferenced, as it also catches an unknown label.
    // A child web view is answered with the missing-window error too.
    if (!is_window(facts)) return std::unexpected(missing_window(label));
    return read(*facts);
  });
}

}  // namespace

std::expected<PhysicalSize, Error> window_inner_size(std::string_view label) {
  // Gives the size as last recorded for the window; read_window has already dealt with unknown
  // labels.
  return read_window<PhysicalSize>("window_inner_size", label, [](const ViewFacts& facts) { return facts.inner; });
}

std::expected<double, Error> window_scale_factor(std::string_view label) {
  return read_window<double>("window_scale_factor", label, [](const ViewFacts& facts) { return facts.scale; });
}

Result window_set_progress(std::string_view label, ProgressStatus status, std::optional<std::uint64_t> value) {
  // Indexed by the numeric value of the status, so the names must keep the order of
  // ProgressStatus, and a new status needs its name here.
  static constexpr const char* names[] = {"none", "indeterminate", "normal", "paused", "error"};
  std::string argument = names[static_cast<int>(status)];
  // Normal progress with the value 40 is recorded as "normal 40"; without a value the name stands
  // alone. The backend gets the optional unchanged.
  if (value) argument.append(" ").append(std::to_string(*value));
  return window_call<void>({"window_set_progress", label, argument},
                           [&] { return backend::window_set_progress(label, status, value); });
}

}  // namespace qv::platform
