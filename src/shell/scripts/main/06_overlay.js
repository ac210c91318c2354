  // ------------------------------------------------------------------ start-up overlay

  function buildStartupOverlay() {
    const overlay = document.createElement("div");
    overlay.id = windowsStartupOverlayId;
    overlay.setAttribute("role", "status");
    overlay.setAttribute("aria-live", "polite");
    overlay.setAttribute("aria-label", "QuenToriva wird gestartet");
    const card = document.createElement("div");
    card.className = "quentoriva-startup-card";
    const spinner = document.createElement("div");
    spinner.className = "quentoriva-startup-spinner";
    spinner.setAttribute("aria-hidden", "true");
    const title = document.createElement("p");
    title.className = "quentoriva-startup-title";
    title.textContent = "QuenToriva wird vorbereitet";
    const text = document.createElement("p");
    text.className = "quentoriva-startup-text";
    text.textContent = "Windows-App, Anmeldung und lokale Sitzung werden geladen \u2026";
    const line = document.createElement("div");
    line.className = "quentoriva-startup-line";
    line.setAttribute("aria-hidden", "true");
    card.append(spinner, title, text, line);
    overlay.appendChild(card);
    return overlay;
  }

  // True once there is nothing left to mount.
  function mountStartupOverlay() {
    if (!startupOverlayActive) return true;
    const root = document.documentElement;
    if (!root) return false;
    root.classList.add(windowsStartingClass);
    installRootSheet(root, "data-quentoriva-startup-overlay-css", startupOverlayCss);
    const body = document.body;
    if (!body) return false;
    if (!document.getElementById(windowsStartupOverlayId)) body.appendChild(buildStartupOverlay());
    return true;
  }

  function dismissStartupOverlay() {
    if (!startupOverlayActive) return;
    startupOverlayActive = false;
    try {
      window.sessionStorage.setItem(windowsStartupOverlaySessionKey, "done");
    } catch (_) {
      // a refused storage only means the overlay may come again
    }
    window.clearTimeout(startupOverlayDismissTimer);
    window.clearTimeout(startupOverlayHardLimitTimer);
    startupOverlayDismissTimer = 0;
    startupOverlayHardLimitTimer = 0;
    if (startupOverlayObserver) {
      startupOverlayObserver.disconnect();
      startupOverlayObserver = null;
    }
    const root = document.documentElement;
    if (root) root.classList.remove(windowsStartingClass);
    const overlay = document.getElementById(windowsStartupOverlayId);
    if (overlay) {
      overlay.classList.add("is-ready");
      window.setTimeout(() => overlay.remove(), windowsStartupOverlayFadeMs);
    }
  }

  function scheduleStartupOverlayDismiss() {
    if (!startupOverlayActive) return;
    const elapsed = Date.now() - scriptStartedAt;
    const wait = Math.max(windowsStartupOverlayAfterLoadMs, windowsStartupOverlayMinimumMs - elapsed);
    startupOverlayDismissTimer = window.setTimeout(() => {
      const afterIdle = () => {
        window.requestAnimationFrame(() => window.requestAnimationFrame(dismissStartupOverlay));
      };
      if (typeof window.requestIdleCallback === "function") {
        // An engine may neither find idle time while the overlay's animations run nor honour the
        // callback's timeout; the own timer keeps the wait at its most.
        let went = false;
        const once = () => {
          if (went) return;
          went = true;
          afterIdle();
        };
        window.requestIdleCallback(once, { timeout: windowsStartupOverlayIdleMs });
        window.setTimeout(once, windowsStartupOverlayIdleMs);
      } else {
        afterIdle();
      }
    }, wait);
  }
