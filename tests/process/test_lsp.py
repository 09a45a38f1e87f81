# SPDX-License-Identifier: MIT
"""The language server (quavlo --lsp) as an editor's client talks to it.

Its diagnostics are the check's records, line, column and text, on every song of the
repository; columns are the editor's (UTF-16 units, or UTF-8 bytes when negotiated) on the
file's Windows-1252 bytes; hover, definitions, references, symbols, folding, highlighting,
quick fixes and completion answer from the song as written; a newer text cancels a running
check; a malformed message gets a clear error and the server goes on; a 16 MiB document
is checked and answered.
"""
import glob
import os
import re
import subprocess
import unittest
from concurrent.futures import ThreadPoolExecutor

import lsp_client
import proc_support
from lsp_client import Client, editor_text, units

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
URI = "file:///work/song.dat"
SEVERITY = {"error": 1, "warning": 2}


def repository_songs():
    songs = []
    for pattern in ("tests/golden/*/*.dat", "examples/*.dat", "docs/examples/*.dat",
                    "fuzz/corpus/*.dat", "fuzz/corpus/load_fuzz/*", "fuzz/corpus/play_fuzz/*",
                    "fuzz/corpus/tools_fuzz/*"):
        songs += sorted(glob.glob(os.path.join(ROOT, pattern)))
    return songs


def holds(data):
    """Whether an editor holds the file's bytes as the player reads them: not a file marked
    as UTF-8 whose bytes are not UTF-8 (an editor shows "\ufffd" in their place)."""
    if not data.startswith(b"\xef\xbb\xbf"):
        return True
    try:
        data.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def check_records(path):
    """The check's records of a song file: (severity, line, column, text, notes), notes as
    (line, column, text); line and column None where the report names none."""
    out = subprocess.run([proc_support.QUAVLO, "--check", path], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL).stdout
    prefix = path.encode() + b":"
    records = []
    for raw in out.split(b"\n"):
        if not raw.startswith(prefix):
            continue
        m = re.match(rb"(?:(\d+):(\d+):)? (error|warning|note): (.*)$", raw[len(prefix):])
        assert m, raw
        line = int(m.group(1)) if m.group(1) else None
        column = int(m.group(2)) if m.group(2) else None
        text = lsp_client.text_of_message(m.group(4))
        if m.group(3) == b"note":
            records[-1][4].append((line, column, text))
        else:
            records.append((m.group(3).decode(), line, column, text, []))
    return records


def place(text, line, column):
    """The editor's position (UTF-16) of a check's line and column in an editor's text: the
    columns count the file's bytes, one a character of the text."""
    if line is None:
        return (0, 0)
    lines = re.split(r"\r\n|\r|\n", text)
    return (line - 1, units(lines[line - 1][:column - 1]) if line <= len(lines) else 0)


def as_records(text, diagnostics):
    out = []
    for d in diagnostics:
        start = d["range"]["start"]
        notes = [((n["location"]["range"]["start"]["line"],
                   n["location"]["range"]["start"]["character"]), n["message"])
                 for n in d.get("relatedInformation", [])]
        out.append((d["severity"], (start["line"], start["character"]), d["message"], notes))
    return out


# The program adds its option to the library's advice to read a file as UTF-8; the server
# checks the editor's text, where that option has no place.
PROGRAM_HINT = " (quavlo --encoding utf-8)"


def expected_records(text, records):
    return [(SEVERITY[sev], place(text, line, column), msg.removesuffix(PROGRAM_HINT),
             [(place(text, l, c), t) for l, c, t in notes])
            for sev, line, column, msg, notes in records]


class LspTest(proc_support.LiveTest):
    def client(self, **kw):
        c = Client(proc_support.QUAVLO, cwd=self.work, env=self.env, **kw)
        self.procs.append(c.proc)
        self.addCleanup(c.close)
        return c

    def logged_client(self):
        log = open(self.path("server.log"), "wb")
        self.addCleanup(log.close)
        return self.client(stderr=log)

    def log(self):
        with open(self.path("server.log"), "rb") as f:
            return f.read().decode("utf-8", "replace")


