// Guards, globals, apply functions, the record as the page reads it back, the document marks and the
// title-bar strip.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import {
  config,
  foreignOrigin,
  hostileExpected,
  launchBrowser,
  openHarness,
  page,
  routes,
  scripts,
  serviceOrigin,
  wwwOrigin,
} from "./support.mjs";

// The diagnostics status the page holds until the shell sends one.
const defaultDiagnosticsStatus = {
  logDirectory: "",
  fileCount: 0,
  totalBytes: 0,
  crashReportCount: 0,
  lastCrashAtUnixMs: null,
  previousSessionUnexpected: false,
};

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser.close();
});

async function withHarness(options, body) {
  const h = await openHarness(browser, options);
  try {
    await body(h);
  } finally {
    await h.close();
  }
}

const probeGlobals = () => ({
  bridge: typeof window.quentorivaWindowsBridge,
  native: typeof window.quentorivaNativeWindowsApp,
  app: typeof window.quentorivaWindowsApp,
  tabId: typeof window.quentorivaWindowsTabId,
  marked: document.documentElement.classList.contains("quentoriva-native-windows"),
  titlebar: document.documentElement.classList.contains("trelvin-windows-titlebar-active"),
});

describe("guards", () => {
  test("a subframe of the service gets nothing; its top frame gets the bridge", async () => {
    const pages = { "/": page('<iframe src="/frame/"></iframe>'), "/frame/": page("<p>Rahmen</p>") };
    await withHarness({ pages }, async (h) => {
      const frame = h.page.frames().find((f) => f.url().endsWith("/frame/"));
      assert.ok(frame, "the iframe loaded");
      await frame.waitForLoadState("load");
      assert.deepEqual(await frame.evaluate(probeGlobals), {
        bridge: "undefined",
        native: "undefined",
        app: "undefined",
        tabId: "undefined",
        marked: false,
        titlebar: false,
      });
      assert.deepEqual(await h.page.evaluate(probeGlobals), {
        bridge: "object",
        native: "boolean",
        app: "object",
        tabId: "string",
        marked: true,
        titlebar: true,
      });
    });
  });

  const origins = [
    ["the bare service origin", serviceOrigin, true],
    ["the www. service origin", wwwOrigin, true],
    ["a foreign origin", foreignOrigin, false],
    ["plain http on the service host", `http://${config.serviceHost}`, false],
    ["the service host on another port", `${serviceOrigin}:8443`, false],
  ];
  for (const [name, origin, expected] of origins) {
    test(`${name}: ${expected ? "bridge" : "nothing"}`, async () => {
      const pages = { [`${origin}/`]: page("<p>Seite</p>") };
      await withHarness({ pages, origin }, async (h) => {
        const seen = await h.page.evaluate(probeGlobals);
        assert.equal(seen.bridge === "object", expected);
        assert.equal(seen.native === "boolean", expected);
        assert.equal(seen.marked, expected);
        assert.equal(seen.titlebar, expected);
      });
    });
  }
});

