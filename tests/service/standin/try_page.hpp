// A start page for a person trying the shell (scripts/run): the title bar (trial_title_bar, in place
// of __TITLEBAR__), the browser login, the system settings, external links and the events the shell
// sent. It acts only when clicked. Once the page has loaded and the start-up overlay is gone it reports
// "page-shown" with where its login button and the title bar's "+" are on the screen.
#pragma once

#include <string_view>

namespace qv::test {

// Gives a person or a test a page to drive the shell by hand: clicks go to the shell's bridge
// through call(), which does nothing when a method is absent, and the answers come back as
// document events that redraw the page. The title bar fragment must stand before the page's own
// script, which uses its openTab, call and byId. openTab remembers the new title and showTabs
// activates that tab once it is listed, then forgets it, so later state events don't activate it
// again. With "Tab 1" and "Tab 4" listed, the next is "Tab 5".
inline constexpr std::string_view try_page = R"html(<!doctype html>
<html lang="de"><head><meta charset="utf-8"><title>QuenToriva ausprobieren</title>
<style>
  body { margin: 0; font: 15px sans-serif; background: #f4f1ea; color: #1d2a3a; }
  main { padding: 20px; display: grid; grid-template-columns: repeat(auto-fit, minmax(320px, 1fr)); gap: 16px; }
  h1 { grid-column: 1 / -1; margin: 0; font-size: 24px; color: #1d4e89; }
  section { background: #fff; border-left: 8px solid #2a9d8f; padding: 12px 16px; }
  section h2 { margin: 0 0 8px; font-size: 17px; }
  section button { margin: 4px 6px 4px 0; padding: 6px 12px; border: 0; background: #1d4e89; color: #fff; }
  label { display: block; margin: 6px 0; }
  #log { grid-column: span 2; }
  #events { font: 13px monospace; max-height: 220px; overflow: auto; margin: 0; white-space: pre-wrap;
            overflow-wrap: anywhere; }
</style>
__REPORT__
</head><body>
__TITLEBAR__
<main>
  <h1>QuenToriva ausprobieren</h1>
  <section><h2>Fenster</h2>
    <p>Die Kn&ouml;pfe oben rechts minimieren, maximieren und schlie&szlig;en das Fenster; die freie Fl&auml;che
       der Titelleiste verschiebt es.</p>
    <button id="reset-position">Fensterposition zur&uuml;cksetzen</button>
  </section>
  <section><h2>Tabs</h2>
    <p>&bdquo;+&ldquo; &ouml;ffnet einen Tab, ein Klick auf einen Tab aktiviert ihn, &bdquo;&times;&ldquo; schlie&szlig;t ihn.</p>
    <button id="open-tab">Neuen Tab &ouml;ffnen</button>
  </section>
  <section><h2>Anmeldung</h2>
    <p>Der Knopf &ouml;ffnet die Anmeldeseite des Dienstes im Standardbrowser; der Stand-in nimmt jede Anmeldung
       an und gibt QuenToriva &uuml;ber den Deep Link einen einmaligen Code zur&uuml;ck. Danach zeigt dieses
       Fenster die Abschlussseite.</p>
    <button id="passkey-login">Mit Passkey anmelden</button>
  </section>
  <section><h2>Systemeinstellungen</h2>
    <label><input type="checkbox" id="autostart"> Bei der Anmeldung starten</label>
    <label><input type="checkbox" id="autostart-background"> Dabei im Hintergrund starten</label>
    <label>Beim Schlie&szlig;en des Fensters
      <select id="close-behavior">
        <option value="ask">nachfragen</option>
        <option value="background">im Hintergrund weiterlaufen</option>
        <option value="quit">beenden</option>
      </select></label>
    <p id="settings-result"></p>
  </section>
  <section><h2>Links</h2>
    <p><a id="external" href="https://example.org/">Externe Seite im Standardbrowser</a></p>
    <p><a id="mail" href="mailto:hilfe@example.org">E-Mail an den Support</a></p>
    <p id="bridge-state">Br&uuml;cke: unbekannt</p>
  </section>
  <section id="log"><h2>Ereignisse der Shell</h2><pre id="events"></pre></section>
</main>
<script>
  const app = window.quentorivaWindowsApp;
  byId("bridge-state").textContent = "Br\u00fccke: " + (app ? "vorhanden (" + app.identifier + ")" : "fehlt");

  function logEvent(name, detail) {
    const line = new Date().toLocaleTimeString("de-DE") + " " + name + " " + JSON.stringify(detail);
    byId("events").textContent = (line + "\n" + byId("events").textContent).slice(0, 4000);
  }

  function showSettings(settings) {
    if (!settings) return;
    byId("autostart").checked = settings.autostartEnabled === true;
    byId("autostart-background").checked = settings.autostartMinimized === true;
    byId("close-behavior").value = settings.closeBehavior;
  }

  byId("open-tab").addEventListener("click", openTab);
  byId("reset-position").addEventListener("click", () => call("resetWindowPosition"));
  byId("passkey-login").addEventListener("click", () => {
    report("login-clicked");
    call("startPasskeyLogin");
  });
  byId("autostart").addEventListener("change", (event) => call("setAutostart", event.target.checked));
  byId("autostart-background").addEventListener("change", (event) => call("setAutostartBackground", event.target.checked));
  byId("close-behavior").addEventListener("change", (event) => call("setCloseBehavior", event.target.value));

  document.addEventListener("quentoriva:windows-tabs-state", (event) => logEvent("tabs-state", event.detail));
  document.addEventListener("quentoriva:windows-system-settings", (event) => { showSettings(event.detail); logEvent("system-settings", event.detail); });
  document.addEventListener("quentoriva:windows-system-settings-result", (event) => {
    byId("settings-result").textContent = event.detail.message;
    logEvent("system-settings-result", event.detail);
  });
  document.addEventListener("quentoriva:windows-window-state", (event) => logEvent("window-state", event.detail));
  showSettings(window.quentorivaWindowsSystemSettings);

  // "page-shown" once the page has loaded and the shell's start-up overlay is gone, after two
  // animation frames so that a frame without it has been drawn.
  const overlayId = "quentoriva-windows-startup-overlay";
  function overlayGone() {
    const overlay = window.quentorivaWindowsStartupOverlay;
    return !document.getElementById(overlayId) &&
           !document.documentElement.classList.contains("quentoriva-windows-starting") &&
           !(overlay && overlay.isActive());
  }
  function reportShown() {
    requestAnimationFrame(() => requestAnimationFrame(() => report("page-shown", {
      app: typeof app, login: screenCentre(byId("passkey-login")), newTab: screenCentre(byId("new-tab")) })));
  }
  window.addEventListener("load", () => {
    call("requestSystemSettings");
    if (overlayGone()) return reportShown();
    const watcher = new MutationObserver(() => {
      if (!overlayGone()) return;
      watcher.disconnect();
      reportShown();
    });
    watcher.observe(document.documentElement, { subtree: true, childList: true, attributes: true, attributeFilter: ["class"] });
  });
</script>
</body></html>
)html";

// The title bar the stand-in's pages in the main window lay out in the strip the page script keeps
// free, as the service's pages do: the tabs, "+" for a new trial tab, a free area that moves the
// window, and the window buttons. It defines call() (a bridge call), byId() and screenCentre() for
// the page's own script, asks for the tab and window states at load and shows them.
inline constexpr std::string_view trial_title_bar = R"html(<style>
  #titlebar { position: fixed; top: 0; left: 0; right: 0; height: 46px; z-index: 2147483000;
              display: flex; align-items: stretch; background: #101114; color: #e8eef5;
              user-select: none; -webkit-user-select: none; }
  #tabs { display: flex; align-items: flex-end; gap: 2px; padding: 6px 0 0 8px; min-width: 0; }
  .tab { display: flex; align-items: center; gap: 6px; max-width: 180px; padding: 0 10px; height: 34px;
         border-radius: 8px 8px 0 0; background: #22252b; color: #c9d3de; cursor: default; }
  .tab.active { background: #f4f1ea; color: #1d2a3a; }
  .tab span { overflow: hidden; white-space: nowrap; text-overflow: ellipsis; }
  .tab button, #new-tab { border: 0; background: transparent; color: inherit; font-size: 15px; cursor: pointer; }
  #new-tab { align-self: center; padding: 4px 10px; font-size: 20px; color: #8fd3da; }
  #drag { flex: 1; }
  .window-button { width: 46px; border: 0; background: transparent; color: #e8eef5; font-size: 16px; }
  .window-button:hover { background: #2c3038; }
  #close-window:hover { background: #c42b1c; }
</style>
<div id="titlebar">
  <div id="tabs"></div>
  <button id="new-tab" title="Neuer Tab">+</button>
  <div id="drag" title="Ziehen verschiebt das Fenster, Doppelklick maximiert"></div>
  <button class="window-button" id="minimize-window" title="Minimieren">&#8211;</button>
  <button class="window-button" id="maximize-window" title="Maximieren">&#9633;</button>
  <button class="window-button" id="close-window" title="Schlie&szlig;en">&#10005;</button>
</div>
<script>
  const call = (name, ...values) => {
    const bridge = window.quentorivaWindowsBridge;
    if (bridge && typeof bridge[name] === "function") bridge[name](...values);
  };
  const byId = (id) => document.getElementById(id);
  // "x,y": the middle of an element on the screen, for the tests' clicks.
  const screenCentre = (element) => {
    const box = element.getBoundingClientRect();
    return Math.round(screenX + box.left + box.width / 2) + "," + Math.round(screenY + box.top + box.height / 2);
  };

  // A new tab's number follows the highest one of the tabs there are; the tab opened here is
  // activated once the shell lists it.
  let tabNumber = 0;
  let opening = "";
  function openTab() {
    tabNumber += 1;
    opening = "Tab " + tabNumber;
    call("openTab", location.origin + "/try/tab?name=" + encodeURIComponent(opening), opening);
  }
  function showTabs(state) {
    const strip = byId("tabs");
    strip.textContent = "";
    for (const tab of state.tabs || []) {
      const number = /^Tab (\d+)$/.exec(tab.title || "");
      if (number) tabNumber = Math.max(tabNumber, Number(number[1]));
      if (!tab.primary && opening && tab.title === opening) {
        opening = "";
        if (tab.id !== state.activeId) call("activateTab", tab.id);
      }
      const item = document.createElement("div");
      item.className = "tab" + (tab.id === state.activeId ? " active" : "");
      const title = document.createElement("span");
      title.textContent = tab.primary ? "Start" : tab.title || tab.url;
      item.append(title);
      item.addEventListener("click", () => call("activateTab", tab.id));
      if (!tab.primary) {
        const close = document.createElement("button");
        close.textContent = "\u00d7";
        close.title = "Tab schlie\u00dfen";
        close.addEventListener("click", (event) => { event.stopPropagation(); call("closeTab", tab.id); });
        item.append(close);
      }
      strip.append(item);
    }
  }

  byId("new-tab").addEventListener("click", openTab);
  byId("minimize-window").addEventListener("click", () => call("minimizeWindow"));
  byId("maximize-window").addEventListener("click", () => call("toggleMaximizeWindow"));
  byId("close-window").addEventListener("click", () => call("closeWindow"));
  byId("drag").addEventListener("mousedown", (event) => { if (event.button === 0 && event.detail === 1) call("startWindowDragging"); });
  byId("drag").addEventListener("dblclick", () => call("toggleMaximizeWindow"));
  document.addEventListener("quentoriva:windows-tabs-state", (event) => showTabs(event.detail));
  document.addEventListener("quentoriva:windows-window-state", (event) => {
    byId("maximize-window").innerHTML = event.detail.maximized ? "&#10064;" : "&#9633;";
  });
  showTabs({ activeId: "main", tabs: [{ id: "main", primary: true }] });
  window.addEventListener("load", () => {
    call("requestTabsState");
    call("requestWindowState");
  });
</script>)html";

// The page of a tab opened from the title bar: its name (the query's "name") and what it is.
inline constexpr std::string_view trial_tab_page = R"html(<!doctype html>
<html lang="de"><head><meta charset="utf-8"><title>Tab</title>
<style>
  body { margin: 0; padding: 32px; font: 16px sans-serif; background: #f4f1ea; color: #1d2a3a; }
  main { max-width: 640px; background: #fff; border-left: 8px solid #2a9d8f; padding: 16px 24px; }
  h1 { margin: 0 0 8px; font-size: 24px; color: #1d4e89; }
</style>
__REPORT__
</head><body><main>
  <h1 id="name">Tab</h1>
  <p>Eine Seite des lokalen Stand-in-Dienstes in einem eigenen Tab. Die Tabs oben in der Titelleiste wechseln
     zwischen den Seiten, &bdquo;&times;&ldquo; schlie&szlig;t diesen Tab.</p>
</main>
<script>
  const name = (new URLSearchParams(location.search).get("name") || "Tab").slice(0, 80);
  document.getElementById("name").textContent = name;
  document.title = name;
  window.addEventListener("load", () => report("trial-tab-shown", { name }));
</script>
</body></html>
)html";

}  // namespace qv::test
