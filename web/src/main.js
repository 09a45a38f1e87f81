// SPDX-License-Identifier: MIT
// The page: the editor, the checker's findings as you type, play on the audio clock, the
// piano roll, files, links and downloads.
import { defaultKeymap, history, historyKeymap } from "@codemirror/commands";
import { Compartment, EditorState, RangeSetBuilder, StateEffect, StateField } from "@codemirror/state";
import { Decoration, EditorView, drawSelection, keymap, lineNumbers } from "@codemirror/view";
import { linter, lintGutter, forceLinting, nextDiagnostic, previousDiagnostic } from "@codemirror/lint";
import { decode1252 } from "./cp1252.js";
import { lastAtOrBefore } from "./events.js";
import { songLanguage, songHighlight } from "./song-language.js";
import { MAX_LINK_CHARS } from "./share.js";
import { ASSETS, HELP } from "./assets.js";
import { keptDraft } from "./keep.js";
import { LivePlayer, renderOffline } from "./audio.js";

const $ = (id) => document.getElementById(id);
const CHECK_DELAY_MS = 250;
const CHECK_TIMEOUT_MS = 10000;
const TEXT_PIECE = 1 << 20;
const PLAY_TIMEOUT_MS = 30000;

const FIRST_SONG = "First song\r\nT1E L18 O3 %13\r\nC D E F G A H > C | O2 L30 C G C G\r\n";

// ---- The engine in a worker ------------------------------------------------------------

class EngineWorker {
  constructor() {
    this.id = 0;
    this.start();
  }

  start() {
    this.worker = new Worker(ASSETS.engineWorker);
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
      this.send({ id, op, ...payload });
    });
  }

  // A text (a document snapshot) goes in pieces of TEXT_PIECE characters, each in a task of
  // its own: copying 16 MiB of text into a message at once keeps the page 30 ms and more.
  async send(message) {
    const source = message.text;
    if (source?.doc) {
      const { doc, lineBreak } = source;
      const worker = this.worker;
      if (doc.length <= TEXT_PIECE) {
        message.text = doc.sliceString(0, doc.length, lineBreak);
      } else {
        for (let at = 0; at < doc.length; at += TEXT_PIECE) {
          if (at > 0) await new Promise((resolve) => setTimeout(resolve, 0));
          if (worker !== this.worker) return; // ended meanwhile: the request has failed
          worker.postMessage({ id: message.id, part: doc.sliceString(at, Math.min(doc.length, at + TEXT_PIECE), lineBreak) });
        }
        message.text = undefined;
        message.parts = true;
      }
      if (worker !== this.worker) return;
    }
    this.worker.postMessage(message);
  }
}

const worker = new EngineWorker();

// ---- The song's text and bytes ------------------------------------------------------------

const lineSeparator = new Compartment();
const undoHistory = new Compartment();
let fileName = "song.dat";
let lastCheck = null; // {records, diagnostics, ms, revision, summary}
let revision = 0; // of the text: one more for each change

// The file's text: the lines joined with the file's own line end. The worker makes its
// Windows-1252 bytes.
// The text goes to the worker as a snapshot of the editor's document (immutable), which the
// request sends in pieces.
const songText = (state = view.state) => ({ doc: state.doc, lineBreak: state.lineBreak });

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
  const text = songText(view.state);
  const checkedRevision = revision;
  const started = performance.now();
  const diagnostics = [];
  let result;
  try {
    result = await worker.request("check", { text, shown: fileName, draft: draftMeta() }, CHECK_TIMEOUT_MS);
    if (result.kept) keptRevision = checkedRevision;
    if (result.keepError) showStatus(`the song could not be kept in this browser: ${result.keepError}`, true);
  } catch (e) {
    diagnostics.push({ from: 0, to: Math.min(1, view.state.doc.length), severity: "error", message: e.message });
    showStatus(e.message, true);
    listFindings(diagnostics);
    lastCheck = { records: [], diagnostics, ms: performance.now() - started,
                revision: checkedRevision };
    return diagnostics;
  }
  if (result.unmapped) {
    const { char, at } = result.unmapped;
    diagnostics.push({ from: at, to: at + char.length, severity: "error",
      message: `the character "${char}" has no Windows-1252 form, and song text is Windows-1252` });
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
  listFindings(diagnostics);
  if (rollShown && !playing && !result.fails) refreshRoll();
  $("summary").textContent = result.summary || (result.fails ? "the song does not load" : "");
  const errors = result.records.filter((r) => r.severity === "error").length;
  const warnings = result.records.filter((r) => r.severity === "warning").length;
  $("findings").textContent = `${errors} error${errors === 1 ? "" : "s"}, ${warnings} warning${warnings === 1 ? "" : "s"}`;
  updateControls(result.shape);
  window.dispatchEvent(new CustomEvent("quavlo-checked", { detail: lastCheck }));
  return diagnostics;
}

