import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { GpuControlStatus } from "../../client";
import GpuControlPage from "../../pages/GpuControl";
import { installBridge, type BridgeCall } from "./fakeBridge";
import { renderWithResource, stillLive } from "./pageHarness";

const RECORD: GpuControlStatus = {
  name: "NVIDIA GeForce RTX 5070", powerLimitW: 250, powerDefaultW: 250, powerMinW: 175, powerMaxW: 263, persistenceEnabled: false,
  fanSpeedPct: 31, fanManual: false, fanTargetPct: 40, coreOffsetMhz: 0, memoryOffsetMhz: 0, coreOffsetMin: -1000, coreOffsetMax: 1000,
  memoryOffsetMin: -2000, memoryOffsetMax: 6000, clockLockMinMhz: 210, clockLockMaxMhz: 3005, fanMinPct: 30, fanMaxPct: 100,
  settingsAvailable: true, settingsError: null, adminAvailable: true, passwordless: false, displayAvailable: true,
  fanRangePct: null, coreOffsetRangeMhz: null, memoryOffsetRangeMhz: null,
};

/** A backend whose `gpu_control` answers with `current`, which a write handler may change. */
function backend(record: GpuControlStatus, writes: Record<string, (args: never) => string | GpuControlStatus> = {}) {
  let current = record;
  const replies = Object.fromEntries(
    Object.entries(writes).map(([name, handle]) => [
      name,
      async (args: unknown) => {
        const outcome = handle(args as never);
        if (typeof outcome === "string") throw new Error(outcome);
        current = outcome;
        return "null";
      },
    ]),
  );
  const calls: BridgeCall[] = installBridge({ ...replies, gpu_control: async () => JSON.stringify(current) });
  const reads = () => calls.filter((call) => call.command === "gpu_control").length;
  // The writes only: the GPU record, the waiting change and the tuning service are reads.
  const sent = () => calls.filter((call) => !["gpu_control", "tuning_pending", "tuning_service"].includes(call.command));
  return { calls, reads, sent };
}

async function mount(record: GpuControlStatus, writes = {}) {
  const fake = backend(record, writes);
  renderWithResource("gpu_control", (view) => <GpuControlPage control={view} live={stillLive()} />);
  await screen.findByRole("heading", { name: "Power and persistence" });
  return fake;
}

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const slider = (name: string) => screen.getByRole("slider", { name });
const card = (name: string) => screen.getByLabelText(name);
const toggle = (name: string) => screen.getByRole("switch", { name: new RegExp(`^${name}`) }) as HTMLInputElement;
const tone = (element: HTMLElement) => element.closest("[data-tone]")?.getAttribute("data-tone");
const key = (name: string, keyName: string) => fireEvent.keyDown(slider(name), { key: keyName });
const chooseMode = (name: "Automatic" | "Fixed" | "Curve") => fireEvent.click(within(screen.getByRole("group", { name: "Fan mode" })).getByRole("button", { name }));

describe("GPU Control without a record", () => {
  it("shows the read's error in place of the page", async () => {
    installBridge({ gpu_control: { reject: "nvidia-smi failed: No devices were found" } });
    renderWithResource("gpu_control", (view) => <GpuControlPage control={view} live={stillLive()} />);
    expect(screen.getByText("Reading GPU controls…")).toBeTruthy();
    await screen.findByText("nvidia-smi failed: No devices were found");
    expect(screen.queryByRole("button", { name: "Reset tuning" })).toBeNull();
  });
});

