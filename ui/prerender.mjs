// Draws the start page ahead of time: renders the app's first frame (the Dashboard before any
// reply, in both colour schemes) into the built index.html, so that the window shows the page
// while its code is still loading. Runs after `vite build` (npm run build does both).
//
// The page's Content-Security-Policy applies neither <style> elements nor style attributes that
// come with the markup (only the page's own scripts may add styles, with the nonce). So the
// styles the kit renders inline move into a style sheet of their own: each <style> element's
// text as it is, each distinct style attribute as a rule for a data-ff attribute that replaces
// it, marked !important so that it keeps the precedence an inline style has.
//
// The kit's theme styles (its CSS variables and global classes, the <style> elements its provider
// renders) go to a style sheet of their own that stays with the page: the page's code finds it
// linked and its provider then leaves them out, so the first render neither works them out nor
// inserts them. They depend on the theme alone, which this build renders.
//
// public/first-frame.js picks the markup for the stored colour scheme, then loads the page's
// code once that frame is on screen; the page's first render replaces the markup.
import { createHash } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createServer } from "vite";

const ui = path.dirname(fileURLToPath(import.meta.url));
const dist = path.join(ui, "dist");
const fail = (message) => {
  throw new Error(`prerender: ${message}`);
};

/** The markup React writes escapes these in attribute values; a style sheet wants them plain. */
function unescapeAttribute(text) {
  return text
    .replace(/&quot;/g, '"')
    .replace(/&#x27;/g, "'")
    .replace(/&#39;/g, "'")
    .replace(/&lt;/g, "<")
    .replace(/&gt;/g, ">")
    .replace(/&amp;/g, "&");
}

/** Splits declarations at the semicolons that are not inside quotes or brackets. */
export function declarations(style) {
  const out = [];
  let depth = 0;
  let quote = null;
  let current = "";
  for (const ch of style) {
    if (quote) {
      if (ch === quote) quote = null;
    } else if (ch === '"' || ch === "'") {
      quote = ch;
    } else if (ch === "(") {
      depth += 1;
    } else if (ch === ")") {
      depth = Math.max(0, depth - 1);
    } else if (ch === ";" && depth === 0) {
      if (current.trim()) out.push(current.trim());
      current = "";
      continue;
    }
    current += ch;
  }
  if (current.trim()) out.push(current.trim());
  return out;
}

/**
 * Moves the inline styles of rendered markups into style sheets. Returns the markups without
 * <style> elements and style attributes; the kit provider's theme styles (`kitCss`); and the
 * sheet of everything else (`css`).
 */
export function extractStyles(markups) {
  const kitSheets = [];
  const sheets = [];
  const rules = new Map(); // style attribute text -> number
  const cleaned = markups.map((markup) => {
    if (/<script[\s>]/i.test(markup)) fail("the rendered frame holds a <script> element");
    let html = markup.replace(/<style\b([^>]*)>([\s\S]*?)<\/style>/gi, (_, attributes, text) => {
      const list = /\sdata-mantine-styles="(true|classes)"/.test(attributes) ? kitSheets : sheets;
      if (!list.includes(text)) list.push(text);
      return "";
    });
    html = html.replace(/ style="([^"]*)"/g, (_, value) => {
      const text = unescapeAttribute(value);
      if (!rules.has(text)) rules.set(text, rules.size);
      return ` data-ff="${rules.get(text)}"`;
    });
    return html;
  });
  const lines = [...sheets];
  for (const [text, n] of rules) {
    const body = declarations(text)
      .map((d) => (/!important\s*$/i.test(d) ? d : `${d} !important`))
      .join(";");
    lines.push(`[data-ff="${n}"]{${body}}`);
  }
  if (kitSheets.length === 0) fail("the rendered frame holds none of the kit's theme styles");
  return { markups: cleaned, css: lines.join("\n") + "\n", kitCss: kitSheets.join("\n") + "\n" };
}

async function renderBothSchemes() {
  // The frame is the one the app draws: the bridge is there, but nothing has answered yet.
  globalThis.window = { webkit: { messageHandlers: { rig: { postMessage: () => new Promise(() => {}) } } } };
  const vite = await createServer({
    root: ui,
    configFile: path.join(ui, "vite.config.ts"),
    logLevel: "error",
    appType: "custom",
    server: { middlewareMode: true, hmr: false, ws: false },
  });
  try {
    const { renderFirstFrame } = await vite.ssrLoadModule("/frame/firstFrame.tsx");
    return { dark: await renderFirstFrame("dark"), light: await renderFirstFrame("light") };
  } finally {
    await vite.close();
    delete globalThis.window;
  }
}

/** Puts the drawn frame, its style sheets and the loader into the built index.html. */
export function patchIndex(html, { dark, light, cssHref, kitHref }) {
  const entry = html.match(/<script type="module" crossorigin src="([^"]+)"><\/script>\s*/);
  if (!entry) fail("index.html has no module entry script");
  const preloads = [...html.matchAll(/<link rel="modulepreload" crossorigin href="([^"]+)">\s*/g)];
  let out = html.replace(entry[0], "");
  for (const link of preloads) out = out.replace(link[0], "");
  const kit = `<link rel="stylesheet" href="${kitHref}" id="kit-theme-styles">`;
  const sheet = `<link rel="stylesheet" href="${cssHref}" id="first-frame-styles">`;
  out = out.replace("</head>", `  ${kit}\n    ${sheet}\n  </head>`);
  const loader =
    `<script src="/first-frame.js" data-entry="${entry[1]}"` +
    ` data-preload="${preloads.map((p) => p[1]).join(" ")}"></script>`;
  if (!out.includes('<div id="root"></div>')) fail('index.html has no empty <div id="root">');
  return out.replace(
    '<div id="root"></div>',
    `<div id="root">${dark}</div>\n    <template id="first-frame-light">${light}</template>\n    ${loader}`,
  );
}

async function main() {
  process.env.NODE_ENV = "production";
  const indexFile = path.join(dist, "index.html");
  const html = fs.readFileSync(indexFile, "utf8");
  if (html.includes("first-frame.js")) fail("dist/index.html already holds a drawn frame: run vite build first");
  const rendered = await renderBothSchemes();
  const { markups, css, kitCss } = extractStyles([rendered.dark, rendered.light]);
  const named = (stem, text) => `assets/${stem}-${createHash("sha256").update(text).digest("base64url").slice(0, 8)}.css`;
  const cssName = named("first-frame", css);
  const kitName = named("kit-theme", kitCss);
  fs.writeFileSync(path.join(dist, cssName), css);
  fs.writeFileSync(path.join(dist, kitName), kitCss);
  fs.writeFileSync(
    indexFile,
    patchIndex(html, { dark: markups[0], light: markups[1], cssHref: `/${cssName}`, kitHref: `/${kitName}` }),
  );
  const kib = (n) => `${(n / 1024).toFixed(1)} KiB`;
  console.log(
    `prerender: start page drawn ahead (markup ${kib(markups[0].length)} per scheme, styles ${kib(css.length)}, kit theme ${kib(kitCss.length)})`,
  );
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  await main();
}
