// Shared harness of the browser suite: headless Debian chromium through playwright-core, fixture
// pages served for the service origin, bridge navigations recorded and answered 204, a paused clock.
import fs from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { chromium } from "playwright-core";

const fixtureDir = process.env.QV_BROWSER_FIXTURES;
if (!fixtureDir) throw new Error("QV_BROWSER_FIXTURES is not set: run the suite through ctest -L browser");

export const config = JSON.parse(fs.readFileSync(path.join(fixtureDir, "config.json"), "utf8"));
export const scripts = {
  main: fs.readFileSync(path.join(fixtureDir, "main.js"), "utf8"),
  hostile: fs.readFileSync(path.join(fixtureDir, "hostile.js"), "utf8"),
  channel: fs.readFileSync(path.join(fixtureDir, "channel.js"), "utf8"),
};
export const hostileExpected = JSON.parse(fs.readFileSync(path.join(fixtureDir, "hostile-expected.json"), "utf8"));
export const routes = config.routes;
export const serviceOrigin = new URL(config.serviceBaseAddress).origin;
export const wwwOrigin = `https://www.${config.serviceHost}`;
export const foreignOrigin = "https://foreign.example";
export const overlaySessionKey = "quentoriva.windows.startup-overlay.v1";
export const childTabId = "tab-0123456789abcdef0123456789abcdef";

// The fake clock starts here; every page sees this time at its first script.
export const clockStart = Date.UTC(2030, 0, 15, 9, 0, 0);

const onePixelPng = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
  "base64",
);

// How the harness's bridge channel hands a message out (openHarness, channel).
const channelMarker = "\u0000qv-bridge-channel ";

const bridgePrefixes = ["/windows-app/native/", "/windows-app/push/", "/windows-app/passkey/"];

// The one way the browser tests wait for what the page or the browser does in real time: asks
// `probe` every `stepMs` until its answer holds and gives that answer; once `timeoutMs` has passed,
// throws "waited N ms for WHAT" (`what` may be a function, read then).
export async function eventually(what, probe, { timeoutMs = 60000, stepMs = 5 } = {}) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const last = Date.now() >= until;
    const answer = await probe();
    if (answer) return answer;
    if (last) throw new Error(`waited ${timeoutMs} ms for ${typeof what === "function" ? what() : what}`);
    await sleep(stepMs);
  }
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

export function page(body, { head = "" } = {}) {
  return `<!doctype html><html lang="de"><head><meta charset="utf-8"><title>QuenToriva</title>${head}</head><body>${body}</body></html>`;
}

// One recorded bridge request: a navigation, or a message on the bridge channel.
function recordOf(href, mainFrame, via) {
  const url = new URL(href);
  const pairs = [...url.searchParams];
  const secret = pairs.filter(([k]) => k === config.secretKey);
  return {
    url,
    origin: url.origin,
    path: url.pathname,
    search: url.search,
    // The query pairs without the run's secret, in order.
    pairs: pairs.filter(([k]) => k !== config.secretKey),
    params: Object.fromEntries(pairs.filter(([k]) => k !== config.secretKey)),
    secret: secret.length === 1 ? secret[0][1] : null,
    secretLast: pairs.length > 0 && pairs[pairs.length - 1][0] === config.secretKey,
    mainFrame,
    via,
  };
}

