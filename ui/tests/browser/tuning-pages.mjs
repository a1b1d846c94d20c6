// Browser test for GPU Control, Graphics and Games: the built page in headless
// Chromium in demo mode. Writes fail with the desktop-only message, a graphics
// save is answered locally and then re-read, the library shows the demo games;
// screenshots of the three pages in dark and light mode.
import assert from "node:assert/strict";
import { join } from "node:path";
import { checklist, openBrowser, shots, watchProblems } from "./harness.mjs";

const DESKTOP_ONLY = "Error: GPU control is only available in the desktop app.";
const DEMO_OPTIONS = 'env MANGOHUD_CONFIGFILE="~/.config/quorvanel-rig/MangoHud.conf" mangohud gamemoderun %command%';

const { server, context, close } = await openBrowser();
const { step, finish } = checklist();


try {
  const page = context.pages()[0] ?? (await context.newPage());
  const problems = watchProblems(page);
  const open = async (id, heading) => {
    await page.goto(`${server.url}/index.html#${id}`);
    await page.reload();
    await page.getByRole("heading", { level: 3, name: heading }).waitFor();
  };
  const card = (name) => page.getByLabel(name, { exact: true });

  await step("GPU Control shows the demo record and its controls", async () => {
    await open("control", "Power and persistence");
    await page.locator('main header [data-tone="success"]', { hasText: "Passwordless" }).waitFor();
    assert.match(await card("Power limit").textContent(), /263 W.*Default 250 W/);
    assert.match(await card("Power and persistence").textContent(), /175–263 W/);
    assert.match(await card("Clock lock").textContent(), /Auto ceiling 3105 MHz/);
    // The demo service runs a saved curve, so the fan card opens in Curve mode.
    assert.equal(await card("Fan control").getByRole("button", { name: "Curve", exact: true }).getAttribute("aria-pressed"), "true");
  });

  await step("GPU Control: a moved slider is kept and the write fails with the desktop-only message", async () => {
    const power = page.getByRole("slider", { name: "Board power limit" });
    await power.focus();
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("ArrowLeft");
    assert.equal(await power.getAttribute("aria-valuenow"), "261");
    await page.getByRole("button", { name: "Apply power limit" }).click();
    const notice = page.getByRole("alert");
    await notice.getByText(DESKTOP_ONLY).waitFor();
    assert.match(await notice.textContent(), /Action failed/);
    assert.equal(await power.getAttribute("aria-valuenow"), "261");
    await notice.getByRole("button", { name: "Dismiss" }).click();
    await notice.waitFor({ state: "detached" });
  });

  await step("GPU Control: Fixed mode shows the fan target; a fixed write fails with the desktop-only message", async () => {
    await card("Fan control").getByRole("button", { name: "Fixed", exact: true }).click();
    const target = page.getByRole("slider", { name: "Fan target" });
    await target.focus();
    await page.keyboard.press("ArrowRight");
    await page.getByRole("button", { name: "Apply fan" }).click();
    await page.getByRole("alert").getByText(DESKTOP_ONLY).waitFor();
    assert.equal(await card("Fan control").getByRole("button", { name: "Fixed", exact: true }).getAttribute("aria-pressed"), "true");
    await page.getByRole("alert").getByRole("button", { name: "Dismiss" }).click();
  });

  await step("Graphics: overlay off resets the frame cap; a demo save lasts for the visit", async () => {
    await open("graphics", "Overlay and pacing");
    assert.match(await card("Frame cap").textContent(), /144 FPS/);
    await page.getByRole("switch", { name: /^Enable MangoHud overlay/ }).click({ force: true });
    assert.match(await card("Frame cap").textContent(), /Off/);
    // A disabled slider explains itself in a tooltip; it hides its thumb, so the hint covers the whole control.
    await card("Overlay and pacing").getByText("Frame limit", { exact: true }).hover();
    await page.getByRole("tooltip").getByText("Turn on the MangoHud overlay first.").waitFor();
    assert.equal(await page.getByRole("button", { name: "Full" }).isDisabled(), true);
    const options = page.getByTestId("launch-options").locator("code");
    assert.equal(await options.textContent(), DEMO_OPTIONS);
    await page.getByRole("button", { name: "Save profile" }).click();
    await page.getByText("Saved. Copy the launch options below into a game’s Steam properties.").waitFor();
    // The re-read after the save, and a later visit to the page, show what was saved.
    await page.waitForFunction(() => !document.querySelector("button[data-loading]"));
    assert.equal(await options.textContent(), "gamemoderun %command%");
    assert.match(await card("Frame cap").textContent(), /Off/);
    const nav = page.getByRole("navigation", { name: "Main navigation" });
    await nav.getByRole("link", { name: "Games", exact: true }).click();
    await nav.getByRole("link", { name: "Graphics", exact: true }).click();
    await page.getByRole("heading", { level: 3, name: "Overlay and pacing" }).waitFor();
    assert.equal(await page.getByTestId("launch-options").locator("code").textContent(), "gamemoderun %command%");
    assert.equal(await page.getByRole("switch", { name: /^Enable MangoHud overlay/ }).isChecked(), false);
    // A new visit starts from the demo profile again.
    await open("graphics", "Overlay and pacing");
    assert.equal(await page.getByTestId("launch-options").locator("code").textContent(), DEMO_OPTIONS);
  });

  await step("Games lists the demo library and copies a row's options", async () => {
    await open("games", "Apply launch options");
    await page.getByText("Demo library", { exact: true }).waitFor();
    const table = page.getByRole("table", { name: "Installed Steam games" });
    await table.waitFor();
    assert.deepEqual(await table.locator("tbody tr td:first-child").allTextContents(), ["Counter-Strike 2", "Dota 2", "No Man’s Sky", "Cyberpunk 2077"]);
    assert.match(await card("Steam library").textContent(), /4 games/);
    const copy = table.locator("tbody tr").first().getByRole("button", { name: "Copy" });
    await copy.click();
    await table.locator("tbody tr").first().getByRole("button", { name: "Copied" }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), DEMO_OPTIONS);
    assert.equal(await card("Apply launch options").getByText("Some tools are missing.").count(), 0);
  });

  await step("Games: launching GeForce NOW shows the desktop-only failure", async () => {
    await page.getByRole("button", { name: "Launch GeForce NOW" }).click();
    await page.getByRole("alert").getByText("Error: Launching GeForce NOW is only available in the desktop app.").waitFor();
  });

  await step("screenshots of the three pages in dark and light mode", async () => {
    for (const mode of ["dark", "light"]) {
      await page.evaluate((value) => localStorage.setItem("quorvanel-rig.mode", value), mode);
      for (const [id, heading] of [["control", "Clock lock"], ["graphics", "Steam launch options"], ["games", "Apply launch options"]]) {
        await open(id, heading);
        await page.evaluate(() => document.fonts.ready);
        assert.equal(await page.locator("html").getAttribute("data-mantine-color-scheme"), mode);
        await page.screenshot({ path: join(shots, `${id}-${mode}.png`), fullPage: true });
      }
    }
  });

  await step("the console shows no error", async () => {
    assert.deepEqual(problems, []);
  });
} finally {
  await close();
}

finish();
