// SPDX-License-Identifier: MIT
// The page in Debian's chromium, headless, served from a loopback port: the checker's
// underline as you type, play read back from the synth with its audio-clock frames, an
// offline render's pitch, the share link and the Windows-1252 file round trip.
//
//   node tests/web/browser.test.mjs [SITE] [--screenshots DIR]
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { createRequire } from "node:module";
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
    return { sampleRate, log, ms: [...s.ms], trace: await window.quavlo.trace(await window.quavloPage.bytes()) };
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
  const want = Buffer.from(await page.evaluate(async () => [...await window.quavlo.exportMidi(await window.quavloPage.bytes())]));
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
  const bytes = Buffer.from(await other.evaluate(async () => [...await window.quavloPage.bytes()]));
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

// axe-core's rules on the page as it is: the violations, each with the places it found.
const AXE = readFileSync(createRequire(path.join(root, "web/package.json")).resolve("axe-core/axe.min.js"), "utf8");
async function axeViolations(p) {
  // evaluated through the devtools protocol, which the page's Content-Security-Policy allows
  if (!(await p.evaluate(() => !!window.axe))) await p.evaluate(AXE);
  // during play the marks in the text move under axe's feet: it may fail; then once more
  let found;
  for (let attempt = 0; !found; attempt += 1) {
    try {
      found = await p.evaluate(async () => (await window.axe.run(document)).violations);
    } catch (e) {
      if (attempt === 4) throw e;
    }
  }
  return found.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
}

await test("keyboard and screen reader: findings as links, F8, one Play/Stop, names, a failure stays shown, axe", async () => {
  const song = "Two faults\r\nL18 O3 C E G\r\nO7 IFF UFF C | O7 IFF UFF D\r\n";
  await page.evaluate((t) => window.quavloPage.setText(t), song);
  await checked(page);
  const links = page.locator("#finding-list a");
  const n = await links.count();
  expect(n >= 2, `${n} findings listed`);
  expect(/^line 3, column \d+: error: section 0, voice \d/.test(await links.first().textContent()), await links.first().textContent());
  const place = () => page.evaluate(() => {
    const v = window.quavloPage.view;
    const at = v.state.selection.main.from;
    const line = v.state.doc.lineAt(at);
    return { focused: v.hasFocus, where: `line ${line.number}, column ${at - line.from + 1}` };
  });
  await links.nth(1).focus();
  await page.keyboard.press("Enter");
  let at = await place();
  expect(at.focused && (await links.nth(1).textContent()).startsWith(at.where), `Enter on the second: ${JSON.stringify(at)}`);
  // F8 and Shift+F8 in the text go to the next and the previous finding
  await page.evaluate(() => window.quavloPage.view.dispatch({ selection: { anchor: 0 } }));
  await page.keyboard.press("F8");
  at = await place();
  expect((await links.nth(0).textContent()).startsWith(at.where), `F8: ${JSON.stringify(at)}`);
  await page.keyboard.press("F8");
  await page.keyboard.press("Shift+F8");
  at = await place();
  expect((await links.nth(0).textContent()).startsWith(at.where), `Shift+F8: ${JSON.stringify(at)}`);
  const afterError = await axeViolations(page);
  // every control has a name that says what it does
  for (const name of ["download .mid", "download .wav", "Share link", "▶ Play"]) {
    expect(await page.getByRole("button", { name, exact: true }).count() === 1, `no button "${name}"`);
  }
  expect(await page.getByRole("checkbox", { name: "voice 1: mute" }).count() === 1, "no \"voice 1: mute\"");
  // Play and Stop: one button that keeps the focus
  await page.evaluate((t) => window.quavloPage.setText(t), BAND);
  await checked(page);
  await page.focus("#play");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.querySelector("#status").textContent === "playing");
  expect((await page.textContent("#play")) === "■ Stop" && (await page.evaluate(() => document.activeElement.id)) === "play",
         "the button does not say Stop, or lost the focus");
  await page.click("#roll-button");
  await page.waitForFunction(() => /piano roll: \d+ notes over .* 3 voices, notes/.test(document.querySelector("#roll").getAttribute("aria-label")));
  const whilePlaying = await axeViolations(page);
  await page.focus("#play");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.querySelector("#status").textContent === "stopped");
  expect((await page.textContent("#play")) === "▶ Play" && (await page.evaluate(() => document.activeElement.id)) === "play",
         "after Stop: the button does not say Play, or lost the focus");
  await page.click("#share");
  await page.waitForFunction(() => location.hash.startsWith("#song="));
  const afterShare = await axeViolations(page);
  // a song that fails as it plays: the failure stays in the status once play has ended
  await page.evaluate(() => window.quavloPage.setText("Spin\r\nC E Q01 W01\r\n"));
  await checked(page, 30000);
  await page.click("#play");
  await page.waitForFunction(() => /play ended at the failure: .*loops without waiting/.test(document.querySelector("#status").textContent),
                             null, { timeout: 10000 });
  const afterFailure = await axeViolations(page);
  for (const [when, found] of [["after an error", afterError], ["during play", whilePlaying], ["after a share", afterShare],
                               ["after a failure", afterFailure]]) {
    expect(found.length === 0, `axe ${when}: ${found.join("; ")}`);
  }
});

