// SPDX-License-Identifier: MIT
// Lighthouse's scores of the page as it is deployed: the built site (build/web) served by
// Debian's nginx with web/deploy/ on a loopback port, audited in Debian's chromium with
// Lighthouse's mobile settings (a slow phone on a slow network, simulated) and its desktop
// preset. Prints each category's score and every audit that scored under 0.9.
//
//   node bench/web_lighthouse.mjs [SITE]      (QUAVLO_KEEP=1: keep the reports, say where)
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { root, serveNginx } from "../tests/web/support.mjs";

const site = path.resolve(process.argv[2] ?? path.join(root, "build/web"));
const cli = path.join(root, "web/node_modules/lighthouse/cli/index.js");
const scratch = mkdtempSync(path.join(tmpdir(), "quavlo-lighthouse-"));
const server = await serveNginx(site);
try {
  for (const form of ["mobile", "desktop"]) {
    const out = path.join(scratch, `${form}.json`);
    execFileSync(process.execPath, [cli, server.url, "--output=json", `--output-path=${out}`, "--quiet",
                                    "--chrome-flags=--headless=new --no-sandbox",
                                    ...(form === "desktop" ? ["--preset=desktop"] : [])],
                 { env: { ...process.env, CHROME_PATH: process.env.CHROME_PATH ?? "/usr/bin/chromium" }, stdio: "inherit" });
    const report = JSON.parse(readFileSync(out, "utf8"));
    console.log(`${form}: ${Object.values(report.categories).map((c) => `${c.title} ${Math.round(c.score * 100)}`).join(", ")}`);
    for (const [id, audit] of Object.entries(report.audits)) {
      if (audit.score !== null && audit.score < 0.9 && !["informative", "manual"].includes(audit.scoreDisplayMode)) {
        console.log(`  ${id}: ${audit.score}${audit.displayValue ? ` (${audit.displayValue})` : ""}`);
      }
    }
  }
} finally {
  server.close();
  if (!process.env.QUAVLO_KEEP) rmSync(scratch, { recursive: true, force: true }); else console.log(`reports in ${scratch}`);
}
