#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the manual page quavlo(1) from the program's own --help text, so that the two
cannot disagree: the help text, made from the option table (cli/option_table.cpp), is the
one source of both. The sections that --help has no room for (ENVIRONMENT, FILES, SEE ALSO)
are below, in EXTRA_SECTIONS.

Usage: man_page.py PROGRAM VERSION SUMMARY OUT.1
  PROGRAM  the built program, run once with --help
  VERSION  its version, for the page's footer
  SUMMARY  the one line of the NAME section
Writes OUT.1 and OUT.1.gz (compressed without a time stamp, so builds are reproducible).
The page's date is SOURCE_DATE_EPOCH's when that is set, else the last commit's of the
source tree, else RELEASE_DATE.

How the help text maps onto the page:
  "Usage: quavlo ..."        the SYNOPSIS
  a paragraph at column 0     a paragraph of the DESCRIPTION
  "Heading:" and its entries  a subsection of OPTIONS ("Exit status:" its own section)
  "  TERM  description"       a tagged paragraph; continuation lines are wrapped with it,
                              but those indented past the description's column that hold
                              a run of spaces (a table: the trace's line formats) stay as
                              they are
"""

import datetime
import gzip
import os
import re
import subprocess
import sys

# Headings that are sections of a manual page in their own right; the rest are subsections
# of OPTIONS.
OWN_SECTIONS = {"EXIT STATUS", "ENVIRONMENT", "FILES", "EXAMPLES", "NOTES"}
ENTRY = re.compile(r"^  (\S(?:\S| (?! ))*)(?: {2,}(.*))?$")
# The date of this release (set with the version), for a page made without SOURCE_DATE_EPOCH
# outside a git tree: a source tarball.
RELEASE_DATE = "2026-12-25"

# The sections after those of --help: (title, [(term, description), ...]), descriptions in
# the words of the program's messages and of --help.
EXTRA_SECTIONS = [
    ("ENVIRONMENT", [
        (["QUAVLO_SOUNDFONT"], "the General MIDI soundfont of the built-in synth when "
         "--soundfont names none; when it is empty or unset, the first of the soundfonts under "
         "FILES that is there"),
        (["QUAVLO_DOWNLOAD_URL"], "the address shown when a song needs a newer player; when it "
         "is empty or unset, the address built in"),
        (["XDG_RUNTIME_DIR"], "the folder of the stop-signal file and of the lock that lets one "
         "player play at a time; without it, /tmp/quavlo-UID, a folder of the user's own"),
        (["DISPLAY", "WAYLAND_DISPLAY"], "without either, live play opens no windows: the "
         "\"!M\" messages and the notice that the song needs a newer player go to stderr, as "
         "with --no-gui"),
    ]),
    ("FILES", [
        (["quavlo.dat"], "the song played when none is named, in the working directory"),
        (["$XDG_RUNTIME_DIR/qvstop.dat", "/tmp/quavlo-UID/qvstop.dat"], "the stop-signal "
         "file (the second without XDG_RUNTIME_DIR): another program stops the running "
         "player by writing the byte 1 at its start, as quavlo --stop does"),
        (["$XDG_RUNTIME_DIR/quavlo.lock", "/tmp/quavlo-UID/quavlo.lock"], "held by the player "
         "that plays, so that another one exits with status 3"),
        (["/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2",
          "/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/soundfonts/default.sf2"],
         "the soundfonts of Debian's packages that the built-in synth tries, in this order, "
         "when neither --soundfont nor QUAVLO_SOUNDFONT names one"),
        (["/usr/share/doc/quavlo/examples/"], "demo.dat, a song to start from, and host.c, a "
         "C program that plays songs through the library; sdl_host.c and cpp_host.cpp, hosts "
         "of its renderer, in C through SDL2's audio callback and in C++"),
    ]),
    ("SEE ALSO", [
        (["fluidsynth(1)"], "the synthesizer whose library is the built-in synth of live play "
         "and --render"),
        (["aconnect(1)"], "lists and connects the MIDI ports that --port names"),
    ]),
]


def escape(text):
    """Roff text: backslashes escaped, the dashes of a word that starts with one (an option)
    as minus signs, so that options stay copyable, and so are those of a path, which then
    never breaks at one (/tmp/quavlo-UID); a line that would start with a control character
    guarded."""
    text = text.replace("\\", "\\e")
    text = re.sub(r"(?<![\w-])-[\w-]*", lambda m: m.group(0).replace("-", "\\-"), text)
    text = re.sub(r"\S*/\S*", lambda m: re.sub(r"(?<!\\)-", r"\\-", m.group(0)), text)
    if text.startswith((".", "'")):
        text = "\\&" + text
    return text


def term(text):
    """An entry's term: options in bold, their values in italics."""
    words = []
    for word in text.split(" "):
        bare = word.rstrip(",")
        tail = word[len(bare):]
        if bare.startswith("-") or bare.isdigit():
            words.append("\\fB" + escape(bare) + "\\fR" + tail)
        elif bare.startswith("("):
            words.append(escape(word))
        else:
            words.append("\\fI" + escape(bare) + "\\fR" + tail)
    return " ".join(words)


def blocks(help_text):
    block = []
    for line in help_text.splitlines():
        if line.strip():
            block.append(line.rstrip())
        elif block:
            yield block
            block = []
    if block:
        yield block


def entries(lines):
    """The entries under a heading: (term, [(indent, text), ...]) each."""
    out = []
    for line in lines:
        m = ENTRY.match(line)
        indent = len(line) - len(line.lstrip())
        if m and indent == 2:
            column = line.find(m.group(2)) if m.group(2) else None
            out.append([m.group(1), column, []])
            if m.group(2):
                out[-1][2].append((column, m.group(2)))
        elif out:
            out[-1][2].append((indent, line.strip()))
        else:
            raise SystemExit("man_page.py: a line under a heading is not an entry: " + line)
    return out


def page_date(environ=None):
    """SOURCE_DATE_EPOCH's date (UTC) when it is set, else the last commit's, else the
    release's: the same page from the same tree, whenever it is made."""
    environ = os.environ if environ is None else environ
    epoch = environ.get("SOURCE_DATE_EPOCH", "")
    if epoch:
        when = datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc)
        return when.strftime("%Y-%m-%d")
    try:
        out = subprocess.run(["git", "-C", os.path.dirname(os.path.abspath(__file__)), "log",
                              "-1", "--format=%cd", "--date=format-local:%Y-%m-%d"],
                             capture_output=True, text=True, env=dict(environ, TZ="UTC"))
        if out.returncode == 0 and re.fullmatch(r"\d{4}-\d\d-\d\d\n", out.stdout):
            return out.stdout.strip()
    except OSError:
        pass
    return RELEASE_DATE


