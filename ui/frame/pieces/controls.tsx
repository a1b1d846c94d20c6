/** Switches and sliders with a label, a description and a message shown while disabled. */
import { Box, Group, Loader, Slider, Stack, Switch, Text, Tooltip } from "@mantine/core";
import type { ReactNode } from "react";
import { space, useAccentColor } from "../theme";
import { Supporting } from "./text";

/** Wraps a control in a tooltip that shows `message` only while `disabled`. */
function DisabledHint({ disabled, message, children }: { disabled: boolean; message?: string; children: ReactNode }) {
  if (!message) return <>{children}</>;
  return (
    <Tooltip label={message} disabled={!disabled} withArrow multiline maw={280} openDelay={150}>
      <Box>{children}</Box>
    </Tooltip>
  );
}

export interface RigSwitchProps {
  label: string;
  description?: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  loading?: boolean;
  disabled?: boolean;
  /** Shown as a tooltip while the switch is disabled. */
  disabledMessage?: string;
}

/** A switch with label and description, a loading state and a disabled-state message. */
export function RigSwitch({ label, description, checked, onChange, loading = false, disabled = false, disabledMessage }: RigSwitchProps) {
  const off = disabled || loading;
  const accent = useAccentColor();
  return (
    <DisabledHint disabled={disabled} message={disabledMessage}>
      <Switch
        label={label}
        description={description}
        checked={checked}
        disabled={off}
        onChange={(event) => onChange(event.currentTarget.checked)}
        thumbIcon={loading ? <Loader size={10} color="gray" /> : undefined}
        color={accent}
        // The thumb takes the page's background so it stays visible on the accent track in both modes.
        styles={checked && !off ? { thumb: { backgroundColor: "var(--mantine-color-body)", borderColor: "transparent" } } : undefined}
        // A plain thumb: with a dot in it, a disabled switch reads as a radio button.
        withThumbIndicator={false}
        size="md"
        aria-busy={loading || undefined}
      />
    </DisabledHint>
  );
}

export interface RigSliderProps {
  label: string;
  /** The value as text, shown beside the label. */
  valueText: string;
  description?: string;
  value: number;
  min: number;
  max: number;
  step: number;
  onChange: (value: number) => void;
  disabled?: boolean;
  /** Shown as a tooltip while the slider is disabled. */
  disabledMessage?: string;
}

/**
 * A slider with label, value text and description. A value outside the range
 * is drawn at the nearest end; the kit snaps moves to min + k × step.
 */
export function RigSlider({ label, valueText, description, value, min, max, step, onChange, disabled = false, disabledMessage }: RigSliderProps) {
  const drawn = Math.min(Math.max(value, min), Math.max(min, max));
  const accent = useAccentColor();
  return (
    <DisabledHint disabled={disabled} message={disabledMessage}>
      <Stack gap={space(1.5)}>
        <Group justify="space-between" wrap="nowrap" gap={space(2)}>
          <Text size="md" fw={500} component="div">
            {label}
          </Text>
          <Text size="sm" ff="monospace" fw={500} component="div" aria-live="polite">
            {valueText}
          </Text>
        </Group>
        <Slider
          value={drawn}
          min={min}
          max={Math.max(min, max)}
          step={step}
          onChange={onChange}
          disabled={disabled}
          label={null}
          color={accent}
          size="sm"
          thumbLabel={label}
          thumbProps={{ "aria-valuetext": valueText }}
        />
        {description ? <Supporting>{description}</Supporting> : null}
      </Stack>
    </DisabledHint>
  );
}
