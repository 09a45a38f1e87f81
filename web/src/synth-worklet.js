// SPDX-License-Identifier: MIT
// The synth of the page in the audio thread: FluidSynth (js-synthesizer) with the soundfont,
// and the schedule of the song's messages on the audio clock. A message is applied at its own
// frame (schedule-play.js: each 128-frame quantum is rendered in pieces, split where a message
// is due), so no message is late by even one frame unless it reached the worklet after its
// time. Nothing here runs on a timer: the audio thread's frame count is the only clock.
//
// The scheduler is given every message of play at once (the look-ahead is the whole song),
// so the main thread never has to keep ahead of it.
import { Synthesizer, waitForReady } from "js-synthesizer/dist/lib/index.js";
import { GAIN, SchedulePlay, silence } from "./schedule-play.js";

class QuavloSynth extends AudioWorkletProcessor {
  constructor() {
    super();
    this.synth = null;
    this.play = null; // a SchedulePlay
    this.log = null; // of the last play asked with log
    this.closed = false;
    this.port.onmessage = (e) => this.receive(e.data);
    waitForReady().then(() => {
      this.synth = new Synthesizer();
      this.synth.init(sampleRate);
      this.synth.setGain(GAIN);
      this.port.postMessage({ type: "engine-ready" });
    });
  }

  receive(m) {
    switch (m.type) {
      case "font":
        this.synth.loadSFont(m.data).then(() => this.port.postMessage({ type: "font-ready" }));
        break;
      case "play": {
        // Starts at m.startFrame (a frame of the audio clock; null: now).
        silence(this.synth);
        this.synth.midiSystemReset?.();
        const start = m.startFrame ?? currentFrame;
        if (m.log) this.log = [];
        this.play = new SchedulePlay(this.synth, sampleRate, { ms: m.ms, value: m.value, voice: m.voice, endMs: m.endMs },
                                     { start, loop: m.loop, log: m.log ? this.log : null });
        if (m.silenced) this.play.setSilenced(m.silenced);
        this.port.postMessage({ type: "started", startFrame: start });
        break;
      }
      case "voices":
        this.play?.setSilenced(m.silenced);
        break;
      case "loop":
        if (this.play) this.play.s.loop = m.loop;
        break;
      case "stop":
        this.play = null;
        if (this.synth) silence(this.synth);
        this.port.postMessage({ type: "stopped", frame: currentFrame });
        break;
      case "log":
        this.port.postMessage({ type: "log", log: this.log, skipped: this.play?.skipped ?? 0 });
        break;
      case "close":
        // the synth's memory goes with it; process() then ends the node
        this.play = null;
        this.synth?.close();
        this.synth = null;
        this.closed = true;
        this.port.postMessage({ type: "closed" });
        this.port.close();
        break;
      default:
        break;
    }
  }

  process(_inputs, outputs) {
    if (this.closed) return false;
    const out = outputs[0];
    if (!this.synth) return true;
    if (!this.play) {
      this.synth.render([out[0], out[1]]);
      return true;
    }
    const ended = this.play.render(out[0], out[1], currentFrame,
                                   (startFrame) => this.port.postMessage({ type: "looped", startFrame }));
    if (ended) this.port.postMessage({ type: "ended" });
    return true;
  }
}

registerProcessor("quavlo-synth", QuavloSynth);