await test("work is kept: reload restores, leaving asks, a link goes at the first edit, undo stops at a load", async () => {
  const context = await browser.newContext({ viewport: { width: 1100, height: 720 } });
  const p = await context.newPage();
  p.on("pageerror", (e) => errors.push(e.message));
  const ready = () => p.waitForFunction(() => window.quavlo && window.quavloPage?.lastCheck(), null, { timeout: 15000 });
  const asked = [];
  p.on("dialog", (d) => {
    asked.push(d.type());
    d.accept();
  });
  await p.goto(server.url);
  await ready();
  const text = () => p.evaluate(() => window.quavloPage.text());
  const kept = () => p.evaluate(() => window.quavloPage.keepNow());
  // an edit, then a reload: the page asks first, and the edit is there again
  await p.locator(".cm-content").click();
  await p.keyboard.press("Control+End");
  await p.keyboard.type(" C E G");
  const edited = await text();
  await kept();
  await p.reload();
  await ready();
  expect(asked.includes("beforeunload"), `leaving with unsaved changes asked nothing (${asked})`);
  expect((await text()) === edited, `after the reload: ${JSON.stringify(await text())}`);
  // a saved song leaves without a question
  await p.evaluate(() => window.quavloPage.setText("Saved\r\nC\r\n"));
  const [saved] = await Promise.all([p.waitForEvent("download"), p.click("#save")]);
  await saved.cancel();
  asked.length = 0;
  await kept();
  await p.reload();
  await ready();
  expect(asked.length === 0 && (await text()) === "Saved\r\nC\r\n", `${asked}: ${await text()}`);
  // after Share the address holds the song until the next edit; a reload keeps the edit
  await p.click("#share");
  await p.waitForFunction(() => location.hash.startsWith("#song="));
  await p.locator(".cm-content").click();
  await p.keyboard.press("Control+End");
  await p.keyboard.type(" D");
  const shared = await text();
  expect((await p.evaluate(() => location.hash)) === "", "the old link stays in the address after an edit");
  await kept();
  await p.reload();
  await ready();
  expect((await text()) === shared, JSON.stringify(await text()));
  // a link opened over unsaved work offers it back
  const link = await p.evaluate(async () => {
    const other = new Uint8Array([76, 105, 110, 107, 13, 10, 69, 13, 10]); // "Link\r\nE\r\n"
    const s = new Blob([other]).stream().pipeThrough(new CompressionStream("deflate-raw"));
    const z = new Uint8Array(await new Response(s).arrayBuffer());
    return "#song=" + btoa(String.fromCharCode(...z)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  });
  await p.goto(server.url + link);
  await ready();
  await p.waitForFunction(() => window.quavloPage.text().startsWith("Link"), null, { timeout: 5000 });
  expect((await text()) === "Link\r\nE\r\n" && (await p.isVisible("#restore")), "the link's song, with Restore");
  await p.click("#restore");
  expect((await text()) === shared, `restored ${JSON.stringify(await text())}`);
  // undo after a load never reaches the song before it
  await p.evaluate((bytes) => window.quavloPage.openBytes(new Uint8Array(bytes), "song.dat"), [...SONG_1252]);
  await p.locator(".cm-content").click();
  for (let i = 0; i < 3; i += 1) await p.keyboard.press("Control+z");
  expect((await text()) === SONG_1252.toString("latin1").replace("\x80", "€"), `after undo: ${JSON.stringify(await text())}`);
  // a link longer than browsers open is refused, and says why
  await p.evaluate(() => {
    let s = "Noise\r\n";
    for (let i = 0; i < 3 << 20; i += 1) s += String.fromCharCode(65 + Math.floor(Math.random() * 26));
    window.quavloPage.setText(s);
  });
  expect((await p.evaluate(() => window.quavloPage.share())) === null, "a link was made");
  const status = await p.textContent("#status");
  expect(/browsers open links of about 2 MiB/.test(status) && !(await p.evaluate(() => location.hash)), status);
  asked.length = 0;
  await context.close();
});

// The largest song play can give: eight voices of two-tick notes for most of an hour, which
// stops at the bound of 4,000,000 records (2.7 million messages, 1.3 million notes).
const VOICE = "L02 O3 ` ZFF K JFF C E G * ~";
const LARGEST = `Largest\r\nT3C ${[0, 1, 2, 3, 4, 5, 6, 7].map((v) => `@${v} ${VOICE}`).join(" | ")}\r\n`;

await test("the largest song plays, draws its roll and downloads as .mid", async () => {
  await page.evaluate((t) => window.quavloPage.setText(t), LARGEST);
  await checked(page, 30000);
  const started = await page.evaluate(() => window.quavloPage.play({ log: true }));
  expect(started && started.count > 2000000, `play gave ${JSON.stringify(started)}`);
  expect(/^playing/.test(await page.textContent("#status")), await page.textContent("#status"));
  await page.waitForFunction(() => window.quavloPage.positionMs() > 300, null, { timeout: 10000 });
  const { log } = await page.evaluate(() => window.quavloPage.playLog());
  expect(log.length >= 3 && log[0] === 0, `${log.length / 3} messages applied`);
  await page.evaluate(() => window.quavloPage.stop());
  await page.click("#roll-button");
  await page.waitForFunction(() => /piano roll: \d{7,} notes/.test(document.querySelector("#roll").getAttribute("aria-label")),
                             null, { timeout: 30000 });
  const [download] = await Promise.all([page.waitForEvent("download", { timeout: 30000 }), page.click("#midi")]);
  const file = path.join(scratch, "largest.mid");
  await download.saveAs(file);
  const want = await page.evaluate(async () => {
    const midi = await window.quavlo.exportMidi(await window.quavloPage.bytes());
    const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", midi));
    return [...digest].map((b) => b.toString(16).padStart(2, "0")).join("");
  });
  const got = createHash("sha256").update(readFileSync(file)).digest("hex");
  expect(got === want, "the .mid differs from the engine's export");
  console.log(`     ${started.count} messages over ${(started.endMs / 60000).toFixed(1)} min; ` +
              `${(await page.getAttribute("#roll", "aria-label"))}`);
});

// Each input is given up to three times: it fails when every try has a main-thread task over
// 50 ms. A busy machine (other builds beside the test) stretches a 35 ms task past 50 ms now
// and then; work done on the main thread, as before (130 ms and more for each of these), is
// over the bound every time.
await test("no main-thread task over 50 ms: a 16 MiB file, a link past the bound, the largest song, an endless .wav", async () => {
  const context = await browser.newContext({ viewport: { width: 1100, height: 720 } });
  const p = await context.newPage();
  p.on("pageerror", (e) => errors.push(e.message));
  await p.addInitScript(() => {
    window.longTasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.longTasks.push(Math.round(e.duration));
    }).observe({ type: "longtask", buffered: true });
  });
  await p.goto(server.url);
  await p.waitForFunction(() => window.quavlo && window.quavloPage?.lastCheck(), null, { timeout: 15000 });
  const over = [];
  const withoutLongTasks = async (what, body) => {
    const seen = [];
    for (let attempt = 0; attempt < 3; attempt += 1) {
      await p.evaluate(() => { window.longTasks = []; });
      await body();
      const long = await p.evaluate(() => window.longTasks);
      if (long.length === 0) return;
      seen.push(long.join(" and ") + " ms");
    }
    over.push(`${what}: ${seen.join("; ")}`);
  };
  // a song file of 16 MiB, one voice a line
  const line = "C D E F G A H > C < | E F G A H > C D < | G A H > C D E F < \r\n";
  const big = path.join(scratch, "big.dat");
  writeFileSync(big, "Big\r\n" + line.repeat(Math.floor(((16 << 20) - 8) / line.length)), "latin1");
  await withoutLongTasks("a 16 MiB file", async () => {
    await p.evaluate(() => window.quavloPage.setText("Small\r\nC\r\n"));
    await checked(p);
    await p.setInputFiles("#file", []);
    await p.setInputFiles("#file", big);
    await p.waitForFunction(() => window.quavloPage.text().length > 16000000, null, { timeout: 30000 });
    await checked(p, 30000);
    await p.evaluate(() => window.quavloPage.keepNow());
  });
  // a link that inflates past 16 MiB
  const bomb = await p.evaluate(async () => {
    const s = new Blob([new Uint8Array(64 << 20).fill(67)]).stream().pipeThrough(new CompressionStream("deflate-raw"));
    const z = new Uint8Array(await new Response(s).arrayBuffer());
    let t = "";
    for (const b of z) t += String.fromCharCode(b);
    return "#song=" + btoa(t).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  });
  await withoutLongTasks("a deflate bomb", async () => {
    await p.evaluate(() => { location.hash = ""; document.querySelector("#status").textContent = ""; });
    await p.evaluate((b) => { location.hash = b; }, bomb);
    await p.waitForFunction(() => /larger than 16 MiB/.test(document.querySelector("#status").textContent), null, { timeout: 15000 });
  });
  // the largest song: play, its roll
  await p.evaluate((t) => window.quavloPage.setText(t), LARGEST);
  await checked(p, 30000);
  await withoutLongTasks("the largest song", async () => {
    await p.evaluate(() => document.querySelector("#roll").setAttribute("aria-label", ""));
    await p.click("#play");
    await p.waitForFunction(() => window.quavloPage.positionMs() > 200, null, { timeout: 15000 });
    await p.waitForFunction(() => /piano roll: \d{7,} notes/.test(document.querySelector("#roll").getAttribute("aria-label")),
                            null, { timeout: 30000 });
    await p.click("#play");
    await p.waitForFunction(() => !window.quavloPage.playing());
  });
  // a .wav of a song that plays an hour: progress, then Cancel
  await p.evaluate(() => window.quavloPage.setText("Forever\r\nQ01 C W01\r\n"));
  await checked(p, 30000);
  await withoutLongTasks("an endless .wav", async () => {
    await p.click("#wav");
    await p.waitForFunction(() => document.querySelector("#progress").value > 0.001, null, { timeout: 30000 });
    const status = await p.textContent("#status");
    expect(/rendering the \.wav: \d+ %/.test(status), status);
    await p.click("#cancel");
    await p.waitForFunction(() => document.querySelector("#status").textContent === "the .wav was cancelled", null, { timeout: 10000 });
    expect(await p.isHidden("#progress"), "the progress bar stays");
  });
  expect(over.length === 0, `tasks over 50 ms in every try: ${over.join(", ")}`);
  await context.close();
});

