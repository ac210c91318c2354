// The navigation gate fed the event sequences WebKitGTK really produces (logged from the program
// under Xvfb), with a handler that answers as the shell does.
#include "platform/navigation_gate.hpp"
#include "platform/webviews.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qv::platform {
namespace {

using Gate = NavigationGate;
using Verdict = Gate::Verdict;

const std::string service = "https://service.test";
const std::string foreign = "https://foreign.test";
// Already has a query, so tests append the secret with "&".
const std::string bridge = service + "/windows-app/native/window/state/?sourceTab=main";
const std::string secret = "qvBridge=s3cret";

// The shell's answers: bridge routes are cancelled (they run when the frame is the top one), service
// pages load, other web addresses are allowed at the action and handed elsewhere at the response,
// other schemes are handed elsewhere at once.
bool shell_answer(const NavigationRequest& request) {
  // Has to come before the host check: bridge routes lie on the service's own host and would
  // otherwise be allowed as service pages.
  if (request.url.path.starts_with("/windows-app/")) return false;
  if (request.url.hostname() == "service.test") return true;
  // The same foreign address gets two answers: true at the action, when the frame may still be
  // unknown, and false at the response. A mailto address fails the scheme test and is refused at
  // the action already.
  return (request.url.scheme == "https" || request.url.scheme == "http") && !request.at_response;
}

// How a request was asked: "unknown", "top", "top response", "top gesture response" ...
std::string describe(const NavigationRequest& request) {
  // The parts are joined in a fixed order, frame, gesture, response, and the expected texts in the
  // table have to follow it.
  std::string out = request.frame == FrameKind::top ? "top" : request.frame == FrameKind::sub ? "sub" : "unknown";
  if (request.user_gesture) out += " gesture";
  if (request.at_response) out += " response";
  return out;
}

// Gives "use", "ignore" or "engine", with "+check" when the gate wants restart_due to be called
// later.
std::string describe(Gate::Decision decision) {
  std::string out = decision.verdict == Verdict::use ? "use" : decision.verdict == Verdict::ignore ? "ignore" : "engine";
  if (decision.check_restart) out += "+check";
  return out;
}

// Holds copies of the texts, so the log can be read after the handler has returned.
struct Asked {
  std::string webview, raw, how;
};

// A gate whose handler logs each question. The gate's handler captures this, so a Recorder must
// stay where it was built. The gate is declared last and so is built after the members its handler
// uses and destroyed before them.
struct Recorder {
  std::vector<Asked> asked;
  // Looked up at each question, so a test can replace it after the gate has been built.
  std::function<bool(const NavigationRequest&)> answer = shell_answer;