describe("globals", () => {
  const table = [
    ["quentorivaWindowsTabId", "value", true],
    ["quentorivaWindowsApp", "value", true],
    ["quentorivaNativeWindowsApp", "value", true],
    ["quentorivaWindowsSystemSettings", "getter", true],
    ["__quentorivaApplyWindowsSystemSettings", "value", false],
    ["__quentorivaApplyWindowsSystemSettingsResult", "value", false],
    ["quentorivaWindowsDiagnosticsStatus", "getter", true],
    ["__quentorivaApplyWindowsDiagnosticsStatus", "value", false],
    ["__quentorivaApplyWindowsDiagnosticsResult", "value", false],
    ["quentorivaWindowsWindowState", "getter", true],
    ["__quentorivaApplyWindowsWindowState", "value", false],
    ["quentorivaWindowsNetwork", "getter", true],
    ["__quentorivaApplyWindowsNetworkProfile", "value", false],
    ["quentorivaWindowsBridge", "value", true],
    ["quentorivaWindowsDiagnostics", "value", true],
    ["quentorivaWindowsStartupOverlay", "value", false],
  ];

  test("resist assignment, delete and redefinition", async () => {
    await withHarness({ overlay: true }, async (h) => {
      const results = await h.page.evaluate((names) => {
        return names.map(([name]) => {
          const before = window[name];
          const descriptor = Object.getOwnPropertyDescriptor(window, name);
          const attempts = {};
          const tries = {
            strictAssign: () => {
              "use strict";
              window[name] = "replaced";
            },
            strictDelete: () => {
              "use strict";
              delete window[name];
            },
            redefine: () => Object.defineProperty(window, name, { value: "replaced" }),
            redefineGetter: () => Object.defineProperty(window, name, { get: () => "replaced" }),
            sloppyAssign: new Function("name", "window[name] = 'replaced'; return window[name];"),
          };
          for (const [label, attempt] of Object.entries(tries)) {
            try {
              attempt(name);
              attempts[label] = "no error";
            } catch (error) {
              attempts[label] = error.constructor.name;
            }
          }
          return {
            name,
            kind: descriptor ? ("get" in descriptor ? "getter" : "value") : "missing",
            enumerable: descriptor ? descriptor.enumerable : null,
            configurable: descriptor ? descriptor.configurable : null,
            writable: descriptor && "value" in descriptor ? descriptor.writable : false,
            setter: descriptor && "set" in descriptor ? typeof descriptor.set : "undefined",
            unchanged: window[name] === before,
            attempts,
          };
        });
      }, table);
      for (const [i, [name, kind, enumerable]] of table.entries()) {
        const r = results[i];
        assert.equal(r.kind, kind, name);
        assert.equal(r.enumerable, enumerable, name);
        assert.equal(r.configurable, false, name);
        assert.equal(r.writable, false, name);
        assert.equal(r.setter, "undefined", name);
        assert.ok(r.unchanged, `${name} keeps its value`);
        assert.deepEqual(
          r.attempts,
          {
            strictAssign: "TypeError",
            strictDelete: "TypeError",
            redefine: "TypeError",
            redefineGetter: "TypeError",
            sloppyAssign: "no error",
          },
          name,
        );
      }
    });
  });

  test("initial published values", async () => {
    await withHarness({}, async (h) => {
      const seen = await h.page.evaluate(() => ({
        app: window.quentorivaWindowsApp,
        appFrozen: Object.isFrozen(window.quentorivaWindowsApp),
        nestedFrozen: Object.isFrozen(window.quentorivaWindowsApp.pushRegistration),
        settingsIsRecords: window.quentorivaWindowsSystemSettings === window.quentorivaWindowsApp.systemSettings,
        settings: window.quentorivaWindowsSystemSettings,
        diagnostics: window.quentorivaWindowsDiagnosticsStatus,
        windowState: window.quentorivaWindowsWindowState,
        network: window.quentorivaWindowsNetwork,
        frozen: [
          window.quentorivaWindowsSystemSettings,
          window.quentorivaWindowsDiagnosticsStatus,
          window.quentorivaWindowsWindowState,
          window.quentorivaWindowsNetwork,
          window.quentorivaWindowsDiagnostics,
        ].every((v) => Object.isFrozen(v)),
        tabId: window.quentorivaWindowsTabId,
        native: window.quentorivaNativeWindowsApp,
        overlay: window.quentorivaWindowsStartupOverlay,
      }));
      assert.deepEqual(seen.app, config.record);
      assert.ok(seen.appFrozen);
      assert.equal(seen.nestedFrozen, false);
      assert.ok(seen.settingsIsRecords);
      assert.deepEqual(seen.settings, { autostartEnabled: true, autostartMinimized: false, closeBehavior: "background" });
      assert.deepEqual(seen.diagnostics, defaultDiagnosticsStatus);
      assert.deepEqual(seen.windowState, { maximized: false });
      assert.deepEqual(seen.network, {
        connected: null,
        connectionType: "unknown",
        connectivity: "unknown",
        signalBars: null,
        metered: false,
        roaming: false,
      });
      assert.ok(seen.frozen);
      assert.equal(seen.tabId, "main");
      assert.equal(seen.native, true);
      assert.equal(seen.overlay, undefined, "no overlay object once the session has shown it");
    });
  });
});

