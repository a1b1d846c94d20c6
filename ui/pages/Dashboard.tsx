/**
 * The landing page: the first GPU's live figures and their history, the
 * compute processes, the driver verdict and two shortcuts. It sends nothing
 * of its own; everything comes from the frame's live store and driver check.
 *
 * The page itself renders once: each live figure, the chart, the process list
 * and the error card subscribe to their own part of the store, so a sample
 * touches only what it changes.
 */
import { Table } from "@mantine/core";
import { Box, Group, Stack } from "../frame/layout";
import {
  ArrowPathIcon,
  ArrowRightIcon,
  BoltIcon,
  ChartBarIcon,
  CpuChipIcon,
  FireIcon,
  RocketLaunchIcon,
  ServerStackIcon,
} from "@heroicons/react/24/outline";
import { DEFAULT_UPDATE_COMMAND, relationBadge, type GpuProcess } from "../client";
import type { DashboardProps, LiveView } from "../frame/pageProps";
import {
  AutoGrid,
  CodeText,
  CopyButton,
  Heading,
  Icon,
  Breakable,
  CODE_WRAP,
  LabelText,
  MutedCard,
  PageHeader,
  Panel,
  PlainBadge,
  RigButton,
  StatCard,
  Strong,
  Supporting,
  ToneBadge,
} from "../frame/pieces";
import { space } from "../frame/theme";
import { countOf } from "./dashboard/figures";
import { LiveFigure, useLive, type LiveSource } from "./dashboard/live";
import { AsleepNotice } from "./dashboard/AsleepNotice";
import { Sparkline } from "./dashboard/Sparkline";
import "./dashboard/dashboard.css";

export default function DashboardPage({ live, driver, desktop, openDrivers, launchGeforceNow, refreshAll }: DashboardProps) {
  const badge = relationBadge(driver?.relation);
  const archPackage = driver?.archPackage ?? "nvidia-utils";

  return (
    <>
      <PageHeader
        eyebrow="Linux GPU control"
        title="Dashboard"
        description="Live telemetry, driver health, and the state of your gaming stack."
        actions={
          <>
            {desktop ? null : <ToneBadge tone="warning">Demo data</ToneBadge>}
            <RigButton variant="secondary" size="small" icon={ArrowPathIcon} onClick={refreshAll}>
              Refresh
            </RigButton>
          </>
        }
      />

      <LiveError live={live} />

      <Panel padding={5} aria-label="Primary GPU">
        <Group justify="space-between" align="flex-start" wrap="wrap" gap={space(4)}>
          <Stack gap={space(1.5)} style={{ minWidth: 0, flex: "1 1 320px" }}>
            <LabelText accent>Primary GPU</LabelText>
            <Heading level={2}>
              <GpuName live={live} />
            </Heading>
            <Supporting>
              <LiveFigure live={live} text={(f) => `${archPackage} · ${f.pcieLink}`} />
            </Supporting>
            <Group gap={space(2)} wrap="wrap" mt={space(1)}>
              <ToneBadge tone={badge.tone}>{badge.label}</ToneBadge>
              <PlainBadge>
                <LiveFigure live={live} text={(f) => `${f.totalVram} VRAM`} />
              </PlainBadge>
              <DriverBadge live={live} />
            </Group>
          </Stack>
          <Stack gap={0} align="flex-end">
            <Heading level={1}>
              <LiveFigure live={live} text={(f) => f.utilization} />
            </Heading>
            <Supporting>GPU utilization</Supporting>
          </Stack>
        </Group>
      </Panel>

      <AutoGrid columns={3} minWidth={180} gap={3}>
        <StatCard
          label="VRAM"
          value={<LiveFigure live={live} text={(f) => `${f.usedVram} / ${f.totalVram}`} />}
          detail={<LiveFigure live={live} text={(f) => f.useLine} />}
          icon={ServerStackIcon}
        />
        <StatCard label="Temperature" value={<LiveFigure live={live} text={(f) => f.temperature} />} detail="GPU core" icon={FireIcon} />
        <StatCard label="Power" value={<LiveFigure live={live} text={(f) => f.power} />} detail="Board power draw" icon={BoltIcon} />
        <StatCard label="Fan" value={<LiveFigure live={live} text={(f) => f.fan} />} detail="Fan speed" icon={ChartBarIcon} />
        <StatCard
          label="PCIe link"
          value={<LiveFigure live={live} text={(f) => f.pcieLink} />}
          detail="Current generation and width"
          icon={CpuChipIcon}
        />
        <StatCard
          label="Graphics clock"
          value={<LiveFigure live={live} text={(f) => f.graphicsClock} />}
          detail="Current core clock"
          icon={CpuChipIcon}
        />
      </AutoGrid>

      <Panel padding={5} aria-label="GPU activity">
        <Group justify="space-between" align="flex-start" wrap="nowrap" gap={space(3)} mb={space(4)}>
          <Stack gap={0}>
            <Heading level={3}>GPU activity</Heading>
            <Supporting>Utilization over the last minute</Supporting>
          </Stack>
          <PlainBadge>
            <SampleCount live={live} />
          </PlainBadge>
        </Group>
        <UtilizationChart live={live} />
      </Panel>

      <Panel aria-label="GPU processes">
        <Group justify="space-between" align="flex-start" wrap="nowrap" gap={space(3)} p={space(4)}>
          <Stack gap={0}>
            <Heading level={3}>GPU processes</Heading>
            <Supporting>Compute apps currently using the GPU</Supporting>
          </Stack>
          <PlainBadge>
            <ProcessCount live={live} />
          </PlainBadge>
        </Group>
        <LiveProcessList live={live} />
      </Panel>

      <AutoGrid columns={2} minWidth={280} gap={3}>
        <Panel padding={4} aria-label="GeForce NOW">
          <Stack gap={space(3)} h="100%">
            <Group gap={space(2)} wrap="nowrap">
              <Icon icon={RocketLaunchIcon} tone="accent" size={20} />
              <Heading level={3}>GeForce NOW</Heading>
            </Group>
            <Supporting>Stream Fortnite from NVIDIA’s cloud. Your local GPU handles the decode; the game runs remotely.</Supporting>
            <Group gap={space(3)} wrap="wrap" mt="auto">
              <RigButton variant="primary" icon={RocketLaunchIcon} onClick={launchGeforceNow}>
                Open GeForce NOW
              </RigButton>
              <ToneBadge tone="info">Cloud streaming</ToneBadge>
            </Group>
          </Stack>
        </Panel>
        <Panel padding={4} aria-label="Driver check">
          <Stack gap={space(3)} h="100%">
            <Group gap={space(2)} wrap="nowrap">
              <Icon icon={CpuChipIcon} tone="accent" size={20} />
              <Heading level={3}>Driver check</Heading>
            </Group>
            <Supporting>Compare the installed NVIDIA Linux driver with NVIDIA’s latest Linux release.</Supporting>
            <Group gap={space(2)} wrap="wrap" mt="auto">
              <RigButton variant="secondary" trailingIcon={ArrowRightIcon} onClick={openDrivers}>
                Review driver
              </RigButton>
              <CopyButton text={driver?.updateCommand ?? DEFAULT_UPDATE_COMMAND} label="Copy update command" />
            </Group>
          </Stack>
        </Panel>
      </AutoGrid>
    </>
  );
}

