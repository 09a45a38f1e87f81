# SPDX-License-Identifier: MIT
"""--watch: live play that loads the song again at each save. A save that passes the check
silences every channel and plays on from the section of its first changed byte (the sections
before it run silently, their program sent); a save that fails is reported and the version
before it plays on. Saves in place, by rename over the file and by delete and create count
alike; the log shows each reload."""
import os
import shutil
import signal
import time

import proc_support as ps

HOLDS = ",FF" * 8  # about 6 s at 3 ms ticks


def version(title="Watched", first="C", second="D", broken=""):
    """Section 0 sets program 0x28 and plays FIRST, section 1 plays SECOND (octave 4)."""
    return ps.song_bytes([broken + "TFF %28 L01 O4 " + first + HOLDS],
                         ["L01 O4 " + second + HOLDS], title=title)


def note_ons(lines):
    return [int(f[3]) for f in lines if len(f) == 6 and f[2] == "144" and f[4] != "0"]


class Watch(ps.LiveTest):
    def wait_log(self, log, done, timeout=10.0):
        """The log's lines once done(lines) holds."""
        deadline = time.monotonic() + timeout
        while True:
            lines = ps.read_log(log) if os.path.exists(log) else []
            if done(lines):
                return lines
            if time.monotonic() > deadline:
                self.fail("the log never showed it: %r" % lines[-5:])
            time.sleep(0.02)

    def reloads(self, lines):
        return [i for i, f in enumerate(lines) if len(f) > 2 and f[2] in ("reload", "reload-refused")]

    def after_reload(self, log, count):
        """The reload line number count and the lines after it, once a note is on."""
        lines = self.wait_log(log, lambda ls: len(self.reloads(ls)) >= count and
                              note_ons(ls[self.reloads(ls)[count - 1]:]))
        at = self.reloads(lines)[count - 1]
        return lines[at], lines[at + 1:]

    def test_saves_of_every_kind_reload_and_a_broken_one_is_refused(self):
        song = self.write_song(version())
        log = self.path("play.log")
        player = self.start("--watch", "--quiet", *ps.SILENT, "--log", log, song)
        self.wait_log(log, lambda ls: 72 in note_ons(ls))

        # In place, a change in section 1: play goes on from section 1, section 0 run
        # silently (its note never heard again) and its program sent.
        with open(song, "wb") as f:
            f.write(version(second="E"))
        line, rest = self.after_reload(log, 1)
        self.assertEqual(line[2:4], ["reload", "1"])
        start = next(i for i, f in enumerate(rest) if f[:2] == ["0", "0"])
        silenced = {tuple(int(x) for x in f[2:5]) for f in rest[:start]}
        self.assertTrue(set(ps.SILENCE) <= silenced, rest[:start])
        self.assertIn(["0", "0", "192", "40", "0"], [f[:5] for f in rest])
        self.assertEqual(note_ons(rest)[0], 76)

        # Saved as vim does, a new file renamed over the old one; only the title changes, so
        # play goes on from the section that was playing.
        tmp = self.path("song.dat~new")
        with open(tmp, "wb") as f:
            f.write(version(title="Renamed", second="E"))
        os.replace(tmp, song)
        line, rest = self.after_reload(log, 2)
        self.assertEqual(line[2:4], ["reload", "1"])
        self.assertEqual(note_ons(rest)[0], 76)

        # A save that fails its check: reported, and the version before it plays on.
        with open(song, "wb") as f:
            f.write(version(title="Renamed", second="E", broken="W00 "))
        lines = self.wait_log(log, lambda ls: len(self.reloads(ls)) >= 3)
        refused = self.reloads(lines)[2]
        self.assertEqual(lines[refused][2], "reload-refused")
        lines = self.wait_log(log, lambda ls: len(ls) > refused + 20)
        self.assertFalse([f for f in lines[refused + 1:] if f[:2] == ["0", "0"]])

        # Deleted and made again, with a change in section 0: play from section 0.
        os.unlink(song)
        with open(song, "wb") as f:
            f.write(version(title="Renamed", first="G", second="E"))
        line, rest = self.after_reload(log, 4)
        self.assertEqual(line[2:4], ["reload", "0"])
        self.assertEqual(note_ons(rest)[0], 79)

        player.send_signal(signal.SIGINT)
        _, err = player.communicate(timeout=10)
        self.assertEqual(player.returncode, 130, err)
        err = err.decode()
        # The checker's line, placed in the file (its form is the checker's own).
        self.assertRegex(err, r"song\.dat:2:1: .*section 0, voice 0, offset 0: .*"
                              r"the voice loops without waiting")
        self.assertIn("the version before it plays on", err)
        self.assertEqual(err.count("reloaded; playing from section"), 3, err)
        lines = ps.read_log(log)
        self.assertEqual(lines[-1][2:], ["end", "interrupted"])
        tail = {tuple(int(x) for x in f[2:5]) for f in lines[-49:-1]}
        self.assertEqual(tail, set(ps.SILENCE))

    def test_a_song_that_fails_waits_for_a_save_and_an_ended_one_for_the_next(self):
        song = self.write_song(b"Broken\r\nW00 C\r\n")
        log = self.path("play.log")
        player = self.start("--watch", "--quiet", *ps.SILENT, "--log", log, song)
        err = ps.StreamReader(player.stderr)
        self.assertIsNotNone(err.wait_for("waiting for a save that loads and passes the check"))
        self.assertIsNone(player.poll())
        with open(song, "wb") as f:
            f.write(ps.short_song(20))
        lines = self.wait_log(log, lambda ls: ls and ls[-1][2:] == ["end", "finished"])
        self.assertEqual(lines[0][2:4], ["reload", "0"])
        # Played to its end, it waits. A FIFO saved in the song's place is refused, never
        # waited on; a stop request ends the wait.
        self.assertIsNone(player.poll())
        os.unlink(song)
        os.mkfifo(song)
        self.wait_log(log, lambda ls: ls[-1][2:3] == ["reload-refused"])
        self.assertEqual(self.run_quavlo("--stop")[0], 0)
        player.wait(timeout=10)
        err = err.text()
        self.assertEqual(player.returncode, 0, err)
        self.assertIn("loops without waiting", err)
        self.assertIn("song.dat: error: cannot open the song file: it is a FIFO, not a regular file", err)
        self.assertEqual(ps.read_log(log)[-1][2:], ["end", "stopped"])

    def test_a_save_that_misfits_to_is_refused_and_play_goes_on(self):
        three = lambda third: ps.song_bytes(["TFF %28 L01 O4 C" + HOLDS], ["L01 O4 D" + HOLDS],
                                            ["L01 O4 " + third + HOLDS])
        song = self.write_song(three("E"))
        log = self.path("play.log")
        player = self.start("--watch", "--quiet", "--to", "2", *ps.SILENT, "--log", log, song)
        err = ps.StreamReader(player.stderr)
        self.wait_log(log, lambda ls: 72 in note_ons(ls))
        # Two sections: --to 2 does not fit it; the version before plays on.
        with open(song, "wb") as f:
            f.write(version())
        self.assertIsNotNone(err.wait_for("the save does not fit the command line; "
                                          "the version before it plays on"), err.so_far())
        self.assertIn("song.dat: error: --to 2: the song's sections are 0 to 1", err.wait_for(""))
        lines = self.wait_log(log, lambda ls: self.reloads(ls))
        self.assertEqual(lines[self.reloads(lines)[0]][2], "reload-refused")
        self.assertIsNone(player.poll())
        # Three again, the third changed: reloaded from section 2.
        with open(song, "wb") as f:
            f.write(three("F"))
        line, rest = self.after_reload(log, 2)
        self.assertEqual(line[2:4], ["reload", "2"])
        self.assertEqual(note_ons(rest)[0], 77)
        player.send_signal(signal.SIGINT)
        player.wait(timeout=10)
        self.assertEqual(player.returncode, 130, err.text())

    def test_the_folder_made_again_is_watched_again(self):
        folder = self.path("songs")
        os.mkdir(folder)
        song = os.path.join(folder, "song.dat")
        with open(song, "wb") as f:
            f.write(version())
        log = self.path("play.log")
        player = self.start("--watch", "--quiet", *ps.SILENT, "--log", log, song)
        err = ps.StreamReader(player.stderr)
        self.wait_log(log, lambda ls: 72 in note_ons(ls))
        shutil.rmtree(folder)
        self.assertIsNotNone(err.wait_for("song.dat: warning: saves are not seen: cannot watch "
                                          "the folder " + folder + ": No such file or directory"),
                             err.so_far())
        os.mkdir(folder)
        self.assertIsNotNone(err.wait_for("song.dat: watching for saves again"), err.so_far())
        with open(song, "wb") as f:
            f.write(version(second="E"))
        # (The song gone may have been refused before, or not: the save came soon enough.)
        loaded = lambda ls: [i for i in self.reloads(ls) if ls[i][2] == "reload"]
        lines = self.wait_log(log, lambda ls: loaded(ls) and note_ons(ls[loaded(ls)[0]:]))
        at = loaded(lines)[0]
        self.assertEqual(lines[at][2:4], ["reload", "1"])
        self.assertEqual(note_ons(lines[at:])[0], 76)
        self.assertIsNone(player.poll())
        player.send_signal(signal.SIGINT)
        player.wait(timeout=10)
        self.assertEqual(player.returncode, 130, err.text())

    def test_a_song_that_is_a_link_reloads_at_saves_of_its_target(self):
        real = self.path("real")
        os.mkdir(real)
        for name, second in (("song.dat", "D"), ("other.dat", "F")):
            with open(os.path.join(real, name), "wb") as f:
                f.write(version(second=second))
        link = self.path("song.dat")
        os.symlink("real/song.dat", link)
        log = self.path("play.log")
        player = self.start("--watch", "--quiet", *ps.SILENT, "--log", log, link)
        err = ps.StreamReader(player.stderr)
        self.wait_log(log, lambda ls: 72 in note_ons(ls))
        # A save of the target, in its own folder.
        with open(os.path.join(real, "song.dat"), "wb") as f:
            f.write(version(second="E"))
        line, rest = self.after_reload(log, 1)
        self.assertEqual(line[2:4], ["reload", "1"])
        self.assertEqual(note_ons(rest)[0], 76)
        # The link pointed at another file: that file plays, and its saves are seen.
        os.symlink("real/other.dat", self.path("song.dat~"))
        os.replace(self.path("song.dat~"), link)
        line, rest = self.after_reload(log, 2)
        self.assertEqual(note_ons(rest)[0], 77)
        with open(os.path.join(real, "other.dat"), "wb") as f:
            f.write(version(second="G"))
        line, rest = self.after_reload(log, 3)
        self.assertEqual(note_ons(rest)[0], 79)
        player.send_signal(signal.SIGINT)
        player.wait(timeout=10)
        self.assertEqual(player.returncode, 130, err.text())

    def test_goes_with_live_play_only(self):
        for mode in (["--trace"], ["--check"], ["--export", "x.mid"], ["--stop"]):
            with self.subTest(mode=mode):
                rc, _, err = self.run_quavlo("--watch", *mode, self.write_song(ps.short_song(5)))
                self.assertEqual(rc, 2)
                self.assertIn("--watch goes with live play only", err)


if __name__ == "__main__":
    ps.main()
