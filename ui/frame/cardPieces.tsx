/** Pieces shared by the tuning and game pages' cards. */
import { Code } from "@mantine/core";
import { Box, Group } from "./layout";
import type { ReactNode } from "react";
import { Breakable, CODE_WRAP, Heading, Icon, type IconComponent } from "./pieces";
import { space } from "./theme";

/** The opening row of a content card: accent icon, level-3 heading, optional badge at the far end. */
export function CardHead({ icon, title, badge }: { icon: IconComponent; title: string; badge?: ReactNode }) {
  return (
    <Group justify="space-between" wrap="nowrap" gap={space(3)} align="center">
      <Group gap={space(2)} wrap="nowrap" style={{ minWidth: 0 }}>
        <Icon icon={icon} tone="accent" size={20} />
        <Heading level={3}>{title}</Heading>
      </Group>
      {badge ?? null}
    </Group>
  );
}

/**
 * A command line in code style that wraps at its spaces and path separators
 * (inside a name only when nothing else fits), beside a button that never shrinks.
 */
export function CommandLine({ text, action }: { text: string; action?: ReactNode }) {
  return (
    <Group justify="space-between" wrap="nowrap" gap={space(3)} align="center">
      <Code fz="sm" style={{ display: "block", minWidth: 0, whiteSpace: "normal", ...CODE_WRAP, lineHeight: 1.55, padding: `${space(1)} ${space(2)}` }}>
        <Breakable text={text} />
      </Code>
      {action ? <Box style={{ flexShrink: 0 }}>{action}</Box> : null}
    </Group>
  );
}
