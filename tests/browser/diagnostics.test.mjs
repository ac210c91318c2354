// The diagnostics reporter with its limits, and the settings page's diagnostics hooks.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { clockStart, launchBrowser, openHarness, page, routes, serviceOrigin } from "./support.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser.close();
});

const performanceInit = () => {
  window.quentorivaWindowsPerformance = { getLatestReport: () => ({ fcp: 120 }) };
};

function reports(requests) {
  return requests.filter((r) => r.path === routes.diagnosticsReport).map((r) => JSON.parse(r.params.payload));
}

// Runs `action` in the page (it may return a promise that settles once the reporter saw its event).
async function reportsAfter(h, action) {
  const from = h.requests.length;
  await h.page.evaluate(action);
  await h.advance(1);
  return reports(await h.sendAll(from));
}

describe("reporter", () => {
  test("the same error in a loop is sent once per 30 s", async () => {
    const h = await openHarness(browser, { pages: { "/kurs/": page("<p>x</p>") }, start: "/kurs/", extraInit: performanceInit });
    try {
      await h.sendAll(0);
      // Ten script elements that throw the same error at the same place.
      const loop = () => {
        for (let i = 0; i < 10; i += 1) {
          const script = document.createElement("script");
          script.textContent = 'throw new Error("Schleifenfehler");';
          document.body.appendChild(script);
        }
      };
      const first = await reportsAfter(h, loop);
      assert.equal(first.length, 1);
      const [report] = first;
      assert.equal(report.type, "javascript_error");
      assert.equal(report.message, "Uncaught Error: Schleifenfehler");
      assert.equal(typeof report.line, "number");
      assert.equal(typeof report.column, "number");
      assert.ok(report.source.startsWith(serviceOrigin), report.source);
      assert.ok(!report.source.includes("?"));
      assert.ok(report.stack.includes("Schleifenfehler"));
      assert.equal(report.path, "/kurs/");
      assert.equal(report.visibilityState, "visible");
      assert.deepEqual(report.performance, { fcp: 120 });
      assert.ok(Date.parse(report.timestamp) >= clockStart);

      await h.advance(29000);
      assert.equal((await reportsAfter(h, loop)).length, 0, "within 30 s of the first");
      await h.advance(1000);
      assert.equal((await reportsAfter(h, loop)).length, 1, "30 s later again");
    } finally {
      await h.close();
    }
  });

  test("at most 50 reports per document; dropped duplicates do not count", async () => {
    const h = await openHarness(browser, { pages: { "/": page("<p>x</p>") } });
    try {
      await h.sendAll(0);
      const sent = await reportsAfter(h, () => {
        for (let i = 0; i < 5; i += 1) window.quentorivaWindowsDiagnostics.report("manual_report", "gleich");
        for (let i = 0; i < 60; i += 1) window.quentorivaWindowsDiagnostics.report("manual_report", `Fehler ${i}`);
      });
      assert.equal(sent.length, 50);
      assert.deepEqual(
        sent.map((r) => r.message),
        ["gleich", ...Array.from({ length: 49 }, (_, i) => `Fehler ${i}`)],
      );
      await h.advance(31000);
      assert.equal(
        (await reportsAfter(h, () => window.quentorivaWindowsDiagnostics.report("manual_report", "gleich"))).length,
        0,
        "the limit holds for the rest of the document",
      );
    } finally {
      await h.close();
    }
  });

  test("reports of each kind", async () => {
    // The page's own listener runs after the reporter's, so once it fired the report is queued.
    const extraInit = () => {
      window.rejectAndWait = (reason) =>
        new Promise((done) => {
          window.addEventListener("unhandledrejection", done, { once: true });
          Promise.reject(reason);
        });
    };
    const h = await openHarness(browser, { pages: { "/": page("<p>x</p>") }, extraInit });
    try {
      await h.sendAll(0);
      // [action in the page, expected report without the members added when sent]
      const cases = [
        [
          () =>
            new Promise((done) => {
              const image = document.createElement("img");
              image.addEventListener("error", done);
              image.src = "/fehlt.png?token=geheim#teil";
              document.body.appendChild(image);
            }),
          {
            type: "resource_error",
            message: "Eine WebView-Ressource konnte nicht geladen werden.",
            resource: { url: `${serviceOrigin}/fehlt.png`, tag: "img", type: "" },
          },
        ],
        [
          () =>
            new Promise((done) => {
              const script = document.createElement("script");
              script.addEventListener("error", done);
              script.type = "module";
              script.src = "/fehlt.js?v=1";
              document.head.appendChild(script);
            }),
          {
            type: "resource_error",
            message: "Eine WebView-Ressource konnte nicht geladen werden.",
            resource: { url: `${serviceOrigin}/fehlt.js`, tag: "script", type: "module" },
          },
        ],
        [
          () => rejectAndWait(new Error("abgelehnt")),
          { type: "unhandled_rejection", message: "abgelehnt" },
        ],
        [
          () => rejectAndWait({ code: 5 }),
          { type: "unhandled_rejection", message: '{"code":5}', stack: "" },
        ],
        [
          () => rejectAndWait(undefined),
          { type: "unhandled_rejection", message: "undefined", stack: "" },
        ],
        [
          () => window.quentorivaWindowsDiagnostics.report("x".repeat(150), "Nachricht", { a: 1 }),
          { type: `${"x".repeat(100)}\u2026`, message: "Nachricht", details: { a: 1 } },
        ],
        [() => window.quentorivaWindowsDiagnostics.report(), { type: "manual_report", message: "", details: null }],
        [
          () => window.quentorivaWindowsDiagnostics.report("lang", "m".repeat(3500)),
          { type: "lang", message: `${"m".repeat(3000)}\u2026`, details: null },
        ],
      ];
      for (const [action, expected] of cases) {
        const sent = await reportsAfter(h, action);
        assert.equal(sent.length, 1, JSON.stringify(expected));
        const [report] = sent;
        for (const added of ["path", "timestamp", "visibilityState", "performance"]) {
          assert.ok(added in report, added);
          delete report[added];
        }
        if (expected.type === "unhandled_rejection" && !("stack" in expected)) {
          assert.ok(report.stack.includes("abgelehnt"));
          delete report.stack;
        }
        assert.deepEqual(report, expected);
      }
    } finally {
      await h.close();
    }
  });
});

