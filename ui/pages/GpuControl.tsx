/**
 * GPU Control: the power limit, persistence mode, fan, clock offsets and
 * clock lock of the first GPU. Every slider range and every control's
 * availability comes from the `gpu_control` record; after each successful
 * write the record is read again, so the page shows what the GPU reports.
 */
import { Box, Group, Stack } from "@mantine/core";
import {
  ArrowPathIcon,
  BoltIcon,
  CheckCircleIcon,
  CpuChipIcon,
  FireIcon,
  LockClosedIcon,
  ShieldExclamationIcon,
  XCircleIcon,
} from "@heroicons/react/24/outline";
import { useRef, useState } from "react";
import {
  clearClockLock,
  failureText,
  formatNumber,
  resetGpuTuning,
  setClockLock,
  setClockOffsets,
  setFanControl,
  setPersistence,
  setPowerLimit,
  type GpuControlStatus,
} from "../client";
import { formatOffset, snapToStep } from "../client/format-tuning";
import { CardHead } from "../frame/cardPieces";
import type { GpuControlProps } from "../frame/pageProps";
import {
  ActionNotice,
  AutoGrid,
  ErrorNotice,
  Icon,
  MutedCard,
  PageHeader,
  Panel,
  PlainBadge,
  RigButton,
  RigSlider,
  RigSwitch,
  StatCard,
  Strong,
  Supporting,
  ToneBadge,
} from "../frame/pieces";
import { space } from "../frame/theme";

const EYEBROW = "Live hardware control";
const TITLE = "GPU Control";
export const APPLIED_MESSAGE = "Applied. The values above were re-read from the GPU.";

/** The page's actions; the key names the control that shows the loading state. */
export type ActionKey =
  | "reset"
  | "power"
  | "power-reset"
  | "persistence"
  | "fan"
  | "fan-auto"
  | "offsets"
  | "offsets-reset"
  | "clock-lock"
  | "clock-unlock";

/** Values the user is editing, not yet sent to the GPU. */
export interface PendingControl {
  power: number;
  fanManual: boolean;
  fanTarget: number;
  core: number;
  memory: number;
  lockMin: number;
  lockMax: number;
}

export const PENDING_BEFORE_RECORD: PendingControl = {
  power: 0,
  fanManual: false,
  fanTarget: 30,
  core: 0,
  memory: 0,
  lockMin: 210,
  lockMax: 3000,
};

/**
 * Pending values after a new record. The lock values are taken only from the
 * first record of a visit: the driver reports no active lock, so later they
 * stay as the user left them.
 */
export function followRecord(previous: PendingControl, record: GpuControlStatus, firstRecord: boolean): PendingControl {
  return {
    power: record.powerLimitW ?? record.powerMinW ?? 0,
    fanManual: record.fanManual ?? false,
    fanTarget: record.fanTargetPct ?? record.fanMinPct,
    core: record.coreOffsetMhz ?? 0,
    memory: record.memoryOffsetMhz ?? 0,
    lockMin: firstRecord ? record.clockLockMinMhz : previous.lockMin,
    lockMax: firstRecord ? (record.clockLockMaxMhz ?? record.clockLockMinMhz) : previous.lockMax,
  };
}

interface Notice {
  tone: "success" | "error";
  message: string;
}

function accessLabel(status: GpuControlStatus): { label: string; detail: string; canWrite: boolean } {
  const canWrite = status.adminAvailable || status.passwordless;
  if (status.passwordless) return { label: "Passwordless", detail: "Quorvanel helper installed", canWrite };
  if (canWrite) return { label: "Admin ready", detail: "pkexec / polkit available", canWrite };
  return { label: "Read-only", detail: "pkexec not found", canWrite };
}

function powerRange(status: GpuControlStatus): string {
  if (status.powerMinW === null || status.powerMaxW === null) return "Range unavailable";
  return `${formatNumber(status.powerMinW)}–${formatNumber(status.powerMaxW)} W`;
}

function fanState(status: GpuControlStatus): string {
  if (status.fanManual === null) return "State unavailable";
  return status.fanManual ? "Manual target" : "Automatic curve";
}