  Gate gate{"main",
            [this](const NavigationRequest& request) {
              asked.push_back({std::string(request.webview), std::string(request.raw), describe(request)});
              return answer(request);
            },
            [](const Url& url) { return url.query && url.query->find(secret) != std::string::npos; }};
};

// The calls the web engine and the shell make into the gate, plus restart, the later look that a
// "+check" asks for.
enum class Event { shell, action, new_window, response, failed, dropped, started, redirected, committed, restart };

// One call into the gate and what must come of it. Trailing fields may be left out: the defaults
// mean no flag, no answer and no question to the handler.
struct Step {
  Event event;
  std::string address;  // unused for started, redirected and restart
  // action and new window: the user's gesture; response: the top frame's main resource; restart:
  // the engine is loading.
  bool flag = false;
  // What the gate answers: a decision ("use", "ignore+check"), for restart the address to load or
  // "none" and "+again" for another look later, "-" where nothing is answered.
  std::string answer = "-";
  std::string asked = "";  // how the handler was asked about `address`; empty: not at all
};

// Carries out one step and puts the gate's reply into the text form of Step::answer. Calls that
// return nothing give "-", so they are compared in the same way as the others.
std::string run(Gate& gate, const Step& step) {
  switch (step.event) {
    case Event::shell:
      gate.shell_navigation_started(step.address);
      return "-";
    case Event::action:
      return describe(gate.action(step.address, step.flag));
    case Event::new_window:
      return describe(gate.new_window(step.address, step.flag));
    case Event::response:
      return describe(gate.response(step.address, step.flag));
    case Event::failed:
      return describe(gate.load_failed(step.address, Gate::LoadFailure::failed));
    case Event::dropped:
      return describe(gate.load_failed(step.address, Gate::LoadFailure::dropped));
    case Event::redirected:
      gate.redirected();
      return "-";
    case Event::committed:
      gate.committed(step.address);
      return "-";
    case Event::started:
      gate.load_started();
      return "-";
    case Event::restart: {
      // An address and "+again" can come together: the navigation is started again and looked at
      // once more later. "none" without "+again" means that the looking is over.
      const auto check = gate.restart_due(step.flag);
      return check.restart.value_or("none") + (check.again ? "+again" : "");
    }
  }
  return "?";
}

struct Sequence {
  std::string name;
  std::vector<Step> steps;
};

// Names for Step::flag, whose meaning changes with the event: gesture and main_resource are both
// true, sub_resource and idle both false.
constexpr bool gesture = true, main_resource = true, sub_resource = false, idle = false;

// In the sequence dropped by bridge requests, the bridge action answers "ignore+check" because the
// shell's navigation still waits. The idle look returns the address, and the action that follows
// is used without a question, since the shell asked for it. While the load runs, a look gives
// "none+again". After the commit the look gives "none", and the same bridge action a bare
// "ignore".
const std::vector<Sequence> engine_sequences{
    {"the shell's navigation: asked once, when the shell started it",
     {{Event::shell, service + "/"},
      {Event::action, service + "/", false, "use"},
      {Event::response, service + "/", main_resource, "engine"},
      {Event::committed, service + "/"}}},
    {"an iframe's action and response",
     {{Event::action, foreign + "/embed", false, "use", "unknown"},
      {Event::response, foreign + "/embed", sub_resource, "engine"}}},
    {"an iframe navigating itself to a route, then to a mail address",
     {{Event::action, service + "/windows-app/native/external/open/?url=x", false, "ignore", "unknown"},
      {Event::action, foreign + "/frame/leave?to=mailto", gesture, "use", "unknown gesture"},
      {Event::response, foreign + "/frame/leave?to=mailto", sub_resource, "engine"},
      {Event::action, "mailto:x@example.org", false, "ignore", "unknown"}}},
    {"a foreign top-level page judged at its response",
     {{Event::action, foreign + "/page", gesture, "use", "unknown gesture"},
      {Event::response, foreign + "/page", main_resource, "ignore", "top response"},
      {Event::dropped, foreign + "/page", false, "engine"}}},
    {"a bridge address with the run's secret, and one without",
     {{Event::action, bridge + "&" + secret, false, "ignore", "top"},
      {Event::action, bridge, false, "ignore", "unknown"},
      {Event::action, bridge + "&qvBridge=other", false, "ignore", "unknown"}}},
    {"a redirect of the shell's navigation to a service page",
     {{Event::shell, service + "/redirect?to=%2Fplain"},
      {Event::action, service + "/redirect?to=%2Fplain", false, "use"},
      {Event::action, service + "/plain?redirected=1", false, "use", "unknown"},
      {Event::redirected, ""},
      {Event::response, service + "/plain?redirected=1", main_resource, "engine", "top response"},
      {Event::committed, service + "/plain?redirected=1"}}},
    {"a redirect of the shell's navigation to a foreign page",
     {{Event::shell, service + "/redirect?to=foreign"},
      {Event::action, service + "/redirect?to=foreign", false, "use"},
      {Event::action, foreign + "/page?redirected=2", false, "use", "unknown"},
      {Event::redirected, ""},
      {Event::response, foreign + "/page?redirected=2", main_resource, "ignore", "top response"},
      {Event::dropped, foreign + "/page?redirected=2", false, "engine"}}},
    {"the shell's navigation dropped by the page's bridge requests and started again",
     {{Event::shell, service + "/plain?second"},
      {Event::action, bridge + "&" + secret, false, "ignore+check", "top"},
      {Event::action, service + "/plain?second", false, "use"},
      {Event::dropped, service + "/plain?second", false, "engine+check"},
      {Event::action, bridge + "&" + secret, false, "ignore+check", "top"},
      {Event::restart, "", idle, service + "/plain?second+again"},
      {Event::action, service + "/plain?second", false, "use"},
      {Event::started, ""},
      {Event::restart, "", true, "none+again"},
      {Event::response, service + "/plain?second", main_resource, "engine"},
      {Event::committed, service + "/plain?second"},
      {Event::restart, "", idle, "none"},
      {Event::action, bridge + "&" + secret, false, "ignore", "top"}}},
    {"the shell's navigation dropped silently, the engine still busy: started again until it loads",
     {{Event::shell, service + "/postfach/"},
      {Event::action, service + "/postfach/", false, "use"},
      {Event::action, bridge + "&" + secret, false, "ignore+check", "top"},
      {Event::restart, "", true, service + "/postfach/+again"},
      {Event::action, service + "/postfach/", false, "use"},
      {Event::action, bridge + "&" + secret, false, "ignore+check", "top"},
      {Event::restart, "", true, service + "/postfach/+again"},
      {Event::action, service + "/postfach/", false, "use"},
      {Event::started, ""},
      {Event::restart, "", true, "none+again"},
      {Event::response, service + "/postfach/", main_resource, "engine"},
      {Event::committed, service + "/postfach/"},
      {Event::restart, "", true, "none"}}},
    {"a load started by the page before the shell's navigation began is no answer to it",
     {{Event::started, ""},
      {Event::shell, service + "/plain?third"},
      {Event::action, bridge + "&" + secret, false, "ignore+check", "top"},
      {Event::restart, "", true, service + "/plain?third+again"},
      {Event::action, service + "/plain?third", false, "use"},
      {Event::response, service + "/plain?third", main_resource, "engine"},
      {Event::committed, service + "/plain?third"}}},
    {"new windows: without the user's gesture, with it, and a bridge request",
     {{Event::new_window, foreign + "/new-window?", false, "ignore", "unknown"},
      {Event::new_window, foreign + "/clicked-window", gesture, "ignore", "top gesture response"},
      {Event::new_window, bridge + "&" + secret, false, "ignore", "top"},
      {Event::new_window, "not an address", gesture, "ignore"}}},
    {"a top-level address that cannot be reached is judged at its failure",
     {{Event::action, "https://unreachable.test/offline", false, "use", "unknown"},
      {Event::failed, "https://unreachable.test/offline", false, "ignore", "top response"}}},
    {"the shell's own address failing shows the engine's error page",
     {{Event::shell, service + "/down"},
      {Event::action, service + "/down", false, "use"},
      {Event::failed, service + "/down", false, "engine"},
      {Event::restart, "", idle, "none"}}},
    {"an address that does not parse is never allowed",
     {{Event::action, "", false, "ignore"},
      {Event::response, "", main_resource, "ignore"},
      {Event::failed, "", false, "ignore"}}},
};

TEST(NavigationGate, AnswersTheEnginesSequencesAsTheShellExpects) {
  for (const Sequence& sequence : engine_sequences) {
    SCOPED_TRACE(sequence.name);
    // Each sequence gets a new gate, so nothing approved in one can answer for another.
    Recorder recorder;
    for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
      const Step& step = sequence.steps[i];
      SCOPED_TRACE("step " + std::to_string(i + 1) + " " + step.address);
      // Cleared before each step, so that a question is counted for the step that caused it.
      recorder.asked.clear();
      EXPECT_EQ(run(recorder.gate, step), step.answer);
      if (step.asked.empty()) {
        EXPECT_TRUE(recorder.asked.empty()) << recorder.asked.front().how;
      } else {
        ASSERT_EQ(recorder.asked.size(), 1u);
        EXPECT_EQ(recorder.asked[0].how, step.asked);
        // The handler has to see the address exactly as the engine gave it, not a form rebuilt
        // from the parsed one.
        EXPECT_EQ(recorder.asked[0].raw, step.address);
        EXPECT_EQ(recorder.asked[0].webview, "main");
      }
    }
    // Every sequence ends with the shell's navigation answered: nothing is kept.
    EXPECT_FALSE(recorder.gate.state().approved);
    // A target left over here would let a later request for that address through without a
    // question.
    EXPECT_FALSE(recorder.gate.state().shell_target);
  }
}

