# SPDX-License-Identifier: MIT
"""Faults during live play, run as real processes: signals while a "!M" box waits for its
answer, a log that fails while the song plays, bad song files in live play, a stop-signal file
that is not a regular file of the user's own, and a stop request written between two polls.
Every run reads its messages back with --log. Each test has its own runtime directory, so the
stop-signal and lock files are its own.

Usage: test_faults.py QUAVLO_BINARY
"""
import fcntl
import os
import pty
import pwd
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import termios
import time
import unittest

QUAVLO = None
TIMEOUT = 60  # seconds; far above any of these runs
PROMPT = b'(press Enter to go on)'


def song_text(voices, title=b'Faults'):
    return title + b'\r\n' + b'|'.join(voices) + b'\r\n'


def notes(n):
    """n notes of two ticks each: n * 20 ms of play at the start tempo."""
    return b'L02 ' + (b'CDEFGAB' * (n // 7 + 1))[:n]


def parse_log(text):
    """The log's lines as (pass, ms, fields after the stamp)."""
    rows = []
    for line in text.splitlines():
        f = line.split(' ')
        rows.append((int(f[0]), int(f[1]), f[2:]))
    return rows


class Live(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='quavlo-faults-')
        os.chmod(self.dir, 0o777)  # another user (the stop-file cases) plays in it too
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.dir)
        self.log = os.path.join(self.dir, 'play.log')
        self.stop_path = os.path.join(self.dir, 'qvstop.dat')

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, 'wb') as f:
            f.write(data)
        os.chmod(path, 0o644)
        return path

    def start(self, args, stdin=subprocess.DEVNULL, user_prefix=(), controlling_terminal=False):
        def take_terminal():  # stdin, a terminal, becomes the new session's controlling one
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
        return subprocess.Popen(list(user_prefix) + [QUAVLO] + list(args), stdin=stdin,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env,
                                start_new_session=controlling_terminal,
                                preexec_fn=take_terminal if controlling_terminal else None)

    def read_log(self):
        with open(self.log, encoding='utf-8') as f:
            return f.read()

    def assert_silenced_at_end(self, rows, kind):
        """The log ends in the closing silence (controllers 120, 121 and 123 with value 0 on
        every channel) and the end line; every note switched on was switched off before."""
        self.assertEqual(rows[-1][2][:2], ['end', kind])
        silence = [r[2][:3] for r in rows[-49:-1]]
        self.assertEqual(silence, [[str(176 + c), str(cc), '0'] for c in range(16)
                                   for cc in (120, 121, 123)], rows[-49:])
        sounding = set()
        for _, _, f in rows[:-49]:
            if f[0] in ('message', 'reanchor'):
                continue
            status, d1, d2 = int(f[0]), int(f[1]), int(f[2])
            if 144 <= status < 160 and d2 > 0:
                sounding.add((status - 144, d1))
            elif 128 <= status < 144 or (144 <= status < 160 and d2 == 0):
                sounding.discard((status & 15, d1))
        # The notes still on are exactly what the silence switches off: it covers all of them.
        return sounding


