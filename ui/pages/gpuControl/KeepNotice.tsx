/**
 * "Keep these settings?": the clock change waiting for Keep or Revert, with
 * the seconds left before the backend reverts it. The announcement for screen
 * readers is a separate live region, filled once per change, so the countdown
 * is not read out every second.
 */
import { Group, Stack, VisuallyHidden } from "@mantine/core";
import { ClockIcon } from "@heroicons/react/24/outline";
import type { PendingTuning } from "../../client";
import { formatOffset } from "../../client/format-tuning";
import { CardHead } from "../../frame/cardPieces";
import { Panel, RigButton, Supporting, ToneBadge } from "../../frame/pieces";
import { space } from "../../frame/theme";
import type { ActionKey } from "./state";

export const KEEP_TITLE = "Keep these settings?";

const lockText = (lock: { minMhz: number; maxMhz: number } | null) =>
  lock === null ? "no lock (automatic boost)" : `${lock.minMhz}–${lock.maxMhz} MHz`;

/** What changed, in one line: the new values, then the earlier ones. */
export function pendingSummary(pending: PendingTuning): string {
  if (pending.kind === "offsets") {
    const { current: now, previous: before } = pending;
    return `Clock offsets: core ${formatOffset(now.core, "MHz")}, memory ${formatOffset(now.memory, "MHz")}. Before: core ${formatOffset(
      before.core,
      "MHz",
    )}, memory ${formatOffset(before.memory, "MHz")}.`;
  }
  return `Clock lock: ${lockText(pending.current)}. Before: ${lockText(pending.previous)}.`;
}

/** The text the live region reads once, when a change starts waiting. */
export const announcement = (pending: PendingTuning) =>
  `${KEEP_TITLE} Reverting in ${pending.secondsLeft} s unless you press Keep. ${pendingSummary(pending)}`;

export function KeepNotice({
  pending,
  secondsLeft,
  busy,
  onKeep,
  onRevert,
}: {
  pending: PendingTuning;
  secondsLeft: number;
  busy: ActionKey | null;
  onKeep: () => void;
  onRevert: () => void;
}) {
  return (
    <Panel padding={5} aria-label={KEEP_TITLE} data-keep-notice>
      <Stack gap={space(3)}>
        <CardHead icon={ClockIcon} title={KEEP_TITLE} badge={<ToneBadge tone="warning">{`Reverting in ${secondsLeft} s`}</ToneBadge>} />
        <Supporting>{pendingSummary(pending)}</Supporting>
        <Supporting>If the screen froze or a game crashed, do nothing: the earlier clocks come back by themselves.</Supporting>
        <Group gap={space(2)} wrap="wrap">
          <RigButton variant="primary" loading={busy === "keep"} disabled={busy !== null} onClick={onKeep}>
            Keep
          </RigButton>
          <RigButton variant="secondary" loading={busy === "revert"} disabled={busy !== null} onClick={onRevert}>
            Revert
          </RigButton>
        </Group>
      </Stack>
    </Panel>
  );
}

/** Always in the page, so that text put into it is announced. */
export function KeepAnnouncer({ text }: { text: string }) {
  return (
    <VisuallyHidden aria-live="polite" aria-atomic="true" data-keep-announcer>
      {text}
    </VisuallyHidden>
  );
}
