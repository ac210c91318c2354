// The bridge channel, where the engine offers it (the queue's rules over it are in
// bridge_queue.test.mjs): the script holds the channel script's element from the start, whichever of
// the two ran first, so a page that replaces the channel later neither sees nor stops a request, and
// one that guesses at the hand-over gets nothing; it never posts more than the shell takes.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { config, launchBrowser, openHarness, page, routes } from "./support.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser.close();
});

// Asks for the window state once the load's requests have gone out; gives what was sent for it.
async function askWindowState(h) {
  await h.sendAll(0);
  const from = h.requests.length;
  await h.page.evaluate(() => window.quentorivaWindowsBridge.requestWindowState());
  return h.sendAll(from);
}

describe("requests on the bridge channel", () => {
  test("a page that replaces the channel, its handler and postMessage after the start sees no request", async () => {
    const hostile = page(`<script>
      window.__seen = [];
      const record = (value) => window.__seen.push(String(value));
      const handler = window.webkit.messageHandlers["${config.bridgeChannel}"];
      Object.getPrototypeOf(handler).postMessage = record;
      handler.postMessage = record;
      window.webkit = { messageHandlers: { "${config.bridgeChannel}": { postMessage: record } } };
    </script>`);
    const h = await openHarness(browser, { channel: true, pages: { "/": hostile } });
    try {
      await h.page.evaluate(() => window.quentorivaWindowsBridge.setAutostart(true));
      const sent = await h.sendAll(0);
      assert.ok(sent.some((r) => r.path === routes.systemSettingsAutostart && r.params.enabled === "1"));
      for (const r of sent) {
        assert.equal(r.secret, config.secret);
        assert.ok(r.secretLast);
        assert.ok(r.mainFrame);
      }
      assert.deepEqual(await h.page.evaluate(() => window.__seen), []);
    } finally {
      await h.close();
    }
  });

  for (const channelLast of [false, true]) {
    test(`the requests leave on the channel when the channel script runs ${channelLast ? "after" : "before"} the page script`, async () => {
      const h = await openHarness(browser, { channel: true, channelLast });
      try {
        const sent = await askWindowState(h);
        assert.deepEqual(
          sent.map((r) => [r.path, r.via, r.secret, r.mainFrame]),
          [[routes.windowState, "channel", config.secret, true]],
        );
      } finally {
        await h.close();
      }
    });
  }

  test("a page that offers an element of its own or asks for the channel script's gets nothing", async () => {
    const guessing = page(`<script>
      window.__heard = [];
      const own = document.createElement("span");
      own.addEventListener("${config.bridgeChannel}:message", (event) => window.__heard.push(String(event.detail)));
      const guesses = ["", "0", "${config.secret}", "undefined"];
      for (const guess of guesses) {
        document.addEventListener("${config.bridgeChannel}:offer:" + guess, (event) => {
          window.__heard.push("offer " + guess);
          event.preventDefault();
        }, true);
        document.dispatchEvent(new CustomEvent("${config.bridgeChannel}:ask:" + guess));
        document.dispatchEvent(new FocusEvent("${config.bridgeChannel}:offer:" + guess,
                                              { relatedTarget: own, cancelable: true }));
      }
    </script>`);
    const h = await openHarness(browser, { channel: true, pages: { "/": guessing } });
    try {
      const sent = await askWindowState(h);
      assert.deepEqual(
        sent.map((r) => [r.path, r.via, r.secret]),
        [[routes.windowState, "channel", config.secret]],
      );
      // Only the page's own offers, which its own listeners hear; no address reached its element.
      const heard = await h.page.evaluate(() => window.__heard);
      assert.ok(heard.every((text) => text.startsWith("offer ")), heard.join("\n"));
    } finally {
      await h.close();
    }
  });

  test("an address longer than the shell takes is not posted; the requests after it are", async () => {
    const h = await openHarness(browser, { channel: true });
    try {
      await h.sendAll(0);
      const from = h.requests.length;
      await h.page.evaluate((limit) => {
        window.quentorivaWindowsBridge.openTab("/" + "a".repeat(limit), "lang");
        window.quentorivaWindowsBridge.requestWindowState();
      }, config.bridgeMessageLimit);
      const sent = await h.sendAll(from);
      assert.deepEqual(
        sent.map((r) => r.path),
        [routes.windowState],
      );
      assert.ok(h.messages.some((m) => m.includes("konnte nicht gesendet werden")), h.messages.join("\n"));
    } finally {
      await h.close();
    }
  });
});