// The findings in the check pane, each a link that puts the cursor at its place.
function listFindings(diagnostics) {
  // in the order of the text, as F8 goes through them
  const items = [...diagnostics].sort((a, b) => a.from - b.from).map((d) => {
    const line = view.state.doc.lineAt(d.from);
    const item = document.createElement("li");
    item.className = d.severity;
    const a = document.createElement("a");
    a.href = `#line-${line.number}`;
    a.textContent = `line ${line.number}, column ${d.from - line.from + 1}: ${d.severity === "info" ? "note" : d.severity}: ${d.message}`;
    if (d.source) a.textContent += ` (${d.source})`;
    a.onclick = (e) => {
      e.preventDefault();
      view.dispatch({ selection: { anchor: d.from, head: d.to }, scrollIntoView: true });
      view.focus();
    };
    item.append(a);
    return item;
  });
  $("finding-list").replaceChildren(...items.slice(0, 200));
  if (items.length > 200) {
    const more = document.createElement("li");
    more.textContent = `and ${items.length - 200} more (F8 in the text goes through all)`;
    $("finding-list").append(more);
  }
}

// ---- Help: the command under the cursor, from the guide's tables --------------------------------

const HELP_OF = new Map(HELP.map((c) => [c.key, c]));
const HEX_DIGIT = /[0-9A-Fa-f]/;

// The command the cursor is on or just after: one whose operand digits reach the cursor (the
// "18" of "L18"), else the character before the cursor ("!" and the next one together).
function commandAt(state) {
  const at = state.selection.main.head;
  const line = state.doc.lineAt(at);
  if (line.number === 1) return null; // the title
  const text = line.text;
  const last = at - line.from - 1;
  const named = (j) => (text[j - 1] === "!" && HELP_OF.get(`!${text[j]}`)) || HELP_OF.get(text[j]);
  for (let j = last - 1; j >= 0 && last - j <= 4; j -= 1) {
    if (!HEX_DIGIT.test(text[j + 1])) break;
    const c = named(j);
    if (c && /^(n+|d+|ssvv)$/.test(c.operand)) return c; // an operand of hex digits
  }
  if (last < 0) return null;
  return (text[last] === "!" && HELP_OF.get(`!${text[last + 1]}`)) || named(last) || null;
}

let shownHelp = null;
function showHelp(state) {
  const c = commandAt(state);
  if (c === shownHelp) return;
  shownHelp = c;
  $("help").textContent = c
    ? `${c.command}${c.operand ? ` ${c.operand}` : ""}${c.range ? ` (${c.range})` : ""}: ${c.meaning}`
    : "Put the cursor on a command to see what it does.";
}

