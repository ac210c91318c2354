// The start-up overlay: at least 1200 ms from the script's start, at least 700 ms after the load
// event, never more than 12 s, once per web-view session.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openHarness, overlaySessionKey, page } from "./support.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser.close();
});

const heldPage = page('<p id="content">Lernen</p><img src="/__hold__.png" alt="">');

const overlayState = () => {
  const overlay = document.getElementById("quentoriva-windows-startup-overlay");
  let storage = null;
  try {
    storage = window.sessionStorage.getItem("quentoriva.windows.startup-overlay.v1");
  } catch (_) {
    storage = "refused";
  }
  return {
    present: overlay !== null,
    ready: overlay !== null && overlay.classList.contains("is-ready"),
    starting: document.documentElement.classList.contains("quentoriva-windows-starting"),
    active: window.quentorivaWindowsStartupOverlay ? window.quentorivaWindowsStartupOverlay.isActive() : null,
    storage,
  };
};

async function state(h) {
  return h.page.evaluate(overlayState);
}

describe("start-up overlay", () => {
  test("the first document of a session shows it for 1200 ms, then fades it out and removes it", async () => {
    const h = await openHarness(browser, { overlay: true, pages: { "/": page('<p id="content">Lernen</p>') } });
    try {
      const shown = await h.page.evaluate(() => {
        const overlay = document.getElementById("quentoriva-windows-startup-overlay");
        const card = overlay.firstElementChild;
        const style = getComputedStyle(overlay);
        return {
          role: overlay.getAttribute("role"),
          live: overlay.getAttribute("aria-live"),
          label: overlay.getAttribute("aria-label"),
          parts: [...card.children].map((c) => [c.tagName.toLowerCase(), c.className, c.textContent, c.getAttribute("aria-hidden")]),
          position: style.position,
          top: style.top,
          zIndex: style.zIndex,
          contentVisibility: getComputedStyle(document.getElementById("content")).visibility,
          descriptor: Object.getOwnPropertyDescriptor(window, "quentorivaWindowsStartupOverlay").enumerable,
          frozen: Object.isFrozen(window.quentorivaWindowsStartupOverlay),
          sheetMarker: document.documentElement.getAttribute("data-quentoriva-startup-overlay-css"),
        };
      });
      assert.deepEqual(shown, {
        role: "status",
        live: "polite",
        label: "QuenToriva wird gestartet",
        parts: [
          ["div", "quentoriva-startup-spinner", "", "true"],
          ["p", "quentoriva-startup-title", "QuenToriva wird vorbereitet", null],
          ["p", "quentoriva-startup-text", "Windows-App, Anmeldung und lokale Sitzung werden geladen \u2026", null],
          ["div", "quentoriva-startup-line", "", "true"],
        ],
        position: "fixed",
        top: "46px",
        zIndex: "2147482900",
        contentVisibility: "hidden",
        descriptor: false,
        frozen: true,
        sheetMarker: "1",
      });

      await h.advance(1199);
      assert.deepEqual(await state(h), { present: true, ready: false, starting: true, active: true, storage: null });

      await h.advance(200);
      assert.deepEqual(await state(h), { present: true, ready: true, starting: false, active: false, storage: "done" });
      assert.equal(await h.page.evaluate(() => getComputedStyle(document.getElementById("content")).visibility), "visible");

      await h.advance(220);
      assert.equal((await state(h)).present, false, "removed 220 ms after the fade starts");

      await h.page.reload();
      const again = await state(h);
      assert.equal(again.present, false, "not shown again in the same session");
      assert.equal(again.starting, false);
      assert.equal(await h.page.evaluate(() => typeof window.quentorivaWindowsStartupOverlay), "undefined");
    } finally {
      await h.close();
    }
  });

  test("a late load keeps it 700 ms after the load event", async () => {
    const h = await openHarness(browser, { overlay: true, pages: { "/": heldPage }, waitUntil: "domcontentloaded" });
    try {
      await h.advance(3000);
      assert.equal((await state(h)).active, true, "no load yet");
      h.release();
      await h.page.waitForLoadState("load");
      await h.advance(699);
      assert.equal((await state(h)).active, true);
      await h.advance(150);
      assert.equal((await state(h)).active, false);
    } finally {
      await h.close();
    }
  });

  test("an engine whose idle callback never comes still dismisses it 700 ms after the idle wait began", async () => {
    const h = await openHarness(browser, {
      overlay: true,
      pages: { "/": page('<p id="content">Lernen</p>') },
      extraInit: () => {
        window.requestIdleCallback = () => 1;
      },
    });
    try {
      // 1200 ms from the start, then at most 700 ms of idle wait and two frames.
      await h.advance(1899);
      assert.equal((await state(h)).active, true);
      await h.advance(200);
      assert.deepEqual(await state(h), { present: true, ready: true, starting: false, active: false, storage: "done" });
    } finally {
      await h.close();
    }
  });

  test("a page that never finishes loading loses it after 12 s", async () => {
    const h = await openHarness(browser, { overlay: true, pages: { "/": heldPage }, waitUntil: "domcontentloaded" });
    try {
      await h.advance(11999);
      assert.equal((await state(h)).active, true);
      await h.advance(1);
      assert.deepEqual(await state(h), { present: true, ready: true, starting: false, active: false, storage: "done" });
    } finally {
      h.release();
      await h.close();
    }
  });

  test("hide() removes it at once", async () => {
    const h = await openHarness(browser, { overlay: true, pages: { "/": page("<p>x</p>") } });
    try {
      await h.page.evaluate(() => window.quentorivaWindowsStartupOverlay.hide());
      assert.deepEqual(await state(h), { present: true, ready: true, starting: false, active: false, storage: "done" });
    } finally {
      await h.close();
    }
  });

  test("a child tab never shows it", async () => {
    const h = await openHarness(browser, { tabChild: true, pages: { "/": page("<p>x</p>") } });
    try {
      const seen = await state(h);
      assert.deepEqual(seen, { present: false, ready: false, starting: false, active: null, storage: "done" });
      assert.equal(await h.page.evaluate((key) => sessionStorage.getItem(key), overlaySessionKey), "done");
    } finally {
      await h.close();
    }
  });
});
