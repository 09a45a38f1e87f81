// SPDX-License-Identifier: MIT
// The synth of the page in the audio thread: FluidSynth (js-synthesizer) with the soundfont,
// and the schedule of the song's messages on the audio clock. A message is applied at its own
// frame: each 128-frame quantum is rendered in pieces, split where a message is due, so no
// message is late by even one frame unless it reached the worklet after its time. Nothing
// here runs on a timer: the audio thread's frame count is the only clock.
//
// The scheduler is given every message of play at once (the look-ahead is the whole song),
// so the main thread never has to keep ahead of it.
import { Synthesizer, waitForReady } from "js-synthesizer/dist/lib/index.js";

const GAIN = 0.5; // as the program's render

// Sends one message as the program's synth output does; a data byte above 127 is dropped.
function send(synth, value) {
  const status = value & 0xff;
  const d1 = (value >> 8) & 0xff;
  const d2 = (value >> 16) & 0xff;
  if (d1 > 127 || d2 > 127) return;
  const ch = status & 0x0f;
  switch (status & 0xf0) {
    case 0x80: synth.midiNoteOff(ch, d1); break;
    case 0x90: if (d2 === 0) synth.midiNoteOff(ch, d1); else synth.midiNoteOn(ch, d1, d2); break;
    case 0xa0: synth.midiKeyPressure(ch, d1, d2); break;
    case 0xb0: synth.midiControl(ch, d1, d2); break;
    case 0xc0: synth.midiProgramChange(ch, d1); break;
    case 0xd0: synth.midiChannelPressure(ch, d1); break;
    case 0xe0: synth.midiPitchBend(ch, d1 + d2 * 128); break;
    default: break;
  }
}

class QuavloSynth extends AudioWorkletProcessor {
  constructor() {
    super();
    this.synth = null;
    this.schedule = null; // {ms: Int32Array, value: Int32Array, endMs, loop, start}
    this.next = 0;
    this.log = null; // when asked: [index, scheduled frame, applied frame] of each message
    this.port.onmessage = (e) => this.receive(e.data);
    waitForReady().then(() => {
      this.synth = new Synthesizer();
      this.synth.init(sampleRate);
      this.synth.setGain(GAIN);
      this.port.postMessage({ type: "engine-ready" });
    });
  }

  silence() {
    if (!this.synth) return;
    for (let ch = 0; ch < 16; ch += 1) {
      this.synth.midiAllSoundsOff(ch);
      this.synth.midiAllNotesOff(ch);
    }
  }

  receive(m) {
    switch (m.type) {
      case "font":
        this.synth.loadSFont(m.data).then(() => this.port.postMessage({ type: "font-ready" }));
        break;
      case "play": {
        // Starts at m.startFrame (a frame of the audio clock; null: now).
        this.silence();
        this.synth.midiSystemReset?.();
        this.schedule = {
          ms: m.ms, value: m.value, endMs: m.endMs, loop: m.loop,
          start: m.startFrame ?? currentFrame,
        };
        this.next = 0;
        if (m.log) this.log = [];
        this.port.postMessage({ type: "started", startFrame: this.schedule.start });
        break;
      }
      case "loop":
        if (this.schedule) this.schedule.loop = m.loop;
        break;
      case "stop":
        this.schedule = null;
        this.silence();
        this.port.postMessage({ type: "stopped", frame: currentFrame });
        break;
      case "log":
        this.port.postMessage({ type: "log", log: this.log });
        break;
      default:
        break;
    }
  }

  frameOf(ms) {
    return this.schedule.start + Math.round((ms * sampleRate) / 1000);
  }

  process(_inputs, outputs) {
    const out = outputs[0];
    const frames = out[0].length;
    if (!this.synth) return true;
    let done = 0;
    const end = currentFrame + frames;
    const s = this.schedule;
    while (s) {
      if (this.next >= s.ms.length) {
        const endFrame = this.frameOf(s.endMs);
        if (!s.loop || endFrame >= end) break;
        s.start = endFrame; // the loop starts again where the song ended
        this.next = 0;
        this.silence();
        this.port.postMessage({ type: "looped", startFrame: s.start });
        continue;
      }
      const at = this.frameOf(s.ms[this.next]);
      if (at >= end) break;
      const upTo = Math.max(at - currentFrame, done);
      if (upTo > done) {
        this.synth.render([out[0].subarray(done, upTo), out[1].subarray(done, upTo)]);
        done = upTo;
      }
      send(this.synth, s.value[this.next]);
      if (this.log) this.log.push(this.next, at, currentFrame + done);
      this.next += 1;
    }
    if (done < frames) {
      this.synth.render([out[0].subarray(done), out[1].subarray(done)]);
    }
    if (s && !s.loop && this.next >= s.ms.length && this.frameOf(s.endMs) <= end && !s.ended) {
      s.ended = true;
      this.port.postMessage({ type: "ended" });
    }
    return true;
  }
}

registerProcessor("quavlo-synth", QuavloSynth);
