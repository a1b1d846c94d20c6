// Shared set-up of the browser tests: the built page served on 127.0.0.1, Debian's Chromium
// with a fresh profile (never a downloaded browser), and a small step runner that reports
// every check and fails the run at the end if any failed.
import { chromium } from "playwright-core";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { serve } from "./server.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
export const dist = join(here, "../../dist");
export const shots = process.env.RIG_SCREENSHOT_DIR ?? join(here, "../../test-results");

// Serves the built page and opens a browser on it; `close` undoes both. `headers` go out with
// every file the server sends.
export async function openBrowser({ headers } = {}) {
  if (!existsSync(join(dist, "index.html"))) throw new Error("Build the page first (npm run build).");
  mkdirSync(shots, { recursive: true });
  const server = await serve(dist, headers);
  const profileDir = mkdtempSync(join(tmpdir(), "rig-chromium-"));
  const context = await chromium.launchPersistentContext(profileDir, {
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    viewport: { width: 1280, height: 860 },
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
  });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: server.url });
  return {
    server,
    context,
    async close() {
      await context.close();
      await server.close();
      rmSync(profileDir, { recursive: true, force: true });
    },
  };
}

// `step` runs one named check and records its outcome; `finish` ends the run with its verdict.
export function checklist() {
  let failures = 0;
  return {
    async step(name, body) {
      try {
        await body();
        console.log(`ok - ${name}`);
      } catch (error) {
        failures += 1;
        console.log(`not ok - ${name}\n  ${String(error?.message ?? error).split("\n").join("\n  ")}`);
      }
    },
    finish() {
      if (failures > 0) {
        console.log(`${failures} browser check(s) failed`);
        process.exit(1);
      }
      console.log(`browser checks passed; screenshots in ${shots}`);
    },
  };
}

// What went wrong in `page` from now on: every console error and every uncaught error, as text.
export function watchProblems(page) {
  const problems = [];
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console: ${message.text()}`);
  });
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  return problems;
}
