// SPDX-License-Identifier: MIT
// The page: the editor, the checker's findings as you type, play on the audio clock, the
// piano roll, files, links and downloads.
import { defaultKeymap, history, historyKeymap } from "@codemirror/commands";
import { Compartment, EditorState, RangeSetBuilder, StateEffect, StateField } from "@codemirror/state";
import { Decoration, EditorView, drawSelection, keymap, lineNumbers } from "@codemirror/view";
import { linter, lintGutter, forceLinting } from "@codemirror/lint";
import { decode1252, encode1252 } from "./cp1252.js";
import { RECORD, END_KINDS, wrapEngine } from "./engine.js";
import { songLanguage, songHighlight } from "./song-language.js";
import { songFromFragment, songToFragment } from "./share.js";
import { LivePlayer, renderOffline, scheduleOf, wavFile } from "./audio.js";

const $ = (id) => document.getElementById(id);
const CHECK_DELAY_MS = 250;
const CHECK_TIMEOUT_MS = 10000;
const PLAY_TIMEOUT_MS = 30000;

const FIRST_SONG = "First song\r\nT1E L18 O3 %13\r\nC D E F G A H > C | O2 L30 C G C G\r\n";

// ---- The engine in a worker ------------------------------------------------------------

class EngineWorker {
  constructor() {
    this.id = 0;
    this.start();
  }

  start() {
    this.worker = new Worker("engine-worker.js");
    this.pending = new Map();
    this.worker.onmessage = (e) => {
      const p = this.pending.get(e.data.id);
      if (!p) return;
      this.pending.delete(e.data.id);
      clearTimeout(p.timer);
      if (e.data.error !== undefined) p.reject(new Error(e.data.error));
      else p.resolve(e.data.result);
    };
  }

  // A request that does not come back in time ends the worker: a new one takes its place.
  request(op, payload, timeoutMs) {
    const id = ++this.id;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.worker.terminate();
        const waiting = [...this.pending.values()];
        this.start();
        for (const p of waiting) {
          clearTimeout(p.timer);
          p.reject(new Error(`the engine took longer than ${timeoutMs / 1000} s and was stopped`));
        }
      }, timeoutMs);
      this.pending.set(id, { resolve, reject, timer });
      this.worker.postMessage({ id, op, ...payload });
    });
  }
}

const worker = new EngineWorker();

// ---- The song's text and bytes ------------------------------------------------------------

const lineSeparator = new Compartment();
let fileName = "song.dat";
let lastCheck = null; // {records, diagnostics, ms, revision, summary}
let revision = 0; // of the text: one more for each change

// The file's text: the lines joined with the file's own line end.
function songBytes(state = view.state) {
  return encode1252(state.sliceDoc());
}

function songShape(text) {
  const body = text.slice(text.search(/\r\n|\r|\n|$/));
  const sections = body.split("þ").slice(0, 256);
  const voices = Math.min(64, Math.max(...sections.map((s) => s.split("|").length)));
  return { sections: sections.length, voices };
}

// The places in the text: a record's line and column (bytes from 1; one byte a character).
function rangeOf(state, line, column) {
  if (line < 1 || line > state.doc.lines) return { from: 0, to: Math.min(1, state.doc.length) };
  const l = state.doc.line(line);
  const from = Math.min(l.from + Math.max(column, 1) - 1, l.to);
  let to = from;
  const text = l.text;
  while (to < l.to && to - from < 5 && !/\s/.test(text[to - l.from])) to += 1;
  return { from, to: Math.max(to, Math.min(from + 1, l.to)) };
}

function placeText(r) {
  if (r.section < 0) return "";
  const parts = [`section ${r.section}`];
  if (r.voice >= 0) parts.push(`voice ${r.voice}`);
  if (r.offset >= 0) parts.push(`offset ${r.offset}`);
  return parts.join(", ") + ": ";
}