describe("apply functions", () => {
  // [function, argument (page expression), event topic, getter or null, expected value]
  const defaultsNetwork = {
    connected: null,
    connectionType: "unknown",
    connectivity: "unknown",
    signalBars: null,
    metered: false,
    roaming: false,
  };
  const rows = [
    [
      "__quentorivaApplyWindowsSystemSettings",
      "{autostartEnabled: true, autostartMinimized: 'true', closeBehavior: 'quit'}",
      "system-settings",
      "quentorivaWindowsSystemSettings",
      { autostartEnabled: true, autostartMinimized: false, closeBehavior: "quit" },
    ],
    [
      "__quentorivaApplyWindowsSystemSettings",
      "{closeBehavior: 'Quit', autostartMinimized: true}",
      "system-settings",
      "quentorivaWindowsSystemSettings",
      { autostartEnabled: false, autostartMinimized: true, closeBehavior: "ask" },
    ],
    [
      "__quentorivaApplyWindowsSystemSettings",
      "undefined",
      "system-settings",
      "quentorivaWindowsSystemSettings",
      { autostartEnabled: false, autostartMinimized: false, closeBehavior: "ask" },
    ],
    [
      "__quentorivaApplyWindowsSystemSettingsResult",
      "{success: true, message: 'Gespeichert'}",
      "system-settings-result",
      null,
      { success: true, message: "Gespeichert" },
    ],
    [
      "__quentorivaApplyWindowsSystemSettingsResult",
      "{success: 'true', message: 0}",
      "system-settings-result",
      null,
      { success: false, message: "" },
    ],
    [
      "__quentorivaApplyWindowsDiagnosticsStatus",
      "{logDirectory: 'C:\\\\Logs', fileCount: '3.6', totalBytes: -5, crashReportCount: Infinity, lastCrashAtUnixMs: 1700000000000.4, previousSessionUnexpected: true}",
      "diagnostics-status",
      "quentorivaWindowsDiagnosticsStatus",
      {
        logDirectory: "C:\\Logs",
        fileCount: 4,
        totalBytes: 0,
        crashReportCount: 0,
        lastCrashAtUnixMs: 1700000000000,
        previousSessionUnexpected: true,
      },
    ],
    [
      "__quentorivaApplyWindowsDiagnosticsStatus",
      "{fileCount: 'x', lastCrashAtUnixMs: 0, previousSessionUnexpected: 'true'}",
      "diagnostics-status",
      "quentorivaWindowsDiagnosticsStatus",
      defaultDiagnosticsStatus,
    ],
    [
      "__quentorivaApplyWindowsDiagnosticsResult",
      "{success: false, message: 'Fehlgeschlagen'}",
      "diagnostics-result",
      null,
      { success: false, message: "Fehlgeschlagen" },
    ],
    ["__quentorivaApplyWindowsWindowState", "{maximized: true}", "window-state", "quentorivaWindowsWindowState", { maximized: true }],
    ["__quentorivaApplyWindowsWindowState", "{maximized: 1}", "window-state", "quentorivaWindowsWindowState", { maximized: false }],
    [
      "__quentorivaApplyWindowsNetworkProfile",
      "{connected: true, connectionType: 'wifi', connectivity: 'internet', signalBars: 7, metered: true, roaming: 'yes'}",
      "network-profile",
      "quentorivaWindowsNetwork",
      { connected: true, connectionType: "wifi", connectivity: "internet", signalBars: 5, metered: true, roaming: false },
    ],
    [
      "__quentorivaApplyWindowsNetworkProfile",
      "{connected: 'yes', connectionType: 'WIFI', connectivity: 'constrained', signalBars: '2.6'}",
      "network-profile",
      "quentorivaWindowsNetwork",
      { ...defaultsNetwork, connectivity: "constrained", signalBars: 3 },
    ],
    ["__quentorivaApplyWindowsNetworkProfile", "{signalBars: null}", "network-profile", "quentorivaWindowsNetwork", defaultsNetwork],
    [
      "__quentorivaApplyWindowsNetworkProfile",
      "{connected: false, signalBars: -3}",
      "network-profile",
      "quentorivaWindowsNetwork",
      { ...defaultsNetwork, connected: false, signalBars: 0 },
    ],
    ["__quentorivaApplyWindowsNetworkProfile", "undefined", "network-profile", "quentorivaWindowsNetwork", defaultsNetwork],
  ];

  let h;
  before(async () => {
    h = await openHarness(browser, {});
  });
  after(async () => {
    await h.close();
  });

  for (const [fn, argument, topic, getter, expected] of rows) {
    test(`${fn}(${argument})`, async () => {
      const seen = await h.page.evaluate(
        ({ fn, argument, topic, getter }) => {
          const events = [];
          const listener = (event) => events.push(event.detail);
          document.addEventListener(`quentoriva:windows-${topic}`, listener);
          const before = getter ? null : JSON.stringify(window.quentorivaWindowsSystemSettings);
          window[fn](new Function(`return (${argument});`)());
          document.removeEventListener(`quentoriva:windows-${topic}`, listener);
          return {
            count: events.length,
            detail: events[0],
            frozen: Object.isFrozen(events[0]),
            stored: getter ? window[getter] === events[0] : JSON.stringify(window.quentorivaWindowsSystemSettings) === before,
          };
        },
        { fn, argument, topic, getter },
      );
      assert.equal(seen.count, 1);
      assert.deepEqual(seen.detail, expected);
      assert.ok(seen.frozen, "the detail is frozen");
      assert.ok(seen.stored, getter ? "the getter returns the new value" : "results are not stored");
    });
  }
});

