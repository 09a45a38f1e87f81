# SPDX-License-Identifier: MIT
"""A player that is stopped and continued: Ctrl-Z (SIGTSTP) silences every channel before
the player stops, and after SIGCONT play goes on where it was, its schedule moved by the time
lost; an outside SIGSTOP is re-anchored the same way. Nothing goes out in a burst, the log
shows the re-anchoring, and the messages are those of the trace."""
import os
import signal
import time

import proc_support as ps

# Four voices of 20 ms notes on four channels: about 2.8 s of play at the start tempo.
SONG = ps.song_bytes(["@%X L02 O4 " % c + "CDEFGAB" * 20 for c in range(4)])
PAUSE = 1.0  # seconds stopped
SUSPEND_SILENCE = [(176 + c, cc, 0) for c in range(16) for cc in (120, 123)]


def is_stopped(pid):
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0] == "T"


class Suspend(ps.LiveTest):
    def play_stopped(self, stop_signal):
        """Plays SONG to a log, stops the player mid-play for PAUSE s and continues it.
        Returns the log's lines."""
        song = self.write_song(SONG)
        log = self.path("play-%s.log" % stop_signal.name)
        player = self.start("--quiet", *ps.SILENT, "--log", log, song)
        # Mid-play: the log's first buffer (a few kB of its some 25 kB) has been written.
        deadline = time.monotonic() + 10
        while not (os.path.exists(log) and os.path.getsize(log) > 0):
            self.assertIsNone(player.poll(), "the song ended before the log was written")
            self.assertLess(time.monotonic(), deadline, "the log was never written")
            time.sleep(0.005)
        player.send_signal(stop_signal)
        deadline = time.monotonic() + 5
        while not is_stopped(player.pid):
            self.assertLess(time.monotonic(), deadline, "the player did not stop")
            time.sleep(0.005)
        time.sleep(PAUSE)
        player.send_signal(signal.SIGCONT)
        _, err = player.communicate(timeout=30)
        self.assertEqual(player.returncode, 0, err)
        return ps.read_log(log)

    def test_stopped_and_continued_play_goes_on_re_anchored(self):
        rc, trace, _ = self.run_quavlo("--trace", self.write_song(SONG))
        self.assertEqual(rc, 0)
        expected = [l.split(" ") for l in trace.splitlines()]
        for stop_signal, silenced in [(signal.SIGTSTP, True), (signal.SIGSTOP, False)]:
            with self.subTest(signal=stop_signal.name):
                lines = self.play_stopped(stop_signal)
                anchors = [i for i, l in enumerate(lines) if l[2:3] == ["reanchor"]]
                self.assertEqual(len(anchors), 1, [lines[i] for i in anchors])
                at = anchors[0]
                lost = int(lines[at][3])
                self.assertGreater(lost, PAUSE * 1e6 * 0.9, lines[at])
                self.assertLess(lost, PAUSE * 1e6 + 2e6, lines[at])
                before = lines[:at]
                if silenced:
                    # All sound off and all notes off on every channel, stamped with the
                    # pass whose wait was stopped (the one re-anchored), before the stop.
                    silence = before[-32:]
                    self.assertEqual([tuple(int(x) for x in l[2:5]) for l in silence],
                                     SUSPEND_SILENCE)
                    self.assertEqual({l[0] for l in silence}, {lines[at][0]})
                    before = before[:-32]
                # Without the silence and the re-anchoring, the messages are the trace's.
                played = before + lines[at + 1:]
                self.assertEqual([l[:5] for l in played[:-1]], expected[:-1])
                self.assertEqual(played[-1], expected[-1])
                # No burst: on the moved schedule every message goes out at its time, the
                # ones after the pause as those before it. The send times are as measured:
                # those after the pause hold the time lost.
                late = ([m[5] - m[1] * 1000 for m in ps.messages(before)] +
                        [m[5] - m[1] * 1000 - lost for m in ps.messages(lines[at + 1:])])
                self.assertGreaterEqual(min(late), 0)
                self.assertLess(max(late), 50_000, max(late))


if __name__ == "__main__":
    ps.main()
