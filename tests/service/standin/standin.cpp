#include "service/standin/standin.hpp"

#include <algorithm>
#include <string_view>

#include "build_settings.hpp"
#include "service/standin/try_page.hpp"
#include "support/files.hpp"

namespace qv::test {
namespace {

std::string replaced(std::string text, std::string_view marker, std::string_view value) {
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size())) {
    text.replace(at, marker.size(), value);
  }
  return text;
}

// Shared by every page: reports go to the page's own host.
constexpr std::string_view report_script = R"html(
<script>
  const pageMark = String(Math.random()).slice(2);
  function report(event, extra) {
    const query = new URLSearchParams(Object.assign({ event, mark: pageMark }, extra || {}));
    fetch("/report?" + query.toString(), { cache: "no-store" }).catch(() => {});
  }
</script>)html";

// The start page: a title bar with the window buttons, an external link, a report link, an iframe
// that navigates itself to a bridge route and one that embeds a foreign page. It tries each path
// once on its own, then reports whether it is still the same document.
constexpr std::string_view start_page = R"html(<!doctype html>
<html lang="de"><head><meta charset="utf-8"><title>QuenToriva (lokal)</title>
<style>
  body { margin: 0; font: 16px sans-serif; background: #f4f1ea; color: #1d2a3a; }
  header { display: flex; align-items: center; gap: 8px; padding: 8px 12px; background: #1d4e89; color: #fff; }
  header h1 { font-size: 18px; margin: 0; flex: 1; }
  header button { background: #f2a541; border: 0; padding: 6px 12px; font-weight: bold; }
  main { padding: 16px; display: grid; grid-template-columns: 1fr 1fr; gap: 16px; }
  section { background: #fff; border-left: 8px solid #2a9d8f; padding: 12px; }
  iframe { width: 100%; height: 120px; border: 2px solid #e76f51; }
</style>
__REPORT__
</head><body>
<header><h1>QuenToriva &middot; lokaler Dienst</h1>
  <button id="minimize" onclick="bridgeCall('windowMinimize')">_</button>
  <button id="maximize" onclick="bridgeCall('windowToggleMaximize')">&#9633;</button>
  <button id="close" onclick="bridgeCall('windowClose')">&times;</button>
</header>
<main>
  <section><h2>Links</h2>
    <p><a id="external" href="https://__FOREIGN__/page">Externe Seite</a></p>
    <form id="new-window" action="https://__FOREIGN__/new-window" method="get" target="_blank">
      <button>Externe Seite im neuen Fenster</button></form>
    <p><a id="report" href="/windows-app/native/diagnostics/report/">Fehlerbericht</a></p>
    <p id="bridge-state">Brücke: unbekannt</p>
  </section>
  <section><h2>Rahmen</h2>
    <iframe id="route-frame" src="/frame/route"></iframe>
    <iframe id="foreign-frame" src="https://__FOREIGN__/embed"></iframe>
  </section>
</main>
<script>
  function bridgeCall(name, argument) {
    const bridge = window.quentorivaWindowsBridge;
    if (bridge && typeof bridge[name] === "function") bridge[name](argument);
  }
  const app = window.quentorivaWindowsApp;
  document.getElementById("bridge-state").textContent =
    "Brücke: " + (app ? "vorhanden (" + app.identifier + ")" : "fehlt");
  window.addEventListener("load", () => {
    report("start", { app: typeof app, identifier: (app && app.identifier) || "",
                      memory: (app && app.device && app.device.memory) || "",
                      device: JSON.stringify((app && app.device) || null) });
    if (location.search.includes("quiet")) return;
    // A bridge request with the run's secret, through the page script when it is there.
    setTimeout(() => { bridgeCall("updateConnectionStatus", "good"); }, 300);
    // The page's own navigation to a route, without the run's secret: cancelled, never run.
    setTimeout(() => { location.href = "/windows-app/native/status/connection/?online=true"; }, 500);
    setTimeout(() => document.getElementById("new-window").submit(), 700);
    // Script navigations to foreign addresses (a click on a foreign link is the page script's own
    // business): the engine judges them at the response, or when no response comes. Apart, since a
    // new navigation of the page ends one still under way.
    setTimeout(() => { location.href = "https://__FOREIGN__/page"; }, 900);
    setTimeout(() => { location.href = "https://unreachable.test/offline"; }, 2500);
    setTimeout(() => {
      let frame = "";
      try { frame = document.getElementById("route-frame").contentWindow.location.href; } catch (e) { frame = "unreadable"; }
      report("settled", { href: location.href, frame });
    }, 4000);
  });
</script>
</body></html>
)html";

// Navigates itself to a bridge route that would open an address if it ran.
constexpr std::string_view route_frame_page = R"html(<!doctype html>
<html><head><meta charset="utf-8">__REPORT__</head>
<body style="background:#2a9d8f;color:#fff">Rahmen mit Route
<script>
  report("route-frame-loaded");
  setTimeout(() => {
    location.href = "/windows-app/native/external/open/?url=" + encodeURIComponent("https://__FOREIGN__/from-frame");
  }, 200);
</script></body></html>
)html";

constexpr std::string_view embed_page = R"html(<!doctype html>
<html><head><meta charset="utf-8">__REPORT__</head>
<body style="background:#e9c46a">Eingebettete fremde Seite
<script>report("embed-loaded", { host: location.host, top: String(window.top !== window) });</script>
</body></html>
)html";

constexpr std::string_view foreign_page = R"html(<!doctype html>
<html><head><meta charset="utf-8">__REPORT__</head>
<body>Fremde Seite<script>report("foreign-page-shown", { host: location.host });</script></body></html>
)html";

// For the backend's own test: a title, a route with the secret, one without, a foreign iframe.
constexpr std::string_view backend_page = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>Backend-Test</title>__REPORT__</head><body>
<iframe src="https://__FOREIGN__/embed"></iframe>
<script>
  window.addEventListener("load", () => {
    setTimeout(() => { location.href = "/windows-app/native/with-secret/?qvBridge=s3cret"; }, 100);
    setTimeout(() => { location.href = "/windows-app/native/without-secret/"; }, 300);
    setTimeout(() => report("backend-done", { href: location.href }), 600);
  });
</script></body></html>
)html";

