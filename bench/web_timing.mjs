// SPDX-License-Identifier: MIT
// Figures of the browser player, measured in Debian's chromium from a loopback server:
//   - page load: from navigation to the engine ready and the first check shown (median of 7
//     loads, each in a fresh browser context, so nothing is cached);
//   - size: the page's files gzip -9'd, the soundfont apart;
//   - message lateness: every message of bench/web/ten-minutes.dat (10:14) read back from the
//     synth worklet with the frame at which it was applied, against the frame its time on the
//     audio clock gives; offline (the .wav worker, the same scheduling code) by default, or live
//     in real time with --live (takes the song's length);
//   - check latency while typing on a 256 x 64 grid: from a key press at the end of the song
//     to its findings on the page (the 250 ms pause the editor waits for included), and the
//     engine's own time for the check in its worker, median and worst of 15 presses; and
//     the long tasks (> 50 ms) of the page's main thread while typing.
//
//   node bench/web_timing.mjs [SITE] [--live]
import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { gzipSync } from "node:zlib";
import { checked, launch, openPage, root, serve } from "../tests/web/support.mjs";

const args = process.argv.slice(2);
const live = args.includes("--live");
const site = path.resolve(args.find((a) => !a.startsWith("--")) ?? path.join(root, "build/web"));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const server = await serve(site);
const browser = await launch();

// size
let raw = 0;
let zipped = 0;
for (const name of readdirSync(site)) {
  // what the page loads: not the soundfont, the build's .gz copies, or the engine under its
  // unhashed name (kept for node)
  if (/\.sf2|\.gz$/.test(name) || /^quavlo-engine\.(js|wasm)$/.test(name)) continue;
  const bytes = readFileSync(path.join(site, name));
  raw += bytes.length;
  zipped += gzipSync(bytes, { level: 9 }).length;
}
console.log(`size: ${(raw / 1024).toFixed(0)} KiB, gzip -9 ${(zipped / 1024).toFixed(0)} KiB (soundfont apart)`);

// load
const loads = [];
for (let i = 0; i < 7; i += 1) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const started = Date.now();
  await page.goto(server.url);
  await page.waitForFunction(() => window.quavlo && window.quavloPage?.lastCheck(), null, { timeout: 15000 });
  loads.push(Date.now() - started);
  await context.close();
}
console.log(`load: median ${median(loads)} ms, worst ${Math.max(...loads)} ms of ${loads.length}`);

// lateness
{
  const page = await openPage(browser, server.url);
  const song = readFileSync(path.join(root, "bench/web/ten-minutes.dat"));
  await page.evaluate((b) => window.quavloPage.openBytes(new Uint8Array(b), "ten-minutes.dat"), [...song]);
  await checked(page, 60000);
  let result;
  if (live) {
    const started = await page.evaluate(() => window.quavloPage.play({ log: true }));
    await page.waitForFunction(() => document.querySelector("#status").textContent === "finished", null,
                               { timeout: started.endMs + 30000, polling: 1000 });
    result = await page.evaluate(async () => {
      const { sampleRate, log } = await window.quavloPage.playLog();
      return { sampleRate, log, ms: [...window.quavloPage.lastSchedule().ms] };
    });
  } else {
    result = await page.evaluate(async () => {
      const audio = await window.quavloPage.renderSong({ log: true, sampleRate: 22050 });
      const events = window.quavloPage.lastSchedule();
      return { sampleRate: audio.sampleRate, log: audio.log, ms: events ? [...events.ms] : null };
    });
  }
  const { sampleRate, log, ms } = result;
  const start = log[1] - Math.round((ms[0] * sampleRate) / 1000);
  let worst = 0;
  let inOrder = true;
  for (let i = 0; i < log.length / 3; i += 1) {
    if (log[i * 3] !== i) inOrder = false;
    const due = start + Math.round((ms[i] * sampleRate) / 1000);
    worst = Math.max(worst, log[i * 3 + 2] - due);
  }
  console.log(`lateness (${live ? "live" : "offline"}): ${log.length / 3} of ${ms.length} messages, ` +
              `${inOrder ? "in order" : "NOT in order"}, worst ${worst} frames at ${sampleRate} Hz ` +
              `(${((worst / sampleRate) * 1000).toFixed(2)} ms) over ${(ms[ms.length - 1] / 60000).toFixed(1)} min`);
  await page.close();
}

// check latency on the grid, written with one voice a line and with one section a line
for (const [layout, join] of [["one voice a line", "\r\n| "], ["one section a line", " | "]]) {
  const page = await openPage(browser, server.url);
  const voice = "L0C O3 C E G E";
  const sections = Array.from({ length: 256 }, () => Array(64).fill(voice).join(join));
  const grid = "Grid 256 x 64\r\n" + sections.join("\r\nþ\r\n") + "\r\n";
  await page.evaluate((t) => window.quavloPage.setText(t), grid);
  await checked(page, 60000);
  await page.evaluate(() => {
    window.longTasks = [];
    new PerformanceObserver((l) => window.longTasks.push(...l.getEntries().map((e) => e.duration)))
      .observe({ type: "longtask" });
    const v = window.quavloPage.view;
    v.dispatch({ selection: { anchor: v.state.doc.length }, scrollIntoView: true });
    v.focus();
  });
  await page.waitForTimeout(500);
  await page.evaluate(() => { window.longTasks = []; });
  const latencies = [];
  const engine = [];
  for (let i = 0; i < 15; i += 1) {
    const started = Date.now();
    await page.keyboard.type(i % 2 ? "/" : "C");
    const c = await checked(page, 60000);
    latencies.push(Date.now() - started);
    engine.push(c.ms);
  }
  // typing at speed: ten keys 50 ms apart
  for (let i = 0; i < 10; i += 1) {
    await page.keyboard.type("'");
    await page.waitForTimeout(50);
  }
  await checked(page, 60000);
  const long = await page.evaluate(() => window.longTasks);
  console.log(`check on the 256 x 64 grid, ${layout} (${(grid.length / 1024).toFixed(0)} KiB): key to ` +
              `findings median ${median(latencies)} ms, worst ${Math.max(...latencies)} ms (the 250 ms ` +
              `pause included); engine ${median(engine).toFixed(0)} ms median, ${Math.max(...engine).toFixed(0)} ms ` +
              `worst; main-thread tasks over 50 ms over 25 keys: ${long.length}` +
              `${long.length ? ` (longest ${Math.max(...long).toFixed(0)} ms)` : ""}`);
  await page.close();
}

await browser.close();
server.close();
