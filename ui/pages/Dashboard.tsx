/**
 * The landing page: the first GPU's live figures and their history, the
 * compute processes, the driver verdict and two shortcuts. It sends nothing
 * of its own; everything comes from the frame's live store and driver check.
 */
import { Box, Group, Stack, Table } from "@mantine/core";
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
import { DEFAULT_UPDATE_COMMAND, relationBadge, type GpuProcess, type GpuSnapshot } from "../client";
import type { DashboardProps } from "../frame/pageProps";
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
import { AsleepNotice, asleepSnapshot } from "./dashboard/AsleepNotice";
import { dashboardFigures } from "./dashboard/figures";
import { Sparkline } from "./dashboard/Sparkline";

export default function DashboardPage({
  snapshot,
  history,
  liveError,
  asleep = false,
  processes,
  processError,
  driver,
  desktop,
  openDrivers,
  launchGeforceNow,
  refreshAll,
}: DashboardProps) {
  const figures = dashboardFigures(asleep ? asleepSnapshot(snapshot) : snapshot);
  const badge = relationBadge(driver?.relation);
  // A sample without a reading (or a missing sample) counts as idle.
  const utilization = history.map((sample: GpuSnapshot | null) => sample?.utilizationPct ?? 0);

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

      {asleep ? (
        <AsleepNotice />
      ) : liveError !== null ? (
        <MutedCard padding={4}>
          <Group gap={space(3)} wrap="nowrap" align="flex-start" role="alert" aria-label="GPU error">
            <ToneBadge tone="error">GPU</ToneBadge>
            <Stack gap={space(1)} style={{ minWidth: 0 }}>
              <Strong>Could not read the GPU</Strong>
              <Supporting>{liveError}</Supporting>
              <Box>
                <CodeText>sudo pacman -S nvidia-utils</CodeText>
              </Box>
            </Stack>
          </Group>
        </MutedCard>
      ) : null}

      <Panel padding={5} aria-label="Primary GPU">
        <Group justify="space-between" align="flex-start" wrap="wrap" gap={space(4)}>
          <Stack gap={space(1.5)} style={{ minWidth: 0, flex: "1 1 320px" }}>
            <LabelText accent>Primary GPU</LabelText>
            <Heading level={2}>{snapshot?.name ?? "Detecting GPU…"}</Heading>
            <Supporting>{`${driver?.archPackage ?? "nvidia-utils"} · ${figures.pcieLink}`}</Supporting>
            <Group gap={space(2)} wrap="wrap" mt={space(1)}>
              <ToneBadge tone={badge.tone}>{badge.label}</ToneBadge>
              <PlainBadge>{`${figures.totalVram} VRAM`}</PlainBadge>
              {snapshot?.driver ? <PlainBadge>{`Driver ${snapshot.driver}`}</PlainBadge> : null}
            </Group>
          </Stack>
          <Stack gap={0} align="flex-end">
            <Heading level={1}>{figures.utilization}</Heading>
            <Supporting>GPU utilization</Supporting>
          </Stack>
        </Group>
      </Panel>

      <AutoGrid columns={3} minWidth={180} gap={3}>
        <StatCard label="VRAM" value={`${figures.usedVram} / ${figures.totalVram}`} detail={figures.useLine} icon={ServerStackIcon} />
        <StatCard label="Temperature" value={figures.temperature} detail="GPU core" icon={FireIcon} />
        <StatCard label="Power" value={figures.power} detail="Board power draw" icon={BoltIcon} />
        <StatCard label="Fan" value={figures.fan} detail="Fan speed" icon={ChartBarIcon} />
        <StatCard label="PCIe link" value={figures.pcieLink} detail="Current generation and width" icon={CpuChipIcon} />
        <StatCard label="Graphics clock" value={figures.graphicsClock} detail="Current core clock" icon={CpuChipIcon} />
      </AutoGrid>

      <Panel padding={5} aria-label="GPU activity">
        <Group justify="space-between" align="flex-start" wrap="nowrap" gap={space(3)} mb={space(4)}>
          <Stack gap={0}>
            <Heading level={3}>GPU activity</Heading>
            <Supporting>Utilization over the last minute</Supporting>
          </Stack>
          <PlainBadge>{`${history.length} samples`}</PlainBadge>
        </Group>
        <Sparkline values={utilization} maximum={100} label="GPU utilization history" />
      </Panel>

      <Panel aria-label="GPU processes">
        <Group justify="space-between" align="flex-start" wrap="nowrap" gap={space(3)} p={space(4)}>
          <Stack gap={0}>
            <Heading level={3}>GPU processes</Heading>
            <Supporting>Compute apps currently using the GPU</Supporting>
          </Stack>
          <PlainBadge>{`${processes?.length ?? 0} active`}</PlainBadge>
        </Group>
        <ProcessList processes={processes} error={processError} />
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
