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
  const bridgeChannelName = __QV_BRIDGE_CHANNEL__;
  const bridgeHandover = __QV_BRIDGE_HANDOVER__;
  const bridgeMessageLimit = __QV_BRIDGE_MESSAGE_LIMIT__;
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
  const ownPerformance = window.performance;
  const ownPerformanceNow = ownPerformance.now;
  const ownCeil = Math.ceil;
  const ownLocation = window.location;
  const ownLocationHrefSetter = ownAccessor(ownLocation, "href", "set");

  const NativeCustomEvent = window.CustomEvent;
  const ownDispatchEvent = EventTarget.prototype.dispatchEvent;
  const ownRelatedTarget = ownAccessor(FocusEvent.prototype, "relatedTarget", "get");
  const ownPreventDefault = Event.prototype.preventDefault;
  const bridgeMessageType = bridgeChannelName + ":message";

  // The shell's bridge channel where the web view offers one: the shell's channel script, in a script
  // world of its own that alone has the channel, hands over a detached element on which it takes the
  // bridge addresses. Requests then leave as messages, which start no navigation and so never replace
  // one of the page's. Whichever of the two scripts runs second at document start completes the
  // hand-over, on event types named by the run's hand-over token, which no page script knows. Without
  // the element requests navigate the top frame.
  let bridgePort = null;
  const bridgeOfferType = bridgeChannelName + ":offer:" + bridgeHandover;
  function takeBridgePort(event) {
    const port = ownApply(ownRelatedTarget, event, []);
    if (bridgePort !== null || !port) return;
    bridgePort = port;
    ownApply(ownPreventDefault, event, []);
    document.removeEventListener(bridgeOfferType, takeBridgePort, true);
  }
  try {
    document.addEventListener(bridgeOfferType, takeBridgePort, true);
    const ask = ownConstruct(NativeCustomEvent, [bridgeChannelName + ":ask:" + bridgeHandover]);
    ownApply(ownDispatchEvent, document, [ask]);
  } catch (_) {
    bridgePort = null;
  }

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
  let lastNativeRequestSentAt = -Infinity;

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
