/** The fan card's choice of mode: Automatic, Fixed or Curve. Choosing sends nothing; each mode has its own Apply. */
import { ChoiceButtons } from "../../frame/pieces";
import { FAN_MODES, type FanMode } from "./fanMode";

export function FanModeChoice({ mode, onChange, disabled }: { mode: FanMode; onChange: (mode: FanMode) => void; disabled: boolean }) {
  return <ChoiceButtons label="Fan mode" choices={FAN_MODES} value={mode} onChange={onChange} disabled={disabled} />;
}
