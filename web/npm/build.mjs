// SPDX-License-Identifier: MIT
// Makes the npm package of the engine: index.js bundled with the engine's wrapper, the ES
// module build of the engine and its .wasm (the web preset's quavlo_engine_esm), the types,
// in OUT/package/, and packs it there (npm pack): OUT/quavlo-VERSION.tgz.
//
//   node web/npm/build.mjs [WASM_BUILD] [OUT]    (defaults: build/wasm/web, build/npm)
import { build } from "esbuild";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const wasmBuild = path.resolve(process.argv[2] ?? path.join(root, "build/wasm/web"));
const out = path.resolve(process.argv[3] ?? path.join(root, "build/npm"));
// the release's version, as the public header declares it
const header = readFileSync(path.join(root, "include/quavlo/quavlo.h"), "utf8");
const version = ["MAJOR", "MINOR", "PATCH"]
  .map((part) => new RegExp(`#define QUAVLO_VERSION_${part} (\\d+)`).exec(header)[1]).join(".");
const dir = path.join(out, "package");
rmSync(out, { recursive: true, force: true });
mkdirSync(dir, { recursive: true });

await build({
  entryPoints: [path.join(here, "index.js")], bundle: true, format: "esm", platform: "neutral",
  target: "es2022", outfile: path.join(dir, "index.js"), external: ["./quavlo-engine.mjs", "node:fs/promises"],
  logLevel: "warning",
});
// the engine under the package's names (its module names its .wasm, read only when it is not
// handed the bytes)
writeFileSync(path.join(dir, "quavlo-engine.mjs"), readFileSync(path.join(wasmBuild, "quavlo-engine-esm.mjs"), "utf8")
  .replaceAll('"quavlo-engine-esm.wasm"', '"quavlo-engine.wasm"'));
copyFileSync(path.join(wasmBuild, "quavlo-engine-esm.wasm"), path.join(dir, "quavlo-engine.wasm"));
for (const file of ["index.d.ts", "README.md"]) copyFileSync(path.join(here, file), path.join(dir, file));
writeFileSync(path.join(dir, "package.json"), JSON.stringify({
  name: "quavlo",
  version,
  description: "The quavlo player's engine in WebAssembly: trace, check and MIDI export of songs",
  license: "MIT",
  type: "module",
  exports: { ".": { types: "./index.d.ts", default: "./index.js" } },
  types: "./index.d.ts",
  files: ["index.js", "index.d.ts", "quavlo-engine.mjs", "quavlo-engine.wasm", "README.md"],
  sideEffects: false,
}, null, 2) + "\n");
execFileSync("npm", ["pack", "--pack-destination", out, "--loglevel=error"], { cwd: dir, stdio: ["ignore", "ignore", "inherit"] });
console.log(`the package is ${path.join(out, `quavlo-${version}.tgz`)}`);
