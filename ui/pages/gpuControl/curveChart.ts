/**
 * The fan curve chart's geometry: where a temperature and a speed sit on a
 * chart of a given size in pixels, the way back from a pointer position, the
 * axes' ticks and the line, drawn flat beyond the end points. The chart is
 * drawn at its real size, so its text keeps one size at every width.
 */
import { CURVE_TEMP_MAX, CURVE_TEMP_MIN, type FanCurvePoint } from "../../client";

export const CHART_HEIGHT = 240;
/** The width drawn before the chart's own width is known. */
export const CHART_FALLBACK_WIDTH = 520;
/** Room for the axes' labels around the plot. */
const MARGIN = { left: 44, right: 16, top: 16, bottom: 42 } as const;

export const TEMP_TICKS = [0, 20, 40, 60, 80, 100] as const;
export const PCT_TICKS = [0, 25, 50, 75, 100] as const;

export interface ChartFrame {
  width: number;
  height: number;
  plot: { left: number; right: number; top: number; bottom: number };
  xOf: (tempC: number) => number;
  yOf: (pct: number) => number;
  /** The temperature and speed at a spot, rounded and held inside the axes. */
  valueAt: (x: number, y: number) => FanCurvePoint;
  /** Whether a spot lies on the plot (with `slack` pixels around it). */
  onPlot: (x: number, y: number, slack?: number) => boolean;
}

export function chartFrame(width: number, height = CHART_HEIGHT): ChartFrame {
  const plot = { left: MARGIN.left, right: Math.max(MARGIN.left + 1, width - MARGIN.right), top: MARGIN.top, bottom: height - MARGIN.bottom };
  const span = CURVE_TEMP_MAX - CURVE_TEMP_MIN;
  const xOf = (tempC: number) => plot.left + ((tempC - CURVE_TEMP_MIN) / span) * (plot.right - plot.left);
  const yOf = (pct: number) => plot.bottom - (pct / 100) * (plot.bottom - plot.top);
  const valueAt = (x: number, y: number): FanCurvePoint => {
    const tempC = CURVE_TEMP_MIN + ((x - plot.left) / (plot.right - plot.left)) * span;
    const pct = ((plot.bottom - y) / (plot.bottom - plot.top)) * 100;
    return {
      tempC: Math.min(Math.max(Math.round(tempC), CURVE_TEMP_MIN), CURVE_TEMP_MAX),
      pct: Math.min(Math.max(Math.round(pct), 0), 100),
    };
  };
  const onPlot = (x: number, y: number, slack = 0) =>
    x >= plot.left - slack && x <= plot.right + slack && y >= plot.top - slack && y <= plot.bottom + slack;
  return { width, height, plot, xOf, yOf, valueAt, onPlot };
}

/** The curve's line across the whole temperature axis. */
export function linePath(frame: ChartFrame, points: readonly FanCurvePoint[]): string {
  if (points.length === 0) return "";
  const corners = [
    { tempC: CURVE_TEMP_MIN, pct: points[0].pct },
    ...points,
    { tempC: CURVE_TEMP_MAX, pct: points[points.length - 1].pct },
  ];
  return corners.map((p, i) => `${i === 0 ? "M" : "L"}${frame.xOf(p.tempC).toFixed(1)} ${frame.yOf(p.pct).toFixed(1)}`).join(" ");
}
