// SPDX-License-Identifier: MIT
// The VS Code client of quavlo's language server: starts `quavlo --lsp` (the setting
// quavlo.path names the program) for the song files of the language quavlo.
const vscode = require("vscode");
const { LanguageClient, TransportKind } = require("vscode-languageclient/node");

let client;

function activate(context) {
  const command = vscode.workspace.getConfiguration("quavlo").get("path") || "quavlo";
  const server = { command, args: ["--lsp"], transport: TransportKind.stdio };
  client = new LanguageClient("quavlo", "quavlo", { run: server, debug: server }, {
    documentSelector: [{ language: "quavlo" }],
  });
  context.subscriptions.push({ dispose: () => client && client.stop() });
  return client.start();
}

function deactivate() {
  return client ? client.stop() : undefined;
}

module.exports = { activate, deactivate };
