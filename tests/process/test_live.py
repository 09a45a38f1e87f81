# SPDX-License-Identifier: MIT
"""Live play as a real process: the stop-signal file, the single instance, signals, the
status line, and the --log file against the trace."""
import os
import pty
import random
import signal
import stat
import subprocess
import time

import proc_support as ps


class StopFile(ps.LiveTest):
    def test_first_byte_decides_and_only_a_request_is_answered(self):
        # (content before play, end kind, content after play)
        cases = [
            (b"\x01", "stopped", b"\x00"),
            (b"\x01rest", "stopped", b"\x00rest"),  # only the first byte is written
            (b"\x02", "finished", b"\x02"),
            (b"\x00\x01", "finished", b"\x00\x01"),
            (b"", "finished", b""),
        ]
        song = self.write_song(ps.short_song(120))
        for before, kind, after in cases:
            with self.subTest(before=before):
                with open(self.stop_path, "wb") as f:
                    f.write(before)
                log = self.path("play.log")
                rc, _, err = self.run_quavlo("--log", log, song)
                self.assertEqual(rc, 0, err)
                lines = ps.read_log(log)
                end = lines[-1]
                self.assertEqual(end[2:], ["end", kind])
                if kind == "stopped":
                    # Seen at the poll of tick 50: pass 50, after its 3 ms wait.
                    self.assertEqual(end[:2], ["50", "150"])
                    self.assertEqual([m[2:5] for m in ps.messages(lines)[-48:]], ps.SILENCE)
                with open(self.stop_path, "rb") as f:
                    self.assertEqual(f.read(), after)

    def test_quavlo_stop_ends_a_running_player(self):
        song = self.write_song(ps.long_song(20))  # about 15 s unless stopped
        log = self.path("play.log")
        started = time.monotonic()
        player = self.start("--log", log, song)
        self.wait_for_file(self.stop_path)  # play has reached tick 50
        rc, _, err = self.run_quavlo("--stop")
        self.assertEqual((rc, err), (0, ""))
        player.communicate(timeout=10)
        self.assertEqual(player.returncode, 0)
        self.assertLess(time.monotonic() - started, 5)
        end = ps.read_log(log)[-1]
        self.assertEqual(end[2:], ["end", "stopped"])
        self.assertEqual(int(end[0]) % 50, 0)
        with open(self.stop_path, "rb") as f:
            self.assertEqual(f.read(), b"\x00")

    def test_missing_file_is_created_empty_and_private_at_tick_50(self):
        song = self.write_song(ps.short_song(120))
        for ticks, created in [("49", False), ("50", True)]:
            with self.subTest(ticks=ticks):
                self.remove_stop_file()
                rc, _, err = self.run_quavlo("--ticks", ticks, song)
                self.assertEqual(rc, 0, err)
                self.assertEqual(os.path.lexists(self.stop_path), created)
                if created:
                    st = os.lstat(self.stop_path)
                    self.assertTrue(stat.S_ISREG(st.st_mode))
                    self.assertEqual(stat.S_IMODE(st.st_mode), 0o600)
                    self.assertEqual(st.st_size, 0)

    def test_anything_but_an_own_regular_file_is_refused_once_and_never_written(self):
        target = self.path("target.dat")

        def symlink_to_request():
            with open(target, "wb") as f:
                f.write(b"\x01")
            os.symlink(target, self.stop_path)

        def dangling_symlink():
            os.symlink(target, self.stop_path)

        def other_users_file():
            with open(self.stop_path, "wb") as f:
                f.write(b"\x01")
            os.chown(self.stop_path, 65534, 65534)

        cases = [
            ("symlink to a request", symlink_to_request),
            ("dangling symlink", dangling_symlink),
            ("directory", lambda: os.mkdir(self.stop_path)),
            ("fifo", lambda: os.mkfifo(self.stop_path)),
        ]
        if os.geteuid() == 0:
            cases.append(("another user's file", other_users_file))
        song = self.write_song(ps.short_song(160))  # three polls
        for name, make in cases:
            with self.subTest(name):
                self.remove_stop_file()
                if os.path.exists(target):
                    os.unlink(target)
                make()
                log = self.path("play.log")
                rc, _, err = self.run_quavlo(*ps.SILENT, "--log", log, song)
                self.assertEqual(rc, 0, err)
                self.assertEqual(ps.read_log(log)[-1][2:], ["end", "finished"])
                warnings = [l for l in err.splitlines() if "stop-signal file" in l]
                self.assertEqual(len(warnings), 1, err)
                self.assertIn(self.stop_path, warnings[0])
                if name == "symlink to a request":
                    with open(target, "rb") as f:
                        self.assertEqual(f.read(), b"\x01")
                if name == "dangling symlink":
                    self.assertFalse(os.path.exists(target))
                if name == "another user's file":
                    with open(self.stop_path, "rb") as f:
                        self.assertEqual(f.read(), b"\x01")