// A new section ("þ" on a line of its own) or a new voice (" | ") at the cursor.
function insertSeparator(what) {
  const text = what === "section" ? `${view.state.lineBreak}þ${view.state.lineBreak}` : " | ";
  view.dispatch(view.state.replaceSelection(text));
  view.focus();
  return true;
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

let shownMarks = "";
function markVoices(places, ms) {
  const doc = view.state.doc;
  const marks = [];
  for (const [voice, list] of places ?? []) {
    // ms, line, column triples in time order
    const at3 = lastAtOrBefore(list.length / 3, (i) => list[i * 3], ms);
    if (at3 < 0) continue;
    const p = { line: list[at3 * 3 + 1], column: list[at3 * 3 + 2] };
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
      undoHistory.of(history()),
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
        { key: "F8", run: nextDiagnostic, preventDefault: true },
        { key: "Alt-Shift-s", run: () => insertSeparator("section"), preventDefault: true },
        { key: "Alt-Shift-v", run: () => insertSeparator("voice"), preventDefault: true },
        { key: "Shift-F8", run: previousDiagnostic, preventDefault: true },
        ...defaultKeymap,
        ...historyKeymap,
      ]),
      EditorView.contentAttributes.of({ "aria-label": "song text", spellcheck: "false" }),
      EditorView.updateListener.of((u) => {
        if (u.selectionSet || u.docChanged) showHelp(u.state);
        if (!u.docChanged) return;
        revision += 1;
        if (!loading) edited();
      }),
    ],
  }),
});

// A song loaded in place of the text: its own line ends, a fresh undo history (undo never
// reaches into the song before), and "unsaved" as the caller says.
let loading = false;
// A long text goes in in pieces of LOAD_PIECE characters, each its own task, so that the
// page never stops for long (one piece of 16 MiB keeps it 100 ms).
const LOAD_PIECE = 1 << 17;
async function loadText(text, separator, name, { dirty = false, keep = true } = {}) {
  loading = true;
  try {
    view.dispatch({
      effects: [lineSeparator.reconfigure(EditorState.lineSeparator.of(separator)), undoHistory.reconfigure([])],
      changes: { from: 0, to: view.state.doc.length, insert: "" },
    });
    const pause = () => new Promise((resolve) => setTimeout(resolve, 0));
    if (text.length > LOAD_PIECE) await pause();
    for (let at = 0; at < text.length;) {
      let to = Math.min(text.length, at + LOAD_PIECE);
      if (to < text.length) {
        const lineEnd = text.indexOf("\n", to);
        to = lineEnd < 0 ? text.length : lineEnd + 1; // whole lines, so a CR LF stays one
      }
      view.dispatch({ changes: { from: view.state.doc.length, insert: text.slice(at, to) } });
      at = to;
      if (at < text.length) await pause();
    }
    view.dispatch({ effects: undoHistory.reconfigure(history()) });
  } finally {
    loading = false;
  }
  if (name) fileName = name;
  $("file-name").textContent = fileName;
  unsaved = dirty;
  keepPaused = !keep;
  updateControls();
}

async function setSong(bytes, name, options) {
  // A file with any CR keeps its line ends as they are; one without keeps LF.
  await loadText(decode1252(bytes), bytes.includes(13) ? "\r\n" : "\n", name, options);
}

// ---- Keeping the work ------------------------------------------------------------------------
// Every change is kept in the browser's storage: the worker keeps the text each check sends
// it (so the page copies a long text once, not twice). Leaving the page with changes not
// saved to a file asks first; a share link in the address is dropped at the first edit, so a
// reload never brings back an older song than the one kept.

let unsaved = false; // changes not written to a file
let keepPaused = false; // a link's song over unsaved work: not kept until it is edited
let keptRevision = -1; // of the text last kept

// What the worker keeps beside the text: null while keeping is paused.
const draftMeta = () => (keepPaused ? null : { separator: view.state.lineBreak, name: fileName, unsaved });

function keepNow() {
  const draft = draftMeta();
  if (!draft) return Promise.resolve();
  const kept = revision;
  return worker.request("keep", { text: songText(), draft }, CHECK_TIMEOUT_MS).then(
    () => { keptRevision = kept; },
    (e) => showStatus(`the song could not be kept in this browser: ${e.message}`, true));
}

function edited() {
  unsaved = true;
  keepPaused = false;
  $("restore").hidden = true;
  if (location.hash.startsWith("#song=")) window.history.replaceState(null, "", location.pathname + location.search);
  $("link").hidden = true;
}