class BoxSignals(Live):
    """A "!M" box on a terminal waits for Enter; a signal then ends play at once: no command
    after the box is read, all 16 channels are silenced, the status is 128 + the signal."""

    SONG = song_text([b'@0 L04 C !MWait here\x1b[2J\x9d* D E',
                      b'@1 L04 E F G A', b'@2 L04 G A B C'])

    def play_to_box(self, controlling=False):
        song = self.write('box.dat', self.SONG)
        master, slave = pty.openpty()
        proc = self.start(['--quiet', '--log', self.log, song], stdin=slave,
                          controlling_terminal=controlling)
        os.close(slave)
        seen = b''
        deadline = time.monotonic() + TIMEOUT
        while PROMPT not in seen:
            self.assertLess(time.monotonic(), deadline, seen)
            ready, _, _ = select.select([proc.stderr], [], [], 1)
            if ready:
                chunk = os.read(proc.stderr.fileno(), 4096)
                self.assertTrue(chunk, 'stderr closed before the box: %r' % seen)
                seen += chunk
        time.sleep(0.3)  # the box really waits: play is held
        self.assertIsNone(proc.poll())
        return proc, master, seen

    def test_signals_while_the_box_waits(self):
        # The last case closes the terminal, the player's controlling one: the system
        # sends it SIGHUP.
        for name, status in (('SIGINT', 130), ('SIGTERM', 143), ('SIGHUP', 129),
                             ('terminal closed', 129)):
            with self.subTest(signal=name):
                proc, master, seen = self.play_to_box(controlling=name == 'terminal closed')
                sent = time.monotonic()
                if name == 'terminal closed':
                    os.close(master)
                else:
                    proc.send_signal(getattr(signal, name))
                    os.close(master)
                _, err = proc.communicate(timeout=TIMEOUT)
                self.assertLess(time.monotonic() - sent, 5, 'the signal did not end play at once')
                self.assertEqual(proc.returncode, status, seen + err)
                # The text reached the terminal escaped.
                self.assertIn(b'!M: WAIT HERE\\x1B[2J\\x9D', seen)
                rows = parse_log(self.read_log())
                box = [i for i, r in enumerate(rows) if r[2][0] == 'message']
                self.assertEqual(len(box), 1, rows)
                self.assertEqual(rows[box[0]][2][1:-1], ['WAIT', 'HERE\\x1B[2J\\x9D'])
                # Notes of three channels sounded when the box came; nothing is sent after
                # it but the closing silence, in the same pass.
                sounding = self.assert_silenced_at_end(rows, 'interrupted')
                self.assertEqual({c for c, _ in sounding}, {0, 1, 2})
                self.assertEqual(len(rows) - 1 - 48, box[0] + 1, rows[box[0]:])
                self.assertEqual({r[0] for r in rows[box[0]:]}, {rows[box[0]][0]})

    def test_enter_lets_the_song_play_on(self):
        proc, master, _ = self.play_to_box()
        os.write(master, b'\n')
        _, err = proc.communicate(timeout=TIMEOUT)
        os.close(master)
        self.assertEqual(proc.returncode, 0, err)
        rows = parse_log(self.read_log())
        self.assert_silenced_at_end(rows, 'finished')
        box = [i for i, r in enumerate(rows) if r[2][0] == 'message'][0]
        self.assertIn(['144', '62', '127'], [r[2][:3] for r in rows[box:]])  # the D after it
        # The box waited: the schedule moved by the time it was open, at the box's stamp.
        self.assertEqual(rows[box + 1][:2], rows[box][:2])
        self.assertEqual(rows[box + 1][2][0], 'reanchor')
        self.assertGreaterEqual(int(rows[box + 1][2][1]), 300000)  # the 0.3 s it was held


class FailingLog(Live):
    def test_a_log_on_a_full_disk_warns_once_and_play_goes_on(self):
        # /dev/full accepts the open and fails every write with ENOSPC: the log fails while
        # the song plays (16 voices send far more than one buffer of lines in its 2 s).
        song = self.write('busy.dat', song_text([b'@%X ' % v + notes(100) for v in range(16)]))
        began = time.monotonic()
        proc = self.start(['--quiet', '--log', '/dev/full', song])
        _, err = proc.communicate(timeout=TIMEOUT)
        took = time.monotonic() - began
        self.assertEqual(proc.returncode, 1, err)
        warning = (b'quavlo: warning: cannot write the log file /dev/full: No space left on '
                   b'device; play goes on without it')
        self.assertEqual(err.count(warning), 1, err)
        self.assertEqual(err.count(b'log file'), 1, err)
        self.assertGreaterEqual(took, 1.9, 'play did not go on to the end of the song')