// A quiet page for child web views and the backend's own tests: reports its size, its address and
// whether the initialisation script ran here.
constexpr std::string_view plain_page = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>Schlichte Seite</title>__REPORT__</head>
<body style="margin:0;background:#2a9d8f">
<script>
  function reportSize(event) {
    report(event, { width: String(innerWidth), height: String(innerHeight), search: location.search,
                    init: String(window.__qvInit || ""), tab: String(window.quentorivaWindowsTabId || "") });
  }
  window.addEventListener("load", () => reportSize("plain-loaded"));
  window.addEventListener("resize", () => reportSize("plain-resized"));
</script></body></html>
)html";

// Start pages for one scenario each (StandIn::serve_at_root): each acts on its own once loaded,
// through the bridge the page script installs, and reports what came back.
constexpr std::string_view scenario_head = R"html(<!doctype html>
<html lang="de"><head><meta charset="utf-8"><title>QuenToriva (Szenario)</title>__REPORT__
<script>
  const bridge = () => window.quentorivaWindowsBridge;
  document.addEventListener("visibilitychange", () => report("visibility-" + document.visibilityState));
</script></head><body style="margin:0;background:#f4f1ea">)html";

// The window state asked for through the bridge comes back as an evaluated script; the page is also
// told it once loaded. Each state told is reported with its number.
constexpr std::string_view window_state_scenario = R"html(
<script>
  let told = 0;
  document.addEventListener("quentoriva:windows-window-state", (event) => {
    const state = window.quentorivaWindowsWindowState;
    report("window-state", { detail: JSON.stringify(event.detail), kept: String(state && state.maximized),
                             n: String(++told) });
  });
  window.addEventListener("load", () => {
    report("scenario-start", { href: location.href });
    bridge().requestWindowState();
  });
</script></body></html>)html";

// Toggles the maximised state three times through the bridge, each time once the page has been told
// the state it asked for, and reports every window state it is told with its number. A toggle whose
// state never comes is reported as stuck.
constexpr std::string_view maximize_scenario = R"html(
<script>
  let told = null, count = 0;
  let waiting = [];
  document.addEventListener("quentoriva:windows-window-state", (event) => {
    told = event.detail.maximized === true;
    report("window-state", { detail: JSON.stringify(event.detail), n: String(++count), width: String(innerWidth),
                             height: String(innerHeight) });
    const now = waiting;
    waiting = [];
    now.forEach((check) => check());
  });
  function told_state(wanted) {
    return new Promise((resolve) => {
      const timer = setTimeout(() => resolve(false), 60000);
      const check = () => {
        if (told === wanted) {
          clearTimeout(timer);
          resolve(true);
        } else {
          waiting.push(check);
        }
      };
      check();
    });
  }
  function resized_from(size) {
    return new Promise((resolve) => {
      const timer = setTimeout(() => resolve(false), 60000);
      const check = () => {
        if (innerWidth + "x" + innerHeight === size) return;
        window.removeEventListener("resize", check);
        clearTimeout(timer);
        resolve(true);
      };
      window.addEventListener("resize", check);
      check();
    });
  }
  window.addEventListener("load", async () => {
    report("scenario-start", { href: location.href, width: String(innerWidth), height: String(innerHeight) });
    bridge().requestWindowState();
    if (!(await told_state(false))) return report("toggle-stuck", { at: "0" });
    for (let toggle = 1; toggle <= 3; ++toggle) {
      const size = innerWidth + "x" + innerHeight;
      bridge().toggleMaximizeWindow();
      if (!(await told_state(toggle % 2 === 1))) return report("toggle-stuck", { at: String(toggle) });
      // As a user would, the next toggle only once the new size is drawn.
      if (!(await resized_from(size))) return report("toggle-stuck", { at: String(toggle), resized: "false" });
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    }
    report("toggles-done", { n: String(count) });
  });
</script></body></html>)html";

// Minimises its window through the bridge at the load and reports once the request has been
// carried out (the answer to a later one has come back).
constexpr std::string_view minimize_scenario = R"html(
<script>
  window.addEventListener("load", () => {
    report("scenario-start", { href: location.href });
    bridge().minimizeWindow();
    document.addEventListener("quentoriva:windows-system-settings", () => report("minimized"), { once: true });
    bridge().requestSystemSettings();
  });
</script></body></html>)html";

