// SPDX-License-Identifier: MIT
// A song in a link: the file's bytes, deflated, in base64url after "#song=". Whatever a
// link holds is only a song: it is inflated with a bound and given to the engine as bytes.
const MAX_BYTES = 16 << 20; // the program's file limit
// The longest address browsers open (chromium: 2 MiB); a longer link is refused.
export const MAX_LINK_CHARS = 2 * 1024 * 1024;

async function pipe(bytes, stream, limit = Infinity) {
  const reader = new Blob([bytes]).stream().pipeThrough(stream).getReader();
  const parts = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.length;
    if (size > limit) {
      await reader.cancel();
      throw new Error("the song in the link is larger than 16 MiB");
    }
    parts.push(value);
  }
  return new Uint8Array(await new Blob(parts).arrayBuffer());
}

function toBase64url(bytes) {
  let s = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(s).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

function fromBase64url(text) {
  const s = atob(text.replace(/-/g, "+").replace(/_/g, "/"));
  return Uint8Array.from(s, (c) => c.charCodeAt(0));
}

export async function songToFragment(bytes) {
  return "#song=" + toBase64url(await pipe(bytes, new CompressionStream("deflate-raw")));
}

// The song's bytes, or null when the fragment holds none; a broken link throws.
export async function songFromFragment(fragment) {
  const m = /^#song=(.*)$/s.exec(fragment);
  if (!m) return null;
  if (!/^[A-Za-z0-9_-]*$/.test(m[1])) throw new Error("the link is not base64url");
  return pipe(fromBase64url(m[1]), new DecompressionStream("deflate-raw"), MAX_BYTES);
}
