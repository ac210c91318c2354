// The request queue: nothing leaves before the load event, then one navigation at a time, 75 ms
// apart; requests are keyed so that a newer one replaces a waiting one of the same key in its place.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { setTimeout as sleep } from "node:timers/promises";
import { childTabId, config, launchBrowser, openHarness, page, routes, serviceOrigin } from "./support.mjs";

// A page whose load event waits for the harness to release a held image.
const heldPage = page('<p>Lernen</p><img src="/__hold__.png" alt="">');
const automatic = new Set([routes.diagnosticsSession, routes.diagnosticsStatus, routes.statusProgress]);

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser.close();
});

async function openHeld(options = {}) {
  const h = await openHarness(browser, { pages: { "/": heldPage }, waitUntil: "domcontentloaded", ...options });
  return h;
}

async function call(h, calls) {
  await h.page.evaluate((list) => {
    for (const [method, ...args] of list) window.quentorivaWindowsBridge[method](...args);
  }, calls);
}

async function assertNothingSent(h) {
  await h.advance(2000);
  assert.equal(await h.startedNavigations(), 0);
  await sleep(100);
  assert.deepEqual(
    h.requests.map((r) => r.path),
    [],
    "no bridge request may leave before the load event",
  );
}

async function loadAndSend(h) {
  h.release();
  await h.page.waitForLoadState("load");
  return (await h.sendAll(0)).filter((r) => !automatic.has(r.path));
}

describe("queue before the load event", () => {
  const cases = [
    {
      name: "a repeated route request replaces the waiting one in its place",
      calls: [["minimizeWindow"], ["setAutostart", true], ["closeWindow"], ["setAutostart", false]],
      sent: [
        [routes.windowMinimize, {}],
        [routes.systemSettingsAutostart, { enabled: "0" }],
        [routes.windowClose, {}],
      ],
    },
    {
      name: "opening tabs is never merged",
      calls: [["openTab", "/a/", "A"], ["openTab", "/b/", "B"], ["openTab", "/a/", "A"]],
      sent: [
        [routes.tabsOpen, { url: "/a/", title: "A" }],
        [routes.tabsOpen, { url: "/b/", title: "B" }],
        [routes.tabsOpen, { url: "/a/", title: "A" }],
      ],
    },
    {
      name: "two waiting tab-state requests become one",
      calls: [["requestTabsState"], ["activateTab", "x"], ["requestTabsState"]],
      sent: [
        [routes.tabsState, {}],
        [routes.tabsActivate, { tab: "x" }],
      ],
    },
    {
      name: "closing two different tabs sends both; the same tab once",
      calls: [["closeTab", "tab-a"], ["closeTab", "tab-b"], ["closeTab", "tab-a"]],
      sent: [
        [routes.tabsClose, { tab: "tab-a" }],
        [routes.tabsClose, { tab: "tab-b" }],
      ],
    },
    {
      name: "navigating two tabs sends both; a repeat for one tab replaces its waiting request",
      calls: [["navigateTab", "tab-a", "/1/"], ["navigateTab", "tab-b", "/2/"], ["navigateTab", "tab-a", "/3/"]],
      sent: [
        [routes.tabsNavigate, { tab: "tab-a", url: "/3/" }],
        [routes.tabsNavigate, { tab: "tab-b", url: "/2/" }],
      ],
    },
    {
      name: "history steps are keyed by tab",
      calls: [
        ["navigateTabHistory", "tab-a", "back"],
        ["navigateTabHistory", "tab-b", "forward"],
        ["navigateTabHistory", "tab-a", "forward"],
      ],
      sent: [
        [routes.tabsHistory, { tab: "tab-a", direction: "forward" }],
        [routes.tabsHistory, { tab: "tab-b", direction: "forward" }],
      ],
    },
    {
      name: "activating is keyed by the route alone",
      calls: [["activateTab", "tab-a"], ["activateTab", "tab-b"]],
      sent: [[routes.tabsActivate, { tab: "tab-b" }]],
    },
    {
      name: "crash reports are never merged",
      calls: [["writeCrashReport", { type: "x" }], ["writeCrashReport", { type: "x" }]],
      sent: [
        [routes.diagnosticsReport, { payload: '{"type":"x"}' }],
        [routes.diagnosticsReport, { payload: '{"type":"x"}' }],
      ],
    },
  ];

  for (const c of cases) {
    test(c.name, async () => {
      const h = await openHeld();
      try {
        await call(h, c.calls);
        await assertNothingSent(h);
        const sent = await loadAndSend(h);
        assert.deepEqual(
          sent.map((r) => [r.path, Object.fromEntries(r.pairs.filter(([k]) => k !== "sourceTab"))]),
          c.sent,
        );
        for (const r of sent) {
          assert.equal(r.origin, serviceOrigin);
          assert.equal(r.pairs[0][0], "sourceTab");
          assert.equal(r.params.sourceTab, "main");
          assert.equal(r.secret, config.secret);
          assert.ok(r.secretLast, "the secret is the last query key");
          assert.ok(r.mainFrame);
        }
      } finally {
        await h.close();
      }
    });
  }
});

