// Browser test of accessibility and finish, in demo mode, on every page in both themes: axe-core
// finds no serious or critical violation; every text and control boundary has its contrast;
// the keyboard reaches every enabled control in document order with a visible focus ring; a page
// switch starts at the new page's title; an action's notice is brought into view. Leaves
// screenshots of every page in both themes at three window sizes.
import assert from "node:assert/strict";
import { readFileSync, mkdirSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { checklist, openBrowser } from "./harness.mjs";
import { measureInPage } from "./contrast.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const shots = process.env.RIG_SCREENSHOT_DIR
  ? join(process.env.RIG_SCREENSHOT_DIR, "browser")
  : join(here, "../../../artifacts/screenshots/browser");
mkdirSync(shots, { recursive: true });

const PAGES = [
  ["dashboard", "Dashboard"],
  ["control", "GPU Control"],
  ["drivers", "Drivers"],
  ["graphics", "Graphics"],
  ["games", "Games"],
  ["system", "System"],
  ["settings", "Settings"],
];
const MODES = ["dark", "light"];
const SIZES = [
  [1040, 720],
  [1280, 860],
  [1920, 1080],
];

const { server, context, close } = await openBrowser();
const { step, finish } = checklist();

// Opens a page in a mode and waits for its title and fonts.
async function open(page, id, mode) {
  await page.goto(`${server.url}/index.html#${id}`);
  await page.evaluate((value) => localStorage.setItem("quorvanel-rig.mode", value), mode);
  await page.reload();
  const label = PAGES.find(([key]) => key === id)[1];
  await page.getByRole("heading", { level: 1, name: label, exact: true }).waitFor();
  await page.getByTestId("driver-footer").getByText("Driver current").waitFor();
  await page.evaluate(() => document.fonts.ready);
  // Reads that are still running leave the page half drawn.
  await page.waitForFunction(() => !document.querySelector('[data-loading="true"], .mantine-Loader-root'));
}

// Serious and critical axe-core findings on the page as it stands.
async function axeFindings(page) {
  if (!(await page.evaluate(() => "axe" in window))) await page.addScriptTag({ content: axeSource });
  const result = await page.evaluate(() =>
    window.axe.run(document, { runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"] }, resultTypes: ["violations"] }),
  );
  if (result.passes.length < 10) return [`axe-core passed only ${result.passes.length} rules: it did not see the page`];
  return result.violations
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.length} × ${v.nodes.slice(0, 3).map((n) => `${n.target.join(" ")} ${n.any[0]?.message ?? ""}`).join(" | ")}`);
}

// What falls short of its contrast floor: enabled texts (4.5:1, 3:1 when large) and the
// boundaries of enabled controls (3:1).
async function contrastShortfalls(page) {
  const records = await page.evaluate(`(${measureInPage.toString()})()`);
  return records
    .filter((r) => !r.disabled && r.ratio + 0.005 < r.need)
    .map((r) => `${r.kind} "${r.text}" ${r.fg} on ${r.bg}: ${r.ratio.toFixed(2)} < ${r.need}`);
}

try {
  const page = context.pages()[0] ?? (await context.newPage());

  for (const mode of MODES) {
    await step(`${mode}: axe-core finds no serious or critical violation and every text has its contrast`, async () => {
      const problems = [];
      for (const [id] of PAGES) {
        await open(page, id, mode);
        if (id === "dashboard") {
          // A frame notice, so its text is measured too.
          await page.getByTestId("top-bar").getByRole("button", { name: "Open GeForce NOW" }).click();
          await page.getByRole("alert").waitFor();
        }
        for (const finding of await axeFindings(page)) problems.push(`${id}: ${finding}`);
        for (const shortfall of [...new Set(await contrastShortfalls(page))]) problems.push(`${id}: ${shortfall}`);
      }
      assert.deepEqual(problems, []);
    });
  }

  await step("disabled, off and on switches, buttons and sliders differ in more than colour", async () => {
    // With the overlay off, Graphics shows all three: the overlay off, VSync disabled, GameMode on.
    await open(page, "graphics", "light");
    await page.getByRole("switch", { name: /^Enable MangoHud overlay/ }).click({ force: true });
    await page.waitForTimeout(400); // the thumb's slide
    const looks = await page.evaluate(() => {
      const look = (input) => {
        const track = input.closest(".mantine-Switch-root").querySelector(".mantine-Switch-track");
        const thumb = track.querySelector(".mantine-Switch-thumb");
        const t = getComputedStyle(track);
        const h = getComputedStyle(thumb);
        return { border: `${t.borderTopStyle} ${t.borderTopColor}`, fill: t.backgroundColor, thumb: `${h.backgroundColor} ${h.borderTopColor}`, side: thumb.getBoundingClientRect().left - track.getBoundingClientRect().left, cursor: t.cursor };
      };
      const inputs = [...document.querySelectorAll('input[role="switch"]')];
      return {
        on: inputs.filter((i) => i.checked && !i.disabled).map(look)[0],
        off: inputs.filter((i) => !i.checked && !i.disabled).map(look)[0],
        disabled: inputs.filter((i) => i.disabled).map(look)[0],
      };
    });
    assert.ok(looks.on && looks.off && looks.disabled, `Graphics should show an on, an off and a disabled switch: ${JSON.stringify(looks)}`);
    // On and off: the thumb sits at different ends.
    assert.ok(Math.abs(looks.on.side - looks.off.side) > 8, JSON.stringify(looks));
    // Disabled: another border style, not just a lighter grey, and no pointer.
    assert.notEqual(looks.disabled.border.split(" ")[0], looks.off.border.split(" ")[0], JSON.stringify(looks));
    assert.equal(looks.disabled.cursor, "not-allowed");
    // Sliders: the frame cap, disabled with the overlay off, beside GPU Control's enabled ones.
    const sliderLooks = () =>
      page.evaluate(() => {
        const thumb = (root) => !!root.querySelector('[role="slider"]') && getComputedStyle(root.querySelector('[role="slider"]')).display !== "none";
        const rail = (root) => getComputedStyle(root.querySelector(".mantine-Slider-track"), "::before").backgroundImage;
        const sliders = [...document.querySelectorAll(".mantine-Slider-root")];
        const off = sliders.filter((root) => root.querySelector(".mantine-Slider-track[data-disabled]"));
        const on = sliders.filter((root) => !off.includes(root));
        return {
          slider: on.map((root) => ({ thumb: thumb(root), rail: rail(root) }))[0],
          disabledSlider: off.map((root) => ({ thumb: thumb(root), rail: rail(root) }))[0],
        };
      });
    const { disabledSlider } = await sliderLooks();
    // Buttons on GPU Control, where "Apply curve" waits for a change to the saved curve.
    await open(page, "control", "dark");
    const { slider } = await sliderLooks();
    const controls = await page.evaluate(() => {
      const edge = (el) => getComputedStyle(el).borderTopStyle;
      const buttons = [...document.querySelectorAll('.mantine-Button-root[data-variant="secondary"]')];
      return {
        enabledButton: buttons.filter((b) => !b.disabled).map(edge)[0],
        disabledButton: [...document.querySelectorAll(".mantine-Button-root:disabled:not([data-loading])")].map(edge)[0],
      };
    });
    Object.assign(controls, { slider, disabledSlider });
    assert.equal(controls.enabledButton, "solid", JSON.stringify(controls));
    assert.equal(controls.disabledButton, "dashed", JSON.stringify(controls));
    assert.ok(controls.slider?.thumb && controls.slider.rail === "none", JSON.stringify(controls));
    assert.ok(controls.disabledSlider && !controls.disabledSlider.thumb && controls.disabledSlider.rail.includes("gradient"), JSON.stringify(controls));
  });

  for (const mode of MODES) {
    await step(`${mode}: Tab reaches every enabled control in document order, each with a visible focus ring`, async () => {
      const problems = [];
      for (const [id] of PAGES) {
        await open(page, id, mode);
        const expected = await page.evaluate(() => {
          const shown = (el) => {
            const box = (el.closest(".mantine-Switch-root") ?? el).getBoundingClientRect();
            return box.width > 0 && box.height > 0 && getComputedStyle(el).visibility !== "hidden";
          };
          const all = [...document.querySelectorAll('a[href], button, input, [role="slider"], [tabindex]')].filter(
            (el) => !el.disabled && el.getAttribute("aria-disabled") !== "true" && el.tabIndex >= 0 && shown(el),
          );
          all.forEach((el, index) => el.setAttribute("data-tab-stop", String(index)));
          return all.map((el) => `${el.tagName.toLowerCase()} "${(el.getAttribute("aria-label") ?? el.textContent ?? "").trim().slice(0, 30)}"`);
        });
        await page.evaluate(() => {
          document.activeElement?.blur();
          window.getSelection()?.removeAllRanges();
        });
        const reached = [];
        for (let i = 0; i < expected.length + 5; i++) {
          await page.keyboard.press("Tab");
          const seen = await page.evaluate(() => {
            const el = document.activeElement;
            if (!el || el === document.body) return null;
            // A switch draws its ring on the track; everything else on itself.
            const ring = el.closest(".mantine-Switch-root")?.querySelector(".mantine-Switch-track") ?? el;
            const style = getComputedStyle(ring);
            const width = parseFloat(style.outlineWidth);
            const visible = (style.outlineStyle !== "none" && width >= 1.5) || style.boxShadow !== "none";
            const box = ring.getBoundingClientRect();
            const inView = box.bottom > 0 && box.top < window.innerHeight;
            return { stop: el.getAttribute("data-tab-stop"), visible, inView, ring: `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor}` };
          });
          if (!seen || (reached.length > 0 && seen.stop === reached[0].stop)) break;
          reached.push(seen);
        }
        const order = reached.map((r) => Number(r.stop));
        const missing = expected.filter((_, index) => !order.includes(index));
        if (missing.length > 0) problems.push(`${id}: never reached ${missing.join(", ")}`);
        if (order.some((value, index) => index > 0 && value <= order[index - 1])) problems.push(`${id}: focus order ${order.join(",")}`);
        for (const r of reached) {
          if (r.stop === null) problems.push(`${id}: focus landed on an unlisted element`);
          else if (!r.visible || !r.inView) problems.push(`${id}: ${expected[Number(r.stop)]} focused without a visible ring (${r.ring}, in view ${r.inView})`);
        }
      }
      assert.deepEqual(problems, []);
    });
  }

  await step("switching pages from a scrolled page shows the new page's title at the top, focused", async () => {
    await page.setViewportSize({ width: 1280, height: 860 });
    await open(page, "control", "dark");
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    assert.ok((await page.evaluate(() => window.scrollY)) > 300, "GPU Control should scroll at 1280 × 860");
    const nav = page.getByRole("navigation", { name: "Main navigation" });
    for (const [, label] of [PAGES[3], PAGES[5], PAGES[0]]) {
      await nav.getByRole("link", { name: label, exact: true }).click();
      const title = page.getByRole("heading", { level: 1, name: label, exact: true });
      await title.waitFor();
      await page.waitForFunction(() => window.scrollY === 0);
      const where = await title.evaluate((el) => ({ top: el.getBoundingClientRect().top, focused: document.activeElement === el }));
      const header = await page.getByTestId("top-bar").evaluate((el) => el.getBoundingClientRect().bottom);
      assert.ok(where.top >= header && where.top < header + 120, `${label}: title at ${where.top}, header ends at ${header}`);
      assert.ok(where.focused, `${label}: the title should hold the focus`);
      await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    }
  });

  await step("a failed action low on the page brings its notice into view", async () => {
    await open(page, "control", "dark");
    const lock = page.getByRole("button", { name: "Lock clock range" });
    await lock.scrollIntoViewIfNeeded();
    await lock.click();
    const notice = page.getByRole("alert").filter({ hasText: "Action failed" });
    await notice.waitFor();
    await page.waitForFunction(() => {
      const el = [...document.querySelectorAll('[role="alert"]')].find((node) => node.textContent.includes("Action failed"));
      const header = document.querySelector('[data-testid="top-bar"]').getBoundingClientRect().bottom;
      const box = el?.getBoundingClientRect();
      return box && box.top >= header && box.bottom <= window.innerHeight;
    }, null, { timeout: 3000 });
  });

  await step("labels keep their written case; commands break only between words and path parts", async () => {
    await open(page, "graphics", "dark");
    const forced = await page.evaluate(() =>
      [...document.querySelectorAll("body *")].filter((el) => getComputedStyle(el).textTransform === "uppercase").map((el) => el.textContent.slice(0, 30)),
    );
    assert.deepEqual(forced, []);
    const codes = await page.evaluate(() => [...document.querySelectorAll("code")].map((el) => getComputedStyle(el).wordBreak));
    assert.ok(codes.length > 0);
    assert.ok(codes.every((value) => value !== "break-all"), codes.join(", "));
    // At the minimum window the launch options wrap, each path part whole on its line.
    await page.setViewportSize({ width: 1040, height: 720 });
    await open(page, "games", "dark");
    const pieces = await page.evaluate(() =>
      [...document.querySelectorAll("code")].map((code) => ({
        wrapped: code.getBoundingClientRect().height > 2 * parseFloat(getComputedStyle(code).lineHeight),
        split: [...code.querySelectorAll("span")].filter((span) => span.getClientRects().length > 1).map((span) => span.textContent),
      })),
    );
    assert.ok(pieces.some((code) => code.wrapped), "no command wraps at 1040 px, so nothing was tried");
    assert.deepEqual(pieces.flatMap((code) => code.split), []);
    await page.setViewportSize({ width: 1280, height: 860 });
  });

  await step("the content column has a maximum width and sits centred in a wide window", async () => {
    await page.setViewportSize({ width: 1920, height: 1080 });
    await open(page, "dashboard", "dark");
    const box = await page.getByTestId("content").evaluate((el) => {
      const main = el.parentElement.getBoundingClientRect();
      const style = getComputedStyle(el.parentElement);
      const own = el.getBoundingClientRect();
      return { left: own.left - main.left - parseFloat(style.paddingLeft), right: main.right - own.right - parseFloat(style.paddingRight), width: own.width };
    });
    assert.ok(box.width <= 1400, JSON.stringify(box));
    assert.ok(Math.abs(box.left - box.right) <= 2, JSON.stringify(box));
  });

  await step("at the minimum window the four-card rows hold 4 or 2 + 2", async () => {
    await page.setViewportSize({ width: 1040, height: 720 });
    for (const id of ["dashboard", "control", "games"]) {
      await open(page, id, "dark");
      const rows = await page.evaluate(() =>
        [...document.querySelectorAll('[data-grid-columns="4"]')].map((grid) => {
          const tops = [...grid.children].map((child) => Math.round(child.getBoundingClientRect().top));
          return [...new Set(tops)].map((top) => tops.filter((t) => t === top).length);
        }),
      );
      for (const counts of rows) assert.ok(["4", "2,2", "1,1,1,1"].includes(counts.join(",")), `${id}: rows of ${counts.join(" + ")}`);
    }
  });

  await step("screenshots of every page in both themes at three window sizes", async () => {
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      for (const mode of MODES) {
        for (const [id] of PAGES) {
          await open(page, id, mode);
          await page.screenshot({ path: join(shots, `${id}-${mode}-${width}x${height}.png`), fullPage: true });
        }
      }
    }
  });
} finally {
  await close();
}

finish();
