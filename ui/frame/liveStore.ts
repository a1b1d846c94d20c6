/**
 * The page's one live telemetry store: the latest GPU snapshot, a short
 * history for the Dashboard chart, the compute processes and the connection
 * state.
 *
 * Inside the app the figures arrive as `gpu-live` events after one initial
 * read; outside it the store polls the demo data on a timer. Every change of
 * interval starts a new cycle; results that arrive for an older cycle are
 * dropped, so a slow old read can never overwrite newer figures.
 */
import {
  failureText,
  isDesktopApp,
  readCommand,
  setLiveInterval,
  setLivePaused,
  subscribeLive,
  type GpuProcess,
  type GpuSnapshot,
  type LiveTelemetry,
} from "../client";
import { Observable } from "./observable";

/** Samples kept for the utilisation chart. */
export const HISTORY_LIMIT = 60;

export interface LiveStoreState {
  /** The latest snapshot, null before the first one. */
  data: GpuSnapshot | null;
  /** Accepted snapshots, oldest first, at most {@link HISTORY_LIMIT}. */
  history: GpuSnapshot[];
  /** The latest process list, null while none has been read. */
  processes: GpuProcess[] | null;
  /** The latest failure text. */
  error: string | null;
  /** A sample has been accepted and no event has reported an error since. */
  live: boolean;
  /** The latest event said the GPU sleeps and was left alone. */
  asleep: boolean;
}

/** What the store needs from the outside world; tests replace parts of it. */
export interface LiveStoreDeps {
  isDesktop: () => boolean;
  readSnapshot: () => Promise<GpuSnapshot>;
  readProcesses: () => Promise<GpuProcess[]>;
  subscribe: (handler: (payload: LiveTelemetry) => void) => Promise<() => void>;
  sendInterval: (milliseconds: number) => Promise<void>;
  sendPaused: (paused: boolean) => Promise<void>;
  document: Document | null;
}

const defaultDeps: LiveStoreDeps = {
  isDesktop: isDesktopApp,
  readSnapshot: () => readCommand("gpu_snapshot"),
  readProcesses: () => readCommand("gpu_processes"),
  subscribe: subscribeLive,
  sendInterval: setLiveInterval,
  sendPaused: setLivePaused,
  document: typeof document !== "undefined" ? document : null,
};

interface Cycle {
  tornDown: boolean;
  unsubscribe: (() => void) | null;
  timer: ReturnType<typeof setInterval> | null;
}

export class LiveStore extends Observable<LiveStoreState> {
  private readonly deps: LiveStoreDeps;
  private cycle: Cycle | null = null;
  private intervalMs: number;
  private disposed = false;

  constructor(interval: number, deps: Partial<LiveStoreDeps> = {}) {
    super({ data: null, history: [], processes: null, error: null, live: false, asleep: false });
    this.deps = { ...defaultDeps, ...deps };
    this.intervalMs = interval;
    if (this.deps.isDesktop()) {
      this.deps.document?.addEventListener("visibilitychange", this.onVisibilityChange);
      this.onVisibilityChange();
    }
    this.startCycle();
  }

  get interval(): number {
    return this.intervalMs;
  }

  /** Changes the interval: ends the running cycle and starts a new one. */
  setInterval(interval: number): void {
    if (this.disposed) return;
    this.intervalMs = interval;
    this.teardownCycle();
    this.startCycle();
  }

  /** Ends the store for good (the page goes away). */
  dispose(): void {
    this.disposed = true;
    this.teardownCycle();
    this.deps.document?.removeEventListener("visibilitychange", this.onVisibilityChange);
  }

  private readonly onVisibilityChange = (): void => {
    const hidden = this.deps.document?.visibilityState === "hidden";
    this.deps.sendPaused(hidden).catch(() => undefined);
  };

  private accept(cycle: Cycle, snapshot: GpuSnapshot, processes: GpuProcess[] | null | undefined): void {
    if (cycle.tornDown) return;
    const { history, processes: shown } = this.getState();
    this.update({
      data: snapshot,
      error: null,
      live: true,
      asleep: false,
      history: [...history.slice(-(HISTORY_LIMIT - 1)), snapshot],
      // An unchanged list keeps its identity, so the list on the page is left alone.
      ...(Array.isArray(processes) && !sameProcesses(shown, processes) ? { processes } : {}),
    });
  }

  private fail(cycle: Cycle, error: unknown, live?: boolean): void {
    if (cycle.tornDown) return;
    this.update({
      error: typeof error === "string" ? error : failureText(error),
      asleep: false,
      ...(live === undefined ? {} : { live }),
    });
  }

  /** The GPU sleeps: no figures, no error, nothing using it. */
  private sleep(cycle: Cycle): void {
    if (cycle.tornDown) return;
    this.update({ asleep: true, error: null, processes: [] });
  }

  /** Snapshot and process list read together; accepted only when both succeed. */
  private async pairedRead(cycle: Cycle): Promise<void> {
    try {
      const [snapshot, processes] = await Promise.all([this.deps.readSnapshot(), this.deps.readProcesses()]);
      this.accept(cycle, snapshot, processes);
    } catch (error) {
      this.fail(cycle, error);
    }
  }

  private startCycle(): void {
    const cycle: Cycle = { tornDown: false, unsubscribe: null, timer: null };
    this.cycle = cycle;
    if (this.deps.isDesktop()) {
      this.deps.sendInterval(this.intervalMs).catch(() => undefined);
      void this.pairedRead(cycle).then(() => this.subscribeCycle(cycle));
    } else {
      void this.pairedRead(cycle);
      cycle.timer = setInterval(() => void this.pairedRead(cycle), this.intervalMs);
    }
  }

  private async subscribeCycle(cycle: Cycle): Promise<void> {
    if (cycle.tornDown) return;
    try {
      const unsubscribe = await this.deps.subscribe((payload) => this.onEvent(cycle, payload));
      if (cycle.tornDown) unsubscribe();
      else cycle.unsubscribe = unsubscribe;
    } catch (error) {
      this.fail(cycle, error);
    }
  }

  private onEvent(cycle: Cycle, payload: LiveTelemetry): void {
    if (payload?.asleep) this.sleep(cycle);
    else if (payload?.gpu) this.accept(cycle, payload.gpu, payload.processes);
    else if (payload?.error) this.fail(cycle, payload.error, false);
  }

  private teardownCycle(): void {
    const cycle = this.cycle;
    if (!cycle) return;
    cycle.tornDown = true;
    cycle.unsubscribe?.();
    cycle.unsubscribe = null;
    if (cycle.timer !== null) clearInterval(cycle.timer);
    cycle.timer = null;
    this.cycle = null;
  }
}

function sameProcesses(a: readonly GpuProcess[] | null, b: readonly GpuProcess[]): boolean {
  if (a === null || a.length !== b.length) return false;
  return a.every((p, i) => p.pid === b[i].pid && p.name === b[i].name && p.memoryMb === b[i].memoryMb);
}
