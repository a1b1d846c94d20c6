/**
 * Every command the page sends, inside the app through the bridge and in an
 * ordinary browser through the demo data. Pages call these, never the bridge.
 */
import { BackendError, PageError, isDesktopApp, sendCommand } from "./bridge";
import { DEMO_MANGOHUD_PATH } from "./constants";
import { demoCommand, rememberDemoProfile } from "./demo";
import { demoSetFanCurve, demoTuningService } from "./demoService";
import { demoKeepTuning, demoRevertTuning, demoTuningPending } from "./demoTuning";
import { demoLaunchOptions } from "./format";
import type {
  CommandArgs,
  CommandResult,
  ControlCommandName,
  FanCurve,
  GamingProfile,
  GamingProfileState,
  ReadCommandName,
  TuningPendingState,
  TuningServiceState,
  UpdateStatus,
} from "./schema";

export const DESKTOP_ONLY_CONTROL = "GPU control is only available in the desktop app.";
export const DESKTOP_ONLY_LAUNCH = "Launching GeForce NOW is only available in the desktop app.";

/**
 * The text a page shows for a failure: the backend's message unchanged, or
 * "Error: " and the message for a failure the page raised itself.
 */
export function failureText(error: unknown): string {
  if (error instanceof BackendError) return error.message;
  if (error instanceof PageError) return `Error: ${error.message}`;
  if (error instanceof Error) return String(error);
  return String(error);
}

/** Reads one record: from the backend inside the app, from the demo data outside. */
export async function readCommand<C extends ReadCommandName>(name: C): Promise<CommandResult<C>> {
  if (isDesktopApp()) return sendCommand(name, {} as CommandArgs<C>);
  return (await demoCommand(name)) as CommandResult<C>;
}

/** Sends a GPU write. Outside the app it fails at once, sending nothing. */
export async function controlCommand<C extends ControlCommandName>(name: C, args: CommandArgs<C>): Promise<void> {
  if (!isDesktopApp()) throw new PageError(DESKTOP_ONLY_CONTROL);
  await sendCommand(name, args);
}

export const setPowerLimit = (limit: number) => controlCommand("set_power_limit", { limit });
export const setPersistence = (enabled: boolean) => controlCommand("set_persistence", { enabled });
/** `pct` null returns the fan to automatic without a target. */
export const setFanControl = (enabled: boolean, pct: number | null) => controlCommand("set_fan_control", { enabled, pct });
export const setClockOffsets = (core: number, memory: number) => controlCommand("set_clock_offsets", { core, memory });
export const setClockLock = (minMhz: number, maxMhz: number) => controlCommand("set_clock_lock", { minMhz, maxMhz });
export const clearClockLock = () => controlCommand("clear_clock_lock", {});
export const resetGpuTuning = () => controlCommand("reset_gpu_tuning", {});

/**
 * The clock change waiting for Keep or Revert. Outside the app the demo
 * simulates one, counting down from the first read.
 */
export async function tuningPending(): Promise<TuningPendingState> {
  if (isDesktopApp()) return sendCommand("tuning_pending", {});
  return demoTuningPending(Date.now());
}

/** Keeps the waiting clock change. */
export async function keepTuning(): Promise<void> {
  if (isDesktopApp()) await sendCommand("keep_tuning", {});
  else demoKeepTuning(Date.now());
}

/** Restores the clocks from before the waiting change, now. */
export async function revertTuning(): Promise<void> {
  if (isDesktopApp()) await sendCommand("revert_tuning", {});
  else demoRevertTuning(Date.now());
}

/** The tuning service's state. Outside the app, a demo service that held the clocks back. */
export async function tuningService(): Promise<TuningServiceState> {
  if (isDesktopApp()) return sendCommand("tuning_service", {});
  return demoTuningService();
}

/** Turns applying at startup on or off; the service's state read again. Outside the app it fails at once. */
export async function setApplyAtStartup(enabled: boolean): Promise<TuningServiceState> {
  if (!isDesktopApp()) throw new PageError(DESKTOP_ONLY_CONTROL);
  return sendCommand("set_apply_at_startup", { enabled });
}

/**
 * Saves `curve` as the fan mode of the saved tuning; the running service
 * takes it up at once. Answers the service's state read again. Outside the
 * app the demo service keeps it.
 */
export async function setFanCurve(curve: FanCurve): Promise<TuningServiceState> {
  if (isDesktopApp()) return sendCommand("set_fan_curve", { curve });
  return demoSetFanCurve(curve, Math.floor(Date.now() / 1000));
}

/** Sets the backend's sampling interval; does nothing outside the app. */
export async function setLiveInterval(milliseconds: number): Promise<void> {
  if (isDesktopApp()) await sendCommand("set_live_interval", { milliseconds });
}

/** Pauses or resumes the backend's live stream; does nothing outside the app. */
export async function setLivePaused(paused: boolean): Promise<void> {
  if (isDesktopApp()) await sendCommand("set_live_paused", { paused });
}

/** Forces a fresh update check. */
export async function checkUpdate(): Promise<UpdateStatus> {
  if (isDesktopApp()) return sendCommand("check_update", {});
  return (await demoCommand("check_update")) as UpdateStatus;
}

/**
 * Saves the graphics profile. Outside the app it answers at once with a
 * state built from the given profile, which later demo reads keep.
 */
export async function saveGamingProfile(profile: GamingProfile): Promise<GamingProfileState> {
  if (isDesktopApp()) return sendCommand("save_gaming_profile", { profile });
  rememberDemoProfile(profile);
  return {
    profile,
    configPath: DEMO_MANGOHUD_PATH,
    launchOptions: demoLaunchOptions(profile),
    mangohudAvailable: true,
    gamemodeAvailable: true,
  };
}

/** Launches the GeForce NOW client; only possible inside the app. */
export async function launchGeforceNow(): Promise<void> {
  if (!isDesktopApp()) throw new PageError(DESKTOP_ONLY_LAUNCH);
  await sendCommand("launch_geforce_now", {});
}

/** Opens a web address in the user's browser (a new tab, outside the app). */
export async function openUrl(url: string): Promise<void> {
  if (isDesktopApp()) {
    await sendCommand("open_url", { url });
    return;
  }
  window.open(url, "_blank", "noopener,noreferrer");
}
