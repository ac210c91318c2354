// Navigation feedback: the spinner's positive and negative cases, its suppression after bridge
// navigations, F5, and external links handed to the shell.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { config, eventually, foreignOrigin, launchBrowser, openHarness, page, routes, serviceOrigin, wwwOrigin } from "./support.mjs";

const linksPage = page(`
  <a id="same" href="/nav-target/a">same origin</a>
  <a id="self" href="/nav-target/b" target="_SELF">target _SELF</a>
  <a id="nested" href="/nav-target/c"><span id="nested-span">inner element</span></a>
  <a id="www" href="${wwwOrigin}/nav-target/d">www host</a>
  <a id="hash" href="#part">fragment only</a>
  <a id="fragment" href="/#other">same path, other fragment</a>
  <a id="blank" href="/nav-target/e" target="_blank">new window</a>
  <a id="download" href="/nav-target/f" download>download</a>
  <a id="opt-out" href="/nav-target/g" data-no-windows-navigation-spinner>opted out</a>
  <a id="cancelled" href="/nav-target/h">cancelled by the site</a>
  <a id="empty" href="  ">empty</a>
  <a id="script" href="javascript:void(0)">script</a>
  <a id="foreign" href="${foreignOrigin}/nav-target/i">foreign</a>
  <form id="form-get" action="/nav-target/form"><button id="submit-get">go</button></form>
  <form id="form-no-action"><input type="hidden" name="qvNoContent" value="1"><button id="submit-no-action">go</button></form>
  <form id="form-dialog" method="dialog"><button id="submit-dialog">go</button></form>
  <form id="form-blank" action="/nav-target/form-blank" target="_blank"><button id="submit-blank">go</button></form>
  <form id="form-opt-out" action="/nav-target/form-opt-out" data-no-windows-navigation-spinner><button id="submit-opt-out">go</button></form>
  <form id="form-foreign" action="${foreignOrigin}/nav-target/post"><button id="submit-foreign">go</button></form>
  <form id="form-cancelled" action="/nav-target/form-cancelled"><button id="submit-cancelled">go</button></form>
  <script>
    document.getElementById("cancelled").addEventListener("click", (e) => e.preventDefault());
    document.getElementById("form-cancelled").addEventListener("submit", (e) => e.preventDefault());
  </script>
`);

const spinnerState = () => ({
  pending: document.documentElement.classList.contains("quentoriva-windows-navigation-pending"),
  busy: document.documentElement.getAttribute("aria-busy"),
});

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser.close();
});

describe("navigation spinner", () => {
  let h;
  before(async () => {
    // Loaded once; a link back to the page itself (the empty one) gets no content and stays.
    h = await openHarness(browser, { pages: { "/": (hits) => (hits === 1 ? linksPage : null) } });
    await h.sendAll(0);
  });
  after(async () => {
    await h.close();
  });

  // [selector, click options, shows the spinner]
  const cases = [
    ["#same", {}, true],
    ["#self", {}, true],
    ["#nested-span", {}, true],
    ["#www", {}, false], // another origin than the page's own: loads inside, but no spinner
    ["#submit-get", {}, true],
    ["#submit-no-action", {}, true],
    ["#hash", {}, false],
    ["#fragment", {}, false],
    ["#blank", {}, false],
    ["#download", {}, false],
    ["#opt-out", {}, false],
    ["#cancelled", {}, false],
    ["#empty", {}, false],
    ["#script", {}, false],
    ["#foreign", {}, false],
    ["#same", { modifiers: ["Control"] }, false],
    ["#same", { modifiers: ["Shift"] }, false],
    ["#same", { modifiers: ["Alt"] }, false],
    ["#same", { button: "middle" }, false],
    ["#submit-dialog", {}, false],
    ["#submit-blank", {}, false],
    ["#submit-opt-out", {}, false],
    ["#submit-foreign", {}, false],
    ["#submit-cancelled", {}, false],
  ];

  for (const [selector, options, shows] of cases) {
    test(`${selector} ${JSON.stringify(options)}: ${shows ? "spinner" : "none"}`, async () => {
      // A bridge navigation just happened (the sentinel), so the page's own unload is suppressed
      // and only the click or submit handler can show the spinner.
      await h.page.evaluate(() => window.dispatchEvent(new PageTransitionEvent("pageshow")));
      await h.sendAll();
      assert.deepEqual(await h.page.evaluate(spinnerState), { pending: false, busy: null });
      const hits = h.resourceHits.length;
      await h.page.click(selector, { ...options, noWaitAfter: true });
      // The click's handlers have run once it returns; a navigation has run its unload once it has
      // reached the network.
      if (shows) await eventually("the navigation at the network", () => h.resourceHits.length > hits);
      assert.deepEqual(await h.page.evaluate(spinnerState), { pending: false, busy: null }, "deferred by a 0 ms timer");
      await h.advance(1);
      assert.deepEqual(await h.page.evaluate(spinnerState), shows ? { pending: true, busy: "true" } : { pending: false, busy: null });
    });
  }

  test("an unparsable link target is reported on the console, not thrown", async () => {
    const bad = await openHarness(browser, { pages: { "/": page('<a id="bad" href="https://[broken">unparsable</a>') } });
    try {
      await bad.sendAll(0);
      await bad.page.click("#bad", { noWaitAfter: true });
      // The browser leaves for its blocked page; the handler has written its line before that.
      const line = "[QuenToriva Windows] Navigationsziel konnte nicht gepr\u00fcft werden.";
      await eventually("the console line", () => bad.messages.some((m) => m.startsWith(line)));
      assert.deepEqual(bad.messages.filter((m) => m.startsWith("pageerror")), []);
    } finally {
      await bad.close();
    }
  });
});

