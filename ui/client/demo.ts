/**
 * Demo answers used when the page runs in an ordinary browser. Live figures
 * move a little with every read, driven by one call counter for the page.
 */
import { APP_VERSION, DEMO_MANGOHUD_PATH, NVIDIA_DOWNLOAD_URL, RELEASE_PAGE_URL } from "./constants";
import { PageError } from "./bridge";
import { demoLaunchOptions } from "./format";
import type { CommandResult, GamingProfile, ReadCommandName, UpdateStatus } from "./schema";

/** How long every demo read waits before answering. */
export const DEMO_DELAY_MS = 120;

let callCounter = 0;

/** Number of demo reads so far (never reset while the page lives). */
export function demoCallCount(): number {
  return callCounter;
}

/** Nearest integer, halves rounded toward positive infinity. */
function roundHalfUp(value: number): number {
  return Math.floor(value + 0.5);
}

const DEMO_GPU_NAME = "NVIDIA GeForce RTX 5070";
const DEMO_DRIVER = "620.73.04";
const DAY = 86400;

export const DEMO_PROFILE: GamingProfile = {
  overlay: true,
  overlayDetail: "standard",
  fpsLimit: 144,
  vsync: true,
  gamemode: true,
};

// The profile last saved in the demo: it stays for the rest of the visit, as a saved file would.
let savedProfile: GamingProfile | null = null;

/** Keeps a demo save for the following reads of the profile; null goes back to the demo profile. */
export function rememberDemoProfile(profile: GamingProfile | null): void {
  savedProfile = profile ? { ...profile } : null;
}

function demoUpdateStatus(now: number): UpdateStatus {
  return {
    current: APP_VERSION,
    latest: APP_VERSION,
    available: false,
    notes: null,
    url: RELEASE_PAGE_URL,
    checkedAt: now,
    error: null,
  };
}

/**
 * The demo answer for a read command, given the counter value `n` of this
 * read and the current time in Unix seconds. Throws a PageError for a name
 * with no demo answer.
 */
export function demoAnswer(name: string, n: number, now: number): unknown {
  const t = Math.sin(n / 3);
  switch (name as ReadCommandName | "check_update") {
    case "gpu_snapshot":
      return {
        name: DEMO_GPU_NAME,
        driver: DEMO_DRIVER,
        memoryTotalMb: 12227,
        memoryUsedMb: roundHalfUp(1850 + 180 * t),
        temperatureC: 46 + roundHalfUp(3 * t),
        utilizationPct: Math.max(2, roundHalfUp(9 + 6 * t)),
        powerW: Math.max(20, 54 + roundHalfUp(8 * t)),
        fanPct: 31,
        pcieGen: 5,
        pcieWidth: 16,
        coreClockMhz: 2580,
        memClockMhz: 10501,
      } satisfies CommandResult<"gpu_snapshot">;
    case "gpu_processes":
      return [] satisfies CommandResult<"gpu_processes">;
    case "gpu_control":
      return {
        name: DEMO_GPU_NAME,
        powerLimitW: 263,
        powerDefaultW: 250,
        powerMinW: 175,
        powerMaxW: 263,
        persistenceEnabled: true,
        fanSpeedPct: 31,
        fanManual: false,
        fanTargetPct: 30,
        coreOffsetMhz: 0,
        memoryOffsetMhz: 0,
        coreOffsetMin: -1000,
        coreOffsetMax: 1000,
        memoryOffsetMin: -2000,
        memoryOffsetMax: 6000,
        clockLockMinMhz: 210,
        clockLockMaxMhz: 3105,
        fanMinPct: 30,
        fanMaxPct: 100,
        settingsAvailable: true,
        settingsError: null,
        adminAvailable: true,
        passwordless: true,
        displayAvailable: true,
        fanRangePct: { min: 30, max: 100 },
        coreOffsetRangeMhz: { min: -1000, max: 1000 },
        memoryOffsetRangeMhz: { min: -2000, max: 6000 },
      } satisfies CommandResult<"gpu_control">;
    case "driver_status":
      return {
        installed: DEMO_DRIVER,
        latest: DEMO_DRIVER,
        archPackage: "nvidia-utils 620.73.04-1",
        relation: "current",
        updateCommand: "sudo pacman -Syu",
        downloadUrl: NVIDIA_DOWNLOAD_URL,
        checkedAt: now,
        error: null,
      } satisfies CommandResult<"driver_status">;
    case "system_info":
      return {
        os: "Arch Linux",
        kernel: "7.3.5-arch1-1",
        session: "wayland",
        desktop: "KDE",
        cpu: "AMD Ryzen 7 7800X3D 8-Core Processor",
        ram: "30.0 GB",
        gpuPci: "01:00.0 VGA compatible controller [0300]: NVIDIA Corporation GB205 [GeForce RTX 5070] [10de:2f04] (rev a1)",
        iommuGroups: 34,
        secureBoot: "Disabled",
        tpm: "TPM 2.0",
        driver: DEMO_DRIVER,
        cuda: "13.0",
        driverPackage: "nvidia-utils 620.73.04-1",
        geforceNow: true,
        steam: true,
      } satisfies CommandResult<"system_info">;
    case "gaming_stack":
      return { steam: true, mangohud: true, gamemode: true, geforceNow: true, wine: true } satisfies CommandResult<"gaming_stack">;
    case "update_status":
    case "check_update":
      return demoUpdateStatus(now);
    case "gaming_profile": {
      const profile = savedProfile ?? DEMO_PROFILE;
      return {
        profile: { ...profile },
        configPath: DEMO_MANGOHUD_PATH,
        launchOptions: demoLaunchOptions(profile),
        mangohudAvailable: true,
        gamemodeAvailable: true,
      } satisfies CommandResult<"gaming_profile">;
    }
    case "steam_games":
      return [
        { appid: "730", name: "Counter-Strike 2", installdir: "Counter-Strike Global Offensive", sizeOnDisk: 38_000_000_000, lastPlayed: now - DAY },
        { appid: "570", name: "Dota 2", installdir: "dota 2 beta", sizeOnDisk: 52_000_000_000, lastPlayed: now - 3 * DAY },
        { appid: "275850", name: "No Man’s Sky", installdir: "NoMansSky", sizeOnDisk: 19_000_000_000, lastPlayed: now - 14 * DAY },
        { appid: "1091500", name: "Cyberpunk 2077", installdir: "Cyberpunk 2077", sizeOnDisk: 72_000_000_000, lastPlayed: now - 30 * DAY },
      ] satisfies CommandResult<"steam_games">;
    default:
      throw new PageError(`Unknown demo command: ${name}`);
  }
}

/**
 * A demo read: waits, takes the next counter value and answers. Reads issued
 * together finish in the order they were issued.
 */
export async function demoCommand(name: string): Promise<unknown> {
  await new Promise((resolve) => setTimeout(resolve, DEMO_DELAY_MS));
  callCounter += 1;
  return demoAnswer(name, callCounter, Math.floor(Date.now() / 1000));
}
