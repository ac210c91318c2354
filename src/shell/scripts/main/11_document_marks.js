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
