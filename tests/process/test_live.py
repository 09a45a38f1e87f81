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
        song = self.write_song(ps.long_song(20))  # about 15 s unless stopped
        first_log = self.path("first.log")
        first = self.start("--log", first_log, song)
        self.wait_for_file(self.stop_path)  # the first one plays
        second_log = self.path("second.log")
        # The second would fail on this missing song (exit 1) if it read it. It ends while
        # the first plays on, which then takes a stop request as if the second never came.
        rc, out, err = self.run_quavlo("--log", second_log, self.path("missing.dat"))
        self.assertIsNone(first.poll())
        self.assertEqual(rc, 3, err)
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertIn("already playing", err)
        self.assertEqual(out, "")
        self.assertFalse(os.path.exists(second_log))
        self.assertEqual(self.run_quavlo("--stop")[0], 0)
        first.communicate(timeout=10)
        self.assertEqual(first.returncode, 0)
        self.assertEqual(ps.read_log(first_log)[-1][2:], ["end", "stopped"])

    def test_trace_and_stop_do_not_count_as_instances(self):
        song = self.write_song(ps.short_song(250))
        first = self.start("--quiet", song)
        self.wait_for_file(self.stop_path)
        rc, out, _ = self.run_quavlo("--trace", "--ticks", "3", song)
        self.assertEqual(rc, 0)
        self.assertTrue(out.endswith("end limit\n"), out)
        first.communicate(timeout=10)


class Signals(ps.LiveTest):
    def wait_for_cpu(self, player, seconds, signals=(signal.SIGINT, signal.SIGTERM,
                                                    signal.SIGHUP)):
        """Waits until the player catches the stop signals and has then used SECONDS of CPU
        time (as /proc tells it), so that it is at work, wherever the machine is slow."""
        deadline = time.monotonic() + 30
        want = sum(1 << (s - 1) for s in signals)
        hz = os.sysconf("SC_CLK_TCK")
        start = None
        while True:
            self.assertIsNone(player.poll())
            with open("/proc/%d/status" % player.pid) as f:
                caught = int(next(l for l in f if l.startswith("SigCgt:")).split()[1], 16)
            with open("/proc/%d/stat" % player.pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            used = (int(fields[11]) + int(fields[12])) / hz  # utime + stime
            if caught & want == want:
                if start is None:
                    start = used
                elif used - start >= seconds:
                    return
            self.assertLess(time.monotonic(), deadline, "the player did not get to work")
            time.sleep(0.01)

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
                player = self.start("--quiet", *ps.SILENT, "--log", log, *args, song)
                # The log is written at the first wait, which never comes. The signal goes
                # once the handlers are in place and the player has worked a while (its CPU
                # time: the start-up before the tick takes a few milliseconds of it).
                self.wait_for_cpu(player, seconds=0.3)
                player.send_signal(signo)
                try:
                    player.communicate(timeout=60)
                finally:
                    player.kill()
                self.assertEqual(player.returncode, status)
                lines = ps.read_log(log)
                # Sooner than the tick (or the run before --from) would end by itself: not
                # every voice got to the C after its jumps, and section 1 never played.
                played = [l for l in ps.messages(lines) if 0x90 <= l[2] < 0xA0 and l[4]]
                self.assertLess(len(played), 64 if not args else 1, lines)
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

    def test_a_box_that_waited_moves_the_schedule_and_the_log_says_so(self):
        # On a terminal a box waits for Enter: the log's send times are as measured (the time
        # the box was open included) and a reanchor line gives the move of the schedule.
        song = self.write_song(ps.song_bytes(["L02 O4 C D !MHI* E F"], title="Box"))
        log = self.path("play.log")
        master, slave = pty.openpty()
        try:
            player = self.start("--quiet", "--no-gui", *ps.SILENT, "--log", log, song,
                                stdin=slave)
            os.close(slave)
            slave = None
            err = ps.StreamReader(player.stderr)
            self.assertIsNotNone(err.wait_for("(press Enter to go on)"), err.so_far())
            opened = time.monotonic()
            time.sleep(0.3)  # the box stays open a while
            held = time.monotonic() - opened
            os.write(master, b"\n")
            player.wait(timeout=30)
        finally:
            os.close(master)
            if slave is not None:
                os.close(slave)
        self.assertEqual(player.returncode, 0, err.text())
        lines = ps.read_log(log)
        box = lines.index(next(l for l in lines if l[2:3] == ["message"]))
        anchor = lines[box + 1]
        self.assertEqual(anchor[:3], lines[box][:2] + ["reanchor"], lines[box:box + 2])
        lost = int(anchor[3])
        self.assertGreaterEqual(lost, held * 1e6)
        # Every message after the box goes out no sooner than its time on the moved schedule.
        after = ps.messages(lines[box + 2:])
        self.assertTrue(after)
        for m in after:
            self.assertGreaterEqual(m[5], m[1] * 1000 + lost, m)
        # Without the reanchor line, the log is the trace.
        rc, trace, _ = self.run_quavlo("--trace", song)
        expected = [l.split(" ") for l in trace.splitlines()]
        played = lines[:box + 1] + lines[box + 2:]
        self.assertEqual([l[:5] if len(l) == 6 else l[:4] if l[2] == "message" else l
                          for l in played], expected)


if __name__ == "__main__":
    ps.main()
