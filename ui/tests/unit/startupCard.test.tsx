import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { GpuControlStatus, TuningPendingState, TuningServiceState } from "../../client";
import GpuControlPage from "../../pages/GpuControl";
import { DRIVER_CHANGED, NO_ROUTE_REASON } from "../../pages/gpuControl/StartupCard";
import { installBridge } from "./fakeBridge";
import { renderWithResource, stillLive } from "./pageHarness";

const RECORD: GpuControlStatus = {
  name: "NVIDIA GeForce RTX 5070", powerLimitW: 250, powerDefaultW: 250, powerMinW: 175, powerMaxW: 263, persistenceEnabled: false,
  fanSpeedPct: 31, fanManual: false, fanTargetPct: 40, coreOffsetMhz: 0, memoryOffsetMhz: 0, coreOffsetMin: -1000, coreOffsetMax: 1000,
  memoryOffsetMin: -2000, memoryOffsetMax: 6000, clockLockMinMhz: 210, clockLockMaxMhz: 3005, fanMinPct: 30, fanMaxPct: 100,
  settingsAvailable: true, settingsError: null, adminAvailable: true, passwordless: false, displayAvailable: true,
  fanRangePct: null, coreOffsetRangeMhz: null, memoryOffsetRangeMhz: null,
};

const VALUES = { powerLimitW: 220, persistence: true, coreOffsetMhz: 150, memoryOffsetMhz: 800, clockLock: { minMhz: 1400, maxMhz: 2500 }, fan: "auto" as const };
const OFF: TuningServiceState = {
  enabled: false, running: false, applied: null, appliedAt: null, heldBack: [], heldBackReason: null, reapplied: null,
  lastReapplied: null, saved: null, adminAvailable: true, error: null, curve: null,
};
const HELD_BACK: TuningServiceState = {
  ...OFF, enabled: true, running: true, applied: { ...VALUES, coreOffsetMhz: null, memoryOffsetMhz: null, clockLock: null },
  appliedAt: 1_767_000_030, heldBack: ["coreOffsetMhz", "memoryOffsetMhz", "clockLock"], heldBackReason: DRIVER_CHANGED,
  reapplied: 2, lastReapplied: { at: 1_767_000_090, what: ["fan"] }, saved: { ...VALUES, driverVersion: "570.153.02", confirmedAt: 1_767_000_000 },
};

function backend(service: TuningServiceState, waiting = false) {
  let state = service;
  let pending: TuningPendingState = { pending: null, outcome: null };
  const calls = installBridge({
    gpu_control: async () => JSON.stringify(RECORD),
    tuning_pending: async () => JSON.stringify(pending),
    tuning_service: async () => JSON.stringify(state),
    set_apply_at_startup: async (args) => {
      const { enabled } = args as { enabled: boolean };
      if (enabled && waiting) throw new Error("Confirm or revert the waiting clock change first.");
      state = { ...state, enabled, running: enabled };
      return JSON.stringify(state);
    },
    set_clock_offsets: async (args) => {
      const { core, memory } = args as { core: number; memory: number };
      pending = { pending: { kind: "offsets", current: { core, memory }, previous: { core: 0, memory: 0 }, secondsLeft: 15 }, outcome: null };
      waiting = true;
      return "null";
    },
  });
  return { calls, sent: (name: string) => calls.filter((c) => c.command === name).map((c) => c.args) };
}

async function mount(service: TuningServiceState, waiting = false) {
  const fake = backend(service, waiting);
  renderWithResource("gpu_control", (view) => <GpuControlPage control={view} live={stillLive()} />);
  const card = await screen.findByLabelText("Apply at startup", { selector: "div" });
  return { fake, card };
}

const theSwitch = (card: HTMLElement) => within(card).getByRole("switch", { name: /Apply at startup/ }) as HTMLInputElement;

describe("Apply at startup", () => {
  it("the switch sends set_apply_at_startup and shows the state read back", async () => {
    const { fake, card } = await mount(OFF);
    await waitFor(() => expect(theSwitch(card).disabled).toBe(false));
    expect(theSwitch(card).checked).toBe(false);
    expect(card.textContent).toContain("at boot and after every resume");
    fireEvent.click(theSwitch(card));
    await waitFor(() => expect(theSwitch(card).checked).toBe(true));
    expect(fake.sent("set_apply_at_startup")).toEqual([{ enabled: true }]);
    fireEvent.click(theSwitch(card));
    await waitFor(() => expect(theSwitch(card).checked).toBe(false));
    expect(fake.sent("set_apply_at_startup")).toEqual([{ enabled: true }, { enabled: false }]);
  });

  it("without a route to the helper the switch is disabled with the reason", async () => {
    const { fake, card } = await mount({ ...OFF, adminAvailable: false });
    await waitFor(() => expect(card.textContent).toContain("Not running."));
    expect(theSwitch(card).disabled).toBe(true);
    expect(document.body.textContent).toContain(NO_ROUTE_REASON);
    fireEvent.click(theSwitch(card));
    expect(fake.sent("set_apply_at_startup")).toEqual([]);
  });

  it("held-back clocks: the driver-changed text, re-application counts, and Apply sends the saved offsets through Keep", async () => {
    const { fake, card } = await mount(HELD_BACK);
    await within(card).findByText(DRIVER_CHANGED);
    expect(card.textContent).toContain("Applied again 2 times");
    expect(card.textContent).toContain("Saved clock lock: 1400–2500 MHz.");
    fireEvent.click(within(card).getByRole("button", { name: "Apply the clocks again" }));
    await screen.findByLabelText("Keep these settings?");
    expect(fake.sent("set_clock_offsets")).toEqual([{ core: 150, memory: 800 }]);
    // While the change waits, neither the lock nor saving can be sent.
    await waitFor(() => expect((within(card).getByRole("button", { name: "Apply the clock lock again" }) as HTMLButtonElement).disabled).toBe(true));
    expect((within(card).getByRole("button", { name: "Save for startup" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("a refused save shows the backend's message", async () => {
    const { card } = await mount(OFF, true);
    await waitFor(() => expect(theSwitch(card).disabled).toBe(false));
    fireEvent.click(theSwitch(card));
    await screen.findByText("Confirm or revert the waiting clock change first.");
    expect(theSwitch(card).checked).toBe(false);
  });
});