describe("sending after the load event", () => {
  test("navigations start one at a time, 75 ms apart", async () => {
    const h = await openHeld();
    try {
      await call(h, [["openTab", "/1/", ""], ["openTab", "/2/", ""], ["openTab", "/3/", ""]]);
      h.release();
      await h.page.waitForLoadState("load");
      // Queue now: session, status (from the parsed document), three tabs, progress (from load).
      await h.step(1);
      assert.equal(await h.startedNavigations(), 1);
      await h.step(73);
      assert.equal(await h.startedNavigations(), 1, "the next navigation waits 75 ms");
      await h.step(3);
      assert.equal(await h.startedNavigations(), 2);
      await h.sendAll(0);
      const times = (await h.navigationTimes()).slice(0, 6);
      assert.equal(times.length, 6);
      // 75 ms spacing, then the 0 ms timer that starts the next navigation.
      for (const [i, gap] of times.slice(1).map((t, i) => [i, t - times[i]])) {
        assert.ok(gap >= 75 && gap <= 77, `gap ${i} is ${gap} ms`);
      }
      assert.deepEqual(
        h.requests.slice(0, 6).map((r) => r.path),
        [
          routes.diagnosticsSession,
          routes.diagnosticsStatus,
          routes.tabsOpen,
          routes.tabsOpen,
          routes.tabsOpen,
          routes.statusProgress,
        ],
      );
    } finally {
      await h.close();
    }
  });

  test("a tab-state request after the earlier one was sent is queued anew", async () => {
    const h = await openHarness(browser, {});
    try {
      await h.sendAll(0);
      const from = h.requests.length;
      await call(h, [["requestTabsState"]]);
      await h.sendAll(from);
      await call(h, [["requestTabsState"]]);
      const sent = await h.sendAll(from);
      assert.deepEqual(
        sent.map((r) => r.path),
        [routes.tabsState, routes.tabsState],
      );
    } finally {
      await h.close();
    }
  });

  test("the login start and the push reset go at once, without the queue or sourceTab", async () => {
    const h = await openHeld();
    try {
      await call(h, [["startPasskeyLogin"]]);
      await h.waitForRequests(1);
      await call(h, [["clearPushSession"]]);
      await h.waitForRequests(2);
      assert.deepEqual(
        h.requests.map((r) => [r.origin, r.path, r.pairs, r.secret]),
        [
          [serviceOrigin, routes.passkeyStart, [], config.secret],
          [serviceOrigin, routes.pushClear, [], config.secret],
        ],
      );
      assert.equal(new URL(config.serviceBaseAddress).pathname, "/");
      assert.ok(!h.requests[0].url.href.includes("//windows-app"), "the login address holds no doubled slash");
    } finally {
      h.release();
      await h.close();
    }
  });

  test("a child tab keeps its prelude's tab id and sends it as sourceTab", async () => {
    const h = await openHarness(browser, { tabChild: true });
    try {
      assert.equal(await h.page.evaluate(() => window.quentorivaWindowsTabId), childTabId);
      await call(h, [["requestWindowState"]]);
      const sent = await h.sendAll(0);
      assert.ok(sent.length >= 1);
      for (const r of sent) assert.equal(r.params.sourceTab, childTabId);
    } finally {
      await h.close();
    }
  });
});
