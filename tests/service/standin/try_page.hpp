// A start page for a person trying the shell (scripts/run): a title bar with tabs and the window
// buttons, the browser login, the system settings, external links and the events the shell sent. It
// acts only when clicked. Once the page has loaded and the start-up overlay is gone it reports
// "page-shown".
#pragma once

#include <string_view>

namespace qv::test {

inline constexpr std::string_view try_page = R"html(<!doctype html>
<html lang="de"><head><meta charset="utf-8"><title>QuenToriva ausprobieren</title>
<style>
  body { margin: 0; font: 15px sans-serif; background: #f4f1ea; color: #1d2a3a; }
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
<div id="titlebar">
  <div id="tabs"></div>
  <button id="new-tab" title="Neuer Tab">+</button>
  <div id="drag" title="Ziehen verschiebt das Fenster, Doppelklick maximiert"></div>
  <button class="window-button" id="minimize-window" title="Minimieren">&#8211;</button>
  <button class="window-button" id="maximize-window" title="Maximieren">&#9633;</button>
  <button class="window-button" id="close-window" title="Schlie&szlig;en">&#10005;</button>
</div>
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
  const bridge = window.quentorivaWindowsBridge;
  const call = (name, ...values) => { if (bridge && typeof bridge[name] === "function") bridge[name](...values); };
  const byId = (id) => document.getElementById(id);
  const app = window.quentorivaWindowsApp;
  byId("bridge-state").textContent = "Br\u00fccke: " + (app ? "vorhanden (" + app.identifier + ")" : "fehlt");

  function logEvent(name, detail) {
    const line = new Date().toLocaleTimeString("de-DE") + " " + name + " " + JSON.stringify(detail);
    byId("events").textContent = (line + "\n" + byId("events").textContent).slice(0, 4000);
  }

  let tabNumber = 0;
  function openTab() {
    tabNumber += 1;
    call("openTab", location.origin + "/plain?tab=" + tabNumber, "Tab " + tabNumber);
  }
  function showTabs(state) {
    const strip = byId("tabs");
    strip.textContent = "";
    for (const tab of state.tabs || []) {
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
  function showSettings(settings) {
    if (!settings) return;
    byId("autostart").checked = settings.autostartEnabled === true;
    byId("autostart-background").checked = settings.autostartMinimized === true;
    byId("close-behavior").value = settings.closeBehavior;
  }

  byId("new-tab").addEventListener("click", openTab);
  byId("open-tab").addEventListener("click", openTab);
  byId("minimize-window").addEventListener("click", () => call("minimizeWindow"));
  byId("maximize-window").addEventListener("click", () => call("toggleMaximizeWindow"));
  byId("close-window").addEventListener("click", () => call("closeWindow"));
  byId("drag").addEventListener("mousedown", (event) => { if (event.button === 0 && event.detail === 1) call("startWindowDragging"); });
  byId("drag").addEventListener("dblclick", () => call("toggleMaximizeWindow"));
  byId("reset-position").addEventListener("click", () => call("resetWindowPosition"));
  byId("passkey-login").addEventListener("click", () => call("startPasskeyLogin"));
  byId("autostart").addEventListener("change", (event) => call("setAutostart", event.target.checked));
  byId("autostart-background").addEventListener("change", (event) => call("setAutostartBackground", event.target.checked));
  byId("close-behavior").addEventListener("change", (event) => call("setCloseBehavior", event.target.value));

  document.addEventListener("quentoriva:windows-tabs-state", (event) => { showTabs(event.detail); logEvent("tabs-state", event.detail); });
  document.addEventListener("quentoriva:windows-system-settings", (event) => { showSettings(event.detail); logEvent("system-settings", event.detail); });
  document.addEventListener("quentoriva:windows-system-settings-result", (event) => {
    byId("settings-result").textContent = event.detail.message;
    logEvent("system-settings-result", event.detail);
  });
  document.addEventListener("quentoriva:windows-window-state", (event) => {
    byId("maximize-window").innerHTML = event.detail.maximized ? "&#10064;" : "&#9633;";
    logEvent("window-state", event.detail);
  });
  showSettings(window.quentorivaWindowsSystemSettings);
  showTabs({ activeId: "main", tabs: [{ id: "main", primary: true }] });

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
    requestAnimationFrame(() => requestAnimationFrame(() => report("page-shown", { app: typeof app })));
  }
  window.addEventListener("load", () => {
    call("requestTabsState");
    call("requestSystemSettings");
    call("requestWindowState");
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

}  // namespace qv::test
