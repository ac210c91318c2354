  // ------------------------------------------------------------------ diagnostics reporter

  function reduceAddress(value) {
    try {
      const address = new NativeURL(String(value), window.location.href);
      return address.origin + address.pathname;
    } catch (_) {
      return "";
    }
  }

  function messageOfError(value) {
    if (value instanceof Error) return value.message || value.name || "Unbekannter Fehler";
    if (typeof value === "string") return value;
    let text;
    try {
      text = JSON.stringify(value);
    } catch (_) {
      text = undefined;
    }
    if (typeof text === "string") return text;
    try {
      return String(value) || "Unbekannter Fehler";
    } catch (_) {
      return "Unbekannter Fehler";
    }
  }

  function stackOf(error) {
    try {
      return error && typeof error.stack === "string" ? cutText(error.stack, windowsDiagnosticStackLimit) : "";
    } catch (_) {
      return "";
    }
  }

  function latestPerformanceReport() {
    try {
      const performanceSource = window.quentorivaWindowsPerformance;
      if (performanceSource && typeof performanceSource.getLatestReport === "function") {
        const report = performanceSource.getLatestReport();
        return report === undefined ? null : report;
      }
    } catch (_) {
      // no report
    }
    return null;
  }

  function diagnosticSignature(report) {
    const resource = report.resource || {};
    return [
      report.type || "",
      report.message || "",
      report.source || "",
      report.line || 0,
      report.column || 0,
      resource.url || "",
    ].join("|");
  }

  function shouldWriteWindowsDiagnostic(report) {
    if (windowsDiagnosticReportCount >= windowsDiagnosticReportLimit) return false;
    const signature = diagnosticSignature(report);
    const now = Date.now();
    const lastSent = recentWindowsDiagnostics.get(signature);
    if (lastSent !== undefined && now - lastSent < windowsDiagnosticDuplicateWindowMs) return false;
    recentWindowsDiagnostics.set(signature, now);
    windowsDiagnosticReportCount += 1;
    if (recentWindowsDiagnostics.size > windowsDiagnosticPruneThreshold) {
      for (const [known, sentAt] of recentWindowsDiagnostics) {
        if (now - sentAt > windowsDiagnosticDuplicateWindowMs) recentWindowsDiagnostics.delete(known);
      }
    }
    return true;
  }

  function reportWindowsDiagnostic(report) {
    if (!report) return;
    if (!shouldWriteWindowsDiagnostic(report)) return;
    const complete = Object.assign({}, report, {
      path: window.location.pathname,
      timestamp: new Date().toISOString(),
      visibilityState: String(document.visibilityState),
      performance: latestPerformanceReport(),
    });
    windowsBridge.writeCrashReport(complete);
  }

  function onWindowError(event) {
    const target = event.target;
    if (target && target !== window && target instanceof Element && target.tagName) {
      const address = [target.currentSrc, target.src, target.href].find((v) => typeof v === "string" && v !== "");
      if (!address) return;
      reportWindowsDiagnostic({
        type: "resource_error",
        message: "Eine WebView-Ressource konnte nicht geladen werden.",
        resource: {
          url: reduceAddress(address),
          tag: String(target.tagName).toLowerCase(),
          type: target.type === undefined || target.type === null ? "" : String(target.type),
        },
      });
      return;
    }
    const error = event.error;
    const message = typeof event.message === "string" && event.message ? event.message : messageOfError(error);
    reportWindowsDiagnostic({
      type: "javascript_error",
      message: cutText(message, windowsDiagnosticMessageLimit),
      source: reduceAddress(event.filename || ""),
      line: toNumber(event.lineno) || 0,
      column: toNumber(event.colno) || 0,
      stack: stackOf(error),
    });
  }

  function onUnhandledRejection(event) {
    reportWindowsDiagnostic({
      type: "unhandled_rejection",
      message: cutText(messageOfError(event.reason), windowsDiagnosticMessageLimit),
      stack: stackOf(event.reason),
    });
  }

  // ------------------------------------------------------------------ settings-page hooks

  function numberOrZero(value) {
    const number = toNumber(value);
    return Number.isNaN(number) ? 0 : number;
  }

  function formatDiagnosticsBytes(value) {
    const bytes = Math.max(0, numberOrZero(value));
    if (bytes < 1024) return Math.round(bytes) + " B";
    if (bytes < 1048576) return (bytes / 1024).toFixed(1) + " KB";
    return (bytes / 1048576).toFixed(2) + " MB";
  }

  function formatDiagnosticsCrashTime(value) {
    const millis = toNumber(value);
    if (!Number.isFinite(millis) || millis <= 0) return "Noch kein Crashbericht";
    const date = new Date(millis);
    try {
      return new Intl.DateTimeFormat("de-DE", { dateStyle: "medium", timeStyle: "short" }).format(date);
    } catch (_) {
      return date.toLocaleString("de-DE");
    }
  }

  function setDiagnosticsHookText(field, text) {
    for (const element of document.querySelectorAll("[data-trelvin-windows-diagnostics]")) {
      if (element.getAttribute("data-trelvin-windows-diagnostics") === field) element.textContent = text;
    }
  }

  function onDiagnosticsStatus(event) {
    const status = objectOrEmpty(event.detail);
    setDiagnosticsHookText("directory", textOf(status.logDirectory, "") || "Nicht verf\u00fcgbar");
    setDiagnosticsHookText("files", String(numberOrZero(status.fileCount)));
    setDiagnosticsHookText("size", formatDiagnosticsBytes(status.totalBytes));
    setDiagnosticsHookText("reports", String(numberOrZero(status.crashReportCount)));
    setDiagnosticsHookText("last-crash", formatDiagnosticsCrashTime(status.lastCrashAtUnixMs));
    const unexpected = status.previousSessionUnexpected === true;
    for (const warning of document.querySelectorAll("[data-trelvin-windows-unexpected-session]")) {
      warning.classList.toggle("d-none", !unexpected);
      warning.setAttribute("aria-hidden", unexpected ? "false" : "true");
    }
  }

  function onDiagnosticsResult(event) {
    const result = objectOrEmpty(event.detail);
    const message = textOf(result.message, "");
    if (!message) return;
    const container = document.querySelector("[data-trelvin-windows-system-message]");
    if (!container) return;
    const text = container.querySelector("span");
    if (text) text.textContent = message;
    const icon = container.querySelector("i");
    if (icon) {
      const success = result.success === true;
      icon.classList.toggle("bi-shield-check", success);
      icon.classList.toggle("text-success", success);
      icon.classList.toggle("bi-exclamation-triangle", !success);
      icon.classList.toggle("text-danger", !success);
    }
  }

  function bindDiagnosticsButtons(selector, action) {
    for (const button of document.querySelectorAll(selector)) {
      if (button.getAttribute("data-trelvin-windows-diagnostics-bound") === "1") continue;
      button.setAttribute("data-trelvin-windows-diagnostics-bound", "1");
      button.addEventListener("click", () => action());
    }
  }

  function sendDiagnosticsSession() {
    windowsBridge.updateDiagnosticsSession({ path: window.location.pathname });
  }
