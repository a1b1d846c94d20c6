/**
 * The "Clock lock" card. Its two sliders bound each other, and their values
 * are taken from the first record of a visit only (the driver reports no
 * active lock).
 */
import { Group, Stack } from "@mantine/core";
import { LockClosedIcon } from "@heroicons/react/24/outline";
import { clearClockLock, setClockLock } from "../../client";
import { snapToStep } from "../../client/format-tuning";
import { CardHead } from "../../frame/cardPieces";
import { AutoGrid, MutedCard, Panel, PlainBadge, RigButton, Supporting } from "../../frame/pieces";
import { RigSlider } from "../../frame/pieces/controls";
import { space } from "../../frame/theme";
import { hint, type ControlCardProps } from "./cardProps";

export function ClockLockCard({ status, pending, set, busy, canWrite, run }: ControlCardProps) {
  const isBusy = busy !== null;
  const lockCeiling = status.clockLockMaxMhz ?? status.clockLockMinMhz;
  const lockReady = canWrite && status.clockLockMaxMhz !== null;
  const disabledText = "Clock lock needs administrator authorization and a supported GPU.";
  return (
    <Panel padding={5} aria-label="Clock lock">
      <Stack gap={space(3)}>
        <CardHead icon={LockClosedIcon} title="Clock lock" badge={<PlainBadge>{`Auto ceiling ${status.clockLockMaxMhz ?? "—"} MHz`}</PlainBadge>} />
        <Supporting>
          Pin the graphics clock to a range with the NVIDIA driver itself. A lock holds clocks steady for consistency or lower heat; it does not
          change voltage. The driver does not report an active lock, so Unlock always restores automatic boost.
        </Supporting>
        <AutoGrid columns={2} minWidth={240} gap={5}>
          <RigSlider
            label="Minimum clock"
            valueText={`${Math.round(pending.lockMin)} MHz`}
            description={`Lowest accepted clock is ${status.clockLockMinMhz} MHz`}
            value={pending.lockMin}
            min={status.clockLockMinMhz}
            max={pending.lockMax}
            step={15}
            onChange={(value) => set({ lockMin: snapToStep(value, status.clockLockMinMhz, pending.lockMax, 15) })}
            disabled={!lockReady || isBusy}
            disabledMessage={hint(lockReady, disabledText)}
          />
          <RigSlider
            label="Maximum clock"
            valueText={`${Math.round(pending.lockMax)} MHz`}
            description="The maximum is this GPU’s reported clock ceiling."
            value={pending.lockMax}
            min={pending.lockMin}
            max={lockCeiling}
            step={15}
            onChange={(value) => set({ lockMax: snapToStep(value, pending.lockMin, lockCeiling, 15) })}
            disabled={!lockReady || isBusy}
            disabledMessage={hint(lockReady, disabledText)}
          />
        </AutoGrid>
        <Group gap={space(2)} wrap="wrap">
          <RigButton
            variant="primary"
            loading={busy === "clock-lock"}
            disabled={!lockReady || isBusy}
            onClick={() => run("clock-lock", () => setClockLock(Math.round(pending.lockMin), Math.round(pending.lockMax)))}
          >
            Lock clock range
          </RigButton>
          <RigButton
            variant="secondary"
            loading={busy === "clock-unlock"}
            disabled={!canWrite || isBusy}
            onClick={() => run("clock-unlock", clearClockLock)}
          >
            Unlock clock
          </RigButton>
        </Group>
        <MutedCard>
          <Supporting>
            Clock lock uses nvidia-smi, so it works without nvidia-settings. Some vBIOSes reject locks; the error is shown above unchanged.
            Unlocking or rebooting restores the driver’s own boost behaviour.
          </Supporting>
        </MutedCard>
      </Stack>
    </Panel>
  );
}
