/**
 * The fan curve drawn in SVG at its real size: the axes, the "automatic
 * below" band, the line, the live temperature and fan speed, and the points.
 * A point moves by dragging or with the arrow keys (Shift: by 5) and goes
 * with Delete or Backspace; a click on an empty spot of the plot adds one.
 */
import { Box } from "@mantine/core";
import { useEffect, useLayoutEffect, useRef, useState, type PointerEvent } from "react";
import type { FanCurvePoint } from "../../client";
import { useSelected, type Readable } from "../../frame/observable";
import type { LiveView } from "../../frame/pageProps";
import { CHART_FALLBACK_WIDTH, CHART_HEIGHT, PCT_TICKS, TEMP_TICKS, chartFrame, linePath } from "./curveChart";
import { addPointAt, movePoint, nudgePoint, pointKeyAction, removePoint, type SpeedRange } from "./curveEditing";

const LINE = "var(--mantine-color-bright)";
const GRID = "var(--mantine-color-default-border)";
const MUTED_TEXT = "var(--mantine-color-dimmed)";
const BAND = "var(--mantine-color-default-hover)";
const LIVE = "var(--mantine-color-blue-light-color)";

export interface CurveChartProps {
  points: FanCurvePoint[];
  autoBelowC: number;
  range: SpeedRange;
  /** The live sample; the chart marks its temperature and fan speed (and alone re-renders for them). */
  live: Readable<LiveView>;
  disabled: boolean;
  onChange: (points: FanCurvePoint[]) => void;
  /** The id of the text that explains the keys. */
  hintId: string;
}