describe("GPU Control availability", () => {
  it("is read-only without an administrator route: every control disabled", async () => {
    await mount({ ...RECORD, adminAvailable: false, passwordless: false });
    chooseMode("Fixed");
    const header = screen.getByRole("banner");
    expect(tone(within(header).getByText("Read-only"))).toBe("warning");
    expect(card("Access").textContent).toContain("pkexec not found");
    for (const name of ["Reset tuning", "Apply power limit", "Reset to default", "Apply fan", "Return to auto", "Apply offsets", "Reset offsets", "Lock clock range", "Unlock clock"]) {
      expect(button(name).disabled, name).toBe(true);
    }
    for (const name of ["Board power limit", "Fan target", "Core clock offset", "Memory clock offset", "Minimum clock", "Maximum clock"]) {
      expect(slider(name).getAttribute("aria-disabled"), name).toBe("true");
    }
    expect(toggle("Persistence mode").disabled).toBe(true);
  });

  it("without nvidia-settings keeps power, persistence and clock lock usable", async () => {
    await mount({ ...RECORD, settingsAvailable: false, settingsError: "nvidia-settings is not installed.", fanManual: null, fanTargetPct: null, coreOffsetMhz: null, memoryOffsetMhz: null });
    expect(card("Fan control").textContent).toContain("nvidia-settings is not installed.");
    expect(card("Clock offsets").textContent).toContain("nvidia-settings is not installed.");
    expect(tone(within(card("Clock offsets")).getByText("Unavailable"))).toBe("warning");
    expect(card("Fan speed").textContent).toContain("State unavailable");
    chooseMode("Fixed");
    for (const name of ["Apply fan", "Return to auto", "Apply offsets", "Reset offsets"]) expect(button(name).disabled, name).toBe(true);
    for (const name of ["Apply power limit", "Reset to default", "Lock clock range", "Unlock clock", "Reset tuning"]) expect(button(name).disabled, name).toBe(false);
    expect(toggle("Persistence mode").disabled).toBe(false);
    expect(slider("Core clock offset").getAttribute("aria-disabled")).toBe("true");
  });

  it("falls back to its own texts when nvidia-settings gives no error", async () => {
    await mount({ ...RECORD, settingsAvailable: false, settingsError: null });
    expect(card("Fan control").textContent).toContain("Fan control needs nvidia-settings and an X11/XWayland display.");
    expect(card("Clock offsets").textContent).toContain("Clock offsets need nvidia-settings and an X11/XWayland display.");
  });

  it("without a power range or a clock ceiling replaces the slider and locks only the lock", async () => {
    const { sent } = await mount({ ...RECORD, powerMaxW: null, clockLockMaxMhz: null }, { set_power_limit: () => RECORD });
    expect(card("Power and persistence").textContent).toContain("This driver does not expose a writable power limit.");
    expect(within(card("Power and persistence")).getByText("Range unavailable")).toBeTruthy();
    expect(screen.queryByRole("slider", { name: "Board power limit" })).toBeNull();
    expect(within(card("Clock lock")).getByText("Auto ceiling — MHz")).toBeTruthy();
    expect(button("Lock clock range").disabled).toBe(true);
    expect(button("Unlock clock").disabled).toBe(false);
    expect(slider("Maximum clock").getAttribute("aria-disabled")).toBe("true");
    fireEvent.click(button("Apply power limit"));
    await screen.findByText("Applied. The values above were re-read from the GPU.");
    expect(sent()).toEqual([{ command: "set_power_limit", args: { limit: 250 } }]);
  });

  it("shows each fan mode's own controls when it is picked, without sending anything", async () => {
    const { sent } = await mount(RECORD);
    expect(screen.getByRole("button", { name: "Automatic", pressed: true })).toBeTruthy();
    expect(screen.queryByRole("slider", { name: "Fan target" })).toBeNull();
    expect(button("Return to auto").disabled).toBe(false);
    chooseMode("Fixed");
    expect(button("Apply fan").disabled).toBe(false);
    expect(slider("Fan target").getAttribute("aria-disabled")).not.toBe("true");
    chooseMode("Curve");
    expect(screen.getByRole("button", { name: "Apply curve" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Apply fan" })).toBeNull();
    expect(sent()).toEqual([]);
  });
});

describe("GPU Control writes", () => {
  it("a failed write shows the message, re-reads nothing and keeps the pending value", async () => {
    const fake = await mount(RECORD, { set_power_limit: () => "Power limit 249 W rejected by the driver" });
    key("Board power limit", "ArrowLeft");
    expect(card("Power and persistence").textContent).toContain("249 W");
    const reads = fake.reads();
    fireEvent.click(button("Apply power limit"));
    const notice = await screen.findByRole("alert");
    expect(notice.textContent).toContain("Action failed");
    expect(notice.textContent).toContain("Power limit 249 W rejected by the driver");
    expect(fake.reads()).toBe(reads);
    expect(fake.sent()).toEqual([{ command: "set_power_limit", args: { limit: 249 } }]);
    expect(slider("Board power limit").getAttribute("aria-valuenow")).toBe("249");
    expect(button("Apply power limit").disabled).toBe(false);
  });

  it("a successful write re-reads the GPU: pending values follow the record, the lock stays", async () => {
    const fake = await mount(RECORD, { set_power_limit: ({ limit }: { limit: number }) => ({ ...RECORD, powerLimitW: limit, fanTargetPct: 55 }) });
    key("Minimum clock", "ArrowRight");
    chooseMode("Fixed");
    key("Fan target", "ArrowRight");
    key("Board power limit", "ArrowLeft");
    key("Board power limit", "ArrowLeft");
    fireEvent.click(button("Apply power limit"));
    expect(button("Reset tuning").disabled).toBe(true);
    await screen.findByText("Applied. The values above were re-read from the GPU.");
    expect(fake.sent()).toEqual([{ command: "set_power_limit", args: { limit: 248 } }]);
    expect(fake.reads()).toBe(2);
    expect(card("Power limit").textContent).toContain("248 W");
    expect(slider("Fan target").getAttribute("aria-valuenow")).toBe("55");
    expect(slider("Minimum clock").getAttribute("aria-valuenow")).toBe("225");
    expect(button("Reset tuning").disabled).toBe(false);

    fireEvent.click(within(screen.getByRole("status")).getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByText("Applied. The values above were re-read from the GPU.")).toBeNull();
  });

  it("the persistence switch shows the record, before and after a write", async () => {
    await mount(RECORD, { set_persistence: () => "pkexec: authorization dismissed" });
    const toggle = screen.getByRole("switch", { name: /^Persistence mode/ }) as HTMLInputElement;
    fireEvent.click(toggle);
    await screen.findByText("pkexec: authorization dismissed");
    expect(toggle.checked).toBe(false);
  });

  it("sends each action's command and arguments", async () => {
    const start = { ...RECORD, memoryOffsetMhz: 100 };
    const ok = () => start;
    const fake = await mount(start, {
      set_fan_control: ok, set_clock_offsets: ok, clear_clock_lock: ok, reset_gpu_tuning: ok, set_power_limit: ok,
    });
    const press = async (name: string) => {
      fireEvent.click(button(name));
      await waitFor(() => expect(button("Reset tuning").disabled).toBe(false));
    };
    chooseMode("Fixed");
    await press("Apply fan");
    await press("Return to auto");
    await press("Apply offsets");
    await press("Reset offsets");
    await press("Reset to default");
    await press("Unlock clock");
    await press("Reset tuning");
    expect(fake.sent()).toEqual([
      { command: "set_fan_control", args: { enabled: true, pct: 40 } },
      { command: "set_fan_control", args: { enabled: false, pct: null } },
      { command: "set_clock_offsets", args: { core: 0, memory: 100 } },
      { command: "set_clock_offsets", args: { core: 0, memory: 0 } },
      { command: "set_power_limit", args: { limit: 250 } },
      { command: "clear_clock_lock", args: {} },
      { command: "reset_gpu_tuning", args: {} },
    ]);
    // Seven writes with a re-read each: slow on a busy machine, so more time than the default.
  }, 20_000);
});

describe("GPU Control sliders", () => {
  it("the lock sliders bound each other and the maximum steps from the pending minimum", async () => {
    const fake = await mount(RECORD, { set_clock_lock: () => RECORD });
    key("Minimum clock", "ArrowRight"); // 225
    key("Maximum clock", "End"); // 225 + 15 k up to the 3005 ceiling
    expect(slider("Maximum clock").getAttribute("aria-valuenow")).toBe("3000");
    key("Minimum clock", "End"); // no higher than the pending maximum
    expect(slider("Minimum clock").getAttribute("aria-valuenow")).toBe("3000");
    key("Maximum clock", "Home"); // no lower than the pending minimum
    expect(slider("Maximum clock").getAttribute("aria-valuenow")).toBe("3000");
    fireEvent.click(button("Lock clock range"));
    await screen.findByText("Applied. The values above were re-read from the GPU.");
    expect(fake.sent()).toEqual([{ command: "set_clock_lock", args: { minMhz: 3000, maxMhz: 3000 } }]);
  });

  it("a pending value outside the range is drawn at the end but sent unchanged", async () => {
    const low = { ...RECORD, fanManual: true, fanTargetPct: 20 };
    const fake = await mount(low, { set_fan_control: () => low });
    expect(card("Fan control").textContent).toContain("20%");
    expect(slider("Fan target").getAttribute("aria-valuenow")).toBe("30");
    fireEvent.click(button("Apply fan"));
    await screen.findByText("Applied. The values above were re-read from the GPU.");
    expect(fake.sent()).toEqual([{ command: "set_fan_control", args: { enabled: true, pct: 20 } }]);
  });
});

describe("GPU Control and the driver's own figures", () => {
  it("says what the driver holds when it rounded the asked value", async () => {
    const start = { ...RECORD, coreOffsetMhz: 460, memoryOffsetMhz: 1000 };
    const fake = await mount(start, {
      set_clock_offsets: ({ core, memory }: { core: number; memory: number }) => ({ ...start, coreOffsetMhz: core - 1, memoryOffsetMhz: memory }),
      set_fan_control: ({ pct }: { pct: number }) => ({ ...start, fanManual: true, fanTargetPct: pct }),
    });
    key("Core clock offset", "ArrowRight");
    fireEvent.click(button("Apply offsets"));
    await screen.findByText("Applied. The driver holds +464 MHz for the core offset.");
    expect(fake.sent()).toEqual([{ command: "set_clock_offsets", args: { core: 465, memory: 1000 } }]);
    expect(slider("Core clock offset").getAttribute("aria-valuenow")).toBe("464");
    // Held as asked: the plain notice.
    chooseMode("Fixed");
    fireEvent.click(button("Apply fan"));
    await screen.findByText("Applied. The values above were re-read from the GPU.");
  });

  it("notes that the memory offset is nvidia-settings' number and the clock moves by half", async () => {
    await mount({ ...RECORD, memoryOffsetMhz: 1000 });
    expect(card("Clock offsets").textContent).toContain(
      "The same number nvidia-settings shows as the memory transfer-rate offset; the memory clock rises by half of it (+500 MHz here).",
    );
    key("Memory clock offset", "ArrowLeft");
    expect(card("Clock offsets").textContent).toContain("(+495 MHz here)");
  });

  it("narrows the sliders to the ranges the driver reports, within the fixed bounds", async () => {
    await mount({
      ...RECORD,
      fanRangePct: { min: 45, max: 100 },
      coreOffsetRangeMhz: { min: -200, max: 1500 },
      memoryOffsetRangeMhz: { min: -3000, max: 3000 },
    });
    chooseMode("Fixed");
    expect(slider("Fan target").getAttribute("aria-valuemin")).toBe("45");
    expect(slider("Core clock offset").getAttribute("aria-valuemin")).toBe("-200");
    expect(slider("Core clock offset").getAttribute("aria-valuemax")).toBe("1000");
    expect(card("Clock offsets").textContent).toContain("Allowed -200 to 1000 MHz");
    expect(card("Clock offsets").textContent).toContain("Allowed -2000 to 3000 MHz");
  });
});

describe("GPU Control outside the app", () => {
  it("every write fails with the desktop-only message", async () => {
    renderWithResource("gpu_control", (view) => <GpuControlPage control={view} live={stillLive()} />);
    await screen.findByRole("heading", { name: "Power and persistence" }, { timeout: 2000 });
    expect(within(screen.getByRole("banner")).getByText("Passwordless")).toBeTruthy();
    fireEvent.click(button("Apply power limit"));
    expect((await screen.findByRole("alert")).textContent).toContain("Error: GPU control is only available in the desktop app.");
  });
});
