/** The curve's points as numbers: a temperature and a speed per point, a remove button each, and "Add point". */
import { Group, Stack } from "@mantine/core";
import { PlusIcon, TrashIcon } from "@heroicons/react/24/outline";
import { CURVE_MAX_POINTS, CURVE_MIN_POINTS, type FanCurvePoint } from "../../client";
import { RigButton, Supporting } from "../../frame/pieces";
import { RigNumberField } from "../../frame/pieces/fields";
import { space } from "../../frame/theme";
import { addPointInGap, movePoint, removePoint, tempWindow, type SpeedRange } from "./curveEditing";

export interface CurvePointListProps {
  points: FanCurvePoint[];
  range: SpeedRange;
  disabled: boolean;
  onChange: (points: FanCurvePoint[]) => void;
}

export function CurvePointList({ points, range, disabled, onChange }: CurvePointListProps) {
  const full = points.length >= CURVE_MAX_POINTS;
  return (
    <Stack gap={space(2)} maw="38rem">
      <Stack gap={space(2)} role="list" aria-label="Curve points">
        {points.map((point, index) => {
          const window = tempWindow(points, index);
          return (
            <Group key={index} role="listitem" gap={space(2)} wrap="nowrap" align="center" data-point-row={index}>
              <Supporting fw={600}>
                <span style={{ display: "inline-block", minWidth: "3.75rem" }}>{`Point ${index + 1}`}</span>
              </Supporting>
              <Group gap={space(2)} wrap="nowrap" style={{ flex: 1, minWidth: 0 }}>
                <div style={{ flex: 1, minWidth: 72 }}>
                  <RigNumberField
                    aria-label={`Point ${index + 1} temperature`}
                    value={point.tempC}
                    min={window.min}
                    max={window.max}
                    unit="°C"
                    disabled={disabled}
                    onCommit={(tempC) => onChange(movePoint(points, index, tempC, point.pct, range))}
                  />
                </div>
                <div style={{ flex: 1, minWidth: 72 }}>
                  <RigNumberField
                    aria-label={`Point ${index + 1} speed`}
                    value={point.pct}
                    min={range.min}
                    max={range.max}
                    unit="%"
                    disabled={disabled}
                    onCommit={(pct) => onChange(movePoint(points, index, point.tempC, pct, range))}
                  />
                </div>
              </Group>
              <RigButton
                variant="ghost"
                size="small"
                icon={TrashIcon}
                aria-label={`Remove point ${index + 1}`}
                disabled={disabled || points.length <= CURVE_MIN_POINTS}
                onClick={() => {
                  const rest = removePoint(points, index);
                  if (rest) onChange(rest);
                }}
              >
                Remove
              </RigButton>
            </Group>
          );
        })}
      </Stack>
      <Group gap={space(3)} wrap="wrap" align="center">
        <RigButton
          variant="secondary"
          size="small"
          icon={PlusIcon}
          disabled={disabled || full}
          onClick={() => {
            const added = addPointInGap(points, range);
            if (added) onChange(added.points);
          }}
        >
          Add point
        </RigButton>
        <Supporting>{full ? `A curve holds at most ${CURVE_MAX_POINTS} points.` : `${CURVE_MIN_POINTS} to ${CURVE_MAX_POINTS} points.`}</Supporting>
      </Group>
    </Stack>
  );
}
