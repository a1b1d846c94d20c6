import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import type { GpuControlStatus, TuningPendingState } from "../../client";
import { demoKeepTuning, demoRevertTuning, demoTuningPending, resetDemoTuning } from "../../client/demoTuning";
import GpuControlPage from "../../pages/GpuControl";
import { installBridge } from "./fakeBridge";
import { renderWithResource, stillLive } from "./pageHarness";

const RECORD: GpuControlStatus = {
  name: "NVIDIA GeForce RTX 5070", powerLimitW: 250, powerDefaultW: 250, powerMinW: 175, powerMaxW: 263, persistenceEnabled: false,
  fanSpeedPct: 31, fanManual: false, fanTargetPct: 40, coreOffsetMhz: 0, memoryOffsetMhz: 0, coreOffsetMin: -1000, coreOffsetMax: 1000,
  memoryOffsetMin: -2000, memoryOffsetMax: 6000, clockLockMinMhz: 210, clockLockMaxMhz: 3005, fanMinPct: 30, fanMaxPct: 100,
  settingsAvailable: true, settingsError: null, adminAvailable: true, passwordless: false, displayAvailable: true,
  fanRangePct: null, coreOffsetRangeMhz: null, memoryOffsetRangeMhz: null,
};

const NOTHING: TuningPendingState = { pending: null, outcome: null };
const REVERTED: TuningPendingState = { pending: null, outcome: { ok: true, message: "Reverted to the earlier clocks." } };
const waitingOffsets = (secondsLeft: number): TuningPendingState => ({
  pending: { kind: "offsets", current: { core: 100, memory: 500 }, previous: { core: 0, memory: 0 }, secondsLeft },
  outcome: null,
});

/**
 * A backend that answers `tuning_pending` from `state`, which the offset write
 * and Keep / Revert change, and counts the GPU reads.
 */
function backend(initial: TuningPendingState) {
  let state = initial;
  let record = RECORD;
  const calls = installBridge({
    gpu_control: async () => JSON.stringify(record),
    tuning_pending: async () => JSON.stringify(state),
    set_clock_offsets: async (args) => {
      if (state.pending) throw new Error("A clock change is waiting for Keep or Revert; confirm or revert it first.");
      const { core, memory } = args as { core: number; memory: number };
      record = { ...record, coreOffsetMhz: core, memoryOffsetMhz: memory };
      state = { pending: { kind: "offsets", current: { core, memory }, previous: { core: 0, memory: 0 }, secondsLeft: 15 }, outcome: null };
      return "null";
    },
    keep_tuning: async () => {
      state = NOTHING;
      return "null";
    },
    revert_tuning: async () => {
      record = RECORD;
      state = REVERTED;
      return "null";
    },
  });
  return {
    calls,
    set: (next: TuningPendingState) => (state = next),
    reads: () => calls.filter((c) => c.command === "gpu_control").length,
    sent: (name: string) => calls.filter((c) => c.command === name).length,
  };
}

async function mount(initial: TuningPendingState) {
  const fake = backend(initial);
  renderWithResource("gpu_control", (view) => <GpuControlPage control={view} live={stillLive()} />);
  await screen.findByRole("heading", { name: "Power and persistence" });
  return fake;
}

const keepNotice = () => screen.queryByLabelText("Keep these settings?");
const announcer = () => document.querySelector("[data-keep-announcer]")!;

