import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it, vi } from "vitest";
import { readPreferences } from "../../frame/preferences";

// The loader that runs before the page's code, as the built index.html has it.
const loader = readFileSync(join(__dirname, "../../public/first-frame.js"), "utf8");

function runLoader({ desktop, hash = "", entry }: { desktop: boolean; hash?: string; entry?: string }): void {
  document.documentElement.removeAttribute("data-mantine-color-scheme");
  document.body.innerHTML =
    '<div id="root"><p>dark frame</p></div><template id="first-frame-light"><p>light frame</p></template>';
  window.location.hash = hash;
  (window as { webkit?: unknown }).webkit = desktop ? { messageHandlers: { rig: { postMessage: () => undefined } } } : undefined;
  vi.stubGlobal("requestAnimationFrame", () => 0);
  const script = document.createElement("script");
  if (entry) script.setAttribute("data-entry", entry);
  vi.spyOn(document, "currentScript", "get").mockReturnValue(script);
  new Function(loader)();
}

afterEach(() => {
  delete (window as { webkit?: unknown }).webkit;
  localStorage.clear();
});

describe("the loader of the frame drawn ahead", () => {
  // The loader reads the stored colour scheme itself (it runs before any of the page's code);
  // it must come to the same answer as the page's preferences.
  it.each([
    [{}],
    [{ "quorvanel-rig.mode": "light" }],
    [{ "quorvanel-rig.mode": "Light" }],
    [{ "zorv.mode": "light" }],
    [{ "quorvanel-rig.mode": "sepia", "zorv.mode": "light" }],
  ])("draws the scheme the preferences name for %o", (entries) => {
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    const mode = readPreferences(localStorage).mode;
    runLoader({ desktop: true });
    expect(document.documentElement.getAttribute("data-mantine-color-scheme")).toBe(mode);
    expect(document.getElementById("root")?.textContent).toBe(`${mode} frame`);
    expect(document.getElementById("first-frame-light")).toBeNull();
  });

  it.each([
    ["a browser (demo data)", false, ""],
    ["another start page", true, "#games"],
  ])("leaves nothing drawn in %s", (_, desktop, hash) => {
    localStorage.setItem("quorvanel-rig.mode", "light");
    runLoader({ desktop, hash });
    expect(document.getElementById("root")?.childElementCount).toBe(0);
    // The stored scheme still colours the page from the first frame on.
    expect(document.documentElement.getAttribute("data-mantine-color-scheme")).toBe("light");
  });

  it("loads the page's code even when no frame is ever drawn (a window not shown)", () => {
    vi.useFakeTimers();
    try {
      // requestAnimationFrame never calls back here.
      runLoader({ desktop: true, entry: "/assets/index-test.js" });
      const entryScript = () => document.head.querySelector('script[type="module"][src="/assets/index-test.js"]');
      vi.advanceTimersByTime(600);
      expect(entryScript()).not.toBeNull();
      expect(document.head.querySelectorAll('script[type="module"]')).toHaveLength(1);
    } finally {
      vi.useRealTimers();
      document.head.querySelectorAll('script[type="module"]').forEach((s) => s.remove());
    }
  });
});