/** The calm notice while the GPU sleeps, else the error card while the latest read failed. */
function LiveError({ live }: { live: LiveSource }) {
  const asleep = useLive(live, (state) => state.asleep ?? false);
  const error = useLive(live, (state) => state.error);
  if (asleep) return <AsleepNotice />;
  if (error === null) return null;
  return (
    <MutedCard padding={4}>
      <Group gap={space(3)} wrap="nowrap" align="flex-start" role="alert" aria-label="GPU error">
        <ToneBadge tone="error">GPU</ToneBadge>
        <Stack gap={space(1)} style={{ minWidth: 0 }}>
          <Strong>Could not read the GPU</Strong>
          <Supporting>{error}</Supporting>
          <Box>
            <CodeText>sudo pacman -S nvidia-utils</CodeText>
          </Box>
        </Stack>
      </Group>
    </MutedCard>
  );
}

function GpuName({ live }: { live: LiveSource }) {
  return useLive(live, (state) => state.data?.name ?? "Detecting GPU…");
}

function DriverBadge({ live }: { live: LiveSource }) {
  const version = useLive(live, (state) => state.data?.driver);
  return version ? <PlainBadge>{`Driver ${version}`}</PlainBadge> : null;
}

function SampleCount({ live }: { live: LiveSource }) {
  return countOf(useLive(live, (state) => state.history.length), "sample");
}

function ProcessCount({ live }: { live: LiveSource }) {
  return `${useLive(live, (state) => state.processes?.length ?? 0)} active`;
}

/** The utilisation history; a sample without a reading counts as idle. */
function UtilizationChart({ live }: { live: LiveSource }) {
  // Read as one text, so a sample that leaves the history's values as they were wakes nothing.
  const values = useLive(live, (state) => utilizationText(state.history));
  const utilization = values === "" ? [] : values.split(",").map(Number);
  return <Sparkline values={utilization} maximum={100} label="GPU utilization history" />;
}

let lastHistory: LiveView["history"] | null = null;
let lastText = "";
function utilizationText(history: LiveView["history"]): string {
  if (history !== lastHistory) {
    lastHistory = history;
    lastText = history.map((sample) => sample?.utilizationPct ?? 0).join(",");
  }
  return lastText;
}

/** The process list, or the live error while no list has been read. */
function LiveProcessList({ live }: { live: LiveSource }) {
  const processes = useLive(live, (state) => state.processes);
  const error = useLive(live, (state) => (state.processes === null ? state.error : null));
  return <ProcessList processes={processes} error={error} />;
}

/** The processes card's body: the error, the table, or a line saying why there is none. */
function ProcessList({ processes, error }: { processes: GpuProcess[] | null; error: string | null }) {
  if (error !== null) {
    return (
      <Box px={space(4)} pb={space(4)}>
        <Supporting>{error}</Supporting>
      </Box>
    );
  }
  if (processes === null || processes.length === 0) {
    return (
      <Box px={space(4)} pb={space(4)}>
        <Supporting>{processes === null ? "Reading the process list…" : "No compute processes are using the GPU right now."}</Supporting>
      </Box>
    );
  }
  return (
    <Table verticalSpacing="xs" horizontalSpacing={space(4)} highlightOnHover aria-label="GPU processes">
      <Table.Thead>
        <Table.Tr>
          <Table.Th>Process</Table.Th>
          <Table.Th>PID</Table.Th>
          <Table.Th>VRAM</Table.Th>
        </Table.Tr>
      </Table.Thead>
      <Table.Tbody>
        {processes.map((process) => (
          <Table.Tr key={process.pid}>
            <Table.Td style={CODE_WRAP}>
              <Breakable text={process.name} />
            </Table.Td>
            <Table.Td>{process.pid}</Table.Td>
            <Table.Td>{`${process.memoryMb} MB`}</Table.Td>
          </Table.Tr>
        ))}
      </Table.Tbody>
    </Table>
  );
}
