/** A small area chart of recent values, drawn in the accent colour. */
import { useId } from "react";
import { Supporting } from "../../frame/pieces";
import { ACCENT } from "../../frame/theme";

const WIDTH = 600;
const HEIGHT = 140;
const TOP = 12;
const BOTTOM = 128;

/** Chart coordinates of each value, one decimal each: 0 sits at y 128, the maximum (or more) at y 12. */
export function sparklinePoints(values: readonly number[], maximum: number): string[] {
  const last = values.length - 1;
  return values.map((value, index) => {
    const x = last > 0 ? (index / last) * WIDTH : 0;
    const y = BOTTOM - (Math.min(value, maximum) / maximum) * (BOTTOM - TOP);
    return `${x.toFixed(1)},${y.toFixed(1)}`;
  });
}

export interface SparklineProps {
  values: readonly number[];
  maximum: number;
  label: string;
}

export function Sparkline({ values, maximum, label }: SparklineProps) {
  // Every chart needs its own gradient id; React's ids carry characters that
  // a url(#…) reference would have to escape, so keep only the safe ones.
  const gradientId = `sparkline-fill-${useId().replace(/[^A-Za-z0-9_-]/g, "")}`;
  if (values.length < 2) return <Supporting>Collecting samples…</Supporting>;
  const points = sparklinePoints(values, maximum).join(" ");
  return (
    <svg
      role="img"
      aria-label={label}
      viewBox={`0 0 ${WIDTH} ${HEIGHT}`}
      preserveAspectRatio="none"
      style={{ display: "block", width: "100%", height: "8rem", color: ACCENT }}
    >
      <defs>
        <linearGradient id={gradientId} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0%" stopColor="currentColor" stopOpacity={0.28} />
          <stop offset="100%" stopColor="currentColor" stopOpacity={0} />
        </linearGradient>
      </defs>
      <polygon points={`0,${HEIGHT} ${points} ${WIDTH},${HEIGHT}`} fill={`url(#${gradientId})`} />
      <polyline
        points={points}
        fill="none"
        stroke="currentColor"
        strokeWidth={2.5}
        strokeLinecap="round"
        strokeLinejoin="round"
        vectorEffect="non-scaling-stroke"
      />
    </svg>
  );
}
