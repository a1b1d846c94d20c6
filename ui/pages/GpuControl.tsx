/**
 * GPU Control: the power limit, persistence mode, fan, clock offsets and
 * clock lock of the first GPU. Every slider range and every control's
 * availability comes from the `gpu_control` record; after each successful
 * write the record is read again, so the page shows what the GPU reports.
 * The cards live in ./gpuControl; this page holds the pending values and the
 * apply flow, and lays the cards out.
 */
import { BoltIcon, CpuChipIcon, FireIcon, ShieldExclamationIcon } from "@heroicons/react/24/outline";
import { useEffect, useRef, useState } from "react";
import { failureText, formatNumber, type GpuControlStatus } from "../client";
import type { GpuControlProps } from "../frame/pageProps";
import { ActionNotice, AutoGrid, ErrorNotice, PageHeader, Panel, StatCard, Supporting, ToneBadge } from "../frame/pieces";
import type { ControlCardProps } from "./gpuControl/cardProps";
import { CapabilitiesCard } from "./gpuControl/CapabilitiesCard";
import { ClockLockCard } from "./gpuControl/ClockLockCard";
import { FanCard } from "./gpuControl/FanCard";
import { KeepAnnouncer, KeepNotice, announcement } from "./gpuControl/KeepNotice";
import { OffsetsCard } from "./gpuControl/OffsetsCard";
import { PowerCard } from "./gpuControl/PowerCard";
import { ResetButton } from "./gpuControl/ResetButton";
import { StartupCard } from "./gpuControl/StartupCard";
import {
  PENDING_BEFORE_RECORD,
  accessLabel,
  appliedMessage,
  fanState,
  followRecord,
  offsetOrDash,
  type ActionKey,
  type Asked,
  type PendingControl,
} from "./gpuControl/state";
import { useTuningPending } from "./gpuControl/useTuningPending";

export { APPLIED_MESSAGE, PENDING_BEFORE_RECORD, followRecord, type ActionKey, type PendingControl } from "./gpuControl/state";

const EYEBROW = "Live hardware control";
const TITLE = "GPU Control";

/** The result notice; a success keeps what was asked, to compare with the re-read record. */
type Notice = { tone: "success"; asked: Asked | null } | { tone: "error"; message: string };

export default function GpuControlPage({ control }: GpuControlProps) {
  const record = control.data;
  const [pending, setPending] = useState<PendingControl>(() =>
    record ? followRecord(PENDING_BEFORE_RECORD, record, true) : PENDING_BEFORE_RECORD,
  );
  const [seen, setSeen] = useState<GpuControlStatus | null>(record);
  const [lockTaken, setLockTaken] = useState(record !== null);
  const [busy, setBusy] = useState<ActionKey | null>(null);
  const [notice, setNotice] = useState<Notice | null>(null);
  const running = useRef(false);
  // A clock change waiting for Keep or Revert; when it stops waiting the GPU is read again.
  const tuning = useTuningPending(() => control.reload());
  const [announced, setAnnounced] = useState("");
  // Announced once per change, not at every second of the countdown.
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

  const run = (key: ActionKey, send: () => Promise<void>, asked?: Asked) => {
    if (running.current) return;
    running.current = true;
    setBusy(key);
    setNotice(null);
    void (async () => {
      try {
        try {
          await send();
        } catch (error) {
          setNotice({ tone: "error", message: failureText(error) });
          return;
        } finally {
          // An offset or lock change may now wait for Keep (or one waits that refused this one).
          await tuning.refresh();
        }
        await control.reload();
        setNotice({ tone: "success", asked: asked ?? null });
      } finally {
        running.current = false;
        setBusy(null);
      }
    })();
  };

  // Keep or Revert: the page's notice says when either fails (for instance a Keep that came
  // after the backend had reverted).
  const confirm = (key: "keep" | "revert", act: () => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    setBusy(key);
    setNotice(null);
    void (async () => {
      try {
        await act();
      } catch (error) {
        setNotice({ tone: "error", message: failureText(error) });
      } finally {
        running.current = false;
        setBusy(null);
      }
    })();
  };

  const set = (patch: Partial<PendingControl>) => setPending((previous) => ({ ...previous, ...patch }));
  const cardProps: ControlCardProps = { status, pending, set, busy, canWrite, run };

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
          onKeep={() => confirm("keep", tuning.keep)}
          onRevert={() => confirm("revert", tuning.revert)}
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
          onDismiss={() => setNotice(null)}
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
          detail={fanState(status)}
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
        <PowerCard {...cardProps} />
        <FanCard {...cardProps} />
      </AutoGrid>
      <OffsetsCard {...cardProps} />
      <ClockLockCard {...cardProps} />
      <StartupCard busy={busy} waiting={tuning.pending !== null} run={run} />
      <CapabilitiesCard />
    </>
  );
}
