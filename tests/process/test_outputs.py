# SPDX-License-Identifier: MIT
"""The live outputs as a real process: the built-in synth and MIDI ports on a machine without
sound hardware, and a MIDI port of a JACK server that the test starts (when jackd is there)."""
import os
import re
import subprocess
import time
import unittest

import proc_support as ps

# About 0.3 s at 3 ms ticks; a program change, and a control change of 200 that MIDI cannot
# carry.
SONG = ps.song_bytes(["TFF L08 O4 %10 C D (C8 E F ,08", "@1 L10 O3 $50 C E G"])

TIMGM = "/usr/share/sounds/sf2/TimGM6mb.sf2"

# The JACK server's sample rate and period: 64 frames, 1.33 ms.
RATE = 48000
PERIOD = 64


class NoDevice(ps.LiveTest):
    """Without a device the song plays through in silence, with one warning."""

    def setUp(self):
        super().setUp()
        # No JACK server of this name runs, so JACK cannot answer even where one does.
        self.env["JACK_DEFAULT_SERVER"] = "quavlo-test-none-%d" % os.getpid()
        self.song = self.write_song(SONG)
        rc, trace, _ = self.run_quavlo("--trace", self.song)
        self.assertEqual(rc, 0)
        self.trace_end = trace.splitlines()[-1]

    def play(self, *args, env=None):
        if env:
            self.env.update(env)
        log = self.path("play.log")
        started = time.monotonic()
        rc, out, err = self.run_quavlo("--log", log, *args, self.song)
        took = time.monotonic() - started
        self.assertEqual(rc, 0, err)
        self.assertEqual(" ".join(ps.read_log(log)[-1]), self.trace_end)
        end_ms = int(self.trace_end.split(" ")[1])
        self.assertGreaterEqual(took, end_ms / 1000)  # the normal timing, not at once
        self.assertEqual(sorted(os.listdir(self.work)), ["play.log", "song.dat"])
        return err.splitlines()

    def assertOneWarning(self, err, *words):
        self.assertEqual(len(err), 1, err)
        self.assertTrue(err[0].startswith("quavlo: warning: "), err)
        for w in words:
            self.assertIn(w, err[0])

    def test_soundfont_that_cannot_be_used(self):
        not_a_font = os.path.join(self.dir, "font.sf2")
        with open(not_a_font, "wb") as f:
            f.write(b"not a soundfont\n")
        cases = [
            (["--soundfont", "/nonexistent/a.sf2"], {}, "/nonexistent/a.sf2"),
            ([], {"QUAVLO_SOUNDFONT": "/nonexistent/b.sf2"}, "/nonexistent/b.sf2"),
            (["--soundfont", "/nonexistent/a.sf2"], {"QUAVLO_SOUNDFONT": TIMGM},
             "/nonexistent/a.sf2"),  # the command line wins
            (["--soundfont", not_a_font], {}, not_a_font),
        ]
        for args, env, named in cases:
            with self.subTest(args=args, env=env):
                self.assertOneWarning(self.play(*args, env=env), named, "--soundfont")
                self.env.pop("QUAVLO_SOUNDFONT", None)
                os.unlink(self.path("play.log"))

    @unittest.skipUnless(os.path.exists(TIMGM), "TimGM6mb soundfont not installed")
    def test_synth_without_audio_output_warns_once_and_writes_no_file(self):
        err = self.play("--soundfont", TIMGM)
        if err:  # a machine with sound plays without a word
            self.assertOneWarning(err, "--port")

    def test_port_without_midi_system_fails_before_play(self):
        if os.path.exists("/dev/snd/seq"):
            self.skipTest("an ALSA sequencer is there")
        for port, named in [("0", "there is no MIDI output port 0: "),
                            ("Synth", 'no MIDI output port matches "Synth": ')]:
            with self.subTest(port=port):
                rc, out, err = self.run_quavlo("--port", port, "--log", "play.log", self.song)
                self.assertEqual((rc, out), (1, ""), err)
                self.assertEqual(err, "quavlo: " + named + "there are no MIDI output ports (no "
                                      "ALSA sequencer or JACK server answers)\n")
                self.assertEqual(os.listdir(self.work), ["song.dat"])  # no log: nothing played
        rc, out, err = self.run_quavlo("--list-ports")
        self.assertEqual((rc, out), (0, ""))
        self.assertEqual(len(err.splitlines()), 1, err)


@unittest.skipUnless(ps.have_programs("jackd", "jack_lsp", "jack_midi_dump", "stdbuf"),
                     "jackd2 not installed")