class UnwritableLog(Live):
    def files(self):
        return sorted(set(os.listdir(self.dir)) - {'quavlo.lock'})

    def test_a_log_that_cannot_be_opened_ends_before_play(self):
        song = self.write('ok.dat', song_text([notes(4)]))
        os.mkdir(os.path.join(self.dir, 'adir'))
        for log in (os.path.join(self.dir, 'nosuch', 'play.log'), os.path.join(self.dir, 'adir')):
            with self.subTest(log=log):
                before = self.files()
                proc = self.start(['--quiet', '--log', log, song])
                out, err = proc.communicate(timeout=TIMEOUT)
                self.assertEqual(proc.returncode, 1, err)
                self.assertEqual(out, b'')
                self.assertIn(('quavlo: cannot write the log file ' + log).encode(),
                              err.splitlines())
                self.assertEqual(self.files(), before)  # nothing made (bar the lock)
                self.assertFalse(os.path.exists(self.stop_path))  # no play began


class BadSongFiles(Live):
    """In live play a song that cannot be loaded ends before any output is opened: one line
    that names the file, exit status 1, and no log file left behind."""

    def test_bad_song_files_refused_before_play(self):
        huge = os.path.join(self.dir, 'huge.dat')
        with open(huge, 'wb') as f:
            f.truncate(16 * 1024 * 1024 + 1)
        cases = [
            (os.path.join(self.dir, 'nosuch.dat'),
             'cannot open the song file: No such file or directory', False),
            (self.dir, 'cannot open the song file: it is a directory', False),
            (huge, 'the file is larger than 16 MiB, far beyond any song', False),
            (self.write('cut.dat', b'T\r\nL02 C !MA message cut sho'),
             'section 0, voice 0, offset 6: "!M" message has no closing "*"', True),
        ]
        # The error line names the file, and for a failure in play its line and column.
        where = {True: ':2:7: error: ', False: ': error: '}
        for path, reason, in_play in cases:
            with self.subTest(path=os.path.basename(path)):
                proc = self.start(['--quiet', '--log', self.log, path])
                out, err = proc.communicate(timeout=TIMEOUT)
                self.assertEqual(proc.returncode, 1, err)
                self.assertEqual(out, b'')
                self.assertIn((path + where[in_play] + reason).encode(), err.splitlines())
                if not in_play:  # refused before play: no log begun
                    self.assertFalse(os.path.exists(self.log))
                    self.assertEqual(err.decode().splitlines(), [path + where[in_play] + reason])
                else:  # failed in play: the log ends in the failure, all channels silenced
                    log = self.read_log()
                    self.assert_silenced_at_end(parse_log(log), 'failure')
                    self.assertTrue(log.endswith(' end failure ' + reason + '\n'), log)
                    os.remove(self.log)


