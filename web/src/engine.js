// SPDX-License-Identifier: MIT
// The engine's functions over the WebAssembly module (quavlo-engine.js): bytes in, results
// out. Used by the page, its worker and the node test alike.

const utf8 = new TextDecoder("utf-8");

// Options of play, as the program's --from, --to, --mute, --solo, --ticks.
function controls(options = {}) {
  const bits = (mask) => {
    const value = BigInt.asUintN(64, BigInt(mask ?? 0));
    return [Number(value & 0xffffffffn), Number(value >> 32n)];
  };
  return [options.from ?? -1, options.to ?? -1, ...bits(options.mute), ...bits(options.solo)];
}

export function wrapEngine(m) {
  // Copies the arguments in, calls, and hands back the block's status and data (a copy).
  function call(fn, bytes, shown, ...rest) {
    const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
    const at = m._malloc(Math.max(data.length, 1));
    m.HEAPU8.set(data, at);
    let name = 0;
    if (shown !== null) {
      const text = new TextEncoder().encode(shown + "\0");
      name = m._malloc(text.length);
      m.HEAPU8.set(text, name);
    }
    try {
      const args = shown === null ? [at, data.length, ...rest] : [at, data.length, name, ...rest];
      const block = fn(...args);
      if (block === 0) throw new Error("out of memory");
      const heap = m.HEAPU8; // after the call: memory may have grown
      const view = new DataView(heap.buffer, block, 8);
      const status = view.getUint32(0, true);
      const size = view.getUint32(4, true);
      const out = heap.slice(block + 8, block + 8 + size);
      m._qw_free(block);
      return { status, out };
    } finally {
      m._free(at);
      if (name) m._free(name);
    }
  }

  const failIfError = ({ status, out }) => {
    if (status !== 0) throw new Error(utf8.decode(out));
    return out;
  };

  return {
    // The bytes of quavlo --trace [--ticks N] on standard output.
    traceBytes(bytes, ticks = 0) {
      return failIfError(call(m._qw_trace, bytes, null, ticks | 0));
    },
    trace(bytes, ticks = 0) {
      return utf8.decode(this.traceBytes(bytes, ticks));
    },
    // The findings of quavlo --check: {fails, records: [...], summary, report}.
    check(bytes, shown = "song") {
      return JSON.parse(utf8.decode(failIfError(call(m._qw_check, bytes, shown))));
    },
    // The bytes of quavlo --export; a failure throws with the program's error lines.
    exportMidi(bytes, options = {}, shown = "song") {
      return failIfError(call(m._qw_export, bytes, shown, ...controls(options)));
    },
    // A song file's bytes read as the program reads them: {bytes (Windows-1252), converted
    // (read as UTF-8), warnings: [{line, column, message}]}; a failure throws the error line.
    decode(bytes, shown = "song") {
      const out = failIfError(call(m._qw_decode, bytes, shown));
      const view = new DataView(out.buffer, out.byteOffset, out.byteLength);
      const warnings = [];
      let at = 8;
      for (let i = view.getUint32(4, true); i > 0; i -= 1) {
        const size = view.getUint32(at + 8, true);
        warnings.push({ line: view.getInt32(at, true), column: view.getInt32(at + 4, true),
                        message: utf8.decode(out.subarray(at + 12, at + 12 + size)) });
        at += 12 + size;
      }
      return { converted: view.getUint32(0, true) === 1, warnings, bytes: out.subarray(at) };
    },
    // Every event of play, for the scheduler: {events: [{kind, pass, ms, voice, ...}], end}.
    play(bytes, options = {}, shown = "song") {
      const out = failIfError(
        call(m._qw_play, bytes, shown, ...controls(options), options.ticks ?? 0),
      );
      const view = new DataView(out.buffer, out.byteOffset, out.byteLength);
      const count = view.getUint32(0, true);
      const textSize = view.getUint32(4, true);
      const records = new Int32Array(out.buffer.slice(out.byteOffset + 8, out.byteOffset + 8 + count * 24));
      const text = out.subarray(8 + count * 24, 8 + count * 24 + textSize);
      return { records, text, count };
    },
  };
}

// The record kinds of play(): six int32 a record (kind pass ms voice value length).
export const RECORD = { MESSAGE: 0, TEXT: 1, END: 2, SECTION: 3, PLACE: 4, FIELDS: 6 };
export const END_KINDS = ["finished", "stopped", "tempo", "newer-version", "limit", "failure"];