await test("each .wav frees its render: the page's heap and workers stay as they were over six renders", async () => {
  const song = "Short\r\nT3C %13 L30 O3 C E G > C\r\n";
  await page.evaluate((t) => window.quavloPage.setText(t), song);
  await checked(page);
  const cdp = await page.context().newCDPSession(page);
  const heap = async () => {
    await cdp.send("HeapProfiler.collectGarbage");
    return (await cdp.send("Runtime.getHeapUsage")).usedSize;
  };
  const render = async () => {
    const [download] = await Promise.all([page.waitForEvent("download", { timeout: 30000 }), page.click("#wav")]);
    await download.cancel();
    await page.waitForFunction(() => /^short\.wav: /i.test(document.querySelector("#status").textContent) ||
                               /\.wav: [\d.]+ s$/.test(document.querySelector("#status").textContent));
  };
  await render(); // the soundfont is fetched and kept at the first
  const workers = page.workers().length;
  const before = await heap();
  for (let i = 0; i < 6; i += 1) await render();
  const after = await heap();
  await cdp.detach();
  const grown = (after - before) / 1048576;
  console.log(`     heap ${(before / 1048576).toFixed(1)} MiB before, ${(after / 1048576).toFixed(1)} MiB after six renders`);
  expect(grown < 2, `the heap grew by ${grown.toFixed(1)} MiB over six renders`);
  expect(page.workers().length === workers, `${page.workers().length} workers after, ${workers} before`);
});

