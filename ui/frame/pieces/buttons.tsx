/** The button in its three variants and two sizes. */
import { Button } from "@mantine/core";
import type { ReactNode } from "react";
import { Group } from "../layout";
import { space, useAccentColor } from "../theme";
import type { IconComponent } from "./text";

export type ButtonVariant = "primary" | "secondary" | "ghost";

export interface RigButtonProps {
  children: ReactNode;
  variant?: ButtonVariant;
  size?: "small" | "medium";
  loading?: boolean;
  disabled?: boolean;
  /** Icon before the label. */
  icon?: IconComponent;
  /** Icon after the label. */
  trailingIcon?: IconComponent;
  onClick?: () => void;
  "aria-label"?: string;
  /** For one choice of several: whether it is the chosen one (announced, and drawn as primary). */
  pressed?: boolean;
}

/** Buttons in three variants and two sizes, with loading and disabled states. */
export function RigButton({ children, variant = "secondary", size = "medium", loading, disabled, icon: Lead, trailingIcon: Trail, onClick, pressed, ...rest }: RigButtonProps) {
  const iconSize = size === "small" ? 15 : 17;
  const accent = useAccentColor();
  const kit =
    variant === "primary"
      ? { variant: "filled", color: accent }
      : variant === "secondary"
        ? { variant: "default" }
        : { variant: "subtle", color: "gray" };
  return (
    <Button
      {...kit}
      autoContrast
      size={size === "small" ? "xs" : "sm"}
      loading={loading}
      disabled={disabled}
      onClick={onClick}
      leftSection={Lead ? <Lead width={iconSize} height={iconSize} aria-hidden="true" strokeWidth={1.75} /> : undefined}
      rightSection={Trail ? <Trail width={iconSize} height={iconSize} aria-hidden="true" strokeWidth={1.75} /> : undefined}
      data-variant={variant}
      aria-pressed={pressed}
      {...rest}
    >
      {children}
    </Button>
  );
}

/** One choice of a `ChoiceButtons` row. */
export interface Choice<T> {
  value: T;
  label: string;
}

/**
 * One choice of several as a row of pressed buttons: the chosen one is drawn as primary and
 * announced as pressed. Choosing the chosen one again does nothing.
 */
export function ChoiceButtons<T extends string | number>({
  label,
  choices,
  value,
  onChange,
  disabled,
  size,
}: {
  /** The group's accessible name. */
  label: string;
  choices: readonly Choice<T>[];
  value: T;
  onChange: (value: T) => void;
  disabled?: boolean;
  size?: RigButtonProps["size"];
}) {
  return (
    <Group gap={space(2)} wrap="wrap" role="group" aria-label={label}>
      {choices.map((choice) => (
        <RigButton
          key={String(choice.value)}
          size={size}
          variant={choice.value === value ? "primary" : "secondary"}
          pressed={choice.value === value}
          disabled={disabled}
          onClick={() => {
            if (choice.value !== value) onChange(choice.value);
          }}
        >
          {choice.label}
        </RigButton>
      ))}
    </Group>
  );
}
