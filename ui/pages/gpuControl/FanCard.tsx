/**
 * The "Fan control" card in three modes: Automatic (the vBIOS curve), Fixed
 * (one target for every fan) and Curve (the tuning service sets the speed
 * from the temperature). It opens in the mode in force and follows the
 * records after every write; picking another mode sends nothing.
 */
import { Group, Stack } from "@mantine/core";
import { FireIcon } from "@heroicons/react/24/outline";
import { formatNumber, setFanControl } from "../../client";
import { snapToStep } from "../../client/format-tuning";
import { CardHead } from "../../frame/cardPieces";
import type { Readable } from "../../frame/observable";
import type { LiveView } from "../../frame/pageProps";
import { Panel, PlainBadge, RigButton, Supporting } from "../../frame/pieces";
import { RigSlider } from "../../frame/pieces/controls";
import { space } from "../../frame/theme";
import { type ControlCardProps } from "./cardProps";
import { FanCurveEditor } from "./FanCurveEditor";
import { FanModeChoice } from "./FanModeChoice";
import { savedCurve, type FanMode } from "./fanMode";
import { fanRange } from "./state";
import { useCurveDraft } from "./useCurveDraft";
import type { TuningServiceView } from "./useTuningService";

export interface FanCardProps extends ControlCardProps {
  /** The mode shown: the one picked, else the one in force ({@link fanModeShown}). */
  mode: FanMode;
  service: TuningServiceView;
  live: Readable<LiveView>;
}

export function FanCard({ status, pending, set, busy, canWrite, run, mode, service, live }: FanCardProps) {
  const isBusy = busy !== null;
  const settings = status.settingsAvailable;
  const settingsReady = canWrite && settings;
  const range = fanRange(status);
  const curve = useCurveDraft(savedCurve(service.state), range);

  // A fan write ends a curve the service runs: its record is read again with the GPU's, and the
  // card shows the mode then in force.
  const writeFan = (enabled: boolean, pct: number | null) => async () => {
    await setFanControl(enabled, pct);
    set({ fanMode: null });
    await service.reload();
  };

  return (
    <Panel padding={5} aria-label="Fan control">
      <Stack gap={space(3)}>
        <CardHead icon={FireIcon} title="Fan control" badge={<PlainBadge>{`${formatNumber(status.fanSpeedPct)}% now`}</PlainBadge>} />
        <Supporting>
          Automatic leaves the fan to the vBIOS curve. Fixed holds one target speed. Curve sets the speed from the temperature through the tuning service.
        </Supporting>
        {!settings ? (
          <Supporting>{status.settingsError ?? "Fan control needs nvidia-settings and an X11/XWayland display."}</Supporting>
        ) : null}
        <FanModeChoice mode={mode} onChange={(fanMode) => set({ fanMode })} disabled={isBusy} />

        {mode === "fixed" ? (
          <RigSlider
            label="Fan target"
            valueText={`${Math.round(pending.fanTarget)}%`}
            description="The driver enforces the fan's minimum safe speed. Some vBIOSes ignore a fixed target."
            value={pending.fanTarget}
            min={range.min}
            max={range.max}
            step={1}
            onChange={(value) => set({ fanTarget: snapToStep(value, range.min, range.max, 1) })}
            disabled={!settingsReady || isBusy}
          />
        ) : null}
        {mode === "auto" ? <Supporting>The driver sets the speed from the GPU's temperature, as the vBIOS defines.</Supporting> : null}

        {mode === "curve" ? (
          <FanCurveEditor
            curve={curve}
            service={service.state}
            onService={(state) => {
              service.set(state);
              set({ fanMode: null });
            }}
            range={range}
            live={live}
            writable={settingsReady}
            busy={busy}
            run={run}
          />
        ) : (
          <Group gap={space(2)} wrap="wrap">
            {mode === "fixed" ? (
              <RigButton
                variant="primary"
                loading={busy === "fan"}
                disabled={!settingsReady || isBusy}
                onClick={() => run("fan", writeFan(true, pending.fanTarget), { kind: "fan", pct: pending.fanTarget })}
              >
                Apply fan
              </RigButton>
            ) : null}
            <RigButton
              variant={mode === "auto" ? "primary" : "secondary"}
              loading={busy === "fan-auto"}
              disabled={!settingsReady || isBusy}
              onClick={() => run("fan-auto", writeFan(false, null))}
            >
              Return to auto
            </RigButton>
          </Group>
        )}
      </Stack>
    </Panel>
  );
}
