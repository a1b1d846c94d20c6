/**
 * Curve mode of the fan card: what the tuning service does now, the chart,
 * the points as numbers, the three settings, and Apply (set_fan_curve) or
 * Discard. Apply needs "Apply at startup", since the service runs the curve.
 */
import { Group, Stack } from "@mantine/core";
import { useId } from "react";
import { curveProblem, setFanCurve, type FanCurve, type TuningServiceState } from "../../client";
import { MutedCard, RigButton, Strong, Supporting } from "../../frame/pieces";
import { space } from "../../frame/theme";
import { CurveChart } from "./CurveChart";
import { CurvePointList } from "./CurvePointList";
import { CurveSettings } from "./CurveSettings";
import { autoBelowOf, curveOf, type SpeedRange } from "./curveEditing";
import { CURVE_NEEDS_SERVICE, curveLine, savedCurve, serviceReady } from "./fanMode";
import type { ActionKey, Asked } from "./state";
import type { CurveDraftView } from "./useCurveDraft";
import type { Readable } from "../../frame/observable";
import type { LiveView } from "../../frame/pageProps";

export interface FanCurveEditorProps {
  curve: CurveDraftView;
  service: TuningServiceState | null;
  /** Takes the service's record that set_fan_curve answers with. */
  onService: (state: TuningServiceState) => void;
  range: SpeedRange;
  live: Readable<LiveView>;
  /** The fan can be written (a privileged route and the fan's controls). */
  writable: boolean;
  busy: ActionKey | null;
  run: (key: ActionKey, send: () => Promise<void>, asked?: Asked) => void;
}

/** Brings the "Apply at startup" switch into view and focuses it. */
function showStartupSwitch() {
  const card = document.querySelector('[aria-label="Apply at startup"]');
  card?.scrollIntoView({ block: "center", behavior: "smooth" });
  card?.querySelector<HTMLInputElement>('input[role="switch"]')?.focus({ preventScroll: true });
}

export function FanCurveEditor({ curve, service, onService, range, live, writable, busy, run }: FanCurveEditorProps) {
  const hintId = useId();
  const { draft, edit, changed, discard } = curve;
  const isBusy = busy !== null;
  const editable = !isBusy;
  const ready = serviceReady(service);
  const line = curveLine(service);
  const toSend: FanCurve = curveOf(draft);
  const problem = curveProblem(toSend);
  // Nothing to apply when the service already has exactly this curve.
  const nothingNew = !changed && savedCurve(service) !== null;
  const canApply = writable && ready && problem === null && !nothingNew && !isBusy;

  return (
    <Stack gap={space(3)}>
      {line !== null ? <Strong>{line}</Strong> : null}
      {service !== null && !ready ? (
        <MutedCard>
          <Group justify="space-between" gap={space(3)} wrap="wrap" align="center">
            <Supporting>{CURVE_NEEDS_SERVICE}</Supporting>
            <RigButton variant="secondary" size="small" onClick={showStartupSwitch}>
              Go to Apply at startup
            </RigButton>
          </Group>
        </MutedCard>
      ) : null}
      <CurveChart
        points={draft.points}
        autoBelowC={autoBelowOf(draft)}
        range={range}
        live={live}
        disabled={!editable}
        hintId={hintId}
        onChange={(points) => edit((d) => ({ ...d, points }))}
      />
      <Supporting>
        <span id={hintId}>
          Drag a point to move it, or click the chart to add one. A focused point moves with the arrow keys (Shift: by 5) and goes with Delete.
        </span>
      </Supporting>
      <CurvePointList points={draft.points} range={range} disabled={!editable} onChange={(points) => edit((d) => ({ ...d, points }))} />
      <CurveSettings draft={draft} disabled={!editable} onChange={(patch) => edit((d) => ({ ...d, ...patch }))} />
      {problem !== null ? <Supporting>{problem}</Supporting> : null}
      <Group gap={space(2)} wrap="wrap">
        <RigButton
          variant="primary"
          loading={busy === "fan-curve"}
          disabled={!canApply}
          onClick={() =>
            run(
              "fan-curve",
              async () => {
                onService(await setFanCurve(toSend));
              },
              { kind: "curve" },
            )
          }
        >
          Apply curve
        </RigButton>
        <RigButton variant="secondary" disabled={!changed || isBusy} onClick={discard}>
          Discard changes
        </RigButton>
      </Group>
    </Stack>
  );
}
