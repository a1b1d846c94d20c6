import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { createAppData, type AppStart } from "../../frame/app";
import { Frame } from "../../frame/Frame";
import { CopyButton } from "../../frame/pieces";
import { MantineProvider } from "@mantine/core";
import type { PageId } from "../../frame/pageList";
import type { Preferences } from "../../frame/preferences";
import { emit, installBridge } from "./fakeBridge";

const GPU = {
  name: "NVIDIA GeForce RTX 5070", driver: "620.73.04", memoryTotalMb: 12227, memoryUsedMb: 1900, temperatureC: 46,
  utilizationPct: 9, powerW: 54, fanPct: 31, pcieGen: 5, pcieWidth: 16, coreClockMhz: 2580, memClockMhz: 10501,
};

function update(latest: string, available = true) {
  return { current: "1.1.0", latest, available, notes: null, url: "https://releases.quorvanel.dev/rig/", checkedAt: 1, error: null };
}

function mount(page: PageId = "dashboard", preferences: Partial<Preferences> = {}) {
  const prefs: Preferences = { mode: "dark", interval: 1000, dismissedUpdate: null, ...preferences };
  const start: AppStart = { page, preferences: prefs, data: createAppData(prefs.interval) };
  const view = render(<Frame start={start} />);
  return { ...view, start };
}

const badgeText = () => screen.getByTestId("top-bar").textContent;

describe("frame inside the app", () => {
  it("turns the connection badge live on a sample and back to Connecting on an error event", async () => {
    const calls = installBridge({
      gpu_snapshot: { ok: GPU },
      gpu_processes: { ok: [] },
      driver_status: { ok: { installed: "620.73.04", latest: "620.73.04", archPackage: null, relation: "update", updateCommand: "sudo pacman -Syu", downloadUrl: "x", checkedAt: 1, error: null } },
      update_status: { ok: update("1.1.0", false) },
    });
    const { start } = mount("dashboard", { interval: 2000 });
    await waitFor(() => expect(badgeText()).toContain("Live · 2s"));
    expect(screen.getByTestId("driver-footer").textContent).toBe("Update available620.73.04");

    act(() => emit("gpu-live", { gpu: null, processes: [], error: "nvidia-smi failed", sampledAt: 2 }));
    expect(badgeText()).toContain("Connecting");
    act(() => emit("gpu-live", { gpu: GPU, processes: [], error: null, sampledAt: 3 }));
    expect(badgeText()).toContain("Live · 2s");

    const sent = calls.map((call) => call.command);
    expect(sent).toEqual(expect.arrayContaining(["set_live_interval", "set_live_paused", "update_status"]));
    expect(sent.filter((name) => ["driver_status", "gpu_control", "system_info", "gaming_stack", "steam_games", "gaming_profile"].includes(name))).toEqual([
      "driver_status", "gpu_control", "system_info", "gaming_stack", "steam_games", "gaming_profile",
    ]);
    start.data.live.dispose();
  });

  it("shows a failed link or launch in the action notice until dismissed", async () => {
    installBridge({ launch_geforce_now: { reject: "GeForce NOW is not installed." }, update_status: { ok: update("1.1.0", false) } });
    const { start } = mount();
    fireEvent.click(within(screen.getByTestId("top-bar")).getByRole("button", { name: /Open GeForce NOW/ }));
    const notice = await screen.findByRole("alert");
    expect(notice.textContent).toContain("Action failed");
    expect(notice.textContent).toContain("GeForce NOW is not installed.");
    fireEvent.click(within(notice).getByRole("button", { name: /Dismiss/ }));
    expect(screen.queryByRole("alert")).toBeNull();
    start.data.live.dispose();
  });

  it("shows the update banner until Later, and again for a newer version", async () => {
    let latest = "1.2.0";
    installBridge({
      update_status: () => Promise.resolve(JSON.stringify(update(latest))),
      check_update: () => Promise.resolve(JSON.stringify(update(latest))),
    });
    const { start } = mount("dashboard", { dismissedUpdate: "1.1.5" });
    await screen.findByText("Update 1.2.0");
    expect(screen.getByText("A newer Quorvanel Ziv build is available.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Later" }));
    expect(screen.queryByText("Update 1.2.0")).toBeNull();
    expect(localStorage.getItem("quorvanel-rig.dismissedUpdate")).toBe("1.2.0");

    latest = "1.3.0";
    await act(() => start.data.update.checkNow());
    expect(screen.getByText("Update 1.3.0")).toBeTruthy();
    start.data.live.dispose();
  });
});

