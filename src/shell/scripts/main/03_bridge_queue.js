  // ------------------------------------------------------------------ request queue

  // The address as it stands, ready for the secret to be appended as the last query pair.
  function bridgeAddressPrefix(url) {
    return ownApply(ownUrlHref, url, []) + (ownApply(ownUrlSearch, url, []) === "" ? "?" : "&");
  }

  // Adds the run's secret as the last query pair by joining primitives and hands the address to the
  // shell: posted on its channel (never longer than the shell takes), else by navigating the top
  // frame through the saved location setter. An error could quote the address, so it is dropped.
  function sendWithBridgeSecret(prefix) {
    const target = prefix + bridgeSecretPair;
    let sent = false;
    try {
      if (bridgePort === null) {
        suppressWindowsNavigationSpinner();
        ownApply(ownLocationHrefSetter, ownLocation, [target]);
        sent = true;
      } else if (target.length <= bridgeMessageLimit) {
        // Own properties only: the event's options are read without a look at Object.prototype.
        const options = { __proto__: null, bubbles: false, cancelable: false, composed: false, detail: target };
        ownApply(ownDispatchEvent, bridgePort, [ownConstruct(NativeCustomEvent, [bridgeMessageType, options])]);
        sent = true;
      }
    } catch (_) {
      sent = false;
    }
    if (!sent) console.warn("[QuenToriva Windows] Eine Br\u00fcckenanfrage konnte nicht gesendet werden.");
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

  function nativeRequestClock() {
    return ownApply(ownPerformanceNow, ownPerformance, []);
  }

  function takeOldestNativeRequest() {
    const entries = ownApply(ownMapEntries, pendingNativeRequests, []);
    const first = ownApply(ownMapIteratorNext, entries, []).value;
    ownApply(ownMapDelete, pendingNativeRequests, [first[0]]);
    return first[1];
  }

  function sendNativeRequestNow(prefix) {
    lastNativeRequestSentAt = nativeRequestClock();
    sendWithBridgeSecret(prefix);
  }

  // One timer per request, set for 75 ms after the previous send. A request that finds the spacing
  // over leaves in a 0 ms timer (out of the caller's code); one that must wait stays queued (a newer
  // one of its key still replaces it) and leaves from the deadline's own timer, since a further
  // zero-delay timer nested in it would be clamped and add its clamp to every spacing.
  function flushNextNativeRequest() {
    if (!nativeBridgeReady || nativeRequestTimer || ownApply(ownMapSize, pendingNativeRequests, []) === 0) return;
    if (waitForNativeRequestSpacing()) return;
    const prefix = takeOldestNativeRequest();
    nativeRequestTimer = ownApply(ownSetTimeout, window, [
      () => {
        nativeRequestTimer = 0;
        sendNativeRequestNow(prefix);
        flushNextNativeRequest();
      },
      0,
    ]);
  }

  // Sets the deadline's timer while the spacing since the last send is not over; false once it is.
  function waitForNativeRequestSpacing() {
    const wait = lastNativeRequestSentAt + windowsRequestSpacingMs - nativeRequestClock();
    if (wait <= 0) return false;
    nativeRequestTimer = ownApply(ownSetTimeout, window, [sendAtNativeRequestDeadline, ownCeil(wait)]);
    return true;
  }

  // A timer may run a little before the clock says its delay is over: the time is read again, and
  // the rest is waited for.
  function sendAtNativeRequestDeadline() {
    nativeRequestTimer = 0;
    if (ownApply(ownMapSize, pendingNativeRequests, []) === 0 || waitForNativeRequestSpacing()) return;
    sendNativeRequestNow(takeOldestNativeRequest());
    flushNextNativeRequest();
  }

  // The login start and the push reset bypass the queue and its readiness.
  function sendToBridgeAt(address) {
    sendWithBridgeSecret(bridgeAddressPrefix(ownConstruct(NativeURL, [address])));
  }

  function suppressWindowsNavigationSpinner() {
    navigationSpinnerSuppressedUntil = Date.now() + windowsNavigationSpinnerSuppressionMs;
  }
