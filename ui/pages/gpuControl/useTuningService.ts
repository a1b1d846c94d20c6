/**
 * The tuning service's record for GPU Control: read on mount, read again on
 * request, and replaced by the record a write answers with. Shared by the
 * "Apply at startup" card and the fan card, which shows the service's curve.
 */
import { useCallback, useEffect, useState } from "react";
import { tuningService, type TuningServiceState } from "../../client";

export interface TuningServiceView {
  state: TuningServiceState | null;
  reload: () => Promise<void>;
  /** Takes the record a write answered with. */
  set: (state: TuningServiceState) => void;
}

export function useTuningService(): TuningServiceView {
  const [state, setState] = useState<TuningServiceState | null>(null);
  const reload = useCallback(async () => {
    try {
      setState(await tuningService());
    } catch {
      // The command never fails in the app; a broken bridge leaves the record as it was.
    }
  }, []);
  useEffect(() => {
    void reload();
  }, [reload]);
  return { state, reload, set: setState };
}
