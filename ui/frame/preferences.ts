/**
 * Preferences kept in local storage. Each setting has a key of its own and
 * an older key that is read only when the first one is absent; the older key
 * is never written or removed.
 */

export type Mode = "light" | "dark";
export type LiveInterval = 1000 | 2000 | 5000;

export const MODE_KEY = "quorvanel-rig.mode";
export const MODE_FALLBACK_KEY = "zorv.mode";
export const INTERVAL_KEY = "quorvanel-rig.refreshMs";
export const INTERVAL_FALLBACK_KEY = "zorv.refreshMs";
export const DISMISSED_UPDATE_KEY = "quorvanel-rig.dismissedUpdate";

export const LIVE_INTERVALS: readonly LiveInterval[] = [1000, 2000, 5000];

export interface Preferences {
  mode: Mode;
  interval: LiveInterval;
  dismissedUpdate: string | null;
}

/** Local storage, or null where the page may not use it. */
export function pageStorage(): Storage | null {
  try {
    return typeof window !== "undefined" ? window.localStorage : null;
  } catch {
    return null;
  }
}

function read(storage: Storage | null, key: string): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function write(storage: Storage | null, key: string, value: string): void {
  try {
    storage?.setItem(key, value);
  } catch {
    // Storage full or forbidden: the preference lasts for this visit only.
  }
}

/** Reads a key, falling back to the older key only when the first is absent. */
function readWithFallback(storage: Storage | null, key: string, fallback: string): string | null {
  const value = read(storage, key);
  return value !== null ? value : read(storage, fallback);
}

/** Anything but exactly "light" is dark. */
export function parseMode(value: string | null): Mode {
  return value === "light" ? "light" : "dark";
}

/** "1000", "2000" or "5000"; anything else is 1000. */
export function parseInterval(value: string | null): LiveInterval {
  const interval = LIVE_INTERVALS.find((candidate) => String(candidate) === value);
  return interval ?? 1000;
}

export function readPreferences(storage: Storage | null = pageStorage()): Preferences {
  return {
    mode: parseMode(readWithFallback(storage, MODE_KEY, MODE_FALLBACK_KEY)),
    interval: parseInterval(readWithFallback(storage, INTERVAL_KEY, INTERVAL_FALLBACK_KEY)),
    dismissedUpdate: read(storage, DISMISSED_UPDATE_KEY),
  };
}

export function storeMode(mode: Mode, storage: Storage | null = pageStorage()): void {
  write(storage, MODE_KEY, mode);
}

export function storeInterval(interval: LiveInterval, storage: Storage | null = pageStorage()): void {
  write(storage, INTERVAL_KEY, String(interval));
}

export function storeDismissedUpdate(version: string, storage: Storage | null = pageStorage()): void {
  write(storage, DISMISSED_UPDATE_KEY, version);
}
