# SPDX-License-Identifier: MIT
"""--loop in live play: the song starts again when it ends, until a stop request."""
import os
import subprocess
import sys
import time
import unittest

import tool_support as ts


class LoopTest(unittest.TestCase):
    def test_plays_again_until_stopped(self):
        with ts.temp_dir() as d:
            env = dict(os.environ, XDG_RUNTIME_DIR=d)
            # 13 ticks of 10 ms a run; from section 1, so every run plays D (62) only.
            song = ts.song_file(d, 's.dat', b'C\xfeD')
            log = os.path.join(d, 'log.txt')
            p = subprocess.Popen([ts.PROGRAM, '--loop', '--quiet', '--from', '1', '--log', log,
                                  song], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            try:
                # Two runs have ended (the log is written out at each end): stop the third.
                deadline = time.monotonic() + 30
                while True:
                    with open(log) if os.path.exists(log) else open(os.devnull) as f:
                        if f.read().count(' end finished\n') >= 2:
                            break
                    self.assertIsNone(p.poll())
                    self.assertLess(time.monotonic(), deadline, 'the song did not play again')
                    time.sleep(0.01)
                self.assertEqual(subprocess.run([ts.PROGRAM, '--stop'], env=env,
                                                timeout=10).returncode, 0)
                _, err = p.communicate(timeout=10)
            finally:
                if p.poll() is None:
                    p.kill()
            self.assertEqual(p.returncode, 0, err)
            with open(log) as f:
                lines = f.read().splitlines()
            ends = [line.split(' ')[3] for line in lines if line.split(' ')[2] == 'end']
            self.assertGreaterEqual(len(ends), 3, ends)
            self.assertEqual(set(ends[:-1]), {'finished'})
            self.assertEqual(ends[-1], 'stopped')
            notes = {int(line.split(' ')[3]) for line in lines
                     if line.split(' ')[2] != 'end' and int(line.split(' ')[2]) == 144}
            self.assertEqual(notes, {62})
            # Each run starts from its own start-up, at 0 ms.
            starts = [i for i, line in enumerate(lines) if line.startswith('0 0 176 100 0 ')]
            self.assertEqual(len(starts), len(ends))


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1])
