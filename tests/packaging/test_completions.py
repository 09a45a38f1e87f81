# SPDX-License-Identifier: MIT
"""The bash, zsh and fish completions: each loads in its shell, offers exactly the options of
the program's --help, song files (*.dat) for the song and the right kind of file for an
option's value. A shell that is not installed is skipped (scripts/install-deps.sh --test
installs all three).

Usage: test_completions.py PROGRAM COMPLETIONS_DIR"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

PROGRAM = None
FOLDER = None
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"

# bash: the completion that the file registers for quavlo, run on a command line.
BASH = r"""
source "$BASH_COMPLETION" || exit 3
source "$FILE" || exit 3
spec=$(complete -p quavlo) || exit 4
fn=${spec#*-F } fn=${fn%% *}
line=$LINE
read -ra COMP_WORDS <<<"$line"
[[ $line == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) COMP_LINE=$line COMP_POINT=${#line}
"$fn" quavlo "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
"""

# zsh: an interactive shell in a pseudo-terminal with compinit and the completion in its
# fpath; every candidate that reaches compadd is written to $OUT, then a marker file after
# the completion has finished.
ZSH = r"""
zmodload zsh/zpty || exit 3
zpty z zsh -f -i
zpty -w z "PS1='' RPS1=''; fpath=($DIR \$fpath); autoload -U compinit; compinit -u -d $OUT.dump"
zpty -w z "compadd() { local -a m; builtin compadd -O m \"\$@\"; print -rl -- \$m >>| $OUT; builtin compadd \"\$@\"; }"
zpty -w z ": >| $OUT; print -r ready >| $OUT.ready"
for i in {1..100}; do [[ -e $OUT.ready ]] && break; sleep 0.05; done
zpty -w -n z "$LINE"$'\t'
zpty -w z $'\C-e\C-u'"print -r done >| $OUT.done"
for i in {1..100}; do [[ -e $OUT.done ]] && break; sleep 0.05; done
zpty -d z
[[ -e $OUT.done ]] || exit 5
cat $OUT
"""


def help_options():
    text = subprocess.run([PROGRAM, "--help"], check=True, capture_output=True,
                          text=True).stdout
    options = set()
    for line in text.splitlines():
        m = re.match(r"^  (-\S*(?:,? -\S*)*)", line)
        if m:
            options.update(word.split(" ")[0] for word in m.group(1).split(", "))
    return options


class Shells:
    """Runs each shell's completion on a command line in a folder of sample files."""

    def __init__(self, folder):
        self.cwd = folder

    def bash(self, line):
        env = dict(os.environ, BASH_COMPLETION=BASH_COMPLETION,
                   FILE=os.path.join(FOLDER, "quavlo.bash"), LINE=line)
        out = subprocess.run(["bash", "--norc", "--noprofile", "-c", BASH], cwd=self.cwd,
                             env=env, capture_output=True, text=True, timeout=30)
        assert out.returncode == 0, out.stderr
        return [w for w in out.stdout.splitlines() if w]

    def zsh(self, line):
        with tempfile.TemporaryDirectory() as tmp:
            env = dict(os.environ, DIR=FOLDER, OUT=os.path.join(tmp, "out"), LINE=line)
            out = subprocess.run(["zsh", "-f", "-c", ZSH], cwd=self.cwd, env=env,
                                 capture_output=True, text=True, timeout=30)
        assert out.returncode == 0, out.stderr
        return [w for w in out.stdout.splitlines() if w]

    def fish(self, line):
        script = "source %s; or exit 3; complete -C '%s'" % (
            os.path.join(FOLDER, "quavlo.fish"), line)
        out = subprocess.run(["fish", "--no-config", "-c", script], cwd=self.cwd,
                             capture_output=True, text=True, timeout=30)
        assert out.returncode == 0, out.stderr
        return [w.split("\t")[0] for w in out.stdout.splitlines() if w]


class Completions(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.options = help_options()
        cls.tmp = tempfile.TemporaryDirectory()
        for name in ("song.dat", "intro.dat", "out.mid", "notes.txt", "font.sf2", "take.wav"):
            open(os.path.join(cls.tmp.name, name), "w").close()
        os.mkdir(os.path.join(cls.tmp.name, "songs"))
        cls.shells = Shells(cls.tmp.name)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def run_shell(self, shell, line):
        if shutil.which(shell) is None or (shell == "bash" and not
                                           os.path.exists(BASH_COMPLETION)):
            self.skipTest(shell + " or its completion system is not installed")
        return getattr(self.shells, shell)(line)

    def test_help_lists_the_options_the_shells_complete(self):
        self.assertTrue({"--trace", "--export", "-h", "--help", "-V", "--version", "-q",
                         "--"} <= self.options)
        long = {o for o in self.options if o.startswith("--")}
        for shell in ("bash", "zsh", "fish"):
            with self.subTest(shell=shell):
                # "--", the end of the options, is not offered.
                self.assertEqual(set(self.run_shell(shell, "quavlo -")), self.options - {"--"})
                self.assertEqual(set(self.run_shell(shell, "quavlo --")), long - {"--"})

    def test_values(self):
        # (command line, what bash and zsh offer; fish offers these first, then other files)
        cases = [
            ("quavlo ", {"intro.dat", "song.dat", "songs"}),
            ("quavlo --trace s", {"song.dat", "songs"}),
            ("quavlo --export ", {"out.mid", "songs"}),
            ("quavlo --export=", {"out.mid", "songs"}),
            ("quavlo --render ", {"take.wav", "songs"}),
            ("quavlo --soundfont ", {"font.sf2", "songs"}),
            ("quavlo --ticks ", set()),
            ("quavlo --from ", set()),
            ("quavlo -- --", set()),
        ]
        for line, want in cases:
            for shell in ("bash", "zsh", "fish"):
                with self.subTest(shell=shell, line=line):
                    value = line.split(" ")[-1].partition("=")[0] + "="
                    got = [w.rstrip("/").removeprefix(value) for w in self.run_shell(shell, line)]
                    if shell == "fish" and want:
                        got = got[:len(want)]
                    self.assertEqual(set(got), want)


if __name__ == "__main__":
    PROGRAM, FOLDER = sys.argv[1], os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1])