def tagged(terms, description):
    """A tagged paragraph of EXTRA_SECTIONS: each term in bold on a line of its own (a page
    reference's section stays roman), then the description as text."""
    out = []
    for i, term_text in enumerate(terms):
        page = re.fullmatch(r"([\w.-]+)\((\d)\)", term_text)
        if page:
            head = "\\fB%s\\fR(%s)" % (escape(page.group(1)), page.group(2))
        else:
            head = "\\fB%s\\fR" % escape(term_text)
        out += [".TP" if i == 0 else ".TQ", head]
    return out + [escape(description)]


def convert(help_text, version, summary, date=None):
    synopsis = []
    description = []
    sections = []  # (own section?, title, roff lines)
    for block in blocks(help_text):
        first = block[0]
        if first.startswith("Usage: "):
            synopsis = [first[len("Usage: "):]] + [b.strip() for b in block[1:]]
        elif first.endswith(":") and not first.startswith(" ") and len(block) > 1 and \
                all(b.startswith("  ") for b in block[1:]):
            title = first[:-1]
            own = title.upper() in OWN_SECTIONS
            body = []
            for name, column, lines in entries(block[1:]):
                body += [".TP", term(name)]
                verbatim = False
                for indent, text in lines:
                    wanted = column is not None and indent > column and "  " in text
                    if wanted != verbatim:
                        body.append(".nf" if wanted else ".fi")
                        verbatim = wanted
                    body.append(escape(text))
                if verbatim:
                    body.append(".fi")
            sections.append((own, title.upper() if own else title, body))
        else:
            description.append(" ".join(b.strip() for b in block))

    out = [
        '.\\" Generated by packaging/man_page.py from "quavlo --help"; edit the help text instead.',
        '.TH QUAVLO 1 "%s" "quavlo %s" "User Commands"' % (date or page_date(), version),
        ".nh",
        ".ad l",
        ".SH NAME",
        "quavlo \\- " + escape(summary),
        ".SH SYNOPSIS",
    ]
    for line in synopsis:
        program, _, rest = line.partition(" ")
        out += [".B " + program, escape(rest)] if rest else [".B " + program]
        out.append(".br")
    out.append(".SH DESCRIPTION")
    for i, paragraph in enumerate(description):
        if i:
            out.append(".PP")
        out.append(escape(paragraph))
    options_open = False
    for own, title, body in sections:
        if own:
            out.append('.SH "%s"' % title)
        else:
            if not options_open:
                out.append(".SH OPTIONS")
                options_open = True
            out.append('.SS "%s"' % escape(title).replace('"', '""'))
        out += body
    for title, items in EXTRA_SECTIONS:
        out.append('.SH "%s"' % title)
        for terms, description in items:
            out += tagged(terms, description)
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) != 5:
        raise SystemExit(__doc__.split("\n\n")[1])
    program, version, summary, target = sys.argv[1:]
    help_text = subprocess.run([program, "--help"], check=True, capture_output=True,
                               text=True).stdout
    page = convert(help_text, version, summary)
    with open(target, "w", encoding="utf-8") as f:
        f.write(page)
    with open(target + ".gz", "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0, compresslevel=9) as z:
            z.write(page.encode("utf-8"))


if __name__ == "__main__":
    main()
