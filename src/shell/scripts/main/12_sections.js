  // ================================================================== sections, in order

  // 1b. Where the engine has a navigation object, its "navigate" event would show a bridge address to
  // every listener. This listener is the first; it keeps every navigation to an address with the
  // secret (only this script's own) from the later ones and lets the page's other navigations pass.
  runSection("navigation-guard", () => {
    const navigation = window.navigation;
    if (!navigation || typeof NavigateEvent !== "function" || typeof NavigationDestination !== "function") return;
    const destinationOf = ownAccessor(NavigateEvent.prototype, "destination", "get");
    const urlOf = ownAccessor(NavigationDestination.prototype, "url", "get");
    const stopImmediatePropagation = Event.prototype.stopImmediatePropagation;
    const hideOwnNavigation = (event) => {
      let url = "";
      try {
        url = ownApply(urlOf, ownApply(destinationOf, event, []), []);
      } catch (_) {
        return;
      }
      if (typeof url === "string" && ownApply(ownStringIncludes, url, [bridgeSecretPair])) {
        ownApply(stopImmediatePropagation, event, []);
      }
    };
    ownApply(EventTarget.prototype.addEventListener, navigation, ["navigate", hideOwnNavigation, true]);
  });

  // 2. The tab id; a child tab's prelude has set its own label already.
  runSection("tab-id", () => {
    if (!Object.prototype.hasOwnProperty.call(window, "quentorivaWindowsTabId")) {
      defineValue("quentorivaWindowsTabId", "main", true);
    }
  });

  // 3. Start-up overlay.
  runSection("startup-overlay", () => {
    try {
      startupOverlayActive = window.sessionStorage.getItem(windowsStartupOverlaySessionKey) !== "done";
    } catch (_) {
      startupOverlayActive = true;
    }
    if (!startupOverlayActive) return;
    defineValue(
      "quentorivaWindowsStartupOverlay",
      Object.freeze({
        hide: () => dismissStartupOverlay(),
        isActive: () => startupOverlayActive,
      }),
      false,
    );
    startupOverlayHardLimitTimer = window.setTimeout(dismissStartupOverlay, windowsStartupOverlayMaximumMs);
    whenLoaded(scheduleStartupOverlayDismiss);
    if (!mountStartupOverlay()) {
      startupOverlayObserver = new MutationObserver(() => {
        if (mountStartupOverlay() && startupOverlayObserver) {
          startupOverlayObserver.disconnect();
          startupOverlayObserver = null;
        }
      });
      startupOverlayObserver.observe(document, { childList: true, subtree: true });
    }
  });

  // 4. Early title-bar layout.
  runSection("titlebar", applyEarlyTitlebar);

  // 5. No navigation preload inside the shell: cancelled navigations must not start parallel requests.
  runSection("service-worker", () => {
    if (!("serviceWorker" in navigator)) return;
    const container = navigator.serviceWorker;
    const disablePreload = (registration) => {
      try {
        if (registration && registration.navigationPreload) {
          registration.navigationPreload.disable().catch(() => {});
        }
      } catch (_) {
        // ignored
      }
    };
    const disableForRootScope = () => {
      try {
        container.getRegistration("/").then(disablePreload, () => {});
      } catch (_) {
        // ignored
      }
    };
    disableForRootScope();
    container.ready.then(disableForRootScope, () => {});
    container.addEventListener("controllerchange", disableForRootScope);
  });

  // 6. Globals and apply functions.
  runSection("globals", () => {
    defineValue("quentorivaWindowsApp", appInformation, true);
    defineValue("quentorivaNativeWindowsApp", true, true);
    defineGetter("quentorivaWindowsSystemSettings", () => windowsSystemSettings);
    defineValue("__quentorivaApplyWindowsSystemSettings", applyWindowsSystemSettings, false);
    defineValue("__quentorivaApplyWindowsSystemSettingsResult", applyWindowsSystemSettingsResult, false);
    defineGetter("quentorivaWindowsDiagnosticsStatus", () => windowsDiagnosticsStatus);
    defineValue("__quentorivaApplyWindowsDiagnosticsStatus", applyWindowsDiagnosticsStatus, false);
    defineValue("__quentorivaApplyWindowsDiagnosticsResult", applyWindowsDiagnosticsResult, false);
    defineGetter("quentorivaWindowsWindowState", () => windowsWindowState);
    defineValue("__quentorivaApplyWindowsWindowState", applyWindowsWindowState, false);
    defineGetter("quentorivaWindowsNetwork", () => windowsNetworkProfile);
    defineValue("__quentorivaApplyWindowsNetworkProfile", applyWindowsNetworkProfile, false);
    defineValue("quentorivaWindowsBridge", windowsBridge, true);
  });

  // 7. Navigation spinner.
  runSection("navigation-spinner", () => {
    try {
      const sheet = new CSSStyleSheet();
      sheet.replaceSync(navigationSpinnerCss);
      document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
    } catch (error) {
      console.warn("[QuenToriva Windows] Navigationsspinner-CSS konnte nicht registriert werden.", error);
    }
    document.addEventListener("click", onSpinnerClick, true);
    document.addEventListener("submit", onSpinnerSubmit, true);
    window.addEventListener("beforeunload", () => {
      if (Date.now() < navigationSpinnerSuppressedUntil) {
        hideNavigationSpinner();
      } else {
        showNavigationSpinner();
      }
    });
    window.addEventListener("pageshow", hideNavigationSpinner);
  });

  // 8. Request queue: nothing leaves before the load event.
  runSection("request-queue", () => {
    if (nativeBridgeReady) return;
    window.addEventListener(
      "load",
      () => {
        nativeBridgeReady = true;
        flushNextNativeRequest();
      },
      { once: true },
    );
  });

  // 9. Diagnostics reporter and settings-page hooks.
  runSection("diagnostics", () => {
    window.addEventListener("error", onWindowError, true);
    window.addEventListener("unhandledrejection", onUnhandledRejection);
    defineValue(
      "quentorivaWindowsDiagnostics",
      Object.freeze({
        report(type, message, details) {
          reportWindowsDiagnostic({
            type: cutText(textOf(type, "manual_report"), windowsDiagnosticTypeLimit),
            message: cutText(textOf(message, ""), windowsDiagnosticMessageLimit),
            details: details === undefined ? null : details,
          });
        },
        refreshStatus() {
          windowsBridge.requestDiagnosticsStatus();
        },
      }),
      true,
    );
    document.addEventListener("quentoriva:windows-diagnostics-status", onDiagnosticsStatus);
    document.addEventListener("quentoriva:windows-diagnostics-result", onDiagnosticsResult);
    whenParsed(() => {
      bindDiagnosticsButtons("[data-trelvin-windows-open-diagnostics]", () => windowsBridge.openDiagnosticsFolder());
      bindDiagnosticsButtons("[data-trelvin-windows-clear-diagnostics]", () => windowsBridge.clearDiagnosticsLogs());
      sendDiagnosticsSession();
      windowsBridge.requestDiagnosticsStatus();
      document.addEventListener("visibilitychange", () => {
        if (document.visibilityState === "visible") sendDiagnosticsSession();
      });
    });
  });

  // 10. F5 reloads; foreign, mail and telephone links go to the default program.
  runSection("keys-and-links", () => {
    window.addEventListener(
      "keydown",
      (event) => {
        if (event.key !== "F5" || hasModifier(event)) return;
        event.preventDefault();
        window.location.reload();
      },
      true,
    );
    document.addEventListener(
      "click",
      (event) => {
        if (!isPrimaryClick(event)) return;
        const link = linkOf(event);
        if (!link) return;
        let address;
        try {
          address = new NativeURL(link.getAttribute("href"), window.location.href);
        } catch (_) {
          return;
        }
        const scheme = address.protocol;
        const isWeb = scheme === "https:" || scheme === "http:";
        const external = (isWeb && !allowedOrigins.has(address.origin)) || scheme === "mailto:" || scheme === "tel:";
        if (!external) return;
        event.preventDefault();
        windowsBridge.openExternal(address.href);
      },
      true,
    );
  });

  // 11. Connection forwarding and taskbar progress.
  runSection("connection-and-progress", () => {
    document.addEventListener("quentoriva:network-status", sendConnectionStatus);
    for (const name of ["quentoriva:taskbar-progress", "trelvin:exam-progress", "trelvin:offline-sync-progress"]) {
      document.addEventListener(name, (event) => windowsBridge.setTaskbarProgress(normalizeProgress(event.detail)));
    }
    whenLoaded(() => {
      if (isProgressPage()) {
        window.setTimeout(publishVisibleProgress, 250);
        window.setInterval(publishVisibleProgress, 1000);
      } else {
        windowsBridge.setTaskbarProgress({ state: "none", current: 0, total: 100 });
      }
    });
  });

  // 12. Scrollbar styles and document marks.
  runSection("document-marks", () => {
    whenParsed(markQuenTorivaDocument);
  });
})();