// A navigation the page keeps dropping is started again many times, then given up: its address is
// then an address like any other.
TEST(NavigationGate, StartsADroppedShellNavigationAgainUntilABound) {
  Recorder recorder;
  Gate& gate = recorder.gate;
  const std::string target = service + "/plain?deep=1";
  // The reply to a look that restarts: the address to load, and true for one more look afterwards.
  const Gate::Check restart{target, true};
  gate.shell_navigation_started(target);
  int checks = 0;
  for (int restart_number = 1; restart_number <= Gate::max_shell_restarts; ++restart_number) {
    EXPECT_EQ(describe(gate.load_failed(target, Gate::LoadFailure::dropped)), "engine+check");
    // Busy and idle alternate from round to round: once a drop has been reported, the restart must
    // not depend on whether the engine is loading.
    EXPECT_EQ(gate.restart_due(restart_number % 2 == 0), restart);
    EXPECT_EQ(describe(gate.action(target, false)), "use");
    gate.load_started();
    // The load has begun, so the look starts nothing but asks for another one.
    EXPECT_EQ(gate.restart_due(true), (Gate::Check{std::nullopt, true})) << "started again while it loads";
    checks += 2;
  }
  // One drop more than the bound allows. It still asks for a look, because the decision to give up
  // is made in restart_due.
  EXPECT_EQ(describe(gate.load_failed(target, Gate::LoadFailure::dropped)), "engine+check");
  EXPECT_EQ(gate.restart_due(false), Gate::Check{});
  // Target and approval are gone, while the counters stay as they were. Each round made two looks
  // and the last one adds another, so with n restarts the count is 2n + 1.
  EXPECT_EQ(gate.state(), (Gate::State{{}, {}, Gate::max_shell_restarts, checks + 1, false}));
  EXPECT_TRUE(recorder.asked.empty());

  // The address has lost its approval, so the handler is asked, with the frame unknown. It still
  // answers yes, because this is a service page.
  EXPECT_EQ(describe(gate.action(target, false)), "use");
  ASSERT_EQ(recorder.asked.size(), 1u);
  EXPECT_EQ(recorder.asked[0].how, "unknown");

  // A new navigation of the shell counts from nought.
  gate.shell_navigation_started(target);
  // Both counters are back at 0 although the address is the same one that was given up, so an
  // earlier failure does not shorten the new attempt.
  EXPECT_EQ(gate.state(), (Gate::State{target, target, 0, 0, false}));
  EXPECT_EQ(describe(gate.load_failed(target, Gate::LoadFailure::dropped)), "engine+check");
  EXPECT_EQ(gate.restart_due(false), restart);
}

