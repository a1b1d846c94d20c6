/**
 * The frame drawn ahead: the window's first render (the Dashboard inside the
 * app, before any reply has arrived), rendered once at build time so that the
 * window can show it before the page's code has loaded. `ui/prerender.mjs`
 * calls this under Node; the page's own code then renders the same frame and
 * takes its place.
 *
 * The state here is the state every start begins in: no live sample yet
 * ("Connecting"), every shared read still loading, no update known.
 */
import { text } from "node:stream/consumers";
import { prerenderToNodeStream } from "react-dom/static";
import type { AppData, AppStart, SharedResources } from "./app";
import { SHARED_READS } from "./app";
import { Frame } from "./Frame";
import { LiveStore } from "./liveStore";
import { preloadPage } from "./pageLoader";
import type { Mode } from "./preferences";
import { CommandResource, UpdateResource } from "./resources";

/** A read that never answers: the drawn-ahead frame shows the state before any answer. */
const never = <T,>(): Promise<T> => new Promise<T>(() => undefined);

function waitingData(): AppData {
  const live = new LiveStore(1000, {
    isDesktop: () => true,
    readSnapshot: never,
    readProcesses: never,
    subscribe: never,
    sendInterval: never,
    sendPaused: never,
    document: null,
  });
  const update = new UpdateResource(never, never);
  const resources = Object.fromEntries(SHARED_READS.map((command) => [command, new CommandResource(command, never)]));
  return { live, update, resources: resources as unknown as SharedResources };
}

/** The markup of the start page in one colour scheme, as the app's first render draws it. */
export async function renderFirstFrame(mode: Mode): Promise<string> {
  // The start page's code is there before the first render, as in the window.
  await preloadPage("dashboard");
  const start: AppStart = {
    page: "dashboard",
    preferences: { mode, interval: 1000, dismissedUpdate: null },
    data: waitingData(),
  };
  const { prelude } = await prerenderToNodeStream(<Frame start={start} />, {
    // One piece: no part of the frame is held back for a later reveal.
    progressiveChunkSize: Number.POSITIVE_INFINITY,
  });
  const markup = await text(prelude);
  start.data.live.dispose();
  return markup;
}
