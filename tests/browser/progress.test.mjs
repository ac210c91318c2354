// Connection forwarding and taskbar progress: site events and the progress bars of the progress pages.
// The clock runs in one go only where at most one bridge navigation can start meanwhile: two started
// in one go would cancel each other before the first reaches the shell.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openHarness, page, routes } from "./support.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser.close();
});

const progressOf = (r) => [r.params.state, r.params.current, r.params.total];

describe("progress", () => {
  test("site progress events are normalised and forwarded", async () => {
    const h = await openHarness(browser, { pages: { "/": page("<p>x</p>") } });
    try {
      await h.sendAll(0);
      // [event, detail (page expression), state, current, total]
      const cases = [
        ["quentoriva:taskbar-progress", "{state: 'weird', current: 5.4, total: 0}", ["normal", "5", "100"]],
        ["trelvin:exam-progress", "{state: 'paused', current: 30, total: 60}", ["paused", "30", "60"]],
        ["trelvin:offline-sync-progress", "undefined", ["normal", "0", "100"]],
        ["quentoriva:taskbar-progress", "{state: 'error', current: '7', total: '-1'}", ["error", "7", "100"]],
        ["quentoriva:taskbar-progress", "{state: 'none'}", ["none", "0", "100"]],
        ["trelvin:exam-progress", "{state: 'indeterminate', current: Infinity, total: 3}", ["indeterminate", "0", "3"]],
      ];
      for (const [name, detail, expected] of cases) {
        const from = h.requests.length;
        await h.page.evaluate(
          ({ name, detail }) => document.dispatchEvent(new CustomEvent(name, { detail: new Function(`return (${detail});`)() })),
          { name, detail },
        );
        const sent = await h.sendAll(from);
        assert.deepEqual(sent.map(progressOf), [expected], `${name} ${detail}`);
      }
    } finally {
      await h.close();
    }
  });

  test("any other page clears the indicator once after the load", async () => {
    const h = await openHarness(browser, { pages: { "/kurs/": page('<progress value="3" max="4"></progress>') }, start: "/kurs/" });
    try {
      await h.sendAll(0);
      await h.advance(5000);
      await h.sendAll();
      assert.deepEqual(h.bridge(routes.statusProgress).map(progressOf), [["none", "0", "100"]]);
    } finally {
      await h.close();
    }
  });

  // [path, body, progress sent after 250 ms]
  const pages = [
    ["/offline-lernen/paket/", '<progress value="30" max="60"></progress>', ["normal", "30", "60"]],
    ["/pellvorn-start/", "<p>keine Anzeige</p>", ["none", "0", "100"]],
    [
      "/pellvorn-start/pruefung/",
      '<div role="progressbar" aria-valuenow="4" aria-valuemax="9"></div><div data-trelvin-exam-progress data-taskbar-state="paused" data-current="2" data-total="5"></div>',
      ["normal", "4", "9"],
    ],
    [
      "/pellvorn-start/sync/",
      '<div data-offline-sync-progress data-state="error" data-progress="12.6"></div><progress value="1" max="2"></progress>',
      ["error", "13", "100"],
    ],
  ];
  for (const [path, body, expected] of pages) {
    test(`a progress page ${path} publishes its visible progress`, async () => {
      const h = await openHarness(browser, { pages: { [path]: page(body) }, start: path });
      try {
        await h.sendAll(0);
        assert.deepEqual(h.bridge(routes.statusProgress).map(progressOf), [], "nothing at the load itself");
        await h.advance(250);
        await h.sendAll();
        assert.deepEqual(h.bridge(routes.statusProgress).map(progressOf), [expected]);
        await h.advance(3000);
        await h.sendAll();
        assert.equal(h.bridge(routes.statusProgress).length, 1, "unchanged progress is not sent again");
      } finally {
        await h.close();
      }
    });
  }

  test("a changed progress bar is sent at the next second", async () => {
    const path = "/offline-lernen/";
    const h = await openHarness(browser, { pages: { [path]: page('<progress value="30" max="60"></progress>') }, start: path });
    try {
      await h.sendAll(0);
      await h.advance(250);
      await h.sendAll();
      await h.page.evaluate(() => document.querySelector("progress").setAttribute("value", "45"));
      await h.advance(1000);
      await h.sendAll();
      assert.deepEqual(h.bridge(routes.statusProgress).map(progressOf), [
        ["normal", "30", "60"],
        ["normal", "45", "60"],
      ]);
    } finally {
      await h.close();
    }
  });
});

describe("connection forwarding", () => {
  test("network-status events reach the connection route with the best connection type", async () => {
    const h = await openHarness(browser, { pages: { "/": page("<p>x</p>") } });
    const status = async (detail) => {
      const from = h.requests.length;
      await h.page.evaluate((value) => document.dispatchEvent(new CustomEvent("quentoriva:network-status", { detail: value })), detail);
      const sent = await h.sendAll(from);
      assert.equal(sent.length, 1);
      assert.equal(sent[0].path, routes.statusConnection);
      return sent[0].pairs.slice(1);
    };
    try {
      await h.sendAll(0);
      const full = {
        quality: "good",
        serverRtt: 20,
        jitter: 3,
        effectiveType: "4g",
        downlink: 10,
        browserRtt: 50,
        nativeConnectionType: "wifi",
        label: "Seitentext",
        text: "Seitentext",
      };
      assert.deepEqual(await status(full), [
        ["quality", "good"],
        ["serverRtt", "20"],
        ["jitter", "3"],
        ["effectiveType", "4g"],
        ["downlink", "10"],
        ["browserRtt", "50"],
        ["connectionType", "wifi"],
        ["label", ""],
        ["text", ""],
      ]);
      assert.deepEqual(await status({ quality: 5 }), [
        ["quality", "unknown"],
        ["serverRtt", ""],
        ["jitter", ""],
        ["effectiveType", ""],
        ["downlink", ""],
        ["browserRtt", ""],
        ["connectionType", "unknown"],
        ["label", ""],
        ["text", ""],
      ]);
      await h.page.evaluate(() => window.__quentorivaApplyWindowsNetworkProfile({ connectionType: "ethernet" }));
      assert.equal(new Map(await status(full)).get("connectionType"), "ethernet", "the shell's own type wins once known");
      await h.page.evaluate(() => window.__quentorivaApplyWindowsNetworkProfile({ connectionType: "unknown" }));
      assert.equal(new Map(await status(full)).get("connectionType"), "wifi");
    } finally {
      await h.close();
    }
  });
});
