/**
 * Records exchanged with the backend and the table of every command the page
 * can send, with its argument object and its result.
 *
 * Keys are the backend's camel-case names in the backend's order. Optional
 * values arrive as JSON null. The page never validates these records: it
 * trusts the backend (or the demo data) to send this shape.
 */

/** Live figures of the first GPU, as `nvidia-smi` reports them. */
export interface GpuSnapshot {
  name: string;
  /** Installed driver version, e.g. "620.73.04". */
  driver: string;
  /** Total video memory in MiB; 0 when unreadable. */
  memoryTotalMb: number;
  /** Used video memory in MiB; 0 when unreadable. */
  memoryUsedMb: number;
  temperatureC: number | null;
  utilizationPct: number | null;
  powerW: number | null;
  fanPct: number | null;
  pcieGen: number | null;
  pcieWidth: number | null;
  coreClockMhz: number | null;
  memClockMhz: number | null;
}

/** One compute process on the GPU. */
export interface GpuProcess {
  /** Process id as printed by the driver (text, not converted). */
  pid: string;
  /** Usually the full path of the executable. */
  name: string;
  memoryMb: number;
}

/**
 * Payload of every `gpu-live` event. Exactly one of `gpu` and `error` is set,
 * except in a sample left out because the GPU sleeps (`asleep`), which has
 * neither.
 */
export interface LiveTelemetry {
  gpu: GpuSnapshot | null;
  processes: GpuProcess[];
  error: string | null;
  /** Unix seconds when the payload was assembled. */
  sampledAt: number;
  /** The GPU sleeps while nothing uses it; the sample was not taken so as not to wake it. */
  asleep: boolean;
}

/** Controllable GPU settings, their ranges and the machine's means of changing them. */
export interface GpuControlStatus {
  name: string;
  powerLimitW: number | null;
  powerDefaultW: number | null;
  powerMinW: number | null;
  powerMaxW: number | null;
  persistenceEnabled: boolean | null;
  fanSpeedPct: number | null;
  fanManual: boolean | null;
  fanTargetPct: number | null;
  coreOffsetMhz: number | null;
  memoryOffsetMhz: number | null;
  coreOffsetMin: number;
  coreOffsetMax: number;
  memoryOffsetMin: number;
  memoryOffsetMax: number;
  clockLockMinMhz: number;
  clockLockMaxMhz: number | null;
  fanMinPct: number;
  fanMaxPct: number;
  /** The fan and offsets were read (through NVML or nvidia-settings) and can be written. */
  settingsAvailable: boolean;
  settingsError: string | null;
  /** A privileged route exists (root, pkexec or the helper). */
  adminAvailable: boolean;
  /** The privileged helper is installed. */
  passwordless: boolean;
  displayAvailable: boolean;
  /** What the driver reports it accepts, within the fixed bounds above; null when unknown. */
  fanRangePct: DriverRange | null;
  coreOffsetRangeMhz: DriverRange | null;
  memoryOffsetRangeMhz: DriverRange | null;
}

/** Clock offsets as the backend holds them for a change waiting for Keep. */
export interface TuningOffsets {
  core: number;
  memory: number;
}

/** A clock lock range. */
export interface TuningLock {
  minMhz: number;
  maxMhz: number;
}

/** A clock change applied and waiting for Keep or Revert; without Keep the backend reverts it. */
export type PendingTuning =
  | { kind: "offsets"; current: TuningOffsets; previous: TuningOffsets; secondsLeft: number }
  /** `previous` null: there was no lock, so reverting unlocks. */
  | { kind: "lock"; current: TuningLock; previous: TuningLock | null; secondsLeft: number };

/** `tuning_pending`: the change waiting, if any, and how the last revert ended. */
export interface TuningPendingState {
  pending: PendingTuning | null;
  outcome: { ok: boolean; message: string } | null;
}

/** One point of a fan curve: whole degrees Celsius and a whole fan speed in per cent. */
export interface FanCurvePoint {
  tempC: number;
  pct: number;
}

