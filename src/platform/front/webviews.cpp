// Web views: the bridge secret, navigations and scripts, child web views and the queries from any
// thread.
#include <utility>

#include "platform/front/state.hpp"

namespace qv::platform {

using namespace front;

void set_bridge_secret(std::string_view key, std::string_view value) {
  (void)run_call<void>({"set_bridge_secret", "", key}, [&] {
    // Key and value change under one lock, so code that reads both under the same mutex cannot
    // pair a new key with an old value. The call record is given the key only, not the value.
    Lock held(state().mutex);
    state().secret_key = std::string(key);
    state().secret = std::string(value);
    return Result{};
  });
}

Result navigate(std::string_view webview, const Url& url) {
  // The address is written out once for the call record; the backend gets the parsed Url itself.
  const std::string href = url.href();
  return webview_call<void>({"navigate", webview, href},
                            [&](const ViewFacts&) { return done([&] { backend::navigate(webview, url); }); });
}

Result evaluate_script(std::string_view webview, std::string script) {
  return webview_call<void>({"evaluate_script", webview, script}, [&](const ViewFacts&) {
    // The script is moved only here, after the call record was built from it; nothing may read it
    // once this has run.
    return done([&] { backend::evaluate_script(webview, std::move(script)); });
  });
}

bool webview_exists(std::string_view webview) {
  (void)enter({"webview_exists", webview, ""});
  // The child flag is not looked at, so a window's own web view counts here just as a child does.
  return seen(webview).has_value();
}

// Three cases end as nullopt: an unknown label, a web view with no address recorded, and a call
// that run_call answers with an error. A caller cannot tell them apart.
std::optional<std::string> webview_url(std::string_view webview) {
  const auto url = run_call<std::optional<std::string>>(
      {"webview_url", webview, ""}, [&]() -> std::expected<std::optional<std::string>, Error> {
        const auto facts = seen(webview);
        return facts ? facts->url : std::nullopt;
      });
  return url ? *url : std::nullopt;
}

namespace {

// Gives the position joined by a comma, a space, then the size joined by an x, for the call
// record.
std::string bounds_text(const WebViewBounds& bounds) {
  return number_pair(bounds.x, ',', bounds.y) + " " + number_pair(bounds.width, 'x', bounds.height);
}

// On the main thread, in the task add_child_webview queued.
Result create_child_webview(const std::string& window, WebViewSpec& webview, const WebViewBounds& bounds) {
  // Label and argument are built first because the spec is moved to the backend at the end.
  const std::string label = webview.label;
  const std::string argument = window + " " + bounds_text(bounds) + " " + webview.url;
  return main_call<void>({"add_child_webview", label, argument}, [&]() -> Result {
    // A known label is not enough for the host: child web views are found by seen as well, and
    // is_window sorts them out.
    if (!is_window(seen(window))) return std::unexpected(missing_window(window));
    if (label.empty()) return std::unexpected(refused("Eine Webansicht braucht eine Bezeichnung."));
    // Windows and child web views share one set of labels, so a child cannot take the label of a
    // window either.
    if (seen(label)) return std::unexpected(refused("Die Webansicht \"" + label + "\" gibt es schon."));
    if (auto bad = check_webview_bounds(bounds)) return std::unexpected(std::move(*bad));
    // Stays empty when the spec has no address, and the web view is then made without a first one.
    // An address that does not parse refuses the call before the backend has made anything.
    std::optional<Url> first;
    if (!webview.url.empty()) {
      auto parsed = parse_url(webview.url);
      if (!parsed) return std::unexpected(refused(bad_start_address(webview.url)));
      first = std::move(*parsed);
    }
    backend::create_child_webview(window, bounds, std::move(webview), first);
    return {};
  });
}

}  // namespace

void add_child_webview(std::string_view window, WebViewSpec webview, WebViewBounds bounds, AddedHandler on_added) {
  // Copied before the spec moves into the task: the order in which call arguments are evaluated is
  // not fixed, so reading webview.label in the call itself could meet a spec already moved from.
  const std::string label = webview.label;
  // Dropped with the task once the loop has ended: there is no main thread left to run on_added.
  (void)backend::post_child_creation(label, [window = std::string(window), webview = std::move(webview), bounds,
                                             on_added = std::move(on_added)]() mutable {
    // The task owns its window name and spec, since the caller's view may be gone by the time it
    // runs. It is mutable because creating the web view moves the spec on.
    Result added = create_child_webview(window, webview, bounds);
    // Success and refusal both arrive here, as add_child_webview itself returns nothing; an empty
    // handler is skipped.
    if (on_added) on_added(std::move(added));
  });
}

Result webview_show(std::string_view webview) {
  return webview_call<void>({"webview_show", webview, ""},
                            [&](const ViewFacts&) { return done([&] { backend::webview_show(webview); }); });
}

Result webview_hide(std::string_view webview) {
  return webview_call<void>({"webview_hide", webview, ""},
                            [&](const ViewFacts&) { return done([&] { backend::webview_hide(webview); }); });
}

Result webview_focus(std::string_view webview) {
  return webview_call<void>({"webview_focus", webview, ""},
                            [&](const ViewFacts&) { return done([&] { backend::webview_focus(webview); }); });
}

Result webview_close(std::string_view webview) {
  return webview_call<void>({"webview_close", webview, ""}, [&](const ViewFacts& facts) -> Result {
    // Only a child can be closed by itself. For a window's own web view the refusal comes before
    // the backend is touched.
    if (!facts.child) {
      return std::unexpected(
          refused("Die Webansicht \"" + std::string(webview) + "\" gehört zu ihrem Fenster und schließt mit ihm."));
    }
    backend::webview_close(webview);
    return {};
  });
}

Result webview_set_position(std::string_view webview, double x, double y) {
  return webview_call<void>({"webview_set_position", webview, number_pair(x, ',', y)},
                            [&](const ViewFacts&) -> Result {
                              // The check stands before the backend call, so a refused position
                              // moves nothing. The record was already given the numbers as asked
                              // for.
                              if (auto bad = check_webview_position(x, y)) return std::unexpected(std::move(*bad));
                              backend::webview_set_position(webview, x, y);
                              return {};
                            });
}

Result webview_set_size(std::string_view webview, double width, double height) {
  return webview_call<void>({"webview_set_size", webview, number_pair(width, 'x', height)},
                            [&](const ViewFacts&) -> Result {
                              if (auto bad = check_webview_size(width, height)) return std::unexpected(std::move(*bad));
                              backend::webview_set_size(webview, width, height);
                              return {};
                            });
}

std::vector<std::string> webview_labels() {
  const auto labels = run_call<std::vector<std::string>>(
      {"webview_labels", "", ""}, []() -> std::expected<std::vector<std::string>, Error> {
        std::vector<std::string> all;
        Lock held(state().mutex);
        // Labels are copied under the lock, so the list stays valid when the table changes later.
        // It holds windows and child web views alike.
        for (const auto& [label, facts] : state().seen) all.push_back(label);
        return all;
      });
  // An error from run_call looks the same to the caller as having no web views.
  return labels ? *labels : std::vector<std::string>{};
}

}  // namespace qv::platform
