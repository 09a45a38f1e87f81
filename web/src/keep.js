// SPDX-License-Identifier: MIT
// The song being written, kept in the browser's storage (IndexedDB: no small quota, so a
// song of any size the engine takes fits) so that a reload, a crash or a closed tab loses
// nothing. One record: {text, separator, name, at}.
const DB = "quavlo";
const STORE = "draft";
const KEY = "song";

function open() {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(DB, 1);
    request.onupgradeneeded = () => request.result.createObjectStore(STORE);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function run(mode, body) {
  return open().then((db) => new Promise((resolve, reject) => {
    const tx = db.transaction(STORE, mode);
    const request = body(tx.objectStore(STORE));
    tx.oncomplete = () => {
      db.close();
      resolve(request.result);
    };
    tx.onerror = tx.onabort = () => {
      db.close();
      reject(tx.error ?? request.error);
    };
  }));
}

export function keepDraft(draft) {
  return run("readwrite", (store) => store.put({ ...draft, at: Date.now() }, KEY));
}

// The kept draft, or null (also when storage is not available).
export async function keptDraft() {
  try {
    return (await run("readonly", (store) => store.get(KEY))) ?? null;
  } catch {
    return null;
  }
}