class SingleInstance(ps.LiveTest):
    def test_second_instance_ends_at_once_and_the_first_plays_on(self):
        song = self.write_song(ps.short_song(250))  # 0.75 s
        first_log = self.path("first.log")
        first = self.start("--log", first_log, song)
        self.wait_for_file(self.stop_path)  # the first one plays
        second_log = self.path("second.log")
        started = time.monotonic()
        # The second would fail on this missing song (exit 1) if it read it.
        rc, out, err = self.run_quavlo("--log", second_log, self.path("missing.dat"))
        self.assertLess(time.monotonic() - started, 0.5)
        self.assertEqual(rc, 3, err)
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertIn("already playing", err)
        self.assertEqual(out, "")
        self.assertFalse(os.path.exists(second_log))
        first.communicate(timeout=10)
        self.assertEqual(first.returncode, 0)
        self.assertEqual(ps.read_log(first_log)[-1][2:], ["end", "finished"])

    def test_trace_and_stop_do_not_count_as_instances(self):
        song = self.write_song(ps.short_song(250))
        first = self.start("--quiet", song)
        self.wait_for_file(self.stop_path)
        rc, out, _ = self.run_quavlo("--trace", "--ticks", "3", song)
        self.assertEqual(rc, 0)
        self.assertTrue(out.endswith("end limit\n"), out)
        first.communicate(timeout=10)


