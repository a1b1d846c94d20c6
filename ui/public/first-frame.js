// Runs right after the markup of the drawn-ahead start page, before the window's first frame.
// Inside the app it keeps that markup (in the stored colour scheme) for the first frame, then loads
// the page's code, whose first render takes the markup's place. Anywhere else (a browser on demo
// data, or another start page named in the address) the markup is not the page's first render,
// so it goes and the code loads at once, as without this script.
(function () {
  "use strict";
  var script = document.currentScript;
  var root = document.getElementById("root");
  var light = document.getElementById("first-frame-light");
  var entry = script && script.getAttribute("data-entry");
  var preload = ((script && script.getAttribute("data-preload")) || "").split(" ").filter(Boolean);

  function storedMode() {
    // The same reading as the page's preferences: the key, else the older key; only "light" is light.
    try {
      var value = window.localStorage.getItem("quorvanel-rig.mode");
      if (value === null) value = window.localStorage.getItem("zorv.mode");
      return value === "light" ? "light" : "dark";
    } catch (error) {
      return "dark";
    }
  }

  function loadCode() {
    for (var i = 0; i < preload.length; i++) {
      var link = document.createElement("link");
      link.rel = "modulepreload";
      link.crossOrigin = "";
      link.href = preload[i];
      document.head.appendChild(link);
    }
    if (!entry) return;
    var code = document.createElement("script");
    code.type = "module";
    code.crossOrigin = "";
    code.src = entry;
    document.head.appendChild(code);
  }

  var handlers = window.webkit && window.webkit.messageHandlers;
  var desktop = !!(handlers && handlers.rig && typeof handlers.rig.postMessage === "function");
  var page = window.location.hash.replace(/^#/, "");
  var drawn = desktop && root && (page === "" || page === "dashboard");

  // The page's background and colours follow the stored scheme from the first frame on.
  var mode = storedMode();
  document.documentElement.setAttribute("data-mantine-color-scheme", mode);

  if (!drawn) {
    if (root) root.textContent = "";
    if (light) light.remove();
    loadCode();
    return;
  }

  if (mode === "light" && light) root.replaceChildren(light.content.cloneNode(true));
  if (light) light.remove();

  var loaded = false;
  function loadOnce() {
    if (loaded) return;
    loaded = true;
    loadCode();
  }
  var bench = new URLSearchParams(window.location.search).get("bench") === "1";
  requestAnimationFrame(function () {
    // This frame draws the markup; the code loads after it is on screen.
    if (bench && handlers.rigBench) handlers.rigBench.postMessage("first-frame");
    setTimeout(loadOnce, 0);
  });
  // A window that is not shown draws no frames: its page must not wait for one.
  if (document.visibilityState === "hidden") loadOnce();
  else setTimeout(loadOnce, 500);
})();
