# SPDX-License-Identifier: MIT
"""The program built with plugins: the modes that need no synth, ports or windows start
without FluidSynth, RtMidi and FLTK, and a mode whose plugin is missing says which file in
one line."""
import os
import shutil
import struct
import subprocess
import unittest

import proc_support
from proc_support import LiveTest, song_bytes

PLUGINS = ("quavlo-synth.so", "quavlo-ports.so", "quavlo-windows.so")
LIBRARIES = ("libfluidsynth", "librtmidi", "libfltk", "libX11")


def loaded_end(elf):
    """Where the last segment that a 64-bit ELF file's program headers load ends."""
    phoff, = struct.unpack_from("<Q", elf, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", elf, 0x36)
    ends = []
    for i in range(phnum):
        p_type, _, p_offset, _, _, p_filesz = struct.unpack_from("<IIQQQQ", elf, phoff + i * phentsize)
        if p_type == 1:  # PT_LOAD
            ends.append(p_offset + p_filesz)
    return max(ends)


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

    def test_a_plugin_cut_short_is_refused_as_one_that_cannot_load(self):
        # Each plugin cut inside its ELF header, at the size at which dlopen faulted, and one
        # byte short of its last segment: a clean refusal naming the file, never a signal;
        # play goes on without it where it can.
        folder = os.path.join(self.dir, "bin")
        os.mkdir(folder)
        alone = os.path.join(folder, "quavlo")
        shutil.copy2(proc_support.QUAVLO, alone)
        song = self.write_song(song_bytes(["L10 O4 C D E"]))
        silent = ("--soundfont", "/nonexistent/quavlo-test-silent.sf2")
        cases = (
            ("quavlo-synth.so", ("--no-gui", "--ticks", "5", song), 0,
             "the built-in synth cannot start: cannot load "),
            ("quavlo-synth.so", ("--render", self.path("out.wav"), song), 1, "cannot load "),
            ("quavlo-ports.so", ("--list-ports",), 1, "the MIDI ports cannot be used: cannot load "),
            ("quavlo-windows.so", ("--ticks", "5", *silent, song), 0, "quavlo: cannot load "),
        )
        built = os.path.dirname(proc_support.QUAVLO)
        env = dict(self.env, DISPLAY=":quavlo-test-no-display")
        for file, args, status, said in cases:
            with open(os.path.join(built, file), "rb") as f:
                whole = f.read()
            for size in (10, 20000, loaded_end(whole) - 1):
                with self.subTest(file=file, size=size, args=args):
                    for other in PLUGINS:  # the others whole, so that only this one fails
                        shutil.copy2(os.path.join(built, other), folder)
                    with open(os.path.join(folder, file), "wb") as f:
                        f.write(whole[:size])
                    r = subprocess.run([alone, *args], cwd=self.work, env=env,
                                       capture_output=True, text=True, timeout=30)
                    self.assertEqual(r.returncode, status, r.stderr)
                    self.assertIn(said + os.path.join(folder, file) + ": ", r.stderr)
        self.assertFalse(os.path.exists(self.path("out.wav")))


if __name__ == "__main__":
    proc_support.main()