class Signals(ps.LiveTest):
    def test_signal_silences_every_channel_and_exits_with_128_plus_signo(self):
        song = self.write_song(ps.long_song(20))
        for signo, status in [(signal.SIGINT, 130), (signal.SIGTERM, 143),
                              (signal.SIGHUP, 129)]:
            with self.subTest(signal=signo.name):
                self.remove_stop_file()
                log = self.path("play.log")
                player = self.start("--log", log, song)
                self.wait_for_file(self.stop_path)
                player.send_signal(signo)
                player.communicate(timeout=10)
                self.assertEqual(player.returncode, status)
                lines = ps.read_log(log)
                end = lines[-1]
                self.assertEqual(end[2:], ["end", "interrupted"])
                tail = lines[-49:-1]
                self.assertEqual([tuple(int(x) for x in l[2:5]) for l in tail], ps.SILENCE)
                # The silence goes out in the pass that was interrupted.
                self.assertTrue(all(l[:2] == end[:2] for l in tail))
                # Mid-play: the stop file appears with the poll of pass 50, just before its wait.
                self.assertGreaterEqual(int(end[0]), 50)


    def test_a_signal_ends_a_long_tick_and_the_silent_run_before_from_at_once(self):
        # 64 voices that each jump about a million times in a read: every tick takes seconds.
        # Section 0 of the last song never ends, so the run before --from 1 goes on and on.
        busy = ["KJFF`ZFF~*" * 15 + "C"] * 64
        endless = ["Q00KJFF`ZFF~*L02CL00W00"]
        cases = [(signal.SIGINT, 130, [], ps.song_bytes(busy)),
                 (signal.SIGTERM, 143, ["--from", "1"], ps.song_bytes(busy, ["C"])),
                 (signal.SIGHUP, 129, ["--from", "1"], ps.song_bytes(endless, ["C"]))]
        for signo, status, args, data in cases:
            with self.subTest(signal=signo.name, args=args):
                self.remove_stop_file()
                song = self.write_song(data)
                log = self.path("play.log")
                player = self.start("--quiet", "--log", log, *args, song)
                # The log is written at the first wait, which never comes: by now the first
                # tick (or the silent run) is under way.
                time.sleep(0.5)
                self.assertIsNone(player.poll())
                sent = time.monotonic()
                player.send_signal(signo)
                try:
                    player.communicate(timeout=30)
                finally:
                    player.kill()
                answered = time.monotonic() - sent
                self.assertEqual(player.returncode, status)
                # Far sooner than the tick would end by itself.
                self.assertLess(answered, 1.0)
                lines = ps.read_log(log)
                self.assertEqual(lines[-1][2:], ["end", "interrupted"])
                self.assertEqual([tuple(int(x) for x in l[2:5]) for l in lines[-49:-1]],
                                 ps.SILENCE)
                # No tick came to its end: every line is of the start-up or of pass 1 (the
                # run before --from ends at pass 0).
                self.assertLessEqual(max(int(l[0]) for l in lines), 1)
                self.assertTrue(all(l[:2] == lines[-1][:2] for l in lines[-49:]))

    def test_a_signal_at_any_moment_of_play_leaves_no_note_sounding(self):
        # Four voices of short notes on four channels, so that notes sound at every moment;
        # signals land at moments spread over the play (the same ones on every run).
        voices = ["TFF @%X L03 O4 " % c + "CDEFGAB>C<" * 40 for c in range(4)]
        song = self.write_song(ps.song_bytes(voices))
        rng = random.Random(20261222)
        signals = [(signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129)]
        mid_note = 0
        for run in range(9):
            signo, status = signals[run % 3]
            delay = rng.uniform(0.0, 1.5)
            with self.subTest(signal=signo.name, delay=round(delay, 3)):
                self.remove_stop_file()
                log = self.path("play-%d.log" % run)
                player = self.start("--quiet", "--log", log, song)
                # Once the start-up is in the log the signal handlers are in place.
                deadline = time.monotonic() + 10
                while not (os.path.exists(log) and os.path.getsize(log) > 0):
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.002)
                time.sleep(delay)
                player.send_signal(signo)
                player.communicate(timeout=10)
                self.assertEqual(player.returncode, status)
                lines = ps.read_log(log)
                self.assertEqual(lines[-1][2:], ["end", "interrupted"])
                tail = lines[-49:-1]
                self.assertEqual([tuple(int(x) for x in l[2:5]) for l in tail], ps.SILENCE)
                # The notes still sounding when the signal came are those the closing
                # all-notes-off switches off; nothing follows it.
                sounding = set()
                for _, _, st, d1, d2, _ in ps.messages(lines[:-49]):
                    if st & 0xF0 == 0x90 and d2 > 0:
                        sounding.add((st & 0x0F, d1))
                    elif st & 0xF0 in (0x80, 0x90):
                        sounding.discard((st & 0x0F, d1))
                mid_note += bool(sounding)
        # The moments did fall while notes sounded.
        self.assertGreater(mid_note, 0)


