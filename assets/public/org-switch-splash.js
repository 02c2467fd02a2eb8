// Shows the workspace-switch splash before any client script loads, so that a reload
// during a switch never flashes the previous workspace.
(function () {
  try {
    var raw = localStorage.getItem("orgSwitching");
    var element = document.getElementById("org-switch-splash");
    if (raw === null || !element) return;
    var state = JSON.parse(raw);
    if (!state || typeof state !== "object") return;
    var name = typeof state.orgName === "string" && state.orgName !== "" ? state.orgName : null;
    var text = document.createElement("div");
    text.textContent = name ? "Switching to " + name + "..." : "Switching workspace...";
    text.style.fontFamily = "system-ui, -apple-system, 'Segoe UI', sans-serif";
    text.style.fontSize = "16px";
    text.style.fontWeight = "500";
    text.style.color = state.isDark === false ? "rgba(0,0,0,0.7)" : "rgba(255,255,255,0.8)";
    text.style.animation = "org-switch-pulse 1.5s ease-in-out infinite";
    element.appendChild(text);
    element.style.background =
      typeof state.bgColor === "string" && state.bgColor !== "" ? state.bgColor : "#09090b";
    element.style.display = "flex";
    element.style.alignItems = "center";
    element.style.justifyContent = "center";
  } catch (error) {
    // A damaged entry only means no splash; the client removes it at start.
  }
})();
