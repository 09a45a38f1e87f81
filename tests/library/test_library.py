#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The built library and its example host:

- libquavlo.so exports only quavlo_ symbols and is named libquavlo.so.0;
- examples/host.c, through the library, prints the trace of every golden song and every song
  of examples/ and docs/examples/ with the bytes and the exit status of quavlo --trace (also
  with --ticks);
- the library's export and render, called from here through ctypes, give the bytes that
  quavlo --export and quavlo --render write.

Usage: test_library.py LIBQUAVLO_SO QUAVLO_HOST QUAVLO [unittest options]"""

import ctypes
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
LIBRARY = HOST = QUAVLO = None
TIMGM = "/usr/share/sounds/sf2/TimGM6mb.sf2"
# A sanitized library cannot be loaded into python (its runtime must come first).
SANITIZED = bool(os.environ.get("QUAVLO_SANITIZED"))


def golden_songs():
    songs = sorted(glob.glob(os.path.join(ROOT, "tests", "golden", "**", "*.dat"),
                           recursive=True))
    for folder in ("examples", os.path.join("docs", "examples")):
        songs += sorted(glob.glob(os.path.join(ROOT, folder, "*.dat")))
    return songs


def args_of(song):
    path = os.path.splitext(song)[0] + ".args"
    return open(path).read().split() if os.path.exists(path) else []


class Symbols(unittest.TestCase):
    @unittest.skipUnless(shutil.which("nm") and shutil.which("readelf"), "needs binutils")
    def test_only_quavlo_symbols_are_exported(self):
        out = subprocess.run(["nm", "-D", "--defined-only", LIBRARY], capture_output=True,
                             text=True, check=True).stdout
        names = [line.split()[-1] for line in out.splitlines() if line.strip()]
        self.assertIn("quavlo_song_load", names)
        self.assertIn("quavlo_player_step", names)
        self.assertEqual([n for n in names if not n.startswith("quavlo_")], [])

    @unittest.skipUnless(shutil.which("readelf"), "needs binutils")
    def test_the_soname_is_libquavlo_so_0(self):
        out = subprocess.run(["readelf", "-d", LIBRARY], capture_output=True, text=True,
                             check=True).stdout
        sonames = [line for line in out.splitlines() if "(SONAME)" in line]
        self.assertEqual(len(sonames), 1, out)
        self.assertIn("[libquavlo.so.0]", sonames[0])


class Host(unittest.TestCase):
    def compare(self, song, args):
        want = subprocess.run([QUAVLO, "--trace", *args, song], capture_output=True)
        got = subprocess.run([HOST, *args, song], capture_output=True)
        self.assertEqual(got.returncode, want.returncode, (song, args, got.stderr))
        if got.stdout != want.stdout:
            a, b = want.stdout.splitlines(), got.stdout.splitlines()
            first = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
            self.fail("%s %s: line %d: quavlo %r, host %r" % (
                song, args, first + 1, a[first] if first < len(a) else None,
                b[first] if first < len(b) else None))

    def test_every_golden_song_traces_as_quavlo_does(self):
        songs = golden_songs()
        self.assertGreaterEqual(len(songs), 20)
        for song in songs:
            with self.subTest(song=os.path.relpath(song, ROOT)):
                self.compare(song, args_of(song))
                self.compare(song, ["--ticks", "3"])

    def test_failures_end_as_quavlo_ends_them(self):
        with tempfile.TemporaryDirectory() as d:
            cases = {
                "fails.dat": b"Fail\r\nC D|\r\n  O7 UFF IFF B\r\n",  # in play, status 1
                "empty.dat": b"",  # in loading
                "newer.dat": b"N\r\nL02 C Y06 D\r\n",  # a newer player: status 4
                "message.dat": b"M\r\nL02 C !M\x01\x5c\xe9* D\r\n",  # escaped "!M" text
            }
            for name, data in cases.items():
                path = os.path.join(d, name)
                with open(path, "wb") as f:
                    f.write(data)
                with self.subTest(song=name):
                    self.compare(path, [])
            r = subprocess.run([HOST, os.path.join(d, "newer.dat")], capture_output=True)
            self.assertEqual(r.returncode, 4)


class quavlo_play_options(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t), ("from_section", ctypes.c_int), ("to_section", ctypes.c_int),
                ("mute", ctypes.c_uint64), ("solo", ctypes.c_uint64),
                ("tick_limit", ctypes.c_int32)]


class quavlo_output(ctypes.Structure):
    _fields_ = [("data", ctypes.POINTER(ctypes.c_ubyte)), ("size", ctypes.c_size_t),
                ("end", ctypes.c_int), ("bound", ctypes.c_char_p),
                ("left_out", ctypes.c_size_t), ("boxes_left_out", ctypes.c_char_p),
                ("sample_rate", ctypes.c_int),
                ("frames", ctypes.c_size_t)]


class quavlo_render_settings(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t), ("soundfont", ctypes.c_char_p), ("sample_rate", ctypes.c_int),
                ("tail_seconds", ctypes.c_double)]


class quavlo_error(ctypes.Structure):
    _fields_ = [("status", ctypes.c_int), ("message", ctypes.c_char * 1024),
                ("reason", ctypes.c_char * 1024), ("line", ctypes.c_int),
                ("column", ctypes.c_int), ("section", ctypes.c_int), ("voice", ctypes.c_int),
                ("offset", ctypes.c_int), ("reserved", ctypes.c_int64 * 4)]


@unittest.skipIf(SANITIZED, "a sanitized library cannot be loaded into python")
class OutputsFromPython(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        lib = ctypes.CDLL(LIBRARY)
        lib.quavlo_song_load.argtypes = [ctypes.c_char_p, ctypes.c_size_t,
                                         ctypes.POINTER(ctypes.c_void_p),
                                         ctypes.POINTER(quavlo_error)]
        lib.quavlo_song_free.argtypes = [ctypes.c_void_p]
        out = ctypes.POINTER(ctypes.POINTER(quavlo_output))
        lib.quavlo_export_smf.argtypes = [ctypes.c_void_p, ctypes.POINTER(quavlo_play_options),
                                          out, ctypes.POINTER(quavlo_error)]
        lib.quavlo_render_pcm.argtypes = [ctypes.c_void_p, ctypes.POINTER(quavlo_play_options),
                                          ctypes.POINTER(quavlo_render_settings), out,
                                          ctypes.POINTER(quavlo_error)]
        lib.quavlo_output_free.argtypes = [ctypes.POINTER(quavlo_output)]
        lib.quavlo_play_options_init.argtypes = [ctypes.POINTER(quavlo_play_options)]
        lib.quavlo_render_settings_init.argtypes = [ctypes.POINTER(quavlo_render_settings)]
        cls.lib = lib

    def output(self, call, song_path, options, *extra):
        with open(song_path, "rb") as f:
            data = f.read()
        song = ctypes.c_void_p()
        error = quavlo_error()
        self.assertEqual(self.lib.quavlo_song_load(data, len(data), ctypes.byref(song),
                                                   ctypes.byref(error)), 0, error.message)
        out = ctypes.POINTER(quavlo_output)()
        try:
            status = call(song, ctypes.byref(options), *extra, ctypes.byref(out),
                          ctypes.byref(error))
            self.assertEqual(status, 0, error.message)
            result = out.contents
            return ctypes.string_at(result.data, result.size), result.frames
        finally:
            if out:
                self.lib.quavlo_output_free(out)
            self.lib.quavlo_song_free(song)

    def controls(self):
        o = quavlo_play_options()
        self.lib.quavlo_play_options_init(ctypes.byref(o))
        o.from_section = 1
        o.mute = 1 << 2
        return o

    def test_export_bytes_equal_what_quavlo_export_writes(self):
        song = os.path.join(ROOT, "examples", "demo.dat")
        smf, _ = self.output(self.lib.quavlo_export_smf, song, self.controls())
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "demo.mid")
            subprocess.run([QUAVLO, "--export", path, "--from", "1", "--mute", "2", song],
                           check=True, capture_output=True)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), smf)

    @unittest.skipUnless(os.path.exists(TIMGM), "needs timgm6mb-soundfont")
    def test_render_samples_equal_those_of_quavlo_render(self):
        if not self.lib.quavlo_has_synth():
            self.skipTest("built without the synth")
        song = os.path.join(ROOT, "tests", "golden", "foundation", "two_sections.dat")
        settings = quavlo_render_settings()
        self.lib.quavlo_render_settings_init(ctypes.byref(settings))
        settings.soundfont = TIMGM.encode()
        settings.sample_rate = 22050
        settings.tail_seconds = 0.25
        controls = self.controls()
        controls.mute = 1 << 1  # the song has voices 0 and 1
        pcm, frames = self.output(self.lib.quavlo_render_pcm, song, controls,
                                  ctypes.byref(settings))
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "x.wav")
            subprocess.run([QUAVLO, "--render", path, "--soundfont", TIMGM, "--rate", "22050",
                            "--tail", "0.25", "--from", "1", "--mute", "1", song],
                           check=True, capture_output=True)
            with open(path, "rb") as f:
                wav = f.read()
        self.assertEqual(len(pcm), frames * 4)
        self.assertEqual(wav[44:], pcm)
        self.assertTrue(any(pcm))


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    LIBRARY, HOST, QUAVLO = (os.path.abspath(p) for p in sys.argv[1:4])
    del sys.argv[1:4]
    unittest.main()
