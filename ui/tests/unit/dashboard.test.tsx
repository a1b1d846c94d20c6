import { Profiler } from "react";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { GpuProcess, GpuSnapshot } from "../../client";
import { createAppData } from "../../frame/app";
import { Frame } from "../../frame/Frame";
import { Observable } from "../../frame/observable";
import type { DashboardProps, LiveView } from "../../frame/pageProps";
import DashboardPage from "../../pages/Dashboard";
import { countOf, dashboardFigures } from "../../pages/dashboard/figures";
import { Sparkline, sparklinePoints } from "../../pages/dashboard/Sparkline";
import { emit, installBridge } from "./fakeBridge";
import { renderPage, toneOf } from "./renderPage";

const GPU: GpuSnapshot = {
  name: "NVIDIA GeForce RTX 5070", driver: "620.73.04", memoryTotalMb: 12227, memoryUsedMb: 1909, temperatureC: 47,
  utilizationPct: 11, powerW: 57, fanPct: 31, pcieGen: 5, pcieWidth: 16, coreClockMhz: 2580, memClockMhz: 10501,
};

// The page's props, its live figures held by a store that never changes.
type Shown = { snapshot?: GpuSnapshot | null; history?: GpuSnapshot[]; liveError?: string | null; processes?: GpuProcess[] | null };
function props({ snapshot = null, history = [], liveError = null, processes = null, ...overrides }: Shown & Partial<Omit<DashboardProps, "live">> = {}): DashboardProps {
  return {
    live: new Observable<LiveView>({ data: snapshot, history, error: liveError, processes }), driver: null, desktop: false,
    openDrivers: vi.fn(), launchGeforceNow: vi.fn(), refreshAll: vi.fn(), ...overrides,
  };
}

const card = (name: string) => screen.getByLabelText(name, { selector: "div" });

describe("Dashboard figures", () => {
  it.each<[string, Partial<GpuSnapshot>, Partial<ReturnType<typeof dashboardFigures>>]>([
    ["a full sample", {}, {
      totalVram: "11.9 GB", usedVram: "1.9 GB", useLine: "16% in use", temperature: "47°C", power: "57 W", fan: "31%",
      pcieLink: "Gen 5 × 16", graphicsClock: "2580 MHz", utilization: "11%",
    }],
    ["zeros are figures, not gaps", { temperatureC: 0, powerW: 0, fanPct: 0, utilizationPct: 0 }, { temperature: "0°C", power: "0 W", fan: "0%", utilization: "0%" }],
    ["a link generation without a width", { pcieGen: 4, pcieWidth: null }, { pcieLink: "Gen 4 × —" }],
    ["missing readings", { temperatureC: null, powerW: null, fanPct: null, pcieGen: null, coreClockMhz: null, utilizationPct: null }, {
      temperature: "—", power: "—", fan: "—", pcieLink: "—", graphicsClock: "—", utilization: "—%",
    }],
    ["an unknown memory total", { memoryTotalMb: 0 }, { totalVram: "0 GB", useLine: "Reading telemetry" }],
    ["a utilisation above 100", { utilizationPct: 130 }, { utilization: "130%" }],
  ])("%s", (_name, change, expected) => {
    expect(dashboardFigures({ ...GPU, ...change })).toMatchObject(expected);
  });

  it("shows a sleeping GPU's memory size but not its memory in use", () => {
    expect(dashboardFigures({ ...GPU, memoryUsedMb: 0 }, true)).toMatchObject({ totalVram: "11.9 GB", usedVram: "—", useLine: "—" });
  });

  it.each([[0, "0 samples"], [1, "1 sample"], [2, "2 samples"], [60, "60 samples"]])("counts %i as %s", (count, text) => {
    expect(countOf(count, "sample")).toBe(text);
  });
});

describe("Sparkline", () => {
  it("places values on the 600 × 140 box, clamping at the maximum", () => {
    expect(sparklinePoints([0, 50, 100, 130, 25], 100)).toEqual(["0.0,128.0", "150.0,70.0", "300.0,12.0", "450.0,12.0", "600.0,99.0"]);
    expect(sparklinePoints([33, 66, 99], 100)).toEqual(["0.0,89.7", "300.0,51.4", "600.0,13.2"]);
  });

  it("waits for two values, then draws area and line, each chart with its own gradient", () => {
    const { container, rerender } = renderPage(<Sparkline values={[40]} maximum={100} label="History" />);
    expect(screen.getByText("Collecting samples…")).toBeTruthy();
    expect(container.querySelector("svg")).toBeNull();

    rerender(
      <>
        <Sparkline values={[0, 100]} maximum={100} label="History" />
        <Sparkline values={[10, 20]} maximum={100} label="Other" />
      </>,
    );
    const chart = screen.getByRole("img", { name: "History" });
    expect(chart.getAttribute("viewBox")).toBe("0 0 600 140");
    expect(chart.getAttribute("preserveAspectRatio")).toBe("none");
    expect(chart.querySelector("polygon")?.getAttribute("points")).toBe("0,140 0.0,128.0 600.0,12.0 600,140");
    const line = chart.querySelector("polyline");
    expect(line?.getAttribute("points")).toBe("0.0,128.0 600.0,12.0");
    expect(line?.getAttribute("stroke-width")).toBe("2.5");
    expect(line?.getAttribute("fill")).toBe("none");

    const ids = [...container.querySelectorAll("linearGradient")].map((gradient) => gradient.id);
    expect(new Set(ids).size).toBe(2);
    const fills = [...container.querySelectorAll("polygon")].map((polygon) => polygon.getAttribute("fill"));
    expect(fills).toEqual(ids.map((id) => `url(#${id})`));
  });
});

