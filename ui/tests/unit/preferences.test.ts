import { beforeEach, describe, expect, it, vi } from "vitest";
import { pageFromFragment, startApp } from "../../frame/app";
import { readPreferences } from "../../frame/preferences";

function storageWith(entries: Record<string, string>): Storage {
  localStorage.clear();
  for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
  return localStorage;
}

describe("reading preferences", () => {
  it.each([
    [{}, "dark", 1000],
    [{ "quorvanel-rig.mode": "light", "quorvanel-rig.refreshMs": "5000" }, "light", 5000],
    [{ "quorvanel-rig.mode": "Light", "quorvanel-rig.refreshMs": "1500" }, "dark", 1000],
    [{ "zorv.mode": "light", "zorv.refreshMs": "2000" }, "light", 2000],
    // The older key is consulted only when the new key is absent, not when it is invalid.
    [{ "quorvanel-rig.mode": "sepia", "zorv.mode": "light", "quorvanel-rig.refreshMs": "", "zorv.refreshMs": "5000" }, "dark", 1000],
  ])("%o gives %s at %i ms", (entries, mode, interval) => {
    expect(readPreferences(storageWith(entries))).toMatchObject({ mode, interval });
  });

  it("reads the dismissed update version", () => {
    expect(readPreferences(storageWith({ "quorvanel-rig.dismissedUpdate": "1.2.0" })).dismissedUpdate).toBe("1.2.0");
    expect(readPreferences(storageWith({})).dismissedUpdate).toBeNull();
  });
});

describe("start-up", () => {
  beforeEach(() => {
    // Start-up creates the shared data, whose first reads need timers.
    vi.useFakeTimers();
  });

  it.each([
    ["#games", "games"],
    ["#nothing", "dashboard"],
    ["", "dashboard"],
    ["#Settings", "dashboard"],
  ])("fragment %j opens %s", (hash, page) => {
    expect(pageFromFragment(hash)).toBe(page);
  });

  it("writes the mode and interval back under the new keys and shows the page in the fragment", () => {
    storageWith({ "zorv.mode": "light", "zorv.refreshMs": "2000", "quorvanel-rig.refreshMs": "1500" });
    window.history.replaceState(null, "", "/index.html#nothing");
    const lengthBefore = window.history.length;
    const start = startApp();
    start.data.live.dispose();
    expect(start.page).toBe("dashboard");
    expect(window.location.hash).toBe("#dashboard");
    expect(window.history.length).toBe(lengthBefore);
    expect(localStorage.getItem("quorvanel-rig.mode")).toBe("light");
    expect(localStorage.getItem("quorvanel-rig.refreshMs")).toBe("1000");
    // The older keys are left as they were.
    expect(localStorage.getItem("zorv.mode")).toBe("light");
    expect(localStorage.getItem("zorv.refreshMs")).toBe("2000");
    vi.useRealTimers();
  });
});
