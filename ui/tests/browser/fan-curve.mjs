// Browser test of the fan curve editor on GPU Control, on demo data (a saved curve that the demo
// service runs): a point dragged with the mouse, one added by a click on the chart, points moved
// and removed with the keyboard, and Apply answered by the demo service; screenshots of the card
// in both themes, at the default window and at the minimum one.
import assert from "node:assert/strict";
import { join } from "node:path";
import { checklist, openBrowser, shots, watchProblems } from "./harness.mjs";

const { server, context, close } = await openBrowser();
const { step, finish } = checklist();

try {
  const page = context.pages()[0] ?? (await context.newPage());
  const problems = watchProblems(page);
  const card = page.getByLabel("Fan control", { exact: true });
  const handle = (index) => card.locator(`[data-curve-point="${index}"]`);
  const labels = () => card.locator("[data-curve-point]").evaluateAll((els) => els.map((el) => el.getAttribute("aria-label")));
  const centre = async (index) => {
    const box = await handle(index).locator("circle").nth(1).boundingBox();
    return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  };
  const open = async (mode = "dark") => {
    await page.goto(`${server.url}/index.html#control`);
    await page.evaluate((value) => localStorage.setItem("quorvanel-rig.mode", value), mode);
    await page.reload();
    await card.getByText("Curve running: 37% at 47 °C").waitFor();
    await page.evaluate(() => document.fonts.ready);
  };

  await step("the card opens in Curve mode on the demo's saved curve, with the live figures marked", async () => {
    await open();
    assert.equal(await card.getByRole("group", { name: "Fan mode" }).getByRole("button", { name: "Curve" }).getAttribute("aria-pressed"), "true");
    assert.deepEqual(await labels(), ["Point 1: 40 °C, 30%", "Point 2: 55 °C, 45%", "Point 3: 70 °C, 70%", "Point 4: 85 °C, 100%"]);
    assert.match(await card.getByTestId("curve-live").textContent(), /^Now \d+ °C · 31%$/);
    assert.equal(await card.getByRole("button", { name: "Apply curve" }).isDisabled(), true);
  });

  // Pixels per degree and per cent, from where the demo's points are drawn.
  let perDegree = 0;
  let perPct = 0;
  await step("a point dragged with the mouse lands where it was dropped, between its neighbours", async () => {
    await card.getByRole("group", { name: /^Fan curve chart/ }).evaluate((el) => el.scrollIntoView({ block: "center" }));
    const a = await centre(0); // 40 °C, 30%
    const b = await centre(1); // 55 °C, 45%
    perDegree = (b.x - a.x) / 15;
    perPct = (a.y - b.y) / 15;
    await page.mouse.move(b.x, b.y);
    await page.mouse.down();
    await page.mouse.move(b.x + 5 * perDegree, b.y - 10 * perPct, { steps: 6 });
    await page.mouse.up();
    assert.equal(await handle(1).getAttribute("aria-label"), "Point 2: 60 °C, 55%");
    assert.equal(await card.getByRole("textbox", { name: "Point 2 temperature" }).inputValue(), "60");
    // Dragged past point 3 (70 °C): it stops one degree short.
    const moved = await centre(1);
    await page.mouse.move(moved.x, moved.y);
    await page.mouse.down();
    await page.mouse.move(moved.x + 30 * perDegree, moved.y, { steps: 6 });
    await page.mouse.up();
    assert.equal(await handle(1).getAttribute("aria-label"), "Point 2: 69 °C, 55%");
  });

  await step("a click on an empty spot of the chart adds a point there and focuses it", async () => {
    const a = await centre(0); // 40 °C, 30%
    await page.mouse.click(a.x + 60 * perDegree, a.y - 30 * perPct); // 100 °C, 60%
    assert.deepEqual((await labels()).slice(3), ["Point 4: 85 °C, 100%", "Point 5: 100 °C, 60%"]);
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("data-curve-point")), "4");
  });

  await step("keyboard: arrows move a focused point by 1, Shift by 5, Delete removes it; the focus ring shows", async () => {
    await handle(4).press("Delete");
    assert.equal((await labels()).length, 4);
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("data-curve-point")), "3");
    await handle(0).focus();
    await page.keyboard.press("Shift+ArrowRight");
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("ArrowUp");
    assert.equal(await handle(0).getAttribute("aria-label"), "Point 1: 45 °C, 32%");
    const ring = await handle(0).evaluate((el) => getComputedStyle(el).outlineStyle + " " + getComputedStyle(el).outlineWidth);
    assert.equal(ring, "solid 2px");
    // Tab goes on to the next point.
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("data-curve-point")), "1");
  });

  await step("Apply sends the curve; the demo service answers with it and runs it", async () => {
    const apply = card.getByRole("button", { name: "Apply curve" });
    assert.equal(await apply.isDisabled(), false);
    await apply.click();
    await page.getByRole("status").getByText("Applied. The tuning service runs the curve from now on, also with the window closed.").waitFor();
    // 47 °C on the new curve (45 °C 32%, 69 °C 55%): 34%.
    await card.getByText("Curve running: 34% at 47 °C").waitFor();
    assert.deepEqual(await labels(), ["Point 1: 45 °C, 32%", "Point 2: 69 °C, 55%", "Point 3: 70 °C, 70%", "Point 4: 85 °C, 100%"]);
    await page.waitForFunction(() => !document.querySelector("button[data-loading]"));
    assert.equal(await apply.isDisabled(), true);
    assert.equal(await card.getByRole("button", { name: "Curve", exact: true }).getAttribute("aria-pressed"), "true");
  });

  await step("screenshots of the card in Curve mode in both themes, at 1280 and 1040 wide, nothing cut off", async () => {
    for (const width of [1280, 1040]) {
      await page.setViewportSize({ width, height: width === 1280 ? 860 : 720 });
      for (const mode of ["dark", "light"]) {
        await open(mode);
        await handle(1).focus();
        const overflow = await card.evaluate((el) => {
          const box = el.getBoundingClientRect();
          return [...el.querySelectorAll("*")].filter((child) => {
            const b = child.getBoundingClientRect();
            return b.width > 0 && (b.right > box.right + 0.5 || b.left < box.left - 0.5);
          }).length;
        });
        assert.equal(overflow, 0, `${mode} ${width}: parts of the card stick out`);
        await card.screenshot({ path: join(shots, `fan-curve-${mode}-${width}.png`) });
      }
    }
    await page.setViewportSize({ width: 1280, height: 860 });
  });

  await step("no console errors or page errors", async () => {
    assert.deepEqual(problems, []);
  });
} finally {
  await close();
}

finish();
