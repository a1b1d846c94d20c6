/** How the Settings page reads the update status. */
import type { Tone, UpdateStatus } from "../../client";

/** The failure text: the command's own failure first, else the status's `error`; null when there is none. */
export function updateFailure(status: UpdateStatus | null, commandError: string | null): string | null {
  const text = commandError ?? status?.error ?? null;
  return text ? text : null;
}

/** The badge at the top of the Updates card. */
export function updateBadge(status: UpdateStatus | null, commandError: string | null): { tone: Tone; label: string } {
  if (status?.available) return { tone: "info", label: `Update ${status.latest ?? ""}`.trimEnd() };
  if (updateFailure(status, commandError) !== null) return { tone: "warning", label: "Check failed" };
  return { tone: "success", label: "Up to date" };
}
