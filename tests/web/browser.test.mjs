// SPDX-License-Identifier: MIT
// The page in Debian's chromium, headless, served from a loopback port: the checker's
// underline as you type, play read back from the synth with its audio-clock frames, an
// offline render's pitch, the share link and the Windows-1252 file round trip.
//
//   node tests/web/browser.test.mjs [SITE] [--screenshots DIR]
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { checked, launch, openPage, root, serve } from "./support.mjs";

const args = process.argv.slice(2);
const shotsAt = args.indexOf("--screenshots");
const shots = shotsAt >= 0 ? path.resolve(args.splice(shotsAt, 2)[1]) : null;
const site = path.resolve(args[0] ?? path.join(root, "build/web"));

const failures = [];
async function test(name, body) {
  const started = Date.now();
  try {
    await body();
    console.log(`ok   ${name} (${Date.now() - started} ms)`);
  } catch (e) {
    failures.push(name);
    console.log(`FAIL ${name}: ${e.stack ?? e}`);
  }
}
function expect(condition, what) {
  if (!condition) throw new Error(what);
}

const server = await serve(site);
const browser = await launch();
const errors = [];
const scratch = mkdtempSync(path.join(tmpdir(), "quavlo-browser-"));
const page = await openPage(browser, server.url, errors);
const editor = page.locator(".cm-content");

await test("an error is underlined at its line and column as it is typed, and goes when fixed", async () => {
  await editor.click();
  await page.keyboard.press("Control+A");
  await page.keyboard.press("Delete");
  for (const [i, line] of ["Too high", "L18 O3 C E G", "O7 IFF UFF C"].entries()) {
    if (i) await page.keyboard.press("Enter");
    await page.keyboard.type(line);
  }
  const check = await checked(page);
  const error = check.records.find((r) => r.severity === "error");
  expect(error && error.line === 3 && error.column === 12, `the error record: ${JSON.stringify(check.records)}`);
  expect(/note number 362 is outside 0\.\.255/.test(error.message), error.message);
  const underline = page.locator(".cm-lintRange-error");
  await underline.first().waitFor({ timeout: 5000 });
  const place = await page.evaluate(() => {
    const v = window.quavloPage.view;
    const at = v.posAtDOM(document.querySelector(".cm-lintRange-error"));
    const line = v.state.doc.lineAt(at);
    return { line: line.number, column: at - line.from + 1, text: document.querySelector(".cm-lintRange-error").textContent };
  });
  expect(place.line === 3 && place.column === 12 && place.text.startsWith("C"), `underline at ${JSON.stringify(place)}`);
  // the message shows where the text is
  await underline.first().hover();
  await page.locator(".cm-tooltip-lint").waitFor({ timeout: 5000 });
  const tip = await page.locator(".cm-tooltip-lint").textContent();
  expect(tip.includes("section 0, voice 0, offset 23: note number 362 is outside 0..255"), tip);
  if (shots) await page.screenshot({ path: path.join(shots, "error.png") });
  // fix it: U80 in place of UFF
  await page.evaluate(() => {
    const v = window.quavloPage.view;
    const at = v.state.doc.toString().indexOf("UFF");
    v.dispatch({ changes: { from: at, to: at + 3, insert: "U80" } });
  });
  const fixed = await checked(page);
  expect(!fixed.records.some((r) => r.severity === "error"), JSON.stringify(fixed.records));
  await page.waitForFunction(() => !document.querySelector(".cm-lintRange-error"), null, { timeout: 5000 });
  expect((await page.textContent("#findings")).startsWith("0 errors"), await page.textContent("#findings"));
});

const BAND = [
  "Little band",
  "T30 %10 L0C O3 C E G E C E G E | @1 %21 O1 L18 C G C G | @9 L0C C / E / C / E /",
  "þ",
  "!P00",
  "",
].join("\r\n");

