  // ------------------------------------------------------------------ connection and progress

  function sendConnectionStatus(event) {
    const detail = objectOrEmpty(event.detail);
    const shellType = windowsNetworkProfile.connectionType;
    const pageType = textOf(detail.nativeConnectionType, "");
    windowsBridge.updateConnectionStatus({
      quality: typeof detail.quality === "string" ? detail.quality : "unknown",
      serverRtt: detail.serverRtt,
      jitter: detail.jitter,
      effectiveType: detail.effectiveType,
      downlink: detail.downlink,
      browserRtt: detail.browserRtt,
      connectionType: shellType && shellType !== "unknown" ? shellType : pageType || "unknown",
    });
  }

  function normalizeProgress(value) {
    const source = objectOrEmpty(value);
    const current = toNumber(source.current);
    const total = toNumber(source.total);
    return {
      state: progressStates.includes(source.state) ? source.state : "normal",
      current: Number.isFinite(current) ? current : 0,
      total: Number.isFinite(total) && total > 0 ? total : 100,
    };
  }

  const progressHookSelector = [
    "[data-trelvin-taskbar-progress]",
    "[data-trelvin-exam-progress]",
    "[data-exam-progress]",
    "[data-trelvin-offline-sync-progress]",
    "[data-offline-sync-progress]",
    '[role="progressbar"][aria-valuenow]',
    "progress[value]",
  ].join(", ");

  function firstAttribute(element, names, fallback) {
    for (const name of names) {
      const value = element.getAttribute(name);
      if (value !== null && value !== "") return value;
    }
    return fallback;
  }

  function visibleProgress() {
    const element = document.querySelector(progressHookSelector);
    if (!element) return { state: "none", current: 0, total: 100 };
    return normalizeProgress({
      state: firstAttribute(element, ["data-taskbar-state", "data-state"], "normal"),
      current: firstAttribute(element, ["data-current", "data-progress", "aria-valuenow", "value"], 0),
      total: firstAttribute(element, ["data-total", "aria-valuemax", "max"], 100),
    });
  }

  function publishVisibleProgress() {
    const progress = visibleProgress();
    const text = JSON.stringify(progress);
    if (text === lastPublishedProgress) return;
    lastPublishedProgress = text;
    windowsBridge.setTaskbarProgress(progress);
  }

  function isProgressPage() {
    const path = window.location.pathname;
    return path.startsWith("/pellvorn-start/") || path.startsWith("/offline-lernen/");
  }