/** The chart's width in pixels, following its box. */
function useWidth() {
  const ref = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(CHART_FALLBACK_WIDTH);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => {
      const next = Math.floor(el.getBoundingClientRect().width);
      if (next > 0) setWidth(next);
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  return { ref, width };
}

export function CurveChart({ points, autoBelowC, range, live, disabled, onChange, hintId }: CurveChartProps) {
  const { ref, width } = useWidth();
  const tempC = useSelected(live, (state) => state.data?.temperatureC ?? null);
  const fanPct = useSelected(live, (state) => state.data?.fanPct ?? null);
  const frame = chartFrame(width, CHART_HEIGHT);
  const { plot, xOf, yOf } = frame;
  const svg = useRef<SVGSVGElement>(null);
  const handles = useRef<(SVGGElement | null)[]>([]);
  const focusNext = useRef<number | null>(null);
  const [dragging, setDragging] = useState<number | null>(null);
  const [focused, setFocused] = useState<number | null>(null);

  // After an add or a removal the focus goes to the new point, or to the removed one's neighbour.
  useEffect(() => {
    if (focusNext.current === null) return;
    handles.current[focusNext.current]?.focus();
    focusNext.current = null;
  });

  const valueOf = (event: PointerEvent) => {
    const box = svg.current!.getBoundingClientRect();
    return frame.valueAt(event.clientX - box.left, event.clientY - box.top);
  };

  const addAt = (event: PointerEvent<SVGRectElement>) => {
    if (disabled) return;
    const spot = valueOf(event);
    const added = addPointAt(points, spot.tempC, spot.pct, range);
    if (!added) return;
    focusNext.current = added.index;
    onChange(added.points);
  };

  const band = Math.min(Math.max(autoBelowC, 0), 110);
  const bandRight = xOf(band);
  const liveX = tempC === null ? null : xOf(Math.min(Math.max(tempC, 0), 110));
  const liveLabel = tempC === null ? null : `Now ${Math.round(tempC)} °C${fanPct === null ? "" : ` · ${Math.round(fanPct)}%`}`;
  const liveOnLeft = liveX !== null && liveX > (plot.left + plot.right) / 2;

  return (
    <Box ref={ref} style={{ width: "100%" }}>
      <svg
        ref={svg}
        width={width}
        height={CHART_HEIGHT}
        viewBox={`0 0 ${width} ${CHART_HEIGHT}`}
        role="group"
        aria-label="Fan curve chart: fan speed against temperature"
        style={{ display: "block", touchAction: "none", userSelect: "none", overflow: "visible" }}
        fontSize={11}
      >
        {band > 0 ? (
          <g aria-hidden="true">
            <rect x={plot.left} y={plot.top} width={bandRight - plot.left} height={plot.bottom - plot.top} fill={BAND} />
            <line x1={bandRight} x2={bandRight} y1={plot.top} y2={plot.bottom} stroke={MUTED_TEXT} strokeDasharray="3 3" />
            {bandRight - plot.left >= 64 ? (
              <text x={plot.left + 6} y={plot.top + 14} fill="currentColor" style={{ color: MUTED_TEXT }}>
                Automatic
              </text>
            ) : null}
          </g>
        ) : null}

        <g aria-hidden="true">
          {PCT_TICKS.map((pct) => (
            <g key={`p${pct}`}>
              <line x1={plot.left} x2={plot.right} y1={yOf(pct)} y2={yOf(pct)} stroke={GRID} />
              <text x={plot.left - 6} y={yOf(pct) + 4} textAnchor="end" fill="currentColor" style={{ color: MUTED_TEXT }}>
                {`${pct}%`}
              </text>
            </g>
          ))}
          {TEMP_TICKS.map((tempC) => (
            <g key={`t${tempC}`}>
              <line x1={xOf(tempC)} x2={xOf(tempC)} y1={plot.bottom} y2={plot.bottom + 4} stroke={MUTED_TEXT} />
              <text x={xOf(tempC)} y={plot.bottom + 17} textAnchor="middle" fill="currentColor" style={{ color: MUTED_TEXT }}>
                {tempC}
              </text>
            </g>
          ))}
          <text x={(plot.left + plot.right) / 2} y={plot.bottom + 35} textAnchor="middle" fill="currentColor" style={{ color: MUTED_TEXT }}>
            Temperature (°C)
          </text>
        </g>

        <rect
          x={plot.left}
          y={plot.top}
          width={plot.right - plot.left}
          height={plot.bottom - plot.top}
          fill="transparent"
          style={{ cursor: disabled ? "default" : "crosshair" }}
          onClick={(event) => addAt(event as unknown as PointerEvent<SVGRectElement>)}
          data-testid="curve-plot"
        />

        <path d={linePath(frame, points)} fill="none" stroke={LINE} strokeWidth={2} strokeLinejoin="round" pointerEvents="none" aria-hidden="true" />

        {liveX !== null ? (
          <g aria-hidden="true" pointerEvents="none" data-testid="curve-live">
            <line x1={liveX} x2={liveX} y1={plot.top} y2={plot.bottom} stroke={LIVE} strokeWidth={1.5} strokeDasharray="4 3" />
            {fanPct !== null ? <circle cx={liveX} cy={yOf(Math.min(Math.max(fanPct, 0), 100))} r={4.5} fill={LIVE} /> : null}
            <text x={liveX + (liveOnLeft ? -6 : 6)} y={plot.top + 14} textAnchor={liveOnLeft ? "end" : "start"} fill="currentColor" fontWeight={600}>
              {liveLabel}
            </text>
          </g>
        ) : null}

        {points.map((point, index) => (
          <g
            key={index}
            ref={(el) => {
              handles.current[index] = el;
            }}
            transform={`translate(${xOf(point.tempC)} ${yOf(point.pct)})`}
            tabIndex={disabled ? -1 : 0}
            role="button"
            aria-roledescription="curve point"
            aria-label={`Point ${index + 1}: ${point.tempC} °C, ${point.pct}%`}
            aria-describedby={hintId}
            aria-disabled={disabled || undefined}
            data-curve-point={index}
            style={{
              cursor: disabled ? "default" : dragging === index ? "grabbing" : "grab",
              outline: focused === index ? `2px solid ${LINE}` : "none",
              outlineOffset: 2,
            }}
            onFocus={() => setFocused(index)}
            onBlur={() => setFocused((current) => (current === index ? null : current))}
            onPointerDown={(event) => {
              if (disabled || event.button !== 0) return;
              event.preventDefault();
              event.stopPropagation();
              event.currentTarget.setPointerCapture?.(event.pointerId);
              event.currentTarget.focus();
              setDragging(index);
            }}
            onPointerMove={(event) => {
              if (dragging !== index) return;
              const spot = valueOf(event);
              onChange(movePoint(points, index, spot.tempC, spot.pct, range));
            }}
            onPointerUp={() => setDragging(null)}
            onPointerCancel={() => setDragging(null)}
            onKeyDown={(event) => {
              const action = pointKeyAction(event.key, event.shiftKey);
              if (disabled || action === null) return;
              event.preventDefault();
              if ("move" in action) {
                onChange(nudgePoint(points, index, action.move[0], action.move[1], range));
                return;
              }
              const rest = removePoint(points, index);
              if (!rest) return;
              focusNext.current = Math.min(index, rest.length - 1);
              onChange(rest);
            }}
          >
            <circle r={14} fill="transparent" />
            <circle r={6} fill="var(--mantine-color-body)" stroke={LINE} strokeWidth={2.5} />
          </g>
        ))}
      </svg>
    </Box>
  );
}
