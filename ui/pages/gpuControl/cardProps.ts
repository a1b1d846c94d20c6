import type { GpuControlStatus } from "../../client";
import type { ActionKey, Asked, PendingControl } from "./state";

/** What every GPU Control card gets from the page. */
export interface ControlCardProps {
  status: GpuControlStatus;
  pending: PendingControl;
  /** Changes pending values. */
  set: (patch: Partial<PendingControl>) => void;
  /** The running action, if any. */
  busy: ActionKey | null;
  /** A privileged route exists. */
  canWrite: boolean;
  /** Runs one action through the apply flow; `asked` is compared with the re-read record. */
  run: (key: ActionKey, send: () => Promise<void>, asked?: Asked) => void;
}

/** The control's own message while it is disabled for its own reason; none while only busy. */
export const hint = (enabled: boolean, message: string) => (enabled ? undefined : message);
