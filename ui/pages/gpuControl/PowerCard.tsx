/** The "Power and persistence" card: the board power limit and persistence mode. */
import { Group, Stack } from "@mantine/core";
import { BoltIcon } from "@heroicons/react/24/outline";
import { formatNumber, setPowerLimit } from "../../client";
import { snapToStep } from "../../client/format-tuning";
import { CardHead } from "../../frame/cardPieces";
import { Panel, PlainBadge, RigButton, Supporting } from "../../frame/pieces";
import { RigSlider } from "../../frame/pieces/controls";
import { space } from "../../frame/theme";
import { hint, type ControlCardProps } from "./cardProps";
import { PersistenceSwitch } from "./PersistenceSwitch";
import { powerRange } from "./state";

export function PowerCard(props: ControlCardProps) {
  const { status, pending, set, busy, canWrite, run } = props;
  const isBusy = busy !== null;
  const range = powerRange(status);
  const hasPowerRange = status.powerMinW !== null && status.powerMaxW !== null;
  return (
    <Panel padding={5} aria-label="Power and persistence">
      <Stack gap={space(3)}>
        <CardHead icon={BoltIcon} title="Power and persistence" badge={<PlainBadge>{range}</PlainBadge>} />
        <Supporting>
          Lower the board power limit to cut heat and noise. Higher limits are only available up to the vBIOS ceiling.
        </Supporting>
        {hasPowerRange ? (
          <RigSlider
            label="Board power limit"
            valueText={`${Math.round(pending.power)} W`}
            description={`Default ${formatNumber(status.powerDefaultW)} W · allowed ${range}`}
            value={pending.power}
            min={status.powerMinW as number}
            max={status.powerMaxW as number}
            step={1}
            onChange={(value) => set({ power: snapToStep(value, status.powerMinW as number, status.powerMaxW as number, 1) })}
            disabled={!canWrite || isBusy}
            disabledMessage={hint(canWrite, "Administrator authorization is required to change the power limit.")}
          />
        ) : (
          <Supporting>This driver does not expose a writable power limit.</Supporting>
        )}
        <Group gap={space(2)} wrap="wrap">
          <RigButton
            variant="primary"
            loading={busy === "power"}
            disabled={!canWrite || status.powerMinW === null || isBusy}
            onClick={() => run("power", () => setPowerLimit(pending.power))}
          >
            Apply power limit
          </RigButton>
          <RigButton
            variant="secondary"
            loading={busy === "power-reset"}
            disabled={!canWrite || status.powerDefaultW === null || isBusy}
            onClick={() => run("power-reset", () => setPowerLimit(status.powerDefaultW as number))}
          >
            Reset to default
          </RigButton>
        </Group>
        <PersistenceSwitch {...props} />
      </Stack>
    </Panel>
  );
}
