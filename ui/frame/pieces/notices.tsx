/** Notices: a read failure and the outcome of an action. */
import { Group } from "../layout";
import { XMarkIcon } from "@heroicons/react/24/outline";
import { useEffect, useRef } from "react";
import { space } from "../theme";
import { ToneBadge } from "./badges";
import { RigButton } from "./buttons";
import { MutedCard } from "./containers";
import { Supporting } from "./text";

/**
 * Brings a notice that has just appeared, or changed, into view when it is
 * out of sight, for instance above the control that caused it.
 */
function useShownInView(key: string) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof el.scrollIntoView !== "function") return;
    const box = el.getBoundingClientRect();
    const header = document.querySelector('[data-testid="top-bar"]')?.getBoundingClientRect().bottom ?? 0;
    if (box.top < header || box.bottom > window.innerHeight) el.scrollIntoView({ block: "nearest", behavior: "smooth" });
  }, [key]);
  return ref;
}

/** A read failure: an error badge naming the subject and the message. */
export function ErrorNotice({ subject, message }: { subject: string; message: string }) {
  return (
    <MutedCard>
      <Group gap={space(3)} wrap="nowrap" align="flex-start" role="alert" aria-atomic="true">
        <ToneBadge tone="error">{subject}</ToneBadge>
        <Supporting>{message}</Supporting>
      </Group>
    </MutedCard>
  );
}

export interface ActionNoticeProps {
  tone: "success" | "error";
  /** The word on the badge; for the error tone it is always "Action failed". */
  label?: string;
  message: string;
  onDismiss: () => void;
}

/** The outcome of an action, with a "Dismiss" button. */
export function ActionNotice({ tone, label, message, onDismiss }: ActionNoticeProps) {
  const ref = useShownInView(`${tone}:${message}`);
  return (
    <MutedCard>
      <Group
        ref={ref}
        data-notice
        justify="space-between"
        wrap="nowrap"
        gap={space(3)}
        role={tone === "error" ? "alert" : "status"}
        aria-atomic="true"
      >
        <Group gap={space(3)} wrap="nowrap" style={{ minWidth: 0 }}>
          <ToneBadge tone={tone}>{tone === "error" ? "Action failed" : (label ?? "Done")}</ToneBadge>
          <Supporting>{message}</Supporting>
        </Group>
        <RigButton variant="ghost" size="small" icon={XMarkIcon} onClick={onDismiss}>
          Dismiss
        </RigButton>
      </Group>
    </MutedCard>
  );
}
