// SPDX-License-Identifier: MIT
// Bundles the page's scripts into the site folder (argument; default ../build/web) and
// copies the page, its style and the synth's FluidSynth build beside them.
//
// Every part the page loads gets a hash of its content in its name (main-0a1b2c3d4e.js), so
// a server may let browsers keep it for good; index.html and the service worker (sw.js)
// keep their names and point at the parts. The engine (quavlo-engine.js and .wasm, put in
// the site by scripts/build-web.sh) also stays under its own name for node.
//
//   node build.mjs [SITE] [SOUNDFONT]
import { build } from "esbuild";
import { createHash } from "node:crypto";
import { gzipSync } from "node:zlib";
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const site = path.resolve(process.argv[2] ?? path.join(here, "../build/web"));
const soundfont = process.argv[3] ?? "/usr/share/sounds/sf2/TimGM6mb.sf2";
mkdirSync(site, { recursive: true });
// the parts of an earlier build go: their names change with their content
for (const name of readdirSync(site)) if (/-[0-9a-f]{10}\.\w+(\.gz)?$/.test(name)) rmSync(path.join(site, name));

const hashOf = (bytes) => createHash("sha256").update(bytes).digest("hex").slice(0, 10);
// Writes bytes as NAME-HASH.EXT in the site; gives that name.
function place(name, bytes) {
  const ext = path.extname(name);
  const hashed = `${path.basename(name, ext)}-${hashOf(bytes)}${ext}`;
  writeFileSync(path.join(site, hashed), bytes);
  return hashed;
}

const assets = {};
assets.wasm = place("quavlo-engine.wasm", readFileSync(path.join(site, "quavlo-engine.wasm")));
assets.engine = place("quavlo-engine.js",
  readFileSync(path.join(site, "quavlo-engine.js"), "utf8").replaceAll('"quavlo-engine.wasm"', JSON.stringify(assets.wasm)));
// FluidSynth (LGPL-2.1) in WebAssembly, as js-synthesizer ships it, with its licence.
const externals = path.join(here, "node_modules/js-synthesizer/externals");
assets.fluidsynth = place("libfluidsynth.js", readFileSync(path.join(externals, "libfluidsynth-2.4.6.js")));
copyFileSync(path.join(externals, "LICENSE.fluidsynth.txt"), path.join(site, "LICENSE.fluidsynth.txt"));

// The notices that reach the page's users (linked from its footer): quavlo's licence, the
// list of third-party components, and the licence text of each one the site holds. A
// bundled package without a licence file stops the build.
const lock = JSON.parse(readFileSync(path.join(here, "package-lock.json"), "utf8"));
const parts = [readFileSync(path.join(here, "../LICENSE"), "utf8"),
               readFileSync(path.join(here, "../THIRD-PARTY-NOTICES.md"), "utf8")];