window.addEventListener("beforeunload", (e) => {
  if (keptRevision !== revision) keepNow();
  if (!unsaved) return;
  e.preventDefault();
  e.returnValue = "";
});

// ---- Controls ---------------------------------------------------------------------------

let shape = { sections: 1, voices: 1 };

// The section and voice controls for the song's shape (as the last check found it).
function updateControls(next = shape) {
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
      `<label><input type="checkbox" id="mute-${v}" aria-label="voice ${v}: mute"> mute</label>` +
      `<label><input type="checkbox" id="solo-${v}" aria-label="voice ${v}: solo"> solo</label>`;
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

// The events of play; for live play (live), every voice's, as mute and solo apply as it plays.
async function eventsOfSong({ live = false } = {}) {
  const options = { ...playOptions(), ...(live ? { mute: 0n, solo: 0n } : {}) };
  return worker.request("play", { text: songText(), options, shown: fileName }, PLAY_TIMEOUT_MS);
}

// Per voice, 1 for a voice not heard: muted, or not soloed while some voice is.
function silencedVoices() {
  const flags = new Uint8Array(64);
  const { mute, solo } = playOptions();
  for (let v = 0; v < 64; v += 1) {
    const bit = 1n << BigInt(v);
    flags[v] = solo ? ((solo & bit) === 0n ? 1 : 0) : (mute & bit) !== 0n ? 1 : 0;
  }
  return flags;
}

async function play({ log = false } = {}) {
  try {
    const audio = player.prepare();
    audio.catch(() => {}); // said below, once the events are there
    await stop();
    showStatus("preparing…");
    const view = await eventsOfSong({ live: true });
    await audio;
    const { schedule, end } = view;
    lastSchedule = schedule;
    const count = schedule.ms.length; // the schedule goes to the synth (without log, it leaves here)
    playing = { ...view, roll: layoutRoll(view.roll) };
    drawRoll(playing.roll);
    await player.play(schedule, { loop: $("loop").checked, log, silenced: silencedVoices() });
    showPlaying(true);
    showStatus(end.kind === "failure" ? `playing up to the failure: ${end.detail}` : "playing", end.kind === "failure");
    requestAnimationFrame(followPlay);
    return { count, endMs: schedule.endMs };
  } catch (e) {
    showStatus(e.message, true);
    return null;
  }
}

// One button plays and stops: it keeps the focus, and says which it does now.
function showPlaying(on) {
  const button = $("play");
  button.textContent = on ? "■ Stop" : "▶ Play";
  button.setAttribute("aria-pressed", String(on));
  button.title = on ? "Stop (Escape)" : "Play (Ctrl+Enter)";
}

// Stops play; the status says why (a failure that play reached stays shown).
async function stop(why = "stopped") {
  if (!playing) return;
  const { end } = playing;
  playing = null;
  await player.stop();
  markSection(null);
  shownSection = null;
  shownMarks = "";
  view.dispatch({ effects: setVoiceMarks.of(Decoration.none) });
  showPlaying(false);
  $("playhead").style.left = "0px";
  $("clock").textContent = "";
  if (why === "finished" && end.kind === "failure") showStatus(`play ended at the failure: ${end.detail}`, true);
  else showStatus(why);
}

player.onEnded = () => {
  if (playing && !$("loop").checked) stop("finished");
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
    const x = (ms / 1000) * playing.roll.pxPerSecond;
    $("playhead").style.left = `${x}px`;
    // the roll follows the playhead: it keeps it in the left third of the view
    const box = $("roll-box");
    if (x < box.scrollLeft || x > box.scrollLeft + box.clientWidth * 0.9) box.scrollLeft = Math.max(0, x - box.clientWidth / 3);
    const s = playing.sections[lastAtOrBefore(playing.sections.length, (i) => playing.sections[i].ms, ms)];
    if (s && s.section !== shownSection) {
      shownSection = s.section;
      markSection(s.section);
    }
    markVoices(playing.places, ms);
    const t = lastAtOrBefore(playing.texts.length, (i) => playing.texts[i].ms, ms);
    if (t !== shownText) {
      shownText = t;
      if (t >= 0) $("box").textContent = `!M ${playing.texts[t].text}`;
    }
    $("clock").textContent = `${(ms / 1000).toFixed(1)} s / ${(length / 1000).toFixed(1)} s`;
  }
  requestAnimationFrame(followPlay);
}

