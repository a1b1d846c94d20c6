/**
 * Start-up: the page from the address fragment, the stored preferences, and
 * the data shared by every page (live store, update status, six command
 * resources), all of whose first reads start at once.
 */
import type { ReadCommandName } from "../client";
import { LiveStore } from "./liveStore";
import { PAGE_IDS, type PageId } from "./pageList";
import { pageStorage, readPreferences, storeInterval, storeMode, type Preferences } from "./preferences";
import { CommandResource, UpdateResource } from "./resources";

/** The six shared read commands, in the order they are created and refreshed. */
export const SHARED_READS = ["driver_status", "gpu_control", "system_info", "gaming_stack", "steam_games", "gaming_profile"] as const;
export type SharedRead = (typeof SHARED_READS)[number];

export type SharedResources = { [C in SharedRead]: CommandResource<C> };

export interface AppData {
  live: LiveStore;
  update: UpdateResource;
  resources: SharedResources;
}

export interface AppStart {
  page: PageId;
  preferences: Preferences;
  data: AppData;
}

/** The page named by a fragment ("#games"), or the Dashboard. */
export function pageFromFragment(hash: string): PageId {
  const id = hash.startsWith("#") ? hash.slice(1) : hash;
  return (PAGE_IDS as readonly string[]).includes(id) ? (id as PageId) : "dashboard";
}

/** Replaces the address fragment without a new history entry. */
export function showPageInAddress(page: PageId): void {
  try {
    window.history.replaceState(window.history.state, "", `#${page}`);
  } catch {
    window.location.replace(`#${page}`);
  }
}

/**
 * Once the page's own first render is on screen, the style sheet of the start page drawn ahead
 * of the code (ui/prerender.mjs) has nothing left to style; it goes, so later style work does
 * not carry its rules.
 */
export function retireDrawnAheadFrame(): void {
  if (typeof document === "undefined") return;
  document.getElementById("first-frame-styles")?.remove();
}

function createResource<C extends ReadCommandName>(command: C): CommandResource<C> {
  return new CommandResource(command);
}

export function createAppData(interval: number): AppData {
  const live = new LiveStore(interval);
  const update = new UpdateResource();
  const resources = {} as Record<SharedRead, CommandResource<SharedRead>>;
  for (const command of SHARED_READS) resources[command] = createResource(command);
  return { live, update, resources: resources as unknown as SharedResources };
}

/** Reloads the six shared resources in their fixed order. */
export function refreshAll(resources: SharedResources): Promise<void> {
  return Promise.all(SHARED_READS.map((command) => resources[command].reload())).then(() => undefined);
}

/** Runs the start-up steps in order and returns what the frame needs. */
export function startApp(): AppStart {
  const page = pageFromFragment(window.location.hash);
  const storage = pageStorage();
  const preferences = readPreferences(storage);
  const data = createAppData(preferences.interval);
  storeMode(preferences.mode, storage);
  storeInterval(preferences.interval, storage);
  showPageInAddress(page);
  return { page, preferences, data };
}
