/**
 * The page's side of the web-view bridge.
 *
 * Calls go through the WebKit script message handler "rig", which answers
 * with the JSON text of the result (so key order survives) or rejects with an
 * Error whose message is the backend's text. Events: while anything listens,
 * the page asks the handler "rigEvents" for the next one, and the answer
 * ([name, payloadText], the payload as JSON text) goes to
 * `window.__rigEvent(name, payloadText)`, the page's event sink; then it asks
 * again.
 */
import type { CommandArgs, CommandName, CommandResult, Events } from "./schema";

interface RigMessage {
  command: string;
  args: string;
}

interface RigHandlers {
  rig?: { postMessage(message: RigMessage): Promise<unknown> };
  rigEvents?: { postMessage(message: string): Promise<unknown> };
  rigBench?: { postMessage(message: string): unknown };
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: RigHandlers };
    __rigEvent?: (name: string, payloadText: string) => void;
  }
}

/** A rejection from the backend (or the bridge): its message is shown unchanged. */
export class BackendError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "BackendError";
  }
}

/** A failure raised by the page itself: shown as "Error: " and the message. */
export class PageError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "PageError";
  }
}

/**
 * Whether the page runs inside the desktop app. Evaluated afresh on every
 * call; this is the only place that decides it.
 */
export function isDesktopApp(): boolean {
  return typeof window !== "undefined" && typeof window.webkit?.messageHandlers?.rig?.postMessage === "function";
}

/** Sends one command through the bridge and resolves with the parsed result. */
export async function sendCommand<C extends CommandName>(command: C, args: CommandArgs<C>): Promise<CommandResult<C>> {
  const handler = window.webkit?.messageHandlers?.rig;
  if (!handler) throw new PageError("The desktop bridge is not available.");
  let reply: unknown;
  try {
    reply = await handler.postMessage({ command, args: JSON.stringify(args) });
  } catch (error) {
    throw new BackendError(error instanceof Error ? error.message : String(error));
  }
  if (typeof reply !== "string") return (reply ?? null) as CommandResult<C>;
  try {
    return JSON.parse(reply) as CommandResult<C>;
  } catch {
    throw new PageError(`The reply to ${command} is not valid JSON.`);
  }
}

type Listener = (payload: unknown) => void;
const listeners = new Map<string, Set<Listener>>();

function dispatch(name: string, payloadText: string): void {
  const set = listeners.get(name);
  if (!set || set.size === 0) return;
  let payload: unknown;
  try {
    payload = JSON.parse(payloadText);
  } catch {
    console.warn(`Dropped a ${name} event whose payload is not JSON.`);
    return;
  }
  for (const listener of [...set]) {
    try {
      listener(payload);
    } catch (error) {
      console.error(error);
    }
  }
}

function installEventSink(): void {
  if (window.__rigEvent !== dispatch) window.__rigEvent = dispatch;
}

/** A refused question is asked again after this pause, not in a tight loop. */
const EVENT_RETRY_MS = 1000;
let asking = false;

/**
 * Asks the shell for the next event, hands it to the event sink, and asks
 * again, for as long as anything listens. One question at a time.
 */
async function askForEvents(): Promise<void> {
  const handler = window.webkit?.messageHandlers?.rigEvents;
  if (asking || !handler) return;
  asking = true;
  try {
    while (listeners.size > 0) {
      let answer: unknown;
      try {
        answer = await handler.postMessage("next");
      } catch {
        await new Promise((resume) => setTimeout(resume, EVENT_RETRY_MS));
        continue;
      }
      if (Array.isArray(answer) && typeof answer[0] === "string" && typeof answer[1] === "string") {
        window.__rigEvent?.(answer[0], answer[1]);
      }
    }
  } finally {
    asking = false;
  }
}

/**
 * Listens to a backend event. Resolves, once registered, with the operation
 * that removes the listener again.
 */
export async function subscribeEvent<E extends keyof Events>(
  name: E,
  handler: (payload: Events[E]) => void,
): Promise<() => void> {
  installEventSink();
  const listener: Listener = (payload) => handler(payload as Events[E]);
  let set = listeners.get(name);
  if (!set) {
    set = new Set();
    listeners.set(name, set);
  }
  set.add(listener);
  void askForEvents();
  return () => {
    const current = listeners.get(name);
    current?.delete(listener);
    if (current && current.size === 0) listeners.delete(name);
  };
}

/** Subscribes to the live telemetry event `gpu-live`. */
export function subscribeLive(handler: (payload: Events["gpu-live"]) => void): Promise<() => void> {
  return subscribeEvent("gpu-live", handler);
}

/**
 * Benchmark hook: with "?bench=1" in the address, tells the shell that the
 * page's first render is being drawn. Called once that render is committed;
 * the message goes from the next animation frame, the one that draws it, as
 * the drawn-ahead frame's message and the bare yardstick view's do.
 */
export function signalMountedForBenchmark(): void {
  if (typeof window === "undefined") return;
  if (new URLSearchParams(window.location.search).get("bench") !== "1") return;
  requestAnimationFrame(() => {
    window.webkit?.messageHandlers?.rigBench?.postMessage("mounted");
  });
}
