// SPDX-License-Identifier: MIT
// Shared by the browser test and the web benchmark: a static server for the built site on a
// loopback port, and Debian's chromium driven by playwright-core (no browser download).
import { spawn } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const require = createRequire(path.join(root, "web/package.json"));
const { chromium } = require("playwright-core");

// python3 -m http.server on 127.0.0.1 and a free port: {url, close()}.
export function serve(folder) {
  return new Promise((resolve, reject) => {
    const server = spawn("/usr/bin/python3", ["-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                                              "--directory", folder], { stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    server.stdout.on("data", (d) => {
      out += d;
      const m = /port (\d+)/.exec(out);
      if (m) resolve({ url: `http://127.0.0.1:${m[1]}/`, close: () => server.kill() });
    });
    server.on("exit", (code) => reject(new Error(`the static server ended (${code}): ${out}`)));
  });
}

export async function launch() {
  return chromium.launch({
    executablePath: process.env.QUAVLO_CHROMIUM ?? "/usr/bin/chromium",
    args: ["--no-sandbox", "--autoplay-policy=no-user-gesture-required"],
  });
}

// A page of the site, its engine ready and the first check done; page errors collected.
export async function openPage(browser, url, errors = []) {
  const page = await browser.newPage({ viewport: { width: 1100, height: 720 } });
  page.on("pageerror", (e) => errors.push(e.message));
  page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
  await page.goto(url);
  await page.waitForFunction(() => window.quavlo && window.quavloPage?.lastCheck(), null, { timeout: 15000 });
  return page;
}

// Waits until the page has checked the text as it is now; gives that check.
export async function checked(page, timeout = 15000) {
  await page.waitForFunction(() => window.quavloPage.lastCheck()?.revision === window.quavloPage.revision(),
                             null, { timeout });
  return page.evaluate(() => {
    const c = window.quavloPage.lastCheck();
    return { ms: c.ms, diagnostics: c.diagnostics, records: c.records };
  });
}
