/**
 * The curve the user is editing. It starts from the saved curve (or the
 * default one when none is saved) and starts over whenever the saved curve
 * changes; Discard goes back to it.
 */
import { useState } from "react";
import type { FanCurve } from "../../client";
import { curveOf, draftFrom, sameCurve, type CurveDraft, type SpeedRange } from "./curveEditing";

export interface CurveDraftView {
  draft: CurveDraft;
  /** Replaces the draft with what `edit` makes of it. */
  edit: (edit: (draft: CurveDraft) => CurveDraft) => void;
  /** The draft differs from where it started. */
  changed: boolean;
  discard: () => void;
}

export function useCurveDraft(saved: FanCurve | null, range: SpeedRange): CurveDraftView {
  const [base, setBase] = useState<FanCurve | null>(saved);
  const [draft, setDraft] = useState<CurveDraft>(() => draftFrom(saved, range));
  if (!sameCurve(saved, base)) {
    setBase(saved);
    setDraft(draftFrom(saved, range));
  }
  const start = draftFrom(base, range);
  return {
    draft,
    edit: (edit) => setDraft((current) => edit(current)),
    changed: !sameCurve(curveOf(draft), curveOf(start)),
    discard: () => setDraft(draftFrom(base, range)),
  };
}
