/**
 * GPU Control: the power limit, persistence mode, fan, clock offsets and
 * clock lock of the first GPU. Every slider range and every control's
 * availability comes from the `gpu_control` record; after each successful
 * write the record is read again, so the page shows what the GPU reports.
 * The cards live in ./gpuControl, and so do the apply flow and the records
 * the page reads besides the GPU's; this page holds the pending values and
 * lays the cards out.
 */
import { BoltIcon, CpuChipIcon, FireIcon, ShieldExclamationIcon } from "@heroicons/react/24/outline";
import { useState } from "react";
import { formatNumber, type GpuControlStatus } from "../client";
import type { GpuControlProps } from "../frame/pageProps";
import { ActionNotice, AutoGrid, ErrorNotice, PageHeader, Panel, StatCard, Supporting, ToneBadge } from "../frame/pieces";
import type { ControlCardProps } from "./gpuControl/cardProps";
import { CapabilitiesCard } from "./gpuControl/CapabilitiesCard";
import { ClockLockCard } from "./gpuControl/ClockLockCard";
import { FanCard } from "./gpuControl/FanCard";
import { KeepAnnouncer, KeepNotice } from "./gpuControl/KeepNotice";
import { OffsetsCard } from "./gpuControl/OffsetsCard";
import { PowerCard } from "./gpuControl/PowerCard";
import { ResetButton } from "./gpuControl/ResetButton";
import { StartupCard } from "./gpuControl/StartupCard";
import { fanModeShown } from "./gpuControl/fanMode";
import {
  PENDING_BEFORE_RECORD,
  accessLabel,
  appliedMessage,
  fanState,
  followRecord,
  offsetOrDash,
  type PendingControl,
} from "./gpuControl/state";
import { useApplyFlow } from "./gpuControl/useApplyFlow";
import { useKeepAnnouncement } from "./gpuControl/useKeepAnnouncement";
import { useTuningPending } from "./gpuControl/useTuningPending";
import { useTuningService } from "./gpuControl/useTuningService";

export { APPLIED_MESSAGE, PENDING_BEFORE_RECORD, followRecord, type ActionKey, type PendingControl } from "./gpuControl/state";

const EYEBROW = "Live hardware control";
const TITLE = "GPU Control";

export default function GpuControlPage({ control, live }: GpuControlProps) {
  const record = control.data;
  const [pending, setPending] = useState<PendingControl>(() =>
    record ? followRecord(PENDING_BEFORE_RECORD, record, true) : PENDING_BEFORE_RECORD,
  );
  const [seen, setSeen] = useState<GpuControlStatus | null>(record);
  const [lockTaken, setLockTaken] = useState(record !== null);
  // A clock change waiting for Keep or Revert; when it stops waiting the GPU is read again.
  const tuning = useTuningPending(() => control.reload());
  const service = useTuningService();
  // An offset or lock change may now wait for Keep (or one waits that refused this one).
  const flow = useApplyFlow(tuning.refresh, control.reload);
  const { busy, notice, run } = flow;
  const announced = useKeepAnnouncement(tuning);

  // Every record the resource delivers resets the pending values.
  if (record !== seen) {
    setSeen(record);
    if (record) {
      setPending((previous) => followRecord(previous, record, !lockTaken));
      setLockTaken(true);
    }
  }

  if (!record) {
    return (
      <>
        <KeepAnnouncer text={announced} />
        <PageHeader eyebrow={EYEBROW} title={TITLE} description="Power, fan, and clock settings exposed by the NVIDIA Linux driver." />
        <Panel padding={5}>
          <Supporting>{control.error ?? (control.loading ? "Reading GPU controls…" : "No GPU control data is available.")}</Supporting>
        </Panel>
      </>
    );
  }

  const status = record;
  const access = accessLabel(status);
  const canWrite = access.canWrite;

  const set = (patch: Partial<PendingControl>) => setPending((previous) => ({ ...previous, ...patch }));
  const cardProps: ControlCardProps = { status, pending, set, busy, canWrite, run };
  const fanMode = pending.fanMode ?? fanModeShown(service.state, status);
  const wide = fanMode === "curve" ? "1 / -1" : undefined;

  return (
    <>
      <PageHeader
        eyebrow={EYEBROW}
        title={TITLE}
        description="Power, fan, and clock settings exposed by the NVIDIA Linux driver. Writes are validated and use the installed Quorvanel helper or polkit."
        actions={
          <>
            <ToneBadge tone={canWrite ? "success" : "warning"}>{access.label}</ToneBadge>
            <ResetButton busy={busy} canWrite={canWrite} run={run} />
          </>
        }
      />

      <KeepAnnouncer text={announced} />
      {control.error !== null ? <ErrorNotice subject="Control" message={control.error} /> : null}
      {tuning.pending ? (
        <KeepNotice
          pending={tuning.pending}
          secondsLeft={tuning.secondsLeft}
          busy={busy}
          onKeep={() => flow.confirm("keep", tuning.keep)}
          onRevert={() => flow.confirm("revert", tuning.revert)}
        />
      ) : null}
      {tuning.outcome ? (
        <ActionNotice
          tone={tuning.outcome.ok ? "success" : "error"}
          label="Reverted"
          message={tuning.outcome.message}
          onDismiss={tuning.dismissOutcome}
        />
      ) : null}
      {notice ? (
        <ActionNotice
          tone={notice.tone}
          label="Applied"
          message={notice.tone === "success" ? appliedMessage(notice.asked, status) : notice.message}
          onDismiss={flow.dismiss}
        />
      ) : null}

      <AutoGrid columns={4} minWidth={190} gap={3}>
        <StatCard
          label="Power limit"
          value={status.powerLimitW === null ? "—" : `${formatNumber(status.powerLimitW)} W`}
          detail={`Default ${formatNumber(status.powerDefaultW)} W`}
          icon={BoltIcon}
        />
        <StatCard
          label="Fan speed"
          value={status.fanSpeedPct === null ? "—" : `${formatNumber(status.fanSpeedPct)}%`}
          detail={fanState(status, service.state)}
          icon={FireIcon}
        />
        <StatCard
          label="Core offset"
          value={offsetOrDash(status.coreOffsetMhz)}
          detail={`Memory ${offsetOrDash(status.memoryOffsetMhz)}`}
          icon={CpuChipIcon}
        />
        <StatCard label="Access" value={access.label} detail={access.detail} icon={ShieldExclamationIcon} />
      </AutoGrid>

      <AutoGrid columns={2} minWidth={320} gap={3}>
        {/* The curve editor takes the whole width; the power card then has a row of its own too. */}
        <div style={{ display: "grid", gridColumn: wide }}>
          <PowerCard {...cardProps} />
        </div>
        <div style={{ display: "grid", gridColumn: wide }}>
          <FanCard {...cardProps} mode={fanMode} service={service} live={live} />
        </div>
      </AutoGrid>
      <OffsetsCard {...cardProps} />
      <ClockLockCard {...cardProps} />
      <StartupCard service={service} busy={busy} waiting={tuning.pending !== null} run={run} />
      <CapabilitiesCard />
    </>
  );
}
