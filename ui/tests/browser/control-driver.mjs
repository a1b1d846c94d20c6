// Browser test of GPU Control against a stand-in for the desktop bridge whose GPU answers
// through NVML: no display, the driver's own ranges, and offsets the driver snaps to its step.
// The page shows the memory-offset note, narrows the sliders to the driver's ranges and says
// when the driver holds another value than was asked; axe-core finds nothing serious.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { checklist, openBrowser, shots } from "./harness.mjs";

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

const RECORD = {
  name: "NVIDIA GeForce RTX 4080 SUPER", powerLimitW: 320, powerDefaultW: 320, powerMinW: 150, powerMaxW: 352, persistenceEnabled: true,
  fanSpeedPct: 36, fanManual: false, fanTargetPct: 36, coreOffsetMhz: 0, memoryOffsetMhz: 1000, coreOffsetMin: -1000, coreOffsetMax: 1000,
  memoryOffsetMin: -2000, memoryOffsetMax: 6000, clockLockMinMhz: 210, clockLockMaxMhz: 3105, fanMinPct: 30, fanMaxPct: 100,
  settingsAvailable: true, settingsError: null, adminAvailable: true, passwordless: false, displayAvailable: false,
  fanRangePct: { min: 30, max: 100 }, coreOffsetRangeMhz: { min: -500, max: 1500 }, memoryOffsetRangeMhz: { min: -2000, max: 3000 },
};

// Runs in the page before its scripts. gpu_control answers from a record that the offset write
// changes, snapped toward zero to a step of 8 MHz as the driver does; other reads fail.
function installBridge(record) {
  let current = record;
  window.__rigSent = [];
  window.webkit = {
    messageHandlers: {
      rig: {
        postMessage: async ({ command, args }) => {
          if (command === "gpu_control") return JSON.stringify(current);
          if (command === "set_clock_offsets") {
            const { core, memory } = JSON.parse(args);
            window.__rigSent.push({ core, memory });
            const snap = (value) => Math.trunc(value / 8) * 8;
            current = { ...current, coreOffsetMhz: snap(core), memoryOffsetMhz: snap(memory) };
            return "null";
          }
          if (command === "set_live_interval" || command === "set_live_paused") return "null";
          throw new Error(`${command} is not part of this test`);
        },
      },
    },
  };
}

const { context, server, close } = await openBrowser();
const { step, finish } = checklist();
const errors = [];
try {
  const page = context.pages()[0] ?? (await context.newPage());
  page.on("pageerror", (error) => errors.push(error.message));
  await page.addInitScript(installBridge, RECORD);
  const card = (name) => page.getByLabel(name, { exact: true });

  await step("the offsets use the driver's ranges and the memory offset explains itself", async () => {
    await page.goto(`${server.url}/index.html#control`);
    await page.getByRole("heading", { level: 3, name: "Clock offsets" }).waitFor();
    const offsets = card("Clock offsets");
    assert.match(await offsets.textContent(), /Allowed -500 to 1000 MHz/);
    assert.match(await offsets.textContent(), /Allowed -2000 to 3000 MHz/);
    await offsets.getByText(
      "The same number nvidia-settings shows as the memory transfer-rate offset; the memory clock rises by half of it (+500 MHz here).",
    ).waitFor();
    assert.equal(await page.getByRole("button", { name: "Apply offsets" }).isDisabled(), false);
  });

  await step("after a write the page says what the driver holds", async () => {
    const core = page.getByRole("slider", { name: "Core clock offset" });
    await core.focus();
    for (let i = 0; i < 93; i += 1) await page.keyboard.press("ArrowRight"); // +465 MHz
    assert.equal(await core.getAttribute("aria-valuenow"), "465");
    await page.getByRole("button", { name: "Apply offsets" }).click();
    const notice = page.getByRole("status").filter({ hasText: "Applied" });
    await notice.getByText("Applied. The driver holds +464 MHz for the core offset.").waitFor();
    assert.deepEqual(await page.evaluate(() => window.__rigSent), [{ core: 465, memory: 1000 }]);
    assert.equal(await core.getAttribute("aria-valuenow"), "464");
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: join(shots, "control-driver-rounding.png"), fullPage: true });
  });

  await step("axe-core finds no serious or critical violation", async () => {
    await page.addScriptTag({ content: axeSource });
    const result = await page.evaluate(() =>
      window.axe.run(document, { runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"] }, resultTypes: ["violations"] }),
    );
    assert.ok(result.passes.length >= 10, `axe-core passed only ${result.passes.length} rules`);
    const serious = result.violations.filter((v) => v.impact === "serious" || v.impact === "critical").map((v) => `${v.id}: ${v.help}`);
    assert.deepEqual(serious, []);
  });

  await step("no page errors", async () => assert.deepEqual(errors, []));
} finally {
  await close();
}

finish();