async function checkSong(view) {
  const { bytes, unmapped } = songBytes(view.state);
  const checkedRevision = revision;
  const started = performance.now();
  const diagnostics = [];
  if (unmapped !== null) {
    const at = view.state.doc.toString().indexOf(unmapped);
    diagnostics.push({ from: at, to: at + unmapped.length, severity: "error",
      message: `the character "${unmapped}" has no Windows-1252 form, and song text is Windows-1252` });
  }
  let result;
  try {
    result = await worker.request("check", { bytes, shown: fileName }, CHECK_TIMEOUT_MS);
  } catch (e) {
    diagnostics.push({ from: 0, to: Math.min(1, view.state.doc.length), severity: "error", message: e.message });
    showStatus(e.message, true);
    lastCheck = { records: [], diagnostics, ms: performance.now() - started,
                revision: checkedRevision };
    return diagnostics;
  }
  for (const r of result.records) {
    const { from, to } = rangeOf(view.state, r.line, r.column);
    diagnostics.push({
      from, to,
      severity: r.severity === "note" ? "info" : r.severity,
      message: placeText(r) + r.message,
      source: r.inserted ? "in text a macro inserted" : undefined,
    });
  }
  lastCheck = { records: result.records, diagnostics, ms: performance.now() - started,
                revision: checkedRevision, summary: result.summary };
  $("summary").textContent = result.summary || (result.fails ? "the song does not load" : "");
  const errors = result.records.filter((r) => r.severity === "error").length;
  const warnings = result.records.filter((r) => r.severity === "warning").length;
  $("findings").textContent = `${errors} error${errors === 1 ? "" : "s"}, ${warnings} warning${warnings === 1 ? "" : "s"}`;
  updateControls();
  window.dispatchEvent(new CustomEvent("quavlo-checked", { detail: lastCheck }));
  return diagnostics;
}

// ---- Where play is: the playing section marked in the text ----------------------------------

const setPlaying = StateEffect.define();
const playingField = StateField.define({
  create: () => Decoration.none,
  update(value, tr) {
    for (const e of tr.effects) if (e.is(setPlaying)) return e.value;
    return tr.docChanged ? value.map(tr.changes) : value;
  },
  provide: (f) => EditorView.decorations.from(f),
});

// The places the voices read at, each a mark on its character.
const setVoiceMarks = StateEffect.define();
const voiceMarksField = StateField.define({
  create: () => Decoration.none,
  update(value, tr) {
    for (const e of tr.effects) if (e.is(setVoiceMarks)) return e.value;
    return tr.docChanged ? Decoration.none : value;
  },
  provide: (f) => EditorView.decorations.from(f),
});

// Per voice, the places from the engine's records: [{ms, line, column}] in time order.
function placesOf(play) {
  const F = RECORD.FIELDS;
  const r = play.records;
  const out = new Map();
  for (let i = 0; i < play.count; i += 1) {
    if (r[i * F] !== RECORD.PLACE) continue;
    const v = r[i * F + 3];
    if (!out.has(v)) out.set(v, []);
    out.get(v).push({ ms: r[i * F + 2], line: r[i * F + 4], column: r[i * F + 5] });
  }
  return out;
}

let shownMarks = "";
function markVoices(places, ms) {
  const doc = view.state.doc;
  const marks = [];
  for (const [voice, list] of places ?? []) {
    let lo = 0;
    let hi = list.length - 1;
    if (hi < 0 || list[0].ms > ms) continue;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (list[mid].ms <= ms) lo = mid;
      else hi = mid - 1;
    }
    const p = list[lo];
    if (p.line < 1 || p.line > doc.lines) continue;
    // the voice reads next at the place: mark what it read last, the note it plays
    const line = doc.line(p.line);
    const at = Math.min(line.from + Math.abs(p.column) - 1, line.to);
    const before = doc.sliceString(Math.max(0, at - 16), at);
    const m = /(\S{1,5})\s*$/.exec(before);
    if (!m) continue;
    const to = at - (before.length - m.index - m[1].length);
    const from = to - m[1].length;
    marks.push({ from, to, voice, inserted: p.column < 0 });
  }
  const key = marks.map((m) => `${m.voice}:${m.from}`).join(",");
  if (key === shownMarks) return;
  shownMarks = key;
  marks.sort((a, b) => a.from - b.from || a.voice - b.voice);
  const builder = new RangeSetBuilder();
  let last = -1;
  for (const m of marks) {
    if (m.from === last) continue; // two voices at one place: one mark
    last = m.from;
    builder.add(m.from, m.to, Decoration.mark({
      class: m.inserted ? "cm-voice-at cm-voice-inserted" : "cm-voice-at",
      attributes: { title: `voice ${m.voice} is here${m.inserted ? " (in text a macro inserted)" : ""}` },
    }));
  }
  view.dispatch({ effects: setVoiceMarks.of(builder.finish()) });
}

