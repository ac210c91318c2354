
// The prelude of every child tab, run before the main initialisation script in the tab's top frame.
// A template with two slots: the tab id as a JSON string, and the filled main script as it is.
(function quentorivaWindowsTabPrelude() {
  "use strict";

  Object.defineProperty(window, "quentorivaWindowsTabChild", {
    value: true,
    writable: false,
    enumerable: true,
    configurable: false,
  });
  Object.defineProperty(window, "quentorivaWindowsTabId", {
    value: __QV_TAB_ID__,
    writable: false,
    enumerable: true,
    configurable: false,
  });

  // A child tab never shows the start-up overlay.
  try {
    window.sessionStorage.setItem("quentoriva.windows.startup-overlay.v1", "done");
  } catch (_) {
    // no session storage: the tab starts without it
  }

  const productWord = "quentoriva";
  const leadingProduct = /^quentoriva\s*(?:\||\u2013|\u2014|-)\s*/i;
  const trailingProduct = /\s*(?:\||\u2013|\u2014|-)\s*quentoriva$/i;
  const titleSelector = "[data-page-title], main h1, .entry-title, .page-title, h1";

  function collapseWhiteSpace(text) {
    return String(text).replace(/\s+/g, " ").trim();
  }

  // Gives a page whose title is only the product name the title of its heading.
  function syncQuenTorivaDocumentTitle() {
    const current = collapseWhiteSpace(document.title || "")
      .replace(leadingProduct, "")
      .replace(trailingProduct, "")
      .trim();
    if (current !== "" && current.toLowerCase() !== productWord) return;
    const element = document.querySelector(titleSelector);
    if (!element) return;
    const heading = collapseWhiteSpace(element.textContent || "");
    if (heading === "" || heading.toLowerCase() === productWord) return;
    document.title = heading + " | QuenToriva";
  }

  function scheduleTitleSync() {
    window.setTimeout(syncQuenTorivaDocumentTitle, 60);
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", scheduleTitleSync, { once: true });
  } else {
    scheduleTitleSync();
  }
  window.addEventListener("pageshow", scheduleTitleSync);
  window.addEventListener("popstate", scheduleTitleSync);
  window.addEventListener("hashchange", scheduleTitleSync);
  for (const name of ["pushState", "replaceState"]) {
    const replaced = window.history[name];
    if (typeof replaced !== "function") continue;
    window.history[name] = function quentorivaHistoryWrapper(...args) {
      const result = replaced.apply(this, args);
      scheduleTitleSync();
      return result;
    };
  }
})();

__QV_CHILD_INIT_SCRIPT__
