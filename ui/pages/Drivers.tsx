/**
 * The driver check: the installed NVIDIA driver against NVIDIA's latest
 * Linux release, whether the feed answered, and how to update on Arch.
 */
import { Box, Group, Stack } from "@mantine/core";
import {
  ArrowPathIcon,
  ArrowTopRightOnSquareIcon,
  CheckCircleIcon,
  InformationCircleIcon,
  ShieldCheckIcon,
} from "@heroicons/react/24/outline";
import type { ReactNode } from "react";
import { DASH, NVIDIA_DRIVER_HOST, formatTime, relationBadge, type DriverStatus } from "../client";
import type { DriversProps } from "../frame/pageProps";
import {
  AutoGrid,
  CodeText,
  CopyButton,
  Heading,
  Icon,
  LabelText,
  MutedCard,
  PageHeader,
  Panel,
  RigButton,
  Strong,
  Supporting,
  ToneBadge,
  type IconComponent,
} from "../frame/pieces";
import { space } from "../frame/theme";

const WHY_NOT_NVIDIA_APP = [
  "NVIDIA App and GeForce Experience are proprietary Windows applications. They do not exist for Linux.",
  "Quorvanel Ziv reads the same local sources: nvidia-smi, NVML, pacman, and the Linux driver feed.",
  "Display configuration on Wayland belongs to KDE System Settings. Quorvanel Ziv uses nvidia-settings only for optional fan and clock-offset controls.",
];

export default function DriversPage({ driver, loading, reload, openLink }: DriversProps) {
  return (
    <>
      <PageHeader
        eyebrow="Driver health"
        title="Drivers"
        description="NVIDIA’s Linux driver is unified. There is no Game Ready branding here — just the current kernel module."
        actions={
          <RigButton variant="secondary" icon={ArrowPathIcon} loading={loading} onClick={() => void reload()}>
            Check again
          </RigButton>
        }
      />
      {driver === null ? (
        <Panel padding={5}>
          <Supporting>Checking NVIDIA’s Linux driver feed…</Supporting>
        </Panel>
      ) : (
        <DriverReport driver={driver} openLink={openLink} />
      )}
    </>
  );
}

function DriverReport({ driver, openLink }: { driver: DriverStatus; openLink: (url: string) => void }) {
  const badge = relationBadge(driver.relation);
  return (
    <>
      <AutoGrid columns={3} minWidth={240} gap={3}>
        <FactCard label="Installed" supporting={driver.archPackage ?? "nvidia-utils not found"}>
          <Heading level={2}>{driver.installed}</Heading>
        </FactCard>
        <FactCard label="Latest Linux release" supporting={driver.latest ? NVIDIA_DRIVER_HOST : "Feed unavailable"}>
          <Heading level={2}>{driver.latest ?? DASH}</Heading>
        </FactCard>
        <FactCard label="Status" supporting={`Checked at ${formatTime(driver.checkedAt)}`}>
          <Box py={space(1)}>
            <ToneBadge tone={badge.tone} size="lg">
              {badge.label}
            </ToneBadge>
          </Box>
        </FactCard>
      </AutoGrid>

      {driver.error != null ? (
        <MutedCard padding={4}>
          <Group gap={space(3)} wrap="nowrap" align="flex-start" role="status" aria-label="Driver feed offline">
            <ToneBadge tone="warning">Offline</ToneBadge>
            <Stack gap={space(1)} style={{ minWidth: 0 }}>
              <Strong>Could not reach NVIDIA’s driver feed</Strong>
              <Supporting>{driver.error}</Supporting>
              <Supporting>The installed version above still comes from nvidia-smi, so the rest of the app keeps working.</Supporting>
            </Stack>
          </Group>
        </MutedCard>
      ) : null}

      <AutoGrid columns={2} minWidth={300} gap={3}>
        <GuideCard title="Update on Arch" icon={ShieldCheckIcon}>
          <Supporting>
            Use a full system upgrade so nvidia-open, nvidia-utils, and the kernel module stay in sync. A partial upgrade can break the module.
          </Supporting>
          <MutedCard padding={3}>
            <Group justify="space-between" wrap="nowrap" gap={space(3)}>
              <CodeText>{driver.updateCommand}</CodeText>
              <CopyButton text={driver.updateCommand} what="update command" />
            </Group>
          </MutedCard>
          <Box>
            <RigButton variant="secondary" trailingIcon={ArrowTopRightOnSquareIcon} onClick={() => openLink(driver.downloadUrl)}>
              Open NVIDIA driver downloads
            </RigButton>
          </Box>
        </GuideCard>
        <GuideCard title="Why this isn’t NVIDIA App" icon={InformationCircleIcon}>
          <Stack gap={space(2.5)} component="ul" m={0} p={0} style={{ listStyle: "none" }}>
            {WHY_NOT_NVIDIA_APP.map((line) => (
              <Group key={line} component="li" gap={space(2)} wrap="nowrap" align="flex-start">
                <Box pt={2}>
                  <Icon icon={CheckCircleIcon} tone="success" size={18} />
                </Box>
                <Supporting>{line}</Supporting>
              </Group>
            ))}
          </Stack>
        </GuideCard>
      </AutoGrid>
    </>
  );
}

function FactCard({ label, supporting, children }: { label: string; supporting: string; children: ReactNode }) {
  return (
    <Panel padding={4} aria-label={label}>
      <Stack gap={space(1.5)}>
        <LabelText>{label}</LabelText>
        {children}
        <Supporting>{supporting}</Supporting>
      </Stack>
    </Panel>
  );
}

function GuideCard({ title, icon, children }: { title: string; icon: IconComponent; children: ReactNode }) {
  return (
    <Panel padding={5} aria-label={title}>
      <Stack gap={space(3)}>
        <Group gap={space(2)} wrap="nowrap">
          <Icon icon={icon} tone="accent" size={20} />
          <Heading level={3}>{title}</Heading>
        </Group>
        {children}
      </Stack>
    </Panel>
  );
}
