// SPDX-License-Identifier: MIT
// The types of the quavlo engine package.

/** A song file's bytes (any bytes: the engine trusts none), or its text, sent as Windows-1252. */
export type Song = Uint8Array | string;

/** The controls of play, as the program's --from, --to, --mute and --solo. */
export interface Controls {
  /** the first section played (-1: the first) */
  from?: number;
  /** the last section played (-1: the last) */
  to?: number;
  /** voices muted, bit v for voice v */
  mute?: bigint | number;
  /** voices played alone, bit v for voice v */
  solo?: bigint | number;
}

export interface Finding {
  severity: "error" | "warning" | "note";
  /** in the file, from 1; -1 when unknown */
  line: number;
  column: number;
  /** -1 when it does not apply */
  section: number;
  voice: number;
  offset: number;
  /** 1: the place lies in text a macro inserted */
  inserted: number;
  message: string;
}

export interface Check {
  /** 1: the song fails (as the program's exit status 1) */
  fails: number;
  records: Finding[];
  summary: string;
  /** what quavlo --check prints */
  report: string;
}

export interface Decoded {
  /** the song's Windows-1252 bytes */
  bytes: Uint8Array;
  /** read as UTF-8: the file starts with the UTF-8 mark */
  converted: boolean;
  warnings: { line: number; column: number; message: string }[];
}

export interface Engine {
  /** What quavlo --trace [--ticks N] prints. */
  trace(song: Song, options?: { ticks?: number }): string;
  traceBytes(song: Song, options?: { ticks?: number }): Uint8Array;
  /** The findings of quavlo --check. */
  check(song: Song, options?: { name?: string }): Check;
  /** The Standard MIDI File of quavlo --export; a failure throws with the program's error lines. */
  exportMidi(song: Song, options?: Controls & { name?: string }): Uint8Array;
  /** A file's bytes read as the program reads them; a failure throws its error line. */
  decode(file: Song, options?: { name?: string }): Decoded;
}

/** The engine, its wasm compiled. options.wasm: the .wasm's bytes, where the module cannot read them. */
export function loadEngine(options?: { wasm?: Uint8Array | ArrayBuffer }): Promise<Engine>;