class StatusLine(ps.LiveTest):
    def run_on_terminal(self, *args):
        return ps.run_on_terminal([ps.QUAVLO, *args], cwd=self.work, env=self.env)

    def test_status_line_only_on_a_terminal_and_not_when_quiet(self):
        # Two sections of 0.6 s and 2 s: sections count from 0 as the options do, and the
        # length of play comes from a silent run.
        song = self.write_song(
            ps.song_bytes(["TFF L01 C ,C8"], ["L01 D ,FF,FF,FF"]))
        rc, seen = self.run_on_terminal(*ps.SILENT, song)
        self.assertEqual(rc, 0)
        self.assertIn("section 0 (0..1)  00:00", seen)
        self.assertIn("section 1 (0..1)  00:01 / 00:02", seen)
        for quiet in ("--quiet", "-q"):
            rc, seen = self.run_on_terminal(quiet, *ps.SILENT, song)
            self.assertEqual(rc, 0)
            self.assertNotIn("section", seen)
        rc, _, err = self.run_quavlo(*ps.SILENT, song)
        self.assertEqual(rc, 0)
        self.assertNotIn("section", err)

    def test_a_song_without_end_says_so(self):
        song = self.write_song(ps.song_bytes(["TFF Q01 L02 C W01"]))
        master, slave = pty.openpty()
        player = self.start(*ps.SILENT, song, stderr=slave)
        os.close(slave)
        seen = b""
        try:
            while b"/ no end within an hour" not in seen:
                chunk = os.read(master, 4096)
                self.assertTrue(chunk, seen)
                seen += chunk
            player.send_signal(signal.SIGINT)
            player.communicate(timeout=10)
        finally:
            os.close(master)
        self.assertEqual(player.returncode, 130)


class LogMatchesTrace(ps.LiveTest):
    def test_live_log_has_the_trace_lines_and_is_never_early(self):
        song = self.write_song(ps.song_bytes(
            ["TFF L04 O4 C D E X02 F G", "@1 L03 O3 %10 $40 C. E/ G", "@9 L02 O2 C C C"],
            ["L02 O5 C\\\\ C", "L06 (C8 C"],  # (C8: a data byte MIDI cannot carry
            title="Log and trace"))
        rc, trace, _ = self.run_quavlo("--trace", song)
        self.assertEqual(rc, 0)
        expected = [l.split(" ") for l in trace.splitlines()]
        log = self.path("play.log")
        rc, _, err = self.run_quavlo("--log", log, song)
        self.assertEqual(rc, 0, err)
        lines = ps.read_log(log)
        self.assertEqual([l[:5] for l in lines[:-1]], expected[:-1])
        self.assertEqual(lines[-1], expected[-1])
        self.assertGreater(len(lines), 64 + 48 + 10)
        # A message never goes out before its time, and the send times never go back.
        sent = [m[5] for m in ps.messages(lines)]
        self.assertEqual(sent, sorted(sent))
        for m in ps.messages(lines):
            self.assertGreaterEqual(m[5], m[1] * 1000, m)

    def test_live_log_keeps_the_order_of_boxes_muted_voices_and_the_last_section(self):
        # Play works each tick out ahead of its wait; a box between the messages of its tick,
        # a muted voice and --to must come out of live play as the trace has them.
        song = self.write_song(ps.song_bytes(
            ["L02 O4 C D !MHI* E F", "@1 L03 O5 C D E", "@2 L02 O3 G !MHO* A"],
            ["L02 C D"], ["L02 E"], title="Boxes"))
        rc, trace, _ = self.run_quavlo("--trace", song)
        self.assertEqual(rc, 0)
        # Voice 1's notes (channel 1) go nowhere, and so does the note-off before its first
        # note, which goes to channel 0 (the second of pass 1's); play ends with section 1, at
        # pass 15.
        expected = [l.split(" ") for l in trace.splitlines()]
        expected = [l for l in expected if 0 < int(l[0]) <= 15 and l[2] not in ("129", "145")]
        first_offs = [i for i, l in enumerate(expected) if l == ["1", "0", "128", "0", "0"]]
        del expected[first_offs[1]]
        log = self.path("play.log")
        rc, _, err = self.run_quavlo("--log", log, "--mute", "1", "--to", "1", song)
        self.assertEqual(rc, 0, err)
        self.assertEqual(err.count("!M: "), 2, err)
        lines = ps.read_log(log)
        played = [l[:-1] for l in lines[:-1] if l[0] != "0"][:-48]  # the silence left out
        self.assertEqual(played, expected)
        self.assertIn(["3", "20", "message", "HO"], played)
        self.assertEqual(lines[-1], ["15", "150", "end", "finished"])


if __name__ == "__main__":
    ps.main()