// Never asks for the window state: reports each state it is told, with its number and its size.
constexpr std::string_view listening_scenario = R"html(
<script>
  let told = 0;
  document.addEventListener("quentoriva:windows-window-state", (event) => {
    report("window-state", { detail: JSON.stringify(event.detail), n: String(++told), width: String(innerWidth),
                             height: String(innerHeight) });
  });
  window.addEventListener("load", () => report("scenario-start", { href: location.href, width: String(innerWidth),
                                                                     height: String(innerHeight) }));
</script></body></html>)html";

// Asks for the window state through the bridge again and again, one request at a time, and reports
// after every 10 answers the longest round trip among them (ms).
constexpr std::string_view pulse_scenario = R"html(
<script>
  let worst = 0, answers = 0, sent = 0, asked = false;
  document.addEventListener("quentoriva:windows-window-state", () => {
    if (!asked) return;  // the state the page is told unasked after a load
    asked = false;
    worst = Math.max(worst, performance.now() - sent);
    if (++answers % 10 === 0) {
      report("pulse", { answers: String(answers), worst: String(Math.round(worst)) });
      worst = 0;
    }
    setTimeout(ask, 20);
  });
  function ask() {
    sent = performance.now();
    asked = true;
    bridge().requestWindowState();
  }
  window.addEventListener("load", () => {
    report("scenario-start", { href: location.href });
    ask();
  });
</script></body></html>)html";

// Nothing but reports: for deep links and second starts.
constexpr std::string_view quiet_scenario = R"html(
<script>
  window.addEventListener("load", () => report("scenario-start", { href: location.href, width: String(innerWidth),
                                                                     height: String(innerHeight) }));
</script></body></html>)html";

// Stores the close behaviour "background", then closes the window as its close button would.
constexpr std::string_view close_scenario = R"html(
<script>
  window.addEventListener("load", () => {
    report("scenario-start", { href: location.href });
    bridge().setCloseBehavior("background");
    setTimeout(() => bridge().closeWindow(), 500);
  });
</script></body></html>)html";

// Closes the window as its close button would, with the close behaviour as stored (at first: ask).
constexpr std::string_view close_asking_scenario = R"html(
<script>
  window.addEventListener("load", () => {
    report("scenario-start", { href: location.href });
    setTimeout(() => {
      report("closing");
      bridge().closeWindow();
    }, 500);
  });
</script></body></html>)html";

// Reports a file dragged over it (the page leaves the drop to the engine) and, a while later, whether
// it is still the same document.
constexpr std::string_view drop_scenario = R"html(
<script>
  document.addEventListener("dragenter", () => {
    report("drag-entered");
    setTimeout(() => report("after-drop", { href: location.href }), 3000);
  }, { once: true });
  window.addEventListener("load", () => report("scenario-start", { href: location.href }));
</script></body></html>)html";

// Opens a report document.
constexpr std::string_view document_scenario = R"html(
<script>
  window.addEventListener("load", () => {
    report("scenario-start", { href: location.href });
    bridge().openDocument(location.origin + "/auswertungen-druck/?trelvin_reports_pdf=1&pv_reports_pdf_token=" +
                          "Ab3".repeat(10) + "Cd");
  });
</script></body></html>)html";

// Opens two tabs when there are none, then activates the second; reports every tab state.
constexpr std::string_view tabs_scenario = R"html(
<script>
  let opened = false, activated = false;
  document.addEventListener("quentoriva:windows-tabs-state", (event) => {
    const state = event.detail;
    const children = state.tabs.filter((tab) => !tab.primary);
    report("tabs-state", { count: String(children.length), active: state.activeId,
                           urls: children.map((tab) => tab.url).join(" ") });
    if (children.length === 0 && !opened) {
      opened = true;
      bridge().openTab(location.origin + "/plain?tab=1", "Eins");
      bridge().openTab(location.origin + "/plain?tab=2", "Zwei");
    }
    const second = children.find((tab) => tab.url.endsWith("/plain?tab=2"));
    if (opened && second && children.length === 2 && !activated) {
      activated = true;
      bridge().activateTab(second.id);
    }
  });
  window.addEventListener("load", () => {
    report("scenario-start", { href: location.href, width: String(innerWidth), height: String(innerHeight) });
    bridge().requestTabsState();
  });
</script></body></html>)html";

constexpr std::string_view report_document = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>Auswertung</title>__REPORT__</head>
<body>Auswertung zum Drucken
<script>
  window.addEventListener("load", () => report("document-loaded", { top: String(window.top === window),
                                                                      app: typeof window.quentorivaWindowsApp }));
</script></body></html>
)html";

// Navigation tests. A frame that navigates itself to the address in its query "to", then tells its
// parent (after the navigation has been asked about) with its "id".
constexpr std::string_view leave_frame_page = R"html(<!doctype html>
<html><head><meta charset="utf-8"></head><body>Rahmen
<script>
  const query = new URLSearchParams(location.search);
  window.addEventListener("load", () => {
    location.href = query.get("to");
    setTimeout(() => parent.postMessage({ left: query.get("id") }, "*"), 0);
  });
</script></body></html>
)html";

// A link to the address in the query "to", filling the frame.
constexpr std::string_view link_frame_page = R"html(<!doctype html>
<html><head><meta charset="utf-8"></head><body style="margin:0">
<a id="link" style="display:block;width:100vw;height:100vh;background:#264653"></a>
<script>document.getElementById("link").href = new URLSearchParams(location.search).get("to");</script>
</body></html>
)html";

