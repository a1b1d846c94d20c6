import { StrictMode, useLayoutEffect } from "react";
import { createRoot } from "react-dom/client";

function App() {
  // With ?bench=1 (the bench's start-up run in the bare view), the message goes from the frame
  // that draws the first render, as the application's does.
  useLayoutEffect(() => {
    if (new URLSearchParams(window.location.search).get("bench") !== "1") return;
    requestAnimationFrame(() => window.webkit?.messageHandlers?.rigBench?.postMessage("mounted"));
  }, []);
  return <h1>Hello, world</h1>;
}

createRoot(document.getElementById("root")).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