class Diagnostics(LspTest):
    def test_are_the_checks_records_on_every_song_of_the_repository(self):
        songs = repository_songs()
        self.assertGreater(len(songs), 100)
        with ThreadPoolExecutor(8) as pool:
            expected = list(pool.map(check_records, songs))
        # Four servers, each with a share of the songs open at once.
        clients = [self.client() for _ in range(4)]
        for c in clients:
            c.initialize()
        texts = {}
        for i, path in enumerate(songs):
            with open(path, "rb") as f:
                data = f.read()
            if not holds(data):
                continue
            texts[i] = editor_text(data)
            clients[i % 4].open("file:///songs/%d.dat" % i, texts[i])
        self.assertGreater(len(texts), len(songs) * 0.95)
        mismatches = []
        for i, path in enumerate(songs):
            if i not in texts:
                continue
            got = as_records(texts[i], clients[i % 4].diagnostics("file:///songs/%d.dat" % i,
                                                                  timeout=600))
            want = expected_records(texts[i], expected[i])
            if got != want:
                mismatches.append("%s:\n  server %s\n  check  %s" % (
                    os.path.relpath(path, ROOT), got, want))
        self.assertEqual(mismatches, [], "\n".join(mismatches[:5]))

    def test_follow_the_text_as_it_is_typed(self):
        """Incremental changes, past a "þ" in UTF-16 and UTF-8 columns: the last text's
        diagnostics arrive, for its version."""
        for encoding in ("utf-16", "utf-8"):
            with self.subTest(encoding=encoding):
                c = self.client()
                self.assertEqual(c.initialize(encodings=[encoding])["capabilities"]
                                 ["positionEncoding"], encoding)
                text = "Tune þ\r\nO3 C þ L08 D þ E\r\n"
                c.open(URI, text)
                self.assertEqual(c.diagnostics(URI, 1), [])
                # "L08" becomes "L8D" one key at a time: delete the "0", then type nothing
                # else; then a second edit after the second "þ".
                line = "O3 C þ L08 D þ E"
                at = units(line[:line.index("0")], encoding)
                c.change(URI, 2, [{"range": {"start": {"line": 1, "character": at},
                                             "end": {"line": 1, "character": at + 1}},
                                   "text": ""}])
                line = "O3 C þ L8 D þ E"
                at = units(line[:line.index(" D")], encoding)
                c.change(URI, 3, [{"range": {"start": {"line": 1, "character": at},
                                             "end": {"line": 1, "character": at + 1}},
                                   "text": ""}])
                line = "O3 C þ L8D þ E"
                d = c.diagnostics(URI, 3)
                self.assertEqual(len(d), 1, d)
                self.assertIn('"L8D" reads the operand 8D', d[0]["message"])
                self.assertEqual(d[0]["range"]["start"],
                                 {"line": 1, "character": units(line[:line.index("D þ")],
                                                                encoding)})