function sectionRange(doc, section) {
  const text = doc.toString();
  let at = text.indexOf("\n");
  if (at < 0) return null;
  at += 1; // the song text starts on line 2
  for (let s = 0; s < section; s += 1) {
    at = text.indexOf("þ", at);
    if (at < 0) return null;
    at += 1;
  }
  const end = text.indexOf("þ", at);
  return { from: at, to: end < 0 ? text.length : end };
}

function markSection(section) {
  let deco = Decoration.none;
  const range = section === null ? null : sectionRange(view.state.doc, section);
  if (range) {
    const builder = new RangeSetBuilder();
    const mark = Decoration.line({ class: "cm-playing" });
    for (let pos = view.state.doc.lineAt(range.from).from; pos <= range.to;) {
      const line = view.state.doc.lineAt(pos);
      builder.add(line.from, line.from, mark);
      pos = line.to + 1;
    }
    deco = builder.finish();
  }
  view.dispatch({ effects: setPlaying.of(deco) });
}

// ---- The editor -----------------------------------------------------------------------------

const view = new EditorView({
  parent: $("editor"),
  state: EditorState.create({
    doc: "",
    extensions: [
      lineSeparator.of(EditorState.lineSeparator.of("\r\n")),
      lineNumbers(),
      history(),
      drawSelection(),
      songLanguage,
      songHighlight,
      playingField,
      voiceMarksField,
      lintGutter(),
      linter(checkSong, { delay: CHECK_DELAY_MS }),
      keymap.of([
        { key: "Mod-Enter", run: () => (play(), true) },
        { key: "Escape", run: () => (stop(), true) },
        ...defaultKeymap,
        ...historyKeymap,
      ]),
      EditorView.contentAttributes.of({ "aria-label": "song text", spellcheck: "false" }),
      EditorView.updateListener.of((u) => {
        if (u.docChanged) revision += 1;
      }),
    ],
  }),
});

function setSong(bytes, name) {
  const text = decode1252(bytes);
  // A file with any CR keeps its line ends as they are; one without keeps LF.
  const separator = bytes.includes(13) ? "\r\n" : "\n";
  view.dispatch({
    effects: lineSeparator.reconfigure(EditorState.lineSeparator.of(separator)),
  });
  view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });
  if (name) fileName = name;
  $("file-name").textContent = fileName;
  updateControls();
}

// ---- Controls ---------------------------------------------------------------------------

let shape = { sections: 1, voices: 1 };

function updateControls() {
  const next = songShape(view.state.sliceDoc());
  if (next.sections === shape.sections && next.voices === shape.voices && $("from").options.length) return;
  // "to" at the last section stays at the last one as sections come and go
  const toEnd = !$("to").value || Number($("to").value) === shape.sections - 1;
  shape = next;
  for (const id of ["from", "to"]) {
    const select = $(id);
    const keep = select.value;
    select.replaceChildren(...Array.from({ length: shape.sections }, (_, i) => new Option(`section ${i}`, String(i))));
    const fits = keep !== "" && Number(keep) < shape.sections && !(id === "to" && toEnd);
    select.value = fits ? keep : id === "from" ? "0" : String(shape.sections - 1);
  }
  const list = $("voices");
  const kept = new Map([...list.querySelectorAll("input")].map((i) => [i.id, i.checked]));
  list.replaceChildren(...Array.from({ length: shape.voices }, (_, v) => {
    const row = document.createElement("li");
    row.innerHTML = `<span>voice ${v}</span>` +
      `<label><input type="checkbox" id="mute-${v}"> mute</label>` +
      `<label><input type="checkbox" id="solo-${v}"> solo</label>`;
    for (const input of row.querySelectorAll("input")) input.checked = kept.get(input.id) ?? false;
    return row;
  }));
}

