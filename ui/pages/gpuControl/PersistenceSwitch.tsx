/**
 * The persistence-mode switch. It holds no pending value: it always shows the
 * record, so it moves only when the re-read after a write reports the new mode.
 */
import { setPersistence } from "../../client";
import { RigSwitch } from "../../frame/pieces/controls";
import type { ControlCardProps } from "./cardProps";

export function PersistenceSwitch({ status, busy, canWrite, run }: ControlCardProps) {
  return (
    <RigSwitch
      label="Persistence mode"
      description="Keep the NVIDIA kernel module loaded between commands."
      checked={status.persistenceEnabled ?? false}
      onChange={(enabled) => run("persistence", () => setPersistence(enabled))}
      loading={busy === "persistence"}
      disabled={!canWrite || status.persistenceEnabled === null || busy !== null}
    />
  );
}