const offsetOrDash = (value: number | null) => (value === null ? "—" : formatOffset(value, "MHz"));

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
  const settings = status.settingsAvailable;
  const isBusy = busy !== null;
  const range = powerRange(status);
  const hasPowerRange = status.powerMinW !== null && status.powerMaxW !== null;
  const lockCeiling = status.clockLockMaxMhz ?? status.clockLockMinMhz;
  const lockSupported = status.clockLockMaxMhz !== null;

  const run = async (key: ActionKey, send: () => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    setBusy(key);
    setNotice(null);
    try {
      try {
        await send();
      } catch (error) {
        setNotice({ tone: "error", message: failureText(error) });
        return;
      }
      await control.reload();
      setNotice({ tone: "success", message: APPLIED_MESSAGE });
    } finally {
      running.current = false;
      setBusy(null);
    }
  };

  const set = (patch: Partial<PendingControl>) => setPending((previous) => ({ ...previous, ...patch }));
  /** The control's own message while it is disabled for its own reason; none while only busy. */
  const hint = (enabled: boolean, message: string) => (enabled ? undefined : message);

  const settingsReady = canWrite && settings;
  const fanTargetReady = settingsReady && pending.fanManual;
  const lockReady = canWrite && lockSupported;
  const settingsText = (fallback: string) => status.settingsError ?? fallback;

  return (
    <>
      <PageHeader
        eyebrow={EYEBROW}
        title={TITLE}
        description="Power, fan, and clock settings exposed by the NVIDIA Linux driver. Writes are validated and use the installed Quorvanel helper or polkit."
        actions={
          <>
            <ToneBadge tone={canWrite ? "success" : "warning"}>{access.label}</ToneBadge>
            <RigButton
              variant="secondary"
              icon={ArrowPathIcon}
              loading={busy === "reset"}
              disabled={!canWrite || isBusy}
              onClick={() => void run("reset", resetGpuTuning)}
            >
              Reset tuning
            </RigButton>
          </>
        }
      />

      {control.error !== null ? <ErrorNotice subject="Control" message={control.error} /> : null}
      {notice ? (
        <ActionNotice tone={notice.tone} label="Applied" message={notice.message} onDismiss={() => setNotice(null)} />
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
        <Panel padding={5} aria-label="Power and persistence">
          <Stack gap={space(3)}>
            <CardHead icon={BoltIcon} title="Power and persistence" badge={<PlainBadge>{range}</PlainBadge>} />
            <Supporting>
              Lower the board power limit to cut heat and noise. Higher limits are only available up to the vBIOS ceiling.
            </Supporting>
            {hasPowerRange ? (
              <RigSlider
                label="Board power limit"
                valueText={`${Math.round(pending.power)} W`}
                description={`Default ${formatNumber(status.powerDefaultW)} W · allowed ${range}`}
                value={pending.power}
                min={status.powerMinW as number}
                max={status.powerMaxW as number}
                step={1}
                onChange={(value) => set({ power: snapToStep(value, status.powerMinW as number, status.powerMaxW as number, 1) })}
                disabled={!canWrite || isBusy}
                disabledMessage={hint(canWrite, "Administrator authorization is required to change the power limit.")}
              />
            ) : (
              <Supporting>This driver does not expose a writable power limit.</Supporting>
            )}
            <Group gap={space(2)} wrap="wrap">
              <RigButton
                variant="primary"
                loading={busy === "power"}
                disabled={!canWrite || status.powerMinW === null || isBusy}
                onClick={() => void run("power", () => setPowerLimit(pending.power))}
              >
                Apply power limit
              </RigButton>
              <RigButton
                variant="secondary"
                loading={busy === "power-reset"}
                disabled={!canWrite || status.powerDefaultW === null || isBusy}
                onClick={() => void run("power-reset", () => setPowerLimit(status.powerDefaultW as number))}
              >
                Reset to default
              </RigButton>
            </Group>
            <RigSwitch
              label="Persistence mode"
              description="Keep the NVIDIA kernel module loaded between commands."
              checked={status.persistenceEnabled ?? false}
              onChange={(enabled) => void run("persistence", () => setPersistence(enabled))}
              loading={busy === "persistence"}
              disabled={!canWrite || status.persistenceEnabled === null || isBusy}
            />
          </Stack>
        </Panel>

        <Panel padding={5} aria-label="Fan control">
          <Stack gap={space(3)}>
            <CardHead icon={FireIcon} title="Fan control" badge={<PlainBadge>{`${formatNumber(status.fanSpeedPct)}% now`}</PlainBadge>} />
            <Supporting>Manual control holds a target speed. Automatic returns the fan to the vBIOS curve.</Supporting>
            {!settings ? <Supporting>{settingsText("Fan control needs nvidia-settings and an X11/XWayland display.")}</Supporting> : null}
            <RigSwitch
              label="Manual fan control"
              description="Turn on, choose a target, then apply. Some vBIOSes ignore this."
              checked={pending.fanManual}
              onChange={(on) => set({ fanManual: on })}
              loading={busy === "fan"}
              disabled={!settingsReady || isBusy}
            />
            <RigSlider
              label="Fan target"
              valueText={`${Math.round(pending.fanTarget)}%`}
              description="The driver enforces the fan's minimum safe speed."
              value={pending.fanTarget}
              min={status.fanMinPct}
              max={status.fanMaxPct}
              step={1}
              onChange={(value) => set({ fanTarget: snapToStep(value, status.fanMinPct, status.fanMaxPct, 1) })}
              disabled={!fanTargetReady || isBusy}
              disabledMessage={hint(fanTargetReady, "Turn on manual fan control first.")}
            />
            <Group gap={space(2)} wrap="wrap">
              <RigButton
                variant="primary"
                loading={busy === "fan"}
                disabled={!fanTargetReady || isBusy}
                onClick={() => void run("fan", () => setFanControl(true, pending.fanTarget))}
              >
                Apply fan
              </RigButton>
              <RigButton
                variant="secondary"
                loading={busy === "fan-auto"}
                disabled={!settingsReady || isBusy}
                onClick={() => void run("fan-auto", () => setFanControl(false, null))}
              >
                Return to auto
              </RigButton>
            </Group>
          </Stack>
        </Panel>
      </AutoGrid>

      <Panel padding={5} aria-label="Clock offsets">
        <Stack gap={space(3)}>
          <CardHead
            icon={CpuChipIcon}
            title="Clock offsets"
            badge={settings ? <ToneBadge tone="success">nvidia-settings ready</ToneBadge> : <ToneBadge tone="warning">Unavailable</ToneBadge>}
          />
          <Supporting>
            Positive offsets can raise clocks; negative offsets can reduce heat. These are offsets, not a voltage/frequency curve, and they reset on
            reboot.
          </Supporting>
          {!settings ? <Supporting>{settingsText("Clock offsets need nvidia-settings and an X11/XWayland display.")}</Supporting> : null}
          <AutoGrid columns={2} minWidth={240} gap={5}>
            <RigSlider
              label="Core clock offset"
              valueText={formatOffset(pending.core, "MHz")}
              description={`Allowed ${status.coreOffsetMin} to ${status.coreOffsetMax} MHz`}
              value={pending.core}
              min={status.coreOffsetMin}
              max={status.coreOffsetMax}
              step={5}
              onChange={(value) => set({ core: snapToStep(value, status.coreOffsetMin, status.coreOffsetMax, 5) })}
              disabled={!settingsReady || isBusy}
              disabledMessage={hint(settingsReady, "Clock offsets need nvidia-settings and administrator authorization.")}
            />
            <RigSlider
              label="Memory clock offset"
              valueText={formatOffset(pending.memory, "MHz")}
              description={`Allowed ${status.memoryOffsetMin} to ${status.memoryOffsetMax} MHz`}
              value={pending.memory}
              min={status.memoryOffsetMin}
              max={status.memoryOffsetMax}
              step={10}
              onChange={(value) => set({ memory: snapToStep(value, status.memoryOffsetMin, status.memoryOffsetMax, 10) })}
              disabled={!settingsReady || isBusy}
              disabledMessage={hint(settingsReady, "Clock offsets need nvidia-settings and administrator authorization.")}
            />
          </AutoGrid>
          <Group gap={space(2)} wrap="wrap">
            <RigButton
              variant="primary"
              loading={busy === "offsets"}
              disabled={!settingsReady || isBusy}
              onClick={() => void run("offsets", () => setClockOffsets(pending.core, pending.memory))}
            >
              Apply offsets
            </RigButton>
            <RigButton
              variant="secondary"
              loading={busy === "offsets-reset"}
              disabled={!settingsReady || isBusy}
              onClick={() => void run("offsets-reset", () => setClockOffsets(0, 0))}
            >
              Reset offsets
            </RigButton>
          </Group>
        </Stack>
      </Panel>

      <Panel padding={5} aria-label="Clock lock">
        <Stack gap={space(3)}>
          <CardHead icon={LockClosedIcon} title="Clock lock" badge={<PlainBadge>{`Auto ceiling ${status.clockLockMaxMhz ?? "—"} MHz`}</PlainBadge>} />
          <Supporting>
            Pin the graphics clock to a range with the NVIDIA driver itself. A lock holds clocks steady for consistency or lower heat; it does not
            change voltage. The driver does not report an active lock, so Unlock always restores automatic boost.
          </Supporting>
          <AutoGrid columns={2} minWidth={240} gap={5}>
            <RigSlider
              label="Minimum clock"
              valueText={`${Math.round(pending.lockMin)} MHz`}
              description={`Lowest accepted clock is ${status.clockLockMinMhz} MHz`}
              value={pending.lockMin}
              min={status.clockLockMinMhz}
              max={pending.lockMax}
              step={15}
              onChange={(value) => set({ lockMin: snapToStep(value, status.clockLockMinMhz, pending.lockMax, 15) })}
              disabled={!lockReady || isBusy}
              disabledMessage={hint(lockReady, "Clock lock needs administrator authorization and a supported GPU.")}
            />
            <RigSlider
              label="Maximum clock"
              valueText={`${Math.round(pending.lockMax)} MHz`}
              description="The maximum is this GPU’s reported clock ceiling."
              value={pending.lockMax}
              min={pending.lockMin}
              max={lockCeiling}
              step={15}
              onChange={(value) => set({ lockMax: snapToStep(value, pending.lockMin, lockCeiling, 15) })}
              disabled={!lockReady || isBusy}
              disabledMessage={hint(lockReady, "Clock lock needs administrator authorization and a supported GPU.")}
            />
          </AutoGrid>
          <Group gap={space(2)} wrap="wrap">
            <RigButton
              variant="primary"
              loading={busy === "clock-lock"}
              disabled={!lockReady || isBusy}
              onClick={() => void run("clock-lock", () => setClockLock(Math.round(pending.lockMin), Math.round(pending.lockMax)))}
            >
              Lock clock range
            </RigButton>
            <RigButton
              variant="secondary"
              loading={busy === "clock-unlock"}
              disabled={!canWrite || isBusy}
              onClick={() => void run("clock-unlock", clearClockLock)}
            >
              Unlock clock
            </RigButton>
          </Group>
          <MutedCard>
            <Supporting>
              Clock lock uses nvidia-smi, so it works without nvidia-settings. Some vBIOSes reject locks; the error is shown above unchanged.
              Unlocking or rebooting restores the driver’s own boost behaviour.
            </Supporting>
          </MutedCard>
        </Stack>
      </Panel>

      <Panel padding={5} aria-label="What this can and cannot do">
        <Stack gap={space(3)}>
          <CardHead icon={ShieldExclamationIcon} title="What this can and cannot do" />
          <Supporting>
            NVIDIA App parity is not possible through public Linux interfaces. Quorvanel Ziv exposes the controls the driver actually provides and
            labels the rest as unavailable.
          </Supporting>
          <AutoGrid columns={2} minWidth={260} gap={4}>
            <CapabilityList
              title="Real Linux controls"
              icon={CheckCircleIcon}
              tone="success"
              meaning="Available"
              items={["Power limit, persistence mode, and reset", "Manual fan target and automatic fan curve", "Core and memory clock offsets"]}
            />
            <CapabilityList
              title="Not exposed by the Linux driver"
              icon={XCircleIcon}
              tone="secondary"
              meaning="Not available"
              items={[
                "Voltage/frequency curve editing and undervolting",
                "DLSS overrides, RTX HDR, and ShadowPlay",
                "Driver installation and per-game optimization profiles",
                "Display, color, and monitor settings",
              ]}
            />
          </AutoGrid>
          <MutedCard>
            <Supporting>
              Writes apply immediately and can reset on reboot. With the passwordless helper installed, changes are applied without a prompt;
              otherwise power and persistence use pkexec. Fan and offsets use nvidia-settings through XWayland. Unstable clock offsets can crash the
              driver, so increase them in small steps.
            </Supporting>
          </MutedCard>
        </Stack>
      </Panel>
    </>
  );
}

function CapabilityList({
  title,
  icon,
  tone,
  meaning,
  items,
}: {
  title: string;
  icon: typeof CheckCircleIcon;
  tone: "success" | "secondary";
  /** What the icon before each item says, for assistive technology. */
  meaning: string;
  items: string[];
}) {
  return (
    <Stack gap={space(2)}>
      <Strong>{title}</Strong>
      <Stack gap={space(1.5)} component="ul" style={{ listStyle: "none", margin: 0, padding: 0 }}>
        {items.map((item) => (
          <Group key={item} component="li" gap={space(2)} wrap="nowrap" align="flex-start">
            <Box pt={1}>
              <Icon icon={icon} tone={tone} size={17} label={meaning} />
            </Box>
            <Supporting>{item}</Supporting>
          </Group>
        ))}
      </Stack>
    </Stack>
  );
}