// A restarted navigation the busy engine has not begun yet is given a while before it is started
// once more; a drop meanwhile starts it again at the next look.
TEST(NavigationGate, GivesARestartedNavigationAWhileToBegin) {
  Recorder recorder;
  Gate& gate = recorder.gate;
  const std::string target = service + "/postfach/";
  const Gate::Check restart{target, true}, look_again{std::nullopt, true};
  gate.shell_navigation_started(target);
  // No drop is reported here: a bridge action while the shell's navigation waits is enough to ask
  // for a look.
  EXPECT_EQ(describe(gate.action(bridge + "&" + secret, false)), "ignore+check");
  EXPECT_EQ(gate.restart_due(true), restart);
  // The looks before the last one of the grace only wait. With a grace of 3, looks 1 and 2 answer
  // "again" and the third, just below, restarts.
  for (int look = 1; look < Gate::shell_restart_grace; ++look) EXPECT_EQ(gate.restart_due(true), look_again) << look;
  EXPECT_EQ(gate.restart_due(true), restart);
  // The second restart begins a new grace, so the next look waits again.
  EXPECT_EQ(gate.restart_due(true), look_again);
  EXPECT_EQ(describe(gate.load_failed(target, Gate::LoadFailure::dropped)), "engine+check");
  // Only one look of this grace has passed, but the reported drop makes waiting pointless and the
  // restart comes at once.
  EXPECT_EQ(gate.restart_due(true), restart);
  // The three are the first start after the bridge request, the one after the grace and the one
  // after the drop.
  EXPECT_EQ(gate.state().shell_restarts, 3);
}

