/** The curve's three settings: hysteresis, spin-down delay and the "automatic below" temperature. */
import { CURVE_TEMP_MAX, CURVE_TEMP_MIN, HYSTERESIS_MAX, SPIN_DOWN_MAX } from "../../client";
import { AutoGrid } from "../../frame/pieces";
import { RigNumberField } from "../../frame/pieces/fields";
import { autoBelowOf, type CurveDraft } from "./curveEditing";

export interface CurveSettingsProps {
  draft: CurveDraft;
  disabled: boolean;
  onChange: (patch: Partial<Pick<CurveDraft, "hysteresisC" | "spinDownS" | "autoBelowC">>) => void;
}

export function CurveSettings({ draft, disabled, onChange }: CurveSettingsProps) {
  return (
    <AutoGrid columns={3} minWidth={170} gap={3}>
      <RigNumberField
        label="Hysteresis"
        description="The speed drops only once the temperature has fallen this far."
        value={draft.hysteresisC}
        min={0}
        max={HYSTERESIS_MAX}
        unit="°C"
        disabled={disabled}
        onCommit={(hysteresisC) => onChange({ hysteresisC })}
      />
      <RigNumberField
        label="Spin-down delay"
        description="A lower speed must be called for this long before it is set."
        value={draft.spinDownS}
        min={0}
        max={SPIN_DOWN_MAX}
        unit="s"
        disabled={disabled}
        onCommit={(spinDownS) => onChange({ spinDownS })}
      />
      <RigNumberField
        label="Automatic below"
        description="Under this the driver runs the fans (zero-RPM cards stay silent)."
        value={autoBelowOf(draft)}
        min={CURVE_TEMP_MIN}
        max={CURVE_TEMP_MAX}
        unit="°C"
        disabled={disabled}
        onCommit={(autoBelowC) => onChange({ autoBelowC })}
      />
    </AutoGrid>
  );
}
