// The page initialisation script of the main web view and, behind the tab prelude, of every child tab.
// It is a template: the upper-case identifiers below that start and end with two underscores are slots
// that the shell replaces, in one pass, with JSON literals before the script is registered. The filled
// script runs at document start.
(function quentorivaWindowsInitialisation() {
  "use strict";

  const scriptStartedAt = Date.now();

  // ------------------------------------------------------------------ filled slots
  const appInformationRecord = __QV_APP_INFORMATION__;
  const loginStartAddress = __QV_LOGIN_START_ADDRESS__;
  const serviceOrigin = __QV_SERVICE_ORIGIN__;
  const serviceWwwOrigin = __QV_SERVICE_WWW_ORIGIN__;
  const bridgeSecretKey = __QV_BRIDGE_SECRET_KEY__;
  const bridgeSecret = __QV_BRIDGE_SECRET__;
  const routes = Object.freeze({
    pushClear: __QV_ROUTE_PUSH_CLEAR__,
    documentOpen: __QV_ROUTE_DOCUMENT_OPEN__,
    externalOpen: __QV_ROUTE_EXTERNAL_OPEN__,
    statusConnection: __QV_ROUTE_STATUS_CONNECTION__,
    systemSettingsRefresh: __QV_ROUTE_SYSTEM_SETTINGS_REFRESH__,
    systemSettingsAutostart: __QV_ROUTE_SYSTEM_SETTINGS_AUTOSTART__,
    systemSettingsAutostartBackground: __QV_ROUTE_SYSTEM_SETTINGS_AUTOSTART_BACKGROUND__,
    systemSettingsCloseBehavior: __QV_ROUTE_SYSTEM_SETTINGS_CLOSE_BEHAVIOR__,
    systemWindowReset: __QV_ROUTE_SYSTEM_WINDOW_RESET__,
    windowMinimize: __QV_ROUTE_WINDOW_MINIMIZE__,
    windowToggleMaximize: __QV_ROUTE_WINDOW_TOGGLE_MAXIMIZE__,
    windowClose: __QV_ROUTE_WINDOW_CLOSE__,
    windowStartDragging: __QV_ROUTE_WINDOW_START_DRAGGING__,
    windowState: __QV_ROUTE_WINDOW_STATE__,
    performanceLog: __QV_ROUTE_PERFORMANCE_LOG__,
    diagnosticsReport: __QV_ROUTE_DIAGNOSTICS_REPORT__,
    diagnosticsSession: __QV_ROUTE_DIAGNOSTICS_SESSION__,
    diagnosticsStatus: __QV_ROUTE_DIAGNOSTICS_STATUS__,
    diagnosticsOpenFolder: __QV_ROUTE_DIAGNOSTICS_OPEN_FOLDER__,
    diagnosticsClearConfirm: __QV_ROUTE_DIAGNOSTICS_CLEAR_CONFIRM__,
    tabsOpen: __QV_ROUTE_TABS_OPEN__,
    tabsActivate: __QV_ROUTE_TABS_ACTIVATE__,
    tabsClose: __QV_ROUTE_TABS_CLOSE__,
    tabsState: __QV_ROUTE_TABS_STATE__,
    tabsNavigate: __QV_ROUTE_TABS_NAVIGATE__,
    tabsHistory: __QV_ROUTE_TABS_HISTORY__,
    tabProfileMenu: __QV_ROUTE_TAB_PROFILE_MENU__,
    statusProgress: __QV_ROUTE_STATUS_PROGRESS__,
  });

  // ------------------------------------------------------------------ 1. guards
  let isTopFrame = false;
  try {
    isTopFrame = window.top === window.self;
  } catch (_) {
    isTopFrame = false;
  }
  if (!isTopFrame) return;

  const allowedOrigins = new Set([serviceOrigin, serviceWwwOrigin]);
  let documentOrigin = "";
  try {
    documentOrigin = String(window.location.origin);
  } catch (_) {
    documentOrigin = "";
  }
  if (!allowedOrigins.has(documentOrigin)) return;

  // ------------------------------------------------------------------ own built-ins
  // Taken at document start, before any page script can replace them. Building, queueing and sending
  // a bridge address use only these, so no page function ever sees the secret or an address with it.
  const ownApply = Reflect.apply;
  const ownConstruct = Reflect.construct;
  const ownGetPrototypeOf = Object.getPrototypeOf;
  const ownGetOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
  const ownEntries = Object.entries;
  const ownString = String;
  const ownStringIncludes = String.prototype.includes;

  // The getter or setter of `name` on `object` or its nearest prototype that has it.
  function ownAccessor(object, name, kind) {
    for (let holder = object; holder !== null; holder = ownGetPrototypeOf(holder)) {
      const descriptor = ownGetOwnPropertyDescriptor(holder, name);
      if (descriptor) return descriptor[kind];
    }
    return undefined;
  }

  const NativeURL = window.URL;
  const ownUrlHref = ownAccessor(NativeURL.prototype, "href", "get");
  const ownUrlSearch = ownAccessor(NativeURL.prototype, "search", "get");
  const ownUrlSearchParams = ownAccessor(NativeURL.prototype, "searchParams", "get");
  const NativeURLSearchParams = window.URLSearchParams;
  const ownParamsSet = NativeURLSearchParams.prototype.set;
  const ownParamsAppend = NativeURLSearchParams.prototype.append;
  const ownParamsText = NativeURLSearchParams.prototype.toString;
  const ownMapSet = Map.prototype.set;
  const ownMapDelete = Map.prototype.delete;
  const ownMapEntries = Map.prototype.entries;
  const ownMapSize = ownAccessor(Map.prototype, "size", "get");
  const ownMapIteratorNext = ownGetPrototypeOf(new Map().entries()).next;
  const ownSetTimeout = window.setTimeout;
  const ownLocation = window.location;
  const ownLocationHrefSetter = ownAccessor(ownLocation, "href", "set");

  // The secret as the last query pair, form-encoded as the shell reads it.
  const bridgeSecretPair = (() => {
    const pair = ownConstruct(NativeURLSearchParams, []);
    ownApply(ownParamsAppend, pair, [bridgeSecretKey, bridgeSecret]);
    return ownApply(ownParamsText, pair, []);
  })();

  // ------------------------------------------------------------------ constants and state
  const windowsStartupOverlaySessionKey = "quentoriva.windows.startup-overlay.v1";
  const windowsStartupOverlayMinimumMs = 1200;
  const windowsStartupOverlayAfterLoadMs = 700;
  const windowsStartupOverlayMaximumMs = 12000;
  const windowsStartupOverlayFadeMs = 220;
  const windowsStartupOverlayIdleMs = 700;
  const windowsStartupOverlayId = "quentoriva-windows-startup-overlay";
  const windowsStartingClass = "quentoriva-windows-starting";
  const windowsTitlebarClass = "trelvin-windows-titlebar-active";
  const windowsNavigationSpinnerClass = "quentoriva-windows-navigation-pending";
  const windowsNavigationSpinnerSafetyMs = 15000;
  const windowsNavigationSpinnerSuppressionMs = 750;
  const windowsRequestSpacingMs = 75;
  const windowsReportTextLimit = 24000;
  const windowsReportStackCut = 6000;
  const windowsDiagnosticReportLimit = 50;
  const windowsDiagnosticDuplicateWindowMs = 30000;
  const windowsDiagnosticPruneThreshold = 100;
  const windowsDiagnosticMessageLimit = 3000;
  const windowsDiagnosticStackLimit = 12000;
  const windowsDiagnosticTypeLimit = 100;
  const closeBehaviors = ["ask", "background", "quit"];
  const connectionTypes = ["wifi", "cellular", "ethernet", "none", "unknown"];
  const connectivityLevels = ["internet", "constrained", "local", "none", "unknown"];
  const progressStates = ["none", "indeterminate", "normal", "paused", "error"];

  const appInformation =
    appInformationRecord !== null && typeof appInformationRecord === "object" ? appInformationRecord : {};
  let windowsSystemSettings =
    appInformation.systemSettings !== null && typeof appInformation.systemSettings === "object"
      ? Object.freeze(appInformation.systemSettings)
      : Object.freeze({ autostartEnabled: false, autostartMinimized: true, closeBehavior: "ask" });
  Object.freeze(appInformation);
  let windowsDiagnosticsStatus = Object.freeze({
    logDirectory: "",
    fileCount: 0,
    totalBytes: 0,
    crashReportCount: 0,
    lastCrashAtUnixMs: null,
    previousSessionUnexpected: false,
  });
  let windowsWindowState = Object.freeze({ maximized: false });
  let windowsNetworkProfile = Object.freeze({
    connected: null,
    connectionType: "unknown",
    connectivity: "unknown",
    signalBars: null,
    metered: false,
    roaming: false,
  });

  let nativeBridgeReady = false;
  try {
    nativeBridgeReady = document.readyState === "complete";
  } catch (_) {
    nativeBridgeReady = false;
  }
  const pendingNativeRequests = new Map();
  let nativeRequestTimer = 0;

  let startupOverlayActive = false;
  let startupOverlayDismissTimer = 0;
  let startupOverlayHardLimitTimer = 0;
  let startupOverlayObserver = null;
  let navigationSpinnerSafetyTimer = 0;
  let navigationSpinnerSuppressedUntil = 0;

  const recentWindowsDiagnostics = new Map();
  let windowsDiagnosticReportCount = 0;
  let lastPublishedProgress = "";

  // ------------------------------------------------------------------ helpers

  // Runs one section; a failure in it leaves the other sections (and the bridge) in place.
  function runSection(name, body) {
    try {
      body();
    } catch (error) {
      try {
        console.warn("[QuenToriva Windows] Abschnitt konnte nicht eingerichtet werden: " + name, error);
      } catch (_) {
        // nothing left to report with
      }
    }
  }

  // The text of a value, or the fallback for a value that counts as false or cannot be converted.
  function textOf(value, fallback) {
    if (!value) return fallback;
    try {
      return ownString(value);
    } catch (_) {
      return fallback;
    }
  }

  function toNumber(value) {
    try {
      return Number(value);
    } catch (_) {
      return Number.NaN;
    }
  }

  // Rounded and raised to at least `minimum` when finite, else the fallback.
  function roundedAtLeast(value, minimum, fallback) {
    const number = toNumber(value);
    return Number.isFinite(number) ? Math.max(minimum, Math.round(number)) : fallback;
  }

  function objectOrEmpty(value) {
    return value === undefined || value === null ? {} : value;
  }

  function cutText(text, limit) {
    return text.length > limit ? text.slice(0, limit) + "\u2026" : text;
  }

  function defineValue(name, value, enumerable) {
    try {
      Object.defineProperty(window, name, { value, writable: false, enumerable, configurable: false });
    } catch (error) {
      console.warn("[QuenToriva Windows] Globale konnte nicht definiert werden: " + name, error);
    }
  }

  function defineGetter(name, getter) {
    try {
      Object.defineProperty(window, name, { get: getter, enumerable: true, configurable: false });
    } catch (error) {
      console.warn("[QuenToriva Windows] Globale konnte nicht definiert werden: " + name, error);
    }
  }

  function dispatchWindowsEvent(topic, detail) {
    document.dispatchEvent(new CustomEvent("quentoriva:windows-" + topic, { detail }));
  }

  function whenParsed(callback) {
    if (document.readyState === "loading") {
      document.addEventListener("DOMContentLoaded", callback, { once: true });
    } else {
      callback();
    }
  }

  function whenLoaded(callback) {
    if (document.readyState === "complete") {
      callback();
    } else {
      window.addEventListener("load", callback, { once: true });
    }
  }

  // Installs a sheet as a constructed stylesheet, or as a style element on the root element where
  // constructed sheets are missing; at most once per document, recorded in `marker`.
  function installRootSheet(root, marker, cssText) {
    if (root.getAttribute(marker) === "1") return;
    let adopted = false;
    try {
      if (typeof CSSStyleSheet === "function" && Array.isArray(document.adoptedStyleSheets)) {
        const sheet = new CSSStyleSheet();
        sheet.replaceSync(cssText);
        document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
        adopted = true;
      }
    } catch (_) {
      adopted = false;
    }
    if (!adopted) {
      const style = document.createElement("style");
      style.textContent = cssText;
      root.appendChild(style);
    }
    root.setAttribute(marker, "1");
  }

  // ------------------------------------------------------------------ style sheets (constant texts)
  const startupOverlayCss = `
:root.quentoriva-windows-starting { background: #0b0e13 !important; }
:root.quentoriva-windows-starting body {
  overflow: hidden !important; cursor: wait !important; background: #0b0e13 !important;
}
:root.quentoriva-windows-starting body > :not(#quentoriva-windows-startup-overlay) {
  visibility: hidden !important; pointer-events: none !important;
  -webkit-user-select: none !important; user-select: none !important;
}
#quentoriva-windows-startup-overlay {
  position: fixed; top: 46px; right: 0; bottom: 0; left: 0; z-index: 2147482900;
  display: flex; align-items: center; justify-content: center; padding: 1.5rem;
  color: #f8fafc;
  background: radial-gradient(circle at 50% 40%, rgba(22, 163, 174, 0.14), transparent 34rem), #0b0e13;
  font-family: Inter, system-ui, -apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif;
  opacity: 1; transition: opacity 180ms ease;
  visibility: visible !important; pointer-events: auto !important;
}
#quentoriva-windows-startup-overlay.is-ready { opacity: 0 !important; pointer-events: none !important; }
#quentoriva-windows-startup-overlay .quentoriva-startup-card {
  width: min(430px, calc(100vw - 3rem)); padding: 2rem 2rem 1.75rem;
  border: 1px solid rgba(255, 255, 255, 0.09); border-radius: 22px; background: rgba(18, 23, 31, 0.92);
  box-shadow: 0 26px 80px rgba(0, 0, 0, 0.34), inset 0 1px 0 rgba(255, 255, 255, 0.04);
  text-align: center; -webkit-backdrop-filter: blur(18px); backdrop-filter: blur(18px);
}
#quentoriva-windows-startup-overlay .quentoriva-startup-spinner {
  box-sizing: border-box; width: 42px; height: 42px; margin: 0 auto 1.25rem;
  border: 4px solid rgba(255, 255, 255, 0.10); border-top-color: #18b9c6; border-radius: 50%;
  animation: quentoriva-windows-startup-spin 760ms linear infinite;
}
#quentoriva-windows-startup-overlay .quentoriva-startup-title {
  margin: 0; font-size: 1.35rem; font-weight: 750; letter-spacing: -0.02em;
}
#quentoriva-windows-startup-overlay .quentoriva-startup-text {
  margin: 0.55rem 0 0; color: rgba(226, 232, 240, 0.72); font-size: 0.94rem; line-height: 1.55;
}
#quentoriva-windows-startup-overlay .quentoriva-startup-line {
  position: relative; height: 3px; margin-top: 1.45rem; overflow: hidden; border-radius: 999px;
  background: rgba(255, 255, 255, 0.08);
}
#quentoriva-windows-startup-overlay .quentoriva-startup-line::after {
  content: ""; position: absolute; top: 0; bottom: 0; left: 0; width: 42%;
  background: linear-gradient(90deg, transparent, #18b9c6, #59d8e1, transparent);
  animation: quentoriva-windows-startup-line 1.15s ease-in-out infinite;
}
@keyframes quentoriva-windows-startup-spin { to { transform: rotate(360deg); } }
@keyframes quentoriva-windows-startup-line {
  from { transform: translateX(-120%); } to { transform: translateX(340%); }
}
@media (prefers-reduced-motion: reduce) {
  #quentoriva-windows-startup-overlay, #quentoriva-windows-startup-overlay *,
  #quentoriva-windows-startup-overlay *::before, #quentoriva-windows-startup-overlay *::after {
    animation-duration: 0.001ms !important; animation-iteration-count: 1 !important;
    transition-duration: 0.001ms !important;
  }
}
`;

  const titlebarCss = `
:root {
  --trelvin-windows-titlebar-height: 46px;
  --trelvin-windows-device-safe-top: env(safe-area-inset-top, 0px);
  --trelvin-windows-safe-top-space: calc(46px + max(0px, var(--trelvin-windows-device-safe-top)));
}
:root.trelvin-windows-titlebar-active {
  --safe-top: var(--trelvin-windows-safe-top-space);
  --safe-top-space: var(--trelvin-windows-safe-top-space);
  --tr-sticky-nav-offset: var(--trelvin-windows-safe-top-space);
  scroll-padding-top: calc(var(--trelvin-windows-safe-top-space) + 0.75rem);
}
:root.trelvin-windows-titlebar-active::before {
  content: ""; position: fixed; top: 0; right: 0; left: 0; height: 46px; z-index: 2147482999;
  background: #101114; border-bottom: 1px solid rgba(255, 255, 255, 0.09);
  box-shadow: 0 1px 0 rgba(0, 0, 0, 0.55); pointer-events: none;
}
:root.trelvin-windows-titlebar-active body {
  box-sizing: border-box !important; min-height: 100vh !important; padding-top: 46px !important;
}
:root.trelvin-windows-titlebar-active .sticky-top { top: var(--trelvin-windows-safe-top-space); }
:root.trelvin-windows-titlebar-active .offcanvas {
  --sat: var(--trelvin-windows-safe-top-space);
  --sat-max: var(--trelvin-windows-safe-top-space);
}
`;

  // The type selector lifts the spinner above the title-bar strip, whichever sheet came first.
  const navigationSpinnerCss = `
html:root.quentoriva-windows-navigation-pending::before {
  content: ""; position: fixed; top: 0; right: 0; bottom: 0; left: 0; height: auto;
  z-index: 2147482000; background: rgba(15, 23, 42, 0.18); border: 0; box-shadow: none;
  -webkit-backdrop-filter: blur(1.5px); backdrop-filter: blur(1.5px); pointer-events: auto;
}
html:root.quentoriva-windows-navigation-pending::after {
  content: ""; position: fixed; top: 50%; left: 50%; box-sizing: border-box;
  width: 3rem; height: 3rem; margin: -1.5rem 0 0 -1.5rem; z-index: 2147482001;
  border: 0.28rem solid rgba(13, 110, 253, 0.22); border-top-color: #0d6efd; border-radius: 50%;
  pointer-events: none; animation: quentorivaWindowsNavigationSpin 0.72s linear infinite;
}
@media (prefers-reduced-motion: reduce) {
  html:root.quentoriva-windows-navigation-pending::after { animation-duration: 1.4s; }
}
@keyframes quentorivaWindowsNavigationSpin { to { transform: rotate(360deg); } }
`;

  const scrollbarCss = `
:root.quentoriva-native-windows { scrollbar-gutter: stable; }
:root.quentoriva-native-windows body { overflow: auto; scrollbar-gutter: stable; }
:root.quentoriva-native-windows .table-responsive,
:root.quentoriva-native-windows .overflow-auto,
:root.quentoriva-native-windows .overflow-x-auto,
:root.quentoriva-native-windows [data-quentoriva-horizontal-scroll] {
  overflow-x: auto; overscroll-behavior-x: contain; scrollbar-gutter: stable;
}
@media (pointer: fine) {
  :root.quentoriva-native-windows ::-webkit-scrollbar { width: 12px; height: 12px; }
  :root.quentoriva-native-windows ::-webkit-scrollbar-track { background: rgba(127, 127, 127, 0.08); }
  :root.quentoriva-native-windows ::-webkit-scrollbar-thumb {
    min-width: 40px; min-height: 40px; border: 3px solid transparent; border-radius: 999px;
    background-color: rgba(90, 98, 108, 0.58); background-clip: padding-box;
  }
  :root.quentoriva-native-windows ::-webkit-scrollbar-thumb:hover { background-color: rgba(70, 78, 88, 0.82); }
  :root.quentoriva-native-windows ::-webkit-scrollbar-thumb:active { background-color: rgba(50, 58, 68, 0.92); }
  :root.quentoriva-native-windows ::-webkit-scrollbar-corner { background: transparent; }
}
@media (pointer: fine) and (prefers-color-scheme: dark) {
  :root.quentoriva-native-windows ::-webkit-scrollbar-track { background: rgba(255, 255, 255, 0.06); }
  :root.quentoriva-native-windows ::-webkit-scrollbar-thumb { background-color: rgba(210, 215, 222, 0.48); }
  :root.quentoriva-native-windows ::-webkit-scrollbar-thumb:hover { background-color: rgba(225, 229, 235, 0.70); }
  :root.quentoriva-native-windows ::-webkit-scrollbar-thumb:active { background-color: rgba(240, 243, 247, 0.82); }
}
`;

  // ------------------------------------------------------------------ request queue

  // The address as it stands, ready for the secret to be appended as the last query pair.
  function bridgeAddressPrefix(url) {
    return ownApply(ownUrlHref, url, []) + (ownApply(ownUrlSearch, url, []) === "" ? "?" : "&");
  }

  // Adds the run's secret as the last query pair by joining primitives and navigates the top frame
  // there through the saved location setter. An error could quote the address, so it is dropped.
  function navigateWithBridgeSecret(prefix) {
    const target = prefix + bridgeSecretPair;
    suppressWindowsNavigationSpinner();
    try {
      ownApply(ownLocationHrefSetter, ownLocation, [target]);
    } catch (_) {
      console.warn("[QuenToriva Windows] Eine Br\u00fcckenanfrage konnte nicht gesendet werden.");
    }
  }

  let requestCounter = 0;

  function uniqueRequestKey(route) {
    requestCounter += 1;
    return route + ":" + requestCounter;
  }

  // Queues the address without the secret; a waiting request with the same key is replaced in its place.
  function sendNativeRequest(route, parameters, requestKey) {
    const url = ownConstruct(NativeURL, [route, serviceOrigin]);
    const query = ownApply(ownUrlSearchParams, url, []);
    ownApply(ownParamsSet, query, ["sourceTab", textOf(window.quentorivaWindowsTabId, "") || "main"]);
    const entries = ownEntries(parameters || {});
    for (let i = 0; i < entries.length; i += 1) {
      ownApply(ownParamsSet, query, [entries[i][0], ownString(entries[i][1])]);
    }
    ownApply(ownMapSet, pendingNativeRequests, [requestKey || route, bridgeAddressPrefix(url)]);
    flushNextNativeRequest();
  }

  function flushNextNativeRequest() {
    if (!nativeBridgeReady || nativeRequestTimer || ownApply(ownMapSize, pendingNativeRequests, []) === 0) return;
    const entries = ownApply(ownMapEntries, pendingNativeRequests, []);
    const first = ownApply(ownMapIteratorNext, entries, []).value;
    const prefix = first[1];
    ownApply(ownMapDelete, pendingNativeRequests, [first[0]]);
    nativeRequestTimer = ownApply(ownSetTimeout, window, [
      () => {
        navigateWithBridgeSecret(prefix);
        nativeRequestTimer = ownApply(ownSetTimeout, window, [
          () => {
            nativeRequestTimer = 0;
            flushNextNativeRequest();
          },
          windowsRequestSpacingMs,
        ]);
      },
      0,
    ]);
  }

  // The login start and the push reset bypass the queue and its readiness.
  function navigateToBridgeAt(address) {
    navigateWithBridgeSecret(bridgeAddressPrefix(ownConstruct(NativeURL, [address])));
  }

  function suppressWindowsNavigationSpinner() {
    navigationSpinnerSuppressedUntil = Date.now() + windowsNavigationSpinnerSuppressionMs;
  }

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
      navigateToBridgeAt(loginStartAddress);
    },
    clearPushSession() {
      navigateToBridgeAt(serviceOrigin + routes.pushClear);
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
        window.requestIdleCallback(afterIdle, { timeout: windowsStartupOverlayIdleMs });
      } else {
        afterIdle();
      }
    }, wait);
  }

  // ------------------------------------------------------------------ navigation spinner

  function showNavigationSpinner() {
    const root = document.documentElement;
    if (!root) return;
    root.classList.add(windowsNavigationSpinnerClass);
    root.setAttribute("aria-busy", "true");
    window.clearTimeout(navigationSpinnerSafetyTimer);
    navigationSpinnerSafetyTimer = window.setTimeout(hideNavigationSpinner, windowsNavigationSpinnerSafetyMs);
  }

  function hideNavigationSpinner() {
    window.clearTimeout(navigationSpinnerSafetyTimer);
    navigationSpinnerSafetyTimer = 0;
    const root = document.documentElement;
    if (!root) return;
    root.classList.remove(windowsNavigationSpinnerClass);
    root.removeAttribute("aria-busy");
  }

  function hasModifier(event) {
    return event.metaKey || event.ctrlKey || event.shiftKey || event.altKey;
  }

  function isPrimaryClick(event) {
    return !event.defaultPrevented && (typeof event.button !== "number" || event.button === 0) && !hasModifier(event);
  }

  function linkOf(event) {
    const target = event.target;
    return target instanceof Element ? target.closest("a[href]") : null;
  }

  function targetsSelf(element) {
    const target = (element.getAttribute("target") || "").trim().toLowerCase();
    return target === "" || target === "_self";
  }

  function isOwnPageAddress(address) {
    return (address.protocol === "http:" || address.protocol === "https:") && address.origin === window.location.origin;
  }

  function showSpinnerUnlessCancelled(event) {
    window.setTimeout(() => {
      if (!event.defaultPrevented) showNavigationSpinner();
    }, 0);
  }

  function onSpinnerClick(event) {
    if (!isPrimaryClick(event)) return;
    const link = linkOf(event);
    if (!link) return;
    if (link.hasAttribute("download") || link.hasAttribute("data-no-windows-navigation-spinner")) return;
    if (!targetsSelf(link)) return;
    const raw = (link.getAttribute("href") || "").trim();
    if (raw === "" || raw.startsWith("#")) return;
    let address;
    try {
      address = new NativeURL(raw, document.baseURI);
    } catch (error) {
      console.warn("[QuenToriva Windows] Navigationsziel konnte nicht gepr\u00fcft werden.", error);
      return;
    }
    if (!isOwnPageAddress(address)) return;
    const here = new NativeURL(window.location.href);
    const isFragmentJump =
      address.href.includes("#") && address.pathname === here.pathname && address.search === here.search;
    if (isFragmentJump) return;
    showSpinnerUnlessCancelled(event);
  }

  function onSpinnerSubmit(event) {
    if (event.defaultPrevented) return;
    const form = event.target;
    if (!(form instanceof HTMLFormElement)) return;
    if (form.hasAttribute("data-no-windows-navigation-spinner")) return;
    if (!targetsSelf(form)) return;
    if ((form.getAttribute("method") || "").trim().toLowerCase() === "dialog") return;
    let address;
    try {
      address = new NativeURL(form.getAttribute("action") || window.location.href, document.baseURI);
    } catch (error) {
      console.warn("[QuenToriva Windows] Formularziel konnte nicht gepr\u00fcft werden.", error);
      return;
    }
    if (!isOwnPageAddress(address)) return;
    showSpinnerUnlessCancelled(event);
  }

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

  // ------------------------------------------------------------------ document marking

  function addScrollbarStyles() {
    const head = document.head;
    if (!head || document.getElementById("quentoriva-windows-scrollbar-styles")) return;
    const style = document.createElement("style");
    style.id = "quentoriva-windows-scrollbar-styles";
    style.textContent = scrollbarCss;
    head.appendChild(style);
  }

  function markQuenTorivaDocument() {
    const root = document.documentElement;
    if (!root) return;
    root.classList.add("quentoriva-native-app", "quentoriva-native-windows");
    root.setAttribute("data-quentoriva-app", "windows");
    root.setAttribute("data-quentoriva-runtime", textOf(appInformation.runtime, ""));
    root.setAttribute("data-quentoriva-app-version", textOf(appInformation.version, ""));
    addScrollbarStyles();
    dispatchWindowsEvent("app-ready", appInformation);
    console.info("QuenToriva Windows-App erkannt:", appInformation);
  }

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
  runSection("titlebar", () => {
    const applyTitlebar = () => {
      const root = document.documentElement;
      if (!root) return false;
      if (window.quentorivaWindowsTabChild === true) {
        root.classList.remove(windowsTitlebarClass);
        return true;
      }
      root.classList.add(windowsTitlebarClass);
      installRootSheet(root, "data-quentoriva-early-titlebar-css", titlebarCss);
      return true;
    };
    if (!applyTitlebar()) {
      const observer = new MutationObserver(() => {
        if (applyTitlebar()) observer.disconnect();
      });
      observer.observe(document, { childList: true });
    }
  });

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
