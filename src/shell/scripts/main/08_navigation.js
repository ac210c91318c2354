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
