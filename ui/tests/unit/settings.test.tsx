import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { UpdateStatus } from "../../client";
import { createAppData } from "../../frame/app";
import { Frame } from "../../frame/Frame";
import type { SettingsProps } from "../../frame/pageProps";
import SettingsPage from "../../pages/Settings";
import { updateBadge } from "../../pages/settings/update";
import { installBridge } from "./fakeBridge";
import { renderPage, toneOf } from "./renderPage";

const RELEASE_PAGE = "https://releases.quorvanel.dev/rig/";

function status(change: Partial<UpdateStatus> = {}): UpdateStatus {
  return { current: "1.1.0", latest: "1.1.0", available: false, notes: null, url: RELEASE_PAGE, checkedAt: 1, error: null, ...change };
}

function props(overrides: Partial<SettingsProps> = {}): SettingsProps {
  return {
    mode: "dark", interval: 1000, update: null, updateError: null, checking: false,
    changeMode: vi.fn(), changeInterval: vi.fn(), checkNow: vi.fn(), openLink: vi.fn(), ...overrides,
  };
}

const card = (name: string) => screen.getByLabelText(name, { selector: "div" });
const variantOf = (name: string) => screen.getByRole("button", { name }).getAttribute("data-variant");

describe("update badge", () => {
  it.each<[string, UpdateStatus | null, string | null, string, string]>([
    ["no status yet", null, null, "success", "Up to date"],
    ["current build", status(), null, "success", "Up to date"],
    ["a newer build", status({ available: true, latest: "1.2.0" }), null, "info", "Update 1.2.0"],
    ["the feed failed", status({ error: "curl failed: timeout" }), null, "warning", "Check failed"],
    ["an empty error text", status({ error: "" }), null, "success", "Up to date"],
    ["the command failed", status(), "Could not run curl", "warning", "Check failed"],
    ["the command failed before any status", null, "Could not run curl", "warning", "Check failed"],
    ["an update despite an error", status({ available: true, latest: "1.2.0", error: "cache not written" }), null, "info", "Update 1.2.0"],
  ])("%s", (_name, update, commandError, tone, label) => {
    expect(updateBadge(update, commandError)).toEqual({ tone, label });
  });
});

describe("Settings page", () => {
  it("before the first status shows no latest version and links to the release page", () => {
    const p = props();
    renderPage(<SettingsPage {...p} />);
    const updates = card("Updates");
    expect(toneOf(within(updates).getByText("Up to date"))).toBe("success");
    expect(updates.textContent).toContain("Quorvanel Ziv checks releases.quorvanel.dev at launch, then at most every six hours.");
    expect(updates.textContent).toContain("Installed1.1.0");
    expect(updates.textContent).toContain("Latest—");
    fireEvent.click(within(updates).getByRole("button", { name: "Downloads" }));
    expect(p.openLink).toHaveBeenCalledWith(RELEASE_PAGE);
    fireEvent.click(within(updates).getByRole("button", { name: "Check now" }));
    expect(p.checkNow).toHaveBeenCalledOnce();

    const about = card("About");
    fireEvent.click(within(about).getByRole("button", { name: "quorvanel.dev" }));
    fireEvent.click(within(about).getByRole("button", { name: "Source" }));
    expect(p.openLink).toHaveBeenLastCalledWith("https://git.quorvanel.dev/quorvanel/rig");
    expect(p.openLink).toHaveBeenCalledWith("https://quorvanel.dev/");
    expect(card("Data sources").textContent).toContain("Driver release checkdownload.nvidia.com");
  });

  it("shows an available update with its notes and, beside it, a failed check", () => {
    renderPage(
      <SettingsPage
        {...props({ update: status({ available: true, latest: "1.2.0", notes: "Faster fan curve.", url: "https://releases.quorvanel.dev/rig/1.2.0" }), updateError: "curl failed: timeout" })}
      />,
    );
    const updates = card("Updates");
    expect(toneOf(within(updates).getByText("Update 1.2.0"))).toBe("info");
    expect(updates.textContent).toContain("Latest1.2.0");
    expect(within(updates).getByText("Faster fan curve.")).toBeTruthy();
    expect(within(updates).getByText("curl failed: timeout. Downloads stay available at https://releases.quorvanel.dev/rig/.")).toBeTruthy();
  });

  it("hides notes when no update is available and disables Check now while checking", () => {
    renderPage(<SettingsPage {...props({ update: status({ notes: "Old notes." }), checking: true })} />);
    expect(screen.queryByText("Old notes.")).toBeNull();
    expect(screen.queryByText(/Downloads stay available/)).toBeNull();
    const check = screen.getByRole("button", { name: "Check now" });
    expect(check.hasAttribute("disabled")).toBe(true);
    expect(check.getAttribute("data-loading")).toBe("true");
  });

  it("marks the current mode and interval, and reports only a different choice", () => {
    const p = props({ mode: "light", interval: 2000 });
    renderPage(<SettingsPage {...p} />);
    expect([variantOf("Dark"), variantOf("Light")]).toEqual(["secondary", "primary"]);
    expect([variantOf("1s"), variantOf("2s"), variantOf("5s")]).toEqual(["secondary", "primary", "secondary"]);
    fireEvent.click(screen.getByRole("button", { name: "Light" }));
    fireEvent.click(screen.getByRole("button", { name: "2s" }));
    expect(p.changeMode).not.toHaveBeenCalled();
    expect(p.changeInterval).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Dark" }));
    fireEvent.click(screen.getByRole("button", { name: "5s" }));
    expect(p.changeMode).toHaveBeenCalledWith("dark");
    expect(p.changeInterval).toHaveBeenCalledWith(5000);
  });
});

describe("Settings in the frame", () => {
  it("5s restarts the live stream at 5 s, keeps the badge live and stores the choice; Light re-themes", async () => {
    const gpu = {
      name: "GPU", driver: "620.73.04", memoryTotalMb: 8192, memoryUsedMb: 100, temperatureC: 40, utilizationPct: 1,
      powerW: 20, fanPct: 30, pcieGen: 4, pcieWidth: 16, coreClockMhz: 210, memClockMhz: 405,
    };
    const calls = installBridge({ gpu_snapshot: { ok: gpu }, gpu_processes: { ok: [] }, update_status: { ok: status() } });
    const data = createAppData(1000);
    render(<Frame start={{ page: "settings", preferences: { mode: "dark", interval: 1000, dismissedUpdate: null }, data }} />);
    const topBar = screen.getByTestId("top-bar");
    await waitFor(() => expect(topBar.textContent).toContain("Live · 1s"));
    await screen.findByRole("button", { name: "5s" });

    fireEvent.click(screen.getByRole("button", { name: "5s" }));
    expect(topBar.textContent).toContain("Live · 5s");
    expect(variantOf("5s")).toBe("primary");
    expect(localStorage.getItem("quorvanel-rig.refreshMs")).toBe("5000");
    await waitFor(() => expect(calls.filter((call) => call.command === "set_live_interval").map((call) => call.args)).toEqual([
      { milliseconds: 1000 },
      { milliseconds: 5000 },
    ]));

    fireEvent.click(screen.getByRole("button", { name: "Light" }));
    expect(localStorage.getItem("quorvanel-rig.mode")).toBe("light");
    expect(document.documentElement.getAttribute("data-mantine-color-scheme")).toBe("light");
    await act(async () => undefined);
    data.live.dispose();
  });
});
