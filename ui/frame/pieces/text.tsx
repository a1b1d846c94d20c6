/** Text styles, headings and the outline icon: label, body, supporting, strong and code text. */
import { Code, Text, Title } from "@mantine/core";
import type { ComponentType, ReactNode, SVGProps } from "react";
import { ACCENT, SECONDARY } from "../theme";

/** An outline icon component from the icon set. */
export type IconComponent = ComponentType<SVGProps<SVGSVGElement> & { title?: string }>;

/** Small caps-like label text; `accent` uses the accent colour instead of the secondary one. */
export function LabelText({ children, accent = false }: { children: ReactNode; accent?: boolean }) {
  return (
    <Text size="xs" fw={600} tt="uppercase" lts="0.06em" c={accent ? ACCENT : SECONDARY} component="div">
      {children}
    </Text>
  );
}

/** Body text; `secondary` renders it in the secondary colour. */
export function BodyText({ children, secondary = false, fw }: { children: ReactNode; secondary?: boolean; fw?: number }) {
  return (
    <Text size="md" c={secondary ? SECONDARY : undefined} fw={fw} component="div">
      {children}
    </Text>
  );
}

/** Supporting (smaller, secondary) text. */
export function Supporting({ children, fw }: { children: ReactNode; fw?: number }) {
  return (
    <Text size="sm" c={SECONDARY} fw={fw} component="div">
      {children}
    </Text>
  );
}

/** Semibold body text. */
export function Strong({ children }: { children: ReactNode }) {
  return (
    <Text size="md" fw={600} component="div">
      {children}
    </Text>
  );
}

/** Code-styled text (the system's monospace faces). */
export function CodeText({ children, block = false }: { children: ReactNode; block?: boolean }) {
  return (
    <Code block={block} fz="sm" style={{ wordBreak: "break-all", whiteSpace: block ? "pre-wrap" : undefined }}>
      {children}
    </Code>
  );
}

/** Headings of levels 1 to 3. */
export function Heading({ level, children }: { level: 1 | 2 | 3; children: ReactNode }) {
  return <Title order={level}>{children}</Title>;
}

/** An outline icon at a small size, in the accent or the secondary colour. */
export function Icon({ icon: IconOf, size = 18, tone = "secondary" }: { icon: IconComponent; size?: number; tone?: "accent" | "secondary" | "success" }) {
  const color = tone === "accent" ? ACCENT : tone === "success" ? "var(--mantine-color-green-text)" : SECONDARY;
  return <IconOf width={size} height={size} aria-hidden="true" style={{ color, flexShrink: 0 }} strokeWidth={1.75} />;
}
