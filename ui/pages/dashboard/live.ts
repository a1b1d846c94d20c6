/**
 * The Dashboard's subscriptions to the live store. A sample changes a handful
 * of figures; each figure on the page reads only its own value, so a sample
 * re-renders those few text nodes and the chart, never the page around them.
 */
import type { LiveView } from "../../frame/pageProps";
import { useSelected, type Readable } from "../../frame/observable";
import { asleepSnapshot } from "./AsleepNotice";
import { dashboardFigures, type DashboardFigures } from "./figures";

export type LiveSource = Readable<LiveView>;

// Every figure of one sample comes from the same snapshot: work them out once. A sleeping GPU
// shows only the lasting facts of its last reading.
let lastSnapshot: LiveView["data"] | undefined;
let lastAsleep = false;
let lastFigures: DashboardFigures = dashboardFigures(null);
export function figuresOf(snapshot: LiveView["data"], asleep = false): DashboardFigures {
  if (snapshot !== lastSnapshot || asleep !== lastAsleep) {
    lastSnapshot = snapshot;
    lastAsleep = asleep;
    lastFigures = dashboardFigures(asleep ? asleepSnapshot(snapshot) : snapshot, asleep);
  }
  return lastFigures;
}

/** One part of the live state (a string, number or a part of the state itself). */
export function useLive<T>(live: LiveSource, select: (state: LiveView) => T): T {
  return useSelected(live, select);
}

/** One text built from the latest sample's figures; re-renders only when the text changes. */
export function LiveFigure({ live, text }: { live: LiveSource; text: (figures: DashboardFigures) => string }) {
  return useSelected(live, (state) => text(figuresOf(state.data, state.asleep ?? false)));
}