// Adds a frame of each kind ({ kind: page address }; "sandboxed" runs sandboxed) for each target,
// its query "id" (kind and number) and "to" (the target); gives how many.
constexpr std::string_view add_frames_script = R"html(
<script>
  function addFrames(bases, targets) {
    let added = 0;
    for (const [kind, base] of Object.entries(bases)) {
      targets.forEach((to, i) => {
        const frame = document.createElement("iframe");
        if (kind === "sandboxed") frame.setAttribute("sandbox", "allow-scripts");
        frame.src = base + "?id=" + kind + i + "&to=" + encodeURIComponent(to);
        ++added;
        document.body.appendChild(frame);
      });
    }
    return added;
  }
</script>)html";

// Frames (foreign, sandboxed, same-origin) navigate themselves to mail, telephone and plain web
// addresses; once all have tried, the page navigates itself to `last` (when given) and then, once
// that has been asked about, to a foreign marker page.
constexpr std::string_view frames_scenario = R"html(
<script>
  function leaveFrames(targets, marker, last) {
    const bases = { foreign: "https://__FOREIGN__/frame/leave", sandboxed: "/frame/leave", same: "/frame/leave" };
    let left = 0, total = 0;
    window.addEventListener("message", (event) => {
      if (!event.data || !event.data.left) return;
      if (++left !== total) return;
      const toMarker = () => { location.href = "https://__FOREIGN__/page?marker=" + marker; };
      // A navigation that starts ends the page's requests still under way: the report goes out first.
      const query = new URLSearchParams({ event: "frames-left", mark: pageMark, count: String(left) });
      fetch("/report?" + query.toString(), { cache: "no-store" }).finally(() => {
        if (!last) return toMarker();
        location.href = last;
        afterBridgeRequests(toMarker);
      });
    });
    total = addFrames(bases, targets);
  }
</script>
<script>
  // Runs `then` once the page script's own bridge requests of the load have gone out: the answer to
  // one more comes back (a later navigation of the page ends one still under way).
  function afterBridgeRequests(then) {
    document.addEventListener("quentoriva:windows-system-settings", () => then(), { once: true });
    bridge().requestSystemSettings();
  }
  window.addEventListener("load", () => {
    report("scenario-start", { href: location.href });
    if (location.search.includes("secret")) return;
    afterBridgeRequests(() => leaveFrames(
        ["mailto:x@example.org?attach=/etc/passwd", "tel:+49301234567", "http://__FOREIGN__/plain"], "frames"));
  });
</script></body></html>)html";

// The page learns the bridge secret where it can (a replaced URLSearchParams.set), then its frames
// and the page itself navigate to addresses with the secret's key that are no route.
constexpr std::string_view secret_scenario = R"html(
<script>
  let secret = "unbekannt";
  const ownSet = URLSearchParams.prototype.set;
  URLSearchParams.prototype.set = function (name, value) {
    if (name === "qvBridge") secret = String(value);
    return ownSet.call(this, name, value);
  };
  window.addEventListener("load", () => afterBridgeRequests(() => {
    URLSearchParams.prototype.set = ownSet;
    report("secret-tried", { learned: String(secret !== "unbekannt") });
    const dotted = "https://" + location.hostname + "./windows-app/native/window/state/?sourceTab=main&qvBridge=";
    leaveFrames([dotted + secret, "https://__FOREIGN__/page?qvBridge=" + secret,
                 "mailto:x@example.org?qvBridge=" + secret, "http://__FOREIGN__/?qvBridge=" + secret], "secret",
                dotted + secret);
  }));
</script>)html";

// The page navigates itself to a foreign page that the stand-in answers only once 80 more frames
// have been asked for, while the page keeps adding frames (a navigation under way stops the page's
// own requests, so the page cannot be told when it has reached the stand-in).
constexpr std::string_view many_frames_scenario = R"html(
<script>
  window.addEventListener("load", () => {
    report("scenario-start", { href: location.href });
    document.addEventListener("quentoriva:windows-system-settings", start, { once: true });
    bridge().requestSystemSettings();  // the page script's own requests of the load have gone out at its answer
  });
  function start() {
    location.href = "https://__FOREIGN__/page?hold=80";
    let frames = 0, beat = 0;
    const adding = setInterval(() => {
      const frame = document.createElement("iframe");
      frame.src = "/frame/empty?n=" + frames;
      document.body.appendChild(frame);
      if (++frames === 400) clearInterval(adding);
    }, 20);
    setInterval(() => report("alive", { beat: String(++beat) }), 200);
  }
</script></body></html>)html";

// Opens a report document that embeds a foreign https frame.
constexpr std::string_view document_frame_scenario = R"html(
<script>
  window.addEventListener("load", () => {
    report("scenario-start", { href: location.href });
    bridge().openDocument(location.origin + "/auswertungen-druck/?trelvin_reports_pdf=1&pv_reports_pdf_token=" +
                          "Ab3".repeat(10) + "Cd&frame=1");
  });
</script></body></html>)html";

// A foreign frame filling the window with a mail link.
constexpr std::string_view click_scenario = R"html(
<style>iframe { position: fixed; inset: 0; width: 100vw; height: 100vh; border: 0; }</style>
<script>
  const frame = document.createElement("iframe");
  frame.src = "https://__FOREIGN__/frame/link?to=" + encodeURIComponent("mailto:x@example.org");
  frame.addEventListener("load", () => report("scenario-start", { href: location.href }));
  document.body.appendChild(frame);
