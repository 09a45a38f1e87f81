// SPDX-License-Identifier: MIT
// The WebAssembly engine against the native program, byte for byte: the trace (whole and
// cut by --ticks), the --check report and its records, and the --export file, for every
// golden song and every example. The native output is made now, so the comparison follows
// the program as it is.
//
//   node --no-experimental-fetch tests/web/engine.test.mjs BUILD/web NATIVE/quavlo
import { execFileSync, spawnSync } from "node:child_process";
import { createRequire } from "node:module";
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const [site = path.join(root, "build/web"), native = path.join(root, "build/release/quavlo")] =
  process.argv.slice(2);
const require = createRequire(import.meta.url);
const createQuavloEngine = require(path.resolve(site, "quavlo-engine.js"));
const { wrapEngine } = await import(path.join(root, "web/src/engine.js"));
const engine = wrapEngine(await createQuavloEngine());

function songs(folder) {
  return readdirSync(folder).flatMap((name) => {
    const file = path.join(folder, name);
    if (statSync(file).isDirectory()) return songs(file);
    return name.endsWith(".dat") ? [file] : [];
  });
}

function run(args) {
  const r = spawnSync(native, args, { maxBuffer: 1 << 30 });
  return { stdout: r.stdout, status: r.status };
}

const scratch = mkdtempSync(path.join(tmpdir(), "quavlo-web-"));
const faults = [];
const same = (what, file, wasm, want) => {
  if (Buffer.compare(Buffer.from(wasm), Buffer.from(want)) !== 0) {
    faults.push(`${path.relative(root, file)}: ${what} differs (wasm ${wasm.length} bytes, ` +
      `native ${want.length} bytes)`);
  }
};

const files = [...songs(path.join(root, "tests/golden")), ...songs(path.join(root, "examples"))];
let compared = 0;
for (const file of files) {
  const bytes = readFileSync(file);
  const shown = path.relative(root, file);
  same("trace", file, engine.traceBytes(bytes), run(["--trace", file]).stdout);
  same("trace --ticks 37", file, engine.traceBytes(bytes, 37), run(["--trace", "--ticks", "37", file]).stdout);
  const check = engine.check(bytes, shown);
  const nativeCheck = spawnSync(native, ["--check", shown], { cwd: root, maxBuffer: 1 << 30 });
  // The program names its own option where the library says the fix ("or read it as UTF-8");
  // the page's report is the library's.
  const nativeReport = nativeCheck.stdout.toString("latin1").replaceAll(
    "or read it as UTF-8 (quavlo --encoding utf-8)\n", "or read it as UTF-8\n");
  same("check report", file, Buffer.from(check.report), Buffer.from(nativeReport, "latin1"));
  if ((check.fails === 1) !== (nativeCheck.status === 1)) faults.push(`${shown}: check verdict differs`);
  for (const r of check.records) {
    if (!check.report.includes(r.message)) faults.push(`${shown}: record not in the report: ${r.message}`);
  }
  const mid = path.join(scratch, "song.mid");
  rmSync(mid, { force: true });
  const exported = run(["--export", mid, file]);
  let wasmMidi = null;
  try {
    wasmMidi = engine.exportMidi(bytes, {}, shown);
  } catch (e) {
    wasmMidi = null;
  }
  if (exported.status === 0 || exported.status === 4) {
    if (wasmMidi === null) faults.push(`${shown}: export fails in the wasm only`);
    else same("export", file, wasmMidi, readFileSync(mid));
  } else if (wasmMidi !== null) {
    faults.push(`${shown}: export fails in the native program only`);
  }
  compared += 1;
}
rmSync(scratch, { recursive: true, force: true });

// A song that fails to load: the one end line of the trace, and the check's error record
// at its line and column.
const broken = Buffer.from("Too high\r\nL18 O3 C E G\r\nO7 IFF UFF C\r\n", "latin1");
const check = engine.check(broken);
if (!check.fails || !check.records.some((r) => r.severity === "error" && r.line === 3 && r.column === 12)) {
  faults.push(`a failing song's check: ${JSON.stringify(check)}`);
}
if (!/^0 0 end failure /.test(engine.trace(Buffer.from("")))) faults.push("an empty file's trace");

// Files that are not Windows-1252 read as the program reads them: the page's decode, then the
// trace of the song it gives, is the program's trace of the file; the notice and the error
// are the program's lines on standard error.
const encodings = [
  ["UTF-8 with its mark", "\xef\xbb\xbfCaf\xc3\xa9\r\nC D \xc3\xbe E\r\n"],
  ["UTF-8 with its mark, a character with no Windows-1252 form", "\xef\xbb\xbfArrow\r\nC D \xe2\x86\x92 E\r\n"],
  ["a \"þ\" in UTF-8 in a Windows-1252 file", "Sep\r\nC \xc3\xbe D\r\n"],
  ["UTF-16", "\xff\xfeT\x00i\x00\r\x00\n\x00C\x00"],
  ["binary", "\x00\x01\x02\xfe\xff\r\n\x90\x00"],
];
const scratch2 = mkdtempSync(path.join(tmpdir(), "quavlo-web-"));
for (const [what, latin] of encodings) {
  const file = path.join(scratch2, "song.dat");
  const bytes = Buffer.from(latin, "latin1");
  writeFileSync(file, bytes);
  const nativeTrace = spawnSync(path.resolve(native), ["--trace", "song.dat"], { cwd: scratch2, maxBuffer: 1 << 30 });
  // the program adds its option to the advice to read the file as UTF-8; the engine says it
  // as the library does
  const lines = nativeTrace.stderr.toString().trim().replaceAll(" (quavlo --encoding utf-8)", "");
  let decoded;
  try {
    decoded = engine.decode(bytes, "song.dat");
  } catch (e) {
    if (e.message !== lines) faults.push(`${what}: the error is ${JSON.stringify(e.message)}, the program's ${JSON.stringify(lines)}`);
    continue;
  }
  const said = decoded.warnings.map((w) => `song.dat:${w.line}:${w.column}: warning: ${w.message}`).join("\n");
  if (said !== lines) faults.push(`${what}: the warnings are ${JSON.stringify(said)}, the program's ${JSON.stringify(lines)}`);
  if (Buffer.compare(Buffer.from(engine.traceBytes(decoded.bytes)), nativeTrace.stdout) !== 0) {
    faults.push(`${what}: the decoded song's trace differs from the program's`);
  }
}
rmSync(scratch2, { recursive: true, force: true });

if (faults.length) {
  console.error(faults.join("\n"));
  console.error(`${faults.length} difference(s) over ${compared} songs`);
  process.exit(1);
}
console.log(`wasm engine = native program on ${compared} songs (trace, --ticks, check, export) ` +
            `and ${encodings.length} files in other encodings (decode)`);