class Positions(LspTest):
    # (what, text, the text the diagnostic is at, what its message holds)
    CASES = [
        ("after a thorn", "Tune\r\nO3 C þ C L8C D\r\n", "C D", '"L8C"'),
        ("after two thorns on the line", "Tune\r\nþþ L8C\r\n", "C\r", '"L8C"'),
        ("below a title that is not ASCII", "Chanson d'été «ÿ»\r\nL8C\r\n", "C\r", '"L8C"'),
        ("in a file of LF lines", "Tune\nO3 þ\nE L8C\n", "C\n", '"L8C"'),
        ("in a file of CR lines", "Tune\rO3 þ\rE L8C\r", "C\r", '"L8C"'),
        # A character that Windows-1252 has no form for fails at its own column: one of two
        # UTF-16 units, on the title line and below it.
        ("at a character outside Windows-1252", "Tune é 😀\r\nC\r\n", "😀", "Windows-1252"),
        ("at a character outside Windows-1252 below the title", "Tuné\r\nC é ☃\r\n", "☃",
         "Windows-1252"),
    ]

    def test_columns_are_the_editors(self):
        for encoding in ("utf-16", "utf-8"):
            c = self.client()
            c.initialize(encodings=[encoding])
            for i, (what, text, at, message) in enumerate(self.CASES):
                with self.subTest(what, encoding=encoding):
                    uri = "file:///p/%d.dat" % i
                    c.open(uri, text)
                    d = [x for x in c.diagnostics(uri) if message in x["message"]]
                    self.assertEqual(len(d), 1, d)
                    offset = text.index(at)
                    lines = re.split(r"\r\n|\r|\n", text[:offset])
                    self.assertEqual(d[0]["range"]["start"], {
                        "line": len(lines) - 1, "character": units(lines[-1], encoding)})

    def test_hover_finds_the_command_past_a_thorn(self):
        for encoding in ("utf-16", "utf-8"):
            with self.subTest(encoding=encoding):
                c = self.client()
                c.initialize(encodings=[encoding])
                line = "þ é L18 C"
                c.open(URI, "Tune ÿ\r\n" + line + "\r\n")
                at = units(line[:line.index("18")], encoding)
                h = c.request("textDocument/hover", {"textDocument": {"uri": URI},
                                                     "position": {"line": 1, "character": at}})
                self.assertIn("`L18`", h["contents"]["value"])
                self.assertEqual(h["range"]["start"]["character"],
                                 units(line[:line.index("L18")], encoding))
                self.assertEqual(h["range"]["end"]["character"],
                                 units(line[:line.index(" C")], encoding))


SONG = ("Features\r\n"
        "T1E L18 O3 I82 C W01 Q01 D E R K F G * @9 O1 C\r\n"
        "|O4 C D þW01 !X0001 |L0C !T00 Q01 C R\r\n"
        "þ!P00 !p00\r\n")


def pos(text, needle, nth=0, delta=0):
    """The UTF-16 position of the nth needle in text (plus delta characters)."""
    at = -1
    for _ in range(nth + 1):
        at = text.index(needle, at + 1)
    at += delta
    lines = re.split(r"\r\n|\r|\n", text[:at])
    return {"line": len(lines) - 1, "character": units(lines[-1])}


