// SPDX-License-Identifier: MIT
// Bundles the page's scripts into the site folder (argument; default ../build/web) and
// copies the page, its style and the synth's FluidSynth build beside them.
import { build } from "esbuild";
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const site = path.resolve(process.argv[2] ?? path.join(here, "../build/web"));
mkdirSync(site, { recursive: true });

const common = { bundle: true, minify: true, sourcemap: false, target: "chrome110", logLevel: "warning" };
await build({ ...common, entryPoints: [path.join(here, "src/main.js")], format: "esm",
              outfile: path.join(site, "main.js") });
await build({ ...common, entryPoints: [path.join(here, "src/engine-worker.js")], format: "iife",
              outfile: path.join(site, "engine-worker.js") });
await build({ ...common, entryPoints: [path.join(here, "src/synth-worklet.js")], format: "iife",
              outfile: path.join(site, "synth-worklet.js") });
for (const file of ["index.html", "style.css"]) copyFileSync(path.join(here, file), path.join(site, file));
// FluidSynth (LGPL-2.1) in WebAssembly, as js-synthesizer ships it, with its licence.
const externals = path.join(here, "node_modules/js-synthesizer/externals");
copyFileSync(path.join(externals, "libfluidsynth-2.4.6.js"), path.join(site, "libfluidsynth.js"));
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
