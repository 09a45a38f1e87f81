# SPDX-License-Identifier: MIT
"""The notice window and the "!M" box in a real X server (Xvfb), and their fallbacks.

argv[1] is the quavlo binary. The window tests skip without xvfb-run, xdotool, xwininfo,
xprop or xclip (scripts/install-deps.sh installs them) and in a build without windows; the
terminal tests always run. There is no window manager: windows are the bare client windows, and key
presses go to the window that has been given the input focus.
"""

import ctypes
import fcntl
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

QUAVLO = None
NOTICE = ("This song requires a newer version of QUAVLO Please update your QUAVLO using the "
          "URL below.")
ADDRESS = None  # the address built in, as --help gives it
SCREEN_W, SCREEN_H = 1024, 768
BUILT_WITH_WINDOWS = not os.environ.get("QUAVLO_BUILT_WITHOUT_WINDOWS")
TOOLS = ("xvfb-run", "xdotool", "xwininfo", "xprop", "xclip")


def song(title, text):
    """A song file's bytes: the title line in Windows-1252, then the text."""
    return title + b"\r\n" + text.encode("ascii") + b"\r\n"


class Player:
    """One live player in its own folder, so that its lock and stop file are its own."""

    def __init__(self, data, args=(), env=None):
        self.dir = tempfile.TemporaryDirectory()
        path = os.path.join(self.dir.name, "song.dat")
        with open(path, "wb") as f:
            f.write(data)
        self.log = os.path.join(self.dir.name, "play.log")
        full = dict(env if env is not None else os.environ)
        full["XDG_RUNTIME_DIR"] = self.dir.name
        full["JACK_NO_START_SERVER"] = "1"
        self.proc = subprocess.Popen(
            [QUAVLO, "--quiet", "--log", self.log, *args, path], env=full,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def wait(self, timeout=20):
        """Exit status, stdout and stderr, without the synth's line about a missing sound
        device (these machines have none; the tests here are about the windows)."""
        out, err = self.proc.communicate(timeout=timeout)
        err = "".join(line for line in err.decode("utf-8", "replace").splitlines(True)
                      if "no audio output for the built-in synth" not in line)
        return self.proc.returncode, out.decode(), err

    def running_after(self, seconds):
        time.sleep(seconds)
        return self.proc.poll() is None

    def log_lines(self):
        with open(self.log, encoding="utf-8") as f:
            return f.read().splitlines()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate()
        self.dir.cleanup()


def run(*cmd, check=True):
    return subprocess.run(cmd, check=check, capture_output=True, text=True, timeout=20).stdout


def find_window(player, name_regex=None, timeout=15):
    """The id of the player's window whose name matches (any, without a name), once mapped."""
    how = ("--name", name_regex) if name_regex is not None else ("--class", "^quavlo$")
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        ids = run("xdotool", "search", "--onlyvisible", *how, check=False).split()
        if ids:
            return int(ids[0])
        if player.proc.poll() is not None:
            raise AssertionError("the player ended without a window: %r" % (player.wait(),))
        time.sleep(0.05)
    raise AssertionError("no window %r" % (how,))


def geometry(wid):
    info = {}
    for line in run("xwininfo", "-id", str(wid)).splitlines():
        key, _, value = line.strip().partition(":")
        info[key] = value.strip()
    return (int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"]),
            int(info["Width"]), int(info["Height"]))


def utf8_name(wid):
    """The window's caption as window managers show it (_NET_WM_NAME), None when unset."""
    out = subprocess.run(["xprop", "-id", str(wid), "_NET_WM_NAME"], check=True, timeout=20,
                         capture_output=True, env=dict(os.environ, LC_ALL="C.UTF-8"))
    text = out.stdout.decode("utf-8")
    if "=" not in text:
        return None
    return text.partition("=")[2].strip()[1:-1]  # "" for the empty caption, printed bare


def focus(wid):
    # Without a window manager the pointer decides where keys go: put it inside as well.
    run("xdotool", "mousemove", "--window", str(wid), "5", "5")
    run("xdotool", "windowfocus", "--sync", str(wid))


def keys(*names):
    run("xdotool", "key", "--delay", "50", *names)
    time.sleep(0.2)


def close_box(wid):
    """What a window manager's close box does: a WM_DELETE_WINDOW message to the window."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    dpy = x11.XOpenDisplay(os.environ["DISPLAY"].encode())
    ev = Event()
    ev.xclient.type = 33  # ClientMessage
    ev.xclient.window = wid
    ev.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    ev.xclient.format = 32
    ev.xclient.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(dpy, wid, 0, 0, ctypes.byref(ev))
    x11.XFlush(dpy)
    x11.XCloseDisplay(dpy)


def start_xvfb():
    """xvfb-run with a server of its own: (process, DISPLAY, XAUTHORITY). Ending the process's
    stdin stops it.

    xvfb-run -a is not safe to start in parallel: two servers can end up on one display
    number, and a client then reaches the other one. So the starts here take turns under a
    lock, try display numbers away from the usual :99 up, and make sure that the server on
    the number is the one this xvfb-run started (its pid in the display's lock file).
    -noreset, because by default the server resets when its last client goes and refuses
    connections meanwhile, as between two players.
    """
    with open(os.path.join(tempfile.gettempdir(), "quavlo-xvfb-start.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        for attempt in range(50):
            number = 300 + (os.getpid() + 7 * attempt) % 600
            if os.path.exists("/tmp/.X%d-lock" % number):
                continue
            xvfb = subprocess.Popen(
                ["xvfb-run", "-n", str(number), "-s",
                 "-noreset -screen 0 %dx%dx24" % (SCREEN_W, SCREEN_H),
                 "sh", "-c", 'echo "$DISPLAY $XAUTHORITY"; exec cat >/dev/null'],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                text=True)
            started = xvfb.stdout.readline().split()
            if started and server_parent(number) == xvfb.pid:
                return xvfb, started[0], started[1]
            xvfb.stdin.close()
            xvfb.wait(timeout=20)
    raise AssertionError("could not start Xvfb")


def server_parent(number):
    """The parent pid of the X server that holds display :number, None when there is none."""
    try:
        with open("/tmp/.X%d-lock" % number) as f:
            pid = int(f.read().strip())
        with open("/proc/%d/stat" % pid) as f:
            return int(f.read().rpartition(")")[2].split()[1])
    except (OSError, ValueError):
        return None


@unittest.skipUnless(BUILT_WITH_WINDOWS, "built without windows")
@unittest.skipUnless(all(shutil.which(t) for t in TOOLS), "needs " + ", ".join(TOOLS))
class WindowTest(unittest.TestCase):
    """One Xvfb for the class; each test starts its own players on it."""

    @classmethod
    def setUpClass(cls):
        cls.saved_env = dict(os.environ)
        cls.xvfb, display, xauth = start_xvfb()
        os.environ["DISPLAY"] = display
        os.environ["XAUTHORITY"] = xauth
        os.environ.pop("WAYLAND_DISPLAY", None)

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.stdin.close()  # ends the cat; xvfb-run then stops its server
        cls.xvfb.wait(timeout=20)
        os.environ.clear()
        os.environ.update(cls.saved_env)

    def player(self, data, args=(), env=None):
        p = Player(data, args, env)
        self.addCleanup(p.close)
        return p

    def notice(self, title, env=None):
        p = self.player(song(title, "C Y06"), env=env)
        wid = find_window(p, "^Needs v6" if title else None)
        focus(wid)
        return p, wid

    def assert_ends_with_newer_version(self, p):
        status, _, err = p.wait()
        self.assertEqual(status, 4, err)
        self.assertNotIn(NOTICE, err)  # the window said it
        self.assertEqual(p.log_lines()[-1], "13 130 end newer-version")

    def test_notice_window_look_and_stop_from_the_keyboard(self):
        p, wid = self.notice(b"Needs v6 \x80\xe9")
        x, y, w, h = geometry(wid)
        self.assertEqual((w, h), (271, 76))
        self.assertLessEqual(abs(x - (SCREEN_W - 271) // 2), 1)
        self.assertLessEqual(abs(y - (SCREEN_H - 76) // 2), 1)
        self.assertEqual(utf8_name(wid), "Needs v6 \u20ac\u00e9")  # the title, from Windows-1252
        hints = run("xprop", "-id", str(wid), "WM_NORMAL_HINTS", "_MOTIF_WM_HINTS")
        self.assertIn("minimum size: 271 by 76", hints)
        self.assertIn("maximum size: 271 by 76", hints)
        # The Motif functions: move and close only, no resize, minimise or maximise.
        self.assertIn("= 0x3, 0x24,", hints)
        keys("Escape")
        self.assertTrue(p.running_after(0.3), "Escape must not end the notice")
        keys("Return")  # Stop has the focus
        self.assert_ends_with_newer_version(p)

    def test_stop_runs_on_space_too(self):
        p, _ = self.notice(b"Needs v6")
        keys("space")
        self.assert_ends_with_newer_version(p)

    def test_tab_order_and_the_address_copied_but_not_edited(self):
        env = dict(os.environ, QUAVLO_DOWNLOAD_URL="https://quavlo.example/test/\u00e4")
        p, _ = self.notice(b"Needs v6", env)
        keys("Tab")  # Label1 takes no focus: Text1 has it, its text selected
        keys("z", "BackSpace", "Delete", "ctrl+c")
        self.assertEqual(run("xclip", "-o", "-selection", "clipboard"),
                         "https://quavlo.example/test/\u00e4")
        keys("Return")
        self.assertTrue(p.running_after(0.3), "Enter in Text1 must not end the notice")
        keys("Tab", "Return")  # Close
        self.assert_ends_with_newer_version(p)

    def test_close_by_mouse_and_by_close_box(self):
        for how in ("click Close", "close box"):
            with self.subTest(how):
                p, wid = self.notice(b"")  # an empty title line: an empty caption
                self.assertEqual(utf8_name(wid), "")
                if how == "click Close":
                    run("xdotool", "mousemove", "--window", str(wid), "136", "64", "click", "1")
                else:
                    close_box(wid)
                self.assert_ends_with_newer_version(p)

    def test_message_box_holds_play_until_closed_with_enter(self):
        p = self.player(song(b"Message", "CL20 !MHELLO & @WORLD*CD"))
        wid = find_window(p, "^!M$")
        self.assertEqual(utf8_name(wid), "!M")
        held = time.monotonic()
        self.assertTrue(p.running_after(1.0), "play must wait for the box")
        focus(wid)
        keys("Return")
        status, _, err = p.wait()
        held = time.monotonic() - held
        self.assertEqual(status, 0, err)
        lines = p.log_lines()
        at = [line.rpartition(" ")[0] for line in lines].index("13 120 message HELLO & @WORLD")
        self.assertEqual(lines[-1], "77 770 end finished")
        # The schedule moved by the time the box was open (at least the second waited here),
        # as the reanchor line after it says; the send times are as measured.
        anchor = lines[at + 1].split()
        self.assertEqual(anchor[:3], ["13", "120", "reanchor"])
        lost = int(anchor[3])
        self.assertGreater(lost, 1.0e6)
        # The notes after the box keep their schedule from the moment it closed: the clock
        # stands still while the box is open, so nothing is rushed out to catch up.
        after = [line.split() for line in lines[at + 2:-1]]
        self.assertEqual([" ".join(f[:5]) for f in after[:4]],
                         ["13 120 128 60 0", "13 120 144 60 127", "45 440 128 60 0",
                          "45 440 144 62 127"])
        self.assertGreater(held, 1.0)
        for fields in after:
            late = int(fields[5]) - int(fields[1]) * 1000 - lost
            self.assertGreaterEqual(late, 0, fields)
            self.assertLess(late, 500000, fields)

    def test_message_box_closes_every_way_a_box_does(self):
        for how in ("space", "Escape", "close box"):
            with self.subTest(how):
                p = self.player(song(b"M", "C !MHI*D"))
                wid = find_window(p, "^!M$")
                focus(wid)
                if how == "close box":
                    close_box(wid)
                else:
                    keys(how)
                status, _, err = p.wait()
                self.assertEqual(status, 0, err)
                self.assertEqual(p.log_lines()[-1], "25 250 end finished")

    def test_a_stop_signal_ends_an_open_window(self):
        cases = [
            ("notice", song(b"Needs v6", "C Y06"), "^Needs v6", "13 130 end newer-version"),
            # In the box's own pass, at its time: nothing after the box is read.
            ("!M box", song(b"M", "C !MHI*D"), "^!M$", "13 120 end interrupted"),
        ]
        for name, data, caption, last in cases:
            with self.subTest(name):
                p = self.player(data)
                find_window(p, caption)
                p.proc.terminate()
                status, _, err = p.wait(timeout=5)
                self.assertEqual(status, 143, err)
                self.assertEqual(p.log_lines()[-1], last)

    def test_no_gui_keeps_to_the_terminal_on_a_display(self):
        cases = [
            ("notice", song(b"Needs v6", "C Y06"), 4, NOTICE + "\n" + ADDRESS + "\n"),
            ("!M box", song(b"M", "C !MHI THERE*D"), 0, "!M: HI THERE\n"),
        ]
        for name, data, want, said in cases:
            with self.subTest(name):
                p = self.player(data, ("--no-gui",))
                status, _, err = p.wait()
                self.assertEqual(status, want, err)
                self.assertIn(said, err)


class TerminalTest(unittest.TestCase):
    """Without a window system the notice and the "!M" box go to stderr."""

    def test_fallbacks_to_the_terminal(self):
        y06 = song(b"Needs v6", "C Y06")
        bare = {k: v for k, v in os.environ.items()
                if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QUAVLO_DOWNLOAD_URL")}
        unopenable = dict(bare, DISPLAY=":999")
        mirror = "https://mirror.example/quavlo/"
        # name, song, arguments, environment, exit status, on stderr
        cases = [
            ("no display", y06, (), bare, 4, NOTICE + "\n" + ADDRESS + "\n"),
            ("a display that cannot be opened", y06, (), unopenable, 4,
             ("quavlo: cannot open the display :999; no windows\n" if BUILT_WITH_WINDOWS else "")
             + NOTICE + "\n" + ADDRESS + "\n"),
            ("--no-gui does not try the display", y06, ("--no-gui",), unopenable, 4,
             NOTICE + "\n" + ADDRESS + "\n"),
            ("the address from the environment", y06, (),
             dict(bare, QUAVLO_DOWNLOAD_URL=mirror), 4, NOTICE + "\n" + mirror + "\n"),
            ("an empty address is the one built in", y06, (),
             dict(bare, QUAVLO_DOWNLOAD_URL=""), 4, NOTICE + "\n" + ADDRESS + "\n"),
            ("!M without a display", song(b"M", "C !MHI THERE*D"), (), bare, 0,
             "!M: HI THERE\n"),
        ]
        for name, data, args, env, want, said in cases:
            with self.subTest(name):
                p = Player(data, args, env)
                self.addCleanup(p.close)
                status, _, err = p.wait()
                self.assertEqual(status, want, err)
                self.assertIn(said, err)
                if "--no-gui" in args:
                    self.assertNotIn("display", err)
                if want == 4:
                    self.assertEqual(p.log_lines()[-1], "13 130 end newer-version")

    def test_trace_never_opens_a_window(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "song.dat")
            with open(path, "wb") as f:
                f.write(song(b"Needs v6", "C !MHI*Y06"))
            r = subprocess.run([QUAVLO, "--trace", path], capture_output=True, text=True,
                               timeout=20, env=dict(os.environ, DISPLAY=":999"))
        self.assertEqual(r.returncode, 4)
        self.assertIn("13 120 message HI\n", r.stdout)
        self.assertTrue(r.stdout.endswith("13 130 end newer-version\n"), r.stdout[-200:])
        self.assertEqual(r.stderr, "")  # no display tried, no notice printed


if __name__ == "__main__":
    QUAVLO = os.path.abspath(sys.argv.pop(1))
    help_lines = run(QUAVLO, "--help").splitlines()
    ADDRESS = help_lines[[i for i, line in enumerate(help_lines)
                          if "(CMake cache variable QUAVLO_DOWNLOAD_URL):" in line][0] + 1].strip()
    unittest.main()