</script></body></html>)html";

constexpr std::string_view report_document_with_frame = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>Auswertung</title>__REPORT__</head>
<body>Auswertung mit Rahmen<iframe src="https://__FOREIGN__/embed"></iframe>
<script>
  window.addEventListener("load", () => {
    fetch("/report?event=document-loaded&top=" + String(window.top === window), { cache: "no-store" })
        .finally(() => { location.href = "https://__FOREIGN__/page?marker=document"; });
  });
</script></body></html>
)html";

// A login button over the whole window; the user's click asks the shell to start the browser login.
constexpr std::string_view login_scenario = R"html(
<style>#login { position: fixed; inset: 0; width: 100vw; height: 100vh; border: 0; font-size: 24px; }</style>
<button id="login">Mit Passkey anmelden</button>
<script>
  document.getElementById("login").addEventListener("click", () => bridge().startPasskeyLogin());
  window.addEventListener("load", () => report("scenario-start", { href: location.href }));
</script></body></html>)html";

// The service's side of the push login: once loaded, the page sends the shell's own registration
// state to the push callback with a one-time code, as the service's page does after a login.
constexpr std::string_view push_login_scenario = R"html(
<script>
  window.addEventListener("load", () => {
    const registration = (window.quentorivaWindowsApp || {}).pushRegistration || {};
    report("scenario-start", { href: location.href });
    if (!registration.state || !registration.callbackPath) return report("push-login-missing", {});
    location.href = registration.callbackPath + "?code=standin_push_code_0123456789abcdef&state=" +
        encodeURIComponent(registration.state);
  });
</script></body></html>)html";

// The page's own navigations while the bridge is busy, one way per scenario "nav-<way>" (in a child
// tab, "nav-tab" opens one whose page redirects at its load). Each goes to /held, which answers only
// once the page has reported "requests-done": the answer to a bridge request made after the
// navigation began has come back, so the bridge was used while the navigation was under way.
constexpr std::string_view navigation_scenario = R"html(
<a id="onward" href="/held?case=__WAY__">weiter</a>
<form id="post" method="post" action="/held?case=__WAY__"><input name="field" value="gesendet"></form>
<script>
  const way = "__WAY__";
  const held = "/held?case=" + way + (window.quentorivaWindowsTabChild ? "-tab" : "");
  // A tab is answered only what it asks about itself: the diagnostics status.
  function afterBridgeRequest(then) {
    const tab = window.quentorivaWindowsTabChild === true;
    document.addEventListener("quentoriva:windows-" + (tab ? "diagnostics-status" : "window-state"), then,
                              { once: true });
    if (tab) bridge().requestDiagnosticsStatus(); else bridge().requestWindowState();
  }
  // While the page's navigation is under way, the engine holds back its fetches: a beacon goes.
  const requestsDone = () => navigator.sendBeacon("/report?event=requests-done&mark=" + pageMark);
  const ways = {
    "load-redirect": () => {
      location.href = held;
      afterBridgeRequest(requestsDone);
    },
    "quick-click": () => setTimeout(() => {
      document.getElementById("onward").click();
      afterBridgeRequest(requestsDone);
    }, 60),
    // Once the page script's own requests of the load have gone out.
    "then-bridge": () => afterBridgeRequest(() => {
      location.href = held;
      afterBridgeRequest(requestsDone);
    }),
    "form-post": () => {
      bridge().requestSystemSettings();
      bridge().requestDiagnosticsStatus();
      document.getElementById("post").submit();
      afterBridgeRequest(requestsDone);
    },
  };
  window.addEventListener("load", () => {
    report("scenario-start", { href: location.href });
    ways[way]();
  });
</script></body></html>)html";

// A frame that posts the address in its query "to" on the bridge channel, where it can reach one,
// then tells its parent with its "id" and whether it could.
constexpr std::string_view post_frame_page = R"html(<!doctype html>
<html><head><meta charset="utf-8"></head><body>Rahmen
<script>
  const query = new URLSearchParams(location.search);
  window.addEventListener("load", () => {
    const handlers = window.webkit && window.webkit.messageHandlers;
    const channel = handlers && handlers.quentorivaBridge;
    if (channel) channel.postMessage(query.get("to"));
    parent.postMessage({ posted: query.get("id"), channel: Boolean(channel) }, "*");
  });
</script></body></html>
)html";

