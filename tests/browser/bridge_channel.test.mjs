// The bridge channel, where the engine offers it (the queue's rules over it are in
// bridge_queue.test.mjs): the script holds the channel from the start, so a page that replaces it
// later neither sees nor stops a request, and it never posts more than the shell takes.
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
