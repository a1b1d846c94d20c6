/** The Dashboard's figures, derived from one GPU snapshot (or none yet). */
import { DASH, formatMegabytes, formatNumber, type GpuSnapshot } from "../../client";

export interface DashboardFigures {
  totalVram: string;
  usedVram: string;
  /** "12% in use", or "Reading telemetry" while the total is unknown. */
  useLine: string;
  temperature: string;
  power: string;
  fan: string;
  pcieLink: string;
  graphicsClock: string;
  /** The big utilisation figure: "9%", or "—%" before the first sample. */
  utilization: string;
}

const present = (value: number | null | undefined): value is number => value !== null && value !== undefined;

/** "1 sample", "0 samples": the noun follows the count. */
export function countOf(count: number, noun: string): string {
  return `${count} ${count === 1 ? noun : `${noun}s`}`;
}

/**
 * The figures of a snapshot. A sleeping GPU is not read, so its memory in use is as unknown as
 * its temperature: only the size of its memory, a lasting fact, still shows.
 */
export function dashboardFigures(snapshot: GpuSnapshot | null, asleep = false): DashboardFigures {
  const total = snapshot?.memoryTotalMb ?? 0;
  const used = snapshot?.memoryUsedMb ?? 0;
  const temperature = snapshot?.temperatureC;
  const power = snapshot?.powerW;
  const fan = snapshot?.fanPct;
  const gen = snapshot?.pcieGen;
  const width = snapshot?.pcieWidth;
  const clock = snapshot?.coreClockMhz;
  return {
    totalVram: formatMegabytes(total),
    usedVram: asleep ? DASH : formatMegabytes(used),
    useLine: asleep ? DASH : total > 0 ? `${formatNumber((used / total) * 100)}% in use` : "Reading telemetry",
    temperature: present(temperature) ? `${formatNumber(temperature)}°C` : DASH,
    power: present(power) ? `${formatNumber(power)} W` : DASH,
    fan: present(fan) ? `${formatNumber(fan)}%` : DASH,
    pcieLink: present(gen) ? `Gen ${gen} × ${present(width) ? width : DASH}` : DASH,
    graphicsClock: present(clock) ? `${clock} MHz` : DASH,
    utilization: `${formatNumber(snapshot?.utilizationPct)}%`,
  };
}
