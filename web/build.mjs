// Bundles the page's scripts into the site folder (argument; default ../build/web) and
// copies the page, its style and the synth's FluidSynth build beside them.
import { build } from "esbuild";
import { copyFileSync, mkdirSync } from "node:fs";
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
await build({ ...common, entryPoints: [path.join(here, "src/render-worker.js")], format: "iife",
              outfile: path.join(site, "render-worker.js") });
for (const file of ["index.html", "style.css"]) copyFileSync(path.join(here, file), path.join(site, file));
// FluidSynth (LGPL-2.1) in WebAssembly, as js-synthesizer ships it, with its licence.
const externals = path.join(here, "node_modules/js-synthesizer/externals");
copyFileSync(path.join(externals, "libfluidsynth-2.4.6.js"), path.join(site, "libfluidsynth.js"));
copyFileSync(path.join(externals, "LICENSE.fluidsynth.txt"), path.join(site, "LICENSE.fluidsynth.txt"));