// ---- The piano roll -------------------------------------------------------------------------

// The roll's notes (columns from the worker) with its scale: pixels a second.
function layoutRoll(notes) {
  const seconds = Math.max(notes.endMs / 1000, 1);
  // at least 40 px a second, and no wider than a canvas may be (32,000 px)
  return { ...notes, pxPerSecond: Math.min(Math.max(40, $("roll-box").clientWidth / seconds), 31996 / seconds) };
}

const NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];
const noteName = (key) => `${NAMES[key % 12]}${Math.floor(key / 12) - 1}`;

const VOICE_COLOURS = ["#1565c0", "#c62828", "#2e7d32", "#ef6c00", "#6a1b9a", "#00838f", "#ad1457", "#4e342e"];

// Draws the roll in slices of notes, each its own task (a song may hold millions); a newer
// drawing ends an older one that is still going.
const ROLL_SLICE = 15000;
let rollDrawing = 0;
async function drawRoll(roll) {
  const drawing = ++rollDrawing;
  const canvas = $("roll");
  const low = roll.low - 2;
  const high = roll.high + 2;
  const rowPx = Math.max(2, Math.min(8, Math.floor(160 / (high - low))));
  const width = Math.min(32000, Math.ceil((roll.endMs / 1000) * roll.pxPerSecond) + 4);
  canvas.width = width;
  canvas.height = (high - low) * rowPx;
  const g = canvas.getContext("2d");
  g.fillStyle = "#fafafa";
  g.fillRect(0, 0, canvas.width, canvas.height);
  const voices = new Set();
  for (let from = 0; from < roll.count; from += ROLL_SLICE) {
    await new Promise((resolve) => setTimeout(resolve, 0)); // each slice a task of its own
    if (drawing !== rollDrawing) return;
    for (let i = from; i < Math.min(roll.count, from + ROLL_SLICE); i += 1) {
      const voice = Math.max(roll.voice[i], 0);
      voices.add(voice);
      g.fillStyle = VOICE_COLOURS[voice % VOICE_COLOURS.length];
      const x = (roll.start[i] / 1000) * roll.pxPerSecond;
      const w = Math.max(1, ((roll.end[i] - roll.start[i]) / 1000) * roll.pxPerSecond - 1);
      g.fillRect(x, (high - roll.key[i]) * rowPx, w, rowPx - 1);
    }
  }
  $("roll").setAttribute("aria-label", `piano roll: ${roll.count} notes over ${(roll.endMs / 1000).toFixed(1)} s, ` +
    `${voices.size} voice${voices.size === 1 ? "" : "s"}, notes ${noteName(roll.low)} to ${noteName(roll.high)}`);
}

