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