// Opens a fresh context (fresh session storage) with the filled script injected at document start.
//   pages: { "/path" or "https://host/path": html }  served with 200; other service paths 404; a
//          function of the number of requests for the address gives the html, or null for a 204
//   overlay: false writes the overlay's "done" mark first, as a second document of the session would
//   tabChild: a child tab's prelude runs first (tab id, child flag, overlay mark)
//   "/__hold__.png" is answered only when release() is called (keeps the load event back)
//   "/nav-target/..." and any address with the query key qvNoContent are answered 204
//   channel: the page has the bridge channel as the GTK engine offers it (window.webkit.messageHandlers,
//            here in the page's own world, and the shell's channel script, which takes the page
//            script's requests); its messages are recorded as requests, and as sends with the page's time
//   channelLast: the channel script runs after the page script (the engine chooses the order)
export async function openHarness(browser, options = {}) {
  const {
    channel = false,
    channelLast = false,
    pages = {},
    script = "main",
    overlay = false,
    tabChild = false,
    start = "/",
    origin = serviceOrigin,
    waitUntil = "load",
    extraInit = null,
  } = options;
  const context = await browser.newContext({ locale: "de-DE", timezoneId: "Europe/Berlin" });
  const requests = [];
  let received = 0;
  const resourceHits = [];
  const pageHits = new Map();
  let releaseHold;
  const hold = new Promise((resolve) => {
    releaseHold = resolve;
  });
  let pageRef = null;

  await context.route("**/*", async (route) => {
    const request = route.request();
    const url = new URL(request.url());
    const isService = url.hostname === config.serviceHost || url.hostname === `www.${config.serviceHost}`;
    if (isService && url.protocol === "https:" && bridgePrefixes.some((p) => url.pathname.startsWith(p))) {
      requests.push(recordOf(request.url(), request.frame() === (pageRef ? pageRef.mainFrame() : null), "navigation"));
      received += 1;
      return route.fulfill({ status: 204, body: "" });
    }
    resourceHits.push(url.href);
    if (url.pathname === "/__hold__.png") {
      await hold;
      return route.fulfill({ status: 200, contentType: "image/png", body: onePixelPng });
    }
    let html = pages[url.origin + url.pathname] ?? (isService ? pages[url.pathname] : undefined);
    if (typeof html === "function") {
      pageHits.set(url.href, (pageHits.get(url.href) ?? 0) + 1);
      html = html(pageHits.get(url.href));
      if (html === null) return route.fulfill({ status: 204, body: "" });
    }
    if (url.pathname.startsWith("/nav-target/") || url.searchParams.has("qvNoContent")) {
      return route.fulfill({ status: 204, body: "" });
    }
    if (html === undefined) {
      return route.fulfill({ status: 404, contentType: "text/plain", body: "missing" });
    }
    return route.fulfill({ status: 200, contentType: "text/html; charset=utf-8", body: html });
  });

  await context.clock.install({ time: clockStart });
  await context.clock.pauseAt(clockStart + 1000);

  // Counts the clock runs each document has begun and not yet finished, so that `advance` can tell
  // a run still going on in the page from one Playwright skipped.
  await context.addInitScript(() => {
    const controller = globalThis.__pwClock && globalThis.__pwClock.controller;
    if (!controller || typeof controller.runFor !== "function") return;
    const apply = Reflect.apply;
    const then = Promise.prototype.then;
    const runFor = controller.runFor;
    const runs = { begun: 0, running: 0 };
    Object.defineProperty(controller, "__qvRuns", { value: runs });
    // A document replays the clock's log at its first clock call. Before 1.62, Playwright replays
    // what was logged after that (later runFor calls) as if the clock ran in real time, and leaves the
    // real-time timer of the document's start running once it is paused: runs logged while the clock
    // is paused only move it by their ticks, and a paused clock keeps no real-time timer, as later
    // versions do it.
    const replayLogOnce = controller._replayLogOnce;
    if (typeof replayLogOnce === "function" && Array.isArray(controller._log)) {
      controller._replayLogOnce = function () {
        const log = this._log;
        if (log.length > 0 && !this._realTime && log.every((entry) => entry.type === "runFor" || entry.type === "fastForward")) {
          for (const entry of log) this._advanceNow(this._now.ticks + entry.param);
          log.length = 0;
        } else {
          apply(replayLogOnce, this, []);
        }
        const timer = this._currentRealTimeTimer;
        if (!this._realTime && timer && !timer.promise) {
          timer.cancel();
          this._currentRealTimeTimer = undefined;
        }
      };
    }
    controller.runFor = function (ticks) {
      runs.begun += 1;
      runs.running += 1;
      let result;
      try {
        result = apply(runFor, this, [ticks]);
      } catch (error) {
        runs.running -= 1;
        throw error;
      }
      const finish = () => {
        runs.running -= 1;
      };
      return apply(then, result, [
        (value) => {
          finish();
          return value;
        },
        (error) => {
          finish();
          throw error;
        },
      ]);
    };
  });

  // Every bridge navigation the page starts (its path), with the page's (fake) time (with the
  // channel, every message it posts there instead). A capturing listener registered before the page
  // script's own, with built-ins taken before any page script runs, so that a test page replacing
  // built-ins sees none of the harness's work.
  await context.addInitScript(() => {
    const navigations = [];
    window.__qvBridgeNavigations = navigations;
    if (!window.navigation) return;
    const apply = Reflect.apply;
    const NativeURL = URL;
    const construct = Reflect.construct;
    const now = Date.now;
    const destinationOf = Object.getOwnPropertyDescriptor(NavigateEvent.prototype, "destination").get;
    const urlOf = Object.getOwnPropertyDescriptor(NavigationDestination.prototype, "url").get;
    const pathnameOf = Object.getOwnPropertyDescriptor(URL.prototype, "pathname").get;
    const startsWith = String.prototype.startsWith;
    const define = Object.defineProperty;
    const listener = (event) => {
      let path = "";
      try {
        path = apply(pathnameOf, construct(NativeURL, [apply(urlOf, apply(destinationOf, event, []), [])]), []);
      } catch (_) {
        return;
      }
      if (apply(startsWith, path, ["/windows-app/"])) {
        define(navigations, navigations.length, { value: { path, at: apply(now, Date, []) }, enumerable: true });
      }
    };
    apply(EventTarget.prototype.addEventListener, window.navigation, ["navigate", listener, true]);
  });
  if (channel) {
    // As the engine has it: one handler object per channel, postMessage on its prototype. Each post
    // is noted with the page's time where the navigations are, shown to a test's hook and handed
    // out as a console line of its own (through built-ins taken now, which a page cannot watch).
    await context.addInitScript(
      ({ name, marker }) => {
        const apply = Reflect.apply;
        const now = Date.now;
        const construct = Reflect.construct;
        const NativeURL = URL;
        const pathnameOf = Object.getOwnPropertyDescriptor(URL.prototype, "pathname").get;
        const define = Object.defineProperty;
        const debug = console.debug;
        const where = window.top === window ? "top " : "frame ";
        class UserMessageHandler {
          postMessage(message) {
            const sends = window.__qvBridgeNavigations;
            const path = apply(pathnameOf, construct(NativeURL, [message]), []);
            define(sends, sends.length, { value: { path, at: apply(now, Date, []) }, enumerable: true });
            if (typeof window.__qvOnBridgeSend === "function") window.__qvOnBridgeSend(path);
            apply(debug, console, [marker + where + message]);
          }
        }
        define(window, "webkit", {
          value: { messageHandlers: { [name]: new UserMessageHandler() } },
          writable: true,
          configurable: true,
        });
      },
      { name: config.bridgeChannel, marker: channelMarker },
    );
  }
  if (tabChild) {
    await context.addInitScript(
      ({ key, tabId }) => {
        try {
          window.sessionStorage.setItem(key, "done");
        } catch (_) {}
        Object.defineProperty(window, "quentorivaWindowsTabId", { value: tabId, enumerable: true });
        Object.defineProperty(window, "quentorivaWindowsTabChild", { value: true, enumerable: false });
      },
      { key: overlaySessionKey, tabId: childTabId },
    );
  } else if (!overlay) {
    await context.addInitScript((key) => {
      try {
        window.sessionStorage.setItem(key, "done");
      } catch (_) {}
    }, overlaySessionKey);
  }
  if (extraInit) await context.addInitScript(extraInit);
  if (channel && !channelLast) await context.addInitScript({ content: scripts.channel });
  if (script) await context.addInitScript({ content: scripts[script] });
  if (channel && channelLast) await context.addInitScript({ content: scripts.channel });

  const tab = await context.newPage();
  pageRef = tab;
  const messages = [];
  tab.on("console", (message) => {
    const text = message.text();
    if (!text.startsWith(channelMarker)) return messages.push(text);
    const [where, href] = text.slice(channelMarker.length).split(" ");
    requests.push(recordOf(href, where === "top", "channel"));
    received += 1;
  });
  tab.on("pageerror", (error) => messages.push(`pageerror: ${error.message}`));
  if (start !== null) await tab.goto(new URL(start, origin).href, { waitUntil });

  const harness = {
    context,
    page: tab,
    clock: context.clock,
    requests,
    resourceHits,
    messages,
    release: () => releaseHold(),
    bridge(route) {
      return requests.filter((r) => r.path === route);
    },
    // Runs the page's clock by exactly `ms` (at least 1) and waits until it got there with every run
    // finished. Playwright skips a clock call while the frame has a navigation pending (a bridge
    // request on its way to its 204) and stops waiting for one during which a navigation starts,
    // while the page goes on running it. runFor is relative, so a call is made again only when no
    // run is going on in the page, and only for what is left: the clock never passes start + ms.
    async advance(ms, timeoutMs = 30000) {
      if (!Number.isInteger(ms) || ms < 1) throw new Error("advance by a whole number of at least 1 ms");
      const probe = () =>
        tab.evaluate(() => {
          const runs = globalThis.__pwClock && globalThis.__pwClock.controller.__qvRuns;
          return { now: Date.now(), begun: runs ? runs.begun : -1, running: runs ? runs.running : -1 };
        });
      let state = await probe();
      if (state.begun < 0) throw new Error("the page has no clock run counter");
      const start = state.now;
      const target = start + ms;
      let issued = -Infinity;
      await eventually(
        () => `the page clock at ${target}: it stands at ${state.now} (${state.running} runs going on)`,
        async () => {
          if (state.now > target || state.now < start) {
            throw new Error(`the page clock stands at ${state.now}, ${state.now - target} ms off ${target}`);
          }
          if (state.running === 0) {
            if (state.now === target) return true;
            // Playwright notes even a skipped call for later documents: retry at a modest pace.
            if (Date.now() - issued > 40) {
              issued = Date.now();
              await context.clock.runFor(target - state.now);
            }
          }
          state = await probe();
          return state.now === target && state.running === 0;
        },
        { timeoutMs },
      );
    },
    // Waits in real time until at least `count` bridge requests arrived.
    async waitForRequests(count, timeoutMs = 5000) {
      await eventually(
        () => `${count} bridge requests, got ${requests.length}: ${requests.map((r) => r.path).join(", ")}`,
        () => requests.length >= count,
        { timeoutMs },
      );
    },
    async startedNavigations() {
      return tab.evaluate(() => window.__qvBridgeNavigations.length);
    },
    // Runs the clock in steps shorter than the spacing, so that each step starts at most one
    // navigation, and waits after each step until the navigations started have arrived.
    async step(ms = 40) {
      await this.advance(ms);
      const started = await this.startedNavigations();
      await eventually(
        () => `${started} bridge navigations started to arrive, ${received} arrived`,
        () => received >= started,
        { stepMs: 2 },
      );
    },
    // Sends everything queued so far: queues a sentinel with its own unique key and steps the clock
    // until it arrives; returns the requests since `from` without the sentinel. The queue is first
    // in, first out, so nothing queued earlier is left behind.
    async sendAll(from = requests.length, timeoutMs = 60000) {
      await tab.evaluate(() => window.quentorivaWindowsBridge.openTab("about:blank", "__sentinel__"));
      const until = Date.now() + timeoutMs;
      for (;;) {
        const index = requests.findIndex((r, i) => i >= from && r.params.title === "__sentinel__");
        if (index >= 0) {
          requests.splice(index, 1);
          return requests.slice(from);
        }
        if (Date.now() > until) throw new Error("the sentinel request never arrived");
        await this.step();
      }
    },
    async navigationTimes() {
      return tab.evaluate(() => window.__qvBridgeNavigations.map((n) => n.at));
    },
    async close() {
      await context.unrouteAll({ behavior: "ignoreErrors" });
      for (const open of context.pages()) await open.close();
      await context.close();
    },
  };
  return harness;
}
