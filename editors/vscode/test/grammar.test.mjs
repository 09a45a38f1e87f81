// SPDX-License-Identifier: MIT
// The TextMate grammar against the language server: every example is tokenised with
// vscode-textmate and vscode-oniguruma, as VS Code does, and each character that
// `quavlo --lsp` highlights (from the sequencer's own reading of the command table) has the
// grammar's scope of that kind.
// Usage: node --test test/   (QUAVLO: the program, default ../../build/release/quavlo)
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const require = createRequire(import.meta.url);
const textmate = require("vscode-textmate");
const oniguruma = require("vscode-oniguruma");

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..", "..", "..");
const quavlo = process.env.QUAVLO || join(root, "build", "release", "quavlo");

// The server's kinds, and the scope the grammar gives each.
const SCOPES = {
  keyword: "keyword.control.command.quavlo",
  number: "constant.numeric.operand.quavlo",
  variable: "variable.other.note.quavlo",
  operator: "punctuation.separator.",
  macro: "support.function.macro.quavlo",
  comment: "markup.heading.title.quavlo",
  string: "string.quoted.message.quavlo",
};

async function grammar() {
  const wasm = readFileSync(require.resolve("vscode-oniguruma/release/onig.wasm"));
  await oniguruma.loadWASM(wasm.buffer.slice(wasm.byteOffset, wasm.byteOffset + wasm.length));
  const registry = new textmate.Registry({
    onigLib: Promise.resolve({
      createOnigScanner: (patterns) => new oniguruma.OnigScanner(patterns),
      createOnigString: (s) => new oniguruma.OnigString(s),
    }),
    loadGrammar: async () => textmate.parseRawGrammar(
      readFileSync(join(here, "..", "syntaxes", "quavlo.tmLanguage.json"), "utf8"),
      "quavlo.tmLanguage.json"),
  });
  return registry.loadGrammar("source.quavlo");
}

// A minimal client: the semantic tokens of each text, decoded to (line, char, length, kind).
class Server {
  constructor() {
    this.proc = spawn(quavlo, ["--lsp"], { stdio: ["pipe", "pipe", "inherit"] });
    this.buffer = Buffer.alloc(0);
    this.waiting = new Map();
    this.nextId = 0;
    this.proc.stdout.on("data", (chunk) => this.read(chunk));
  }
  read(chunk) {
    this.buffer = Buffer.concat([this.buffer, chunk]);
    for (;;) {
      const end = this.buffer.indexOf("\r\n\r\n");
      if (end < 0) return;
      const length = Number(/Content-Length: *(\d+)/i.exec(this.buffer.subarray(0, end))[1]);
      if (this.buffer.length < end + 4 + length) return;
      const message = JSON.parse(this.buffer.subarray(end + 4, end + 4 + length).toString());
      this.buffer = this.buffer.subarray(end + 4 + length);
      if ("id" in message && this.waiting.has(message.id)) {
        this.waiting.get(message.id)(message);
        this.waiting.delete(message.id);
      }
    }
  }
  send(message) {
    const body = Buffer.from(JSON.stringify({ jsonrpc: "2.0", ...message }));
    this.proc.stdin.write(`Content-Length: ${body.length}\r\n\r\n`);
    this.proc.stdin.write(body);
  }
  request(method, params) {
    const id = ++this.nextId;
    return new Promise((resolve) => {
      this.waiting.set(id, resolve);
      this.send({ id, method, params });
    });
  }
  async close() {
    await this.request("shutdown", null);
    this.send({ method: "exit" });
  }
}

const examples = ["examples", join("docs", "examples")].flatMap((folder) =>
  readdirSync(join(root, folder)).filter((n) => n.endsWith(".dat")).map((n) => join(folder, n)));

test("the grammar gives each character the server highlights the scope of its kind", async () => {
  assert.ok(examples.length > 10);
  const g = await grammar();
  const server = new Server();
  const init = await server.request("initialize", { capabilities: {} });
  const legend = init.result.capabilities.semanticTokensProvider.legend.tokenTypes;
  const faults = [];
  let checked = 0;
  for (const name of examples) {
    const text = new TextDecoder("windows-1252").decode(readFileSync(join(root, name)));
    const uri = "file:///" + name;
    server.send({ method: "textDocument/didOpen", params: {
      textDocument: { uri, languageId: "quavlo", version: 1, text } } });
    const { result } = await server.request("textDocument/semanticTokens/full",
                                            { textDocument: { uri } });
    const lines = text.split(/\r\n|\r|\n/);
    // Each line's scopes, character by character.
    let stack = textmate.INITIAL;
    const scopes = lines.map((line) => {
      const r = g.tokenizeLine(line, stack);
      stack = r.ruleStack;
      const at = new Array(line.length);
      for (const t of r.tokens) for (let i = t.startIndex; i < t.endIndex; i++) at[i] = t.scopes;
      return at;
    });
    let line = 0;
    let character = 0;
    const data = result.data;
    for (let i = 0; i < data.length; i += 5) {
      line += data[i];
      character = data[i] === 0 ? character + data[i + 1] : data[i + 1];
      const want = SCOPES[legend[data[i + 3]]];
      for (let c = character; c < character + data[i + 2]; c++) {
        checked++;
        const got = scopes[line][c] || [];
        if (!got.some((s) => s.startsWith(want))) {
          faults.push(`${name}:${line + 1}:${c + 1}: "${lines[line][c]}" is ${legend[data[i + 3]]} ` +
                      `(${want}); the grammar gives ${got.join(" ")}`);
        }
      }
    }
  }
  await server.close();
  assert.ok(checked > 1000, `only ${checked} characters checked`);
  assert.deepEqual(faults.slice(0, 20), []);
});
