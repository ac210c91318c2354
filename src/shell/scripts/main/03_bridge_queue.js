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