// Once drawn, the roll is drawn again after each check of an edit (not during play, which
// draws its own).
let rollShown = false;
async function refreshRoll() {
  rollShown = true;
  try {
    const view = await eventsOfSong();
    await drawRoll(layoutRoll(view.roll));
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

// A file is read into text in the worker; only the text comes back.
async function openFile(file) {
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const song = await worker.request("file", { bytes, shown: file.name }, CHECK_TIMEOUT_MS);
    await loadText(song.text, song.separator, file.name);
    const said = [`opened ${file.name}`];
    if (song.converted) said.push("read as UTF-8, as it starts with the UTF-8 mark; Save writes it as Windows-1252");
    for (const w of song.warnings) said.push(`${file.name}:${w.line}:${w.column}: warning: ${w.message}`);
    showStatus(said.join("; "), song.warnings.length > 0);
  } catch (e) {
    showStatus(`not opened: ${e.message}`, true);
  }
}

async function save() {
  let bytes;
  try {
    bytes = await worker.request("encode", { text: songText() }, CHECK_TIMEOUT_MS);
  } catch (e) {
    showStatus(`not saved: ${e.message}`, true);
    return;
  }
  download(bytes, fileName, "application/octet-stream");
  unsaved = false;
  keepNow();
  showStatus(`saved ${fileName} (${bytes.length} bytes, Windows-1252)`);
}

const baseName = () => fileName.replace(/\.[^.]*$/, "") || "song";

async function downloadMidi() {
  try {
    const midi = await worker.request("export", { text: songText(), options: playOptions(), shown: fileName }, PLAY_TIMEOUT_MS);
    download(midi, `${baseName()}.mid`, "audio/midi");
    showStatus(`${baseName()}.mid: ${midi.length} bytes`);
  } catch (e) {
    showStatus(e.message, true);
  }
}

// The song rendered offline (for scripts and tests): both channels' samples.
async function renderSong({ log = false, sampleRate = 44100 } = {}) {
  const view = await eventsOfSong();
  lastSchedule = view.schedule;
  return renderOffline(lastSchedule, { log, sampleRate, floats: true });
}

// The .wav download: rendered in its own worker, with its progress shown and a Cancel button.
let rendering = null; // the AbortController of the render going on
async function downloadWav() {
  if (rendering) return;
  rendering = new AbortController();
  const progress = $("progress");
  try {
    showStatus("rendering the .wav…");
    progress.value = 0;
    progress.hidden = false;
    $("cancel").hidden = false;
    const view = await eventsOfSong();
    lastSchedule = view.schedule;
    const audio = await renderOffline(view.schedule, {
      signal: rendering.signal,
      onProgress: (f) => {
        progress.value = f;
        showStatus(`rendering the .wav: ${Math.floor(f * 100)} %`);
      },
    });
    download(audio.wav, `${baseName()}.wav`, "audio/wav");
    showStatus(`${baseName()}.wav: ${(audio.frames / audio.sampleRate).toFixed(1)} s`);
  } catch (e) {
    showStatus(e.name === "AbortError" ? "the .wav was cancelled" : e.message, e.name !== "AbortError");
  } finally {
    rendering = null;
    progress.hidden = true;
    $("cancel").hidden = true;
  }
}

async function share() {
  let fragment;
  try {
    fragment = await worker.request("share", { text: songText() }, CHECK_TIMEOUT_MS);
  } catch (e) {
    showStatus(`no link: ${e.message}`, true);
    return null;
  }
  const length = location.href.length - location.hash.length + fragment.length;
  if (length > MAX_LINK_CHARS) {
    $("link").hidden = true;
    showStatus(`no link: it would be ${(length / 1048576).toFixed(1)} MiB, and browsers open links of ` +
               `about 2 MiB at most; save the file and share that instead`, true);
    return null;
  }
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
    if (!location.hash.startsWith("#song=")) return null;
    const song = await worker.request("link", { fragment: location.hash }, CHECK_TIMEOUT_MS);
    // over a kept song with unsaved changes, that one stays kept until this one is edited
    await loadText(song.text, song.separator, "shared.dat", { keep: !draftNote });
    showStatus(draftNote ? `the song of the link; ${draftNote}` : "the song of the link");
    return true;
  } catch (e) {
    showStatus(`the link holds no song that can be read: ${e.message}`, true);
    return false;
  }
}

// ---- Wiring ---------------------------------------------------------------------------------