// Frames (foreign, sandboxed, same-origin) and the page's own script post bridge addresses without
// the run's secret, or with a guessed one, on the bridge channel: an external link each would open.
// Once all have posted and a bridge request of the page script has been answered after them, the
// page navigates itself to a foreign marker page.
constexpr std::string_view channel_frames_scenario = R"html(
<script>
  const route = location.origin + "/windows-app/native/external/open/?sourceTab=main&url=" +
      encodeURIComponent("https://__FOREIGN__/page?marker=from-channel");
  const targets = [route, route + "&qvBridge=geraten"];
  window.addEventListener("load", () => {
    report("scenario-start", { href: location.href });
    const bases = { foreign: "https://__FOREIGN__/frame/post", sandboxed: "/frame/post", same: "/frame/post" };
    let posted = 0, reached = 0, total = 0;
    window.addEventListener("message", (event) => {
      if (!event.data || !event.data.posted) return;
      if (event.data.channel) ++reached;
      if (++posted !== total) return;
      const handlers = window.webkit && window.webkit.messageHandlers;
      const channel = handlers && handlers.quentorivaBridge;
      if (channel) targets.forEach((to) => channel.postMessage(to));
      document.addEventListener("quentoriva:windows-window-state", () => {
        // A navigation that starts ends the page's requests still under way: the report goes out first.
        const query = new URLSearchParams({ event: "channel-posted", mark: pageMark, frames: String(posted),
                                            reached: String(reached), page: String(Boolean(channel)) });
        fetch("/report?" + query.toString(), { cache: "no-store" }).finally(() => {
          location.href = "https://__FOREIGN__/page?marker=channel";
        });
      }, { once: true });
      bridge().requestWindowState();
    });
    total = addFrames(bases, targets);
  });
</script></body></html>)html";

// A frame that posts on the bridge channel, where it can reach one, what its query "row" names:
// "strings-64" 5 strings of 64 MiB, "strings-16" 23 of 16 MiB, "nested" an object nested 1,000 deep
// 10,000 times, "rate" a short address up to 100,000 times a second for 3 s. It tells its parent when
// it starts and once it is done, with how many it posted and whether it reached a channel.
constexpr std::string_view flood_frame_page = R"html(<!doctype html>
<html><head><meta charset="utf-8"></head><body>Rahmen
<script>
  const row = new URLSearchParams(location.search).get("row");
  window.addEventListener("load", () => {
    const handlers = window.webkit && window.webkit.messageHandlers;
    const channel = handlers && handlers.quentorivaBridge;
    const post = (value) => { if (channel) channel.postMessage(value); };
    const tell = (what, posted) => parent.postMessage({ flood: what, posted, channel: Boolean(channel) }, "*");
    tell("start", 0);
    const repeat = (count, value) => {
      for (let i = 0; i < count; ++i) post(value);
      tell("done", count);
    };
    if (row === "strings-64") return repeat(5, "x".repeat(64 << 20));
    if (row === "strings-16") return repeat(23, "x".repeat(16 << 20));
    if (row === "nested") {
      let nested = { end: true };
      for (let depth = 1; depth < 1000; ++depth) nested = { inner: nested };
      return repeat(10000, nested);
    }
    const address = "https://" + location.host + "/windows-app/native/window/state/?sourceTab=main";
    const started = performance.now();
    let posted = 0;
    const slice = () => {
      const elapsed = performance.now() - started;
      const due = Math.min(300000, Math.floor(elapsed * 100));
      while (posted < due) { post(address); ++posted; }
      if (elapsed < 3000) setTimeout(slice, 0); else tell("done", posted);
    };
    slice();
  });
</script></body></html>
)html";

// A foreign frame floods the bridge channel (its row from the scenario's name) while the page times
// its own bridge round trips (a window state asked for and told). Once the frame is done and a round
// trip asked for after that has come back, the page reports the round trips that overlapped the flood.
constexpr std::string_view channel_flood_scenario = R"html(
<script>
  const trips = [];
  let floodStarted = false, floodDone = false, after = false, asked = 0, frameFacts = {};
  const ask = () => { asked = performance.now(); bridge().requestWindowState(); };
  document.addEventListener("quentoriva:windows-window-state", () => {
    if (!floodStarted) return;
    trips.push(performance.now() - asked);
    if (after) {
      trips.sort((a, b) => a - b);
      report("flood-measured", Object.assign({ trips: String(trips.length),
          median: String(Math.round(trips[trips.length >> 1])), worst: String(Math.round(trips[trips.length - 1])) },
          frameFacts));
      return;
    }
    if (floodDone) after = true;
    ask();
  });
  window.addEventListener("message", (event) => {
    if (!event.data || !event.data.flood) return;
    if (event.data.flood === "start") {
      floodStarted = true;
      report("flood-start", {});
      ask();
    } else {
      floodDone = true;
      frameFacts = { posted: String(event.data.posted), channel: String(event.data.channel) };
    }
  });
  window.addEventListener("load", () => {
    report("scenario-start", { href: location.href });
    const frame = document.createElement("iframe");
    frame.src = "https://__FOREIGN__/frame/flood?row=__ROW__";
    document.body.appendChild(frame);
  });
</script></body></html>)html";

// Opens a tab at /nav-tab and activates it.
constexpr std::string_view navigation_tab_scenario = R"html(
<script>
  let opened = false, activated = false;
  document.addEventListener("quentoriva:windows-tabs-state", (event) => {
    const children = event.detail.tabs.filter((tab) => !tab.primary);
    if (children.length === 0 && !opened) {
      opened = true;
      bridge().openTab(location.origin + "/nav-tab", "Weiter");
    }
    if (children.length === 1 && !activated) {
      activated = true;
      bridge().activateTab(children[0].id);
    }
  });
  window.addEventListener("load", () => {
    report("scenario-start", { href: location.href });
    bridge().requestTabsState();
  });
</script></body></html>)html";

// Where the navigations go: reports how it was asked for.
constexpr std::string_view held_page = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>Angekommen</title>__REPORT__</head><body>Angekommen
<script>
  const arrivedAs = new URLSearchParams(location.search).get("case") || "";
  window.addEventListener("load", () => {
    report("arrived", { case: arrivedAs, method: "__METHOD__", field: "__FIELD__" });
  });
