/** A whole-number field that takes a value only once it is complete and within range. */
import { NumberInput, Text } from "@mantine/core";
import { useState } from "react";
import { SECONDARY } from "../theme";

export interface RigNumberFieldProps {
  /** The visible label; without one, `aria-label` names the field. */
  label?: string;
  "aria-label"?: string;
  /** Help text under the field. */
  description?: string;
  value: number;
  min: number;
  max: number;
  /** A unit shown inside the field, after the value. */
  unit?: string;
  /** Takes a whole number within min and max. */
  onCommit: (value: number) => void;
  disabled?: boolean;
}

/**
 * While the user types, a value is passed on only when it is a whole number
 * within range (so typing 65 does not pass 6 on the way); on leaving the
 * field, or on Enter, what was typed is rounded and held within range, or
 * the field goes back to the value when it holds no number. Arrow keys step
 * by one. Between edits the field shows `value` as it changes.
 */
export function RigNumberField({ label, description, value, min, max, unit, onCommit, disabled = false, ...rest }: RigNumberFieldProps) {
  const [text, setText] = useState<string | number>(value);
  const [editing, setEditing] = useState(false);
  const [shown, setShown] = useState(value);
  if (!editing && value !== shown) {
    setShown(value);
    setText(value);
  }
  const within = (n: number) => Number.isInteger(n) && n >= min && n <= max;
  const finish = () => {
    const n = typeof text === "number" ? text : Number.parseFloat(text);
    if (!Number.isFinite(n)) {
      setText(value);
      return;
    }
    const held = Math.min(Math.max(Math.round(n), min), max);
    setText(held);
    setShown(held);
    if (held !== value) onCommit(held);
  };
  return (
    <NumberInput
      label={label}
      aria-label={rest["aria-label"]}
      description={description}
      inputWrapperOrder={["label", "input", "description"]}
      value={text}
      min={min}
      max={max}
      step={1}
      clampBehavior="none"
      allowDecimal={false}
      allowNegative={min < 0}
      hideControls
      disabled={disabled}
      rightSection={
        unit ? (
          <Text size="sm" c={SECONDARY} aria-hidden="true" component="span">
            {unit}
          </Text>
        ) : undefined
      }
      rightSectionPointerEvents="none"
      onFocus={() => setEditing(true)}
      onBlur={() => {
        setEditing(false);
        finish();
      }}
      onKeyDown={(event) => {
        if (event.key === "Enter") finish();
      }}
      onChange={(next) => {
        setText(next);
        if (typeof next === "number" && within(next)) {
          setShown(next);
          if (next !== value) onCommit(next);
        }
      }}
    />
  );
}