describe("Dashboard page", () => {
  it("before the first sample shows placeholders everywhere", async () => {
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    renderPage(<DashboardPage {...props()} />);

    expect(screen.getByRole("heading", { level: 2, name: "Detecting GPU…" })).toBeTruthy();
    expect(screen.getByRole("heading", { level: 1, name: "—%" })).toBeTruthy();
    expect(card("VRAM").textContent).toContain("0 GB / 0 GB");
    expect(card("VRAM").textContent).toContain("Reading telemetry");
    for (const label of ["Temperature", "Power", "Fan", "PCIe link", "Graphics clock"]) {
      expect(within(card(label)).getByRole("heading", { level: 3 }).textContent).toBe("—");
    }
    const gpu = card("Primary GPU");
    expect(gpu.textContent).toContain("nvidia-utils · —");
    expect(toneOf(within(gpu).getByText("Driver unknown"))).toBe("neutral");
    expect(within(gpu).getByText("0 GB VRAM")).toBeTruthy();
    expect(within(gpu).queryByText(/^Driver \d/)).toBeNull();
    expect(screen.getByText("0 samples")).toBeTruthy();
    expect(screen.getByText("Collecting samples…")).toBeTruthy();
    expect(screen.getByText("0 active")).toBeTruthy();
    expect(screen.getByText("Reading the process list…")).toBeTruthy();
    expect(toneOf(screen.getByText("Demo data"))).toBe("warning");
    expect(screen.queryByRole("alert")).toBeNull();

    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy update command" })));
    expect(writeText).toHaveBeenCalledWith("sudo pacman -Syu");
  });

  it("shows a telemetry failure in the error card and the process card, keeping the last figures", () => {
    const error = "Could not run nvidia-smi: No such file or directory (os error 2)";
    renderPage(<DashboardPage {...props({ snapshot: GPU, history: [GPU, GPU], liveError: error })} />);
    const alert = screen.getByRole("alert", { name: "GPU error" });
    expect(within(alert).getByText("GPU")).toBeTruthy();
    expect(within(alert).getByText("Could not read the GPU")).toBeTruthy();
    expect(within(alert).getByText(error)).toBeTruthy();
    expect(alert.querySelector("code")?.textContent).toBe("sudo pacman -S nvidia-utils");
    expect(within(card("GPU processes")).getByText(error)).toBeTruthy();
    expect(screen.getByRole("heading", { level: 2, name: "NVIDIA GeForce RTX 5070" })).toBeTruthy();
    expect(within(card("Temperature")).getByText("47°C")).toBeTruthy();
  });

  it("shows the live sample, driver facts, history, processes, and wires its buttons", async () => {
    const p = props({
      snapshot: GPU,
      history: [{ ...GPU, utilizationPct: null }, { ...GPU, utilizationPct: 40 }, GPU],
      processes: [
        { pid: "4242", name: "/usr/bin/blender", memoryMb: 812 },
        { pid: "77", name: "python3", memoryMb: 96 },
      ],
      driver: {
        installed: "620.73.04", latest: "621.10.02", archPackage: "nvidia-utils 620.73.04-1", relation: "update",
        updateCommand: "sudo pacman -Syu", downloadUrl: "https://www.nvidia.com/en-us/drivers/unix/", checkedAt: 1, error: null,
      },
      desktop: true,
    });
    renderPage(<DashboardPage {...p} />);

    const gpu = card("Primary GPU");
    expect(gpu.textContent).toContain("nvidia-utils 620.73.04-1 · Gen 5 × 16");
    expect(toneOf(within(gpu).getByText("Update available"))).toBe("warning");
    expect(within(gpu).getByText("11.9 GB VRAM")).toBeTruthy();
    expect(within(gpu).getByText("Driver 620.73.04")).toBeTruthy();
    expect(within(gpu).getByRole("heading", { level: 1 }).textContent).toBe("11%");
    expect(screen.queryByText("Demo data")).toBeNull();

    expect(screen.getByText("3 samples")).toBeTruthy();
    expect(screen.getByRole("img", { name: "GPU utilization history" }).querySelector("polyline")?.getAttribute("points")).toBe(
      "0.0,128.0 300.0,81.6 600.0,115.2",
    );

    expect(screen.getByText("2 active")).toBeTruthy();
    const rows = within(screen.getByRole("table")).getAllByRole("row").map((row) => row.textContent);
    expect(rows).toEqual(["ProcessPIDVRAM", "/usr/bin/blender4242812 MB", "python37796 MB"]);

    fireEvent.click(screen.getByRole("button", { name: "Review driver" }));
    fireEvent.click(screen.getByRole("button", { name: "Open GeForce NOW" }));
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    expect(p.openDrivers).toHaveBeenCalledOnce();
    expect(p.launchGeforceNow).toHaveBeenCalledOnce();
    expect(p.refreshAll).toHaveBeenCalledOnce();
  });

  it("says so when the GPU has no compute processes", () => {
    renderPage(<DashboardPage {...props({ snapshot: GPU, history: [GPU], processes: [] })} />);
    expect(screen.getByText("No compute processes are using the GPU right now.")).toBeTruthy();
    expect(screen.getByText("0 active")).toBeTruthy();
    expect(screen.queryByRole("table")).toBeNull();
  });
});

