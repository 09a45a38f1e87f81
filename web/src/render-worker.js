// SPDX-License-Identifier: MIT
// The .wav file, rendered in a worker of its own: FluidSynth with the soundfont plays the
// schedule (schedule-play.js, as live play does) block by block, and each block goes into
// 16-bit PCM at once, so a render of an hour holds its file and little more. The worker says
// how far it is, stops when asked, and is ended after each render, its synth with it.
import { disableLogging, LogLevel, Synthesizer, waitForReady } from "js-synthesizer/dist/lib/index.js";
import { GAIN, SchedulePlay } from "./schedule-play.js";
import { ASSETS } from "./assets.js";

importScripts(ASSETS.fluidsynth);

const BLOCK = 4096; // frames a render call
const SLICE_MS = 20; // work between looks at the message queue (for cancel)
let cancelled = false;

function wavHeader(frames, rate) {
  const out = new DataView(new ArrayBuffer(44));
  const text = (at, s) => [...s].forEach((c, i) => out.setUint8(at + i, c.charCodeAt(0)));
  text(0, "RIFF");
  out.setUint32(4, 36 + frames * 4, true);
  text(8, "WAVEfmt ");
  out.setUint32(16, 16, true);
  out.setUint16(20, 1, true);
  out.setUint16(22, 2, true);
  out.setUint32(24, rate, true);
  out.setUint32(28, rate * 4, true);
  out.setUint16(32, 4, true);
  out.setUint16(34, 16, true);
  text(36, "data");
  out.setUint32(40, frames * 4, true);
  return out.buffer;
}

function pcm(left, right, n) {
  const out = new Int16Array(n * 2);
  for (let i = 0; i < n; i += 1) {
    out[i * 2] = Math.max(-32768, Math.min(32767, Math.round(left[i] * 32767)));
    out[i * 2 + 1] = Math.max(-32768, Math.min(32767, Math.round(right[i] * 32767)));
  }
  return out;
}

const pause = () => new Promise((resolve) => setTimeout(resolve, 0));

async function render({ schedule, font, sampleRate, tailSeconds, floats, log }) {
  await waitForReady();
  // FluidSynth logs its file stubs ("fluid_stat is a stub") as errors as it reads the font
  // from memory; a real failure comes back from the calls themselves
  disableLogging(LogLevel.Error);
  const synth = new Synthesizer();
  synth.init(sampleRate);
  synth.setGain(GAIN);
  await synth.loadSFont(font);
  const frames = Math.ceil((schedule.endMs / 1000 + tailSeconds) * sampleRate);
  const play = new SchedulePlay(synth, sampleRate, schedule, { start: 0, log: log ? [] : null });
  const left = new Float32Array(BLOCK);
  const right = new Float32Array(BLOCK);
  const all = floats ? { left: new Float32Array(frames), right: new Float32Array(frames) } : null;
  let parts = [wavHeader(frames, sampleRate)];
  let file = new Blob([]);
  let partBytes = 0;
  let sliceStart = performance.now();
  for (let done = 0; done < frames;) {
    const n = Math.min(BLOCK, frames - done);
    play.render(left.subarray(0, n), right.subarray(0, n), done);
    if (all) {
      all.left.set(left.subarray(0, n), done);
      all.right.set(right.subarray(0, n), done);
    } else {
      parts.push(pcm(left, right, n));
      partBytes += n * 4;
      if (partBytes >= 8 << 20) { // into the blob, which the browser may keep on disk
        file = new Blob([file, ...parts]);
        parts = [];
        partBytes = 0;
      }
    }
    done += n;
    if (performance.now() - sliceStart > SLICE_MS) {
      self.postMessage({ type: "progress", done, frames });
      await pause();
      if (cancelled) {
        synth.close();
        self.postMessage({ type: "cancelled" });
        return;
      }
      sliceStart = performance.now();
    }
  }
  synth.close();
  if (all) {
    self.postMessage({ type: "done", sampleRate, left: all.left, right: all.right, log: play.log },
                     [all.left.buffer, all.right.buffer]);
  } else {
    self.postMessage({ type: "done", sampleRate, frames, wav: new Blob([file, ...parts], { type: "audio/wav" }),
                       log: play.log });
  }
}

self.onmessage = (e) => {
  if (e.data.type === "cancel") cancelled = true;
  else if (e.data.type === "render") render(e.data).catch((error) => self.postMessage({ type: "error", message: String(error.message ?? error) }));
};
