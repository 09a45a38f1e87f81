# SPDX-License-Identifier: MIT
"""quavlo --stop as a host uses it (stop, then play the next song), and the private directory
of the control files when there is no XDG_RUNTIME_DIR."""
import os
import shutil
import stat
import subprocess
import time
import unittest

import proc_support as ps

# Tempo 0A: ticks of ceil(573 / 10) = 58 ms. 45 ticks, about 2.6 s: the song ends before
# the first poll of the stop-signal file, at tick 50.
ENDS_BEFORE_FIRST_POLL = ps.song_bytes(["T0A L01 O4 C ,2C"])
# Tempo 01: ticks of 573 ms, so the first poll comes after some 29 s.
SLOW_TO_POLL = ps.song_bytes(["T01 L01 O4 C ,FF"])


class StopCommand(ps.LiveTest):
    def setUp(self):
        super().setUp()
        self.lock_path = os.path.join(self.runtime, "quavlo.lock")


    def stop_byte(self):
        with open(self.stop_path, "rb") as f:
            return f.read(1)

    def test_no_player_writes_nothing_and_the_next_player_plays_to_its_end(self):
        for args in (["--stop"], ["--stop", "--wait"], ["--stop", "--wait", "5"]):
            with self.subTest(args=args):
                started = time.monotonic()
                rc, out, err = self.run_quavlo(*args)
                self.assertLess(time.monotonic() - started, 2)  # no waiting for no one
                self.assertEqual((rc, out), (1, ""))
                self.assertEqual(err, "quavlo: no player is running; nothing to stop\n")
                self.assertEqual(os.listdir(self.runtime), [])
        # The next player was not stopped by a request left armed (it used to end "stopped"
        # at its first poll).
        song = self.write_song(ps.short_song(120))
        log = self.path("next.log")
        rc, _, err = self.run_quavlo(*ps.SILENT, "--log", log, song)
        self.assertEqual(rc, 0, err)
        self.assertEqual(ps.read_log(log)[-1][2:], ["end", "finished"])
        # A lock file left by an earlier player is no player either.
        rc, _, err = self.run_quavlo("--stop")
        self.assertEqual(rc, 1, err)
        self.assertEqual(self.stop_byte(), b"")

    def test_stop_wait_returns_once_the_player_has_ended_and_the_next_one_plays(self):
        song = self.write_song(ps.long_song(20))  # about 15 s unless stopped
        log = self.path("first.log")
        player = self.start(*ps.SILENT, "--log", log, song)
        self.wait_for_lock(player)
        rc, out, err = self.run_quavlo("--stop", "--wait")
        self.assertEqual((rc, out, err), (0, "", ""))
        # The player has let its lock go: it is ending, and a new player may start at once.
        player.communicate(timeout=2)
        self.assertEqual(player.returncode, 0)
        self.assertEqual(ps.read_log(log)[-1][2:], ["end", "stopped"])
        self.assertEqual(self.stop_byte(), b"\x00")
        next_log = self.path("next.log")
        rc, _, err = self.run_quavlo(*ps.SILENT, "--log", next_log,
                                     self.write_song(ps.short_song(120), "next.dat"))
        self.assertEqual(rc, 0, err)
        self.assertEqual(ps.read_log(next_log)[-1][2:], ["end", "finished"])

    def test_stop_wait_withdraws_a_request_the_player_ended_without_taking(self):
        song = self.write_song(ENDS_BEFORE_FIRST_POLL)
        log = self.path("first.log")
        player = self.start(*ps.SILENT, "--log", log, song)
        self.wait_for_lock(player)
        rc, _, err = self.run_quavlo("--stop", "--wait", "20")
        self.assertEqual((rc, err), (0, ""))
        player.communicate(timeout=2)
        self.assertEqual(player.returncode, 0)
        self.assertEqual(ps.read_log(log)[-1][2:], ["end", "finished"])
        self.assertEqual(self.stop_byte(), b"\x00")  # withdrawn: it would stop the next one

    def test_stop_wait_gives_up_after_its_seconds_and_leaves_the_request(self):
        player = self.start(*ps.SILENT, self.write_song(SLOW_TO_POLL))
        self.wait_for_lock(player)
        started = time.monotonic()
        rc, _, err = self.run_quavlo("--stop", "--wait", "0.5")
        took = time.monotonic() - started
        self.assertEqual(rc, 1, err)
        self.assertGreaterEqual(took, 0.5)
        self.assertLess(took, 3)
        self.assertEqual(err, "quavlo: the player is still running after 0.5 seconds; "
                              "the stop request stays for it\n")
        self.assertIsNone(player.poll())
        self.assertEqual(self.stop_byte(), b"\x01")  # the player takes it at its next poll

    def test_wait_is_checked_on_the_command_line(self):
        cases = [
            (["--wait"], "--wait goes with --stop only"),
            (["--stop", "--wait", "x"], '--wait needs seconds from 0 to 3600, not "x"'),
            (["--stop", "--wait=-1"], '--wait needs seconds from 0 to 3600, not "-1"'),
            (["--stop", "--wait", "3601"], '--wait needs seconds from 0 to 3600, not "3601"'),
        ]
        for args, error in cases:
            with self.subTest(args=args):
                rc, _, err = self.run_quavlo(*args)
                self.assertEqual(rc, 2, err)
                self.assertIn(error, err)
        self.assertEqual(os.listdir(self.runtime), [])


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"),
                     "needs root, to play as a user of its own and plant files as another")
