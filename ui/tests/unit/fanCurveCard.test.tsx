import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { FanCurve, GpuControlStatus, GpuSnapshot, TuningServiceState } from "../../client";
import GpuControlPage from "../../pages/GpuControl";
import { CURVE_NEEDS_SERVICE } from "../../pages/gpuControl/fanMode";
import { installBridge } from "./fakeBridge";
import { renderWithResource, stillLive } from "./pageHarness";

const RECORD: GpuControlStatus = {
  name: "NVIDIA GeForce RTX 5070", powerLimitW: 250, powerDefaultW: 250, powerMinW: 175, powerMaxW: 263, persistenceEnabled: false,
  fanSpeedPct: 31, fanManual: false, fanTargetPct: 40, coreOffsetMhz: 0, memoryOffsetMhz: 0, coreOffsetMin: -1000, coreOffsetMax: 1000,
  memoryOffsetMin: -2000, memoryOffsetMax: 6000, clockLockMinMhz: 210, clockLockMaxMhz: 3005, fanMinPct: 30, fanMaxPct: 100,
  settingsAvailable: true, settingsError: null, adminAvailable: true, passwordless: true, displayAvailable: true,
  fanRangePct: { min: 30, max: 100 }, coreOffsetRangeMhz: null, memoryOffsetRangeMhz: null,
};
const CURVE: FanCurve = {
  points: [{ tempC: 40, pct: 30 }, { tempC: 55, pct: 45 }, { tempC: 70, pct: 70 }, { tempC: 85, pct: 100 }],
  hysteresisC: 3, spinDownS: 5, autoBelowC: 40,
};
const VALUES = { powerLimitW: 250, persistence: false, coreOffsetMhz: 0, memoryOffsetMhz: 0, clockLock: null };
const SERVICE: TuningServiceState = {
  enabled: true, running: true, applied: null, appliedAt: 1_767_000_030, heldBack: [], heldBackReason: null, reapplied: 0,
  lastReapplied: null, saved: { ...VALUES, fan: { curve: CURVE }, driverVersion: "620.73.04", confirmedAt: 1_767_000_000 },
  adminAvailable: true, error: null, curve: { tempC: 62, targetPct: 58, automatic: false, at: 1_767_000_100 },
};
const GPU = { temperatureC: 47, fanPct: 31 } as GpuSnapshot;

/** The app's side: set_fan_curve checks "Apply at startup" as the backend does and answers the record. */
function backend(service: TuningServiceState, refuse?: string) {
  let state = service;
  const calls = installBridge({
    gpu_control: async () => JSON.stringify(RECORD),
    tuning_pending: async () => JSON.stringify({ pending: null, outcome: null }),
    tuning_service: async () => JSON.stringify(state),
    set_fan_curve: async (args) => {
      if (refuse) throw new Error(refuse);
      const { curve } = args as { curve: FanCurve };
      state = { ...state, saved: { ...state.saved!, fan: { curve } }, curve: { tempC: 47, targetPct: 37, automatic: false, at: 1_767_000_200 } };
      return JSON.stringify(state);
    },
    set_fan_control: async (args) => {
      const { enabled, pct } = args as { enabled: boolean; pct: number | null };
      state = { ...state, saved: { ...state.saved!, fan: enabled ? { targetPct: pct! } : "auto" }, curve: null };
      return "null";
    },
  });
  return { sent: (name: string) => calls.filter((c) => c.command === name).map((c) => c.args), calls };
}

async function mount(service: TuningServiceState, refuse?: string) {
  const fake = backend(service, refuse);
  renderWithResource("gpu_control", (view) => <GpuControlPage control={view} live={stillLive(GPU)} />);
  const card = await screen.findByLabelText("Fan control", { selector: "div" });
  return { fake, card };
}

const applyCurve = () => screen.getByRole("button", { name: "Apply curve" }) as HTMLButtonElement;
const handle = (card: HTMLElement, n: number) => within(card).getByRole("button", { name: new RegExp(`^Point ${n}: `) });
const field = (card: HTMLElement, name: string) => within(card).getByRole("textbox", { name }) as HTMLInputElement;

