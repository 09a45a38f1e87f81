#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The VS Code package's checks: installs its npm packages from editors/vscode/package-lock.json,
# tokenises the examples with the TextMate grammar (vscode-textmate and vscode-oniguruma)
# against the language server's highlighting (the release build must exist: scripts/test.sh
# makes it first), and makes the .vsix with @vscode/vsce, listing what it holds. Needs node
# and npm (scripts/install-deps.sh --test).
set -euo pipefail
cd "$(dirname "$0")/.."
export QUAVLO=${QUAVLO:-$PWD/build/release/quavlo}
cd editors/vscode
npm ci --no-audit --no-fund --loglevel=error
node --test test/
npx vsce package --allow-missing-repository --skip-license -o quavlo.vsix
echo "quavlo.vsix holds (its npm packages left out of this list):"
python3 -m zipfile -l quavlo.vsix | grep -v "/node_modules/"