class Features(LspTest):
    def setUp(self):
        super().setUp()
        self.c = self.client()
        self.caps = self.c.initialize(capabilities={
            "textDocument": {"completion": {"completionItem": {"snippetSupport": True}}}})
        self.c.open(URI, SONG)
        self.c.diagnostics(URI, 1)

    def at(self, method, needle, nth=0, delta=0, **extra):
        return self.c.request(method, dict({"textDocument": {"uri": URI},
                                            "position": pos(SONG, needle, nth, delta)}, **extra))

    def test_hover_reads_the_command_its_operand_and_the_note(self):
        cases = [
            # (what is under the cursor, nth, what the hover says)
            ("L18", 0, ["length of notes", "24 ticks of 20 ms under `T1E` = 480 ms",
                        "as a quarter note, 125 BPM"]),
            ("T1E", 0, ["tempo", "573 / 30", "20 ms"]),
            ("I82", 0, ["+2 semitones"]),
            # C in octave 3 is 60, two up: 62, D4.
            ("C W01", 0, ["note 60", "adds +2", "plays note 62 (D4)", "480 ms"]),
            # After "@9 O1": the percussion channel takes no transposition.
            ("C\r\n|", 0, ["note 36", "percussion channel 9"]),
            ("W01", 0, ["call label nn", "Label 01"]),
            ("!P00", 0, ["pastes section 0", "T1E L18 O3 I82"]),
            ("!X0001", 0, ["copies voice 1 of section 0", "O4 C D"]),
            ("!T00", 0, ["copies voice 0 of this section", "W01 !X0001"]),
            # "!P" only in capitals: "!p00" stays in the text, a "!" form that is skipped.
            ("!p00", 0, ["This `!` form does nothing"]),
            ("|", 0, ["voice separator"]),
            ("þ", 0, ["section separator", "section 1 starts"]),
            ("Features", 0, ["Title"]),
        ]
        for needle, nth, says in cases:
            with self.subTest(needle):
                h = self.at("textDocument/hover", needle, nth)
                self.assertIsNotNone(h)
                for s in says:
                    self.assertIn(s, h["contents"]["value"])

    def test_definitions_lead_to_what_a_reference_goes_to(self):
        def target(needle, nth=0):
            d = self.at("textDocument/definition", needle, nth)
            return [(x["range"]["start"]["line"], x["range"]["start"]["character"]) for x in d]

        def spot(needle, nth=0):
            p = pos(SONG, needle, nth)
            return (p["line"], p["character"])

        # A call goes to its label in the same voice of the section, then the same voice of
        # other sections (labels live on across sections).
        self.assertEqual(target("W01"), [spot("Q01")])
        self.assertEqual(target("W01", 1), [spot("Q01")])
        self.assertEqual(target("* @9"), [spot("K F")])
        self.assertEqual(target("!P00"), [spot("T1E")])
        self.assertEqual(target("!X0001"), [spot("O4 C D")])
        self.assertEqual(target("!T00"), [spot("W01", 1)])
        self.assertEqual(target("F G"), [])

    def test_references_of_a_label_and_of_a_voice(self):
        refs = self.at("textDocument/references", "Q01", context={"includeDeclaration": True})
        self.assertEqual(sorted((r["range"]["start"]["line"], r["range"]["start"]["character"])
                                for r in refs),
                         sorted((p["line"], p["character"]) for p in
                                [pos(SONG, "W01"), pos(SONG, "Q01"), pos(SONG, "W01", 1)]))
        refs = self.at("textDocument/references", "!T00", context={"includeDeclaration": False})
        self.assertEqual([r["range"]["start"] for r in refs], [pos(SONG, "!T00")])

    def test_symbols_folding_and_highlighting(self):
        symbols = self.c.request("textDocument/documentSymbol", {"textDocument": {"uri": URI}})
        self.assertEqual([(s["name"], [v["name"] for v in s["children"]]) for s in symbols],
                         [("section 0", ["voice 0", "voice 1"]),
                          ("section 1", ["voice 0", "voice 1"]), ("section 2", ["voice 0"])])
        self.assertEqual(symbols[0]["range"]["start"], pos(SONG, "T1E"))

        self.assertEqual(symbols[1]["children"][1]["range"]["start"], pos(SONG, "L0C"))
        folds = self.c.request("textDocument/foldingRange", {"textDocument": {"uri": URI}})
        self.assertEqual([(f["startLine"], f["endLine"]) for f in folds], [(1, 2)])
        legend = self.caps["capabilities"]["semanticTokensProvider"]["legend"]["tokenTypes"]
        data = self.c.request("textDocument/semanticTokens/full",
                              {"textDocument": {"uri": URI}})["data"]
        tokens = {}
        line = character = 0
        lines = re.split(r"\r\n", SONG)
        for i in range(0, len(data), 5):
            dl, dc, length, kind = data[i:i + 4]
            line += dl
            character = character + dc if dl == 0 else dc
            tokens.setdefault(lines[line][character:character + length], set()).add(legend[kind])
        self.assertEqual(tokens["Features"], {"comment"})
        self.assertEqual(tokens["T"], {"keyword"})
        self.assertEqual(tokens["1E"], {"number"})
        self.assertEqual(tokens["C"], {"variable"})
        self.assertEqual(tokens["|"], {"operator"})
        self.assertEqual(tokens["þ"], {"operator"})
        self.assertEqual(tokens["!X0001"], {"macro"})

    def test_symbols_say_when_each_section_plays(self):
        """As the trace shows it: each section starts where its first note sounds, the last
        ends at the end of play; a section that is never reached says so."""
        text = "Times\r\nT1E L18 C D þL30 E þ!P00 þW01 þ\r\n"
        song = self.write_song(text.replace(" þW01 þ", "").encode("cp1252"), "times.dat")
        trace = subprocess.run([proc_support.QUAVLO, "--trace", song], capture_output=True,
                               text=True).stdout.splitlines()
        # The first notes of sections 0, 1 and 2: notes 60, 64 and 60 again.
        ons = [int(line.split()[1]) for line in trace if line.split()[2] == "144"]
        starts = [ons[0], ons[2], ons[3]]
        end = int(trace[-1].split()[1])
        # A section after one that ends play (tempo 00) is never reached.
        text = text.replace("W01 þ", "T00 þL30 C")
        self.c.open("file:///times.dat", text)
        self.c.diagnostics("file:///times.dat", 1)
        symbols = self.c.request("textDocument/documentSymbol",
                                 {"textDocument": {"uri": "file:///times.dat"}})

        def shown(ms):
            return "%d:%02d.%03d" % (ms // 60000, ms // 1000 % 60, ms % 1000)

        details = [s["detail"] for s in symbols]
        self.assertEqual(details[:3], ["1 voices, plays %s-%s" % (shown(a), shown(b))
                                       for a, b in zip(starts, starts[1:] + [end])])
        self.assertEqual(details[4], "1 voices, not played")

    def test_completion_offers_each_command_with_its_operand(self):
        items = self.c.request("textDocument/completion", {"textDocument": {"uri": URI},
                                                           "position": {"line": 1,
                                                                        "character": 0}})
        by_label = {i["label"]: i for i in items["items"]}
        self.assertEqual(by_label["Lnn"]["insertText"], "L${1:00}")
        self.assertIn("length of notes", by_label["Lnn"]["detail"])
        self.assertEqual(by_label["_ddtt"]["insertText"], "_${1:0000}")
        self.assertEqual(by_label["On"]["insertText"], "O${1:0}")
        self.assertEqual(by_label["/"]["insertText"], "/")
        self.assertIn("!Xssvv", by_label)


def apply(text, edits):
    """The text after TextEdits (UTF-16 positions, on one line each)."""
    lines = re.split(r"(\r\n|\r|\n)", text)
    for e in sorted(edits, key=lambda e: (e["range"]["start"]["line"],
                                          e["range"]["start"]["character"]), reverse=True):
        s, t = e["range"]["start"], e["range"]["end"]
        assert s["line"] == t["line"]
        line = lines[2 * s["line"]]
        head = line.encode("utf-16-le")[:2 * s["character"]].decode("utf-16-le")
        tail = line.encode("utf-16-le")[2 * t["character"]:].decode("utf-16-le")
        lines[2 * s["line"]] = head + e["newText"] + tail
    return "".join(lines)


class QuickFixes(LspTest):
    # (the song's line, what it becomes with the fixes)
    CASES = [
        ("þ L8C D", "þ L08 C D"),
        ("þ L1G", "þ L01 G"),
        ("K C D *", None),  # its "did you mean" names no text to write: no fix
        ("!Mhello", "!Mhello*"),
    ]

    def test_each_did_you_mean_is_a_fix_that_clears_its_warning(self):
        c = self.client()
        c.initialize()
        for i, (line, fixed) in enumerate(self.CASES):
            with self.subTest(line):
                uri = "file:///q/%d.dat" % i
                text = "Fix\r\n" + line + "\r\n"
                c.open(uri, text)
                d = c.diagnostics(uri, 1)
                self.assertTrue(d)
                actions = c.request("textDocument/codeAction", {
                    "textDocument": {"uri": uri},
                    "range": {"start": {"line": 1, "character": 0},
                              "end": {"line": 1, "character": len(line)}},
                    "context": {"diagnostics": d}})
                if fixed is None:
                    self.assertEqual(actions, [])
                    continue
                self.assertEqual(len(actions), 1, actions)
                self.assertEqual(actions[0]["kind"], "quickfix")
                self.assertIn(actions[0]["diagnostics"][0], d)
                new = apply(text, actions[0]["edit"]["changes"][uri])
                self.assertEqual(new, "Fix\r\n" + fixed + "\r\n")
                c.change(uri, 2, [{"text": new}])
                self.assertEqual([x["message"] for x in c.diagnostics(uri, 2)
                                  if "did you mean" in x["message"]], [])


# Every voice waits at each tick and loops back: an hour of play in 64 voices, a check of
# a second or more.
LONG_SONG = "Long\r\nTFF " + "|".join(["L02 Q01 . W01"] * 64) + "\r\n"


class Cancellation(LspTest):
    def test_a_newer_text_cancels_a_running_check(self):
        c = self.logged_client()
        c.initialize()
        c.open(URI, LONG_SONG)
        # The server answers while the check runs.
        h = c.request("textDocument/hover", {"textDocument": {"uri": URI},
                                             "position": {"line": 1, "character": 0}})
        self.assertIn("tempo", h["contents"]["value"])
        self.assertNotIn("textDocument/publishDiagnostics",
                         [m.get("method") for m in c.backlog])
        c.change(URI, 2, [{"text": "Short\r\nL8C\r\n"}])
        d = c.diagnostics(URI, 2)
        self.assertIn('"L8C"', d[0]["message"])
        self.assertIn("(version 1) was cancelled by a newer text", self.log())
        # Nothing came for the first text: a request answered after the second text's
        # diagnostics comes after anything the worker sent before them.
        c.request("textDocument/documentSymbol", {"textDocument": {"uri": URI}})
        self.assertEqual([m for m in c.backlog if m.get("method")], [])

    def test_a_cancelled_request_gets_one_answer(self):
        c = self.client()
        c.initialize()
        c.open(URI, LONG_SONG)
        params = {"textDocument": {"uri": URI}, "position": {"line": 1, "character": 0}}
        # A request and its cancel in one write, behind a message that keeps the server busy.
        big = Client.frame({"jsonrpc": "2.0", "method": "textDocument/didChange", "params": {
            "textDocument": {"uri": URI, "version": 2},
            "contentChanges": [{"text": "Big\r\n" + "C " * (1 << 21) + "\r\n"}]}})
        c.write(big + Client.frame({"jsonrpc": "2.0", "id": 500, "method": "textDocument/hover",
                                    "params": params}) +
                Client.frame({"jsonrpc": "2.0", "method": "$/cancelRequest",
                              "params": {"id": 500}}) +
                Client.frame({"jsonrpc": "2.0", "method": "$/cancelRequest",
                              "params": {"id": 999}}))
        r = c.reply(500)
        self.assertTrue("result" in r or r["error"]["code"] == -32800, r)
        # No second answer: the next request's is the next one to come.
        self.assertIsNotNone(c.request("textDocument/hover", params))
        self.assertEqual([m for m in c.backlog if m.get("id") == 500], [])


class Malformed(LspTest):
    # (what, bytes sent, the error code of the answer (None: no answer), its message holds)
    CASES = [
        ("not JSON", b"Content-Length: 5\r\n\r\n{nope", -32700, "not JSON"),
        ("no Content-Length", b"Content-Type: x\r\n\r\n", -32700, "no Content-Length"),
        ("a Content-Length that is no number", b"Content-Length: 1x\r\n\r\n", -32700,
         "not a number"),
        ("a header line without a colon", b"Content-Length 4\r\n\r\n", -32700, "no \":\""),
        ("a JSON array", Client.frame([1, 2]), -32600, "a JSON object"),
        ("no method", Client.frame({"jsonrpc": "2.0", "id": 7}), -32600, "method"),
        ("an id that is an object", Client.frame({"jsonrpc": "2.0", "id": {}, "method": "x"}),
         -32600, "id"),
        ("an unknown method", Client.frame({"jsonrpc": "2.0", "id": 8, "method": "nope/x"}),
         -32601, "nope/x"),
        ("parameters that do not fit", Client.frame({
            "jsonrpc": "2.0", "id": 9, "method": "textDocument/hover",
            "params": {"textDocument": {"uri": URI}, "position": "here"}}), -32602,
         "textDocument/hover"),
        ("a document never opened", Client.frame({
            "jsonrpc": "2.0", "id": 10, "method": "textDocument/hover",
            "params": {"textDocument": {"uri": "file:///other.dat"},
                       "position": {"line": 0, "character": 0}}}), -32602, "no open document"),
        ("a change of a document never opened", Client.frame({
            "jsonrpc": "2.0", "method": "textDocument/didChange",
            "params": {"textDocument": {"uri": "file:///other.dat"}, "contentChanges": []}}),
         None, None),
        ("a position far past the text", Client.frame({
            "jsonrpc": "2.0", "id": 11, "method": "textDocument/hover",
            "params": {"textDocument": {"uri": URI},
                       "position": {"line": 99999, "character": -5}}}), "result", None),
        ("text that is not UTF-8", b"Content-Length: 8\r\n\r\n\"\xff\xfe\x00ab\"x", -32700, "JSON"),
    ]

    def test_each_gets_a_clear_error_and_the_server_goes_on(self):
        c = self.client()
        early = c.request_id("textDocument/hover", {})
        self.assertEqual(c.reply(early)["error"]["code"], -32002)
        c.initialize()
        c.open(URI, "Tune\r\nC\r\n")
        c.diagnostics(URI, 1)
        for what, data, code, says in self.CASES:
            with self.subTest(what):
                c.write(data)
                if code == "result":
                    self.assertIn("result", c.wait(lambda m: "id" in m and "method" not in m))
                elif code is not None:
                    r = c.wait(lambda m: "error" in m)
                    self.assertEqual(r["error"]["code"], code, r)
                    self.assertIn(says, r["error"]["message"])
                # The server still answers.
                h = c.request("textDocument/hover", {"textDocument": {"uri": URI},
                                                     "position": {"line": 1, "character": 0}})
                self.assertIn("note 60", h["contents"]["value"])
        self.assertEqual(c.close(), 0)

    def test_the_end_of_the_stream_inside_a_message_ends_the_server(self):
        c = self.client()
        c.initialize()
        c.write(b"Content-Length: 100\r\n\r\n{\"jsonrpc\"")
        c.proc.stdin.close()
        self.assertEqual(c.proc.wait(timeout=30), 1)

    def test_exit_without_shutdown_is_status_1(self):
        c = self.client()
        c.initialize()
        c.notify("exit", None)
        self.assertEqual(c.proc.wait(timeout=30), 1)


class BigDocument(LspTest):
    def test_a_16_mib_document(self):
        # 64 voices in each of 255 sections, and one warning at the end.
        voice = "L0C O3 C D E F G A H > C < " * 40
        section = "|".join([voice] * 64) + "\r\n"
        text = "Big\r\n" + "þ".join([section] * 255) + "þL8C D\r\n"
        self.assertGreater(len(text), 16 << 20)
        song = self.write_song(text.encode("cp1252"))
        c = self.client()
        c.initialize()
        c.open(URI, text)
        got = as_records(text, c.diagnostics(URI, 1, timeout=300))
        self.assertEqual(got, expected_records(text, check_records(song)))
        end = pos(text, "L8C")
        h = c.request("textDocument/hover", {"textDocument": {"uri": URI}, "position": end})
        self.assertIn("`L8C`", h["contents"]["value"])
        # An edit at the end: the new text's diagnostics, for its version.
        c.change(URI, 2, [{"range": {"start": end, "end": dict(end, character=end["character"] + 3)},
                           "text": "L08 C"}])
        self.assertEqual([x for x in c.diagnostics(URI, 2, timeout=300)
                          if "L8C" in x["message"]], [])


if __name__ == "__main__":
    proc_support.main()
