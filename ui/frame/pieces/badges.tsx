/** Badges: the five tones and the plain one. */
import { Badge, type BadgeProps } from "@mantine/core";
import type { ReactNode } from "react";
import type { Tone } from "../../client";
import { toneColor } from "../theme";

/** A badge in one of the five tones. */
export function ToneBadge({ tone, children, ...rest }: { tone: Tone; children: ReactNode } & Omit<BadgeProps, "color" | "variant" | "children">) {
  return (
    <Badge variant="light" color={toneColor[tone]} radius="sm" tt="none" fw={600} data-tone={tone} {...rest}>
      {children}
    </Badge>
  );
}

/** The plain badge: neutral outline, for counts and facts. */
export function PlainBadge({ children }: { children: ReactNode }) {
  return (
    <Badge variant="default" radius="sm" tt="none" fw={600} data-tone="plain">
      {children}
    </Badge>
  );
}
