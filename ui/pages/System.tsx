/**
 * The machine's facts: readiness for anti-cheat, a property table and a
 * plain-text report the user can paste into a support request.
 */
import { Box, Group, Stack, Table } from "@mantine/core";
import { ArrowPathIcon, ComputerDesktopIcon, ShieldCheckIcon } from "@heroicons/react/24/outline";
import type { SystemProps } from "../frame/pageProps";
import {
  AutoGrid,
  CopyButton,
  ErrorNotice,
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
import { SECONDARY, space } from "../frame/theme";
import { propertyRows, readiness, systemReport } from "./system/facts";

export default function SystemPage({ system }: SystemProps) {
  const info = system.data;
  const rows = propertyRows(info);
  const report = systemReport(info);
  const ready = readiness(info);
  const secureBootText = info?.secureBoot ?? "Unknown";
  const groups = info?.iommuGroups ?? 0;

  return (
    <>
      <PageHeader
        eyebrow="Machine profile"
        title="System"
        description="The kernel, GPU, firmware security, and compatibility facts Quorvanel Ziv can read locally."
        actions={
          <>
            <CopyButton text={report} label="Copy report" />
            <RigButton variant="secondary" icon={ArrowPathIcon} loading={system.loading} onClick={() => void system.reload()}>
              Refresh
            </RigButton>
          </>
        }
      />

      {system.error !== null ? <ErrorNotice subject="System" message={system.error} /> : null}

      <AutoGrid columns={3} minWidth={220} gap={3}>
        <ReadinessCard
          label="Secure Boot"
          icon={ShieldCheckIcon}
          ok={ready.secureBoot}
          badge={secureBootText}
          text={ready.secureBoot ? "Signed boot chain is active." : "EAC Linux v2 will require this to be enabled."}
        />
        <ReadinessCard
          label="TPM"
          icon={ShieldCheckIcon}
          ok={ready.tpm2}
          badge={info?.tpm ?? "Unknown"}
          text={ready.tpm2 ? "TPM 2.0 is available." : "TPM 2.0 is required for EAC Linux v2."}
        />
        <ReadinessCard
          label="IOMMU"
          icon={ComputerDesktopIcon}
          ok={ready.iommu}
          badge={`${groups} groups`}
          text={ready.iommu ? "VFIO passthrough is available." : "Enable IOMMU in firmware for passthrough."}
        />
      </AutoGrid>

      <Panel aria-label="Hardware and OS">
        <Group justify="space-between" align="flex-start" wrap="wrap" gap={space(3)} p={space(4)}>
          <Stack gap={0}>
            <Heading level={3}>Hardware and OS</Heading>
            <Supporting>Read from /proc, /sys, lspci, and nvidia-smi.</Supporting>
          </Stack>
          <CopyButton text={report} label="Copy all" />
        </Group>
        {rows.length > 0 ? (
          <Table verticalSpacing="xs" horizontalSpacing={space(4)} withRowBorders aria-label="Hardware and OS">
            <Table.Thead>
              <Table.Tr>
                <Table.Th w="28%">Property</Table.Th>
                <Table.Th>Value</Table.Th>
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {rows.map((row) => (
                <Table.Tr key={row.id}>
                  <Table.Td style={{ color: SECONDARY }}>{row.label}</Table.Td>
                  <Table.Td style={{ wordBreak: "break-word" }}>{row.value}</Table.Td>
                </Table.Tr>
              ))}
            </Table.Tbody>
          </Table>
        ) : (
          <Box px={space(4)} pb={space(4)}>
            <Supporting>Reading system information…</Supporting>
          </Box>
        )}
      </Panel>

      <MutedCard padding={4}>
        <Stack gap={space(2)} aria-label="EAC Linux v2 readiness">
          <Group gap={space(3)} wrap="wrap">
            <ToneBadge tone="info">Fortnite</ToneBadge>
            <Strong>EAC Linux v2 readiness</Strong>
          </Group>
          <Supporting>
            {`Epic’s native Linux plan requires Secure Boot, TPM 2.0, a signed kernel, measured boot, IOMMU, kernel lockdown, and the BPF LSM. This machine has TPM 2.0 and IOMMU; Secure Boot is ${
              info ? info.secureBoot.toLowerCase() : "unknown"
            }. Arch is not yet on Epic’s officially supported distro list, so native Fortnite remains wait-and-see.`}
          </Supporting>
          <Supporting>GeForce NOW is the working path today. The native Fortnite client still has no release date.</Supporting>
        </Stack>
      </MutedCard>
    </>
  );
}

function ReadinessCard({ label, icon, ok, badge, text }: { label: string; icon: IconComponent; ok: boolean; badge: string; text: string }) {
  return (
    <Panel padding={4} aria-label={label}>
      <Stack gap={space(2)}>
        <Group justify="space-between" wrap="nowrap" gap={space(2)}>
          <LabelText>{label}</LabelText>
          <Icon icon={icon} size={16} />
        </Group>
        <Box>
          <ToneBadge tone={ok ? "success" : "warning"} size="lg">
            {badge}
          </ToneBadge>
        </Box>
        <Supporting>{text}</Supporting>
      </Stack>
    </Panel>
  );
}
