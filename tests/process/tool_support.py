# SPDX-License-Identifier: MIT
"""Helpers for the process tests of the song tools: run the program, read its trace."""
import os
import subprocess
import sys
import tempfile

PROGRAM = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else None
REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
TIMGM = '/usr/share/sounds/sf2/TimGM6mb.sf2'


def use_debian_python(module):
    """Debian's python3-mido lives with /usr/bin/python3; another python3 may come first."""
    try:
        __import__(module)
    except ImportError:
        if os.path.realpath(sys.executable) != os.path.realpath('/usr/bin/python3') and \
                os.path.exists('/usr/bin/python3'):
            os.execv('/usr/bin/python3', ['/usr/bin/python3'] + sys.argv)
        raise


def song_file(directory, name, text, title=b'Test'):
    """A song file of a title line and song text (bytes, Windows-1252), with CR LF."""
    path = os.path.join(directory, name)
    with open(path, 'wb') as f:
        f.write(title + b'\r\n' + text + b'\r\n')
    return path


def run(*args, env=None):
    e = dict(os.environ)
    if env:
        e.update(env)
    return subprocess.run([PROGRAM, *args], capture_output=True, env=e, timeout=60)


def trace(song):
    """The trace's messages as (ms, status, d1, d2), and the end line's time in ms."""
    out = run('--trace', song).stdout.decode()
    messages, end = [], None
    for line in out.splitlines():
        parts = line.split(' ')
        if parts[2] == 'end':
            end = int(parts[1])
        elif parts[2] != 'message':
            messages.append(tuple(int(p) for p in parts[1:5]))
    return messages, end


def carried(message):
    _, status, d1, d2 = message
    return 0x80 <= status < 0xF0 and d1 <= 127 and d2 <= 127


def temp_dir():
    return tempfile.TemporaryDirectory(prefix='quavlo-test-')
