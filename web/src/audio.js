// SPDX-License-Identifier: MIT
// The page's synth: an AudioWorklet (synth-worklet.js) running FluidSynth with the
// soundfont, in a live AudioContext for play or an OfflineAudioContext for the .wav file.
// Both play the same schedule with the same code.
import { RECORD } from "./engine.js";

const FONT_URL = "TimGM6mb.sf2";
let fontBytes = null;

async function font() {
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
  await context.audioWorklet.addModule("libfluidsynth.js");
  await context.audioWorklet.addModule("synth-worklet.js");
  const node = new AudioWorkletNode(context, "quavlo-synth", {
    numberOfInputs: 0,
    numberOfOutputs: 1,
    outputChannelCount: [2],
  });
  await nextMessage(node.port, "engine-ready");
  const bytes = await font();
  const ready = nextMessage(node.port, "font-ready");
  node.port.postMessage({ type: "font", data: bytes.slice(0) });
  await ready;
  node.connect(context.destination);
  return node;
}

// The schedule of play from the engine's records: the short messages and the end.
export function scheduleOf(play) {
  const r = play.records;
  const F = RECORD.FIELDS;
  let n = 0;
  for (let i = 0; i < play.count; i += 1) if (r[i * F] === RECORD.MESSAGE) n += 1;
  const ms = new Int32Array(n);
  const value = new Int32Array(n);
  let endMs = 0;
  n = 0;
  for (let i = 0; i < play.count; i += 1) {
    const kind = r[i * F];
    if (kind === RECORD.MESSAGE) {
      ms[n] = r[i * F + 2];
      value[n] = r[i * F + 4];
      n += 1;
    } else if (kind === RECORD.END) {
      endMs = r[i * F + 2];
    }
  }
  return { ms, value, endMs };
}

export class LivePlayer {
  constructor() {
    this.context = null;
    this.node = null;
    this.startTime = 0; // audio-clock seconds at which ms 0 of the schedule plays
    this.schedule = null;
    this.onEnded = () => {};
  }

  async prepare() {
    if (!this.context) {
      this.context = new AudioContext({ latencyHint: "interactive" });
      this.node = await synthNode(this.context);
      this.node.port.addEventListener("message", (e) => {
        if (e.data.type === "looped") this.startTime = e.data.startFrame / this.context.sampleRate;
        if (e.data.type === "ended") this.onEnded();
      });
    }
    if (this.context.state !== "running") await this.context.resume();
  }

  // Plays the schedule from a little ahead of now on the audio clock.
  async play(schedule, { loop = false, log = false } = {}) {
    await this.prepare();
    const rate = this.context.sampleRate;
    const startFrame = Math.round((this.context.currentTime + 0.1) * rate);
    this.schedule = schedule;
    const started = nextMessage(this.node.port, "started");
    this.node.port.postMessage({
      type: "play", ms: schedule.ms, value: schedule.value, endMs: schedule.endMs, loop, log,
      startFrame,
    });
    const { startFrame: at } = await started;
    this.startTime = at / rate;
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
    return { sampleRate: this.context.sampleRate, log: (await answer).log };
  }
}

// Renders the schedule offline: the samples of both channels at the rate, with a tail.
export async function renderOffline(schedule, { sampleRate = 44100, tailSeconds = 2, log = false } = {}) {
  const frames = Math.ceil(((schedule.endMs / 1000) + tailSeconds) * sampleRate);
  const context = new OfflineAudioContext(2, frames, sampleRate);
  const node = await synthNode(context);
  const started = nextMessage(node.port, "started");
  node.port.postMessage({ type: "play", ms: schedule.ms, value: schedule.value, endMs: schedule.endMs,
                          loop: false, log, startFrame: 0 });
  await started;
  const buffer = await context.startRendering();
  let applied = null;
  if (log) {
    const answer = nextMessage(node.port, "log");
    node.port.postMessage({ type: "log" });
    applied = (await answer).log;
  }
  return { sampleRate, left: buffer.getChannelData(0), right: buffer.getChannelData(1), log: applied };
}

// A WAV file of 16-bit stereo PCM.
export function wavFile({ sampleRate, left, right }) {
  const n = left.length;
  const out = new DataView(new ArrayBuffer(44 + n * 4));
  const text = (at, s) => [...s].forEach((c, i) => out.setUint8(at + i, c.charCodeAt(0)));
  text(0, "RIFF");
  out.setUint32(4, 36 + n * 4, true);
  text(8, "WAVEfmt ");
  out.setUint32(16, 16, true);
  out.setUint16(20, 1, true);
  out.setUint16(22, 2, true);
  out.setUint32(24, sampleRate, true);
  out.setUint32(28, sampleRate * 4, true);
  out.setUint16(32, 4, true);
  out.setUint16(34, 16, true);
  text(36, "data");
  out.setUint32(40, n * 4, true);
  const pcm = (x) => Math.max(-32768, Math.min(32767, Math.round(x * 32767)));
  for (let i = 0; i < n; i += 1) {
    out.setInt16(44 + i * 4, pcm(left[i]), true);
    out.setInt16(46 + i * 4, pcm(right[i]), true);
  }
  return new Uint8Array(out.buffer);
}
