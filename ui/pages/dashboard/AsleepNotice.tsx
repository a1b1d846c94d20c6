/**
 * The Dashboard's calm state while the GPU sleeps. A laptop's discrete GPU
 * powers down when nothing uses it; the live loop then leaves it alone
 * instead of waking it for a reading, and readings resume by themselves once
 * a game or another program uses the GPU again.
 */
import { Group, Stack } from "../../frame/layout";
import { MoonIcon } from "@heroicons/react/24/outline";
import type { GpuSnapshot } from "../../client";
import { Icon, MutedCard, Strong, Supporting } from "../../frame/pieces";
import { space } from "../../frame/theme";

export function AsleepNotice() {
  return (
    <MutedCard padding={4}>
      <Group gap={space(3)} wrap="nowrap" align="flex-start" role="status" aria-label="GPU asleep">
        <Icon icon={MoonIcon} size={20} />
        <Stack gap={space(1)} style={{ minWidth: 0 }}>
          <Strong>GPU asleep</Strong>
          <Supporting>
            The GPU is powered down to save energy because nothing is using it. Reading it now would wake it, so live
            figures pause and come back by themselves when a game or another program starts using the GPU.
          </Supporting>
        </Stack>
      </Group>
    </MutedCard>
  );
}

/**
 * What a sleeping GPU's card shows: the lasting facts of the last reading
 * (name, driver, memory size) without its live figures, which would read as
 * current ones. How much memory is in use is not read while it sleeps either (the figures show
 * it as unknown).
 */
export function asleepSnapshot(snapshot: GpuSnapshot | null): GpuSnapshot | null {
  if (snapshot === null) return null;
  return {
    ...snapshot,
    memoryUsedMb: 0,
    temperatureC: null,
    utilizationPct: null,
    powerW: null,
    fanPct: null,
    pcieGen: null,
    pcieWidth: null,
    coreClockMhz: null,
    memClockMhz: null,
  };
}
