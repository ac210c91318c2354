  // ================================================================== title bar

  // The strip the frameless window draws its own buttons over, and the page's layout below it. A
  // child tab has no title bar of its own.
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

  const applyEarlyTitlebar = () => {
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
  };
