import { afterEach, describe, expect, it, vi } from "vitest";
import type { GpuProcess, GpuSnapshot, LiveTelemetry } from "../../client";
import { LiveStore, type LiveStoreDeps } from "../../frame/liveStore";

function snapshot(utilizationPct: number): GpuSnapshot {
  return {
    name: "GPU", driver: "1", memoryTotalMb: 8192, memoryUsedMb: 100, temperatureC: 40, utilizationPct,
    powerW: 30, fanPct: 30, pcieGen: 4, pcieWidth: 16, coreClockMhz: 1000, memClockMhz: 5000,
  };
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** A desktop-side fake: reads answer from queues, events go to the latest handler. */
function desktopDeps(overrides: Partial<LiveStoreDeps> = {}) {
  const handlers: ((payload: LiveTelemetry) => void)[] = [];
  const unsubscribed: number[] = [];
  const sent: string[] = [];
  const doc = new EventTarget() as EventTarget & { visibilityState: string };
  doc.visibilityState = "visible";
  const deps: Partial<LiveStoreDeps> = {
    isDesktop: () => true,
    readSnapshot: async () => snapshot(5),
    readProcesses: async () => [],
    subscribe: async (handler) => {
      const index = handlers.push(handler) - 1;
      return () => unsubscribed.push(index);
    },
    sendInterval: async (ms) => void sent.push(`interval ${ms}`),
    sendPaused: async (paused) => void sent.push(`paused ${paused}`),
    document: doc as unknown as Document,
    ...overrides,
  };
  const emit = (payload: Partial<LiveTelemetry>) => handlers.at(-1)?.({ gpu: null, processes: [], error: null, sampledAt: 0, asleep: false, ...payload });
  return { deps, handlers, unsubscribed, sent, doc, emit };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("live store inside the app", () => {
  it("keeps an unchanged process list as it was, so its readers are not woken", async () => {
    const fake = desktopDeps();
    const store = new LiveStore(1000, fake.deps);
    await flush();
    fake.emit({ gpu: snapshot(10), processes: [{ pid: "42", name: "game", memoryMb: 900 }] });
    const shown = store.getState().processes;
    fake.emit({ gpu: snapshot(20), processes: [{ pid: "42", name: "game", memoryMb: 900 }] });
    expect(store.getState().processes).toBe(shown);
    for (const change of [{ pid: "43" }, { name: "other" }, { memoryMb: 901 }]) {
      fake.emit({ gpu: snapshot(30), processes: [{ pid: "42", name: "game", memoryMb: 900, ...change }] });
      expect(store.getState().processes).toEqual([{ pid: "42", name: "game", memoryMb: 900, ...change }]);
    }
    fake.emit({ gpu: snapshot(40), processes: [] });
    expect(store.getState().processes).toEqual([]);
    store.dispose();
  });

  it("reads once, then follows gpu-live events", async () => {
    const fake = desktopDeps();
    const store = new LiveStore(1000, fake.deps);
    await flush();
    expect(store.getState()).toMatchObject({ live: true, processes: [], error: null });
    expect(fake.sent).toEqual(["paused false", "interval 1000"]);

    const process: GpuProcess = { pid: "42", name: "/usr/bin/game", memoryMb: 900 };
    fake.emit({ gpu: snapshot(60), processes: [process] });
    expect(store.getState()).toMatchObject({ data: { utilizationPct: 60 }, processes: [process] });

    // An event carrying only an error keeps the last figures and drops the live flag.
    fake.emit({ error: "nvidia-smi failed" });
    expect(store.getState()).toMatchObject({ data: { utilizationPct: 60 }, error: "nvidia-smi failed", live: false });
    // A payload with neither changes nothing.
    fake.emit({});
    expect(store.getState().error).toBe("nvidia-smi failed");
    fake.emit({ gpu: snapshot(61), processes: [] });
    expect(store.getState()).toMatchObject({ live: true, error: null, processes: [] });
    expect(store.getState().history.map((s) => s.utilizationPct)).toEqual([5, 60, 61]);
    store.dispose();
  });

  it("keeps only the last 60 samples, oldest first", async () => {
    const fake = desktopDeps();
    const store = new LiveStore(1000, fake.deps);
    await flush();
    for (let i = 1; i <= 60; i += 1) fake.emit({ gpu: snapshot(i), processes: [] });
    const history = store.getState().history.map((s) => s.utilizationPct);
    expect(history).toHaveLength(60);
    expect(history[0]).toBe(1);
    expect(history[59]).toBe(60);
    store.dispose();
  });

  it("subscribes even when the first read fails, and reports the failure", async () => {
    const fake = desktopDeps({ readProcesses: async () => Promise.reject(new Error("boom")) });
    const store = new LiveStore(1000, fake.deps);
    await flush();
    expect(store.getState()).toMatchObject({ live: false, data: null, error: "Error: boom" });
    expect(fake.handlers).toHaveLength(1);
    store.dispose();
  });

  it("reports a failed subscription", async () => {
    const fake = desktopDeps({ subscribe: async () => Promise.reject(new Error("no channel")) });
    const store = new LiveStore(1000, fake.deps);
    await flush();
    expect(store.getState().error).toBe("Error: no channel");
    store.dispose();
  });

  it("drops results of a torn-down cycle after an interval change", async () => {
    const slow = deferred<GpuSnapshot>();
    let reads = 0;
    const fake = desktopDeps({ readSnapshot: () => (++reads === 1 ? slow.promise : Promise.resolve(snapshot(77))) });
    const store = new LiveStore(1000, fake.deps);
    store.setInterval(5000);
    await flush();
    expect(store.getState().data?.utilizationPct).toBe(77);
    const firstCycleEvents = fake.handlers.length;
    slow.resolve(snapshot(1));
    await flush();
    expect(store.getState().data?.utilizationPct).toBe(77);
    expect(store.getState().history).toHaveLength(1);
    // The old cycle never subscribed; only the new one did.
    expect(firstCycleEvents).toBe(1);
    expect(fake.sent).toEqual(["paused false", "interval 1000", "interval 5000"]);

    store.setInterval(2000);
    await flush();
    // The replaced subscription was dropped; its events no longer count.
    expect(fake.unsubscribed).toEqual([0]);
    fake.handlers[0]({ gpu: snapshot(3), processes: [], error: null, sampledAt: 0, asleep: false });
    expect(store.getState().data?.utilizationPct).toBe(77);
    // Data survives the interval change.
    expect(store.getState().history.length).toBeGreaterThan(0);
    store.dispose();
  });

  it("pauses the backend stream while the document is hidden", async () => {
    const fake = desktopDeps();
    const store = new LiveStore(1000, fake.deps);
    fake.doc.visibilityState = "hidden";
    fake.doc.dispatchEvent(new Event("visibilitychange"));
    fake.doc.visibilityState = "visible";
    fake.doc.dispatchEvent(new Event("visibilitychange"));
    expect(fake.sent.filter((line) => line.startsWith("paused"))).toEqual(["paused false", "paused true", "paused false"]);
    store.dispose();
  });
});

describe("live store outside the app", () => {
  afterEach(() => vi.useRealTimers());

  it("polls on the interval and stops after teardown", async () => {
    vi.useFakeTimers();
    let reads = 0;
    const sendPaused = vi.fn(async () => undefined);
    const store = new LiveStore(2000, {
      isDesktop: () => false,
      readSnapshot: async () => snapshot(++reads),
      readProcesses: async () => [],
      sendPaused,
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(reads).toBe(1);
    await vi.advanceTimersByTimeAsync(4000);
    expect(reads).toBe(3);
    expect(store.getState().history.map((s) => s.utilizationPct)).toEqual([1, 2, 3]);
    store.setInterval(5000);
    await vi.advanceTimersByTimeAsync(4999);
    expect(reads).toBe(4);
    store.dispose();
    await vi.advanceTimersByTimeAsync(20000);
    expect(reads).toBe(4);
    expect(sendPaused).not.toHaveBeenCalled();
  });
});
