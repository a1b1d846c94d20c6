/** The header's "Reset tuning": default power limit, no clock lock, zero offsets, automatic fan. */
import { ArrowPathIcon } from "@heroicons/react/24/outline";
import { resetGpuTuning } from "../../client";
import { RigButton } from "../../frame/pieces";
import type { ControlCardProps } from "./cardProps";

export function ResetButton({ busy, canWrite, run }: Pick<ControlCardProps, "busy" | "canWrite" | "run">) {
  return (
    <RigButton
      variant="secondary"
      icon={ArrowPathIcon}
      loading={busy === "reset"}
      disabled={!canWrite || busy !== null}
      onClick={() => run("reset", resetGpuTuning)}
    >
      Reset tuning
    </RigButton>
  );
}