/**
 * A fan curve as the tuning service runs it: 2 to 8 points with rising
 * temperatures, linear between them and flat beyond the ends. The speed goes
 * down only once the temperature has fallen `hysteresisC` below where the
 * current speed was set and a lower speed has been called for `spinDownS`
 * seconds; under `autoBelowC` the driver's automatic control takes over.
 */
export interface FanCurve {
  points: FanCurvePoint[];
  hysteresisC: number;
  spinDownS: number;
  autoBelowC: number;
}

/** The fan as the service saves it: automatic, a fixed target, or a curve. */
export type TuningFan = "auto" | { targetPct: number } | { curve: FanCurve };

/** What the service last did while running a curve. */
export interface CurveRun {
  /** The last temperature it read. */
  tempC: number | null;
  /** The speed it set; null while the fans are on automatic control. */
  targetPct: number | null;
  automatic: boolean;
  /** Unix seconds. */
  at: number;
}

/** The tuning values as the service saves and applies them; null where held back or unknown. */
export interface TuningValues {
  powerLimitW: number | null;
  persistence: boolean | null;
  coreOffsetMhz: number | null;
  memoryOffsetMhz: number | null;
  clockLock: TuningLock | null;
  fan: TuningFan | null;
}

/**
 * `tuning_service`: the service that applies the saved tuning at boot and
 * after resume. Never an error: what could not be read is null and said in
 * `error`. Times are Unix seconds.
 */
export interface TuningServiceState {
  /** Whether the unit is enabled; null when systemd could not be asked. */
  enabled: boolean | null;
  running: boolean | null;
  applied: TuningValues | null;
  appliedAt: number | null;
  /** The keys of the values held back ("coreOffsetMhz", "memoryOffsetMhz", "clockLock"). */
  heldBack: string[];
  heldBackReason: string | null;
  reapplied: number | null;
  lastReapplied: { at: number; what: string[] } | null;
  /** The saved tuning, with the driver version the clocks were confirmed on. */
  saved: (TuningValues & { driverVersion: string | null; confirmedAt: number | null }) | null;
  /** Whether a route to the helper exists (passwordless, or pkexec). */
  adminAvailable: boolean;
  error: string | null;
  /** Null unless the service is running a curve. */
  curve: CurveRun | null;
}

/** A range the driver reports, inclusive. */
export interface DriverRange {
  min: number;
  max: number;
}

/** The machine's description. */
export interface SystemInfo {
  os: string;
  kernel: string;
  session: string;
  desktop: string;
  cpu: string;
  /** Installed memory, already formatted (e.g. "30.0 GB"). */
  ram: string;
  gpuPci: string;
  iommuGroups: number;
  /** "Enabled", "Disabled", "Legacy BIOS" or "Unknown". */
  secureBoot: string;
  tpm: string;
  driver: string;
  cuda: string;
  driverPackage: string | null;
  geforceNow: boolean;
  steam: boolean;
}

/** How the installed driver relates to NVIDIA's latest Linux release. */
export type DriverRelation = "current" | "update" | "newer" | "unknown";

/** The installed NVIDIA driver compared with NVIDIA's driver feed. */
export interface DriverStatus {
  installed: string;
  latest: string | null;
  archPackage: string | null;
  /** One of {@link DriverRelation}; typed as text because the page never validates it. */
  relation: DriverRelation | string;
  updateCommand: string;
  downloadUrl: string;
  checkedAt: number;
  error: string | null;
}

/** The application compared with its release feed. */
export interface UpdateStatus {
  current: string;
  latest: string | null;
  available: boolean;
  notes: string | null;
  url: string;
  checkedAt: number;
  error: string | null;
}

/** Level of detail of the MangoHud overlay. */
export type OverlayDetail = "minimal" | "standard" | "full";