await test("offline: after one visit the page opens and plays with no network", async () => {
  const context = await browser.newContext();
  const p = await context.newPage();
  p.on("pageerror", (e) => errors.push(e.message));
  const ready = () => p.waitForFunction(() => window.quavlo && window.quavloPage?.lastCheck(), null, { timeout: 15000 });
  await p.goto(server.url);
  await ready();
  await p.waitForFunction(() => navigator.serviceWorker.controller !== null, null, { timeout: 30000 });
  await context.setOffline(true);
  await p.reload();
  await ready();
  await p.evaluate((t) => window.quavloPage.setText(t), BAND);
  await checked(p);
  const started = await p.evaluate(() => window.quavloPage.play({ log: true }));
  expect(started && started.count > 0, `offline play gave ${JSON.stringify(started)}`);
  await p.waitForFunction(() => window.quavloPage.positionMs() > 300, null, { timeout: 10000 });
  const { log } = await p.evaluate(() => window.quavloPage.playLog());
  expect(log.length > 3, `${log.length / 3} messages reached the synth offline`);
  await p.evaluate(() => window.quavloPage.stop());
  await context.close();
});

await test("opened as a file, the page says to serve it", async () => {
  const p = await browser.newPage();
  await p.goto(`file://${path.join(site, "index.html")}`);
  await p.locator("#from-file").waitFor({ state: "visible", timeout: 5000 });
  expect(/must be served/.test(await p.textContent("#from-file")) && !(await p.isVisible(".cm-content")),
         "the notice is not shown, or the editor is");
  await p.close();
});