class NotRegularFiles(Live):
    """A song or a log that is no regular file is refused before the instance lock: a FIFO's
    open or read waits for another program, which held the lock for ever. Each ends at once
    with status 1 and one line, and the next player is not kept out."""

    def test_fifos_pipes_and_devices_refused_before_the_lock(self):
        song = self.write('ok.dat', song_text([notes(4)]))
        fifo = os.path.join(self.dir, 'fifo')
        os.mkfifo(fifo)
        as_fifo = ': it is a FIFO, not a regular file'
        song_error = fifo + ': error: cannot open the song file' + as_fifo
        log_error = 'quavlo: cannot write the log file %s' + as_fifo
        # (arguments, the one line on stderr, how the test holds the FIFO open meanwhile)
        cases = [
            ([fifo], song_error, None),  # no writer: the open waited
            ([fifo], song_error, os.O_RDWR),  # a writer that never writes: the read waited
            (['/dev/stdin'], '/dev/stdin: error: cannot open the song file: it is a device, not a '
                             'regular file', None),  # /dev/null here
            (['--log', fifo, song], log_error % fifo, None),  # no reader: the open waited
            (['--log', fifo, song], log_error % fifo, os.O_RDONLY),  # a reader
            (['--log', '/dev/stdout', song], log_error % '/dev/stdout', None),  # a pipe
        ]
        for args, line, hold in cases:
            with self.subTest(args=args, hold=hold):
                held = os.open(fifo, hold | os.O_NONBLOCK) if hold is not None else None
                try:
                    began = time.monotonic()
                    proc = self.start(['--quiet'] + args)
                    try:
                        out, err = proc.communicate(timeout=10)
                    except subprocess.TimeoutExpired:
                        proc.kill()
                        proc.communicate()
                        self.fail('the player waited on the FIFO')
                finally:
                    if held is not None:
                        os.close(held)
                self.assertLess(time.monotonic() - began, 5)
                self.assertEqual(proc.returncode, 1, err)
                self.assertEqual(err.decode().splitlines(), [line])
                self.assertFalse(os.path.exists(self.stop_path))  # no play began
                # The lock is free: the next player plays.
                proc = self.start(['--quiet', '--log', self.log, song])
                _, err = proc.communicate(timeout=TIMEOUT)
                self.assertEqual(proc.returncode, 0, err)
                self.assertEqual(parse_log(self.read_log())[-1][2], ['end', 'finished'])

    def test_a_log_may_be_a_character_device(self):
        song = self.write('ok.dat', song_text([notes(4)]))
        proc = self.start(['--quiet', '--log', '/dev/null', song])
        _, err = proc.communicate(timeout=TIMEOUT)
        self.assertEqual(proc.returncode, 0, err)
        self.assertNotIn(b'log file', err)


class BrokenPipes(Live):
    """A write to a pipe whose reader has gone fails instead of killing the player (SIGPIPE)
    in the middle of play with notes sounding."""

    def test_trace_to_a_closed_pipe_ends_with_one_line(self):
        # Ten hours of play at 573 ms a tick: the trace ends soon after the pipe closes.
        song = self.write('long.dat', song_text([b'T01 LFF C,FF,FF']))
        proc = self.start(['--trace', song])
        proc.stdout.read(10)
        proc.stdout.close()
        _, err = proc.communicate(timeout=TIMEOUT)
        self.assertEqual(proc.returncode, 1, err)
        self.assertEqual(err, b'quavlo: cannot write the trace to standard output\n')

    def test_stderr_closed_during_play_leaves_play_to_its_end(self):
        # The stop-signal path is a directory: its warning goes to stderr at tick 50, when
        # the reader of stderr has long gone.
        os.mkdir(self.stop_path)
        song = self.write('busy.dat', song_text([b'@%X ' % v + notes(60) for v in range(4)]))
        # A soundfont that is not there: the output that plays in silence opens no audio or
        # MIDI library, and those happen to block SIGPIPE on the playing thread.
        proc = self.start(['--quiet', '--soundfont', self.dir + '/none.sf2', '--log', self.log,
                           song])
        proc.stderr.close()
        proc.wait(timeout=TIMEOUT)
        proc.stdout.close()
        self.assertEqual(proc.returncode, 0)
        self.assert_silenced_at_end(parse_log(self.read_log()), 'finished')


def as_other_user():
    """When run as root: the prefix that runs a command as nobody, else None. As another user
    quavlo's own files are its, and root's are another user's."""
    if os.geteuid() != 0:
        return ()
    setpriv = shutil.which('setpriv')
    if not setpriv:
        return None
    prefix = (setpriv, '--reuid=nobody', '--regid=nogroup', '--clear-groups')
    if subprocess.run(list(prefix) + ['true'], stderr=subprocess.DEVNULL).returncode != 0:
        return None
    return prefix