class JackPort(ps.LiveTest):
    """A JACK server on its dummy backend, with jack_midi_dump recording its MIDI input."""

    def setUp(self):
        super().setUp()
        # One fixed name: JACK keeps a few server slots in shared memory and reclaims the slot
        # of a server that died only for a server of the same name.
        self.env["JACK_DEFAULT_SERVER"] = "quavlo-test"
        self.env["JACK_NO_AUDIO_RESERVATION"] = "1"
        self.jackd_log = os.path.join(self.dir, "jackd.txt")
        self.start_server()
        self.start_dump()

    def start_server(self):
        with open(self.jackd_log, "ab") as f:
            self.jackd = subprocess.Popen(
                ["jackd", "-d", "dummy", "-r", str(RATE), "-p", str(PERIOD)],
                env=self.env, stdin=subprocess.DEVNULL, stdout=f, stderr=subprocess.STDOUT)
        self.wait_for_port("system:playback_1", self.jackd)

    def tearDown(self):
        for p in (getattr(self, "dump", None), self.jackd):
            if p and p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        super().tearDown()

    def wait_for_port(self, name, server=None, player=None, timeout=10):
        """Waits for the port; a PLAYER (with its stderr read by a StreamReader) that ends
        first fails the wait at once."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if server and server.poll() is not None:
                with open(self.jackd_log, errors="replace") as f:
                    why = f.read().strip().splitlines()
                self.skipTest("jackd cannot start here: %s" % (why[-1] if why else "?"))
            if player and player[0].poll() is not None:
                self.fail("the player ended before its port appeared: %s" % player[1].text())
            r = subprocess.run(["jack_lsp"], env=self.env, capture_output=True, text=True)
            if name in r.stdout.splitlines():
                return
            time.sleep(0.05)
        self.fail("JACK port %s did not appear: %s" % (name, r.stdout.split()))

    def start_dump(self):
        self.dump_path = os.path.join(self.dir, "dump.txt")
        with open(self.dump_path, "wb") as f:
            self.dump = subprocess.Popen(["stdbuf", "-oL", "jack_midi_dump", "-a"], env=self.env,
                                         stdin=subprocess.DEVNULL, stdout=f,
                                         stderr=subprocess.DEVNULL)
        self.wait_for_port("midi-monitor:input")

    def xruns(self):
        """How many periods the server has reported missed so far. In such a period the
        clients' buffers are lost, whichever client was late."""
        with open(self.jackd_log, errors="replace") as f:
            return sum(1 for line in f if "XRun" in line)

    def received(self, expected):
        """(frame, bytes) of each message jack_midi_dump has printed, once it has printed
        `expected` of them (it prints from a queue, later than they arrive) or a few seconds
        have passed. Its lines read `FRAME: b0 64 00 ...`, FRAME counted from the server's
        start."""
        def read():
            with open(self.dump_path) as f:
                lines = [re.match(r"\s*(\d+):(.*)", l) for l in f]
            return [(int(m.group(1)),
                     tuple(int(b, 16) for b in re.findall(r"\b[0-9a-f]{2}\b", m.group(2))[:3]))
                    for m in lines if m]
        deadline = time.monotonic() + 5
        while len(read()) < expected and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.1)  # and nothing more comes
        self.dump.send_signal(2)
        self.dump.wait(timeout=5)
        return read()

    def play(self, song_bytes, port="monitor"):
        """Plays to a port and records what arrives. Returns, from the log, the (ms, wire
        bytes, µs late) of each message that MIDI can carry and how many were dropped, and
        the (frame, bytes) of what arrived. A period that the dummy server itself misses (an
        xrun, on a busy machine) loses the clients' messages and shifts its frame clock: such
        a play is played again, and the test skipped when every try has one."""
        song = self.write_song(song_bytes)
        log = self.path("play.log")
        for attempt in range(3):
            if attempt:
                self.start_dump()
            xruns = self.xruns()
            rc, _, err = self.run_quavlo("--port", port, "--log", log, song)
            self.assertEqual((rc, err), (0, ""))
            sent = []
            dropped = 0
            for _, ms, s, d1, d2, us in ps.messages(ps.read_log(log)):
                if d1 > 127 or d2 > 127:
                    dropped += 1
                else:
                    sent.append((ms, (s, d1) if 0xC0 <= s < 0xE0 else (s, d1, d2),
                                 us - ms * 1000))
            got = self.received(len(sent))
            if self.xruns() == xruns:
                return sent, dropped, got
        self.skipTest("the JACK server misses periods on this machine")

    def assertArrivedInOrder(self, got, sent):
        self.assertEqual([m[:len(e)] for (_, m), (_, e, _) in zip(got, sent)],
                         [e for _, e, _ in sent])
        self.assertEqual(len(got), len(sent))

    def test_list_play_and_drop(self):
        rc, out, err = self.run_quavlo("--list-ports")
        self.assertEqual(rc, 0, err)
        ports = dict(l.split(": ", 1) for l in out.splitlines())
        number = [n for n, name in ports.items() if name == "midi-monitor:input"]
        self.assertEqual(len(number), 1, out)

        sent, dropped, got = self.play(SONG)
        self.assertEqual(dropped, 1)
        self.assertIn((0xC0, 0x10), [m for _, m, _ in sent])
        self.assertArrivedInOrder(got, sent)

    def test_every_message_arrives_in_order_within_two_periods(self):
        # About 1.2 s at 3 ms ticks, a note change on nearly every tick.
        melody = "CDEFGA" * 33
        song = ps.song_bytes(["TFF L02 O4 " + melody, "L03 O5 C L02 " + melody[:-1]])
        period_us = PERIOD * 1e6 / RATE
        # Order and delivery hold on every play. The timing holds unless the machine itself
        # stalls the player (other tests run beside this one): a play that is off is played
        # again, and the test fails only when three plays in a row are.
        for attempt in range(3):
            if attempt:
                self.start_dump()
            sent, _, got = self.play(song)
            self.assertArrivedInOrder(got, sent)
            # JACK's frame count has its own origin: take the usual offset between arrival and
            # schedule as that origin; then every message must lie within two periods of it.
            # RtMidi puts each message at the start of the period after the one it was sent
            # in, so one period of spread is that quantisation alone.
            offsets = [frame * 1e6 / RATE - ms * 1000 for (frame, _), (ms, _, _) in zip(got, sent)]
            origin = sorted(offsets)[len(offsets) // 2]
            off = [(o - origin) / period_us for o in offsets]
            worst = max(range(len(off)), key=lambda i: abs(off[i]))
            if abs(off[worst]) <= 2:
                return
        ms, msg, late_us = sent[worst]
        self.fail("message %d of %d, %s at %d ms: %.2f periods off (sent %d us late)"
                  % (worst, len(sent), msg, ms, off[worst], late_us))

    def test_port_by_number_and_a_missing_one(self):
        rc, out, _ = self.run_quavlo("--list-ports")
        listed = out.splitlines()
        number = [l.split(":")[0] for l in listed if l.endswith("midi-monitor:input")]
        self.assertEqual(len(number), 1, out)
        song = ps.short_song(10)
        # A port that matches nothing fails at once, before play, and lists the ports there
        # are; so does a number past the last port.
        for port, first in [("no such port", 'no MIDI output port matches "no such port"'),
                            (str(len(listed)), "there is no MIDI output port %d" % len(listed))]:
            with self.subTest(port=port):
                started = time.monotonic()
                rc, out, err = self.run_quavlo("--port", port, self.write_song(song))
                self.assertLess(time.monotonic() - started, 5)
                self.assertEqual((rc, out), (1, ""), err)
                self.assertEqual(err.splitlines(),
                                 ["quavlo: %s; the ports are (quavlo --list-ports):" % first] +
                                 ["  " + l for l in listed])
        sent, _, got = self.play(song, port=number[0])
        self.assertArrivedInOrder(got, sent)

    @unittest.skipUnless(os.path.exists(TIMGM), "TimGM6mb soundfont not installed")
    def test_synth_plays_on_jack_without_a_word(self):
        song = self.write_song(ps.short_song(40))
        rc, _, err = self.run_quavlo("--soundfont", TIMGM, song)
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(os.listdir(self.work), ["song.dat"])

    @unittest.skipUnless(os.path.exists(TIMGM), "TimGM6mb soundfont not installed")
    def test_synth_warns_once_when_the_server_dies_and_plays_on_when_it_is_back(self):
        song = self.write_song(ps.long_song(40))
        player = self.start("--no-gui", "--quiet", "--soundfont", TIMGM, song)
        err = ps.StreamReader(player.stderr)
        self.wait_for_port("quavlo:left", player=(player, err), timeout=30)
        self.jackd.kill()
        self.jackd.wait()
        self.assertIsNotNone(err.wait_for("quavlo: warning: the audio output (jack) failed: "),
                             err.so_far())
        self.assertIsNone(player.poll())
        self.start_server()
        self.assertIsNotNone(err.wait_for("quavlo: the audio output (jack) is back; playing on"),
                             err.so_far())
        self.wait_for_port("quavlo:left")
        self.assertEqual(self.run_quavlo("--stop")[0], 0)
        player.wait(timeout=30)
        err = err.text()
        self.assertEqual(player.returncode, 1, err)  # an output failed during play
        self.assertEqual(err.count("warning"), 1, err)

    def test_a_port_whose_server_dies_warns_once_and_ends_with_status_1(self):
        player = self.start("--no-gui", "--quiet", "--port", "monitor",
                            self.write_song(ps.long_song(40)))
        err = ps.StreamReader(player.stderr)
        self.wait_for_port("quavlo:quavlo out", player=(player, err), timeout=30)
        self.jackd.kill()
        self.jackd.wait()
        # (The monitor's client is midi-monitor, or midi-monitor-01 when that name was taken.)
        self.assertIsNotNone(err.wait_for(":input failed: the JACK server is gone; playing on in "
                                          "silence"), err.so_far())
        self.assertRegex(err.so_far(), r"quavlo: warning: the MIDI port midi-monitor(-\d+)?:input "
                                       r"failed: ")
        self.assertIsNone(player.poll())
        self.assertEqual(self.run_quavlo("--stop")[0], 0)
        player.wait(timeout=30)
        err = err.text()
        self.assertEqual(player.returncode, 1, err)
        self.assertEqual(err.count("warning"), 1, err)


if __name__ == "__main__":
    ps.main()
