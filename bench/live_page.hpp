// The yardstick page for a live sample's cost (rig-bench-baseline --live): once a second it asks
// the view's message handler for a sample, as the application's page waits for its events, and
// shows it the plain way: ten numbers as text and four one-minute line charts, each an SVG
// polyline of up to 60 points stretched to the width, 8 rem high. Every sample changes all ten
// numbers (their widths among them) and every chart. No framework, no styles beyond the layout.
#pragma once

namespace rig::bench {

inline constexpr const char* kLivePage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>live yardstick</title>
<style>
body { font: 14px sans-serif; margin: 24px; }
.numbers { display: grid; grid-template-columns: repeat(5, 1fr); gap: 12px; }
.numbers div { border: 1px solid #888; padding: 12px; }
.charts { display: grid; grid-template-columns: repeat(2, 1fr); gap: 12px; margin-top: 12px; }
svg { display: block; width: 100%; height: 8rem; border: 1px solid #888; }
</style></head>
<body>
<div class="numbers"></div>
<div class="charts"></div>
<script>
const numbers = [];
for (let i = 0; i < 10; i++) {
  const box = document.createElement("div");
  const label = document.createElement("div");
  label.textContent = "figure " + (i + 1);
  const value = document.createElement("b");
  box.append(label, value);
  document.querySelector(".numbers").append(box);
  numbers.push(value.appendChild(document.createTextNode("")));
}
const SVG = "http://www.w3.org/2000/svg";
const charts = [];
for (let i = 0; i < 4; i++) {
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("viewBox", "0 0 600 140");
  svg.setAttribute("preserveAspectRatio", "none");
  const line = document.createElementNS(SVG, "polyline");
  line.setAttribute("fill", "none");
  line.setAttribute("stroke", "currentColor");
  line.setAttribute("stroke-width", "2.5");
  line.setAttribute("vector-effect", "non-scaling-stroke");
  svg.append(line);
  document.querySelector(".charts").append(svg);
  charts.push({ line, values: [] });
}
let tick = 0;
async function sample() {
  await window.webkit.messageHandlers.rig.postMessage("sample");
  tick++;
  numbers.forEach((node, i) => { node.data = String(((tick * (37 + i * 11)) % (i % 3 === 0 ? 101 : 3000)) + (i === 4 ? " W" : "")); });
  charts.forEach((chart, i) => {
    chart.values.push((tick * (29 + i * 13)) % 101);
    if (chart.values.length > 60) chart.values.shift();
    const last = Math.max(chart.values.length - 1, 1);
    chart.line.setAttribute("points", chart.values.map((v, k) => (k / last * 600).toFixed(1) + "," + (128 - v / 100 * 116).toFixed(1)).join(" "));
  });
}
sample();
setInterval(sample, 1000);
if (location.search === "?bench=1") requestAnimationFrame(() => window.webkit.messageHandlers.rigBench.postMessage("mounted"));
</script></body></html>)html";

}  // namespace rig::bench