// A load that never ends is looked at a bounded number of times, never started again.
TEST(NavigationGate, StopsLookingAtALoadThatNeverEnds) {
  Recorder recorder;
  Gate& gate = recorder.gate;
  const std::string target = service + "/slow";
  gate.shell_navigation_started(target);
  EXPECT_EQ(describe(gate.action(target, false)), "use");
  // From here on the navigation counts as begun, which is why the looks below wait instead of
  // restarting it.
  gate.load_started();
  for (int check = 1; check <= Gate::max_shell_checks; ++check) {
    ASSERT_EQ(gate.restart_due(true), (Gate::Check{std::nullopt, true})) << check;
  }
  // The look after the last allowed one gives up: no address, no further look, and the target is
  // forgotten. Without this bound the looks would go on as long as the load hangs.
  EXPECT_EQ(gate.restart_due(true), Gate::Check{});
  EXPECT_FALSE(gate.state().shell_target);
  EXPECT_EQ(gate.state().shell_restarts, 0);
}

// Frames come and go by the thousand while the shell's navigation waits: the gate keeps nothing of
// them, and the shell's navigation is still not asked again at its answer.
TEST(NavigationGate, KeepsNothingPerFrame) {
  Recorder recorder;
  Gate& gate = recorder.gate;
  const std::string target = service + "/postfach/";
  gate.shell_navigation_started(target);
  ASSERT_EQ(describe(gate.action(target, false)), "use");
  // Taken after the shell's own action, so it holds the navigation still waiting for its response.
  const Gate::State before = gate.state();
  for (int n = 0; n < 5000; ++n) {
    const std::string frame = service + "/frame/empty?n=" + std::to_string(n);
    // ASSERT rather than EXPECT, so that a wrong answer ends the test at once instead of being
    // reported up to 5000 times.
    ASSERT_EQ(describe(gate.action(frame, false)), "use");
    ASSERT_EQ(describe(gate.response(frame, false)), "engine");
    ASSERT_EQ(describe(gate.action(foreign + "/frame/leave?id=" + std::to_string(n), n % 2 == 0)), "use");
    ASSERT_EQ(describe(gate.new_window(foreign + "/popup?n=" + std::to_string(n), false)), "ignore");
  }
  // 20000 calls later the state is equal to the one before, so neither frames nor pop-ups add to
  // it or use up the shell's approval.
  EXPECT_EQ(gate.state(), before);
  // The frames did ask the handler; their questions are removed so that the last check concerns
  // the shell's response alone.
  recorder.asked.clear();
  EXPECT_EQ(describe(gate.response(target, true)), "engine");
  EXPECT_TRUE(recorder.asked.empty());
}

// The handler may start the shell's own navigation while it is asked at a response (a route handed to
// a web view): that navigation stays approved.
TEST(NavigationGate, ANavigationStartedWhileAskedStaysApproved) {
  Recorder recorder;
  Gate& gate = recorder.gate;
  const std::string next = service + "/plain?next";
  // Calls back into the gate while the gate is waiting for this very answer. The false then
  // refuses the foreign page, not the navigation just started.
  recorder.answer = [&](const NavigationRequest&) {
    gate.shell_navigation_started(next);
    return false;
  };
  EXPECT_EQ(describe(gate.response(foreign + "/page", true)), "ignore");
  // If the gate tidied its state only after the handler had returned, it would wipe the new target
  // here.
  EXPECT_EQ(gate.state(), (Gate::State{next, next, 0}));
  // Removes the question about the foreign page; the new navigation must pass its action and
  // response without one.
  recorder.asked.clear();
  EXPECT_EQ(describe(gate.action(next, false)), "use");
  EXPECT_EQ(describe(gate.response(next, true)), "engine");
  EXPECT_TRUE(recorder.asked.empty());
}

TEST(NavigationGate, WithoutAHandlerEverythingGoesOn) {
  // Both functions are empty, so the gate may call neither. Even a bridge address with the secret
  // then passes as an ordinary action, while a new window is still ignored.
  Gate gate("main", {}, {});
  EXPECT_EQ(describe(gate.action(bridge + "&" + secret, false)), "use");
  EXPECT_EQ(describe(gate.response(foreign + "/page", true)), "engine");
  EXPECT_EQ(describe(gate.new_window(foreign + "/page", true)), "ignore");
}

}  // namespace
}  // namespace qv::platform
