/**
 * The "Clock offsets" card. The memory offset is the transfer-rate number that
 * nvidia-settings shows; the memory clock the GPU reports moves by half of it.
 */
import { Group, Stack } from "@mantine/core";
import { CpuChipIcon } from "@heroicons/react/24/outline";
import { setClockOffsets } from "../../client";
import { formatOffset, snapToStep } from "../../client/format-tuning";
import { CardHead } from "../../frame/cardPieces";
import { AutoGrid, Panel, RigButton, Supporting, ToneBadge } from "../../frame/pieces";
import { RigSlider } from "../../frame/pieces/controls";
import { space } from "../../frame/theme";
import { hint, type ControlCardProps } from "./cardProps";
import { coreRange, memoryRange } from "./state";

/** What the memory clock itself moves by for a transfer-rate offset: half, rounded toward zero. */
export const memoryClockShift = (offset: number) => Math.trunc(offset / 2);

export function OffsetsCard({ status, pending, set, busy, canWrite, run }: ControlCardProps) {
  const isBusy = busy !== null;
  const settings = status.settingsAvailable;
  const settingsReady = canWrite && settings;
  const core = coreRange(status);
  const memory = memoryRange(status);
  const disabledText = "Clock offsets need nvidia-settings and administrator authorization.";
  return (
    <Panel padding={5} aria-label="Clock offsets">
      <Stack gap={space(3)}>
        <CardHead
          icon={CpuChipIcon}
          title="Clock offsets"
          badge={settings ? <ToneBadge tone="success">nvidia-settings ready</ToneBadge> : <ToneBadge tone="warning">Unavailable</ToneBadge>}
        />
        <Supporting>
          Positive offsets can raise clocks; negative offsets can reduce heat. These are offsets, not a voltage/frequency curve, and they reset on
          reboot.
        </Supporting>
        {!settings ? (
          <Supporting>{status.settingsError ?? "Clock offsets need nvidia-settings and an X11/XWayland display."}</Supporting>
        ) : null}
        <AutoGrid columns={2} minWidth={240} gap={5}>
          <RigSlider
            label="Core clock offset"
            valueText={formatOffset(pending.core, "MHz")}
            description={`Allowed ${core.min} to ${core.max} MHz`}
            value={pending.core}
            min={core.min}
            max={core.max}
            step={5}
            onChange={(value) => set({ core: snapToStep(value, core.min, core.max, 5) })}
            disabled={!settingsReady || isBusy}
            disabledMessage={hint(settingsReady, disabledText)}
          />
          <Stack gap={space(1.5)}>
            <RigSlider
              label="Memory clock offset"
              valueText={formatOffset(pending.memory, "MHz")}
              description={`Allowed ${memory.min} to ${memory.max} MHz`}
              value={pending.memory}
              min={memory.min}
              max={memory.max}
              step={10}
              onChange={(value) => set({ memory: snapToStep(value, memory.min, memory.max, 10) })}
              disabled={!settingsReady || isBusy}
              disabledMessage={hint(settingsReady, disabledText)}
            />
            <Supporting>
              {`The same number nvidia-settings shows as the memory transfer-rate offset; the memory clock rises by half of it (${formatOffset(
                memoryClockShift(pending.memory),
                "MHz",
              )} here).`}
            </Supporting>
          </Stack>
        </AutoGrid>
        <Group gap={space(2)} wrap="wrap">
          <RigButton
            variant="primary"
            loading={busy === "offsets"}
            disabled={!settingsReady || isBusy}
            onClick={() =>
              run("offsets", () => setClockOffsets(pending.core, pending.memory), { kind: "offsets", core: pending.core, memory: pending.memory })
            }
          >
            Apply offsets
          </RigButton>
          <RigButton
            variant="secondary"
            loading={busy === "offsets-reset"}
            disabled={!settingsReady || isBusy}
            onClick={() => run("offsets-reset", () => setClockOffsets(0, 0), { kind: "offsets", core: 0, memory: 0 })}
          >
            Reset offsets
          </RigButton>
        </Group>
      </Stack>
    </Panel>
  );
}
