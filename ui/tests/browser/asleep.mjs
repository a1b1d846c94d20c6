// Browser test of the sleeping-GPU state: the built page in headless Chromium with a stand-in
// for the desktop bridge, so the page believes it runs inside the app. The bridge answers the
// start-up reads and the test sends `gpu-live` events the way the shell does.
import assert from "node:assert/strict";
import { join } from "node:path";
import { checklist, openBrowser, shots } from "./harness.mjs";

const GPU = {
  name: "NVIDIA GeForce RTX 4060 Laptop GPU", driver: "620.73.04", memoryTotalMb: 8188, memoryUsedMb: 9, temperatureC: 41,
  utilizationPct: 0, powerW: 3.12, fanPct: null, pcieGen: 4, pcieWidth: 8, coreClockMhz: 210, memClockMhz: 405,
};

// Runs in the page before its scripts: every command answers from this table, others fail.
function installBridge(gpu) {
  const answers = { gpu_snapshot: gpu, gpu_processes: [], set_live_interval: null, set_live_paused: null };
  window.webkit = {
    messageHandlers: {
      rig: {
        postMessage: async ({ command }) => {
          if (command in answers) return JSON.stringify(answers[command]);
          throw new Error(`${command} is not part of this test`);
        },
      },
    },
  };
}

const live = (payload) => `window.__rigEvent("gpu-live", ${JSON.stringify(JSON.stringify(payload))})`;

const { context, server, close } = await openBrowser();
const { step, finish } = checklist();
const errors = [];
try {
  const page = context.pages()[0] ?? (await context.newPage());
  page.on("pageerror", (error) => errors.push(error.message));
  await page.addInitScript(installBridge, GPU);
  const topBar = page.getByTestId("top-bar");

  await step("an asleep sample shows the calm state and the Asleep badge", async () => {
    await page.goto(`${server.url}/index.html#dashboard`);
    await topBar.getByText("Live · 1s").waitFor();
    await page.evaluate(live({ gpu: null, processes: [], error: null, sampledAt: 1, asleep: true }));
    await topBar.getByText("Asleep", { exact: true }).waitFor();
    const notice = page.getByRole("status", { name: "GPU asleep" });
    await notice.waitFor();
    assert.match(await notice.textContent(), /GPU asleep/);
    assert.equal(await page.getByRole("alert", { name: "GPU error" }).count(), 0);
    await page.screenshot({ path: join(shots, "dashboard-asleep-dark.png") });
  });

  await step("the next real sample resumes the live figures", async () => {
    await page.evaluate(live({ gpu: { ...GPU, utilizationPct: 64 }, processes: [], error: null, sampledAt: 2, asleep: false }));
    await topBar.getByText("Live · 1s").waitFor();
    assert.equal(await page.getByRole("status", { name: "GPU asleep" }).count(), 0);
  });

  await step("no page errors", async () => assert.deepEqual(errors, []));
} finally {
  await close();
}
finish();