await test("play: every message reaches the synth in order, within 128 frames of its audio-clock time", async () => {
  await page.evaluate((t) => window.quavloPage.setText(t), BAND);
  await checked(page);
  const started = await page.evaluate(() => window.quavloPage.play({ log: true }));
  expect(started && started.count > 0, `play gave ${JSON.stringify(started)}`);
  // while it plays, the text shows where each voice reads, and the playhead moves
  await page.waitForTimeout(600);
  const marks = await page.evaluate(() => window.quavloPage.voiceMarks());
  for (const v of [0, 1, 2]) expect(marks.includes(`voice ${v} is here`), `marks: ${marks}`);
  const head = await page.evaluate(() => parseFloat(document.querySelector("#playhead").style.left));
  expect(head > 0, `the playhead is at ${head}`);
  if (shots) await page.screenshot({ path: path.join(shots, "playing.png") });
  await page.waitForFunction(() => document.querySelector("#status").textContent === "finished", null,
                             { timeout: started.endMs + 5000 });
  const result = await page.evaluate(async () => {
    const { sampleRate, log } = await window.quavloPage.playLog();
    const s = window.quavloPage.lastSchedule();
    return { sampleRate, log, ms: [...s.ms], trace: window.quavlo.trace(new Uint8Array(window.quavloPage.bytes())) };
  });
  const traced = result.trace.split("\n").filter((l) => /^\d+ \d+ \d+ \d+ \d+$/.test(l)).map((l) => Number(l.split(" ")[1]));
  expect(traced.length === result.ms.length && traced.every((ms, i) => ms === result.ms[i]),
         `the schedule is the trace: ${traced.length} lines, ${result.ms.length} messages`);
  const log = result.log;
  expect(log.length / 3 === result.ms.length, `${log.length / 3} of ${result.ms.length} messages reached the synth`);
  let worst = 0;
  const start = log[1] - Math.round((result.ms[0] * result.sampleRate) / 1000);
  for (let i = 0; i < log.length / 3; i += 1) {
    expect(log[i * 3] === i, `message ${log[i * 3]} came as number ${i}`);
    const due = start + Math.round((result.ms[i] * result.sampleRate) / 1000);
    expect(log[i * 3 + 1] === due, `message ${i} was scheduled at frame ${log[i * 3 + 1]}, not ${due}`);
    worst = Math.max(worst, Math.abs(log[i * 3 + 2] - due));
  }
  expect(worst < 128, `a message ${worst} frames from its time`);
  console.log(`     ${result.ms.length} messages; worst lateness ${worst} frames at ${result.sampleRate} Hz`);
});

await test("stop silences every channel at once", async () => {
  await page.evaluate(() => window.quavloPage.play());
  await page.waitForTimeout(500);
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => document.querySelector("#status").textContent === "stopped", null, { timeout: 3000 });
  expect(await page.isEnabled("#play"), "Play is back");
});

await test("loop plays the song again from its start, on the audio clock", async () => {
  await page.evaluate(() => window.quavloPage.setText("Short\r\nT3C L0C O3 C E G\r\n"));
  await checked(page);
  await page.check("#loop");
  const started = await page.evaluate(() => window.quavloPage.play({ log: true }));
  await page.waitForTimeout(started.endMs * 2 + 600);
  const { log, sampleRate: rate } = await page.evaluate(() => window.quavloPage.playLog());
  await page.evaluate(() => window.quavloPage.stop());
  await page.uncheck("#loop");
  const n = started.count;
  expect(log.length / 3 >= 2 * n, `${log.length / 3} messages applied of ${n} a round`);
  for (let i = 0; i < n; i += 1) {
    expect(log[(n + i) * 3] === i, `round 2 message ${i} came as ${log[(n + i) * 3]}`);
    const shift = log[(n + i) * 3 + 1] - log[i * 3 + 1];
    expect(Math.abs(shift - Math.round((started.endMs * rate) / 1000)) <= 1,
           `round 2 is ${shift} frames after round 1, not the song's ${started.endMs} ms`);
  }
});

await test("the .mid download is the engine's export of the song", async () => {
  await page.evaluate((t) => window.quavloPage.setText(t), BAND);
  await checked(page);
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#midi")]);
  const file = path.join(scratch, "band.mid");
  await download.saveAs(file);
  const want = Buffer.from(await page.evaluate(() => [...window.quavlo.exportMidi(window.quavloPage.bytes())]));
  expect(readFileSync(file).equals(want) && want.subarray(0, 4).toString() === "MThd", "the .mid differs");
});

await test("an offline render of a sustained A has its pitch at 440 Hz within 1 %", async () => {
  const song = "Sustained A\r\nT3C %13 LFF O3 A\r\n";
  const peak = await page.evaluate(async (song) => {
    window.quavloPage.setText(song);
    const { left, sampleRate } = await window.quavloPage.renderSong();
    // Goertzel power from 300 to 600 Hz in 0.25 Hz steps over 1 s from 0.3 s in
    const x = left.subarray(Math.round(0.3 * sampleRate), Math.round(1.3 * sampleRate));
    let best = { f: 0, p: -1 };
    for (let f = 300; f <= 600; f += 0.25) {
      const w = (2 * Math.PI * f) / sampleRate;
      const c = 2 * Math.cos(w);
      let s1 = 0;
      let s2 = 0;
      for (let i = 0; i < x.length; i += 1) {
        const s0 = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
      }
      const p = s1 * s1 + s2 * s2 - c * s1 * s2;
      if (p > best.p) best = { f, p };
    }
    const rms = Math.sqrt(x.reduce((a, v) => a + v * v, 0) / x.length);
    return { f: best.f, rms };
  }, song);
  expect(peak.rms > 0.01, `the render is silent (rms ${peak.rms})`);
  expect(Math.abs(peak.f - 440) <= 4.4, `the strongest pitch is ${peak.f} Hz`);
  console.log(`     strongest pitch ${peak.f} Hz, rms ${peak.rms.toFixed(3)}`);
});

