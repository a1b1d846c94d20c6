/** Cards and the responsive grid. */
import { Card, type CardProps } from "@mantine/core";
import { Box } from "../layout";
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

/** The column counts a grid of `columns` may take: halving while even, then one. */
function balancedCounts(columns: number): number[] {
  const counts = [columns];
  while (counts[counts.length - 1] % 2 === 0 && counts[counts.length - 1] > 2) counts.push(counts[counts.length - 1] / 2);
  if (counts[counts.length - 1] !== 1) counts.push(1);
  return counts;
}

/**
 * A responsive grid of up to `columns` columns, each at least `minWidth`
 * pixels wide, in balanced rows: a grid of four shows 4, 2 + 2 or one
 * column, never 3 + 1. The most columns of the allowed counts that fit, one
 * when even one does not fit. `gap` is a spacing step.
 */
export function AutoGrid({ columns, minWidth, gap = 3, children }: { columns: number; minWidth: number; gap?: number; children: ReactNode }) {
  const gapCss = space(gap);
  // The track's least width is the width of n columns for the largest allowed n whose columns
  // are at least minWidth wide; auto-fill then makes exactly n of them. Each choice is made in
  // CSS: (minWidth − width) × 1e5 is hugely positive when width is too narrow, else negative.
  const widthOf = (n: number) => `((100% - ${n - 1} * ${gapCss}) / ${n} - 0.1px)`;
  const counts = balancedCounts(columns);
  let least = "100%";
  for (const n of counts.slice(0, -1).reverse()) {
    least = `max(${widthOf(n)}, min(${least}, (${minWidth}px - ${widthOf(n)}) * 100000))`;
  }
  const track = `minmax(min(100%, calc(${least})), 1fr)`;
  return (
    <Box data-grid-columns={columns} style={{ display: "grid", gap: gapCss, gridTemplateColumns: `repeat(auto-fill, ${track})` }}>
      {children}
    </Box>
  );
}