await test("files in other encodings are read as the program reads them, with its warnings", async () => {
  for (const [name, bytes, text, status] of [
    ["bom.dat", "\xef\xbb\xbfCaf\xc3\xa9\r\nC D E\r\n", "Café\r\nC D E\r\n", /^opened bom\.dat; read as UTF-8/],
    ["arrow.dat", "\xef\xbb\xbfArrow\r\nC \xe2\x86\x92 E\r\n", null,
     /^not opened: arrow\.dat:2:3: error: the character U\+2192 \("→"\) has no Windows-1252 form/],
    ["sep.dat", "Sep\r\nC \xc3\xbe D\r\n", "Sep\r\nC Ã¾ D\r\n", /sep\.dat:2:3: warning: the bytes C3 BE are "þ" in UTF-8/],
    ["utf16.dat", "\xff\xfeT\x00i\x00\r\x00\n\x00C\x00", "ÿþT\0i\0\r\0\n\0C\0",
     /^opened utf16\.dat; utf16\.dat:1:4: warning: the file holds a NUL byte at offset 3: it looks binary \(or UTF-16\)/],
  ]) {
    const file = path.join(scratch, name);
    writeFileSync(file, Buffer.from(bytes, "latin1"));
    const before = await page.evaluate(() => window.quavloPage.text());
    await page.setInputFiles("#file", file);
    await page.waitForFunction((n) => document.querySelector("#status").textContent.includes(n), name, { timeout: 5000 });
    const shown = await page.textContent("#status");
    expect(status.test(shown), `${name}: ${shown}`);
    const now = await page.evaluate(() => window.quavloPage.text());
    expect(now === (text ?? before), `${name}: the text is ${JSON.stringify(now)}`);
  }
});

