/** The fan card's choice of mode: Automatic, Fixed or Curve. Choosing sends nothing; each mode has its own Apply. */
import { Group } from "@mantine/core";
import { RigButton } from "../../frame/pieces";
import { space } from "../../frame/theme";
import { FAN_MODES, type FanMode } from "./fanMode";

export function FanModeChoice({ mode, onChange, disabled }: { mode: FanMode; onChange: (mode: FanMode) => void; disabled: boolean }) {
  return (
    <Group gap={space(2)} wrap="wrap" role="group" aria-label="Fan mode">
      {FAN_MODES.map((choice) => (
        <RigButton
          key={choice.mode}
          variant={choice.mode === mode ? "primary" : "secondary"}
          pressed={choice.mode === mode}
          disabled={disabled}
          onClick={() => {
            if (choice.mode !== mode) onChange(choice.mode);
          }}
        >
          {choice.label}
        </RigButton>
      ))}
    </Group>
  );
}
