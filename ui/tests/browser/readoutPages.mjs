// Browser test of the Dashboard, Drivers, System and Settings pages: the
// built page in headless Chromium, in demo mode. Checks each page's key
// texts and behaviour with the demo data, that the Dashboard's history grows,
// that "Copy report" puts the report on the clipboard, and saves screenshots
// of the four pages in dark and light mode.
import assert from "node:assert/strict";
import { join } from "node:path";
import { checklist, openBrowser, shots, watchProblems } from "./harness.mjs";

const { server, context, close } = await openBrowser();
const { step, finish } = checklist();


const EXPECTED_REPORT = [
  "Operating system: Arch Linux",
  "Kernel: 7.3.5-arch1-1",
  "Session: wayland · KDE",
  "CPU: AMD Ryzen 7 7800X3D 8-Core Processor",
  "Memory: 30.0 GB",
  "GPU: 01:00.0 VGA compatible controller [0300]: NVIDIA Corporation GB205 [GeForce RTX 5070] [10de:2f04] (rev a1)",
  "Driver: 620.73.04",
  "Driver package: nvidia-utils 620.73.04-1",
  "CUDA: 13.0",
  "IOMMU groups: 34",
  "Secure Boot: Disabled",
  "TPM: TPM 2.0",
  "GeForce NOW: Installed",
].join("\n");

try {
  const page = await context.newPage();
  const problems = watchProblems(page);
  const content = page.getByTestId("content");
  const card = (name) => content.locator(`[aria-label="${name}"]`).first();
  const open = async (id, title) => {
    await page.goto(`${server.url}/index.html#${id}`);
    await page.reload();
    await content.getByRole("heading", { level: 1, name: title, exact: true }).waitFor();
  };
  const samples = async () => Number((await card("GPU activity").getByText(/^\d+ samples?$/).textContent()).split(" ")[0]);

  await step("Dashboard shows the demo GPU, and its history grows with each poll", async () => {
    await open("dashboard", "Dashboard");
    await content.getByRole("heading", { level: 2, name: "NVIDIA GeForce RTX 5070" }).waitFor();
    await content.getByText("Demo data").waitFor();
    const gpu = card("Primary GPU");
    await gpu.getByText("Driver current").waitFor();
    await gpu.getByText("11.9 GB VRAM").waitFor();
    await gpu.getByText("Driver 620.73.04").waitFor();
    await gpu.getByText("nvidia-utils 620.73.04-1 · Gen 5 × 16").waitFor();
    assert.match(await gpu.getByRole("heading", { level: 1 }).textContent(), /^\d+%$/);
    assert.equal(await card("Fan").getByRole("heading", { level: 3 }).textContent(), "31%");
    assert.equal(await card("Graphics clock").getByRole("heading", { level: 3 }).textContent(), "2580 MHz");
    assert.match(await card("VRAM").textContent(), /\d\.\d GB \/ 11\.9 GB\d+% in use/);
    await content.getByText("No compute processes are using the GPU right now.").waitFor();
    await content.getByText("0 active").waitFor();

    await content.getByRole("img", { name: "GPU utilization history" }).waitFor();
    const before = await samples();
    await page.waitForFunction(
      (count) => Number(document.querySelector('[aria-label="GPU activity"]')?.textContent?.match(/(\d+) samples?/)?.[1]) > count,
      before,
      { timeout: 5000 },
    );
    const points = await content.getByRole("img", { name: "GPU utilization history" }).locator("polyline").getAttribute("points");
    assert.equal(points.split(" ").length, await samples());
  });

  await step("Dashboard's Review driver opens the Drivers page", async () => {
    await content.getByRole("button", { name: "Review driver" }).click();
    await content.getByRole("heading", { level: 1, name: "Drivers" }).waitFor();
    assert.equal(new URL(page.url()).hash, "#drivers");
  });

  await step("Drivers shows the demo verdict and the Arch update command", async () => {
    await open("drivers", "Drivers");
    assert.equal(await card("Installed").getByRole("heading", { level: 2 }).textContent(), "620.73.04");
    await card("Latest Linux release").getByText("download.nvidia.com").waitFor();
    await card("Status").getByText("Driver current").waitFor();
    assert.match(await card("Status").getByText(/^Checked at /).textContent(), /^Checked at \d\d:\d\d/);
    await card("Update on Arch").getByText("sudo pacman -Syu").waitFor();
    await card("Why this isn’t NVIDIA App").getByText("They do not exist for Linux.", { exact: false }).waitFor();
    assert.equal(await content.getByText("Offline", { exact: true }).count(), 0);
  });

  await step("System shows the machine and Copy report puts the report on the clipboard", async () => {
    await open("system", "System");
    await content.getByRole("cell", { name: "wayland · KDE" }).waitFor();
    await card("Secure Boot").getByText("Disabled").waitFor();
    await card("IOMMU").getByText("34 groups").waitFor();
    await content.getByText(/Secure Boot is disabled\./).waitFor();
    await content.getByRole("button", { name: "Copy report" }).click();
    await content.getByRole("button", { name: "Copied" }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), EXPECTED_REPORT);
  });

  await step("Settings: update status, interval and mode", async () => {
    await open("settings", "Settings");
    await card("Updates").getByText("Up to date").waitFor();
    await content.getByText("No telemetry").waitFor();
    await content.getByRole("button", { name: "5s" }).click();
    assert.equal(await content.getByRole("button", { name: "5s" }).getAttribute("data-variant"), "primary");
    assert.equal(await page.evaluate(() => localStorage.getItem("quorvanel-rig.refreshMs")), "5000");
    await content.getByRole("button", { name: "Light" }).click();
    assert.equal(await page.locator("html").getAttribute("data-mantine-color-scheme"), "light");
    assert.equal(await page.evaluate(() => localStorage.getItem("quorvanel-rig.mode")), "light");
    await content.getByRole("button", { name: "1s" }).click();
    await content.getByRole("button", { name: "Dark" }).click();
    assert.equal(await page.locator("html").getAttribute("data-mantine-color-scheme"), "dark");
  });

  await step("screenshots of the four pages in dark and light mode", async () => {
    for (const mode of ["dark", "light"]) {
      await page.evaluate((value) => localStorage.setItem("quorvanel-rig.mode", value), mode);
      for (const [id, title] of [["dashboard", "Dashboard"], ["drivers", "Drivers"], ["system", "System"], ["settings", "Settings"]]) {
        await open(id, title);
        if (id === "dashboard") await content.getByRole("img", { name: "GPU utilization history" }).waitFor();
        if (id === "system") await content.getByRole("table").waitFor();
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