class StopFile(Live):
    """The stop-signal file is used only as a regular file of the player's own user: anything
    else is refused with one warning, over all the polls, and play goes on to its end."""

    def play(self, ticks, prefix=()):
        song = self.write('song.dat', song_text([notes(ticks // 2)]))
        proc = self.start(['--quiet', '--log', self.log, song], user_prefix=prefix)
        _, err = proc.communicate(timeout=TIMEOUT)
        return proc.returncode, err

    def remove_stop_path(self):
        if os.path.isdir(self.stop_path) and not os.path.islink(self.stop_path):
            os.rmdir(self.stop_path)
        elif os.path.lexists(self.stop_path):
            os.remove(self.stop_path)

    def test_refused_stop_files(self):
        prefix = as_other_user()
        if prefix is None:
            self.skipTest('running as root and cannot run as another user')

        def own(path):  # the player's own, so that only its kind is wrong
            if prefix:
                nobody = pwd.getpwnam('nobody')
                os.chown(path, nobody.pw_uid, nobody.pw_gid)

        def directory():
            os.mkdir(self.stop_path, 0o700)
            own(self.stop_path)

        def fifo():
            os.mkfifo(self.stop_path, 0o600)
            own(self.stop_path)

        def foreign(mode):
            def make():
                with open(self.stop_path, 'wb') as f:
                    f.write(b'\x01')
                os.chmod(self.stop_path, mode)
            return make

        cases = [(directory, 'it is not a regular file'), (fifo, 'it is not a regular file')]
        if os.geteuid() == 0:  # these files are root's: another user's to the player
            cases += [(foreign(0o666), 'it belongs to another user'),
                      (foreign(0o600), 'Permission denied')]
        for make, why in cases:
            with self.subTest(case=make.__name__, why=why):
                self.addCleanup(self.remove_stop_path)
                self.remove_stop_path()
                make()
                before = os.lstat(self.stop_path)
                status, err = self.play(160, prefix)  # three polls, at 50, 100 and 150
                self.assertEqual(status, 0, err)
                warning = 'quavlo: warning: not using the stop-signal file %s: %s' % (
                    self.stop_path, why)
                self.assertEqual(err.decode().count(warning), 1, err)
                self.assertEqual(err.decode().count('stop-signal'), 1, err)
                rows = parse_log(self.read_log())
                self.assert_silenced_at_end(rows, 'finished')
                after = os.lstat(self.stop_path)
                self.assertEqual(stat.S_IFMT(after.st_mode), stat.S_IFMT(before.st_mode))
                self.assertEqual(after.st_uid, before.st_uid)
                if stat.S_ISREG(after.st_mode):
                    with open(self.stop_path, 'rb') as f:
                        self.assertEqual(f.read(), b'\x01')  # another user's byte untouched
                os.remove(self.log)

    def test_a_request_written_between_two_polls_is_answered_at_the_next(self):
        song = self.write('long.dat', song_text([notes(1000)]))  # 20 s unless stopped
        proc = self.start(['--quiet', '--log', self.log, song])
        deadline = time.monotonic() + TIMEOUT
        while not os.path.exists(self.stop_path):  # the first poll, at tick 50, creates it
            self.assertLess(time.monotonic(), deadline)
            self.assertIsNone(proc.poll())
            time.sleep(0.01)
        # Written after the poll of tick 50 made the file: taken at that poll, or at the next.
        with open(self.stop_path, 'r+b') as f:
            f.write(b'\x01')
        _, err = proc.communicate(timeout=TIMEOUT)
        self.assertEqual(proc.returncode, 0, err)
        with open(self.stop_path, 'rb') as f:
            self.assertEqual(f.read(), b'\x00')  # answered: 0 written over the request
        rows = parse_log(self.read_log())
        self.assert_silenced_at_end(rows, 'stopped')
        self.assertIn(int(rows[-1][0]), (50, 100), rows[-1])
        end_pass = rows[-1][0]
        self.assertEqual(end_pass % 50, 0, rows[-1])
        self.assertGreaterEqual(end_pass, 100, rows[-1])


if __name__ == '__main__':
    QUAVLO = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=1)
