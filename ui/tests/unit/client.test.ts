import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  checkUpdate,
  controlCommand,
  demoAnswer,
  demoCallCount,
  failureText,
  isDesktopApp,
  launchGeforceNow,
  openUrl,
  readCommand,
  saveGamingProfile,
  setFanControl,
  setLiveInterval,
  setLivePaused,
  subscribeLive,
  type GpuSnapshot,
} from "../../client";
import { emit, installBridge } from "./fakeBridge";

describe("demo answers", () => {
  it.each([
    [1, { memoryUsedMb: 1909, temperatureC: 47, utilizationPct: 11, powerW: 57 }],
    [10, { memoryUsedMb: 1816, temperatureC: 45, utilizationPct: 8, powerW: 52 }],
  ])("gpu_snapshot varies with the counter (n = %i)", (n, figures) => {
    const snapshot = demoAnswer("gpu_snapshot", n, 1000) as GpuSnapshot;
    expect(snapshot).toMatchObject({ name: "NVIDIA GeForce RTX 5070", driver: "620.73.04", memoryTotalMb: 12227, fanPct: 31, ...figures });
    expect(Object.keys(snapshot)).toEqual([
      "name", "driver", "memoryTotalMb", "memoryUsedMb", "temperatureC", "utilizationPct",
      "powerW", "fanPct", "pcieGen", "pcieWidth", "coreClockMhz", "memClockMhz",
    ]);
  });

  it("follows the wave to its low point", () => {
    // sin(n/3) = -1 near n = 14.14; n = 14 gives t ≈ -0.9996.
    const low = demoAnswer("gpu_snapshot", 14, 0) as GpuSnapshot;
    expect(low.utilizationPct).toBe(3);
    expect(low.powerW).toBe(46);
    expect(low.temperatureC).toBe(43);
  });

  it("dates the Steam games and statuses from now", () => {
    const now = 1_800_000_000;
    const games = demoAnswer("steam_games", 1, now) as { appid: string; lastPlayed: number }[];
    expect(games.map((game) => [game.appid, now - game.lastPlayed])).toEqual([
      ["730", 86400], ["570", 259200], ["275850", 1209600], ["1091500", 2592000],
    ]);
    expect(demoAnswer("driver_status", 1, now)).toMatchObject({ relation: "current", checkedAt: now, downloadUrl: expect.stringMatching(/^https:\/\/[^/]+\/en-us\/drivers\//) });
    expect(demoAnswer("update_status", 1, now)).toEqual(demoAnswer("check_update", 2, now));
  });

  it("builds the demo profile's launch options", () => {
    expect(demoAnswer("gaming_profile", 1, 0)).toMatchObject({
      profile: { overlay: true, overlayDetail: "standard", fpsLimit: 144, vsync: true, gamemode: true },
      launchOptions: 'env MANGOHUD_CONFIGFILE="~/.config/quorvanel-rig/MangoHud.conf" mangohud gamemoderun %command%',
    });
  });
});

describe("outside the app", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("answers reads after 120 ms, in order, one counter step each", async () => {
    expect(isDesktopApp()).toBe(false);
    const start = demoCallCount();
    const snapshot = readCommand("gpu_snapshot");
    const processes = readCommand("gpu_processes");
    let settled = false;
    void snapshot.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(119);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const n = start + 1;
    await expect(snapshot).resolves.toEqual(demoAnswer("gpu_snapshot", n, 0));
    await expect(processes).resolves.toEqual([]);
    expect(demoCallCount()).toBe(start + 2);
  });

  it("fails an unknown read as a page error, still counting it", async () => {
    const start = demoCallCount();
    const read = readCommand("nope" as "gpu_snapshot").catch(failureText);
    await vi.advanceTimersByTimeAsync(120);
    await expect(read).resolves.toBe("Error: Unknown demo command: nope");
    expect(demoCallCount()).toBe(start + 1);
  });

  it("refuses GPU writes and GeForce NOW, quietly accepts live settings", async () => {
    await expect(setFanControl(true, 50).catch(failureText)).resolves.toBe("Error: GPU control is only available in the desktop app.");
    await expect(controlCommand("reset_gpu_tuning", {}).catch(failureText)).resolves.toBe("Error: GPU control is only available in the desktop app.");
    await expect(launchGeforceNow().catch(failureText)).resolves.toBe("Error: Launching GeForce NOW is only available in the desktop app.");
    await expect(setLiveInterval(2000)).resolves.toBeUndefined();
    await expect(setLivePaused(true)).resolves.toBeUndefined();
  });

  it("saves a profile at once without touching the counter", async () => {
    const start = demoCallCount();
    const state = await saveGamingProfile({ overlay: false, overlayDetail: "minimal", fpsLimit: 0, vsync: false, gamemode: true });
    expect(state).toEqual({
      profile: { overlay: false, overlayDetail: "minimal", fpsLimit: 0, vsync: false, gamemode: true },
      configPath: "~/.config/quorvanel-rig/MangoHud.conf",
      launchOptions: "gamemoderun %command%",
      mangohudAvailable: true,
      gamemodeAvailable: true,
    });
    expect(demoCallCount()).toBe(start);
  });

  it("opens links in a new tab with no opener", async () => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    await openUrl("https://quorvanel.dev/");
    expect(open).toHaveBeenCalledWith("https://quorvanel.dev/", "_blank", "noopener,noreferrer");
  });
});

describe("inside the app", () => {
  it("sends commands with JSON arguments and parses the reply text in key order", async () => {
    const calls = installBridge({ gpu_control: { ok: { name: "GPU", powerLimitW: 200 } }, check_update: { ok: { current: "1.1.0" } } });
    expect(isDesktopApp()).toBe(true);
    const control = await readCommand("gpu_control");
    expect(Object.keys(control)).toEqual(["name", "powerLimitW"]);
    await setFanControl(false, null);
    await setLiveInterval(5000);
    await checkUpdate();
    await openUrl("https://example.org/");
    expect(calls).toEqual([
      { command: "gpu_control", args: {} },
      { command: "set_fan_control", args: { enabled: false, pct: null } },
      { command: "set_live_interval", args: { milliseconds: 5000 } },
      { command: "check_update", args: {} },
      { command: "open_url", args: { url: "https://example.org/" } },
    ]);
  });

  it("passes the backend's message on unchanged", async () => {
    installBridge({ set_power_limit: { reject: "Power limit 900 W is outside 175–263 W." } });
    await expect(controlCommand("set_power_limit", { limit: 900 }).catch(failureText)).resolves.toBe("Power limit 900 W is outside 175–263 W.");
  });

  it("delivers gpu-live payloads to each listener until it unsubscribes", async () => {
    installBridge();
    const first: unknown[] = [];
    const second: unknown[] = [];
    const stopFirst = await subscribeLive((payload) => first.push(payload));
    const stopSecond = await subscribeLive((payload) => second.push(payload));
    emit("gpu-live", { gpu: null, processes: [], error: "nvidia-smi failed", sampledAt: 1 });
    emit("other-event", { ignored: true });
    stopFirst();
    emit("gpu-live", { gpu: null, processes: [], error: "again", sampledAt: 2 });
    window.__rigEvent?.("gpu-live", "{not json");
    expect(first).toEqual([{ gpu: null, processes: [], error: "nvidia-smi failed", sampledAt: 1 }]);
    expect(second.map((payload) => (payload as { error: string }).error)).toEqual(["nvidia-smi failed", "again"]);
    stopSecond();
  });

  it("asks the shell for one event at a time while anything listens, pausing after a refusal", async () => {
    vi.useFakeTimers();
    try {
      installBridge();
      const questions: Array<{ answer: (value: unknown) => void; refuse: (error: Error) => void }> = [];
      window.webkit!.messageHandlers!.rigEvents = {
        postMessage: () => new Promise((answer, refuse) => questions.push({ answer, refuse })),
      };
      const seen: unknown[] = [];
      const stop = await subscribeLive((payload) => seen.push(payload));
      await subscribeLive(() => undefined).then((stopOther) => stopOther());
      expect(questions).toHaveLength(1); // one question, however many listeners

      questions[0].answer(["gpu-live", JSON.stringify({ sampledAt: 1 })]);
      await vi.advanceTimersByTimeAsync(0);
      expect(seen).toEqual([{ sampledAt: 1 }]);
      expect(questions).toHaveLength(2); // asked again at once

      questions[1].refuse(new Error("The page was replaced."));
      await vi.advanceTimersByTimeAsync(900);
      expect(questions).toHaveLength(2); // no tight loop after a refusal
      await vi.advanceTimersByTimeAsync(200);
      expect(questions).toHaveLength(3);

      stop();
      questions[2].answer(["gpu-live", JSON.stringify({ sampledAt: 2 })]);
      await vi.advanceTimersByTimeAsync(2000);
      expect(seen).toEqual([{ sampledAt: 1 }]);
      expect(questions).toHaveLength(3); // nobody listens: no more questions
    } finally {
      vi.useRealTimers();
    }
  });
});
