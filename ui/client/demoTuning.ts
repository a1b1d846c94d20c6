/**
 * The confirm-or-revert step on demo data: a clock lock that waits for Keep
 * from the first read on, and reverts by itself 15 s later, as the backend
 * does. The driver reports no lock, so nothing else in the demo changes.
 */
import { BackendError } from "./bridge";
import type { TuningPendingState } from "./schema";

export const DEMO_CONFIRM_MS = 15_000;
const DEMO_LOCK = { minMhz: 1410, maxMhz: 1905 };

let deadline: number | null = null;
let settled: TuningPendingState["outcome"] | "kept" | null = null;

function settleIfDue(now: number): void {
  if (settled === null && deadline !== null && now >= deadline) {
    settled = { ok: true, message: "Reverted to the earlier clocks." };
  }
}

export function demoTuningPending(now: number): TuningPendingState {
  if (deadline === null) deadline = now + DEMO_CONFIRM_MS;
  settleIfDue(now);
  if (settled !== null) return { pending: null, outcome: settled === "kept" ? null : settled };
  return {
    pending: { kind: "lock", current: DEMO_LOCK, previous: null, secondsLeft: Math.max(0, Math.ceil((deadline - now) / 1000)) },
    outcome: null,
  };
}

const NOTHING_WAITING = "No clock change is waiting for Keep or Revert.";

export function demoKeepTuning(now: number): void {
  settleIfDue(now);
  if (deadline === null || settled !== null) throw new BackendError(NOTHING_WAITING);
  settled = "kept";
}

export function demoRevertTuning(now: number): void {
  settleIfDue(now);
  if (deadline === null || settled !== null) throw new BackendError(NOTHING_WAITING);
  settled = { ok: true, message: "Reverted to the earlier clocks." };
}

/** Tests: the demo starts over. */
export function resetDemoTuning(): void {
  deadline = null;
  settled = null;
}
