/**
 * The frame around every page: side navigation, top bar, the frame's own
 * notices and the current page, plus the theme and the preferences.
 */
import { Loader, MantineProvider } from "@mantine/core";
import { ArrowPathIcon, CpuChipIcon, GlobeAltIcon, RocketLaunchIcon } from "@heroicons/react/24/outline";
import { Suspense, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import {
  APP_NAME,
  APP_TAGLINE,
  APP_VERSION,
  HOME_LABEL,
  HOME_URL,
  failureText,
  isDesktopApp,
  launchGeforceNow as sendLaunchGeforceNow,
  openUrl,
  relationBadge,
  signalMountedForBenchmark,
} from "../client";
import { refreshAll, retireDrawnAheadFrame, showPageInAddress, type AppStart } from "./app";
import type { LiveStore } from "./liveStore";
import { Box, Group, Stack } from "./layout";
import { useObservable, useSelected, type Observable } from "./observable";
import { Dashboard, Drivers, Games, GpuControl, Graphics, Settings, System, preloadAllPages } from "./pageLoader";
import { PAGES, pageLabel, type PageId } from "./pageList";
import { PageLink } from "./PageLink";
import type {
  DashboardProps,
  DriversProps,
  GamesProps,
  GpuControlProps,
  GraphicsProps,
  ResourceView,
  SettingsProps,
  SystemProps,
} from "./pageProps";
import { ActionNotice, LabelText, MutedCard, RigButton, Strong, Supporting, ToneBadge } from "./pieces";
import { storeDismissedUpdate, storeInterval, storeMode, type LiveInterval, type Mode } from "./preferences";
import type { ResourceState } from "./resources";
import { cssVariablesResolver, space, theme } from "./theme";

/** A shared resource's state plus its reload, as handed to a page. */
function useResourceView<T>(resource: Observable<ResourceState<T>> & { reload: () => Promise<void> }): ResourceView<T> {
  const state = useObservable(resource);
  return useMemo(() => ({ ...state, reload: resource.reload }), [state, resource]);
}

export interface FrameProps {
  start: AppStart;
}

/**
 * The built page links the kit's theme styles (its CSS variables and global classes, written out
 * when the page is built: ui/prerender.mjs), so its provider leaves them out and the first render
 * neither works them out nor inserts them. Anywhere else (the development server, the tests, the
 * build's own render) the provider renders them.
 */
const KIT_THEME_LINKED = typeof document !== "undefined" && document.getElementById("kit-theme-styles") !== null;

export function Frame({ start }: FrameProps) {
  const { data } = start;
  const [page, setPage] = useState<PageId>(start.page);
  const [mode, setMode] = useState<Mode>(start.preferences.mode);
  const [interval, setIntervalMs] = useState<LiveInterval>(start.preferences.interval);
  const [actionError, setActionError] = useState<string | null>(null);
  const [dismissedUpdate, setDismissedUpdate] = useState<string | null>(start.preferences.dismissedUpdate);
  const desktop = isDesktopApp();

  const update = useObservable(data.update);
  const driver = useResourceView(data.resources.driver_status);
  const control = useResourceView(data.resources.gpu_control);
  const system = useResourceView(data.resources.system_info);
  const stack = useResourceView(data.resources.gaming_stack);
  const games = useResourceView(data.resources.steam_games);
  const profile = useResourceView(data.resources.gaming_profile);

  // The first render is committed: the frame about to be drawn is the page's own. The drawn-ahead
  // frame's style sheet goes once that frame is on screen; removing it restyles the whole page,
  // which the first frame need not wait for.
  useLayoutEffect(() => {
    signalMountedForBenchmark();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(retireDrawnAheadFrame, 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, []);

  // The other pages' code, in the background once the first frame is up, so that switching is instant.
  useEffect(() => preloadAllPages(), []);

  // A page switch starts at the top of the new page with the focus on its title, so the eye and a
  // screen reader both begin where the page does.
  const switched = useRef(false);
  const goTo = useCallback((next: PageId) => {
    switched.current = true;
    setPage(next);
    showPageInAddress(next);
  }, []);
  useEffect(() => {
    if (!switched.current) return;
    switched.current = false;
    window.scrollTo(0, 0);
    return focusPageTitle(page);
  }, [page]);

  const changeMode = useCallback((next: Mode) => {
    setMode(next);
    storeMode(next);
  }, []);

  const changeInterval = useCallback(
    (next: LiveInterval) => {
      if (next === interval) return;
      setIntervalMs(next);
      storeInterval(next);
      data.live.setInterval(next);
    },
    [data.live, interval],
  );

  const openLink = useCallback((url: string) => {
    setActionError(null);
    openUrl(url).catch((error: unknown) => setActionError(failureText(error)));
  }, []);

  const launchGeforceNow = useCallback(() => {
    setActionError(null);
    sendLaunchGeforceNow().catch((error: unknown) => setActionError(failureText(error)));
  }, []);

  const refresh = useCallback(() => void refreshAll(data.resources), [data.resources]);

  const laterUpdate = useCallback((version: string) => {
    setDismissedUpdate(version);
    storeDismissedUpdate(version);
  }, []);

  const badge = relationBadge(driver.data?.relation);
  const status = update.data;
  const showBanner = !!status && status.available && !!status.latest && status.latest !== dismissedUpdate;

  const dashboardProps: DashboardProps = {
    live: data.live,
    driver: driver.data,
    desktop,
    openDrivers: () => goTo("drivers"),
    launchGeforceNow,
    refreshAll: refresh,
  };
  const controlProps: GpuControlProps = { control, live: data.live };
  const driversProps: DriversProps = { driver: driver.data, loading: driver.loading, reload: driver.reload, openLink };
  const graphicsProps: GraphicsProps = { profile };
  const gamesProps: GamesProps = { games, stack: stack.data, profile: profile.data, desktop, launchGeforceNow };
  const systemProps: SystemProps = { system };
  const settingsProps: SettingsProps = {
    mode,
    interval,
    update: status,
    updateError: update.error,
    checking: update.checking,
    changeMode,
    changeInterval,
    checkNow: () => void data.update.checkNow(),
    openLink,
  };

  return (
    <MantineProvider
      theme={theme}
      forceColorScheme={mode}
      cssVariablesResolver={cssVariablesResolver}
      withCssVariables={!KIT_THEME_LINKED}
      withGlobalClasses={!KIT_THEME_LINKED}
    >
      <div className="rig-shell">
        <nav className="rig-shell-navbar" aria-label="Main navigation" style={{ padding: space(3) }}>
          <Group gap={space(3)} wrap="nowrap" px={space(2)} pt={space(2)} pb={space(4)}>
            <div className="rig-brand-mark">
              <CpuChipIcon width={20} height={20} strokeWidth={1.75} aria-hidden="true" />
            </div>
            <Stack gap={0}>
              <Strong>{APP_NAME}</Strong>
              <Supporting>{APP_TAGLINE}</Supporting>
            </Stack>
          </Group>
          <div className="rig-shell-navbar-links">
            <Box px={space(2)} pb={space(2)}>
              <LabelText>Control</LabelText>
            </Box>
            <Stack gap={2}>
              {PAGES.map((item) => (
                <PageLink key={item.id} item={item} current={item.id === page} goTo={goTo} />
              ))}
            </Stack>
          </div>
          <Stack gap={space(2)} pt={space(3)} px={space(2)} className="rig-shell-navbar-footer">
            <Group gap={space(2)} wrap="nowrap" data-testid="driver-footer">
              <ToneBadge tone={badge.tone}>{badge.label}</ToneBadge>
              <Supporting>{driver.data?.installed ?? "—"}</Supporting>
            </Group>
            <Supporting>{`${APP_VERSION} · by Quorvanel`}</Supporting>
            <Box>
              <RigButton variant="ghost" size="small" icon={GlobeAltIcon} onClick={() => openLink(HOME_URL)}>
                {HOME_LABEL}
              </RigButton>
            </Box>
          </Stack>
        </nav>

        <header className="rig-shell-header" data-testid="top-bar" style={{ paddingInline: space(4) }}>
          <Group h="100%" justify="space-between" wrap="nowrap" maw={CONTENT_WIDTH - 32} mx="auto" px={space(2)}>
            <Group gap={space(3)} wrap="nowrap">
              <LabelText>{pageLabel(page)}</LabelText>
              <LiveBadge source={data.live} desktop={desktop} interval={interval} />
            </Group>
            <Group gap={space(2)} wrap="nowrap">
              <RigButton variant="ghost" size="small" icon={ArrowPathIcon} onClick={refresh}>
                Refresh
              </RigButton>
              <RigButton variant="primary" size="small" icon={RocketLaunchIcon} onClick={launchGeforceNow}>
                Open GeForce NOW
              </RigButton>
            </Group>
          </Group>
        </header>

        <main className="rig-shell-main">
          <Stack gap={space(4)} p={space(6)} maw={CONTENT_WIDTH} mx="auto" data-testid="content">
            {actionError !== null ? <ActionNotice tone="error" message={actionError} onDismiss={() => setActionError(null)} /> : null}
            {showBanner && status ? (
              <MutedCard>
                <Group justify="space-between" wrap="wrap" gap={space(3)} role="status">
                  <Group gap={space(3)} wrap="nowrap" style={{ minWidth: 0 }}>
                    <ToneBadge tone="info">{`Update ${status.latest}`}</ToneBadge>
                    <Supporting>{status.notes || "A newer Quorvanel Ziv build is available."}</Supporting>
                  </Group>
                  <Group gap={space(2)} wrap="nowrap">
                    <RigButton variant="primary" size="small" onClick={() => openLink(status.url)}>
                      Download
                    </RigButton>
                    <RigButton variant="ghost" size="small" onClick={() => laterUpdate(status.latest as string)}>
                      Later
                    </RigButton>
                  </Group>
                </Group>
              </MutedCard>
            ) : null}
            <Suspense
              fallback={
                <Group justify="center" py={space(10)}>
                  <Loader size="sm" color="gray" />
                </Group>
              }
            >
              <Stack gap={space(4)} key={page} data-page={page}>
                {page === "dashboard" && <Dashboard {...dashboardProps} />}
                {page === "control" && <GpuControl {...controlProps} />}
                {page === "drivers" && <Drivers {...driversProps} />}
                {page === "graphics" && <Graphics {...graphicsProps} />}
                {page === "games" && <Games {...gamesProps} />}
                {page === "system" && <System {...systemProps} />}
                {page === "settings" && <Settings {...settingsProps} />}
              </Stack>
            </Suspense>
          </Stack>
        </main>
      </div>
    </MantineProvider>
  );
}

/** The widest the content column grows; wider windows centre it. */
const CONTENT_WIDTH = 1360;

/**
 * Moves the focus to the current page's title once it is on screen (a page
 * module may still be loading); returns the cancel for a later switch.
 */
function focusPageTitle(page: PageId): () => void {
  let frames = 0;
  let request = 0;
  const attempt = () => {
    const title = document.querySelector<HTMLElement>(`[data-page="${page}"] [data-page-title]`);
    if (title) {
      title.focus({ preventScroll: true });
      window.scrollTo(0, 0);
    } else if (frames++ < 120) {
      request = requestAnimationFrame(attempt);
    }
  };
  request = requestAnimationFrame(attempt);
  return () => cancelAnimationFrame(request);
}

// The connection badge and the Dashboard's own figures are all that subscribe to the live store;
// a sample re-renders nothing else of the frame or of another page.
function LiveBadge({ source, desktop, interval }: { source: LiveStore; desktop: boolean; interval: LiveInterval }) {
  const live = useSelected(source, (state) => state.live);
  const asleep = useSelected(source, (state) => state.asleep);
  return <ConnectionBadge desktop={desktop} live={live} asleep={asleep} interval={interval} />;
}

/**
 * "Demo mode" outside the app; inside it "Asleep" while the GPU sleeps, "Live · Ns" while samples
 * arrive, else "Connecting".
 */
export function ConnectionBadge({
  desktop,
  live,
  asleep = false,
  interval,
}: {
  desktop: boolean;
  live: boolean;
  asleep?: boolean;
  interval: LiveInterval;
}) {
  if (!desktop) return <ToneBadge tone="warning">Demo mode</ToneBadge>;
  if (asleep) return <ToneBadge tone="neutral">Asleep</ToneBadge>;
  if (live) return <ToneBadge tone="success">{`Live · ${interval / 1000}s`}</ToneBadge>;
  return <ToneBadge tone="neutral">Connecting</ToneBadge>;
}

