// SPDX-License-Identifier: MIT
// The engine for the editor, in a worker: check and the events of play run here, so typing
// never waits for them. A request that runs too long is ended by the page, which starts a
// new worker (the engine's own bounds are those of the program).
//
// All the work on the song's text is here too, never on the page: its Windows-1252 bytes,
// the share link made and read (deflate, base64url), a file's bytes read as text, the
// shape of the song (sections, voices).
import { wrapEngine } from "./engine.js";
import { playViewOf } from "./events.js";
import { decode1252, encode1252 } from "./cp1252.js";
import { songFromFragment, songToFragment } from "./share.js";
import { ASSETS } from "./assets.js";
import { keepDraft } from "./keep.js";

importScripts(ASSETS.engine);
const ready = self.createQuavloEngine().then(wrapEngine);

// The bytes of a request: given as they are, or the editor's text in Windows-1252, whose
// first character with no Windows-1252 form fails the request (unless asked to go on).
function bytesOf({ bytes, text }, { lenient = false } = {}) {
  if (bytes) return { bytes, unmapped: null };
  const encoded = encode1252(text);
  if (encoded.unmapped !== null && !lenient) {
    throw new Error(`the character "${encoded.unmapped}" has no Windows-1252 form, and song text is Windows-1252`);
  }
  return encoded;
}

// Sections and voices as the editor's controls offer them (at most 256 and 64).
function shapeOf(text) {
  const body = text.slice(text.search(/\r\n|\r|\n|$/));
  const sections = body.split("þ").slice(0, 256);
  let voices = 1;
  for (const s of sections) voices = Math.max(voices, s.split("|").length);
  return { sections: sections.length, voices: Math.min(64, voices) };
}

// A file's bytes as the editor's text, with its line end (any CR: CR LF; else LF).
function textOf(bytes) {
  return { text: decode1252(bytes), separator: bytes.includes(13) ? "\r\n" : "\n" };
}

const OPS = {
  async check(engine, m) {
    const { bytes, unmapped } = bytesOf(m, { lenient: true });
    const result = engine.check(bytes, m.shown);
    if (unmapped !== null) result.unmapped = { char: unmapped, at: m.text.indexOf(unmapped) };
    if (m.text !== undefined) result.shape = shapeOf(m.text);
    // the text is kept in the browser's storage with each check
    if (m.draft) {
      try {
        await keepDraft({ text: m.text, ...m.draft });
        result.kept = true;
      } catch (e) {
        result.keepError = String(e.message ?? e);
      }
    }
    return { result };
  },
  keep: async (engine, m) => ({ result: await keepDraft({ text: m.text, ...m.draft }) }),
  play: (engine, m) => playViewOf(engine.play(bytesOf(m).bytes, m.options, m.shown), decode1252),
  export: (engine, m) => ({ result: engine.exportMidi(bytesOf(m).bytes, m.options, m.shown) }),
  trace: (engine, m) => ({ result: engine.trace(bytesOf(m).bytes, m.options?.ticks ?? 0) }),
  checkRecords: (engine, m) => ({ result: engine.check(bytesOf(m).bytes, m.shown) }),
  encode: (engine, m) => ({ result: bytesOf(m).bytes }),
  share: async (engine, m) => ({ result: await songToFragment(bytesOf(m).bytes) }),
  link: async (engine, m) => {
    const bytes = await songFromFragment(m.fragment);
    return { result: bytes === null ? null : textOf(bytes) };
  },
  // as the program reads a file: UTF-8 after the UTF-8 mark, the notice of a "þ" in UTF-8
  file: (engine, m) => {
    const { bytes, converted, warnings } = engine.decode(m.bytes, m.shown);
    return { result: { ...textOf(bytes), converted, warnings } };
  },
};

// the pieces of a long text, by request
const parts = new Map();

self.onmessage = async (e) => {
  if (e.data.part !== undefined) {
    if (!parts.has(e.data.id)) parts.set(e.data.id, []);
    parts.get(e.data.id).push(e.data.part);
    return;
  }
  if (e.data.parts) {
    e.data.text = (parts.get(e.data.id) ?? []).join("");
    parts.delete(e.data.id);
  }
  const { id, op } = e.data;
  const engine = await ready;
  try {
    if (!OPS[op]) throw new Error(`unknown request ${op}`);
    let { result, transfer = [] } = await OPS[op](engine, e.data);
    if (ArrayBuffer.isView(result)) transfer = [result.buffer];
    self.postMessage({ id, result }, transfer);
  } catch (error) {
    self.postMessage({ id, error: String(error.message ?? error) });
  }
};
