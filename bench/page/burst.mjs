// Time of a burst of bridge requests through the page script's queue, on the real clock, in the
// Debian chromium: `count` tab openings queued at once after the load, from the first navigation
// to the last, against the spacing alone (75 ms between two).
// Usage: node bench/page/burst.mjs <browser fixtures folder (build/browser-fixtures)> [count]
import fs from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";

const [folder, countText = "400"] = process.argv.slice(2);
if (!folder) {
  console.error("usage: node bench/page/burst.mjs <browser fixtures folder> [count]");
  process.exit(2);
}
const count = Number(countText);
const config = JSON.parse(fs.readFileSync(path.join(folder, "config.json"), "utf8"));
const script = fs.readFileSync(path.join(folder, "main.js"), "utf8");
const origin = new URL(config.serviceBaseAddress).origin;

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--disable-gpu"] });
try {
  const context = await browser.newContext();
  await context.route("**/*", (route) => {
    const url = new URL(route.request().url());
    if (url.pathname.startsWith("/windows-app/")) return route.fulfill({ status: 204, body: "" });
    return route.fulfill({ status: 200, contentType: "text/html", body: "<!doctype html><title>Burst</title><p>Burst</p>" });
  });
  await context.addInitScript(() => {
    try {
      window.sessionStorage.setItem("quentoriva.windows.startup-overlay.v1", "done");
    } catch (_) {}
    const times = [];
    window.__burstTimes = times;
    window.navigation.addEventListener(
      "navigate",
      (event) => {
        if (new URL(event.destination.url).searchParams.get("title") === "burst") times.push(performance.now());
      },
      true,
    );
  });
  await context.addInitScript({ content: script });
  const page = await context.newPage();
  await page.goto(origin + "/", { waitUntil: "load" });
  await page.waitForTimeout(1000); // the automatic requests after the load leave first
  await page.evaluate((n) => {
    for (let i = 0; i < n; i += 1) window.quentorivaWindowsBridge.openTab(`/burst/${i}/`, "burst");
  }, count);
  await page.waitForFunction((n) => window.__burstTimes.length >= n, count, { timeout: count * 200 + 30000, polling: 500 });
  const times = await page.evaluate(() => window.__burstTimes);
  const total = times[times.length - 1] - times[0];
  const gaps = times.slice(1).map((t, i) => t - times[i]);
  console.log(
    `burst of ${count}: ${(total / 1000).toFixed(2)} s, spacing alone ${((75 * (count - 1)) / 1000).toFixed(2)} s, ` +
      `mean gap ${(total / (count - 1)).toFixed(2)} ms, shortest ${Math.min(...gaps).toFixed(2)} ms, ` +
      `longest ${Math.max(...gaps).toFixed(2)} ms; for 1,000 requests ${((total / (count - 1)) * 0.999).toFixed(1)} s`,
  );
} finally {
  await browser.close();
}