describe("settings-page hooks", () => {
  const settingsPage = page(`
    <dl>
      <dd data-trelvin-windows-diagnostics="directory">-</dd>
      <dd data-trelvin-windows-diagnostics="files">-</dd>
      <dd data-trelvin-windows-diagnostics="size">-</dd>
      <dd data-trelvin-windows-diagnostics="reports">-</dd>
      <dd data-trelvin-windows-diagnostics="last-crash">-</dd>
    </dl>
    <div id="warning" class="alert d-none" data-trelvin-windows-unexpected-session aria-hidden="true">Unerwartet beendet</div>
    <div data-trelvin-windows-system-message><i class="bi"></i><span>Bereit</span></div>
    <button type="button" id="open" data-trelvin-windows-open-diagnostics>Ordner</button>
    <button type="button" id="clear" data-trelvin-windows-clear-diagnostics>Löschen</button>
  `);

  let h;
  before(async () => {
    h = await openHarness(browser, { pages: { "/einstellungen/": settingsPage }, start: "/einstellungen/" });
  });
  after(async () => {
    await h.close();
  });

  test("the parsed page sends its session and asks for the status; buttons are wired once", async () => {
    const sent = await h.sendAll(0);
    assert.deepEqual(
      sent.filter((r) => r.path !== routes.statusProgress).map((r) => [r.path, r.params.path ?? null]),
      [
        [routes.diagnosticsSession, "/einstellungen/"],
        [routes.diagnosticsStatus, null],
      ],
    );
    const from = h.requests.length;
    await h.page.click("#open");
    await h.page.click("#clear");
    await h.page.evaluate(() => document.dispatchEvent(new Event("visibilitychange")));
    await h.page.evaluate(() => window.quentorivaWindowsDiagnostics.refreshStatus());
    assert.deepEqual(
      (await h.sendAll(from)).map((r) => r.path),
      [routes.diagnosticsOpenFolder, routes.diagnosticsClearConfirm, routes.diagnosticsSession, routes.diagnosticsStatus],
    );
    assert.deepEqual(
      await h.page.evaluate(() => [...document.querySelectorAll("button")].map((b) => b.getAttribute("data-trelvin-windows-diagnostics-bound"))),
      ["1", "1"],
    );
  });

  // [status, texts of directory, files, size, reports, last-crash, warning shown]
  const statuses = [
    [
      { logDirectory: "C:\\Logs", fileCount: 3, totalBytes: 1536, crashReportCount: 2, lastCrashAtUnixMs: null, previousSessionUnexpected: true },
      ["C:\\Logs", "3", "1.5 KB", "2", "Noch kein Crashbericht"],
      true,
    ],
    [{ logDirectory: "", totalBytes: 0 }, ["Nicht verfügbar", "0", "0 B", "0", "Noch kein Crashbericht"], false],
    [{ totalBytes: 1023 }, ["Nicht verfügbar", "0", "1023 B", "0", "Noch kein Crashbericht"], false],
    [{ totalBytes: 5 * 1048576 + 1 }, ["Nicht verfügbar", "0", "5.00 MB", "0", "Noch kein Crashbericht"], false],
    [{ lastCrashAtUnixMs: 1700000000000 }, ["Nicht verfügbar", "0", "0 B", "0", "14.11.2023, 23:13"], false],
  ];
  for (const [status, texts, warning] of statuses) {
    test(`status ${JSON.stringify(status)}`, async () => {
      const seen = await h.page.evaluate((value) => {
        window.__quentorivaApplyWindowsDiagnosticsStatus(value);
        const warningElement = document.getElementById("warning");
        return {
          texts: [...document.querySelectorAll("[data-trelvin-windows-diagnostics]")].map((e) => e.textContent),
          hidden: warningElement.classList.contains("d-none"),
          ariaHidden: warningElement.getAttribute("aria-hidden"),
        };
      }, status);
      assert.deepEqual(seen, { texts, hidden: !warning, ariaHidden: warning ? "false" : "true" });
    });
  }

  test("results fill the message container; an empty message leaves it alone", async () => {
    const results = [
      [{ success: true, message: "Protokolle gelöscht" }, "Protokolle gelöscht", ["bi", "bi-shield-check", "text-success"]],
      [{ success: false, message: "" }, "Protokolle gelöscht", ["bi", "bi-shield-check", "text-success"]],
      [{ success: false, message: "Fehlgeschlagen" }, "Fehlgeschlagen", ["bi", "bi-exclamation-triangle", "text-danger"]],
      [{ success: true, message: "Wieder gut" }, "Wieder gut", ["bi", "bi-shield-check", "text-success"]],
    ];
    for (const [result, text, classes] of results) {
      const seen = await h.page.evaluate((value) => {
        window.__quentorivaApplyWindowsDiagnosticsResult(value);
        const container = document.querySelector("[data-trelvin-windows-system-message]");
        return { text: container.querySelector("span").textContent, classes: [...container.querySelector("i").classList].sort() };
      }, result);
      assert.deepEqual(seen, { text, classes: [...classes].sort() }, JSON.stringify(result));
    }
  });
});
