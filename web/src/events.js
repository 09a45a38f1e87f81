// SPDX-License-Identifier: MIT
// What the page needs of the engine's records of play, made in the worker: the schedule of
// messages for the synth, the notes of the piano roll, the sections, "!M" boxes and voice
// places over time, and the end. Every part is a typed array or a short list, so a song of
// millions of records goes to the page in one transfer and nothing walks the records there.
// No spread of a long array anywhere: a song may hold millions of notes.
import { RECORD, END_KINDS } from "./engine.js";

const F = RECORD.FIELDS;

// The short messages and the end: {ms, value, voice: Int32Array, endMs}.
export function scheduleOf(play) {
  const r = play.records;
  let n = 0;
  for (let i = 0; i < play.count; i += 1) if (r[i * F] === RECORD.MESSAGE) n += 1;
  const ms = new Int32Array(n);
  const value = new Int32Array(n);
  const voice = new Int32Array(n);
  let endMs = 0;
  n = 0;
  for (let i = 0; i < play.count; i += 1) {
    const kind = r[i * F];
    if (kind === RECORD.MESSAGE) {
      ms[n] = r[i * F + 2];
      value[n] = r[i * F + 4];
      voice[n] = r[i * F + 3];
      n += 1;
    } else if (kind === RECORD.END) {
      endMs = r[i * F + 2];
    }
  }
  return { ms, value, voice, endMs };
}

// The notes as columns: voice, key, start and end ms; low and high keys (60 and 72 at least).
export function rollOf(play) {
  const r = play.records;
  const open = new Map(); // channel * 256 + key -> index of its note
  let room = 1024;
  let cols = { voice: new Int32Array(room), key: new Int32Array(room), start: new Int32Array(room),
               end: new Int32Array(room) };
  let count = 0;
  let endMs = 0;
  const grow = () => {
    room *= 2;
    const next = {};
    for (const k of Object.keys(cols)) {
      next[k] = new Int32Array(room);
      next[k].set(cols[k]);
    }
    cols = next;
  };
  let low = 60;
  let high = 72;
  for (let i = 0; i < play.count; i += 1) {
    const kind = r[i * F];
    const ms = r[i * F + 2];
    if (kind === RECORD.END) endMs = ms;
    if (kind !== RECORD.MESSAGE) continue;
    const v = r[i * F + 4];
    const status = v & 0xf0;
    const id = (v & 0x0f) * 256 + ((v >> 8) & 0xff);
    const vel = (v >> 16) & 0xff;
    if (status !== 0x90 && status !== 0x80) continue;
    const was = open.get(id);
    if (was !== undefined) {
      cols.end[was] = ms;
      open.delete(id);
    }
    if (status === 0x90 && vel > 0) {
      if (count === room) grow();
      const key = (v >> 8) & 0xff;
      cols.voice[count] = r[i * F + 3];
      cols.key[count] = key;
      cols.start[count] = ms;
      cols.end[count] = -1;
      if (key < low) low = key;
      if (key > high) high = key;
      open.set(id, count);
      count += 1;
    }
  }
  for (const at of open.values()) cols.end[at] = endMs;
  const cut = (a) => a.slice(0, count);
  return { voice: cut(cols.voice), key: cut(cols.key), start: cut(cols.start), end: cut(cols.end),
           count, low, high, endMs };
}

// Text of the records' text block.
function textAt(play, at, length, decode) {
  return decode(play.text.subarray(at, at + length));
}

// The rest: sections [{ms, section}], boxes [{ms, text}], places per voice (Int32Array of
// ms, line, column triples) and the end {kind, ms, detail}.
export function timelineOf(play, decode) {
  const r = play.records;
  const sections = [];
  const texts = [];
  const placeLists = new Map();
  let end = { kind: "finished", ms: 0, detail: "" };
  for (let i = 0; i < play.count; i += 1) {
    const kind = r[i * F];
    const ms = r[i * F + 2];
    if (kind === RECORD.SECTION) sections.push({ ms, section: r[i * F + 4] });
    else if (kind === RECORD.TEXT) texts.push({ ms, text: textAt(play, r[i * F + 4], r[i * F + 5], decode) });
    else if (kind === RECORD.PLACE) {
      const v = r[i * F + 3];
      if (!placeLists.has(v)) placeLists.set(v, []);
      placeLists.get(v).push(ms, r[i * F + 4], r[i * F + 5]);
    } else if (kind === RECORD.END) {
      const length = r[i * F + 5];
      const detail = new TextDecoder().decode(play.text.subarray(play.text.length - length));
      end = { kind: END_KINDS[r[i * F + 4]], ms, detail };
    }
  }
  const places = new Map();
  for (const [v, list] of placeLists) places.set(v, Int32Array.from(list));
  return { sections, texts, places, end };
}

// The last index of a sorted list (by key) whose key is at most x; -1 if none.
export function lastAtOrBefore(length, keyAt, x) {
  let lo = 0;
  let hi = length - 1;
  if (hi < 0 || keyAt(0) > x) return -1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (keyAt(mid) <= x) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

// All of it, and the typed arrays to transfer.
export function playViewOf(play, decode) {
  const schedule = scheduleOf(play);
  const roll = rollOf(play);
  const timeline = timelineOf(play, decode);
  const transfer = [schedule.ms, schedule.value, schedule.voice, roll.voice, roll.key, roll.start, roll.end,
                    ...timeline.places.values()].map((a) => a.buffer);
  return { result: { schedule, roll, ...timeline }, transfer };
}