describe("the record as the page reads it", () => {
  test("a hostile record injected at document start reads back unchanged", async () => {
    await withHarness({ script: "hostile" }, async (h) => {
      const seen = await h.page.evaluate(() => ({
        app: window.quentorivaWindowsApp,
        hostile: window.__hostile,
        scripts: document.scripts.length,
        runtime: document.documentElement.getAttribute("data-quentoriva-runtime"),
        version: document.documentElement.getAttribute("data-quentoriva-app-version"),
      }));
      assert.deepEqual(seen.app, hostileExpected);
      assert.equal(seen.hostile, undefined);
      assert.equal(seen.scripts, 0);
      assert.equal(seen.runtime, hostileExpected.runtime);
      assert.equal(seen.version, hostileExpected.version);
      assert.ok(seen.app.invalidUtf8.includes("\ufffd"));
    });
  });

  test("the same script inside a script element of a page reads back unchanged", async () => {
    const pages = { "/": `<!doctype html><html><head><script>${scripts.hostile}</script></head><body><p>x</p></body></html>` };
    await withHarness({ pages, script: null }, async (h) => {
      const seen = await h.page.evaluate(() => ({
        app: window.quentorivaWindowsApp,
        hostile: window.__hostile,
        scripts: document.scripts.length,
        text: document.body.textContent,
      }));
      assert.deepEqual(seen.app, hostileExpected);
      assert.equal(seen.hostile, undefined);
      assert.equal(seen.scripts, 1, "the script element was not cut short by the record");
      assert.equal(seen.text, "x");
    });
  });
});

