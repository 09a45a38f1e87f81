# SPDX-License-Identifier: MIT
"""Helpers for the tests that run quavlo as a real process.

Every test gets a fresh runtime folder (XDG_RUNTIME_DIR), so its stop-signal file and its
instance lock are its own, and a fresh working folder.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

QUAVLO = None  # the program's path, from the command line


def main():
    global QUAVLO
    if len(sys.argv) < 2:
        sys.exit("usage: %s PATH_TO_QUAVLO [unittest options]" % sys.argv[0])
    QUAVLO = os.path.abspath(sys.argv.pop(1))
    unittest.main()


def song_bytes(*voices_by_section, title="Test"):
    """A song file: the title line, then the sections (each a list of voices), CR LF lines."""
    text = "\u00fe".join("|".join(voices) for voices in voices_by_section)
    return (title + "\r\n" + text + "\r\n").encode("cp1252")


# Tempo FF: a tick of ceil(573 / 255) = 3 ms. A note, then holds of 255 ticks each.
def long_song(holds):
    return song_bytes(["TFF L01 O4 C" + ",FF" * holds])


def short_song(ticks):
    """A one-voice song at 3 ms ticks that ends after about `ticks` ticks."""
    assert 2 <= ticks <= 255
    return song_bytes(["TFF L01 O4 C ,%02X" % (ticks - 1)])


# Live play in silence on any machine, at once: the built-in synth with a soundfont that is not
# there plays the song through silently, with one warning.
SILENT = ("--soundfont", "/nonexistent/quavlo-test-silent.sf2")

SILENCE = [(176 + c, cc, 0) for c in range(16) for cc in (120, 121, 123)]


class LiveTest(unittest.TestCase):
    """A test with its own runtime and working folders."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="quavlo-test-")
        self.runtime = os.path.join(self.dir, "run")
        self.work = os.path.join(self.dir, "work")
        os.mkdir(self.runtime, 0o700)
        os.mkdir(self.work)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime)
        self.env.pop("QUAVLO_SOUNDFONT", None)
        supp = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan.supp")
        lsan = self.env.get("LSAN_OPTIONS", "")
        self.env["LSAN_OPTIONS"] = (lsan + ":" if lsan else "") + "print_suppressions=0:suppressions=" + supp
        self.stop_path = os.path.join(self.runtime, "qvstop.dat")
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
            for stream in (p.stdout, p.stderr):
                if stream is not None:
                    stream.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.work, name)

    def write_song(self, data, name="song.dat"):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def start(self, *args, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, **kw):
        p = subprocess.Popen([QUAVLO, *args], cwd=self.work, env=self.env,
                             stdin=stdin, stdout=subprocess.PIPE, stderr=stderr, **kw)
        self.procs.append(p)
        return p

    def run_quavlo(self, *args, timeout=30):
        p = self.start(*args)
        out, err = p.communicate(timeout=timeout)
        return p.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")

    def remove_stop_file(self):
        if os.path.isdir(self.stop_path) and not os.path.islink(self.stop_path):
            os.rmdir(self.stop_path)
        elif os.path.lexists(self.stop_path):
            os.unlink(self.stop_path)

    def wait_for_lock(self, player, path=None, timeout=10.0):
        """Waits until the player holds its instance lock: a record lock of its process on
        the lock file, as /proc/locks lists it (looked at, never taken)."""
        path = path or os.path.join(self.runtime, "quavlo.lock")
        deadline = time.monotonic() + timeout
        while True:
            self.assertIsNone(player.poll(), "the player ended before it took its lock")
            try:
                inode = os.stat(path).st_ino
            except FileNotFoundError:
                inode = None
            if inode is not None:
                with open("/proc/locks") as f:
                    for line in f:
                        fields = line.split()
                        if ("POSIX" in fields and str(player.pid) in fields and
                                any(x.endswith(":%d" % inode) for x in fields)):
                            return
            if time.monotonic() > deadline:
                self.fail("the player did not take its lock")
            time.sleep(0.005)

    def wait_for_file(self, path, timeout=10.0):
        """Waits until `path` exists (the stop file appears at tick 50, once play runs)."""
        deadline = time.monotonic() + timeout
        while not os.path.lexists(path):
            if time.monotonic() > deadline:
                self.fail("%s did not appear" % path)
            time.sleep(0.005)


class StreamReader:
    """Reads a process's stream (its stderr, say) on a thread of its own, so that a test can
    wait for a line to appear while the process runs."""

    def __init__(self, stream):
        self._stream = stream
        self._seen = b""
        self._done = False
        self._cond = threading.Condition()
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        for chunk in iter(lambda: self._stream.read1(4096), b""):
            with self._cond:
                self._seen += chunk
                self._cond.notify_all()
        with self._cond:
            self._done = True
            self._cond.notify_all()

    def wait_for(self, text, count=1, timeout=10.0):
        """All read so far, once TEXT has appeared COUNT times; None if the stream ended first
        or TIMEOUT passed."""
        text = text.encode() if isinstance(text, str) else text
        with self._cond:
            self._cond.wait_for(lambda: self._seen.count(text) >= count or self._done,
                                timeout=timeout)
            return self._seen.decode("utf-8", "replace") if self._seen.count(text) >= count else None

    def so_far(self):
        """All read so far, without waiting."""
        with self._cond:
            return self._seen.decode("utf-8", "replace")

    def text(self, timeout=10.0):
        """All the stream held, once it has ended."""
        self._thread.join(timeout)
        with self._cond:
            return self._seen.decode("utf-8", "replace")


def read_log(path):
    """The lines of a --log file, split into fields."""
    with open(path, encoding="utf-8") as f:
        return [line.rstrip("\n").split(" ") for line in f]


def messages(log):
    """(pass, ms, status, data1, data2, micros) of each message line of a log."""
    out = []
    for f in log:
        if len(f) == 6 and f[2].isdigit():
            out.append(tuple(int(x) for x in f))
    return out


def run_on_terminal(args, timeout=30, **popen):
    """Runs a program with its stderr on a pseudo-terminal: its exit status and all it wrote
    there, as text."""
    import pty
    master, slave = pty.openpty()
    try:
        p = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=slave, **popen)
        os.close(slave)
        slave = None
        seen = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the other end closed
                break
            if not chunk:
                break
            seen += chunk
        p.wait(timeout=timeout)
        return p.returncode, seen.decode("utf-8", "replace")
    finally:
        os.close(master)
        if slave is not None:
            os.close(slave)


def have_programs(*names):
    return all(shutil.which(n) for n in names)
