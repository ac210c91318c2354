// Every bridge method: the route it navigates to and its query keys and values, in order, including
// the arguments it refuses; the run's secret on every address and nowhere else.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { config, launchBrowser, openHarness, routes } from "./support.mjs";

const queryFixture = JSON.parse(
  fs.readFileSync(new URL("../fixtures/bridge_query_values.json", import.meta.url), "utf8"),
);

const emptyConnection = [
  ["serverRtt", ""],
  ["jitter", ""],
  ["effectiveType", ""],
  ["downlink", ""],
  ["browserRtt", ""],
  ["connectionType", "unknown"],
  ["label", ""],
  ["text", ""],
];

// [method, arguments (a function of nothing, evaluated in the page), route or null for refused, pairs after sourceTab]
const rows = [
  ["openDocument", "['/bericht/?id=1']", routes.documentOpen, [["url", "/bericht/?id=1"]]],
  ["openDocument", "[]", routes.documentOpen, [["url", ""]]],
  ["openExternal", "['https://example.org/a b']", routes.externalOpen, [["url", "https://example.org/a b"]]],
  ["openExternal", "[0]", routes.externalOpen, [["url", ""]]],
  ["updateConnectionStatus", "['slow']", routes.statusConnection, [["quality", "slow"], ...emptyConnection]],
  ["updateConnectionStatus", "[]", routes.statusConnection, [["quality", "unknown"], ...emptyConnection]],
  [
    "updateConnectionStatus",
    "[{quality: 'good', serverRtt: 12.6, jitter: -3, effectiveType: '4g', downlink: 1.55, browserRtt: '40', connectionType: 'wifi', label: 'Gut', text: 'Alles gut'}]",
    routes.statusConnection,
    [
      ["quality", "good"],
      ["serverRtt", "13"],
      ["jitter", "0"],
      ["effectiveType", "4g"],
      ["downlink", "1.55"],
      ["browserRtt", "40"],
      ["connectionType", "wifi"],
      ["label", "Gut"],
      ["text", "Alles gut"],
    ],
  ],
  [
    "updateConnectionStatus",
    "[{serverRtt: null, jitter: '', downlink: -2, browserRtt: 'abc'}]",
    routes.statusConnection,
    [
      ["quality", "unknown"],
      ["serverRtt", ""],
      ["jitter", ""],
      ["effectiveType", ""],
      ["downlink", "0"],
      ["browserRtt", ""],
      ["connectionType", "unknown"],
      ["label", ""],
      ["text", ""],
    ],
  ],
  ["requestSystemSettings", "[]", routes.systemSettingsRefresh, []],
  ["setAutostart", "[true]", routes.systemSettingsAutostart, [["enabled", "1"]]],
  ["setAutostart", "['true']", routes.systemSettingsAutostart, [["enabled", "0"]]],
  ["setAutostartBackground", "[true]", routes.systemSettingsAutostartBackground, [["enabled", "1"]]],
  ["setAutostartBackground", "[1]", routes.systemSettingsAutostartBackground, [["enabled", "0"]]],
  ["setCloseBehavior", "['background']", routes.systemSettingsCloseBehavior, [["value", "background"]]],
  ["setCloseBehavior", "['quit']", routes.systemSettingsCloseBehavior, [["value", "quit"]]],
  ["setCloseBehavior", "['Quit']", null, []],
  ["setCloseBehavior", "[]", null, []],
  ["resetWindowPosition", "[]", routes.systemWindowReset, []],
  ["minimizeWindow", "[]", routes.windowMinimize, []],
  ["toggleMaximizeWindow", "[]", routes.windowToggleMaximize, []],
  ["closeWindow", "[]", routes.windowClose, []],
  ["startWindowDragging", "[]", routes.windowStartDragging, []],
  ["requestWindowState", "[]", routes.windowState, []],
  ["writePerformanceLog", "[{page: '/kurs/', ms: 12}]", routes.performanceLog, [["payload", '{"page":"/kurs/","ms":12}']]],
  ["writePerformanceLog", "[]", routes.performanceLog, [["payload", "{}"]]],
  ["writePerformanceLog", "[{x: 'a'.repeat(23992)}]", routes.performanceLog, [["payload", `{"x":"${"a".repeat(23992)}"}`]]],
  ["writePerformanceLog", "[{x: 'a'.repeat(23993)}]", null, []],
  ["writePerformanceLog", "[(() => { const o = {}; o.self = o; return o; })()]", null, []],
  ["writePerformanceLog", "[() => 1]", null, []],
  [
    "writeCrashReport",
    "[{type: 't', message: 'm', stack: 's'.repeat(7000), details: {a: 1}, performance: 'p'.repeat(23000)}]",
    routes.diagnosticsReport,
    [["payload", JSON.stringify({ type: "t", message: "m", stack: "s".repeat(6000) })]],
  ],
  ["writeCrashReport", "[{type: 't', message: 'm'.repeat(24001)}]", null, []],
  ["writeCrashReport", "[(() => { const o = {}; o.self = o; return o; })()]", null, []],
  ["updateDiagnosticsSession", "[{path: '/kurs/1/'}]", routes.diagnosticsSession, [["path", "/kurs/1/"]]],
  ["updateDiagnosticsSession", "[{path: 'kurs'}]", routes.diagnosticsSession, [["path", "/"]]],
  ["updateDiagnosticsSession", "[]", routes.diagnosticsSession, [["path", "/"]]],
  ["requestDiagnosticsStatus", "[]", routes.diagnosticsStatus, []],
  ["openDiagnosticsFolder", "[]", routes.diagnosticsOpenFolder, []],
  ["clearDiagnosticsLogs", "[]", routes.diagnosticsClearConfirm, []],
  ["openTab", "['/kurs/', 'Kurs']", routes.tabsOpen, [["url", "/kurs/"], ["title", "Kurs"]]],
  ["openTab", "[]", routes.tabsOpen, [["url", ""], ["title", ""]]],
  ["activateTab", "['tab-x']", routes.tabsActivate, [["tab", "tab-x"]]],
  ["activateTab", "[null]", routes.tabsActivate, [["tab", ""]]],
  ["closeTab", "['tab-x']", routes.tabsClose, [["tab", "tab-x"]]],
  ["requestTabsState", "[]", routes.tabsState, []],
  ["navigateTab", "['tab-x', '/a/']", routes.tabsNavigate, [["tab", "tab-x"], ["url", "/a/"]]],
  ["navigateTabHistory", "['tab-x', 'back']", routes.tabsHistory, [["tab", "tab-x"], ["direction", "back"]]],
  ["navigateTabHistory", "['tab-x', 'forward']", routes.tabsHistory, [["tab", "tab-x"], ["direction", "forward"]]],
  ["navigateTabHistory", "['tab-x', 'up']", null, []],
  ["navigateTabHistory", "['tab-x']", null, []],
  ["showTabProfileMenu", "['tab-x']", routes.tabProfileMenu, [["tab", "tab-x"]]],
  ["setTaskbarProgress", "[{}]", routes.statusProgress, [["state", "none"], ["current", "0"], ["total", "100"]]],
  ["setTaskbarProgress", "[null]", routes.statusProgress, [["state", "none"], ["current", "0"], ["total", "100"]]],
  [
    "setTaskbarProgress",
    "[{state: 'paused', current: 12.5, total: 0}]",
    routes.statusProgress,
    [["state", "paused"], ["current", "13"], ["total", "1"]],
  ],
  [
    "setTaskbarProgress",
    "[{state: 'weird', current: -5, total: '50'}]",
    routes.statusProgress,
    [["state", "weird"], ["current", "0"], ["total", "50"]],
  ],
];