function playOptions() {
  let mute = 0n;
  let solo = 0n;
  for (let v = 0; v < shape.voices; v += 1) {
    if ($(`mute-${v}`)?.checked) mute |= 1n << BigInt(v);
    if ($(`solo-${v}`)?.checked) solo |= 1n << BigInt(v);
  }
  const from = Number($("from").value || 0);
  const to = Number($("to").value || shape.sections - 1);
  return { from, to: to === shape.sections - 1 ? -1 : to, mute, solo };
}

function showStatus(text, isError = false) {
  const status = $("status");
  status.textContent = text;
  status.classList.toggle("error", isError);
}

// ---- Play -------------------------------------------------------------------------------

const player = new LivePlayer();
let playing = null; // {events, schedule, end, roll, texts, sections}
let lastSchedule = null;

async function eventsOfSong() {
  const { bytes, unmapped } = songBytes();
  if (unmapped !== null) throw new Error(`the character "${unmapped}" has no Windows-1252 form`);
  return worker.request("play", { bytes, options: playOptions(), shown: fileName }, PLAY_TIMEOUT_MS);
}

function endOf(play) {
  const r = play.records;
  const F = RECORD.FIELDS;
  for (let i = play.count - 1; i >= 0; i -= 1) {
    if (r[i * F] === RECORD.END) {
      const length = r[i * F + 5];
      const detail = new TextDecoder().decode(play.text.subarray(play.text.length - length));
      return { kind: END_KINDS[r[i * F + 4]], ms: r[i * F + 2], detail };
    }
  }
  return { kind: "finished", ms: 0, detail: "" };
}

async function play({ log = false } = {}) {
  try {
    await stop();
    showStatus("preparing…");
    const events = await eventsOfSong();
    const schedule = scheduleOf(events);
    lastSchedule = schedule;
    const end = endOf(events);
    playing = { events, schedule, end, roll: rollOf(events), texts: textsOf(events),
                sections: sectionsOf(events), places: placesOf(events) };
    drawRoll(playing.roll);
    await player.play(schedule, { loop: $("loop").checked, log });
    $("play").disabled = true;
    $("stop").disabled = false;
    showStatus(end.kind === "failure" ? `playing up to the failure: ${end.detail}` : "playing", end.kind === "failure");
    requestAnimationFrame(followPlay);
    return { count: schedule.ms.length, endMs: schedule.endMs };
  } catch (e) {
    showStatus(e.message, true);
    return null;
  }
}

async function stop() {
  if (!playing) return;
  playing = null;
  await player.stop();
  markSection(null);
  shownSection = null;
  shownMarks = "";
  view.dispatch({ effects: setVoiceMarks.of(Decoration.none) });
  $("play").disabled = false;
  $("stop").disabled = true;
  $("playhead").style.left = "0px";
  $("clock").textContent = "";
  showStatus("stopped");
}

player.onEnded = () => {
  if (playing && !$("loop").checked) stop().then(() => showStatus("finished"));
};

let shownSection = null;
let shownText = -1;
function followPlay() {
  if (!playing) return;
  let ms = player.positionMs();
  const length = Math.max(playing.schedule.endMs, 1);
  if (ms !== null) {
    if ($("loop").checked) ms %= length;
    ms = Math.min(ms, length);
    $("playhead").style.left = `${(ms / 1000) * playing.roll.pxPerSecond}px`;
    const s = [...playing.sections].reverse().find((x) => x.ms <= ms);
    if (s && s.section !== shownSection) {
      shownSection = s.section;
      markSection(s.section);
    }
    markVoices(playing.places, ms);
    const t = playing.texts.findLastIndex((x) => x.ms <= ms);
    if (t !== shownText) {
      shownText = t;
      if (t >= 0) $("box").textContent = `!M ${playing.texts[t].text}`;
    }
    $("clock").textContent = `${(ms / 1000).toFixed(1)} s / ${(length / 1000).toFixed(1)} s`;
  }
  requestAnimationFrame(followPlay);
}

