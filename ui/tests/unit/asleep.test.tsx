import { act, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { createAppData, type AppStart } from "../../frame/app";
import { Frame } from "../../frame/Frame";
import type { Preferences } from "../../frame/preferences";
import { emit, installBridge } from "./fakeBridge";

const GPU = {
  name: "NVIDIA GeForce RTX 4060 Laptop GPU", driver: "620.73.04", memoryTotalMb: 8188, memoryUsedMb: 9, temperatureC: 41,
  utilizationPct: 0, powerW: 3.12, fanPct: null, pcieGen: 4, pcieWidth: 8, coreClockMhz: 210, memClockMhz: 405,
};
const ASLEEP = { gpu: null, processes: [], error: null, sampledAt: 5, asleep: true };

function mount() {
  installBridge({ gpu_snapshot: { ok: GPU }, gpu_processes: { ok: [{ pid: "7", name: "/usr/bin/game", memoryMb: 900 }] } });
  const prefs: Preferences = { mode: "dark", interval: 1000, dismissedUpdate: null };
  const start: AppStart = { page: "dashboard", preferences: prefs, data: createAppData(prefs.interval) };
  render(<Frame start={start} />);
  return start;
}

const badgeText = () => screen.getByTestId("top-bar").textContent;

describe("a sleeping GPU", () => {
  it("shows the calm asleep state and the Asleep badge, then resumes with the next sample", async () => {
    const start = mount();
    await screen.findByRole("heading", { level: 2, name: GPU.name }, { timeout: 10000 });
    await waitFor(() => expect(badgeText()).toContain("Live · 1s"));

    expect(screen.getByText("41°C")).toBeTruthy();
    act(() => emit("gpu-live", ASLEEP));
    expect(badgeText()).toContain("Asleep");
    const notice = screen.getByRole("status", { name: "GPU asleep" });
    expect(notice.textContent).toContain("GPU asleep");
    expect(screen.queryByRole("alert", { name: "GPU error" })).toBeNull();
    expect(screen.getByText("No compute processes are using the GPU right now.")).toBeTruthy();
    // The last reading's figures are not shown as if they were current.
    expect(screen.queryByText("41°C")).toBeNull();
    const vram = screen.getByLabelText("VRAM", { selector: "div" }).textContent;
    expect(vram).toContain("— / 8.0 GB");
    expect(vram).not.toContain("in use");
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe(GPU.name);

    act(() => emit("gpu-live", { gpu: { ...GPU, utilizationPct: 71 }, processes: [], error: null, sampledAt: 6, asleep: false }));
    expect(badgeText()).toContain("Live · 1s");
    expect(screen.queryByRole("status", { name: "GPU asleep" })).toBeNull();
    expect(screen.getByText("71%")).toBeTruthy();

    // An error after sleeping is an error again, not sleep.
    act(() => emit("gpu-live", { gpu: null, processes: [], error: "nvidia-smi failed: GPU is lost", sampledAt: 7, asleep: false }));
    expect(screen.getByRole("alert", { name: "GPU error" }).textContent).toContain("GPU is lost");
    expect(badgeText()).toContain("Connecting");
    start.data.live.dispose();
  });
});
