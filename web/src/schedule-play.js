// SPDX-License-Identifier: MIT
// A schedule of the song's messages applied to FluidSynth, each at its own frame: a span of
// frames is rendered in pieces, split where a message is due. The audio worklet (live play)
// and the render worker (the .wav file) run the same code; frames are the only clock.

export const GAIN = 0.5; // as the program's render

// Sends one message as the program's synth output does; a data byte above 127 is dropped.
export function send(synth, value) {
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

export function silence(synth) {
  for (let ch = 0; ch < 16; ch += 1) {
    synth.midiAllSoundsOff(ch);
    synth.midiAllNotesOff(ch);
  }
}

export class SchedulePlay {
  // schedule: {ms: Int32Array, value: Int32Array, endMs}; start: the frame of ms 0.
  // log: an array that gets [index, scheduled frame, applied frame] of each message, or null.
  constructor(synth, rate, schedule, { start, loop = false, log = null }) {
    this.synth = synth;
    this.rate = rate;
    this.s = { ...schedule, start, loop };
    this.next = 0;
    this.ended = false;
    this.log = log;
    this.silenced = null; // per voice, 1: its notes are not played (live mute and solo)
    this.sounding = new Map(); // channel << 8 | key -> the voice whose note sounds there
    this.skipped = 0; // notes not played for it
  }

  // Mutes voices as play goes on (flags: a Uint8Array, 1 for each voice silenced): their
  // notes that sound are switched off, and their later notes are not played.
  setSilenced(flags) {
    this.silenced = flags;
    for (const [at, voice] of this.sounding) {
      if (!flags[voice]) continue;
      this.synth.midiNoteOff(at >> 8, at & 0xff);
      this.sounding.delete(at);
    }
  }

  // Sends a message of the schedule, unless it plays a note of a silenced voice.
  apply(index) {
    const value = this.s.value[index];
    const status = value & 0xf0;
    if (status === 0x90 || status === 0x80) {
      const at = (value & 0x0f) << 8 | ((value >> 8) & 0xff);
      const voice = this.s.voice?.[index] ?? -1;
      if (status === 0x90 && ((value >> 16) & 0xff) > 0) {
        if (voice >= 0 && this.silenced?.[voice]) {
          this.skipped += 1;
          return;
        }
        this.sounding.set(at, voice);
      } else {
        this.sounding.delete(at);
      }
    }
    send(this.synth, value);
  }

  frameOf(ms) {
    return this.s.start + Math.round((ms * this.rate) / 1000);
  }

  // Renders frames [now, now + left.length) into the channels; calls onLooped(startFrame)
  // at each new round of a loop and gives true once the song's end has been reached.
  render(left, right, now, onLooped = () => {}) {
    const frames = left.length;
    const end = now + frames;
    const s = this.s;
    let done = 0;
    for (;;) {
      if (this.next >= s.ms.length) {
        const endFrame = this.frameOf(s.endMs);
        if (!s.loop || endFrame >= end) break;
        s.start = endFrame; // the loop starts again where the song ended
        this.next = 0;
        silence(this.synth);
        this.sounding.clear();
        onLooped(s.start);
        continue;
      }
      const at = this.frameOf(s.ms[this.next]);
      if (at >= end) break;
      const upTo = Math.max(at - now, done);
      if (upTo > done) {
        this.synth.render([left.subarray(done, upTo), right.subarray(done, upTo)]);
        done = upTo;
      }
      this.apply(this.next);
      if (this.log) this.log.push(this.next, at, now + done);
      this.next += 1;
    }
    if (done < frames) this.synth.render([left.subarray(done), right.subarray(done)]);
    if (!s.loop && !this.ended && this.next >= s.ms.length && this.frameOf(s.endMs) <= end) {
      this.ended = true;
      return true;
    }
    return false;
  }
}
