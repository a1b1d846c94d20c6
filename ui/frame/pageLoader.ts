/**
 * The pages' code. The Dashboard, the usual start page, comes with the first
 * load; every other page is a chunk of its own, loaded before the first
 * render when it is the start page, else in the background once the first
 * frame is up, so that no visit waits on a spinner.
 */
import { createElement, lazy, useState, type ComponentType, type ReactElement } from "react";
import DashboardPage from "../pages/Dashboard";
import type { PageId } from "./pageList";
import type {
  DashboardProps,
  DriversProps,
  GamesProps,
  GpuControlProps,
  GraphicsProps,
  SettingsProps,
  SystemProps,
} from "./pageProps";

interface LoadablePage<P> {
  /** Renders the page: at once once its code is there, else through the nearest Suspense. */
  Page: (props: P) => ReactElement;
  /** Fetches and runs the page's code; settles when it is ready (never rejects). */
  preload: () => Promise<void>;
}

function loadable<P extends object>(load: () => Promise<{ default: ComponentType<P> }>): LoadablePage<P> {
  let loaded: ComponentType<P> | null = null;
  let pending: Promise<{ default: ComponentType<P> }> | null = null;
  const fetchModule = () =>
    (pending ??= load().then(
      (module) => {
        loaded = module.default;
        return module;
      },
      (error: unknown) => {
        pending = null; // a later visit tries again
        throw error;
      },
    ));
  const Lazy = lazy(fetchModule);
  function Page(props: P) {
    // Chosen once per mount: a page mounted through Suspense stays that element, keeping its state.
    const [Component] = useState<ComponentType<P>>(() => loaded ?? Lazy);
    return createElement(Component, props);
  }
  return { Page, preload: () => fetchModule().then(() => undefined, () => undefined) };
}

const loaders = {
  dashboard: loadable<DashboardProps>(() => Promise.resolve({ default: DashboardPage })),
  control: loadable<GpuControlProps>(() => import("../pages/GpuControl")),
  drivers: loadable<DriversProps>(() => import("../pages/Drivers")),
  graphics: loadable<GraphicsProps>(() => import("../pages/Graphics")),
  games: loadable<GamesProps>(() => import("../pages/Games")),
  system: loadable<SystemProps>(() => import("../pages/System")),
  settings: loadable<SettingsProps>(() => import("../pages/Settings")),
} satisfies Record<PageId, { preload: () => Promise<void> }>;

export const Dashboard = loaders.dashboard.Page;
export const GpuControl = loaders.control.Page;
export const Drivers = loaders.drivers.Page;
export const Graphics = loaders.graphics.Page;
export const Games = loaders.games.Page;
export const System = loaders.system.Page;
export const Settings = loaders.settings.Page;

/** Loads one page's code. */
export function preloadPage(id: PageId): Promise<void> {
  return loaders[id].preload();
}

/** Loads every page's code, one after another, when the page has nothing else to do. */
export function preloadAllPages(): () => void {
  let cancelled = false;
  const ids = Object.keys(loaders) as PageId[];
  const idle = (next: () => void) =>
    typeof window !== "undefined" && "requestIdleCallback" in window ? window.requestIdleCallback(next, { timeout: 500 }) : setTimeout(next, 50);
  const step = () => {
    const id = ids.shift();
    if (cancelled || id === undefined) return;
    void loaders[id].preload().then(() => idle(step));
  };
  idle(step);
  return () => {
    cancelled = true;
  };
}
