# SPDX-License-Identifier: MIT
"""A JSON-RPC client for quavlo --lsp: frames messages, reads the server's in a thread, and
waits on what arrives (never on the clock, but for a bound that fails the test)."""
import json
import queue
import subprocess
import threading

# The five bytes that Windows-1252 names no character for stand for the C1 controls, as
# editors read them: every byte is one character and back.
_UNDEFINED = {0x81, 0x8D, 0x8F, 0x90, 0x9D}


def decode_1252(data):
    return "".join(chr(b) if b in _UNDEFINED else bytes([b]).decode("cp1252") for b in data)


def editor_text(data):
    """The text an editor set up for song files shows for a file's bytes: UTF-8 after the
    UTF-8 mark (without it), else Windows-1252."""
    if data.startswith(b"\xef\xbb\xbf"):
        return data[3:].decode("utf-8", "replace")
    return decode_1252(data)


def text_of_message(data):
    """A line of the check's report as text: UTF-8 where it is, else Windows-1252."""
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return decode_1252(data)


def units(text, encoding="utf-16"):
    """The editor's units of a piece of a line."""
    if encoding == "utf-8":
        return len(text.encode("utf-8"))
    return len(text.encode("utf-16-le")) // 2


class Client:
    def __init__(self, program, cwd=None, env=None, stderr=subprocess.DEVNULL):
        self.proc = subprocess.Popen([program, "--lsp"], cwd=cwd, env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=stderr)
        self.inbox = queue.Queue()
        self.backlog = []
        self.next_id = 0
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        out = self.proc.stdout
        while True:
            length = None
            while True:
                line = out.readline()
                if not line:
                    self.inbox.put(None)
                    return
                line = line.strip()
                if not line:
                    break
                name, _, value = line.partition(b":")
                if name.lower() == b"content-length":
                    length = int(value)
            body = out.read(length)
            self.inbox.put(json.loads(body))

    def write(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    @staticmethod
    def frame(message):
        body = json.dumps(message).encode("utf-8")
        return b"Content-Length: %d\r\n\r\n" % len(body) + body

    def send(self, message):
        self.write(self.frame(message))

    def notify(self, method, params):
        self.send({"jsonrpc": "2.0", "method": method, "params": params})

    def request_id(self, method, params=None):
        """Sends a request; its id."""
        self.next_id += 1
        message = {"jsonrpc": "2.0", "id": self.next_id, "method": method}
        if params is not None:
            message["params"] = params
        self.send(message)
        return self.next_id

    def wait(self, match, timeout=60):
        """The first message (kept back or new) that match accepts; the others stay."""
        for i, m in enumerate(self.backlog):
            if match(m):
                return self.backlog.pop(i)
        while True:
            try:
                m = self.inbox.get(timeout=timeout)
            except queue.Empty:
                raise AssertionError("no such message from the server in %s s" % timeout)
            if m is None:
                raise AssertionError("the server closed its output (exit %s)" % self.proc.poll())
            if match(m):
                return m
            self.backlog.append(m)

    def reply(self, id_, timeout=60):
        return self.wait(lambda m: m.get("id") == id_ and "method" not in m, timeout)

    def request(self, method, params=None, timeout=60):
        """The result of a request; an AssertionError for an error reply."""
        r = self.reply(self.request_id(method, params), timeout)
        if "error" in r:
            raise AssertionError("%s: %s" % (method, r["error"]))
        return r["result"]

    def diagnostics(self, uri, version=None, timeout=60):
        def match(m):
            if m.get("method") != "textDocument/publishDiagnostics":
                return False
            p = m["params"]
            return p["uri"] == uri and (version is None or p.get("version") == version)
        return self.wait(match, timeout)["params"]["diagnostics"]

    def initialize(self, encodings=None, options=None, capabilities=None):
        caps = dict(capabilities or {})
        if encodings:
            caps["general"] = {"positionEncodings": encodings}
        params = {"processId": None, "rootUri": None, "capabilities": caps}
        if options is not None:
            params["initializationOptions"] = options
        result = self.request("initialize", params)
        self.notify("initialized", {})
        return result

    def open(self, uri, text, version=1):
        self.notify("textDocument/didOpen", {"textDocument": {
            "uri": uri, "languageId": "quavlo", "version": version, "text": text}})

    def change(self, uri, version, changes):
        self.notify("textDocument/didChange", {
            "textDocument": {"uri": uri, "version": version}, "contentChanges": changes})

    def close(self, timeout=30):
        """shutdown and exit; the exit status."""
        if self.proc.poll() is None:
            try:
                self.request("shutdown", timeout=timeout)
                self.notify("exit", None)
            except (AssertionError, BrokenPipeError):
                pass
            try:
                self.proc.stdin.close()
            except BrokenPipeError:
                pass
        try:
            return self.proc.wait(timeout=timeout)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
            self.reader.join(timeout)
            for stream in (self.proc.stdin, self.proc.stdout):
                try:
                    stream.close()
                except BrokenPipeError:
                    pass
