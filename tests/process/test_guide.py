# SPDX-License-Identifier: MIT
"""The guide (docs/language.md) against the player.

The guide marks what it shows with fenced blocks:

  ```quavlo PATH     a whole song: PATH (from the repository's root) holds the same text,
                     written in Windows-1252 with CR LF line ends, "þ" as the byte FE
  ```trace PATH      lines of the trace stored beside PATH, in runs separated by "...":
                     each run appears in the stored trace as it stands, the runs in order
  ```console         "$ quavlo ARGS" and the output (stdout, then stderr) that it prints,
                     run in a folder that holds the repository's examples/ and docs/

Every song under examples/ and docs/examples/ has its trace beside it (NAME.trace), which the
golden runner (tests/golden_test.cpp) compares with the player's byte for byte, as it does the
golden songs'. To add an example: write its block, run the runner with QUAVLO_UPDATE_GOLDEN=1
(it writes the song files of the blocks, then each trace that is missing or differs), and read
the new trace before committing it.
"""
import math
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
GUIDE = os.path.join(REPO, 'docs', 'language.md')
EXAMPLE_DIRS = ('examples', os.path.join('docs', 'examples'))
PROGRAM = None


def blocks(page=GUIDE):
    """(info string, lines, line number) of every fenced block of the guide (or of another page)."""
    out, info, lines, start = [], None, [], 0
    with open(page, encoding='utf-8') as f:
        for n, line in enumerate(f.read().split('\n'), 1):
            if info is None:
                m = re.match(r'^```(.*)$', line)
                if m:
                    info, lines, start = m.group(1).strip(), [], n
            elif line == '```':
                out.append((info, lines, start))
                info = None
            else:
                lines.append(line)
    assert info is None, 'the block at line %d of %s is not closed' % (start, page)
    return out


def marked(kind, page=GUIDE):
    """(path, lines, line number) of the blocks whose info string is `kind PATH`."""
    out = []
    for info, lines, n in blocks(page):
        words = info.split()
        if words and words[0] == kind:
            assert len(words) == 2, 'line %d: a %s block names one file' % (n, kind)
            out.append((words[1], lines, n))
    return out


def song_bytes(lines):
    return ''.join(line + '\r\n' for line in lines).encode('cp1252')


def example_songs():
    songs = []
    for d in EXAMPLE_DIRS:
        for name in sorted(os.listdir(os.path.join(REPO, d))):
            if name.endswith('.dat'):
                songs.append(os.path.join(d, name))
    return songs


def run(args, cwd=REPO):
    runtime = tempfile.mkdtemp(prefix='quavlo-guide-')
    try:
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
        return subprocess.run([PROGRAM, *args], cwd=cwd, env=env, capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=60)
    finally:
        shutil.rmtree(runtime, ignore_errors=True)


def trace_of(path):
    return run(['--trace', path]).stdout


def read(path):
    with open(os.path.join(REPO, path), 'rb') as f:
        return f.read()