describe("frame outside the app", () => {
  it("shows Demo mode, seven items, and switches page and fragment on click", async () => {
    const { start } = mount("games");
    expect(badgeText()).toContain("Demo mode");
    const nav = screen.getByRole("navigation", { name: "Main navigation" });
    const items = within(nav).getAllByRole("link");
    expect(items.map((item) => item.textContent)).toEqual(["Dashboard", "GPU Control", "Drivers", "Graphics", "Games", "System", "Settings"]);
    expect(within(nav).getByRole("link", { current: "page" }).textContent).toBe("Games");

    fireEvent.click(within(nav).getByRole("link", { name: "System" }));
    expect(window.location.hash).toBe("#system");
    expect(within(nav).getByRole("link", { current: "page" }).textContent).toBe("System");
    expect(await screen.findByRole("heading", { level: 1, name: "System" })).toBeTruthy();
    expect(badgeText()).toContain("System");
    start.data.live.dispose();
  });

  it("shows the desktop-only message for GeForce NOW as a page error", async () => {
    const { start } = mount();
    fireEvent.click(within(screen.getByTestId("top-bar")).getByRole("button", { name: /Open GeForce NOW/ }));
    expect((await screen.findByRole("alert")).textContent).toContain("Error: Launching GeForce NOW is only available in the desktop app.");
    start.data.live.dispose();
  });
});

describe("CopyButton", () => {
  const renderButton = () => render(<MantineProvider><CopyButton text="sudo pacman -Syu" label="Copy update command" /></MantineProvider>);

  it("copies through the clipboard and shows Copied for 1.5 s", async () => {
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    vi.useFakeTimers();
    renderButton();
    await act(async () => fireEvent.click(screen.getByRole("button")));
    expect(writeText).toHaveBeenCalledWith("sudo pacman -Syu");
    expect(screen.getByRole("button").textContent).toBe("Copied");
    await act(() => vi.advanceTimersByTimeAsync(1499));
    expect(screen.getByRole("button").textContent).toBe("Copied");
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.getByRole("button").textContent).toBe("Copy update command");
    vi.useRealTimers();
  });

  it.each([
    [true, "Copied"],
    [false, "Failed"],
  ])("falls back to the copy command when the clipboard refuses (copy command gives %s)", async (result, label) => {
    Object.defineProperty(navigator, "clipboard", { value: { writeText: () => Promise.reject(new Error("denied")) }, configurable: true });
    let copied: string | null = null;
    document.execCommand = vi.fn(() => {
      const area = document.querySelector("textarea");
      copied = area ? area.value.substring(area.selectionStart, area.selectionEnd) : null;
      expect(area?.readOnly).toBe(true);
      expect(area?.style.left).toBe("-9999px");
      return result;
    });
    renderButton();
    await act(async () => fireEvent.click(screen.getByRole("button")));
    expect(copied).toBe("sudo pacman -Syu");
    expect(document.querySelector("textarea")).toBeNull();
    expect(screen.getByRole("button").textContent).toBe(label);
  });
});

describe("CopyButton naming what it copies", () => {
  it.each([
    [true, "Copied launch options for Dota 2"],
    [false, "Failed to copy launch options for Dota 2"],
  ])("is announced with the copied text's name before and after a copy (copy works: %s)", async (works, after) => {
    const writeText = works ? async () => undefined : () => Promise.reject(new Error("denied"));
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    document.execCommand = vi.fn(() => false);
    render(
      <MantineProvider>
        <CopyButton text="mangohud %command%" what="launch options for Dota 2" />
      </MantineProvider>,
    );
    const button = screen.getByRole("button", { name: "Copy launch options for Dota 2" });
    expect(button.textContent).toBe("Copy");
    await act(async () => fireEvent.click(button));
    expect(screen.getByRole("button", { name: after })).toBe(button);
  });
});
