// SPDX-License-Identifier: MIT
// Shared by the browser test and the web benchmark: a static server for the built site on a
// loopback port, and Debian's chromium driven by playwright-core (no browser download).
import { spawn } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const require = createRequire(path.join(root, "web/package.json"));
const { chromium } = require("playwright-core");

// The site served on 127.0.0.1 and a free port: {url, close()}. By Debian's nginx with the
// site's own configuration (web/deploy/) when QUAVLO_SERVER=nginx, else by python3's
// http.server.
export function serve(folder) {
  return process.env.QUAVLO_SERVER === "nginx" ? serveNginx(folder) : servePython(folder);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
    s.on("error", reject);
  });
}

// nginx unprivileged in the foreground with a prefix of its own: web/deploy/quavlo.conf with
// its root and port made the test's, inside a minimal nginx.conf.
export async function serveNginx(folder) {
  const prefix = mkdtempSync(path.join(tmpdir(), "quavlo-nginx-"));
  mkdirSync(path.join(prefix, "snippets"));
  mkdirSync(path.join(prefix, "logs"));
  copyFileSync(path.join(root, "web/deploy/headers.conf"), path.join(prefix, "snippets/quavlo-headers.conf"));
  const port = await freePort();
  const site = readFileSync(path.join(root, "web/deploy/quavlo.conf"), "utf8")
    .replace(/^\s*listen \[::\]:80;\n/m, "")
    .replace(/listen 80;/, `listen 127.0.0.1:${port};`)
    .replace(/root \/var\/www\/quavlo;/, `root ${path.resolve(folder)};`);
  writeFileSync(path.join(prefix, "quavlo.conf"), site);
  writeFileSync(path.join(prefix, "nginx.conf"), [
    "worker_processes 1;", "error_log logs/error.log;", "events { worker_connections 64; }",
    "http {", "  include /etc/nginx/mime.types;", "  default_type application/octet-stream;",
    "  access_log off;", "  sendfile on;",
    ...["client_body", "proxy", "fastcgi", "uwsgi", "scgi"].map((t) => `  ${t}_temp_path ${prefix}/${t};`),
    "  include quavlo.conf;", "}", ""].join("\n"));
  const server = spawn("/usr/sbin/nginx", ["-p", prefix, "-c", path.join(prefix, "nginx.conf"),
                                           "-g", `daemon off; pid ${prefix}/nginx.pid;`],
                       { stdio: ["ignore", "ignore", "pipe"] });
  let err = "";
  server.stderr.on("data", (d) => { err += d; });
  const url = `http://127.0.0.1:${port}/`;
  for (let i = 0; ; i += 1) {
    if (server.exitCode !== null) throw new Error(`nginx ended (${server.exitCode}): ${err}`);
    try {
      if ((await fetch(url)).ok) break;
    } catch {
      if (i > 100) throw new Error(`nginx does not answer at ${url}: ${err}`);
      await new Promise((resolve) => setTimeout(resolve, 50)); // nginx says nothing when it listens
    }
  }
  return { url, close: () => { server.kill(); rmSync(prefix, { recursive: true, force: true }); } };
}

function servePython(folder) {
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
