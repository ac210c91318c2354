// The child tab's prelude as the shell fills it (tab id, then the main script): its globals cannot
// be changed by the page, the start-up overlay stays off, and the title keeper gives a page whose
// title is only the product name the title of its heading.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { childTabId, launchBrowser, openHarness, page, routes } from "./support.mjs";

const tabChildScript = fs.readFileSync(path.join(process.env.QV_BROWSER_FIXTURES, "tab-child.js"), "utf8");

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser.close();
});

async function withChildTab(pages, body) {
  // No overlay mark beforehand and no harness prelude: the filled script alone does both.
  const h = await openHarness(browser, { pages, overlay: true, script: null, extraInit: { content: tabChildScript } });
  try {
    await body(h);
  } finally {
    await h.close();
  }
}

const documentTitle = (h) => h.page.evaluate(() => document.title);

describe("tab prelude", () => {
  test("the tab id and the child flag cannot be overwritten, and requests carry the tab id", async () => {
    await withChildTab({ "/": page("<h1>Start</h1>") }, async (h) => {
      const probe = await h.page.evaluate(() => {
        const attempts = [];
        window.quentorivaWindowsTabId = "main";
        window.quentorivaWindowsTabChild = false;
        attempts.push(delete window.quentorivaWindowsTabId);
        for (const name of ["quentorivaWindowsTabId", "quentorivaWindowsTabChild"]) {
          try {
            Object.defineProperty(window, name, { value: "x" });
            attempts.push("redefined");
          } catch (error) {
            attempts.push(error instanceof TypeError);
          }
        }
        const strictAssignment = (() => {
          "use strict";
          try {
            window.quentorivaWindowsTabId = "main";
            return "assigned";
          } catch (error) {
            return error instanceof TypeError;
          }
        })();
        const describe = (name) => {
          const d = Object.getOwnPropertyDescriptor(window, name);
          return [d.value, d.writable, d.enumerable, d.configurable];
        };
        return {
          id: describe("quentorivaWindowsTabId"),
          child: describe("quentorivaWindowsTabChild"),
          attempts,
          strictAssignment,
          native: window.quentorivaNativeWindowsApp,
          overlayMark: window.sessionStorage.getItem("quentoriva.windows.startup-overlay.v1"),
          overlay: document.getElementById("quentoriva-windows-startup-overlay") !== null,
        };
      });
      assert.deepEqual(probe, {
        id: [childTabId, false, true, false],
        child: [true, false, true, false],
        attempts: [false, true, true],
        strictAssignment: true,
        native: true,
        overlayMark: "done",
        overlay: false,
      });

      const from = h.requests.length;
      await h.page.evaluate(() => window.quentorivaWindowsBridge.requestTabsState());
      const sent = await h.sendAll(from);
      assert.ok(sent.some((r) => r.path === routes.tabsState));
      for (const request of sent) assert.equal(request.params.sourceTab, childTabId, request.path);
    });
  });

  test("the title keeper names a page titled only with the product name after its heading", async () => {
    const pages = {
      "/": page('<main><h1>  Physik \n Grundlagen </h1></main>'),
      "/mathe/": page("<h1>Mathe</h1>").replace("<title>QuenToriva</title>", "<title>Mathe | QuenToriva</title>"),
      "/trenner/": page('<div data-page-title>Chemie</div><h1>Ignoriert</h1>').replace(
        "<title>QuenToriva</title>",
        "<title>QUENTORIVA \u2013 </title>",
      ),
      "/leer/": page("<h1>quentoriva</h1>"),
    };
    await withChildTab(pages, async (h) => {
      assert.equal(await documentTitle(h), "QuenToriva");
      await h.advance(60);
      assert.equal(await documentTitle(h), "Physik Grundlagen | QuenToriva");

      // pushState is wrapped: its result comes back, and the keeper runs 60 ms later.
      const result = await h.page.evaluate(() => {
        document.title = "QuenToriva";
        document.querySelector("h1").textContent = "Kapitel 2";
        return window.history.pushState({ n: 2 }, "", "/kapitel-2/");
      });
      assert.equal(result, undefined);
      await h.advance(59);
      assert.equal(await documentTitle(h), "QuenToriva");
      await h.advance(1);
      assert.equal(await documentTitle(h), "Kapitel 2 | QuenToriva");

      for (const [address, expected] of [
        ["/mathe/", "Mathe | QuenToriva"],
        ["/trenner/", "Chemie | QuenToriva"],
        ["/leer/", "QuenToriva"],
      ]) {
        await h.page.goto(new URL(address, h.page.url()).href, { waitUntil: "load" });
        await h.advance(60);
        assert.equal(await documentTitle(h), expected, address);
      }
    });
  });
});
