  // ------------------------------------------------------------------ bridge methods

  function connectionNumber(value, round) {
    if (value === null || value === "") return "";
    const number = toNumber(value);
    if (!Number.isFinite(number)) return "";
    return Math.max(0, round ? Math.round(number) : number);
  }

  function crashReportPayload(report) {
    const source = report === undefined || report === null ? {} : report;
    let payload = JSON.stringify(source);
    if (typeof payload === "string" && payload.length > windowsReportTextLimit) {
      const reduced = Object.assign({}, source);
      delete reduced.performance;
      delete reduced.details;
      if (typeof reduced.stack === "string") reduced.stack = reduced.stack.slice(0, windowsReportStackCut);
      payload = JSON.stringify(reduced);
    }
    return payload;
  }

  const windowsBridge = Object.freeze({
    startPasskeyLogin() {
      sendToBridgeAt(loginStartAddress);
    },
    clearPushSession() {
      sendToBridgeAt(serviceOrigin + routes.pushClear);
    },
    openDocument(url) {
      sendNativeRequest(routes.documentOpen, { url: textOf(url, "") });
    },
    openExternal(url) {
      sendNativeRequest(routes.externalOpen, { url: textOf(url, "") });
    },
    updateConnectionStatus(status) {
      const source = typeof status === "string" ? { quality: status } : objectOrEmpty(status);
      sendNativeRequest(routes.statusConnection, {
        quality: textOf(source.quality, "unknown"),
        serverRtt: connectionNumber(source.serverRtt, true),
        jitter: connectionNumber(source.jitter, true),
        effectiveType: textOf(source.effectiveType, ""),
        downlink: connectionNumber(source.downlink, false),
        browserRtt: connectionNumber(source.browserRtt, true),
        connectionType: textOf(source.connectionType, "unknown"),
        label: textOf(source.label, ""),
        text: textOf(source.text, ""),
      });
    },
    requestSystemSettings() {
      sendNativeRequest(routes.systemSettingsRefresh, {});
    },
    setAutostart(enabled) {
      sendNativeRequest(routes.systemSettingsAutostart, { enabled: enabled === true ? 1 : 0 });
    },
    setAutostartBackground(enabled) {
      sendNativeRequest(routes.systemSettingsAutostartBackground, { enabled: enabled === true ? 1 : 0 });
    },
    setCloseBehavior(value) {
      const behavior = textOf(value, "");
      if (!closeBehaviors.includes(behavior)) return;
      sendNativeRequest(routes.systemSettingsCloseBehavior, { value: behavior });
    },
    resetWindowPosition() {
      sendNativeRequest(routes.systemWindowReset, {});
    },
    minimizeWindow() {
      sendNativeRequest(routes.windowMinimize, {});
    },
    toggleMaximizeWindow() {
      sendNativeRequest(routes.windowToggleMaximize, {});
    },
    closeWindow() {
      sendNativeRequest(routes.windowClose, {});
    },
    startWindowDragging() {
      sendNativeRequest(routes.windowStartDragging, {});
    },
    requestWindowState() {
      sendNativeRequest(routes.windowState, {});
    },
    writePerformanceLog(report) {
      let payload = "";
      try {
        payload = JSON.stringify(report === undefined || report === null ? {} : report);
      } catch (_) {
        return;
      }
      if (typeof payload !== "string" || payload.length === 0 || payload.length > windowsReportTextLimit) return;
      sendNativeRequest(routes.performanceLog, { payload });
    },
    writeCrashReport(report) {
      let payload = "";
      try {
        payload = crashReportPayload(report);
      } catch (_) {
        return;
      }
      if (typeof payload !== "string" || payload.length === 0 || payload.length > windowsReportTextLimit) return;
      sendNativeRequest(routes.diagnosticsReport, { payload }, uniqueRequestKey(routes.diagnosticsReport));
    },
    updateDiagnosticsSession(session) {
      const path = textOf(objectOrEmpty(session).path, "/");
      sendNativeRequest(routes.diagnosticsSession, { path: path.startsWith("/") ? path : "/" });
    },
    requestDiagnosticsStatus() {
      sendNativeRequest(routes.diagnosticsStatus, {});
    },
    openDiagnosticsFolder() {
      sendNativeRequest(routes.diagnosticsOpenFolder, {});
    },
    clearDiagnosticsLogs() {
      sendNativeRequest(routes.diagnosticsClearConfirm, {});
    },
    openTab(url, title) {
      sendNativeRequest(
        routes.tabsOpen,
        { url: textOf(url, ""), title: textOf(title, "") },
        uniqueRequestKey(routes.tabsOpen),
      );
    },
    activateTab(tabId) {
      sendNativeRequest(routes.tabsActivate, { tab: textOf(tabId, "") });
    },
    closeTab(tabId) {
      const tab = textOf(tabId, "");
      sendNativeRequest(routes.tabsClose, { tab }, routes.tabsClose + ":" + tab);
    },
    requestTabsState() {
      sendNativeRequest(routes.tabsState, {}, routes.tabsState);
    },
    navigateTab(tabId, url) {
      const tab = textOf(tabId, "");
      sendNativeRequest(routes.tabsNavigate, { tab, url: textOf(url, "") }, routes.tabsNavigate + ":" + tab);
    },
    navigateTabHistory(tabId, direction) {
      const way = textOf(direction, "");
      if (way !== "back" && way !== "forward") return;
      const tab = textOf(tabId, "");
      sendNativeRequest(routes.tabsHistory, { tab, direction: way }, routes.tabsHistory + ":" + tab);
    },
    showTabProfileMenu(tabId) {
      sendNativeRequest(routes.tabProfileMenu, { tab: textOf(tabId, "") });
    },
    setTaskbarProgress(progress) {
      const source = objectOrEmpty(progress);
      sendNativeRequest(routes.statusProgress, {
        state: textOf(source.state, "none"),
        current: roundedAtLeast(source.current, 0, 0),
        total: roundedAtLeast(source.total, 1, 100),
      });
    },
  });
