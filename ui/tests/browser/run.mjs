// Browser test: the built page in headless Chromium, served on 127.0.0.1, in
// demo mode. Checks the frame, navigation, reload persistence, that nothing
// is fetched from elsewhere and that the console stays free of errors, and
// saves screenshots of the frame in dark and light mode.
import assert from "node:assert/strict";
import { join } from "node:path";
import { checklist, openBrowser, shots, watchProblems } from "./harness.mjs";

const PAGES = [
  ["dashboard", "Dashboard"],
  ["control", "GPU Control"],
  ["drivers", "Drivers"],
  ["graphics", "Graphics"],
  ["games", "Games"],
  ["system", "System"],
  ["settings", "Settings"],
];

const { server, context, close } = await openBrowser();
const { step, finish } = checklist();

const foreign = [];

try {
  const page = context.pages()[0] ?? (await context.newPage());
  const problems = watchProblems(page);
  page.on("request", (request) => {
    const url = request.url();
    if (!url.startsWith(server.url) && !url.startsWith("data:")) foreign.push(url);
  });

  const nav = page.getByRole("navigation", { name: "Main navigation" });
  const topBar = page.getByTestId("top-bar");

  await step("document carries title, description and icon", async () => {
    await page.goto(`${server.url}/index.html`);
    assert.equal(await page.title(), "Quorvanel Ziv");
    assert.equal(await page.locator('meta[name="description"]').getAttribute("content"), "Quorvanel Ziv — GPU control, diagnostics and game tuning for Linux.");
    assert.equal(await page.locator('link[rel="icon"]').getAttribute("href"), "/quorvanel-rig.svg");
    assert.equal(await page.locator("html").getAttribute("lang"), "en");
    const icon = await page.request.get(`${server.url}/quorvanel-rig.svg`);
    assert.equal(icon.status(), 200);
    assert.match(await icon.text(), /<svg[\s>]/);
  });

  await step("frame in demo mode: badge, seven items, driver badge, fragment", async () => {
    await topBar.getByText("Demo mode").waitFor();
    assert.deepEqual(await nav.getByRole("link").allTextContents(), PAGES.map(([, label]) => label));
    await page.getByTestId("driver-footer").getByText("Driver current").waitFor();
    await page.getByTestId("driver-footer").getByText("620.73.04").waitFor();
    assert.equal(new URL(page.url()).hash, "#dashboard");
  });

  await step("first visit of each page after start: its title without a spinner", async () => {
    // The other pages' code is fetched in the background after the first frame.
    const chunks = ["GpuControl", "Drivers", "Graphics", "Games", "System", "Settings"];
    const fetched = () => chunks.every((name) => server.requests.some((path) => path.includes(`/assets/${name}-`)));
    for (let waited = 0; !fetched() && waited < 5000; waited += 50) await page.waitForTimeout(50);
    assert.ok(fetched(), `page code not fetched ahead: ${chunks.filter((name) => !server.requests.some((path) => path.includes(`/assets/${name}-`))).join(", ")}`);
    const times = [];
    for (const [, label] of PAGES.slice(1)) {
      const visit = await page.evaluate(async (label) => {
        const content = document.querySelector('[data-testid="content"]');
        const title = () => content.querySelector("h1")?.textContent === label;
        let spinner = false;
        const watch = new MutationObserver(() => (spinner ||= content.querySelector(".mantine-Loader-root") !== null));
        watch.observe(content, { childList: true, subtree: true });
        const link = [...document.querySelectorAll('nav[aria-label="Main navigation"] a, [aria-label="Main navigation"] nav a')].find((a) => a.textContent === label);
        const t0 = performance.now();
        link.click();
        while (!title() && performance.now() - t0 < 5000) await new Promise((next) => setTimeout(next, 1));
        watch.disconnect();
        return { ms: performance.now() - t0, spinner };
      }, label);
      times.push(`${label} ${visit.ms.toFixed(1)} ms${visit.spinner ? " (spinner)" : ""}`);
    }
    console.log(`# click to title, first visits: ${times.join(", ")}`);
    assert.ok(!times.some((time) => time.endsWith("(spinner)")), "a first visit showed a spinner");
    await nav.getByRole("link", { name: "Dashboard", exact: true }).click();
  });

  await step("every navigation item switches the page and the fragment", async () => {
    for (const [id, label] of PAGES) {
      await nav.getByRole("link", { name: label, exact: true }).click();
      await page.getByRole("heading", { level: 1, name: label, exact: true }).waitFor();
      assert.equal(new URL(page.url()).hash, `#${id}`);
      assert.equal(await nav.locator('[aria-current="page"]').textContent(), label);
      assert.equal(await topBar.getByText(label, { exact: true }).count(), 1);
    }
  });

  await step("reload keeps the page and the chosen mode", async () => {
    await nav.getByRole("link", { name: "Games", exact: true }).click();
    await page.evaluate(() => localStorage.setItem("quorvanel-rig.mode", "light"));
    await page.reload();
    await page.getByRole("heading", { level: 1, name: "Games" }).waitFor();
    assert.equal(new URL(page.url()).hash, "#games");
    assert.equal(await page.locator("html").getAttribute("data-mantine-color-scheme"), "light");
    await page.reload();
    assert.equal(await page.locator("html").getAttribute("data-mantine-color-scheme"), "light");
    assert.equal(await page.evaluate(() => localStorage.getItem("quorvanel-rig.refreshMs")), "1000");
  });

  await step("an unknown fragment opens the Dashboard", async () => {
    // A fragment change alone is not followed; the fragment is read at start.
    await page.goto(`${server.url}/index.html#nothing`);
    await page.getByRole("heading", { level: 1, name: "Games" }).waitFor();
    await page.reload();
    await page.getByRole("heading", { level: 1, name: "Dashboard" }).waitFor();
    assert.equal(new URL(page.url()).hash, "#dashboard");
  });

  await step("Figtree is loaded from the page's own files", async () => {
    await page.evaluate(() => document.fonts.ready);
    const loaded = await page.evaluate(() => [400, 500, 600, 700].map((weight) => document.fonts.check(`${weight} 14px Figtree`)));
    assert.deepEqual(loaded, [true, true, true, true]);
    const family = await page.evaluate(() => getComputedStyle(document.body).fontFamily);
    assert.match(family, /^Figtree/);
    assert.ok(server.requests.some((path) => path.endsWith(".woff2")), "no font file was requested");
  });

  await step("GeForce NOW outside the app shows the desktop-only failure", async () => {
    await topBar.getByRole("button", { name: "Open GeForce NOW" }).click();
    const notice = page.getByRole("alert");
    await notice.getByText("Error: Launching GeForce NOW is only available in the desktop app.").waitFor();
    await notice.getByRole("button", { name: "Dismiss" }).click();
    await notice.waitFor({ state: "detached" });
  });

  await step("screenshots in dark and light mode", async () => {
    for (const mode of ["dark", "light"]) {
      await page.evaluate((value) => localStorage.setItem("quorvanel-rig.mode", value), mode);
      await page.goto(`${server.url}/index.html#dashboard`);
      await page.reload();
      await page.getByTestId("driver-footer").getByText("Driver current").waitFor();
      await page.evaluate(() => document.fonts.ready);
      assert.equal(await page.locator("html").getAttribute("data-mantine-color-scheme"), mode);
      await page.screenshot({ path: join(shots, `frame-${mode}.png`) });
    }
  });

  await step("with ?bench=1 the page reports its first render to the benchmark handler", async () => {
    const bench = await context.newPage();
    await bench.addInitScript(() => {
      window.__benchMessages = [];
      window.webkit = { messageHandlers: { rigBench: { postMessage: (message) => window.__benchMessages.push(message) } } };
    });
    await bench.goto(`${server.url}/index.html?bench=1#dashboard`);
    await bench.waitForFunction(() => window.__benchMessages.length > 0);
    assert.deepEqual(await bench.evaluate(() => window.__benchMessages), ["mounted"]);
    // Without the "rig" handler the page still counts as outside the app.
    await bench.getByTestId("top-bar").getByText("Demo mode").waitFor();
    await bench.close();
  });

  await step("nothing was loaded from another origin and the console shows no error", async () => {
    assert.deepEqual(foreign, []);
    assert.deepEqual(problems, []);
  });
} finally {
  await close();
}

finish();
