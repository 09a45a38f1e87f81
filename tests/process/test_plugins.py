# SPDX-License-Identifier: MIT
"""The program built with plugins: the modes that need no synth, ports or windows start
without FluidSynth, RtMidi and FLTK, and a mode whose plugin is missing says which file in
one line."""
import os
import shutil
import subprocess
import unittest

import proc_support
from proc_support import LiveTest, song_bytes

PLUGINS = ("quavlo-synth.so", "quavlo-ports.so", "quavlo-windows.so")
LIBRARIES = ("libfluidsynth", "librtmidi", "libfltk", "libX11")


def built_with_plugins():
    return os.path.exists(os.path.join(os.path.dirname(proc_support.QUAVLO), PLUGINS[0]))


class Plugins(LiveTest):
    def setUp(self):
        super().setUp()
        if not built_with_plugins():
            self.skipTest("built without plugins")

    def test_the_program_itself_links_none_of_the_large_libraries(self):
        needed = subprocess.run(["readelf", "-d", proc_support.QUAVLO], capture_output=True,
                                text=True, check=True).stdout
        for lib in LIBRARIES:
            self.assertNotIn(lib, needed)

    def test_without_its_plugins_the_program_traces_and_names_the_missing_file(self):
        # A copy of the program in a folder of its own: no plugin beside it.
        alone = os.path.join(self.dir, "bin", "quavlo")
        os.mkdir(os.path.dirname(alone))
        shutil.copy2(proc_support.QUAVLO, alone)
        looked = subprocess.run([alone, "--list-ports"], capture_output=True, text=True,
                                env=self.env).stderr
        if "cannot find" not in looked:
            self.skipTest("the plugins are installed in the configured folder")
        song = self.write_song(song_bytes(["L10 O4 C D E"]))

        def run(*args):
            return subprocess.run([alone, *args], cwd=self.work, env=self.env,
                                  capture_output=True, text=True, timeout=30)

        want = subprocess.run([proc_support.QUAVLO, "--trace", song], capture_output=True,
                              text=True).stdout
        got = run("--trace", song)
        self.assertEqual((got.returncode, got.stdout, got.stderr), (0, want, ""))
        for args, file, status in (
                (("--render", self.path("out.wav"), song), "quavlo-synth.so", 1),
                (("--list-ports",), "quavlo-ports.so", 1),
                (("--no-gui", "--ticks", "5", song), "quavlo-synth.so", 0),
                (("--no-gui", "--ticks", "5", "--port", "x", song), "quavlo-ports.so", 1)):
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, status, r.stderr)
                lines = r.stderr.splitlines()
                self.assertEqual(len(lines), 1, r.stderr)
                self.assertIn("cannot find " + file + " (looked in " +
                              os.path.dirname(alone), lines[0])
        self.assertFalse(os.path.exists(self.path("out.wav")))
        self.assertEqual(os.listdir(self.work), ["song.dat"])  # no temporary file left


if __name__ == "__main__":
    proc_support.main()