describe("document marks and layout", () => {
  test("marks, ready event and console line", async () => {
    const extraInit = () => {
      document.addEventListener("quentoriva:windows-app-ready", (event) => {
        window.__qvReady = { detail: event.detail, same: event.detail === window.quentorivaWindowsApp };
      });
    };
    await withHarness({ extraInit }, async (h) => {
      const seen = await h.page.evaluate(() => {
        const root = document.documentElement;
        return {
          classes: ["quentoriva-native-app", "quentoriva-native-windows"].every((c) => root.classList.contains(c)),
          app: root.getAttribute("data-quentoriva-app"),
          runtime: root.getAttribute("data-quentoriva-runtime"),
          version: root.getAttribute("data-quentoriva-app-version"),
          ready: window.__qvReady,
          scrollbarStyles: document.querySelectorAll("#quentoriva-windows-scrollbar-styles").length,
          gutter: getComputedStyle(root).scrollbarGutter,
        };
      });
      assert.ok(seen.classes);
      assert.equal(seen.app, "windows");
      assert.equal(seen.runtime, "testruntime");
      assert.equal(seen.version, "0.2.0");
      assert.deepEqual(seen.ready.detail, config.record);
      assert.ok(seen.ready.same);
      assert.equal(seen.scrollbarStyles, 1);
      assert.equal(seen.gutter, "stable");
      assert.ok(h.messages.some((m) => m.startsWith("QuenToriva Windows-App erkannt:")));
    });
  });

  test("the scrollbar sheet is not added when its id exists", async () => {
    const pages = { "/": page("<p>x</p>", { head: '<style id="quentoriva-windows-scrollbar-styles">/* site */</style>' }) };
    await withHarness({ pages }, async (h) => {
      const styles = await h.page.evaluate(() =>
        [...document.querySelectorAll("#quentoriva-windows-scrollbar-styles")].map((s) => s.textContent),
      );
      assert.deepEqual(styles, ["/* site */"]);
    });
  });

  const strip = () => {
    const root = document.documentElement;
    const before = getComputedStyle(root, "::before");
    return {
      active: root.classList.contains("trelvin-windows-titlebar-active"),
      content: before.content,
      position: before.position,
      height: before.height,
      top: before.top,
      bodyPadding: getComputedStyle(document.body).paddingTop,
      variable: getComputedStyle(root).getPropertyValue("--trelvin-windows-titlebar-height").trim(),
      safeTop: getComputedStyle(root).getPropertyValue("--safe-top").trim(),
      marker: root.getAttribute("data-quentoriva-early-titlebar-css"),
      rootStyles: root.querySelectorAll(":scope > style").length,
    };
  };

  test("the main web view reserves a 46 px title-bar strip", async () => {
    await withHarness({}, async (h) => {
      const seen = await h.page.evaluate(strip);
      assert.deepEqual(
        { ...seen, safeTop: undefined },
        {
          active: true,
          content: '""',
          position: "fixed",
          height: "46px",
          top: "0px",
          bodyPadding: "46px",
          variable: "46px",
          safeTop: undefined,
          marker: "1",
          rootStyles: 0, // a constructed sheet, no style element
        },
      );
      assert.ok(seen.safeTop.length > 0, "the site's --safe-top is set");
    });
  });

  test("a child tab reserves no strip", async () => {
    await withHarness({ tabChild: true }, async (h) => {
      const seen = await h.page.evaluate(strip);
      assert.equal(seen.active, false);
      assert.equal(seen.content, "none");
      assert.equal(seen.bodyPadding, "0px");
      assert.equal(seen.marker, null);
    });
  });
});

describe("each section is guarded", () => {
  test("refused storage and missing stylesheet APIs leave the bridge working", async () => {
    const extraInit = () => {
      Object.defineProperty(window, "sessionStorage", {
        get() {
          throw new DOMException("verweigert", "SecurityError");
        },
      });
      Object.defineProperty(window, "CSSStyleSheet", { value: undefined });
      Object.defineProperty(Document.prototype, "adoptedStyleSheets", {
        get() {
          throw new TypeError("keine Stylesheets");
        },
        set() {
          throw new TypeError("keine Stylesheets");
        },
      });
      Object.defineProperty(Navigator.prototype, "serviceWorker", {
        get() {
          throw new DOMException("verweigert", "SecurityError");
        },
      });
    };
    await withHarness({ extraInit, overlay: true }, async (h) => {
      const seen = await h.page.evaluate(() => ({
        bridge: typeof window.quentorivaWindowsBridge,
        overlayActive: window.quentorivaWindowsStartupOverlay && window.quentorivaWindowsStartupOverlay.isActive(),
        rootStyles: document.documentElement.querySelectorAll(":scope > style").length,
        stripHeight: getComputedStyle(document.documentElement, "::before").height,
      }));
      assert.equal(seen.bridge, "object");
      assert.equal(seen.overlayActive, true, "a storage that throws leaves the overlay active");
      assert.equal(seen.rootStyles, 2, "overlay and title-bar sheets fall back to style elements");
      assert.equal(seen.stripHeight, "46px");
      await h.page.evaluate(() => window.quentorivaWindowsBridge.minimizeWindow());
      const sent = await h.sendAll(0);
      assert.ok(sent.some((r) => r.path === routes.windowMinimize));
      assert.ok(h.messages.some((m) => m.includes("Navigationsspinner-CSS konnte nicht registriert werden.")));
    });
  });
});
