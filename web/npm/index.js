// SPDX-License-Identifier: MIT
// The quavlo engine for other programs, in node or a browser: the player's core and C API in
// WebAssembly (the .wasm beside this file), with what the program prints for a song's bytes.
import createQuavloEngine from "./quavlo-engine.mjs";
import { wrapEngine } from "../src/engine.js";
import { encode1252 } from "../src/cp1252.js";

async function wasmBytes() {
  const url = new URL("./quavlo-engine.wasm", import.meta.url);
  if (url.protocol === "file:") {
    const { readFile } = await import("node:fs/promises");
    return readFile(url);
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url} did not load (${response.status})`);
  return new Uint8Array(await response.arrayBuffer());
}

// Text is song text: its Windows-1252 bytes; a character with none is an error.
function asBytes(song) {
  if (typeof song !== "string") return song;
  const { bytes, unmapped } = encode1252(song);
  if (unmapped !== null) throw new Error(`the character "${unmapped}" has no Windows-1252 form, and song text is Windows-1252`);
  return bytes;
}

// The engine, its wasm compiled and ready. options.wasm: the .wasm's bytes, where this
// module cannot read them itself.
export async function loadEngine(options = {}) {
  const wasmBinary = options.wasm ?? (await wasmBytes());
  const engine = wrapEngine(await createQuavloEngine({ wasmBinary }));
  return {
    trace: (song, { ticks = 0 } = {}) => engine.trace(asBytes(song), ticks),
    traceBytes: (song, { ticks = 0 } = {}) => engine.traceBytes(asBytes(song), ticks),
    check: (song, { name = "song" } = {}) => engine.check(asBytes(song), name),
    exportMidi: (song, { name = "song", ...controls } = {}) => engine.exportMidi(asBytes(song), controls, name),
    decode: (file, { name = "song" } = {}) => engine.decode(asBytes(file), name),
  };
}
