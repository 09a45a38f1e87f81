// SPDX-License-Identifier: MIT
// A classic script, so that it runs where the page's modules and workers cannot: opened
// from a file (file://), the browser runs neither, and the page says what to do instead of
// showing an editor that does nothing.
if (location.protocol === "file:") {
  document.documentElement.classList.add("opened-from-file");
  document.addEventListener("DOMContentLoaded", () => {
    document.getElementById("from-file").hidden = false;
  });
}