await test("mute and solo take effect during play", async () => {
  await page.evaluate((t) => window.quavloPage.setText(t), BAND);
  await checked(page);
  await page.evaluate(() => window.quavloPage.play({ log: true }));
  const skipped = async () => (await page.evaluate(() => window.quavloPage.playLog())).skipped;
  await page.waitForFunction(() => window.quavloPage.positionMs() > 200);
  expect((await skipped()) === 0, "notes left out before any mute");
  await page.check("#mute-0");
  await page.waitForFunction(async () => (await window.quavloPage.playLog()).skipped > 2, null, { timeout: 5000 });
  await page.uncheck("#mute-0");
  await page.check("#solo-2");
  const atSolo = await skipped();
  await page.waitForFunction((n) => window.quavloPage.playLog().then((l) => l.skipped > n + 2), atSolo, { timeout: 5000 });
  await page.uncheck("#solo-2");
  const after = await skipped();
  const position = await page.evaluate(() => window.quavloPage.positionMs());
  await page.waitForFunction((p) => window.quavloPage.positionMs() > p + 700, position, { timeout: 5000 });
  expect((await skipped()) === after, "notes still left out with no mute or solo");
  await page.evaluate(() => window.quavloPage.stop());
});

await test("while writing: help for the command under the cursor, þ and | at the cursor, examples, a roll that follows", async () => {
  await page.evaluate(() => window.quavloPage.setText("Help\r\nL18 O3 C JFF !P00\r\n"));
  await checked(page);
  const helpAt = async (at) => {
    await page.evaluate((a) => window.quavloPage.view.dispatch({ selection: { anchor: a } }), at);
    return page.textContent("#help");
  };
  const line2 = "Help\r\n".length - 1; // the editor counts a line end as one character
  expect(/^L nn \(00-FF\): length of the following notes/.test(await helpAt(line2 + 3)), await helpAt(line2 + 3));
  expect(/^O n \(0-7\): octave/.test(await helpAt(line2 + 6)), await helpAt(line2 + 6));
  expect(/^A-H .*: plays a note/.test(await helpAt(line2 + 8)), await helpAt(line2 + 8));
  expect(/^J nn \(00-FF\): loop A repeats/.test(await helpAt(line2 + 12)), await helpAt(line2 + 12));
  expect(/^!Pnn nn: the whole text of section nn/.test(await helpAt(line2 + 17)), await helpAt(line2 + 17));
  // a new voice and a new section at the cursor, by key and by button
  await page.locator(".cm-content").click();
  await page.keyboard.press("Control+End");
  await page.keyboard.press("Alt+Shift+V");
  await page.keyboard.type("E");
  await page.click("#insert-section");
  await page.keyboard.type("!P00");
  const text = await page.evaluate(() => window.quavloPage.text());
  expect(text.endsWith(" | E\r\nþ\r\n!P00"), JSON.stringify(text));
  const check = await checked(page);
  expect(!check.records.some((r) => r.severity === "error"), JSON.stringify(check.records));
  // every example of examples/ is in the menu, and opens
  const options = await page.$$eval("#examples option", (o) => o.slice(1).map((x) => x.textContent));
  const files = readdirSync(path.join(root, "examples")).filter((n) => n.endsWith(".dat")).sort();
  expect(options.length === files.length && options.every((o, i) => o.startsWith(`${files[i]}: `)), options.join("; "));
  page.once("dialog", (d) => d.accept());
  await page.selectOption("#examples", { index: files.indexOf("demo.dat") + 1 });
  await page.waitForFunction(() => document.querySelector("#status").textContent === "opened the example demo.dat");
  const demo = readFileSync(path.join(root, "examples/demo.dat"));
  expect(Buffer.from(await page.evaluate(async () => [...await window.quavloPage.bytes()])).equals(demo), "the demo's bytes differ");
  // the roll, once drawn, is drawn again after an edit, and follows the playhead in play
  await checked(page);
  await page.click("#roll-button");
  await page.waitForFunction(() => /piano roll: \d+ notes/.test(document.querySelector("#roll").getAttribute("aria-label")));
  const drawn = await page.getAttribute("#roll", "aria-label");
  await page.evaluate(() => window.quavloPage.setText("Two notes\r\nL18 O3 C E\r\n"));
  await checked(page);
  await page.waitForFunction((d) => document.querySelector("#roll").getAttribute("aria-label") !== d, drawn, { timeout: 10000 });
  expect(/^piano roll: 2 notes/.test(await page.getAttribute("#roll", "aria-label")), await page.getAttribute("#roll", "aria-label"));
  await page.evaluate((t) => window.quavloPage.setText(t), LARGEST);
  await checked(page, 30000);
  await page.evaluate(() => window.quavloPage.play());
  await page.evaluate(() => { window.quavloPage.playing().roll.pxPerSecond = 2000; }); // a wide roll, for the test
  await page.waitForFunction(() => document.querySelector("#roll-box").scrollLeft > 0, null, { timeout: 10000 });
  await page.evaluate(() => window.quavloPage.stop());
});