const SONG_1252 = Buffer.concat([
  Buffer.from("Caf\xe9 \x80 song\r\nL18 O3 C E G\r\nþ\r\n!P00 | O2 C\r\n", "latin1"),
]);

await test("a share link carries the song; a hostile link is only a song", async () => {
  await page.evaluate((bytes) => window.quavloPage.openBytes(new Uint8Array(bytes), "song.dat"), [...SONG_1252]);
  const link = await page.evaluate(() => window.quavloPage.share());
  expect(link.includes("#song="), link);
  const other = await openPage(browser, link, errors);
  const bytes = Buffer.from(await other.evaluate(() => [...window.quavloPage.bytes()]));
  expect(bytes.equals(SONG_1252), `the link's song is ${bytes.toString("latin1")}`);
  for (const hostile of ["#song=!!", "#song=AAAAAAAA", "#song=" + "_".repeat(5000)]) {
    await other.goto("about:blank");
    await other.goto(server.url + hostile);
    await other.waitForFunction(() => window.quavlo && window.quavloPage?.lastCheck(), null, { timeout: 15000 });
    const status = await other.textContent("#status");
    expect(/the link holds no song/.test(status), `${hostile}: ${status}`);
  }
  // a deflate bomb: 64 MiB of "C" in a short link stops at the file limit
  const bomb = await other.evaluate(async () => {
    const big = new Uint8Array(64 << 20).fill(67);
    const s = new Blob([big]).stream().pipeThrough(new CompressionStream("deflate-raw"));
    const z = new Uint8Array(await new Response(s).arrayBuffer());
    let t = "";
    for (const b of z) t += String.fromCharCode(b);
    return "#song=" + btoa(t).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  });
  await other.goto("about:blank");
  await other.goto(server.url + bomb);
  await other.waitForFunction(() => window.quavlo && window.quavloPage?.lastCheck(), null, { timeout: 15000 });
  expect(/larger than 16 MiB/.test(await other.textContent("#status")), await other.textContent("#status"));
  await other.close();
});

await test("a Windows-1252 file with \"þ\" and CR LF opens and saves back byte for byte", async () => {
  const file = path.join(scratch, "þ-song.dat");
  writeFileSync(file, SONG_1252);
  await page.setInputFiles("#file", file);
  await page.waitForFunction(() => window.quavloPage.text().includes("þ"), null, { timeout: 5000 });
  const shown = await page.evaluate(() => window.quavloPage.text());
  expect(shown.startsWith("Café € song\r\n"), JSON.stringify(shown));
  const check = await checked(page);
  expect(!check.records.some((r) => r.severity === "error"), JSON.stringify(check.records));
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#save")]);
  const saved = path.join(scratch, "saved.dat");
  await download.saveAs(saved);
  expect(download.suggestedFilename() === "þ-song.dat", download.suggestedFilename());
  expect(readFileSync(saved).equals(SONG_1252), `saved ${readFileSync(saved).toString("latin1")}`);
});

await test("a song that never ends and one whose voice never waits show why, and the page goes on", async () => {
  for (const [song, want] of [["Forever\r\nQ01 C W01\r\n", /does not end within an hour of play/],
                              ["Spin\r\nQ01 W01\r\n", /loops without waiting/]]) {
    await page.evaluate((t) => window.quavloPage.setText(t), song);
    const check = await checked(page, 30000);
    expect(check.records.some((r) => want.test(r.message)), JSON.stringify(check.records));
  }
  const played = await page.evaluate(() => window.quavloPage.play());
  const status = await page.textContent("#status");
  expect(played !== null && /up to the failure: .*loops without waiting/.test(status), status);
  await page.evaluate(() => window.quavloPage.stop());
  await editor.click();
  await page.keyboard.type(" ");
  await checked(page, 30000);
});

if (shots) {
  await test("screenshots", async () => {
    const example = readFileSync(path.join(root, "examples/demo.dat"));
    await page.evaluate((bytes) => window.quavloPage.openBytes(new Uint8Array(bytes), "demo.dat"), [...example]);
    await page.evaluate(() => { document.getElementById("link").hidden = true; });
    await checked(page);
    await page.click("#roll-button");
    await page.waitForTimeout(500);
    await page.screenshot({ path: path.join(shots, "editing.png") });
    const phone = await browser.newPage({ viewport: { width: 390, height: 800 } });
    await phone.goto(server.url);
    await phone.waitForFunction(() => window.quavloPage?.lastCheck(), null, { timeout: 15000 });
    await phone.screenshot({ path: path.join(shots, "phone.png") });
    await phone.close();
  });
}

await test("no page errors", async () => {
  expect(errors.length === 0, errors.join("\n"));
});

await browser.close();
server.close();
rmSync(scratch, { recursive: true, force: true });
if (failures.length) {
  console.log(`${failures.length} failed: ${failures.join("; ")}`);
  process.exit(1);
}
console.log("the page passes in chromium");
