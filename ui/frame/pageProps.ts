/**
 * What the frame hands to each page. Pages keep only their own pending
 * values and notices; everything shared comes in through these props.
 */
import type {
  DriverStatus,
  GamingProfileState,
  GamingStack,
  GpuControlStatus,
  GpuProcess,
  GpuSnapshot,
  SteamGame,
  SystemInfo,
  UpdateStatus,
} from "../client";
import type { Readable } from "./observable";
import type { LiveInterval, Mode } from "./preferences";

/** A shared read's state as a page sees it. `reload` never rejects. */
export interface ResourceView<T> {
  data: T | null;
  error: string | null;
  loading: boolean;
  reload: () => Promise<void>;
}

/** The live figures as the Dashboard reads them (the frame's live store). */
export interface LiveView {
  /** The latest snapshot, null before the first one. */
  data: GpuSnapshot | null;
  /** Up to 60 samples, oldest first. */
  history: GpuSnapshot[];
  /** The latest failure text. */
  error: string | null;
  /** The GPU sleeps and is left alone: a calm notice instead of figures or an error. */
  asleep?: boolean;
  /** The latest process list, null while none has been read. */
  processes: GpuProcess[] | null;
}

export interface DashboardProps {
  /** Each figure on the page subscribes to the part of it that it shows. */
  live: Readable<LiveView>;
  driver: DriverStatus | null;
  desktop: boolean;
  openDrivers: () => void;
  launchGeforceNow: () => void;
  refreshAll: () => void;
}

export interface GpuControlProps {
  control: ResourceView<GpuControlStatus>;
  /** The live figures; the fan card marks the temperature and fan speed on its curve. */
  live: Readable<LiveView>;
}

export interface DriversProps {
  driver: DriverStatus | null;
  loading: boolean;
  reload: () => Promise<void>;
  openLink: (url: string) => void;
}

export interface GraphicsProps {
  profile: ResourceView<GamingProfileState>;
}

export interface GamesProps {
  games: ResourceView<SteamGame[]>;
  stack: GamingStack | null;
  profile: GamingProfileState | null;
  desktop: boolean;
  launchGeforceNow: () => void;
}

export interface SystemProps {
  system: ResourceView<SystemInfo>;
}

export interface SettingsProps {
  mode: Mode;
  interval: LiveInterval;
  update: UpdateStatus | null;
  updateError: string | null;
  checking: boolean;
  changeMode: (mode: Mode) => void;
  changeInterval: (interval: LiveInterval) => void;
  checkNow: () => void;
  openLink: (url: string) => void;
}
