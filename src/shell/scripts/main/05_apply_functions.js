  // ------------------------------------------------------------------ apply functions

  function resultValue(result) {
    const source = objectOrEmpty(result);
    return Object.freeze({ success: source.success === true, message: textOf(source.message, "") });
  }

  function applyWindowsSystemSettings(settings) {
    const source = objectOrEmpty(settings);
    windowsSystemSettings = Object.freeze({
      autostartEnabled: source.autostartEnabled === true,
      autostartMinimized: source.autostartMinimized === true,
      closeBehavior: closeBehaviors.includes(source.closeBehavior) ? source.closeBehavior : "ask",
    });
    dispatchWindowsEvent("system-settings", windowsSystemSettings);
  }

  function applyWindowsSystemSettingsResult(result) {
    dispatchWindowsEvent("system-settings-result", resultValue(result));
  }

  function applyWindowsDiagnosticsStatus(status) {
    const source = objectOrEmpty(status);
    const lastCrash = toNumber(source.lastCrashAtUnixMs);
    windowsDiagnosticsStatus = Object.freeze({
      logDirectory: textOf(source.logDirectory, ""),
      fileCount: roundedAtLeast(source.fileCount, 0, 0),
      totalBytes: roundedAtLeast(source.totalBytes, 0, 0),
      crashReportCount: roundedAtLeast(source.crashReportCount, 0, 0),
      lastCrashAtUnixMs: Number.isFinite(lastCrash) && lastCrash > 0 ? Math.round(lastCrash) : null,
      previousSessionUnexpected: source.previousSessionUnexpected === true,
    });
    dispatchWindowsEvent("diagnostics-status", windowsDiagnosticsStatus);
  }

  function applyWindowsDiagnosticsResult(result) {
    dispatchWindowsEvent("diagnostics-result", resultValue(result));
  }

  function applyWindowsWindowState(state) {
    windowsWindowState = Object.freeze({ maximized: objectOrEmpty(state).maximized === true });
    dispatchWindowsEvent("window-state", windowsWindowState);
  }

  function applyWindowsNetworkProfile(profile) {
    const source = objectOrEmpty(profile);
    const bars = source.signalBars === null ? Number.NaN : toNumber(source.signalBars);
    windowsNetworkProfile = Object.freeze({
      connected: typeof source.connected === "boolean" ? source.connected : null,
      connectionType: connectionTypes.includes(source.connectionType) ? source.connectionType : "unknown",
      connectivity: connectivityLevels.includes(source.connectivity) ? source.connectivity : "unknown",
      signalBars: Number.isFinite(bars) ? Math.min(5, Math.max(0, Math.round(bars))) : null,
      metered: source.metered === true,
      roaming: source.roaming === true,
    });
    dispatchWindowsEvent("network-profile", windowsNetworkProfile);
  }