function textsOf(play) {
  const F = RECORD.FIELDS;
  const out = [];
  for (let i = 0; i < play.count; i += 1) {
    if (play.records[i * F] === RECORD.TEXT) {
      const at = play.records[i * F + 4];
      const bytes = play.text.subarray(at, at + play.records[i * F + 5]);
      out.push({ ms: play.records[i * F + 2], text: decode1252(bytes) });
    }
  }
  return out;
}

function sectionsOf(play) {
  const F = RECORD.FIELDS;
  const out = [];
  for (let i = 0; i < play.count; i += 1) {
    if (play.records[i * F] === RECORD.SECTION) out.push({ ms: play.records[i * F + 2], section: play.records[i * F + 4] });
  }
  return out;
}

// ---- The piano roll -------------------------------------------------------------------------

function rollOf(play) {
  const F = RECORD.FIELDS;
  const r = play.records;
  const open = new Map();
  const notes = [];
  let endMs = 0;
  for (let i = 0; i < play.count; i += 1) {
    const kind = r[i * F];
    const ms = r[i * F + 2];
    if (kind === RECORD.END) endMs = ms;
    if (kind !== RECORD.MESSAGE) continue;
    const v = r[i * F + 4];
    const status = v & 0xf0;
    const ch = v & 0x0f;
    const key = (v >> 8) & 0xff;
    const vel = (v >> 16) & 0xff;
    const id = ch * 256 + key;
    if (status === 0x90 && vel > 0) {
      if (open.has(id)) notes.push({ ...open.get(id), end: ms });
      open.set(id, { voice: r[i * F + 3], key, start: ms });
    } else if (status === 0x80 || status === 0x90) {
      if (open.has(id)) notes.push({ ...open.get(id), end: ms });
      open.delete(id);
    }
  }
  for (const n of open.values()) notes.push({ ...n, end: endMs });
  const seconds = Math.max(endMs / 1000, 1);
  const pxPerSecond = Math.max(40, $("roll-box").clientWidth / seconds);
  return { notes, endMs, pxPerSecond };
}

const VOICE_COLOURS = ["#1565c0", "#c62828", "#2e7d32", "#ef6c00", "#6a1b9a", "#00838f", "#ad1457", "#4e342e"];

function drawRoll(roll) {
  const canvas = $("roll");
  const keys = roll.notes.map((n) => n.key);
  const low = Math.min(...keys, 60) - 2;
  const high = Math.max(...keys, 72) + 2;
  const rowPx = Math.max(2, Math.min(8, Math.floor(160 / (high - low))));
  const width = Math.min(32000, Math.ceil((roll.endMs / 1000) * roll.pxPerSecond) + 4);
  canvas.width = width;
  canvas.height = (high - low) * rowPx;
  const g = canvas.getContext("2d");
  g.fillStyle = "#fafafa";
  g.fillRect(0, 0, canvas.width, canvas.height);
  for (const n of roll.notes) {
    g.fillStyle = VOICE_COLOURS[Math.max(n.voice, 0) % VOICE_COLOURS.length];
    const x = (n.start / 1000) * roll.pxPerSecond;
    const w = Math.max(1, ((n.end - n.start) / 1000) * roll.pxPerSecond - 1);
    g.fillRect(x, (high - n.key) * rowPx, w, rowPx - 1);
  }
  $("roll-box").setAttribute("aria-label", `piano roll: ${roll.notes.length} notes over ${(roll.endMs / 1000).toFixed(1)} s`);
}

async function refreshRoll() {
  try {
    const events = await eventsOfSong();
    drawRoll(rollOf(events));
  } catch (e) {
    showStatus(e.message, true);
  }
}

// ---- Files, downloads, links ----------------------------------------------------------------

