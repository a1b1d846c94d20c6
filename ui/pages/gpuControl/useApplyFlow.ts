/**
 * GPU Control's apply flow: one action at a time, the running action's key
 * for the loading state, and the result notice. A successful write re-reads
 * the GPU; a failed one leaves everything as the user left it.
 */
import { useRef, useState } from "react";
import { failureText } from "../../client";
import type { ActionKey, Asked } from "./state";

/** The result notice; a success keeps what was asked, to compare with the re-read record. */
export type Notice = { tone: "success"; asked: Asked | null } | { tone: "error"; message: string };

export interface ApplyFlow {
  busy: ActionKey | null;
  notice: Notice | null;
  dismiss: () => void;
  /** Runs a write; on success `afterWrite` re-reads what it changed. */
  run: (key: ActionKey, send: () => Promise<void>, asked?: Asked) => void;
  /** Runs a step that reads nothing back (Keep, Revert); only its failure is shown. */
  confirm: (key: ActionKey, act: () => Promise<void>) => void;
}

/**
 * `settle` runs after every write, failed or not (a clock change may now wait
 * for Keep); `reread` runs after a successful one.
 */
export function useApplyFlow(settle: () => Promise<void>, reread: () => Promise<void>): ApplyFlow {
  const [busy, setBusy] = useState<ActionKey | null>(null);
  const [notice, setNotice] = useState<Notice | null>(null);
  const running = useRef(false);

  const start = (key: ActionKey) => {
    if (running.current) return false;
    running.current = true;
    setBusy(key);
    setNotice(null);
    return true;
  };
  const end = () => {
    running.current = false;
    setBusy(null);
  };

  const run: ApplyFlow["run"] = (key, send, asked) => {
    if (!start(key)) return;
    void (async () => {
      try {
        try {
          await send();
        } catch (error) {
          setNotice({ tone: "error", message: failureText(error) });
          return;
        } finally {
          await settle();
        }
        await reread();
        setNotice({ tone: "success", asked: asked ?? null });
      } finally {
        end();
      }
    })();
  };

  const confirm: ApplyFlow["confirm"] = (key, act) => {
    if (!start(key)) return;
    void (async () => {
      try {
        await act();
      } catch (error) {
        setNotice({ tone: "error", message: failureText(error) });
      } finally {
        end();
      }
    })();
  };

  return { busy, notice, dismiss: () => setNotice(null), run, confirm };
}
