/**
 * Formatting helpers shared by every page. All are pure functions; "—" (the
 * em dash) stands for a missing value.
 */
import { DEMO_MANGOHUD_PATH } from "./constants";
import type { DriverStatus, GamingProfile, GamingStack } from "./schema";

export const DASH = "—";

/** Badge tones of the component kit. */
export type Tone = "success" | "warning" | "info" | "neutral" | "error";

/** `value` × 10^places, computed on the decimal text so no binary error creeps in. */
function shiftDecimal(value: number, places: number): number {
  const [mantissa, exponent] = value.toExponential().split("e");
  return Number(`${mantissa}e${Number(exponent) + places}`);
}

/**
 * Fixed-point text with `decimals` decimals, halves rounded away from zero.
 * "—" for null, undefined or anything that is not a finite number.
 */
export function formatNumber(value: number | null | undefined, decimals = 0): string {
  if (typeof value !== "number" || !Number.isFinite(value)) return DASH;
  const magnitude = Math.abs(value);
  // Round on the decimal text ("1.005e2") rather than on value × 10^n, so
  // halves written in decimal round away from zero despite binary error.
  const rounded = shiftDecimal(Math.round(shiftDecimal(magnitude, decimals)), -decimals);
  // toFixed writes exponent notation from 1e21 up; the locale form writes every digit.
  const text =
    rounded < 1e21
      ? rounded.toFixed(decimals)
      : rounded.toLocaleString("en-US", { useGrouping: false, minimumFractionDigits: decimals, maximumFractionDigits: decimals });
  return value < 0 && rounded !== 0 ? `-${text}` : text;
}

/** Mebibytes as gigabytes with one decimal; "0 GB" for 0 or nothing. */
export function formatMegabytes(megabytes: number | null | undefined): string {
  if (!megabytes) return "0 GB";
  return `${formatNumber(megabytes / 1024, 1)} GB`;
}

/** Bytes as "35.4 GB" or, below one GiB, "512 MB"; "—" for 0 or nothing. */
export function formatBytes(bytes: number | null | undefined): string {
  if (!bytes) return DASH;
  const gigabytes = bytes / 1024 ** 3;
  if (gigabytes >= 1) return `${formatNumber(gigabytes, 1)} GB`;
  return `${formatNumber(bytes / 1024 ** 2, 0)} MB`;
}

/** Local time of day (hour and minute, in the user's locale); "—" for 0 or nothing. */
export function formatTime(seconds: number | null | undefined): string {
  if (!seconds) return DASH;
  return new Date(seconds * 1000).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" });
}

/** Local date in the user's locale's short form; "Never" for 0 or nothing. */
export function formatDate(seconds: number | null | undefined): string {
  if (!seconds) return "Never";
  return new Date(seconds * 1000).toLocaleDateString();
}

export interface BadgeSpec {
  label: string;
  tone: Tone;
}

/** The driver badge for a `DriverStatus` relation. */
export function relationBadge(relation: DriverStatus["relation"] | null | undefined): BadgeSpec {
  switch (relation) {
    case "current":
      return { label: "Driver current", tone: "success" };
    case "update":
      return { label: "Update available", tone: "warning" };
    case "newer":
      return { label: "Newer than feed", tone: "info" };
    default:
      return { label: "Driver unknown", tone: "neutral" };
  }
}

/** Steam launch options from the installed tools alone (no saved profile). */
export function stackLaunchOptions(stack: GamingStack | null | undefined): string {
  const parts: string[] = [];
  if (stack?.mangohud) parts.push("mangohud");
  if (stack?.gamemode) parts.push("gamemoderun");
  parts.push("%command%");
  return parts.join(" ");
}

/** Steam launch options of a profile, as the demo data builds them. */
export function demoLaunchOptions(profile: GamingProfile): string {
  const parts: string[] = [];
  if (profile.overlay) parts.push(`env MANGOHUD_CONFIGFILE="${DEMO_MANGOHUD_PATH}" mangohud`);
  if (profile.gamemode) parts.push("gamemoderun");
  parts.push("%command%");
  return parts.join(" ");
}

/** The host name of a web address, or the text itself when it is not one. */
export function hostOf(address: string): string {
  try {
    return new URL(address).host;
  } catch {
    return address;
  }
}
