// SPDX-License-Identifier: MIT
// Highlighting of song text: the title line, commands, their hex operands, the macros
// ("!P", "!T", "!X", "!S", "!M" boxes) and the separators of sections ("þ") and voices ("|").
// Line by line, as an editor shows it (the player joins the lines; a command's digits split
// across a line end are shown as they stand).
import { HighlightStyle, StreamLanguage, syntaxHighlighting } from "@codemirror/language";
import { tags } from "@lezer/highlight";

// Operand widths in hex digits.
const WIDTH = {};
for (const c of "LXIU?,TJZMQW$%()=^&Y") WIDTH[c] = 2;
for (const c of "O@") WIDTH[c] = 1;
WIDTH._ = 4;
const PLAIN = new Set([..."<>/.\\'K*`~R[]{}+"]);
const HEX = /[0-9A-Fa-f]/;

function operand(stream, digits) {
  for (let i = 0; i < digits && !stream.eol(); i += 1) {
    if (!HEX.test(stream.peek())) break;
    stream.next();
  }
}

export const songLanguage = StreamLanguage.define({
  name: "quavlo",
  startState: () => ({ line: 0, inBox: false, digits: 0 }),
  copyState: (s) => ({ ...s }),
  token(stream, state) {
    if (stream.sol()) state.line += 1;
    if (state.line === 1) {
      stream.skipToEnd();
      return "heading";
    }
    if (state.digits) {
      // the operand of the command before, a token of its own so that it has its colour
      const n = state.digits;
      state.digits = 0;
      operand(stream, n);
      return "number";
    }
    if (state.inBox) {
      if (stream.skipTo("*")) state.inBox = false;
      else stream.skipToEnd();
      return "string";
    }
    if (stream.eatSpace()) return null;
    const c = stream.next();
    if (c === "þ" || c === "|") return "separator";
    if (c === "!") {
      const m = stream.next();
      const u = m?.toUpperCase();
      if (m === "P" || u === "T") operand(stream, 2);
      else if (u === "X") operand(stream, 4);
      else if (u === "M") state.inBox = true;
      return "macroName";
    }
    const u = c.toUpperCase();
    if (u >= "A" && u <= "H") {
      stream.eat(/[#+-]/);
      return "keyword";
    }
    if (c === "-") {
      operand(stream, 2);
      return "operator";
    }
    if (WIDTH[u]) {
      if (!stream.eol() && HEX.test(stream.peek())) state.digits = WIDTH[u];
      return "keyword";
    }
    if (PLAIN.has(c)) return "operator";
    return "comment";
  },
  tokenTable: { separator: tags.separator },
});

export const songHighlight = syntaxHighlighting(
  HighlightStyle.define([
    { tag: tags.heading, fontWeight: "bold", color: "#6b3fa0" },
    { tag: tags.keyword, color: "#0b5cad", fontWeight: "bold" },
    { tag: tags.number, color: "#a0522d" },
    { tag: tags.macroName, color: "#b00060", fontWeight: "bold" },
    { tag: tags.string, color: "#2e7d32" },
    { tag: tags.separator, color: "#000", backgroundColor: "#ffe082", fontWeight: "bold" },
    { tag: tags.operator, color: "#37474f" },
    { tag: tags.comment, color: "#9e9e9e" },
  ]),
);
