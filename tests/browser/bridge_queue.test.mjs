// The request queue: nothing leaves before the load event, then one request at a time (a navigation,
// or a message where the bridge channel is offered), 75 ms apart; requests are keyed so that a newer
// one replaces a waiting one of the same key in its place.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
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

// The same rules whether a request leaves as a navigation or, where the engine offers the bridge
// channel, as a message on it.
const transports = [
  { via: "navigation", channel: false },
  { via: "channel", channel: true },
];

async function call(h, calls) {
  await h.page.evaluate((list) => {
    for (const [method, ...args] of list) window.quentorivaWindowsBridge[method](...args);
  }, calls);
}

async function assertNothingSent(h) {
  await h.advance(2000);
  // Every bridge navigation or post the page starts is counted as it starts: with none started,
  // none is on its way.
  assert.equal(await h.startedNavigations(), 0);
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

for (const { via, channel } of transports) {
  describe(`requests as a ${via}`, () => {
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
          const h = await openHeld({ channel });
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
              assert.equal(r.via, via);
            }
          } finally {
            await h.close();
          }
        });
      }
    });

    describe("sending after the load event", () => {
      test("navigations start one at a time, 75 ms apart", async () => {
        const h = await openHeld({ channel });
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
          for (const [i, gap] of times.slice(1).map((t, i) => [i, t - times[i]])) {
            assert.equal(gap, 75, `gap ${i}`);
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

      // Every timer the page script sets, and for each bridge navigation the timer whose callback
      // started it: a navigation started in a zero-delay timer nested in the spacing's timer would wait
      // for the engine's clamp of nested timers on top of the spacing, at every request.
      const timerTrace = () => {
        const apply = Reflect.apply;
        const now = Date.now;
        const set = window.setTimeout;
        const sends = [];
        let current = null;
        window.__qvQueueSends = sends;
        window.__qvOnBridgeSend = (path) => sends.push({ path, at: apply(now, Date, []), timer: current });
        window.setTimeout = function (callback, delay, ...rest) {
          if (typeof callback !== "function") return apply(set, window, [callback, delay, ...rest]);
          const timer = { delay: Number(delay) || 0, at: apply(now, Date, []) };
          const traced = function (...args) {
            const outer = current;
            current = timer;
            try {
              return apply(callback, this, args);
            } finally {
              current = outer;
            }
          };
          return apply(set, window, [traced, delay, ...rest]);
        };
        if (!window.navigation) return;
        window.navigation.addEventListener(
          "navigate",
          (event) => {
            const path = new URL(event.destination.url).pathname;
            if (path.startsWith("/windows-app/")) sends.push({ path, at: apply(now, Date, []), timer: current });
          },
          true,
        );
      };
      const tracedSends = (h) => h.page.evaluate(() => window.__qvQueueSends);

      test("each request leaves from one timer set for 75 ms after the previous send", async () => {
        const h = await openHeld({ channel, extraInit: timerTrace });
        try {
          await call(h, [["openTab", "/1/", ""], ["openTab", "/2/", ""], ["openTab", "/3/", ""], ["openTab", "/4/", ""]]);
          h.release();
          await h.page.waitForLoadState("load");
          await h.sendAll(0);
          const sends = await tracedSends(h);
          assert.ok(sends.length >= 6, `only ${sends.length} sends`);
          assert.ok(sends[0].timer, "the first send is deferred out of the caller's code");
          assert.equal(sends[0].timer.delay, 0);
          for (let i = 1; i < sends.length; i += 1) {
            const { timer } = sends[i];
            assert.ok(timer, `send ${i} comes from a timer`);
            assert.deepEqual(
              [timer.at, timer.delay, sends[i].at - sends[i - 1].at],
              [sends[i - 1].at, 75, 75],
              `send ${i} (${sends[i].path})`,
            );
          }
        } finally {
          await h.close();
        }
      });

      test("a request after a pause waits only for what is left of the spacing", async () => {
        const h = await openHarness(browser, { channel, extraInit: timerTrace });
        try {
          await h.sendAll(0);
          const waits = [];
          for (const pause of [50, 200]) {
            const before = await tracedSends(h);
            const last = before[before.length - 1].at;
            const now = await h.page.evaluate(() => Date.now());
            assert.ok(now - last < pause, `${now - last} ms passed since the last send`);
            await h.advance(last + pause - now);
            await call(h, [["openTab", `/after-${pause}/`, ""]]);
            await h.step(80);
            const sent = (await tracedSends(h)).slice(before.length);
            assert.equal(sent.length, 1, `after a pause of ${pause} ms`);
            waits.push([sent[0].timer.at - last, sent[0].timer.delay, sent[0].at - last]);
          }
          // 50 ms into the spacing: the 25 ms left; after 200 ms: at once, in a 0 ms timer.
          assert.deepEqual(waits, [
            [50, 25, 75],
            [200, 0, 200],
          ]);
        } finally {
          await h.close();
        }
      });

      // The script's clock (performance.now) as the test sets it: behind the timers' clock by a lag,
      // as a real engine's may be when a timer runs a fraction of a millisecond early. Each send is
      // noted with the script's clock and the timers' clock.
      const settableClock = () => {
        const apply = Reflect.apply;
        const performanceNow = performance.now;
        const dateNow = Date.now;
        let lag = 0;
        const scriptClock = () => apply(performanceNow, performance, []) - lag;
        Object.defineProperty(performance, "now", { value: scriptClock, writable: true, configurable: true });
        window.__qvSetClockLag = (ms) => {
          lag = ms;
        };
        const sends = [];
        window.__qvClockSends = sends;
        const note = () => sends.push({ clock: scriptClock(), at: apply(dateNow, Date, []) });
        window.__qvOnBridgeSend = note;
        if (!window.navigation) return;
        window.navigation.addEventListener(
          "navigate",
          (event) => {
            if (new URL(event.destination.url).pathname.startsWith("/windows-app/")) note();
          },
          true,
        );
      };

      test("a deadline timer that runs before the script's clock says 75 ms waits for the rest", async () => {
        const h = await openHarness(browser, { channel, extraInit: settableClock });
        try {
          await h.sendAll(0);
          const clockSends = () => h.page.evaluate(() => window.__qvClockSends);
          const before = await clockSends();
          const last = before[before.length - 1];
          await call(h, [["openTab", "/early/", ""]]);
          // The deadline's timer is set; from now on the script's clock reads half a millisecond less.
          await h.page.evaluate(() => window.__qvSetClockLag(0.5));
          await h.step(last.at + 74 - (await h.page.evaluate(() => Date.now())));
          assert.equal((await clockSends()).length, before.length, "nothing before the deadline");
          await h.step(6);
          const sent = (await clockSends()).slice(before.length);
          assert.equal(sent.length, 1);
          assert.ok(sent[0].clock - last.clock >= 75, `${sent[0].clock - last.clock} ms by the script's clock`);
          // The timer ran at 75 ms by its own clock, read 74.5 and waited one more millisecond.
          assert.equal(sent[0].at - last.at, 76);
        } finally {
          await h.close();
        }
      });

      test("a tab-state request after the earlier one was sent is queued anew", async () => {
        const h = await openHarness(browser, { channel });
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
        const h = await openHeld({ channel });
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
        const h = await openHarness(browser, { channel, tabChild: true });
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
  });
}
