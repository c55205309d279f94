// Loads the show's page in headless Chromium and prints what a person would
// meet there as one JSON object: each player's kind and sources, whether the
// first player's media loaded its metadata (a Range request to the server),
// and, at phone and desktop widths, whether the page fits without scrolling
// sideways, with a screenshot of each.
// Usage: node page_check.js PAGE_URL SCREENSHOT_DIR
"use strict";
const { execFileSync } = require("child_process");
const path = require("path");
const { chromium } = require("playwright-core");

// The browser on PATH (or $CHROMIUM): users' browsers may live elsewhere.
function browserPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      return execFileSync("which", [name], { encoding: "utf8" }).trim();
    } catch (e) {
      // try the next name
    }
  }
  throw new Error("no chromium on PATH");
}

(async () => {
  const [url, shots] = process.argv.slice(2);
  const browser = await chromium.launch({
    executablePath: browserPath(),
    headless: true,
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    const response = await page.goto(url, { waitUntil: "load", timeout: 20000 });
    const players = await page.$$eval("audio, video", (els) =>
      els.map((el) => ({
        kind: el.tagName.toLowerCase(),
        preload: el.getAttribute("preload"),
        sources: [...el.querySelectorAll("source")].map((s) => ({ src: s.src, type: s.type })),
      })));
    // The first player, asked for its metadata as a listener pressing play would.
    const duration = await page.$eval("audio, video", (el) => new Promise((resolve) => {
      const timer = setTimeout(() => resolve(-1), 15000);
      el.addEventListener("loadedmetadata", () => { clearTimeout(timer); resolve(el.duration); });
      el.addEventListener("error", () => { clearTimeout(timer); resolve(-2); });
      el.preload = "metadata";
      el.load();
    }));
    const widths = {};
    for (const [name, width, height] of [["phone", 390, 844], ["desktop", 1280, 800]]) {
      await page.setViewportSize({ width, height });
      const fits = await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth);
      const file = path.join(shots, name + ".png");
      await page.screenshot({ path: file, fullPage: true });
      widths[name] = { fits, screenshot: file };
    }
    process.stdout.write(JSON.stringify({ status: response.status(), players, duration, widths }));
  } finally {
    await browser.close();
  }
})().catch((err) => {
  process.stderr.write(String(err && err.stack ? err.stack : err) + "\n");
  process.exit(1);
});