describe("Dashboard live updates", () => {
  class TestLive extends Observable<LiveView> {
    set(patch: Partial<LiveView>) {
      this.update(patch);
    }
  }

  it("a sample that shows nothing new renders nothing; a new figure renders only what shows it", () => {
    const full = Array.from({ length: 60 }, () => GPU);
    const live = new TestLive({ data: GPU, history: full, error: null, processes: [] });
    const rendered: string[] = [];
    renderPage(
      <Profiler id="dashboard" onRender={(_id, phase) => rendered.push(phase)}>
        <DashboardPage {...props()} live={live} />
      </Profiler>,
    );
    rendered.length = 0;

    act(() => live.set({ data: { ...GPU }, history: [...full.slice(1), { ...GPU }] }));
    expect(rendered).toEqual([]);

    const heading = within(card("Temperature")).getByRole("heading", { level: 3 });
    const title = screen.getByRole("heading", { level: 2 });
    act(() => live.set({ data: { ...GPU, temperatureC: 71 }, history: [...full.slice(1), { ...GPU, temperatureC: 71 }] }));
    expect(rendered).toEqual(["update"]);
    expect(heading.textContent).toBe("71°C");
    // The same elements, changed in place.
    expect(within(card("Temperature")).getByRole("heading", { level: 3 })).toBe(heading);
    expect(screen.getByRole("heading", { level: 2 })).toBe(title);
  });
});

describe("Dashboard in the app", () => {
  it("shows the backend's figures and grows its history with each gpu-live event", async () => {
    installBridge({ gpu_snapshot: { ok: GPU }, gpu_processes: { ok: [] } });
    const data = createAppData(1000);
    render(<Frame start={{ page: "dashboard", preferences: { mode: "dark", interval: 1000, dismissedUpdate: null }, data }} />);
    await screen.findByRole("heading", { level: 2, name: "NVIDIA GeForce RTX 5070" });
    await waitFor(() => expect(screen.getByText("1 sample")).toBeTruthy());
    expect(screen.queryByText("Demo data")).toBeNull();
    expect(screen.getByText("Collecting samples…")).toBeTruthy();

    act(() => emit("gpu-live", { gpu: { ...GPU, utilizationPct: 64, temperatureC: 61 }, processes: [{ pid: "900", name: "ollama", memoryMb: 4100 }], error: null, sampledAt: 2 }));
    expect(screen.getByText("2 samples")).toBeTruthy();
    expect(within(card("Temperature")).getByText("61°C")).toBeTruthy();
    expect(within(card("Primary GPU")).getByRole("heading", { level: 1 }).textContent).toBe("64%");
    expect(screen.getByRole("img", { name: "GPU utilization history" }).querySelector("polyline")?.getAttribute("points")).toBe("0.0,115.2 600.0,53.8");
    expect(screen.getByText("1 active")).toBeTruthy();
    expect(within(screen.getByRole("table")).getByText("4100 MB")).toBeTruthy();

    act(() => emit("gpu-live", { gpu: null, processes: [], error: "nvidia-smi failed: GPU is lost", sampledAt: 3 }));
    expect(within(screen.getByRole("alert", { name: "GPU error" })).getByText("nvidia-smi failed: GPU is lost")).toBeTruthy();
    expect(screen.getByText("2 samples")).toBeTruthy();
    expect(within(card("Temperature")).getByText("61°C")).toBeTruthy();
    data.live.dispose();
  });
});
