// Browser test of the start page drawn ahead of the code: served under the app's
// Content-Security-Policy with a stand-in for the desktop bridge that never answers, the frame
// on screen before the page's code runs must look exactly like the page's own first render,
// in both colour schemes; and in a plain browser (demo data) the drawn frame never shows.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { checklist, openBrowser, shots } from "./harness.mjs";

const NONCE = "Zmlyc3QtZnJhbWUtdGVzdA==";
// The app's policy, with a nonce of the test's own (the shell draws a new one per process).
const CSP =
  "default-src 'none'; script-src 'self'; style-src 'self' 'nonce-" + NONCE + "'; font-src 'self'; " +
  "img-src 'self'; connect-src 'self'; object-src 'none'; base-uri 'none'";

// Runs before the page's scripts: the bridge and the nonce as the shell provides them, the stored
// colour scheme, and a record of everything the policy refused.
function setUp({ nonce, mode, desktop }) {
  window.__violations = [];
  document.addEventListener("securitypolicyviolation", (e) => window.__violations.push(`${e.violatedDirective} ${e.sample}`));
  if (mode) localStorage.setItem("quorvanel-rig.mode", mode);
  if (!desktop) return;
  Object.defineProperty(window, "__rigStyleNonce", { value: nonce });
  window.webkit = { messageHandlers: { rig: { postMessage: () => new Promise(() => {}) } } };
}

// The two pictures compared in the page: the number of pixels that differ.
async function differingPixels(page, a, b) {
  return page.evaluate(
    async ([first, second]) => {
      const decode = (base64) => createImageBitmap(new Blob([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], { type: "image/png" }));
      const [x, y] = await Promise.all([decode(first), decode(second)]);
      if (x.width !== y.width || x.height !== y.height) return Number.POSITIVE_INFINITY;
      const pixels = (bitmap) => {
        const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
        const context = canvas.getContext("2d");
        context.drawImage(bitmap, 0, 0);
        return context.getImageData(0, 0, bitmap.width, bitmap.height).data;
      };
      const [p, q] = [pixels(x), pixels(y)];
      let differing = 0;
      for (let i = 0; i < p.length; i += 4) {
        if (p[i] !== q[i] || p[i + 1] !== q[i + 1] || p[i + 2] !== q[i + 2]) differing += 1;
      }
      return differing;
    },
    [a.toString("base64"), b.toString("base64")],
  );
}

// Holds back the page's code until the returned function is called.
async function holdCode(page) {
  let release;
  const held = new Promise((resolve) => (release = resolve));
  await page.route(/\/assets\/index-[^/]+\.js$/, async (route) => {
    await held;
    await route.continue();
  });
  return release;
}

const { context, server, close } = await openBrowser({ headers: { "content-security-policy": CSP } });
const { step, finish } = checklist();
try {
  for (const mode of ["dark", "light"]) {
    await step(`the frame drawn ahead is the page's first render (${mode})`, async () => {
      const page = await context.newPage();
      const errors = [];
      page.on("pageerror", (error) => errors.push(error.message));
      await page.addInitScript(setUp, { nonce: NONCE, mode, desktop: true });
      const release = await holdCode(page);
      await page.goto(`${server.url}/index.html`, { waitUntil: "domcontentloaded" });
      await page.evaluate(() => document.fonts.ready);
      assert.equal(await page.evaluate(() => document.documentElement.getAttribute("data-mantine-color-scheme")), mode);
      assert.ok(await page.locator("#first-frame-styles").count(), "the drawn frame's style sheet is in place");
      await page.getByTestId("top-bar").getByText("Connecting").waitFor();
      const ahead = await page.screenshot();

      release();
      await page.locator("#first-frame-styles").waitFor({ state: "detached" });
      await page.evaluate(() => document.fonts.ready);
      assert.equal(await page.locator("[data-ff]").count(), 0, "the page's render replaced the drawn markup");
      assert.equal(await page.locator("#first-frame-light").count(), 0);
      // The kit's theme comes from the linked sheet written at build time, not from styles the
      // first render works out and inserts; the pictures below show it is the same theme.
      assert.equal(await page.locator("#kit-theme-styles").count(), 1);
      assert.equal(await page.locator("style[data-mantine-styles]").count(), 0);
      const rendered = await page.screenshot();
      writeFileSync(join(shots, `first-frame-${mode}.png`), ahead);

      const differing = await differingPixels(page, ahead, rendered);
      if (differing > 0) writeFileSync(join(shots, `first-frame-${mode}-rendered.png`), rendered);
      assert.equal(differing, 0, `${differing} pixels differ between the drawn frame and the first render`);
      assert.deepEqual(await page.evaluate(() => window.__violations), [], "nothing refused by the policy");
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  await step("in a browser the drawn frame never shows: the demo page renders as before", async () => {
    const page = await context.newPage();
    await page.addInitScript(setUp, { mode: "dark", desktop: false });
    const release = await holdCode(page);
    await page.goto(`${server.url}/index.html`, { waitUntil: "domcontentloaded" });
    assert.equal(await page.locator("#root").evaluate((root) => root.childElementCount), 0);
    release();
    await page.getByTestId("top-bar").getByText("Demo mode").waitFor();
    assert.equal(await page.getByText("Connecting").count(), 0);
    await page.locator("#first-frame-styles").waitFor({ state: "detached" });
    await page.close();
  });

  await step("another start page named in the address is not preceded by the Dashboard", async () => {
    const page = await context.newPage();
    await page.addInitScript(setUp, { nonce: NONCE, mode: "dark", desktop: true });
    const release = await holdCode(page);
    await page.goto(`${server.url}/index.html#settings`, { waitUntil: "domcontentloaded" });
    assert.equal(await page.locator("#root").evaluate((root) => root.childElementCount), 0);
    release();
    await page.locator('[data-page="settings"]').waitFor();
    await page.close();
  });
} finally {
  await close();
}
finish();