describe("spinner timing", () => {
  test("unload shows it, except within 750 ms after a bridge navigation; pageshow and 15 s hide it", async () => {
    const h = await openHarness(browser, { pages: { "/": page("<p>x</p>") } });
    const unload = () => h.page.evaluate(() => window.dispatchEvent(new Event("beforeunload")));
    const shown = async () => (await h.page.evaluate(spinnerState)).pending;
    try {
      await h.sendAll(0);
      await h.advance(749 - 40);
      await unload();
      assert.equal(await shown(), false, "within the suppression");
      await h.advance(41);
      await unload();
      assert.equal(await shown(), true, "after the suppression");
      await h.page.evaluate(() => window.dispatchEvent(new PageTransitionEvent("pageshow")));
      assert.equal(await shown(), false, "pageshow hides");
      await unload();
      await h.advance(14999);
      assert.equal(await shown(), true);
      await h.advance(1);
      assert.equal(await shown(), false, "the safety timer hides after 15 s");
      await unload();
      assert.equal(await shown(), true);
      await h.page.evaluate(() => window.quentorivaWindowsBridge.minimizeWindow());
      await h.sendAll();
      assert.equal(await shown(), false, "a bridge navigation's unload hides it");
    } finally {
      await h.close();
    }
  });
});

describe("F5", () => {
  const keys = [
    ["F5", true],
    ["Shift+F5", false],
    ["Control+F5", false],
    ["Alt+F5", false],
  ];
  for (const [key, reloads] of keys) {
    test(`${key}: ${reloads ? "reloads" : "left alone"}`, async () => {
      const extraInit = () => {
        window.addEventListener("keydown", (event) => {
          window.__qvLastKey = { key: event.key, prevented: event.defaultPrevented };
        });
      };
      const h = await openHarness(browser, { pages: { "/": page("<p>x</p>") }, extraInit });
      try {
        const documents = () => h.resourceHits.filter((u) => u === `${serviceOrigin}/`).length;
        assert.equal(documents(), 1);
        await h.page.evaluate(() => {
          window.__qvMarker = 1;
        });
        await h.page.keyboard.press(key);
        if (reloads) {
          await h.page.waitForFunction(() => window.__qvMarker === undefined && document.readyState === "complete");
          assert.equal(documents(), 2);
        } else {
          assert.deepEqual(await h.page.evaluate(() => [window.__qvLastKey, window.__qvMarker]), [
            { key: "F5", prevented: false },
            1,
          ]);
        }
      } finally {
        await h.close();
      }
    });
  }
});

describe("external links", () => {
  const externalPage = page(`
    <a id="foreign-https" href="${foreignOrigin}/kurs?x=1#t">a</a>
    <a id="foreign-http" href="http://foreign.example/">b</a>
    <a id="service-http" href="http://${config.serviceHost}/kurs/">c</a>
    <a id="mailto" href="mailto:hilfe@${config.serviceHost}?subject=Frage">d</a>
    <a id="tel" href="tel:+49301234567">e</a>
    <a id="www" href="${wwwOrigin}/nav-target/w">f</a>
    <a id="relative" href="/nav-target/r">g</a>
    <a id="cancelled" href="${foreignOrigin}/cancelled">h</a>
    <script>
      window.addEventListener("click", (e) => { if (e.target.id === "cancelled") e.preventDefault(); }, true);
    </script>
  `);
  // [selector, address handed to openExternal or null]
  const cases = [
    ["#foreign-https", `${foreignOrigin}/kurs?x=1#t`],
    ["#foreign-http", "http://foreign.example/"],
    ["#service-http", `http://${config.serviceHost}/kurs/`],
    ["#mailto", `mailto:hilfe@${config.serviceHost}?subject=Frage`],
    ["#tel", "tel:+49301234567"],
    ["#www", null],
    ["#relative", null],
    ["#cancelled", null],
  ];

  let h;
  before(async () => {
    h = await openHarness(browser, { pages: { "/": externalPage } });
    await h.sendAll(0);
  });
  after(async () => {
    await h.close();
  });

  for (const [selector, opened] of cases) {
    test(`${selector}: ${opened ? "opened outside" : "stays inside"}`, async () => {
      const from = h.requests.length;
      const prevented = await h.page.evaluate((sel) => {
        let seen = null;
        const record = (event) => {
          seen = event.defaultPrevented;
          event.preventDefault(); // keep the page where it is for the next case
        };
        window.addEventListener("click", record, { once: true });
        document.querySelector(sel).click();
        return seen;
      }, selector);
      const sent = await h.sendAll(from);
      const external = sent.filter((r) => r.path === routes.externalOpen).map((r) => r.params.url);
      assert.deepEqual(external, opened ? [opened] : []);
      if (selector !== "#cancelled") assert.equal(prevented, opened !== null);
    });
  }
});
