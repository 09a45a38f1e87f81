# SPDX-License-Identifier: MIT
""""-" on the command line: the song from standard input, in every mode that reads one, and the
output of --export, --roll and --log on standard output. Each gives the bytes that the files
give; a song on standard input is named <stdin> in its messages, in the FILE:LINE:COL form."""
import os
import pty
import subprocess

import proc_support as ps

# Two sections; a warning of the check ("!P05" names no section) at line 2, column 12.
SONG = ps.song_bytes(["TFF L02 O4 C D E !P05", "@1 L03 O3 C E"], ["L02 G A"])
# Fails at line 2, column 10: a note above 255.
BAD = ps.song_bytes(["L02 O7 UFF IFF B"])


class StandardStreams(ps.LiveTest):
    def quavlo(self, *args, stdin=b""):
        p = subprocess.run([ps.QUAVLO, *args], input=stdin, cwd=self.work, env=self.env,
                           capture_output=True, timeout=30)
        return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace")

    def test_every_mode_reads_the_song_from_standard_input_as_from_its_file(self):
        song = self.write_song(SONG)
        # (arguments before the song, the file each writes, or None for standard output)
        cases = [
            (["--trace"], None),
            (["--check"], None),
            (["--export", "out.mid"], "out.mid"),
            (["--roll", "out.svg"], "out.svg"),
            ([*ps.SILENT, "--log", "play.log"], "play.log"),
        ]
        for args, written in cases:
            with self.subTest(args=args):
                results = []
                for source, stdin in ((song, b""), ("-", SONG)):
                    rc, out, err = self.quavlo(*args, source, stdin=stdin)
                    if written:
                        with open(self.path(written), "rb") as f:
                            out = f.read()
                        os.unlink(self.path(written))
                    out = out.replace(song.encode(), b"<stdin>")
                    if args[-1] == "play.log":  # the send times differ from play to play
                        out = [line.split(b" ")[:5] for line in out.splitlines()]
                    results.append((rc, out, err.replace(song, "<stdin>")))
                self.assertEqual(results[0][0], 0, results[0][2])
                self.assertEqual(results[1], results[0])

    def test_the_errors_of_a_song_on_standard_input_name_it_stdin(self):
        where = "<stdin>:2:16: error: section 0, voice 0, offset 15: note number 373"
        for args in (["--trace"], ["--check"], ["--export", "out.mid"], ["--roll", "out.svg"],
                     [*ps.SILENT]):
            with self.subTest(args=args):
                rc, out, err = self.quavlo(*args, "-", stdin=BAD)
                self.assertEqual(rc, 1, err)
                self.assertIn(where, (out if args == ["--check"] else err.encode()).decode())
        rc, out, err = self.quavlo("--trace", "-", stdin=b"")
        self.assertEqual((rc, err), (1, "<stdin>: error: the file is empty: a song needs a "
                                        "title line and song text\n"))

    def test_outputs_on_standard_output_are_those_of_the_files(self):
        song = self.write_song(SONG)
        for option, name in (("--export", "out.mid"), ("--roll", "out.svg"), ("--log", "p.log")):
            with self.subTest(option=option):
                silent = list(ps.SILENT) if option == "--log" else []
                self.assertEqual(self.quavlo(*silent, option, name, song)[0], 0)
                with open(self.path(name), "rb") as f:
                    written = f.read()
                rc, out, err = self.quavlo(*silent, option, "-", song)
                self.assertEqual(rc, 0, err)
                if option == "--log":
                    written, out = ([line.split(b" ")[:5] for line in b.splitlines()]
                                    for b in (written, out))
                self.assertEqual(out, written)
                self.assertFalse(os.path.exists(self.path("-")))

    def test_a_midi_file_is_not_written_to_a_terminal(self):
        song = self.write_song(SONG)
        master, slave = pty.openpty()
        try:
            p = subprocess.run([ps.QUAVLO, "--export", "-", song], stdout=slave,
                               stderr=subprocess.PIPE, cwd=self.work, env=self.env, timeout=30)
        finally:
            os.close(slave)
            os.close(master)
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"not for a terminal", p.stderr)

    def test_watch_of_standard_input_is_refused(self):
        rc, out, err = self.quavlo("--watch", "-", stdin=SONG)
        self.assertEqual((rc, out), (2, b""))
        self.assertIn("--watch needs a song file to watch, not standard input (-)", err)


if __name__ == "__main__":
    ps.main()
