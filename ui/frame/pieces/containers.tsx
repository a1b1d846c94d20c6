/** Cards and the responsive grid. */
import { Box, Card, type CardProps } from "@mantine/core";
import type { ReactNode } from "react";
import { space } from "../theme";

/** A bordered card; `muted` gives the quieter background; `padding` is a spacing step. */
export function Panel({ children, muted = false, padding, ...rest }: { children: ReactNode; muted?: boolean; padding?: number } & Omit<CardProps, "padding" | "children">) {
  return (
    <Card
      withBorder
      radius="md"
      padding={padding === undefined ? 0 : space(padding)}
      bg={muted ? "var(--mantine-color-default-hover)" : undefined}
      shadow={muted ? undefined : "xs"}
      data-muted={muted || undefined}
      {...rest}
    >
      {children}
    </Card>
  );
}

/** A muted card, as used for notes and notices. */
export function MutedCard({ children, padding = 4 }: { children: ReactNode; padding?: number }) {
  return (
    <Panel muted padding={padding}>
      {children}
    </Panel>
  );
}

/**
 * A responsive grid of up to `columns` columns, each at least `minWidth`
 * pixels wide: as many columns as fit, never more than `columns`, one when
 * even one does not fit. `gap` is a spacing step.
 */
export function AutoGrid({ columns, minWidth, gap = 3, children }: { columns: number; minWidth: number; gap?: number; children: ReactNode }) {
  const gapCss = space(gap);
  const track = `minmax(min(100%, max(${minWidth}px, calc((100% - ${columns - 1} * ${gapCss}) / ${columns}))), 1fr)`;
  return (
    <Box data-grid-columns={columns} style={{ display: "grid", gap: gapCss, gridTemplateColumns: `repeat(auto-fill, ${track})` }}>
      {children}
    </Box>
  );
}