if (process.env.QUAVLO_SERVER === "nginx") {
  await test("nginx sends the parts compressed, kept for a year when hashed, with the wasm type and the CSP", async () => {
    const page = await fetch(server.url);
    const html = await page.text();
    const csp = page.headers.get("content-security-policy") ?? "";
    expect(/script-src 'self' 'wasm-unsafe-eval'/.test(csp) && /frame-ancestors 'none'/.test(csp), `CSP: ${csp}`);
    expect(page.headers.get("cache-control") === "no-cache", `index.html: ${page.headers.get("cache-control")}`);
    const parts = [...html.matchAll(/(?:src|href)="([^"]+-[0-9a-f]{10}\.(?:js|css))"/g)].map((m) => m[1]);
    const names = readdirSync(site);
    const wasm = names.find((n) => /^quavlo-engine-[0-9a-f]{10}\.wasm$/.test(n));
    const font = names.find((n) => /^TimGM6mb-[0-9a-f]{10}\.sf2$/.test(n));
    expect(parts.length >= 2 && wasm && font, `parts ${parts}, ${wasm}, ${font}`);
    for (const part of [...parts, wasm, font]) {
      const r = await fetch(server.url + part, { headers: { "accept-encoding": "gzip" } });
      await r.arrayBuffer();
      expect(r.ok && r.headers.get("content-encoding") === "gzip", `${part}: ${r.status} ${r.headers.get("content-encoding")}`);
      expect(/max-age=31536000, immutable/.test(r.headers.get("cache-control")), `${part}: ${r.headers.get("cache-control")}`);
      if (part === wasm) expect(r.headers.get("content-type") === "application/wasm", `${part}: ${r.headers.get("content-type")}`);
    }
  });
}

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
