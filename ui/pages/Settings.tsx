/**
 * Preferences and the application's own update status. The frame keeps the
 * preferences and applies them; this page shows them and reports choices.
 */
import { Box, Group, Stack } from "@mantine/core";
import type { ReactNode } from "react";
import {
  APP_VERSION,
  DASH,
  HOME_LABEL,
  HOME_URL,
  NVIDIA_DRIVER_HOST,
  RELEASE_HOST,
  RELEASE_PAGE_URL,
  SOURCE_URL,
} from "../client";
import type { SettingsProps } from "../frame/pageProps";
import type { LiveInterval, Mode } from "../frame/preferences";
import { AutoGrid, ChoiceButtons, CodeText, Heading, PageHeader, Panel, PlainBadge, RigButton, Supporting, ToneBadge, type Choice } from "../frame/pieces";
import { space } from "../frame/theme";
import { updateBadge, updateFailure } from "./settings/update";

const MODES: readonly Choice<Mode>[] = [
  { value: "dark", label: "Dark" },
  { value: "light", label: "Light" },
];

const INTERVALS: readonly Choice<LiveInterval>[] = [
  { value: 1000, label: "1s" },
  { value: 2000, label: "2s" },
  { value: 5000, label: "5s" },
];

const DATA_SOURCES: readonly [string, string][] = [
  ["GPU telemetry", "nvidia-smi"],
  ["Driver release check", NVIDIA_DRIVER_HOST],
  ["Steam library", "appmanifest_*.acf"],
  ["GPU controls", "nvidia-smi · nvidia-settings"],
  ["Update check", RELEASE_HOST],
  ["System facts", "/proc · /sys · lspci"],
];

/** The project's licence, shown in the About card. */
const LICENSE = "MIT";

export default function SettingsPage({ mode, interval, update, updateError, checking, changeMode, changeInterval, checkNow, openLink }: SettingsProps) {
  const badge = updateBadge(update, updateError);
  const failure = updateFailure(update, updateError);

  return (
    <>
      <PageHeader
        eyebrow="Preferences"
        title="Settings"
        description="Keep the dashboard predictable. Everything stays local."
        actions={<ToneBadge tone="success">No telemetry</ToneBadge>}
      />
      <AutoGrid columns={2} minWidth={300} gap={3}>
        <SettingsCard title="Updates" badge={<ToneBadge tone={badge.tone}>{badge.label}</ToneBadge>}>
          <Supporting>
            {`Quorvanel Ziv checks ${RELEASE_HOST} at launch, then at most every six hours. The request carries no account, identifier, or machine data.`}
          </Supporting>
          <Stack gap={space(2)}>
            <ValueRow label="Installed" value={APP_VERSION} />
            <ValueRow label="Latest" value={update?.latest ?? DASH} />
          </Stack>
          {update?.available && update.notes ? <Supporting>{update.notes}</Supporting> : null}
          {failure !== null ? (
            <Supporting>{`${failure}. Downloads stay available at ${RELEASE_PAGE_URL}.`}</Supporting>
          ) : null}
          <Group gap={space(2)} wrap="wrap" mt="auto">
            <RigButton variant="primary" size="small" loading={checking} disabled={checking} onClick={checkNow}>
              Check now
            </RigButton>
            <RigButton variant="secondary" size="small" onClick={() => openLink(update?.url ?? RELEASE_PAGE_URL)}>
              Downloads
            </RigButton>
          </Group>
        </SettingsCard>

        <SettingsCard title="Appearance">
          <Supporting>
            Quorvanel Ziv defaults to dark because it is usually open beside a game. Light mode is here for daytime desk work.
          </Supporting>
          <ChoiceButtons label="Appearance" choices={MODES} value={mode} onChange={changeMode} />
        </SettingsCard>

        <SettingsCard title="Live telemetry">
          <Supporting>
            The backend samples nvidia-smi and pushes each reading to the UI. A hidden window pauses the stream, and history is capped at 60 samples so memory stays bounded.
          </Supporting>
          <ChoiceButtons label="Live telemetry interval" choices={INTERVALS} value={interval} onChange={changeInterval} />
        </SettingsCard>

        <SettingsCard title="Fan modes">
          <Supporting>
            GPU Control’s fan card has three modes. Automatic leaves the fan to the vBIOS. Fixed holds one target speed until you change it or
            the computer restarts.
          </Supporting>
          <Supporting>
            Curve sets the speed from the temperature: 2 to 8 points, straight lines between them. Hysteresis and a spin-down delay keep the fan
            from hunting, and below “Automatic below” the driver takes over, so zero-RPM cards stay silent. The tuning service runs the curve, also
            with the window closed, so it needs “Apply at startup”; when it stops or fails, the fans go back to the driver.
          </Supporting>
        </SettingsCard>

        <SettingsCard title="Data sources">
          <Stack gap={space(2)}>
            {DATA_SOURCES.map(([label, value]) => (
              <ValueRow key={label} label={label} value={value} />
            ))}
          </Stack>
          <Supporting>
            The only network requests are the NVIDIA driver feed and the update manifest. No accounts, analytics, or background uploads.
          </Supporting>
        </SettingsCard>

        <SettingsCard title="About" badge={<PlainBadge>{APP_VERSION}</PlainBadge>}>
          <Supporting>Quorvanel Ziv is an independent open-source project. It is not affiliated with or endorsed by NVIDIA.</Supporting>
          <Supporting>
            Built on WebKitGTK and GTK 3, with React and the Mantine component kit. NVIDIA App and GeForce Experience are proprietary Windows software; Quorvanel Ziv does not copy or bundle them.
          </Supporting>
          <Group gap={space(2)} wrap="wrap" align="center">
            <RigButton variant="secondary" size="small" onClick={() => openLink(HOME_URL)}>
              {HOME_LABEL}
            </RigButton>
            <RigButton variant="secondary" size="small" onClick={() => openLink(SOURCE_URL)}>
              Source
            </RigButton>
            <CodeText>{LICENSE}</CodeText>
          </Group>
        </SettingsCard>
      </AutoGrid>
    </>
  );
}

function SettingsCard({ title, badge, children }: { title: string; badge?: ReactNode; children: ReactNode }) {
  return (
    <Panel padding={5} aria-label={title}>
      <Stack gap={space(3)} h="100%">
        <Group justify="space-between" wrap="nowrap" gap={space(2)}>
          <Heading level={3}>{title}</Heading>
          {badge ?? null}
        </Group>
        {children}
      </Stack>
    </Panel>
  );
}

function ValueRow({ label, value }: { label: string; value: string }) {
  return (
    <Group justify="space-between" wrap="nowrap" gap={space(3)}>
      <Supporting>{label}</Supporting>
      <Box style={{ minWidth: 0, textAlign: "right" }}>
        <CodeText>{value}</CodeText>
      </Box>
    </Group>
  );
}
