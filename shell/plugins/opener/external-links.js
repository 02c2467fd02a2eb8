// Opens links meant for a new window (target "_blank", or a click with Ctrl or
// Shift) in the system browser instead of the web view.
(() => {
  "use strict";
  const host = window.__QUORVEL_HOST__;
  if (!host) return;
  const allowed = new Set(["http:", "https:", "mailto:", "tel:"]);
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event.composedPath().find((node) => node instanceof HTMLAnchorElement);
    if (!anchor || !anchor.href) return;
    if (anchor.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(anchor.href, document.baseURI);
    } catch {
      return;
    }
    if (!allowed.has(url.protocol)) return;
    event.preventDefault();
    host.invoke("plugin:opener|open_url", { url: url.href }).catch((error) => {
      console.error("[opener] could not open link", error);
    });
  });
})();
