/**
 * The "Apply at startup" card: the switch that has the tuning service apply
 * the confirmed settings at boot and after resume, and the service's state.
 * When the service held the clocks back because the driver changed, the saved
 * clocks can be applied again; they then wait for Keep like any clock change,
 * and are saved for startup again with the button below them.
 */
import { Group, Stack } from "@mantine/core";
import { ArrowPathIcon } from "@heroicons/react/24/outline";
import { formatDate, formatTime, setApplyAtStartup, setClockLock, setClockOffsets, type TuningServiceState } from "../../client";
import { formatOffset } from "../../client/format-tuning";
import { CardHead } from "../../frame/cardPieces";
import { MutedCard, Panel, RigButton, Strong, Supporting, ToneBadge } from "../../frame/pieces";
import { RigSwitch } from "../../frame/pieces/controls";
import { space } from "../../frame/theme";
import type { ActionKey } from "./state";
import type { TuningServiceView } from "./useTuningService";

export const NO_ROUTE_REASON = "Applying at startup needs the installed Quorvanel helper (passwordless, or through polkit).";
export const DRIVER_CHANGED = "The driver changed since you confirmed these clocks";

export interface StartupCardProps {
  service: TuningServiceView;
  busy: ActionKey | null;
  /** A clock change waits for Keep or Revert. */
  waiting: boolean;
  /** The page's apply flow. */
  run: (key: ActionKey, send: () => Promise<void>) => void;
}

const when = (seconds: number) => `${formatDate(seconds)} ${formatTime(seconds)}`;

function serviceLine(state: TuningServiceState): string {
  if (state.appliedAt === null) return state.running ? "Running; nothing applied yet." : "Not running.";
  const base = `Applied ${when(state.appliedAt)}.`;
  const count = state.reapplied ?? 0;
  if (count === 0) return `${base} The driver has kept every value since.`;
  const last = state.lastReapplied ? ` (last ${when(state.lastReapplied.at)})` : "";
  return `${base} Applied again ${count} ${count === 1 ? "time" : "times"} after the driver dropped a value${last}.`;
}

export function StartupCard({ service, busy, waiting, run }: StartupCardProps) {
  const { state, reload, set: setState } = service;

  const isBusy = busy !== null;
  const canSwitch = state?.adminAvailable === true && state.enabled !== null;
  const saved = state?.saved ?? null;
  const heldBack = state !== null && state.heldBack.length > 0 && state.heldBackReason !== null;
  const savedOffsets = saved && saved.coreOffsetMhz !== null && saved.memoryOffsetMhz !== null ? { core: saved.coreOffsetMhz, memory: saved.memoryOffsetMhz } : null;
  const savedLock = saved?.clockLock ?? null;
  const reapplyReady = canSwitch && !isBusy && !waiting;

  const toggle = (enabled: boolean) => {
    if (!canSwitch) return;
    run("startup", async () => {
      try {
        setState(await setApplyAtStartup(enabled));
      } catch (error) {
        await reload();
        throw error;
      }
    });
  };

  return (
    <Panel padding={5} aria-label="Apply at startup">
      <Stack gap={space(3)}>
        <CardHead
          icon={ArrowPathIcon}
          title="Apply at startup"
          badge={state?.running ? <ToneBadge tone="success">Service running</ToneBadge> : undefined}
        />
        <RigSwitch
          label="Apply at startup"
          description="Applies the confirmed power limit, persistence mode, clock offsets, clock lock and fan at boot and after every resume, and keeps them in place while the computer runs."
          checked={state?.enabled === true}
          onChange={toggle}
          loading={busy === "startup"}
          disabled={!canSwitch || isBusy}
          disabledMessage={state === null ? undefined : !state.adminAvailable ? NO_ROUTE_REASON : state.enabled === null ? "systemd could not say whether the service is enabled." : undefined}
        />
        {state !== null && !state.adminAvailable ? <Supporting>{NO_ROUTE_REASON}</Supporting> : null}
        {state === null ? <Supporting>Reading the tuning service…</Supporting> : <Supporting>{serviceLine(state)}</Supporting>}
        {state?.error ? (
          <Supporting>
            <Strong>Service error:</Strong> {state.error}
          </Supporting>
        ) : null}
        {heldBack ? (
          <MutedCard>
            <Stack gap={space(2)}>
              <Supporting fw={600}>{DRIVER_CHANGED}</Supporting>
              <Supporting>
                The power limit, persistence mode and fan still apply; the clocks wait until you test them on this driver. Apply them again, keep
                them when the card runs well, then save them for startup.
                {savedOffsets ? ` Saved offsets: core ${formatOffset(savedOffsets.core, "MHz")}, memory ${formatOffset(savedOffsets.memory, "MHz")}.` : ""}
                {savedLock ? ` Saved clock lock: ${savedLock.minMhz}–${savedLock.maxMhz} MHz.` : ""}
              </Supporting>
              <Group gap={space(2)} wrap="wrap">
                {savedOffsets || !savedLock ? (
                  <RigButton
                    variant="primary"
                    loading={busy === "reapply-offsets"}
                    disabled={!reapplyReady || savedOffsets === null}
                    onClick={() => savedOffsets && run("reapply-offsets", () => setClockOffsets(savedOffsets.core, savedOffsets.memory))}
                  >
                    Apply the clocks again
                  </RigButton>
                ) : null}
                {savedLock ? (
                  <RigButton
                    variant={savedOffsets ? "secondary" : "primary"}
                    loading={busy === "reapply-lock"}
                    disabled={!reapplyReady}
                    onClick={() => run("reapply-lock", () => setClockLock(savedLock.minMhz, savedLock.maxMhz))}
                  >
                    {savedOffsets ? "Apply the clock lock again" : "Apply the clocks again"}
                  </RigButton>
                ) : null}
                <RigButton variant="secondary" loading={busy === "startup"} disabled={!reapplyReady} onClick={() => toggle(true)}>
                  Save for startup
                </RigButton>
              </Group>
            </Stack>
          </MutedCard>
        ) : null}
      </Stack>
    </Panel>
  );
}