let browser;
let h;
before(async () => {
  browser = await launchBrowser();
  h = await openHarness(browser, {});
  await h.sendAll(0);
});
after(async () => {
  await h.close();
  await browser.close();
});

describe("bridge methods", () => {
  test("the bridge has exactly the 29 methods and is frozen", async () => {
    const shape = await h.page.evaluate(() => ({
      names: Object.keys(window.quentorivaWindowsBridge).sort(),
      frozen: Object.isFrozen(window.quentorivaWindowsBridge),
    }));
    assert.equal(shape.names.length, 29);
    assert.ok(shape.frozen);
    const tested = new Set(rows.map((r) => r[0]));
    for (const name of shape.names) {
      if (name === "startPasskeyLogin" || name === "clearPushSession") continue; // bridge_queue.test.mjs
      assert.ok(tested.has(name), `${name} has a row`);
    }
  });

  for (const [method, args, route, pairs] of rows) {
    test(`${method}(${args.length > 60 ? args.slice(0, 57) + "..." : args.slice(1, -1)})`, async () => {
      const from = h.requests.length;
      await h.page.evaluate(`window.quentorivaWindowsBridge[${JSON.stringify(method)}](...${args})`);
      const sent = await h.sendAll(from);
      if (route === null) {
        assert.deepEqual(sent.map((r) => r.path), [], "refused: nothing is sent");
        return;
      }
      assert.equal(sent.length, 1);
      const [request] = sent;
      assert.equal(request.path, route);
      assert.deepEqual(request.pairs, [["sourceTab", "main"], ...pairs]);
      assert.equal(request.secret, config.secret);
      assert.ok(request.secretLast);
    });
  }
});

describe("query encoding shared with the shell", () => {
  for (const c of queryFixture.cases) {
    test(c.name, async () => {
      const from = h.requests.length;
      await h.page.evaluate((value) => {
        const text = value.codeUnits ? String.fromCharCode(...value.codeUnits) : value.value;
        window.quentorivaWindowsBridge.openExternal(text);
      }, c);
      const [request] = await h.sendAll(from);
      const pieces = request.search.slice(1).split("&");
      assert.equal(pieces[0], "sourceTab=main");
      assert.equal(pieces[1], `url=${c.encoded}`);
      assert.equal(pieces[2], `${config.secretKey}=${config.secret}`);
      assert.equal(request.params.url, c.decoded ?? c.value);
    });
  }
});

test("the secret is not published to the page", async () => {
  const found = await h.page.evaluate((secret) => {
    const hits = [];
    for (const name of Object.getOwnPropertyNames(window)) {
      if (name === "__qvBridgeNavigations") continue; // the harness's own record of the addresses
      let value;
      try {
        value = window[name];
      } catch (_) {
        continue;
      }
      let text = "";
      try {
        text = typeof value === "function" ? Function.prototype.toString.call(value) : JSON.stringify(value) ?? "";
      } catch (_) {
        text = String(value);
      }
      if (text.includes(secret)) hits.push(name);
    }
    for (const method of Object.values(window.quentorivaWindowsBridge)) {
      if (Function.prototype.toString.call(method).includes(secret)) hits.push("bridge method source");
    }
    if (document.documentElement.outerHTML.includes(secret)) hits.push("document");
    return hits;
  }, config.secret);
  assert.deepEqual(found, []);
});