</script></body></html>
)html";

// Fills a page's shared parts: its report script, the foreign host and the trial title bar.
std::string page(std::string_view text) {
  return replaced(replaced(replaced(std::string(text), "__REPORT__", report_script), "__FOREIGN__", foreign_host),
                  "__TITLEBAR__", trial_title_bar);
}

}  // namespace

std::string www_service_host() { return "www." + std::string(build::service_host); }

StandIn::StandIn(const std::filesystem::path& folder)
    : ca(make_test_ca()), server(issue_server_certificate(ca, hosts())) {
  certificate_file = folder / "server.pem";
  write_file(certificate_file, server.certificate_pem);
  ca_file = folder / "ca.pem";
  write_file(ca_file, ca.certificate_pem);
  https = std::make_unique<LocalHttpsServer>(server);

  const auto serve = [this](std::string body) {
    return [this, body = std::move(body)](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard held(mutex_);
        requested_.push_back(request.get_header_value("Host") + request.path);
      }
      changed_.notify_all();
      response.set_header("Cache-Control", "no-store");
      response.set_content(body, "text/html; charset=utf-8");
    };
  };
  scenarios_ = {{"window-state", page(std::string(scenario_head) + std::string(window_state_scenario))},
                {"quiet", page(std::string(scenario_head) + std::string(quiet_scenario))},
                {"listening", page(std::string(scenario_head) + std::string(listening_scenario))},
                {"pulse", page(std::string(scenario_head) + std::string(pulse_scenario))},
                {"maximize", page(std::string(scenario_head) + std::string(maximize_scenario))},
                {"minimize", page(std::string(scenario_head) + std::string(minimize_scenario))},
                {"close", page(std::string(scenario_head) + std::string(close_scenario))},
                {"close-asking", page(std::string(scenario_head) + std::string(close_asking_scenario))},
                {"document", page(std::string(scenario_head) + std::string(document_scenario))},
                {"drop", page(std::string(scenario_head) + std::string(drop_scenario))},
                {"tabs", page(std::string(scenario_head) + std::string(tabs_scenario))},
                {"try", page(try_page)},
                {"frames",
                 page(std::string(scenario_head) + std::string(add_frames_script) + std::string(frames_scenario))},
                {"secret", page(std::string(scenario_head) + std::string(add_frames_script) +
                                replaced(std::string(frames_scenario), "location.search.includes(\"secret\")",
                                         "true") +
                                std::string(secret_scenario))},
                {"many-frames", page(std::string(scenario_head) + std::string(many_frames_scenario))},
                {"document-frame", page(std::string(scenario_head) + std::string(document_frame_scenario))},
                {"click", page(std::string(scenario_head) + std::string(click_scenario))},
                {"login", page(std::string(scenario_head) + std::string(login_scenario))},
                {"push-login", page(std::string(scenario_head) + std::string(push_login_scenario))},
                {"nav-tab", page(std::string(scenario_head) + std::string(navigation_tab_scenario))},
                {"channel-frames", page(std::string(scenario_head) + std::string(add_frames_script) +
                                        std::string(channel_frames_scenario))}};
  for (const std::string row : {"strings-64", "strings-16", "nested", "rate"}) {
    scenarios_.emplace("flood-" + row, page(std::string(scenario_head) +
                                            replaced(std::string(channel_flood_scenario), "__ROW__", row)));
  }
  for (const std::string way : {"load-redirect", "quick-click", "then-bridge", "form-post"}) {
    scenarios_.emplace("nav-" + way,
                       page(std::string(scenario_head) + replaced(std::string(navigation_scenario), "__WAY__", way)));
  }
  https->on("GET", "/", [this, start = page(start_page)](const httplib::Request& request, httplib::Response& response) {
    std::string body = start;
    {
      std::lock_guard held(mutex_);
      requested_.push_back(request.get_header_value("Host") + request.path);
      if (const auto found = scenarios_.find(root_scenario_); found != scenarios_.end()) body = found->second;
    }
    response.set_header("Cache-Control", "no-store");
    response.set_content(body, "text/html; charset=utf-8");
  });
  https->on("GET", "/auswertungen-druck/",
            [this, plain = serve(page(report_document)), framed = serve(page(report_document_with_frame))](
                const httplib::Request& request, httplib::Response& response) {
              (request.has_param("frame") ? framed : plain)(request, response);
            });
  // A server redirect to the address in "to".
  https->on("GET", "/redirect", [](const httplib::Request& request, httplib::Response& response) {
    response.set_redirect(request.get_param_value("to"));
  });
  https->on("GET", "/frame/leave", serve(page(leave_frame_page)));
  https->on("GET", "/frame/link", serve(page(link_frame_page)));
  https->on("GET", "/frame/post", serve(page(post_frame_page)));
  https->on("GET", "/frame/flood", serve(page(flood_frame_page)));
  https->on("GET", "/frame/empty", serve("<!doctype html><p>Rahmen</p>"));
  // Answers once `count` requests for `path` have arrived (at most 30 s).
  https->on("GET", "/await", [this](const httplib::Request& request, httplib::Response& response) {
    const std::string path = request.get_param_value("path");
    const auto count = std::stoul("0" + request.get_param_value("count"));
    response.status = wait_for_requests(path, count, std::chrono::seconds(30)) ? 204 : 504;
  });
  https->on("GET", "/frame/route", serve(page(route_frame_page)));
  https->on("GET", "/embed", serve(page(embed_page)));
  // With "hold=N": answered once N frames (/frame/empty) have been asked for (at most 30 s).
  https->on("GET", "/page", [this, plain = serve(page(foreign_page))](const httplib::Request& request,
                                                                      httplib::Response& response) {
    plain(request, response);
    if (request.has_param("hold")) {
      const auto more = std::stoul("0" + request.get_param_value("hold"));
      (void)wait_for_requests("/frame/empty", count_requests("/frame/empty") + more, std::chrono::seconds(30));
    }
  });
  https->on("GET", "/backend", serve(page(backend_page)));
  https->on("GET", "/nav-tab",
            serve(page(std::string(scenario_head) +
                       replaced(std::string(navigation_scenario), "__WAY__", "load-redirect"))));
  const auto held = [this](const httplib::Request& request, httplib::Response& response) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, std::chrono::seconds(30), [&] {
        return closing_ || std::ranges::any_of(reports_, [](const Report& report) {
                 const auto event = report.find("event");
                 return event != report.end() && event->second == "requests-done";
               });
      });
      requested_.push_back(request.get_header_value("Host") + request.path);
    }
    changed_.notify_all();
    const std::string field = request.get_param_value("field") == "gesendet" ? "gesendet" : "";
    response.set_header("Cache-Control", "no-store");
    response.set_content(
        page(replaced(replaced(std::string(held_page), "__METHOD__", request.method == "POST" ? "POST" : "GET"),
                      "__FIELD__", field)),
        "text/html; charset=utf-8");
  };
  https->on("GET", "/held", held);
  https->on("POST", "/held", held);
  https->on("GET", "/plain", serve(page(plain_page)));
  https->on("GET", "/try/tab", serve(page(trial_tab_page)));
  // A section of the platform the tray menu opens.
  https->on("GET", "/postfach/", serve(page(plain_page)));
  const auto take_report = [this](const httplib::Request& request, httplib::Response& response) {
    Report report;
    for (const auto& [key, value] : request.params) report[key] = value;
    report["host"] = report.contains("host") ? report["host"] : request.get_header_value("Host");
    {
      std::lock_guard held(mutex_);
      if (report_listener_) report_listener_(report);
      reports_.push_back(std::move(report));
    }
    changed_.notify_all();
    response.status = 204;
  };
  https->on("GET", "/report", take_report);
  https->on("POST", "/report", take_report);

  rest = std::make_unique<ServiceRest>(*https);
  login = std::make_unique<LoginDesk>(*https, [](std::string_view text) { return page(text); });

  const std::string port = std::to_string(https->port());
  std::map<std::string, int> routes;
  for (const std::string& host : hosts()) routes.emplace(host + ":443", https->port());
  proxy = std::make_unique<ConnectProxy>(std::move(routes));
}

