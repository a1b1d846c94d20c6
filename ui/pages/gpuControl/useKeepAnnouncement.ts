/**
 * What the page's live region announces about a clock change: once when it
 * starts waiting for Keep (not at every second of the countdown), and how it
 * ended when the backend reverted it.
 */
import { useEffect, useState } from "react";
import { announcement } from "./KeepNotice";
import type { TuningConfirm } from "./useTuningPending";

export function useKeepAnnouncement(tuning: TuningConfirm): string {
  const [announced, setAnnounced] = useState("");
  const [announcedChange, setAnnouncedChange] = useState("");
  const waitingChange = tuning.pending;
  const changeKey = waitingChange ? JSON.stringify([waitingChange.kind, waitingChange.current, waitingChange.previous]) : "";
  if (waitingChange && changeKey !== announcedChange) {
    setAnnouncedChange(changeKey);
    setAnnounced(announcement(waitingChange));
  } else if (!waitingChange && announcedChange !== "") {
    setAnnouncedChange("");
  }
  useEffect(() => {
    if (tuning.outcome) setAnnounced(tuning.outcome.message);
  }, [tuning.outcome]);
  return announced;
}
