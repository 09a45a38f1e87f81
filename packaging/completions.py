#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the bash, zsh and fish completions of quavlo from its option table, so that they
offer exactly the options the program reads (cli/option_table.cpp is the one source).

Usage: completions.py TABLE_PROGRAM OUT_DIR
  TABLE_PROGRAM  quavlo_option_table, which prints the table as JSON
Writes OUT_DIR/quavlo.bash, OUT_DIR/_quavlo and OUT_DIR/quavlo.fish (each only when it
changes, so that a build that changes nothing leaves them as they are).

What each row gives the shells: its names; whether it takes a value, and then the values
to offer ("choices"), the files to offer ("files": suffixes, or "*" for any file) or nothing;
its one-line summary; and "after", the option it goes after (--stop --wait), which it is
offered only once that option is on the line. --help and --version end the line.
"""

import json
import os
import subprocess
import sys

SONG = ".dat"  # the song's suffix
HEADER = "# %s completion for quavlo: its options, and song files (*.dat) for the song.\n" \
         "# Written by packaging/completions.py from the option table (cli/option_table.cpp)."


def options(table):
    return [o for o in table["options"] if o["name"] != "--"]


def suffixes(row):
    return [s.lstrip(".") for s in row["files"].split()] if row["files"] else []


def sh_quote(text):
    return "'" + text.replace("'", "'\"'\"'") + "'"


def bash(table):
    rows = options(table)
    cases = []
    silent = []
    for o in rows:
        if o["value"] != "required":
            continue
        names = " | ".join([o["name"]] + ([o["short"]] if o["short"] else []))
        if o["files"] == "*":
            cases.append("    %s) _filedir; return ;;" % names)
        elif o["files"]:
            ext = suffixes(o)
            pattern = ext[0] if len(ext) == 1 else "'@(%s)'" % "|".join(ext)
            cases.append("    %s) _filedir %s; return ;;" % (names, pattern))
        elif o["choices"]:
            cases.append("    %s) COMPREPLY=($(compgen -W %s -- \"$cur\")); return ;;"
                         % (names, sh_quote(o["choices"])))
        else:
            silent.append(names)
    cases.append("    %s) return ;;" % " | ".join(silent))
    always = []
    later = []
    for o in rows:
        words = ([o["short"]] if o["short"] else []) + [o["name"]]
        if o["after"]:
            later.append('  [[ " ${words[*]} " == *" %s "* ]] && options+=" %s"'
                         % (o["after"], " ".join(words)))
        else:
            always += words
    out = [HEADER % "bash",
           "",
           "_quavlo() {",
           "  local cur prev words cword split",
           "  _init_completion -s || return",
           "",
           "  case $prev in"] + cases + [
           "  esac",
           "  $split && return",
           "",
           '  # After "--" every word is the song.',
           "  local i",
           "  for ((i = 1; i < cword; i++)); do",
           "    if [[ ${words[i]} == -- ]]; then",
           "      _filedir %s" % SONG.lstrip("."),
           "      return",
           "    fi",
           "  done",
           "",
           "  if [[ $cur == -* ]]; then",
           "    local options=%s" % sh_quote(" ".join(always))] + \
          ["  " + line for line in later] + [
           '    COMPREPLY=($(compgen -W "$options" -- "$cur"))',
           "    return",
           "  fi",
           "  _filedir %s" % SONG.lstrip("."),
           "} && complete -F _quavlo quavlo"]
    return "\n".join(out) + "\n"


def zsh_action(o):
    label = o["valueName"].strip("[]")
    if o["files"] == "*":
        return "%s:_files" % label
    if o["files"]:
        ext = suffixes(o)
        glob = ext[0] if len(ext) == 1 else "(%s)" % "|".join(ext)
        return '%s:_files -g "*.%s(-.)"' % (label, glob)
    if o["choices"]:
        return "%s:(%s)" % (label, o["choices"])
    return label + ": "


def zsh_spec(o):
    summary = "[%s]" % o["summary"]
    takes = o["value"] != "none"
    if o["value"] == "required":
        action = ":" + zsh_action(o)
    elif o["value"] == "optional":
        action = "::" + zsh_action(o)
    else:
        action = ""
    long = o["name"] + ("=" if takes else "")
    if o["mode"] in ("--help", "--version"):
        exclusion = "(- *)"
    elif o["short"]:
        exclusion = "(%s %s)" % (o["name"], o["short"])
    else:
        exclusion = ""
    if o["short"]:
        short = o["short"] + ("+" if takes else "")
        return sh_quote(exclusion) + "{%s,%s}" % (short, long) + sh_quote(summary + action)
    return sh_quote(exclusion + long + summary + action)


def zsh(table):
    rows = options(table)
    out = ["#compdef quavlo", HEADER % "zsh", "", "local -a specs", "specs=("]
    out += ["  " + zsh_spec(o) for o in rows if not o["after"]]
    out.append(")")
    for o in rows:
        if o["after"]:
            out.append("(( ${words[(I)%s]} )) && specs+=(%s)" % (o["after"], zsh_spec(o)))
    out.append("_arguments -s -S $specs '1:song:_files -g \"*%s(-.)\"'" % SONG)
    return "\n".join(out) + "\n"


def fish(table):
    out = [HEADER % "fish",
           "",
           "# Files with the suffix first, then the others, for the song or an option's value (also as",
           "# --option=VALUE, whose value alone is the word to complete).",
           "function __quavlo_files -a suffix",
           "    __fish_complete_suffix (commandline -ct | string replace -r -- '^--[a-z-]+=' '') $suffix",
           "end",
           "",
           "complete -c quavlo -k -f -a '(__quavlo_files %s)'" % SONG]
    for o in options(table):
        words = ["complete -c quavlo"]
        if o["short"]:
            words.append("-s " + o["short"].lstrip("-"))
        words.append("-l " + o["name"][2:])
        if o["after"]:
            words.append("-n " + sh_quote("__fish_contains_opt " + o["after"][2:]))
        if o["value"] == "required":
            if o["files"] == "*":
                words.append("-r -F")
            elif o["files"]:
                words.append("-r -k -f -a " + sh_quote("(__quavlo_files %s)" % o["files"]))
            elif o["choices"]:
                words.append("-x -a " + sh_quote(o["choices"]))
            else:
                words.append("-x")
        elif o["value"] == "optional":
            words.append("-f")
        summary = o["summary"][:1].upper() + o["summary"][1:]
        words.append("-d " + sh_quote(summary))
        out.append(" ".join(words))
    return "\n".join(out) + "\n"


def write(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__.split("\n\n")[1])
    program, folder = sys.argv[1:]
    table = json.loads(subprocess.run([program], check=True, capture_output=True,
                                      text=True).stdout)
    os.makedirs(folder, exist_ok=True)
    write(os.path.join(folder, "quavlo.bash"), bash(table))
    write(os.path.join(folder, "_quavlo"), zsh(table))
    write(os.path.join(folder, "quavlo.fish"), fish(table))


if __name__ == "__main__":
    main()
