// A stand-in for the web view's "rig" message handler: records every call and
// answers from a table of canned replies (a JSON value, or a rejection text).
export interface BridgeCall {
  command: string;
  args: unknown;
}

export type Reply = { ok: unknown } | { reject: string } | ((args: unknown) => Promise<string>);

export function installBridge(replies: Record<string, Reply> = {}): BridgeCall[] {
  const calls: BridgeCall[] = [];
  window.webkit = {
    messageHandlers: {
      rig: {
        postMessage: async ({ command, args }: { command: string; args: string }) => {
          const parsed = JSON.parse(args);
          calls.push({ command, args: parsed });
          const reply = replies[command] ?? { ok: null };
          if (typeof reply === "function") return reply(parsed);
          if ("reject" in reply) throw new Error(reply.reject);
          return JSON.stringify(reply.ok);
        },
      },
    },
  };
  return calls;
}

/** Delivers an event the way the shell does: name and JSON text. */
export function emit(name: string, payload: unknown): void {
  window.__rigEvent?.(name, JSON.stringify(payload));
}