describe("Fan control in Curve mode", () => {
  it("opens on the saved curve with the service's line and the live marks; Apply waits for a change", async () => {
    const { card } = await mount(SERVICE);
    await within(card).findByText("Curve running: 58% at 62 °C");
    expect(within(card).getByRole("button", { name: "Curve", pressed: true })).toBeTruthy();
    expect(handle(card, 2).getAttribute("aria-label")).toBe("Point 2: 55 °C, 45%");
    expect(within(card).getByTestId("curve-live").textContent).toBe("Now 47 °C · 31%");
    expect(applyCurve().disabled).toBe(true);
    expect((within(card).getByRole("button", { name: "Discard changes" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("keyboard edits on a point, then Apply sends the curve and shows the service's answer", async () => {
    const { card, fake } = await mount(SERVICE);
    await within(card).findByText("Curve running: 58% at 62 °C");
    fireEvent.keyDown(handle(card, 2), { key: "ArrowRight", shiftKey: true }); // 60 °C
    fireEvent.keyDown(handle(card, 2), { key: "ArrowUp" }); // 46%
    fireEvent.keyDown(handle(card, 2), { key: "ArrowRight", shiftKey: true }); // 65 °C
    fireEvent.keyDown(handle(card, 1), { key: "ArrowDown" }); // below the fan's 30% minimum: stays
    expect(field(card, "Point 2 temperature").value).toBe("65");
    expect(field(card, "Point 2 speed").value).toBe("46");
    fireEvent.keyDown(handle(card, 4), { key: "Delete" });
    expect(within(card).queryByRole("button", { name: /^Point 4: / })).toBeNull();
    await waitFor(() => expect(document.activeElement).toBe(handle(card, 3)));
    fireEvent.click(applyCurve());
    await within(card).findByText("Curve running: 37% at 47 °C");
    expect(fake.sent("set_fan_curve")).toEqual([
      { curve: { ...CURVE, points: [{ tempC: 40, pct: 30 }, { tempC: 65, pct: 46 }, { tempC: 70, pct: 70 }] } },
    ]);
    await screen.findByText("Applied. The tuning service runs the curve from now on, also with the window closed.");
    await waitFor(() => expect(applyCurve().disabled).toBe(true));
  });

  it("the number fields hold a typed temperature between the neighbours; Discard goes back to the saved curve", async () => {
    const { card } = await mount(SERVICE);
    const temp = field(card, "Point 2 temperature");
    fireEvent.focus(temp);
    fireEvent.change(temp, { target: { value: "90" } }); // past point 3 at 70 °C
    fireEvent.blur(temp);
    expect(handle(card, 2).getAttribute("aria-label")).toBe("Point 2: 69 °C, 45%");
    fireEvent.change(field(card, "Hysteresis"), { target: { value: "6" } });
    fireEvent.click(within(card).getByRole("button", { name: "Add point" })); // halfway across 40–69 °C, on the line
    expect(handle(card, 2).getAttribute("aria-label")).toBe("Point 2: 54 °C, 37%");
    expect(handle(card, 5).getAttribute("aria-label")).toBe("Point 5: 85 °C, 100%");
    fireEvent.click(within(card).getByRole("button", { name: "Discard changes" }));
    expect(handle(card, 2).getAttribute("aria-label")).toBe("Point 2: 55 °C, 45%");
    expect(field(card, "Hysteresis").value).toBe("3");
    expect(within(card).queryByRole("button", { name: /^Point 5: / })).toBeNull();
  });

  it("without Apply at startup the editor shows, Apply is disabled and the card says how to turn it on", async () => {
    const off = { ...SERVICE, enabled: false, running: false, saved: null, curve: null };
    const { card, fake } = await mount(off);
    fireEvent.click(within(card).getByRole("button", { name: "Curve" }));
    await within(card).findByText(CURVE_NEEDS_SERVICE);
    fireEvent.keyDown(handle(card, 1), { key: "ArrowUp" });
    expect(applyCurve().disabled).toBe(true);
    expect(within(card).getByRole("button", { name: "Go to Apply at startup" })).toBeTruthy();
    expect(fake.sent("set_fan_curve")).toEqual([]);
  });

  it("a refused curve shows the backend's message and keeps the edits", async () => {
    const { card } = await mount(SERVICE, "The GPU reports no fan that can be controlled.");
    await within(card).findByText("Curve running: 58% at 62 °C");
    fireEvent.keyDown(handle(card, 1), { key: "ArrowUp" });
    fireEvent.click(applyCurve());
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain("The GPU reports no fan that can be controlled.");
    expect(handle(card, 1).getAttribute("aria-label")).toBe("Point 1: 40 °C, 31%");
  });

  it("a fixed target ends the curve: the service is read again and the card shows the mode then in force", async () => {
    const { card, fake } = await mount(SERVICE);
    await within(card).findByText("Curve running: 58% at 62 °C");
    fireEvent.click(within(card).getByRole("button", { name: "Fixed" }));
    fireEvent.click(within(card).getByRole("button", { name: "Apply fan" }));
    await screen.findByText("Applied. The values above were re-read from the GPU.");
    expect(fake.sent("set_fan_control")).toEqual([{ enabled: true, pct: 40 }]);
    expect(fake.calls.filter((c) => c.command === "tuning_service").length).toBeGreaterThanOrEqual(2);
    // The GPU record still says automatic (the fake's gpu_control does not change), the saved fan is no curve.
    await waitFor(() => expect(within(card).getByRole("button", { name: "Automatic", pressed: true })).toBeTruthy());
    expect(within(card).queryByText(/Curve running/)).toBeNull();
  });
});