class GuideTest(unittest.TestCase):
    def test_song_blocks_are_their_files(self):
        songs = marked('quavlo')
        self.assertGreaterEqual(len(songs), 9)
        paths = [p for p, _, _ in songs]
        self.assertEqual(len(paths), len(set(paths)), 'a file shown twice')
        for path, lines, n in songs:
            with self.subTest(path=path, line=n):
                self.assertTrue(path.startswith(('examples/', 'docs/examples/')), path)
                self.assertEqual(read(path), song_bytes(lines))
        # Every block of a song is marked, so that none escapes the checks.
        for info, lines, n in blocks():
            if not info:
                self.fail('line %d: a block without a kind' % n)

    def test_readme_first_song_is_its_file(self):
        songs = marked('quavlo', os.path.join(REPO, 'README.md'))
        self.assertEqual([p for p, _, _ in songs], ['examples/first-melody.dat'])
        for path, lines, _ in songs:
            self.assertEqual(read(path), song_bytes(lines))

    def test_every_example_is_shown(self):
        songs = example_songs()
        self.assertGreaterEqual(len(songs), 17)
        # The reference's songs are all shown or run by the guide,
        with open(GUIDE, encoding='utf-8') as f:
            guide = f.read()
        with open(os.path.join(REPO, 'README.md'), encoding='utf-8') as f:
            readme = f.read()
        for song in songs:
            if song.startswith('docs/'):
                self.assertIn(song, guide)
            else:  # and the README lists every song of examples/
                self.assertIn('(%s)' % song, readme)

    def test_command_tables_cover_the_command_set(self):
        """Each command of the sequencer's tables has its row in the guide's, and no row more."""
        program = set()
        for name in os.listdir(os.path.join(REPO, 'sequencer')):
            if name.startswith('cmd_') and name.endswith('.cpp'):
                with open(os.path.join(REPO, 'sequencer', name), encoding='utf-8') as f:
                    for ch in re.findall(r"\{'(\\.|[^\\])', ", f.read()):
                        program.add(ch[-1])
        self.assertGreater(len(program), 40)
        with open(GUIDE, encoding='utf-8') as f:
            text = f.read()
        commands = text.split('\n## Commands\n')[1].split('\n## ')[0]
        rows = set()
        for cell in re.findall(r'^\| ([^|]+?) \|', commands, re.M):
            code = re.match(r'(`+) ?(.+?) ?\1', cell)  # the first code span of the first cell
            if code:
                rows.add(code.group(2)[0])
        self.assertEqual(rows - set('ABCDEFGH#'), program)

    def test_trace_excerpts(self):
        excerpts = marked('trace')
        self.assertGreater(len(excerpts), 5)
        for path, lines, n in excerpts:
            with self.subTest(path=path, line=n):
                stored = read(os.path.splitext(path)[0] + '.trace').decode().split('\n')
                runs, current = [], []
                for line in lines + ['...']:
                    if line == '...':
                        runs.append(current)
                        current = []
                    else:
                        current.append(line)
                at = 0
                for r in runs:
                    found = next((i for i in range(at, len(stored) - len(r) + 1)
                                  if stored[i:i + len(r)] == r), None)
                    self.assertIsNotNone(found, 'not in the trace, in this order: %r' % r)
                    at = found + len(r)

    def test_console_blocks(self):
        # Paths are the repository's, and whatever a command writes lands in a folder of its own.
        work = tempfile.mkdtemp(prefix='quavlo-guide-')
        self.addCleanup(shutil.rmtree, work, True)
        for d in ('examples', 'docs'):
            os.symlink(os.path.join(REPO, d), os.path.join(work, d))
        commands = 0
        for info, lines, n in blocks():
            if info != 'console':
                continue
            cmd, expected = None, []
            for line in lines + ['$ ']:
                if line.startswith('$ '):
                    if cmd:
                        commands += 1
                        with self.subTest(command=cmd, line=n):
                            args = shlex.split(cmd)
                            self.assertEqual(args[0], 'quavlo')
                            r = run(args[1:], cwd=work)
                            got = (r.stdout + r.stderr).decode('utf-8', 'replace')
                            self.assertEqual(got, ''.join(e + '\n' for e in expected))
                    cmd, expected = line[2:], []
                else:
                    expected.append(line)
        self.assertGreaterEqual(commands, 5)

    def test_tempo_tables(self):
        """Both tables of tick lengths hold for the player, and the beats per minute add up."""
        with open(GUIDE, encoding='utf-8') as f:
            text = f.read()
        ticks = {}  # tempo -> tick in ms, as the tables say
        table = text.split('<!-- tick-table')[1].split('\n\n')[0]
        for row in re.findall(r'^\| (\d+) \| ([0-9A-F]{2})(?:-([0-9A-F]{2}))? \|', table, re.M):
            lo = int(row[1], 16)
            hi = int(row[2] or row[1], 16)
            for tempo in (lo, hi):
                ticks[tempo] = int(row[0])
            # The neighbours outside the range have other tick lengths.
            for outside in (lo - 1, hi + 1):
                if 1 <= outside <= 255:
                    self.assertNotEqual(math.ceil(573 / outside), int(row[0]), outside)
        bpm_rows = re.findall(r'^\| `T([0-9A-F]{2})` \| (\d+) \| ([\d.]+) \| ([\d.]+) \| ([\d.]+) \|',
                              text, re.M)
        self.assertGreater(len(bpm_rows), 8)
        for tempo, ms, *beats in bpm_rows:
            ticks[int(tempo, 16)] = int(ms)
            for n, bpm in zip((12, 24, 48), beats):
                self.assertEqual('%.1f' % (60000 / (n * int(ms))), bpm, tempo)
        # One song sets each tempo in turn and plays two notes of 2 ticks: the second note
        # starts two ticks after the first.
        tempos = sorted(ticks)
        with tempfile.TemporaryDirectory(prefix='quavlo-guide-') as d:
            path = os.path.join(d, 'tempos.dat')
            with open(path, 'wb') as f:
                f.write(b'Tempos\r\nL02 ' + b' '.join(b'T%02X C D' % t for t in tempos) + b'\r\n')
            ons = [int(line.split()[1]) for line in trace_of(path).decode().splitlines()
                   if line.split()[2] == '144']
        self.assertEqual(len(ons), 2 * len(tempos))
        measured = {t: (ons[2 * i + 1] - ons[2 * i]) // 2 for i, t in enumerate(tempos)}
        self.assertEqual(measured, ticks)

    def test_bpm_table_is_what_the_player_prints(self):
        """Each row of the table of tempos in beats per minute is --tempo-table's answer, and
        its choices make the tempo they say with the note values they call exact."""
        with open(GUIDE, encoding='utf-8') as f:
            table = f.read().split('<!-- bpm-table')[1].split('\n\n')[0]
        rows = re.findall(r'^\| (\d+) \| (.+) \|$', table, re.M)
        self.assertGreaterEqual(len(rows), 20)
        self.assertEqual((rows[0][0], rows[-1][0]), ('60', '200'))
        choice = re.compile(r'T([0-9A-F]{2}) \((\d+) ms ticks\), quarter L([0-9A-F]{2}) '
                            r'\((\d+) ticks\): ([\d.]+) per minute; exact: (.*)$')
        fractions = {'half': (2, 1), 'dotted quarter': (3, 2), 'eighth': (1, 2),
                     'triplet eighth': (1, 3), 'dotted eighth': (3, 4), 'sixteenth': (1, 4),
                     'triplet sixteenth': (1, 6), 'dotted sixteenth': (3, 8),
                     'thirty-second': (1, 8)}
        for bpm, cells in rows:
            with self.subTest(bpm=bpm):
                r = run(['--tempo-table', bpm])
                self.assertEqual(r.returncode, 0)
                lines = r.stdout.decode().splitlines()
                self.assertEqual(lines[0], '%s beats per minute (a quarter note a beat):' % bpm)
                found = [choice.search(line) for line in lines[1:]]
                self.assertEqual(len(found), 3)
                for m in found:
                    tempo, ms, quarter = int(m.group(1), 16), int(m.group(2)), int(m.group(3), 16)
                    self.assertEqual(math.ceil(573 / tempo), ms)
                    self.assertEqual(int(m.group(4)), quarter)
                    self.assertEqual('%.2f' % (60000 / (ms * quarter)), m.group(5))
                    exact = {n for n, (a, b) in fractions.items() if quarter * a % b == 0}
                    self.assertEqual(set(m.group(6).split(', ')), exact)
                self.assertEqual(int(found[1].group(3), 16) % 8, 0)
                self.assertEqual(int(found[2].group(3), 16) % 24, 0)
                cell = lambda m: '`T%s L%s` %s' % (m.group(1), m.group(3), m.group(5))
                self.assertEqual(cells, ' | '.join([cell(found[0]), found[0].group(6),
                                                    cell(found[1]), cell(found[2])]))
        # The player's tick is the table's: the choice for 96 plays its quarter in 624 ms.
        with tempfile.TemporaryDirectory(prefix='quavlo-guide-') as d:
            path = os.path.join(d, 'q.dat')
            with open(path, 'wb') as f:
                f.write(b'Q\r\nT60 L68 C D\r\n')
            ons = [int(line.split()[1]) for line in trace_of(path).decode().splitlines()
                   if line.split()[2] == '144']
        self.assertEqual(ons, [0, 624])

    def test_conversion_recipe(self):
        """The sed and iconv line of the tutorial turns a UTF-8 LF text into each song file,
        and fails, saying so, at a character that Windows-1252 has no form for."""
        if not shutil.which('iconv') or not shutil.which('sed'):
            self.skipTest('needs iconv and sed')
        with open(GUIDE, encoding='utf-8') as f:
            recipe = next(line.strip() for line in f if ' iconv ' in line and '> song.dat' in line)
        with tempfile.TemporaryDirectory(prefix='quavlo-guide-') as d:
            for path, lines, _ in marked('quavlo'):
                with open(os.path.join(d, 'song.txt'), 'w', encoding='utf-8', newline='\n') as f:
                    f.write(''.join(line + '\n' for line in lines))
                subprocess.run(recipe, shell=True, cwd=d, check=True)
                with open(os.path.join(d, 'song.dat'), 'rb') as f:
                    self.assertEqual(f.read(), read(path), path)
            with open(os.path.join(d, 'song.txt'), 'w', encoding='utf-8', newline='\n') as f:
                f.write('Sharp\nL18 F\u266f G A\n')
            r = subprocess.run(recipe, shell=True, cwd=d, capture_output=True)
            self.assertNotEqual(r.returncode, 0)
            self.assertIn(b'iconv', r.stderr)

    def test_vim_setup(self):
        """The guide's vimrc writes new songs, and files from other editors, in the song form."""
        if not shutil.which('vim'):
            self.skipTest('needs vim')
        vimrc = next(lines for info, lines, _ in blocks() if info == 'vim')
        songs = dict((p, lines) for p, lines, _ in marked('quavlo'))
        macros = songs['examples/macros.dat']  # the one with a "þ"
        with tempfile.TemporaryDirectory(prefix='quavlo-guide-') as d:
            with open(os.path.join(d, 'vimrc'), 'w', encoding='utf-8') as f:
                f.write('\n'.join(vimrc) + '\n')
            with open(os.path.join(d, 'lines.txt'), 'w', encoding='utf-8') as f:
                f.write('\n'.join(macros) + '\n')
            with open(os.path.join(d, 'other.dat'), 'w', encoding='utf-8', newline='\n') as f:
                f.write('\n'.join(macros) + '\n')
            env = dict(os.environ, LANG='C.UTF-8', LC_ALL='C.UTF-8', HOME=d)
            vim = ['vim', '-u', 'vimrc', '-i', 'NONE', '-N', '-es']
            # A new file, its lines set from a UTF-8 text; and a UTF-8 LF file written again.
            subprocess.run(vim + ['-c', 'call setline(1, readfile("lines.txt"))', '-c', 'wq',
                                  'new.dat'], cwd=d, env=env, check=True, timeout=30,
                           stdin=subprocess.DEVNULL, capture_output=True)
            subprocess.run(vim + ['-c', 'wq', 'other.dat'], cwd=d, env=env, check=True,
                           timeout=30, stdin=subprocess.DEVNULL, capture_output=True)
            for name in ('new.dat', 'other.dat'):
                with open(os.path.join(d, name), 'rb') as f:
                    self.assertEqual(f.read(), read('examples/macros.dat'), name)


if __name__ == '__main__':
    if len(sys.argv) < 2:
        sys.exit('usage: %s PATH_TO_QUAVLO [unittest options]' % sys.argv[0])
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main()
