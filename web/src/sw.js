// SPDX-License-Identifier: MIT
// The service worker: the page, its scripts, the engine and the soundfont kept in the
// browser at the first visit, so the page opens and plays with no network. The parts carry
// a hash of their content in their names: one is kept as it is for good; the page itself
// (index.html) is asked of the network first, and the kept copy serves when there is none.
// A new build has a new cache; the old one goes once the new one is in place.
import { ASSETS } from "./assets.js";

const CACHE = `quavlo-${ASSETS.version}`;
const PAGE = ["./", "index.html"];
const PARTS = Object.entries(ASSETS).filter(([k]) => k !== "version")
  .flatMap(([, v]) => (Array.isArray(v) ? v.map((e) => e.file) : [v]));

self.addEventListener("install", (e) => {
  e.waitUntil(caches.open(CACHE).then((c) => c.addAll([...PAGE, ...PARTS])).then(() => self.skipWaiting()));
});

self.addEventListener("activate", (e) => {
  e.waitUntil((async () => {
    for (const name of await caches.keys()) if (name.startsWith("quavlo-") && name !== CACHE) await caches.delete(name);
    await self.clients.claim();
  })());
});

self.addEventListener("fetch", (e) => {
  const request = e.request;
  if (request.method !== "GET" || new URL(request.url).origin !== location.origin) return;
  if (request.mode === "navigate") {
    // the page: the network's, else the kept one
    e.respondWith(fetch(request).then((response) => {
      if (response.ok) {
        const copy = response.clone();
        caches.open(CACHE).then((c) => c.put("index.html", copy));
      }
      return response;
    }).catch(async () => (await caches.match("index.html", { cacheName: CACHE })) ?? Response.error()));
    return;
  }
  e.respondWith(caches.match(request, { cacheName: CACHE, ignoreSearch: true }).then((kept) => kept ?? fetch(request)));
});
