// SPDX-License-Identifier: MIT
// The engine's npm package as another project uses it: a consumer in a folder of its own
// installs the tarball that npm pack made (build/npm), imports it as an ES module in node and
// compares trace, check and export with the native program made now, byte for byte; its
// TypeScript use of the package type-checks, and a wrong use does not.
//
//   node tests/web/npm.test.mjs TARBALL NATIVE/quavlo
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { root } from "./support.mjs";

const [tarball, native = path.join(root, "build/release/quavlo")] = process.argv.slice(2);
const consumer = mkdtempSync(path.join(tmpdir(), "quavlo-consumer-"));
const faults = [];
try {
  writeFileSync(path.join(consumer, "package.json"), JSON.stringify({
    name: "consumer", private: true, type: "module", dependencies: { quavlo: `file:${path.resolve(tarball)}` },
  }));
  execFileSync("npm", ["install", "--offline", "--no-audit", "--no-fund", "--loglevel=error"], { cwd: consumer });

  const songs = ["first-melody", "chords", "demo", "macros", "message"].map((n) => path.join(root, "examples", `${n}.dat`));
  writeFileSync(path.join(consumer, "use.mjs"), `
    import { loadEngine } from "quavlo";
    import { readFileSync, writeFileSync } from "node:fs";
    const engine = await loadEngine();
    const out = {};
    for (const file of ${JSON.stringify(songs)}) {
      const bytes = readFileSync(file);
      out[file] = {
        trace: engine.trace(bytes),
        ticks: engine.trace(bytes, { ticks: 37 }),
        report: engine.check(bytes, { name: "song.dat" }).report,
        midi: Buffer.from(engine.exportMidi(bytes, { name: "song.dat" })).toString("base64"),
      };
    }
    out.text = engine.trace("Text\\r\\nL18 O3 C E G\\r\\n");
    writeFileSync("out.json", JSON.stringify(out));
  `);
  execFileSync(process.execPath, ["use.mjs"], { cwd: consumer, stdio: "inherit" });
  const got = JSON.parse(readFileSync(path.join(consumer, "out.json"), "utf8"));
  const run = (args, cwd) => spawnSync(path.resolve(native), args, { cwd, maxBuffer: 1 << 30 });
  for (const file of songs) {
    const name = path.basename(file);
    const g = got[file];
    if (g.trace !== run(["--trace", file]).stdout.toString()) faults.push(`${name}: trace differs`);
    if (g.ticks !== run(["--trace", "--ticks", "37", file]).stdout.toString()) faults.push(`${name}: trace --ticks differs`);
    writeFileSync(path.join(consumer, "song.dat"), readFileSync(file));
    if (g.report !== run(["--check", "song.dat"], consumer).stdout.toString()) faults.push(`${name}: check differs`);
    run(["--export", "song.mid", "song.dat"], consumer);
    if (!Buffer.from(g.midi, "base64").equals(readFileSync(path.join(consumer, "song.mid")))) faults.push(`${name}: export differs`);
  }
  writeFileSync(path.join(consumer, "text.dat"), "Text\r\nL18 O3 C E G\r\n");
  if (got.text !== run(["--trace", "text.dat"], consumer).stdout.toString()) faults.push("a song given as text: trace differs");

  // the types: a right use compiles, a wrong one fails
  const tsc = path.join(root, "web/node_modules/typescript/bin/tsc");
  const typeCheck = (source) => {
    writeFileSync(path.join(consumer, "use.ts"), source);
    return spawnSync(process.execPath, [tsc, "--noEmit", "--strict", "--module", "nodenext", "--moduleResolution", "nodenext",
                                        "--target", "es2022", "--types", "", "use.ts"], { cwd: consumer, encoding: "utf8" });
  };
  const right = typeCheck(`import { loadEngine, type Check } from "quavlo";
const engine = await loadEngine();
const check: Check = engine.check(new Uint8Array([65]), { name: "a.dat" });
const text: string = engine.trace("A\\r\\nC", { ticks: 3 });
const midi: Uint8Array = engine.exportMidi("A\\r\\nC", { from: 0, mute: 1n });
console.log(check.records.map((r) => r.line + r.message), text.length, midi.length);
`);
  if (right.status !== 0) faults.push(`the types reject a right use: ${right.stdout}${right.stderr}`);
  const wrong = typeCheck(`import { loadEngine } from "quavlo";
const engine = await loadEngine();
const n: number = engine.trace(42);
`);
  if (wrong.status === 0) faults.push("the types accept engine.trace(42) as a number");
} finally {
  rmSync(consumer, { recursive: true, force: true });
}
if (faults.length) {
  console.error(faults.join("\n"));
  process.exit(1);
}
console.log("the npm package installs, imports and matches the program (trace, --ticks, check, export); its types check");