for (const [where, info] of Object.entries(lock.packages)) {
  if (!where || info.dev) continue;
  const folder = path.join(here, where);
  const file = readdirSync(folder).find((f) => /^(licen[cs]e|copying)/i.test(f));
  if (!file) throw new Error(`${where}: no licence file to ship with the page`);
  const name = where.replace(/^node_modules\//, "");
  parts.push(`${name} ${info.version} (${info.license})\n\n${readFileSync(path.join(folder, file), "utf8")}`);
}
parts.push(`FluidSynth 2.4.6 (libfluidsynth.js, LGPL-2.1-or-later)\n\n${readFileSync(path.join(externals, "LICENSE.fluidsynth.txt"), "utf8")}`);
// Debian's own statements of the soundfont's and emscripten's licences, with their texts.
for (const [what, file] of [["TimGM6mb.sf2 (GPL-2.0-only)", "/usr/share/doc/timgm6mb-soundfont/copyright"],
                            ["GNU General Public License version 2", "/usr/share/common-licenses/GPL-2"],
                            ["Emscripten's runtime, musl and libc++ in quavlo-engine", "/usr/share/doc/emscripten/copyright"]]) {
  if (!existsSync(file)) throw new Error(`${file}: missing (Debian's timgm6mb-soundfont and emscripten)`);
  parts.push(`${what}\n\n${readFileSync(file, "utf8")}`);
}
writeFileSync(path.join(site, "licenses.txt"), parts.join(`\n${"=".repeat(78)}\n\n`));

assets.font = place("TimGM6mb.sf2", readFileSync(soundfont));
assets.boot = place("boot.js", readFileSync(path.join(here, "src/boot.js")));
// the songs of examples/, each with its title (line 1), for the page's Examples menu
const examples = path.join(here, "../examples");
assets.examples = readdirSync(examples).filter((n) => n.endsWith(".dat")).sort().map((name) => {
  const bytes = readFileSync(path.join(examples, name));
  let end = bytes.findIndex((b) => b === 13 || b === 10);
  if (end < 0) end = bytes.length;
  const title = new TextDecoder("windows-1252").decode(bytes.subarray(0, end));
  return { name, title, file: place(`example-${name}`, bytes) };
});

// The commands of the language from the guide's tables (docs/language.md), for the help of
// the command under the cursor: {key, command, operand, range, meaning}.
function commandsOfGuide(text) {
  const out = [];
  let inTable = false;
  for (const line of text.split("\n")) {
    if (/^\| (command|reference) \|/.test(line)) {
      inTable = true;
      continue;
    }
    if (!line.startsWith("|")) inTable = false;
    if (!inTable || /^\|---/.test(line)) continue;
    const cells = line.slice(1, -1).split(/(?<!\\)\|/).map((c) => c.trim());
    const reference = cells.length === 3;
    const spans = [...cells[0].matchAll(/``\s?(.+?)\s?``|`([^`]+)`/g)].map((m) => m[1] ?? m[2]);
    // a reference's operand is in its name: "!Pnn"
    const [command, operand, range, meaning] = reference
      ? [cells[0], /(nn|ssvv)$/.exec(spans[0] ?? "")?.[0] ?? "", "", cells[1]] : cells;
    let keys = spans.map((k) => k.replace(/(nn|ssvv)$/, ""));
    if (/^`A`-`H`/.test(command)) keys = [..."ABCDEFGH"];
    const plain = (t) => t.replace(/``\s?(.+?)\s?``|`([^`]+)`/g, (_, a, b) => a ?? b).replace(/\\\|/g, "|");
    for (const key of keys) {
      if (!out.some((c) => c.key === key)) out.push({ key, command: plain(command), operand, range, meaning: plain(meaning) });
    }
  }
  return out;
}
const help = commandsOfGuide(readFileSync(path.join(here, "../docs/language.md"), "utf8"));

// A bundle of src/ENTRY with the names known so far; gives its bytes.
async function bundle(entry, format) {
  const out = await build({
    bundle: true, minify: true, sourcemap: false, target: "chrome110", logLevel: "warning", write: false,
    entryPoints: [path.join(here, "src", entry)], format,
    define: { QUAVLO_ASSETS: JSON.stringify(assets), QUAVLO_HELP: JSON.stringify(entry === "main.js" ? help : []) },
  });
  return out.outputFiles[0].contents;
}
assets.worklet = place("synth-worklet.js", await bundle("synth-worklet.js", "iife"));
assets.engineWorker = place("engine-worker.js", await bundle("engine-worker.js", "iife"));
assets.renderWorker = place("render-worker.js", await bundle("render-worker.js", "iife"));
assets.main = place("main.js", await bundle("main.js", "esm"));

// The service worker knows every part, and its cache is named after all of them.
assets.version = hashOf(JSON.stringify(assets));
writeFileSync(path.join(site, "sw.js"), await bundle("sw.js", "iife"));
const page = readFileSync(path.join(here, "index.html"), "utf8")
  // the style in the page itself: nothing holds back its first paint
  .replace('<link rel="stylesheet" href="style.css">', `<style>\n${readFileSync(path.join(here, "style.css"), "utf8")}</style>`)
  .replace('src="boot.js"', `src="${assets.boot}"`)
  .replace('src="main.js"', `src="${assets.main}"`);
writeFileSync(path.join(site, "index.html"), page);
// beside each text part its gzip, for servers that send it as it is (nginx: gzip_static)
for (const name of readdirSync(site)) {
  if (!/\.(js|css|html|wasm|sf2|txt)$/.test(name)) continue;
  writeFileSync(path.join(site, `${name}.gz`), gzipSync(readFileSync(path.join(site, name)), { level: 9 }));
}
for (const old of ["main.js", "engine-worker.js", "render-worker.js", "synth-worklet.js", "style.css",
                   "libfluidsynth.js", "TimGM6mb.sf2"]) {
  rmSync(path.join(site, old), { force: true });
}
