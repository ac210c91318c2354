// The navigation decision of a web engine that asks about a navigation before it knows the frame
// (WebKitGTK): a record per web view, fed the engine's events and answering each with a decision.
//
// The navigation action comes for the top frame and every iframe alike. There a navigation is
// reported as FrameKind::top only when its address carries the run's secret (which only the top
// frame's initialisation script holds), else as unknown, with the engine's user-gesture flag. The
// top frame's main resource is asked about again as top at its response (after any redirect) or its
// failure, except for the address the shell itself approved; an iframe's response loads as it likes.
//
// The record keeps only the shell's own navigation, never anything per frame.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.hpp"
#include "platform/webviews.hpp"

namespace qv::platform {

class NavigationGate {
 public:
  // Whether an address carries the run's secret.
  using SecretCheck = std::function<bool(const Url&)>;

  enum class Verdict : std::uint8_t {
    use,     // let it go on
    ignore,  // cancel it (at a load failure: keep the page as it was, no error page)
    engine,  // leave it to the engine's own handling (a response: show or download; a failure: its error page)
  };
  struct Decision {
    Verdict verdict = Verdict::ignore;
    // The shell's navigation may have been dropped: look again after a while (restart_due).
    bool check_restart = false;
    bool operator==(const Decision&) const = default;
  };

  enum class LoadFailure : std::uint8_t {
    dropped,  // cancelled, or stopped because another navigation replaced it
    failed,   // a real failure (network, certificate)
  };

  // What the gate keeps: the shell's navigation only.
  struct State {
    // The address the shell let the top frame load: not asked again at its navigation action nor at
    // its response; kept until its response, commit or failure.
    std::optional<std::string> approved;
    // The shell's navigation until it gets an answer, how often it was started again and looked
    // at; since it was last started: whether the engine has begun loading it, whether something
    // may have dropped it, and how often it was looked at without either.
    std::optional<std::string> shell_target;
    int shell_restarts = 0;
    int shell_checks = 0;
    bool shell_loading = false;
    bool shell_dropped = false;
    int shell_waits = 0;
    bool operator==(const State&) const = default;
  };

  // The outcome of a look at the shell's navigation: the address to load again, and whether to
  // look again later.
  struct Check {
    std::optional<std::string> restart;
    bool again = false;
    bool operator==(const Check&) const = default;
  };

  // How often a dropped shell navigation is started again, and looked at in all, before it is
  // given up. Generous: a page hidden for a while sends its bridge requests late and slowly.
  static constexpr int max_shell_restarts = 40;
  static constexpr int max_shell_checks = 240;
  // How often a restarted navigation that the busy engine has not begun, with nothing dropping it,
  // is looked at before it is started once more.
  static constexpr int shell_restart_grace = 8;

  // `ask` is the shell's handler for web view `webview`; `carries_secret` tells bridge addresses of
  // the top frame's script.
  NavigationGate(std::string webview, NavigationHandler ask, SecretCheck carries_secret);

  // The shell's handler allowed it to load `href` in the top frame (navigate, a first address).
  void shell_navigation_started(std::string href);

  // A navigation action: use or ignore.
  Decision action(std::string_view address, bool user_gesture);
  // A request for a new window, which is never made: the request is asked about, the answer is
  // always ignore.
  Decision new_window(std::string_view address, bool user_gesture);
  // A response: `main_resource` when it is the top frame's main resource. Engine or ignore.
  Decision response(std::string_view address, bool main_resource);
  // The top frame's load of `address` failed. Engine or ignore.
  Decision load_failed(std::string_view address, LoadFailure failure);
  // The server redirected the top frame's load.
  void redirected();
  // The top frame's load of `address` committed.
  void committed(std::string_view address);
  // The engine began loading the top frame.
  void load_started();
  // A while after check_restart, until the shell's navigation got its answer or a newer one of the
  // shell replaced it: the address to load again when the engine has not begun loading it (idle,
  // or still busy with what dropped it), else a look again later while it loads.
  Check restart_due(bool engine_loading);

  const State& state() const { return state_; }

 private:
  bool ask(const Url& url, std::string_view raw, FrameKind frame, bool user_gesture, bool at_response);
  bool decide_top_level(std::string_view address);
  Decision ignored();

  std::string webview_;
  NavigationHandler ask_;
  SecretCheck carries_secret_;
  State state_;
};

}  // namespace qv::platform
