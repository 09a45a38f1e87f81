// SPDX-License-Identifier: MIT
// The page's synth: an AudioWorklet (synth-worklet.js) running FluidSynth with the
// soundfont, in a live AudioContext for play or an OfflineAudioContext for the .wav file.
// The .wav file is rendered in a worker instead (render-worker.js); both run schedule-play.js.
import { ASSETS } from "./assets.js";

const FONT_URL = ASSETS.font;
let fontBytes = null;

async function fontData() {
  if (!fontBytes) {
    const response = await fetch(FONT_URL);
    if (!response.ok) throw new Error(`the soundfont ${FONT_URL} did not load (${response.status})`);
    fontBytes = await response.arrayBuffer();
  }
  return fontBytes;
}

function nextMessage(port, type) {
  return new Promise((resolve) => {
    const listener = (e) => {
      if (e.data.type === type) {
        port.removeEventListener("message", listener);
        resolve(e.data);
      }
    };
    port.addEventListener("message", listener);
    port.start();
  });
}

// A synth node in the context, its soundfont loaded.
async function synthNode(context) {
  await context.audioWorklet.addModule(ASSETS.fluidsynth);
  await context.audioWorklet.addModule(ASSETS.worklet);
  const node = new AudioWorkletNode(context, "quavlo-synth", {
    numberOfInputs: 0,
    numberOfOutputs: 1,
    outputChannelCount: [2],
  });
  await nextMessage(node.port, "engine-ready");
  const bytes = await fontData();
  const ready = nextMessage(node.port, "font-ready");
  node.port.postMessage({ type: "font", data: bytes.slice(0) });
  await ready;
  node.connect(context.destination);
  return node;
}

export class LivePlayer {
  constructor() {
    this.context = null;
    this.node = null;
    this.startTime = 0; // audio-clock seconds at which ms 0 of the schedule plays
    this.schedule = null;
    this.onEnded = () => {};
  }

  // The audio context and its synth, made once (the page calls this at the click on Play,
  // so that making the context, some 30 ms, is not added to a later task).
  async prepare() {
    if (!this.preparing) {
      this.context = new AudioContext({ latencyHint: "interactive" });
      this.preparing = synthNode(this.context).then((node) => {
        this.node = node;
        node.port.addEventListener("message", (e) => {
          if (e.data.type === "looped") this.startTime = e.data.startFrame / this.context.sampleRate;
          if (e.data.type === "ended") this.onEnded();
        });
      });
    }
    await this.preparing;
    if (this.context.state !== "running") await this.context.resume();
  }

  // Plays the schedule from a little ahead of now on the audio clock.
  // silenced: per voice, 1 for a voice not heard (mute and solo, which may change in play).
  async play(schedule, { loop = false, log = false, silenced = null } = {}) {
    await this.prepare();
    const rate = this.context.sampleRate;
    const startFrame = Math.round((this.context.currentTime + 0.1) * rate);
    this.schedule = schedule;
    const started = nextMessage(this.node.port, "started");
    // the schedule goes to the synth as it is (a copy of millions of messages keeps the page
    // tens of ms); with log, a copy, as the caller then looks at it too
    const parts = [schedule.ms, schedule.value, schedule.voice];
    this.node.port.postMessage({
      type: "play", ms: schedule.ms, value: schedule.value, voice: schedule.voice, endMs: schedule.endMs, loop, log, silenced,
      startFrame,
    }, log ? [] : parts.map((a) => a.buffer));
    const { startFrame: at } = await started;
    this.startTime = at / rate;
  }

  setSilenced(silenced) {
    this.node?.port.postMessage({ type: "voices", silenced });
  }

  setLoop(loop) {
    this.node?.port.postMessage({ type: "loop", loop });
  }

  async stop() {
    if (!this.node) return;
    const stopped = nextMessage(this.node.port, "stopped");
    this.node.port.postMessage({ type: "stop" });
    await stopped;
    this.schedule = null;
  }

  // The time of play in ms now on the audio clock (what is heard: less the output latency).
  positionMs() {
    if (!this.context || !this.schedule) return null;
    const heard = this.context.currentTime - (this.context.outputLatency || 0);
    return Math.max(0, (heard - this.startTime) * 1000);
  }

  // Every message applied since play with log: [index, scheduled frame, applied frame].
  async log() {
    const answer = nextMessage(this.node.port, "log");
    this.node.port.postMessage({ type: "log" });
    const { log, skipped } = await answer;
    return { sampleRate: this.context.sampleRate, log, skipped };
  }
}

// Renders the schedule in a worker of its own (render-worker.js), ended afterwards with its
// synth: {sampleRate, frames, wav: Blob} or, with floats, {sampleRate, left, right}, and the
// log of applied messages when asked. onProgress(fraction); signal (an AbortSignal) cancels.
export async function renderOffline(schedule, { sampleRate = 44100, tailSeconds = 2, log = false, floats = false,
                                                onProgress = () => {}, signal = null } = {}) {
  const font = (await fontData()).slice(0);
  const worker = new Worker(ASSETS.renderWorker);
  try {
    return await new Promise((resolve, reject) => {
      const cancel = () => worker.postMessage({ type: "cancel" });
      signal?.addEventListener("abort", cancel, { once: true });
      worker.onerror = (e) => reject(new Error(`the render failed: ${e.message}`));
      worker.onmessage = (e) => {
        const m = e.data;
        if (m.type === "progress") onProgress(m.done / m.frames);
        else if (m.type === "cancelled") reject(new DOMException("the render was cancelled", "AbortError"));
        else if (m.type === "error") reject(new Error(m.message));
        else if (m.type === "done") resolve(m);
      };
      worker.postMessage({ type: "render", schedule: { ms: schedule.ms.slice(), value: schedule.value.slice(), endMs: schedule.endMs },
                           font, sampleRate, tailSeconds, floats, log }, [font]);
    });
  } finally {
    worker.terminate();
  }
}
