// SPDX-License-Identifier: MIT
// Song files are Windows-1252: one byte a character. The decoder is the browser's; the
// encoder is its inverse, built from it, so the two agree on all 256 bytes.
const decoder = new TextDecoder("windows-1252");
const table = decoder.decode(Uint8Array.from({ length: 256 }, (_, i) => i));
const inverse = new Map([...table].map((ch, i) => [ch, i]));

export function decode1252(bytes) {
  return decoder.decode(bytes);
}

// The bytes of the text, and the first character that has no Windows-1252 form (written as
// "?"), if any.
export function encode1252(text) {
  const out = new Uint8Array(text.length);
  let unmapped = null;
  let n = 0;
  for (let i = 0; i < text.length; i += 1) {
    const c = text.charCodeAt(i);
    // all but 80-9F are the code points of their bytes
    if (c < 0x80 || (c >= 0xa0 && c <= 0xff)) {
      out[n++] = c;
      continue;
    }
    const ch = String.fromCodePoint(text.codePointAt(i));
    if (ch.length === 2) i += 1;
    const b = inverse.get(ch);
    if (b === undefined && unmapped === null) unmapped = ch;
    out[n++] = b ?? 0x3f;
  }
  return { bytes: out.subarray(0, n), unmapped };
}