$("play").onclick = () => (playing ? stop() : play());
$("loop").onchange = () => player.setLoop($("loop").checked);
// mute and solo take effect at once in play
$("voices").addEventListener("change", () => {
  if (playing) player.setSilenced(silencedVoices());
});
$("open").onclick = () => $("file").click();
$("file").onchange = () => $("file").files[0] && openFile($("file").files[0]);
$("save").onclick = save;
$("midi").onclick = downloadMidi;
$("wav").onclick = downloadWav;
$("cancel").onclick = () => rendering?.abort();
$("share").onclick = share;
$("roll-button").onclick = refreshRoll;
$("insert-section").onclick = () => insertSeparator("section");
$("insert-voice").onclick = () => insertSeparator("voice");
$("examples").append(...ASSETS.examples.map((e) => new Option(`${e.name}: ${e.title}`, e.file)));
$("examples").onchange = async () => {
  const chosen = ASSETS.examples.find((e) => e.file === $("examples").value);
  $("examples").value = "";
  if (!chosen) return;
  if (unsaved && !window.confirm(`Open ${chosen.name} in place of your song, whose changes are not saved to a file?`)) return;
  try {
    const response = await fetch(chosen.file);
    if (!response.ok) throw new Error(`${response.status}`);
    const bytes = new Uint8Array(await response.arrayBuffer());
    const song = await worker.request("file", { bytes, shown: chosen.name }, CHECK_TIMEOUT_MS);
    await loadText(song.text, song.separator, chosen.name);
    showStatus(`opened the example ${chosen.name}`);
  } catch (e) {
    showStatus(`the example ${chosen.name} did not load: ${e.message}`, true);
  }
};
document.addEventListener("keydown", (e) => {
  if (e.key === "Escape" && playing) stop();
});
document.addEventListener("dragover", (e) => e.preventDefault());
document.addEventListener("drop", (e) => {
  e.preventDefault();
  const file = e.dataTransfer.files[0];
  if (file) openFile(file);
});
window.addEventListener("hashchange", async () => {
  if (!location.hash.startsWith("#song=")) return;
  if (unsaved) {
    // the song being written is kept, and offered back, before the link's song replaces it
    await keepNow();
    draft = await keptDraft();
    draftNote = RESTORE_NOTE;
    $("restore").hidden = false;
  }
  await songOfLink();
  draftNote = "";
});

// The engine for scripts, through the worker: what the program prints, as promises.
window.quavlo = {
  trace: (bytes, ticks = 0) => worker.request("trace", { bytes, options: { ticks } }, PLAY_TIMEOUT_MS),
  check: (bytes, shown = "song") => worker.request("checkRecords", { bytes, shown }, PLAY_TIMEOUT_MS),
  exportMidi: (bytes, options = {}) => worker.request("export", { bytes, options, shown: "song" }, PLAY_TIMEOUT_MS),
};
window.quavloReady = Promise.resolve(window.quavlo);

// Kept for offline use by the service worker (sw.js) once the page has loaded.
if ("serviceWorker" in navigator && location.protocol !== "file:") {
  window.addEventListener("load", () => {
    navigator.serviceWorker.register("sw.js").catch((e) => showStatus(`this page will not work offline: ${e.message}`, true));
  });
}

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
  bytes: () => worker.request("encode", { text: songText() }, CHECK_TIMEOUT_MS),
  openBytes: (bytes, name) => setSong(bytes, name),
  lastSchedule: () => lastSchedule,
  songOfLink,
  unsaved: () => unsaved,
  keepNow,
};

// At start: the song of a link; else the song kept from the last visit; else the first song.
// A link opened over a kept song with changes not saved says how to get those back.
const RESTORE_NOTE = "the song you were writing is kept: Restore brings it back (until you edit this one)";
let draft = await keptDraft();
let draftNote = "";
if (draft?.unsaved && location.hash.startsWith("#song=")) {
  draftNote = RESTORE_NOTE;
  $("restore").hidden = false;
}
$("restore").onclick = async () => {
  await loadText(draft.text, draft.separator, draft.name, { dirty: true });
  $("restore").hidden = true;
  showStatus(`restored ${draft.name}, as it was ${new Date(draft.at).toLocaleString()}`);
};
const linked = await songOfLink(); // true: the link's song; false: a link that fails, said so
if (linked !== true) {
  if (draft) {
    await loadText(draft.text, draft.separator, draft.name, { dirty: draft.unsaved });
    if (linked === null) showStatus(`${draft.name} as you left it`);
  } else {
    await loadText(FIRST_SONG, "\r\n", "song.dat");
  }
}
draftNote = "";
updateControls();
