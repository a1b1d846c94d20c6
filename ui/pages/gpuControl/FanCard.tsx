/** The "Fan control" card: a manual target for every fan, or the automatic curve. */
import { Group, Stack } from "@mantine/core";
import { FireIcon } from "@heroicons/react/24/outline";
import { formatNumber, setFanControl } from "../../client";
import { snapToStep } from "../../client/format-tuning";
import { CardHead } from "../../frame/cardPieces";
import { Panel, PlainBadge, RigButton, RigSlider, RigSwitch, Supporting } from "../../frame/pieces";
import { space } from "../../frame/theme";
import { hint, type ControlCardProps } from "./cardProps";
import { fanRange } from "./state";

export function FanCard({ status, pending, set, busy, canWrite, run }: ControlCardProps) {
  const isBusy = busy !== null;
  const settings = status.settingsAvailable;
  const settingsReady = canWrite && settings;
  const fanTargetReady = settingsReady && pending.fanManual;
  const range = fanRange(status);
  return (
    <Panel padding={5} aria-label="Fan control">
      <Stack gap={space(3)}>
        <CardHead icon={FireIcon} title="Fan control" badge={<PlainBadge>{`${formatNumber(status.fanSpeedPct)}% now`}</PlainBadge>} />
        <Supporting>Manual control holds a target speed. Automatic returns the fan to the vBIOS curve.</Supporting>
        {!settings ? (
          <Supporting>{status.settingsError ?? "Fan control needs nvidia-settings and an X11/XWayland display."}</Supporting>
        ) : null}
        <RigSwitch
          label="Manual fan control"
          description="Turn on, choose a target, then apply. Some vBIOSes ignore this."
          checked={pending.fanManual}
          onChange={(on) => set({ fanManual: on })}
          loading={busy === "fan"}
          disabled={!settingsReady || isBusy}
        />
        <RigSlider
          label="Fan target"
          valueText={`${Math.round(pending.fanTarget)}%`}
          description="The driver enforces the fan's minimum safe speed."
          value={pending.fanTarget}
          min={range.min}
          max={range.max}
          step={1}
          onChange={(value) => set({ fanTarget: snapToStep(value, range.min, range.max, 1) })}
          disabled={!fanTargetReady || isBusy}
          disabledMessage={hint(fanTargetReady, "Turn on manual fan control first.")}
        />
        <Group gap={space(2)} wrap="wrap">
          <RigButton
            variant="primary"
            loading={busy === "fan"}
            disabled={!fanTargetReady || isBusy}
            onClick={() => run("fan", () => setFanControl(true, pending.fanTarget), { kind: "fan", pct: pending.fanTarget })}
          >
            Apply fan
          </RigButton>
          <RigButton
            variant="secondary"
            loading={busy === "fan-auto"}
            disabled={!settingsReady || isBusy}
            onClick={() => run("fan-auto", () => setFanControl(false, null))}
          >
            Return to auto
          </RigButton>
        </Group>
      </Stack>
    </Panel>
  );
}