class PrivateDirectory(ps.LiveTest):
    """Without XDG_RUNTIME_DIR the stop-signal file and the lock live in /tmp/quavlo-UID, a
    directory of the user's own (mode 0700). The player runs as a user id of this test's own,
    so that its directory is the test's alone."""

    def setUp(self):
        super().setUp()
        self.uid = 50000 + os.getpid() % 10000
        self.private = "/tmp/quavlo-%d" % self.uid
        self.old_files = ["/tmp/quavlo-lock-%d.dat" % self.uid, "/tmp/qvstop-%d.dat" % self.uid]
        self.env.pop("XDG_RUNTIME_DIR")
        os.chmod(self.dir, 0o755)
        os.chown(self.work, self.uid, self.uid)
        self.song = self.write_song(ps.long_song(20))  # about 15 s unless stopped
        os.chmod(self.song, 0o644)
        self.clean()
        self.addCleanup(self.clean)

    def clean(self):
        for path in [self.private] + self.old_files:
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            elif os.path.lexists(path):
                os.unlink(path)

    def start_as_user(self, *args):
        prefix = ["setpriv", "--reuid=%d" % self.uid, "--regid=%d" % self.uid, "--clear-groups"]
        p = subprocess.Popen(prefix + [ps.QUAVLO, *args], cwd=self.work, env=self.env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        self.procs.append(p)
        return p

    def run_as_user(self, *args):
        p = self.start_as_user(*args)
        out, err = p.communicate(timeout=30)
        return p.returncode, err.decode("utf-8", "replace")

    def test_players_meet_in_the_private_directory_whatever_was_planted_in_tmp(self):
        # Planted by another user where the control files used to be: a stop request, and a
        # lock file that no player of this user may open.
        for path, data in zip(self.old_files, (b"", b"\x01")):
            with open(path, "wb") as f:
                f.write(data)
            os.chmod(path, 0o644)
        log = self.path("first.log")
        first = self.start_as_user(*ps.SILENT, "--log", log, self.song)
        self.wait_for_lock(first, os.path.join(self.private, "quavlo.lock"))
        st = os.lstat(self.private)
        self.assertTrue(stat.S_ISDIR(st.st_mode))
        self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (self.uid, 0o700))
        rc, err = self.run_as_user(*ps.SILENT, self.song)
        self.assertEqual(rc, 3, err)  # one player at a time
        rc, err = self.run_as_user("--stop", "--wait")
        self.assertEqual((rc, err), (0, ""))
        first.communicate(timeout=2)
        self.assertEqual(first.returncode, 0)
        self.assertEqual(ps.read_log(log)[-1][2:], ["end", "stopped"])
        self.assertEqual(sorted(os.listdir(self.private)), ["quavlo.lock", "qvstop.dat"])
        for name in os.listdir(self.private):
            st = os.lstat(os.path.join(self.private, name))
            self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (self.uid, 0o600))

    def test_a_planted_directory_is_refused_and_nothing_is_written_in_it(self):
        elsewhere = os.path.join(self.dir, "elsewhere")

        def other_users(mode):
            def make():
                os.mkdir(self.private)
                os.chmod(self.private, mode)
                with open(os.path.join(self.private, "qvstop.dat"), "wb") as f:
                    f.write(b"\x01")
                os.chmod(os.path.join(self.private, "qvstop.dat"), 0o666)
            return make

        def own_but_open(mode):
            def make():
                os.mkdir(self.private)
                os.chmod(self.private, mode)
                os.chown(self.private, self.uid, self.uid)
            return make

        def symlink():
            os.mkdir(elsewhere)
            os.chown(elsewhere, self.uid, self.uid)
            os.chmod(elsewhere, 0o700)
            os.symlink(elsewhere, self.private)

        def regular_file():
            with open(self.private, "wb"):
                pass

        d = "the directory " + self.private
        cases = [
            (other_users(0o777), d + " belongs to another user"),
            (other_users(0o1777), d + " belongs to another user"),
            (own_but_open(0o755), d + " is open to other users (mode 0755)"),
            (own_but_open(0o770), d + " is open to other users (mode 0770)"),
            (symlink, d + " is a symbolic link"),
            (regular_file, self.private + " is not a directory"),
        ]
        for make, why in cases:
            with self.subTest(why=why):
                self.clean()
                if os.path.lexists(elsewhere):
                    shutil.rmtree(elsewhere)
                make()
                before = sorted(os.listdir(self.private)) if os.path.isdir(self.private) else None
                # The player plays on with a warning for each file; --stop cannot reach it.
                log = self.path("play.log")
                rc, err = self.run_as_user(*ps.SILENT, "--log", log,
                                           self.write_song(ps.short_song(120), "short.dat"))
                self.assertEqual(rc, 0, err)
                self.assertEqual(ps.read_log(log)[-1][2:], ["end", "finished"])
                self.assertIn("quavlo: warning: not using the lock file %s/quavlo.lock: %s\n"
                              % (self.private, why), err)
                self.assertIn("quavlo: warning: not using the stop-signal file %s/qvstop.dat: "
                              "%s\n" % (self.private, why), err)
                rc, err = self.run_as_user("--stop")
                self.assertEqual(rc, 1, err)
                self.assertIn("quavlo: cannot use the stop-signal file %s/qvstop.dat: %s\n"
                              % (self.private, why), err)
                after = sorted(os.listdir(self.private)) if os.path.isdir(self.private) else None
                self.assertEqual(after, before)
                if make is symlink:
                    self.assertEqual(os.listdir(elsewhere), [])
                if before and "qvstop.dat" in before:
                    with open(os.path.join(self.private, "qvstop.dat"), "rb") as f:
                        self.assertEqual(f.read(), b"\x01")  # the planted byte untouched


if __name__ == "__main__":
    ps.main()