/** The graphics profile the user edits and saves. */
export interface GamingProfile {
  overlay: boolean;
  overlayDetail: OverlayDetail | string;
  /** Frame limit; 0 means none, otherwise 30 to 240. */
  fpsLimit: number;
  vsync: boolean;
  gamemode: boolean;
}

/** The saved graphics profile with its MangoHud file and launch options. */
export interface GamingProfileState {
  profile: GamingProfile;
  configPath: string;
  launchOptions: string;
  mangohudAvailable: boolean;
  gamemodeAvailable: boolean;
}

/** Which gaming tools are installed. */
export interface GamingStack {
  steam: boolean;
  mangohud: boolean;
  gamemode: boolean;
  geforceNow: boolean;
  wine: boolean;
}

/** One installed Steam game. */
export interface SteamGame {
  appid: string;
  name: string;
  installdir: string;
  /** Bytes, or null when the manifest gives no valid number. */
  sizeOnDisk: number | null;
  /** Unix seconds, or null when the manifest gives no valid number. */
  lastPlayed: number | null;
}

/** An argument object with no keys. */
export type NoArgs = Record<string, never>;

/**
 * Every command the page can send: its argument object and its result.
 * Actions resolve with null.
 */
export interface Commands {
  gpu_snapshot: { args: NoArgs; result: GpuSnapshot };
  gpu_processes: { args: NoArgs; result: GpuProcess[] };
  gpu_control: { args: NoArgs; result: GpuControlStatus };
  set_power_limit: { args: { limit: number }; result: null };
  set_persistence: { args: { enabled: boolean }; result: null };
  set_fan_control: { args: { enabled: boolean; pct: number | null }; result: null };
  set_clock_offsets: { args: { core: number; memory: number }; result: null };
  set_clock_lock: { args: { minMhz: number; maxMhz: number }; result: null };
  clear_clock_lock: { args: NoArgs; result: null };
  reset_gpu_tuning: { args: NoArgs; result: null };
  tuning_pending: { args: NoArgs; result: TuningPendingState };
  keep_tuning: { args: NoArgs; result: null };
  revert_tuning: { args: NoArgs; result: null };
  tuning_service: { args: NoArgs; result: TuningServiceState };
  set_apply_at_startup: { args: { enabled: boolean }; result: TuningServiceState };
  set_fan_curve: { args: { curve: FanCurve }; result: TuningServiceState };
  system_info: { args: NoArgs; result: SystemInfo };
  driver_status: { args: NoArgs; result: DriverStatus };
  update_status: { args: NoArgs; result: UpdateStatus };
  check_update: { args: NoArgs; result: UpdateStatus };
  gaming_stack: { args: NoArgs; result: GamingStack };
  gaming_profile: { args: NoArgs; result: GamingProfileState };
  save_gaming_profile: { args: { profile: GamingProfile }; result: GamingProfileState };
  steam_games: { args: NoArgs; result: SteamGame[] };
  launch_geforce_now: { args: NoArgs; result: null };
  open_url: { args: { url: string }; result: null };
  set_live_interval: { args: { milliseconds: number }; result: null };
  set_live_paused: { args: { paused: boolean }; result: null };
}

export type CommandName = keyof Commands;
export type CommandArgs<C extends CommandName> = Commands[C]["args"];
export type CommandResult<C extends CommandName> = Commands[C]["result"];

/** The nine commands that only read; each takes no arguments. */
export type ReadCommandName =
  | "gpu_snapshot"
  | "gpu_processes"
  | "gpu_control"
  | "driver_status"
  | "system_info"
  | "gaming_stack"
  | "update_status"
  | "gaming_profile"
  | "steam_games";

/** The seven GPU writes. */
export type ControlCommandName =
  | "set_power_limit"
  | "set_persistence"
  | "set_fan_control"
  | "set_clock_offsets"
  | "set_clock_lock"
  | "clear_clock_lock"
  | "reset_gpu_tuning";

/** Live-event names and their payloads. */
export interface Events {
  "gpu-live": LiveTelemetry;
}
