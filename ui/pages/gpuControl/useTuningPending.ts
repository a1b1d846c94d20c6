/**
 * The clock change waiting for Keep or Revert, as the backend holds it. Read
 * on mount and after each offset or lock change; the seconds left count down
 * here, each second, from the backend's figure, and at zero the state is read
 * again (every second until the backend has reverted), since the timer that
 * reverts lives in the backend.
 */
import { useCallback, useEffect, useRef, useState } from "react";
import { keepTuning, revertTuning, tuningPending, type PendingTuning, type TuningPendingState } from "../../client";

export interface TuningConfirm {
  pending: PendingTuning | null;
  secondsLeft: number;
  outcome: TuningPendingState["outcome"];
  /** Reads the backend's state again. */
  refresh: () => Promise<void>;
  keep: () => Promise<void>;
  revert: () => Promise<void>;
  dismissOutcome: () => void;
}

/** `onSettled` runs when a change stops waiting (kept, reverted or timed out), to re-read the GPU. */
export function useTuningPending(onSettled: () => Promise<void> | void): TuningConfirm {
  const [state, setState] = useState<TuningPendingState>({ pending: null, outcome: null });
  const [deadline, setDeadline] = useState<number | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const waiting = useRef(false);
  const settled = useRef(onSettled);
  settled.current = onSettled;

  const refresh = useCallback(async () => {
    let next: TuningPendingState;
    try {
      next = (await tuningPending()) ?? { pending: null, outcome: null };
    } catch {
      return; // an unreadable state shows nothing; the backend still reverts
    }
    const was = waiting.current;
    waiting.current = next.pending !== null;
    const at = Date.now();
    setNow(at);
    setDeadline(next.pending ? at + next.pending.secondsLeft * 1000 : null);
    setState(next);
    if (was && !next.pending) await settled.current();
  }, []);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  const secondsLeft = deadline === null ? 0 : Math.max(0, Math.ceil((deadline - now) / 1000));

  useEffect(() => {
    if (deadline === null) return;
    const timer = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(timer);
  }, [deadline]);

  useEffect(() => {
    if (deadline !== null && secondsLeft === 0) void refresh();
  }, [deadline, secondsLeft, now, refresh]);

  const keep = useCallback(async () => {
    try {
      await keepTuning();
    } finally {
      await refresh();
    }
  }, [refresh]);

  const revert = useCallback(async () => {
    try {
      await revertTuning();
    } finally {
      await refresh();
    }
  }, [refresh]);

  const dismissOutcome = useCallback(() => setState((s) => ({ ...s, outcome: null })), []);

  return { pending: state.pending, secondsLeft, outcome: state.outcome, refresh, keep, revert, dismissOutcome };
}