function download(bytes, name, type) {
  const a = document.createElement("a");
  a.href = URL.createObjectURL(new Blob([bytes], { type }));
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

async function openFile(file) {
  setSong(new Uint8Array(await file.arrayBuffer()), file.name);
  showStatus(`opened ${file.name}`);
}

function save() {
  const { bytes, unmapped } = songBytes();
  if (unmapped !== null) {
    showStatus(`not saved: the character "${unmapped}" has no Windows-1252 form`, true);
    return;
  }
  download(bytes, fileName, "application/octet-stream");
  showStatus(`saved ${fileName} (${bytes.length} bytes, Windows-1252)`);
}

const baseName = () => fileName.replace(/\.[^.]*$/, "") || "song";

async function downloadMidi() {
  try {
    const { bytes } = songBytes();
    const midi = await worker.request("export", { bytes, options: playOptions(), shown: fileName }, PLAY_TIMEOUT_MS);
    download(midi, `${baseName()}.mid`, "audio/midi");
    showStatus(`${baseName()}.mid: ${midi.length} bytes`);
  } catch (e) {
    showStatus(e.message, true);
  }
}

async function renderSong({ log = false, sampleRate = 44100 } = {}) {
  const events = await eventsOfSong();
  lastSchedule = scheduleOf(events);
  return renderOffline(lastSchedule, { log, sampleRate });
}

async function downloadWav() {
  try {
    showStatus("rendering…");
    const audio = await renderSong();
    download(wavFile(audio), `${baseName()}.wav`, "audio/wav");
    showStatus(`${baseName()}.wav: ${(audio.left.length / audio.sampleRate).toFixed(1)} s`);
  } catch (e) {
    showStatus(e.message, true);
  }
}

async function share() {
  const { bytes } = songBytes();
  const fragment = await songToFragment(bytes);
  window.history.replaceState(null, "", fragment);
  const link = $("link");
  link.value = location.href;
  link.hidden = false;
  link.select();
  try {
    await navigator.clipboard.writeText(location.href);
    showStatus("the link is copied: it holds the whole song");
  } catch {
    showStatus("the link holds the whole song: copy it from the field");
  }
  return location.href;
}

async function songOfLink() {
  try {
    const bytes = await songFromFragment(location.hash);
    if (bytes === null) return false;
    setSong(bytes, "shared.dat");
    showStatus("the song of the link");
    return true;
  } catch (e) {
    showStatus(`the link holds no song that can be read: ${e.message}`, true);
    return false;
  }
}

// ---- Wiring ---------------------------------------------------------------------------------

$("play").onclick = () => play();
$("stop").onclick = () => stop();
$("loop").onchange = () => player.setLoop($("loop").checked);
$("open").onclick = () => $("file").click();
$("file").onchange = () => $("file").files[0] && openFile($("file").files[0]);
$("save").onclick = save;
$("midi").onclick = downloadMidi;
$("wav").onclick = downloadWav;
$("share").onclick = share;
$("roll-button").onclick = refreshRoll;
document.addEventListener("keydown", (e) => {
  if (e.key === "Escape" && playing) stop();
});
document.addEventListener("dragover", (e) => e.preventDefault());
document.addEventListener("drop", (e) => {
  e.preventDefault();
  const file = e.dataTransfer.files[0];
  if (file) openFile(file);
});
window.addEventListener("hashchange", songOfLink);

// The engine on the page itself, for scripts: what the program prints.
window.quavloReady = self.createQuavloEngine().then((m) => {
  const engine = wrapEngine(m);
  window.quavlo = {
    trace: (bytes, ticks = 0) => engine.trace(bytes, ticks),
    check: (bytes, shown) => engine.check(bytes, shown),
    exportMidi: (bytes, options) => engine.exportMidi(bytes, options),
  };
  return window.quavlo;
});

// Hooks for the browser tests.
window.quavloPage = {
  view,
  setText: (text) => view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } }),
  text: () => view.state.sliceDoc(),
  lastCheck: () => lastCheck,
  revision: () => revision,
  forceCheck: () => forceLinting(view),
  play,
  stop,
  playing: () => playing,
  playLog: () => player.log(),
  positionMs: () => player.positionMs(),
  voiceMarks: () => [...document.querySelectorAll(".cm-voice-at")].map((e) => e.title),
  renderSong,
  share,
  bytes: () => songBytes().bytes,
  openBytes: (bytes, name) => setSong(bytes, name),
  lastSchedule: () => lastSchedule,
  songOfLink,
};

if (!(await songOfLink())) setSong(encode1252(FIRST_SONG).bytes, "song.dat");
updateControls();
