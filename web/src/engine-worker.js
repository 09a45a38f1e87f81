// SPDX-License-Identifier: MIT
// The engine for the editor, in a worker: check and the events of play run here, so typing
// never waits for them. A request that runs too long is ended by the page, which starts a
// new worker (the engine's own bounds are those of the program).
import { wrapEngine } from "./engine.js";

importScripts("quavlo-engine.js");
const ready = self.createQuavloEngine().then(wrapEngine);

self.onmessage = async (e) => {
  const { id, op, bytes, options, shown } = e.data;
  const engine = await ready;
  try {
    let result;
    if (op === "check") result = engine.check(bytes, shown);
    else if (op === "play") result = engine.play(bytes, options, shown);
    else if (op === "export") result = engine.exportMidi(bytes, options, shown);
    else if (op === "trace") result = engine.trace(bytes, options?.ticks ?? 0);
    else throw new Error(`unknown request ${op}`);
    const transfer = [result?.records, result?.text, result].filter(ArrayBuffer.isView).map((a) => a.buffer);
    self.postMessage({ id, result }, transfer);
  } catch (error) {
    self.postMessage({ id, error: String(error.message ?? error) });
  }
};