describe("Keep these settings?", () => {
  it("a change applied on the page waits with Keep and Revert; Keep confirms it and the GPU is read again", async () => {
    const fake = await mount(NOTHING);
    expect(keepNotice()).toBeNull();
    fireEvent.keyDown(screen.getByRole("slider", { name: "Core clock offset" }), { key: "ArrowRight" });
    fireEvent.click(screen.getByRole("button", { name: "Apply offsets" }));
    const notice = await screen.findByLabelText("Keep these settings?");
    expect(notice.textContent).toContain("Reverting in 15 s");
    expect(notice.textContent).toContain("Clock offsets: core +5 MHz, memory 0 MHz. Before: core 0 MHz, memory 0 MHz.");
    // Announced once, as a live region, with the time left.
    expect(announcer().getAttribute("aria-live")).toBe("polite");
    expect(announcer().textContent).toContain("Keep these settings? Reverting in 15 s unless you press Keep.");

    await screen.findByText("Applied. The values above were re-read from the GPU.");
    const reads = fake.reads();
    const keep = within(notice).getByRole("button", { name: "Keep" }) as HTMLButtonElement;
    expect(keep.disabled).toBe(false);
    fireEvent.click(keep);
    await waitFor(() => expect(keepNotice()).toBeNull());
    expect(fake.sent("keep_tuning")).toBe(1);
    expect(fake.reads()).toBeGreaterThan(reads);
    expect(screen.queryByText("Reverted to the earlier clocks.")).toBeNull();
  });

  it("a reload shows the change still waiting with the backend's time left; Revert restores and says so", async () => {
    const fake = await mount(waitingOffsets(9));
    const notice = await screen.findByLabelText("Keep these settings?");
    expect(notice.textContent).toContain("Reverting in 9 s");
    const revert = within(notice).getByRole("button", { name: "Revert" });
    expect(revert.tagName).toBe("BUTTON"); // a real button: reached with Tab, pressed with Enter or Space
    fireEvent.click(revert);
    await screen.findByText("Reverted to the earlier clocks.");
    expect(keepNotice()).toBeNull();
    expect(fake.sent("revert_tuning")).toBe(1);
    expect(announcer().textContent).toBe("Reverted to the earlier clocks.");
  });

  it("counts down each second and, at zero, learns from the backend that it reverted", async () => {
    const fake = await mount(waitingOffsets(2));
    await screen.findByText("Reverting in 2 s");
    await screen.findByText("Reverting in 1 s", undefined, { timeout: 3000 });
    const reads = fake.reads();
    fake.set(REVERTED); // the backend's own timer did it
    await screen.findByText("Reverted to the earlier clocks.", undefined, { timeout: 4000 });
    expect(keepNotice()).toBeNull();
    await waitFor(() => expect(fake.reads()).toBeGreaterThan(reads));
  });

  it("a second change while one waits shows the backend's refusal", async () => {
    await mount(waitingOffsets(12));
    await screen.findByLabelText("Keep these settings?");
    fireEvent.click(screen.getByRole("button", { name: "Reset offsets" }));
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain("A clock change is waiting for Keep or Revert; confirm or revert it first.");
    expect(keepNotice()).not.toBeNull();
  });

  it("a failed revert is shown as an error", async () => {
    await mount({ pending: null, outcome: { ok: false, message: "Could not revert to the earlier clocks: nvidia-smi failed" } });
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain("Could not revert to the earlier clocks: nvidia-smi failed");
  });
});

describe("demo confirm or revert", () => {
  beforeEach(() => resetDemoTuning());

  it("a lock waits from the first read, counts down and reverts by itself after 15 s", () => {
    const first = demoTuningPending(1_000);
    expect(first.pending).toEqual({ kind: "lock", current: { minMhz: 1410, maxMhz: 1905 }, previous: null, secondsLeft: 15 });
    expect(demoTuningPending(15_500).pending?.secondsLeft).toBe(1);
    expect(demoTuningPending(16_000)).toEqual(REVERTED);
    expect(() => demoKeepTuning(16_001)).toThrow("No clock change is waiting for Keep or Revert.");
  });

  it("Keep and Revert end the wait", () => {
    demoTuningPending(0);
    demoKeepTuning(1_000);
    expect(demoTuningPending(60_000)).toEqual(NOTHING);
    resetDemoTuning();
    demoTuningPending(0);
    demoRevertTuning(1_000);
    expect(demoTuningPending(2_000)).toEqual(REVERTED);
  });
});
