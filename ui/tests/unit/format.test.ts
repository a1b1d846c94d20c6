import { describe, expect, it } from "vitest";
import {
  demoLaunchOptions,
  formatBytes,
  formatDate,
  formatMegabytes,
  formatNumber,
  formatTime,
  relationBadge,
  stackLaunchOptions,
  type GamingProfile,
  type GamingStack,
} from "../../client";

describe("formatNumber", () => {
  it.each([
    [0, undefined, "0"],
    [null, undefined, "—"],
    [undefined, 2, "—"],
    [Number.NaN, 0, "—"],
    [49.5, undefined, "50"],
    [-49.5, undefined, "-50"],
    [1.005, 2, "1.01"],
    [2.5, 0, "3"],
    [46, 1, "46.0"],
    [-0.4, 0, "0"],
    [12.345, 1, "12.3"],
    // Tiny and huge values are written in exponent form by JavaScript.
    [5e-7, undefined, "0"],
    [5e-7, 6, "0.000001"],
    [-5e-7, 2, "0.00"],
    [1e21, undefined, "1000000000000000000000"],
    [1.5e21, 1, "1500000000000000000000.0"],
  ])("formatNumber(%s, %s) is %s", (value, decimals, expected) => {
    expect(formatNumber(value as number | null, decimals)).toBe(expected);
  });
});

describe("sizes", () => {
  it.each([
    [0, "0 GB"],
    [undefined, "0 GB"],
    [12227, "11.9 GB"],
    [1024, "1.0 GB"],
  ])("formatMegabytes(%s) is %s", (mb, expected) => {
    expect(formatMegabytes(mb)).toBe(expected);
  });

  it.each([
    [0, "—"],
    [null, "—"],
    [1073741824, "1.0 GB"],
    [1073741823, "1024 MB"],
    [38_000_000_000, "35.4 GB"],
    [5 * 1024 * 1024, "5 MB"],
  ])("formatBytes(%s) is %s", (bytes, expected) => {
    expect(formatBytes(bytes)).toBe(expected);
  });
});

describe("times", () => {
  it("uses the missing-value texts for 0", () => {
    expect(formatTime(0)).toBe("—");
    expect(formatDate(0)).toBe("Never");
    expect(formatDate(null)).toBe("Never");
  });

  it("writes hour and minute and the locale's short date", () => {
    const seconds = Date.UTC(2026, 2, 14, 9, 5) / 1000;
    const when = new Date(seconds * 1000);
    expect(formatTime(seconds)).toBe(when.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" }));
    expect(formatTime(seconds)).toMatch(/\d\d.\d\d/);
    expect(formatDate(seconds)).toBe(when.toLocaleDateString());
  });
});

describe("relationBadge", () => {
  it.each([
    ["current", "Driver current", "success"],
    ["update", "Update available", "warning"],
    ["newer", "Newer than feed", "info"],
    ["unknown", "Driver unknown", "neutral"],
    ["", "Driver unknown", "neutral"],
    [null, "Driver unknown", "neutral"],
    ["Current", "Driver unknown", "neutral"],
  ])("%s gives %s (%s)", (relation, label, tone) => {
    expect(relationBadge(relation)).toEqual({ label, tone });
  });
});

describe("launch options", () => {
  const stack = (mangohud: boolean, gamemode: boolean): GamingStack => ({ steam: true, mangohud, gamemode, geforceNow: false, wine: false });

  it.each([
    [null, "%command%"],
    [stack(false, false), "%command%"],
    [stack(false, true), "gamemoderun %command%"],
    [stack(true, false), "mangohud %command%"],
    [stack(true, true), "mangohud gamemoderun %command%"],
  ])("stackLaunchOptions of %o", (value, expected) => {
    expect(stackLaunchOptions(value)).toBe(expected);
  });

  const profile = (overlay: boolean, gamemode: boolean): GamingProfile => ({ overlay, overlayDetail: "full", fpsLimit: 60, vsync: true, gamemode });

  it.each([
    [profile(true, true), 'env MANGOHUD_CONFIGFILE="~/.config/quorvanel-rig/MangoHud.conf" mangohud gamemoderun %command%'],
    [profile(true, false), 'env MANGOHUD_CONFIGFILE="~/.config/quorvanel-rig/MangoHud.conf" mangohud %command%'],
    [profile(false, true), "gamemoderun %command%"],
    [profile(false, false), "%command%"],
  ])("demoLaunchOptions %#", (value, expected) => {
    expect(demoLaunchOptions(value)).toBe(expected);
  });
});