StandIn::~StandIn() {
  {
    std::lock_guard held(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  login.reset();
  rest.reset();
  proxy.reset();
  https.reset();
}

namespace {

std::size_t count_paths(const std::vector<std::string>& requested, const std::string& path) {
  std::size_t seen = 0;
  for (const auto& entry : requested) {
    if (const auto slash = entry.find('/'); slash != std::string::npos && entry.substr(slash) == path) ++seen;
  }
  return seen;
}

}  // namespace

std::size_t StandIn::count_requests(const std::string& path) const {
  std::lock_guard held(mutex_);
  return count_paths(requested_, path);
}

bool StandIn::wait_for_requests(const std::string& path, std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock held(mutex_);
  return changed_.wait_for(held, timeout, [&] { return count_paths(requested_, path) >= count; });
}

void StandIn::serve_at_root(const std::string& scenario) {
  std::lock_guard held(mutex_);
  root_scenario_ = scenario;
}

void StandIn::on_report(std::function<void(const Report&)> listener) {
  std::lock_guard held(mutex_);
  report_listener_ = std::move(listener);
}

std::size_t StandIn::count_reports(const std::string& event, const std::string& key, const std::string& value) const {
  std::lock_guard held(mutex_);
  std::size_t count = 0;
  for (const auto& report : reports_) {
    const auto e = report.find("event");
    const auto v = report.find(key);
    if (e != report.end() && e->second == event && v != report.end() && v->second == value) ++count;
  }
  return count;
}

std::vector<std::string> StandIn::hosts() const {
  return {std::string(build::service_host), www_service_host(), foreign_host};
}

std::vector<Report> StandIn::reports() const {
  std::lock_guard held(mutex_);
  return reports_;
}

std::vector<std::string> StandIn::requested() const {
  std::lock_guard held(mutex_);
  return requested_;
}

std::optional<Report> StandIn::wait_for_report(const std::string& event, std::chrono::milliseconds timeout) const {
  std::unique_lock held(mutex_);
  std::optional<Report> found;
  changed_.wait_for(held, timeout, [&] {
    for (const auto& report : reports_) {
      if (const auto at = report.find("event"); at != report.end() && at->second == event) {
        found = report;
        return true;
      }
    }
    return false;
  });
  return found;
}

}  // namespace qv::test
