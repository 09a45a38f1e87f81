// SPDX-License-Identifier: MIT
// The page's main thread and memory under heavy input, in Debian's chromium from a loopback
// server: the longest main-thread task ('longtask' entries) while it opens a 16 MiB song
// file, follows a share link that inflates past 16 MiB, and renders a .wav of a two-minute
// song; then the browser's memory (the resident size of all its processes, after a garbage
// collection) before and after 20 more .wav renders of a short song. Works on older builds
// of the page too (it uses only the page's buttons and fields).
//
//   node bench/web_main_thread.mjs [SITE]
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { launch, root, serve } from "../tests/web/support.mjs";

const site = path.resolve(process.argv[2] ?? path.join(root, "build/web"));
const scratch = mkdtempSync(path.join(tmpdir(), "quavlo-main-thread-"));
const server = await serve(site);
const browser = await launch();
const page = await browser.newPage({ viewport: { width: 1100, height: 720 } });
await page.addInitScript(() => {
  window.longTasks = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.longTasks.push({ ms: e.duration, during: window.doing });
  }).observe({ type: "longtask", buffered: true });
});
await page.goto(server.url);
await page.waitForFunction(() => window.quavloPage?.lastCheck(), null, { timeout: 20000 });
const status = () => page.textContent("#status");
const longest = async (what, body) => {
  await page.evaluate((w) => { window.doing = w; }, what);
  const started = Date.now();
  await body();
  const tasks = (await page.evaluate((w) => window.longTasks.filter((t) => t.during === w), what)).map((t) => t.ms);
  console.log(`${what}: ${Date.now() - started} ms in all; ${tasks.length} tasks over 50 ms, the longest ` +
              `${Math.round(Math.max(0, ...tasks))} ms`);
};

const line = "C D E F G A H > C < | E F G A H > C D < | G A H > C D E F < \r\n";
const big = path.join(scratch, "big.dat");
writeFileSync(big, "Big\r\n" + line.repeat(Math.floor(((16 << 20) - 8) / line.length)), "latin1");
await longest("open a 16 MiB file", async () => {
  await page.setInputFiles("#file", big);
  await page.waitForFunction(() => /opened/.test(document.querySelector("#status").textContent), null, { timeout: 60000 });
  await page.waitForTimeout(1500); // its check and what follows
});
const bomb = await page.evaluate(async () => {
  const s = new Blob([new Uint8Array(64 << 20).fill(67)]).stream().pipeThrough(new CompressionStream("deflate-raw"));
  const z = new Uint8Array(await new Response(s).arrayBuffer());
  let t = "";
  for (const b of z) t += String.fromCharCode(b);
  return "#song=" + btoa(t).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
});
await longest("a link past 16 MiB", async () => {
  await page.evaluate((b) => { location.hash = b; }, bomb);
  await page.waitForFunction(() => /larger than 16 MiB/.test(document.querySelector("#status").textContent), null, { timeout: 60000 });
});
const setText = (t) => page.evaluate((text) => window.quavloPage.setText(text), t);
await setText("Two minutes\r\nT3C ` Z1F K J07 L0C O3 C E G > C < * ~ | @1 O2 ` Z3F L30 C G ~\r\n");
await page.waitForTimeout(800);
await longest("a .wav of a two-minute song", async () => {
  const [download] = await Promise.all([page.waitForEvent("download", { timeout: 120000 }), page.click("#wav")]);
  await download.cancel();
});

// the memory of every process of the browser, in MiB
const cdp = await page.context().newCDPSession(page);
const memory = async () => {
  await cdp.send("HeapProfiler.collectGarbage");
  await page.waitForTimeout(500);
  const pids = execFileSync("pgrep", ["-f", "chromium"], { encoding: "utf8" }).trim().split("\n");
  let kib = 0;
  for (const pid of pids) {
    try {
      kib += Number(/VmRSS:\s+(\d+)/.exec(execFileSync("cat", [`/proc/${pid}/status`], { encoding: "utf8" }))?.[1] ?? 0);
    } catch {
      // ended meanwhile
    }
  }
  return kib / 1024;
};
await setText("Short\r\nT3C %13 L30 O3 C E G > C\r\n");
await page.waitForTimeout(800);
const before = await memory();
for (let i = 0; i < 20; i += 1) {
  const [download] = await Promise.all([page.waitForEvent("download", { timeout: 30000 }), page.click("#wav")]);
  await download.cancel();
}
const after = await memory();
console.log(`memory: ${Math.round(before)} MiB before 20 .wav renders, ${Math.round(after)} MiB after ` +
            `(${((after - before) / 20).toFixed(1)} MiB a render); status: ${await status()}`);
await browser.close();
server.close();
rmSync(scratch, { recursive: true, force: true });
