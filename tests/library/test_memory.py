#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The library where memory runs short: a host that limits its own address space calls every
entry point (the render on the synth included) and gets QUAVLO_OK or QUAVLO_ERROR_MEMORY from
each, at every headroom from none to plenty; the library never ends the host nor prints on
its standard error (FluidSynth's OpenMP runtime used to end it with "Thread creation failed",
and FluidSynth itself to crash loading the soundfont).

Usage: test_memory.py QUAVLO_MEMORY_HOST [unittest options]"""

import concurrent.futures
import os
import subprocess
import sys
import tempfile
import unittest

HOST = None
TIMGM = "/usr/share/sounds/sf2/TimGM6mb.sf2"
# The sanitizers reserve terabytes of address space: no limit leaves them room.
SANITIZED = bool(os.environ.get("QUAVLO_SANITIZED"))

# 16 voices of 420 notes on 16 channels: an export, a roll and a render of some hundred KiB.
SONG = b"Memory\r\n" + b"|".join(b"@%X L02 O%d " % (v, 2 + v % 4) + b"CDEFGAB" * 60
                                 for v in range(16)) + b"\r\n"

# KiB above what the host has mapped when it sets its limit: fine steps where the song's own
# calls run short, coarser ones up to where the synth and its four threads fit.
HEADROOMS = (list(range(0, 4096, 64)) + list(range(4096, 65536, 2048)) +
             list(range(65536, 524288 + 1, 16384)))


@unittest.skipIf(SANITIZED, "a sanitized host cannot limit its address space")
class ShortOfMemory(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.song = os.path.join(cls.dir.name, "memory.dat")
        with open(cls.song, "wb") as f:
            f.write(SONG)
        extra = [TIMGM] if os.path.exists(TIMGM) else []

        def run(headroom):
            return headroom, subprocess.run([HOST, str(headroom), cls.song, *extra],
                                            capture_output=True, timeout=60)

        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            cls.runs = dict(pool.map(run, HEADROOMS))

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def statuses(self, headroom):
        """{call: [status, ...]} of the run at headroom."""
        calls = {}
        for line in self.runs[headroom].stdout.decode().splitlines():
            if not line.startswith(" "):
                call, status = line.split(" ", 1)
                calls.setdefault(call, []).append(status)
        return calls

    def test_every_call_ends_with_a_status(self):
        for headroom, r in sorted(self.runs.items()):
            with self.subTest(headroom_kib=headroom):
                self.assertEqual(r.returncode, 0, (r.stdout.decode()[-2000:], r.stderr))
                self.assertEqual(r.stderr, b"")

    def test_with_room_every_call_succeeds(self):
        calls = self.statuses(HEADROOMS[-1])
        for call in ("song_load", "player_run", "player_step", "export_smf", "export_smf_write",
                     "roll_svg", "check_song"):
            self.assertEqual(calls.get(call, [None])[-1], "ok", call)
        if os.path.exists(TIMGM) and "render_pcm" in calls:
            self.assertEqual(calls["render_pcm"], ["ok"])

    def test_short_of_room_the_calls_say_out_of_memory(self):
        short = set()
        for headroom in HEADROOMS:
            for call, statuses in self.statuses(headroom).items():
                if "out of memory" in statuses:
                    short.add(call)
        self.assertIn("song_load", short)
        self.assertTrue(short & {"player_run", "player_step", "export_smf", "roll_svg"}, short)
        if os.path.exists(TIMGM) and "render_pcm" in self.statuses(HEADROOMS[-1]):
            self.assertIn("render_pcm", short)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    HOST = os.path.abspath(sys.argv[1])
    del sys.argv[1]
    unittest.main()
