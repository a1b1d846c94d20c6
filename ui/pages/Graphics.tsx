/**
 * Graphics: the one graphics profile (MangoHud overlay and detail, frame
 * limit, VSync, GameMode). The page edits five pending values and saves
 * them; the launch options and the MangoHud path it shows always come from
 * the last saved or read state, never from the values being edited.
 */
import { Group, Stack } from "@mantine/core";
import { AdjustmentsHorizontalIcon, ClipboardDocumentIcon, PlayIcon, ShieldExclamationIcon } from "@heroicons/react/24/outline";
import { useState } from "react";
import { failureText, saveGamingProfile, type GamingProfile, type GamingProfileState } from "../client";
import { formatFrameCap, snapToStep } from "../client/format-tuning";
import { CardHead, CommandLine } from "../frame/cardPieces";
import type { GraphicsProps } from "../frame/pageProps";
import {
  ActionNotice,
  ChoiceButtons,
  AutoGrid,
  CodeText,
  CopyButton,
  ErrorNotice,
  Heading,
  Icon,
  LabelText,
  MutedCard,
  PageHeader,
  Panel,
  PlainBadge,
  RigButton,
  Strong,
  Supporting,
} from "../frame/pieces";
import { RigSlider, RigSwitch } from "../frame/pieces/controls";
import { space } from "../frame/theme";

const EYEBROW = "Linux graphics profile";
const TITLE = "Graphics";
export const SAVED_MESSAGE = "Saved. Copy the launch options below into a game’s Steam properties.";

const DETAILS = [
  { value: "minimal", label: "Minimal" },
  { value: "standard", label: "Standard" },
  { value: "full", label: "Full" },
] as const;

/** The label of an overlay detail; an unknown value reads "Standard". */
export function detailLabel(detail: string): string {
  return DETAILS.find((entry) => entry.value === detail)?.label ?? "Standard";
}

const PENDING_BEFORE_RECORD: GamingProfile = { overlay: false, overlayDetail: "standard", fpsLimit: 0, vsync: false, gamemode: false };

const FRAME_LIMIT_MAX = 240;
const FRAME_LIMIT_STEP = 30;

interface Notice {
  tone: "success" | "error";
  message: string;
}

export default function GraphicsPage({ profile: resource }: GraphicsProps) {
  const record = resource.data;
  const [seen, setSeen] = useState<GamingProfileState | null>(record);
  const [shown, setShown] = useState<GamingProfileState | null>(record);
  const [pending, setPending] = useState<GamingProfile>(() => (record ? { ...record.profile } : PENDING_BEFORE_RECORD));
  const [saving, setSaving] = useState(false);
  const [notice, setNotice] = useState<Notice | null>(null);

  // Every record the resource delivers becomes the shown state and resets the pending values.
  if (record !== seen) {
    setSeen(record);
    if (record) {
      setShown(record);
      setPending({ ...record.profile });
    }
  }

  if (!shown) {
    return (
      <>
        <PageHeader eyebrow={EYEBROW} title={TITLE} description="MangoHud, frame limiting, VSync and GameMode, saved as a launch profile." />
        <Panel padding={5}>
          <Supporting>{resource.error ?? (resource.loading ? "Reading the graphics profile…" : "No graphics profile is available.")}</Supporting>
        </Panel>
      </>
    );
  }

  const mangohudAvailable = shown.mangohudAvailable ?? false;
  const gamemodeAvailable = shown.gamemodeAvailable ?? false;
  const set = (patch: Partial<GamingProfile>) => setPending((previous) => ({ ...previous, ...patch }));
  const overlayLocked = saving || !pending.overlay;

  const save = async () => {
    if (saving) return;
    setSaving(true);
    setNotice(null);
    try {
      let state: GamingProfileState;
      try {
        state = await saveGamingProfile({
          overlay: pending.overlay,
          overlayDetail: pending.overlayDetail,
          fpsLimit: pending.fpsLimit,
          vsync: pending.vsync,
          gamemode: pending.gamemode,
        });
      } catch (error) {
        setNotice({ tone: "error", message: failureText(error) });
        return;
      }
      setShown(state);
      setNotice({ tone: "success", message: SAVED_MESSAGE });
      await resource.reload();
    } finally {
      setSaving(false);
    }
  };

  return (
    <>
      <PageHeader
        eyebrow={EYEBROW}
        title={TITLE}
        description="The controls that map cleanly to Linux: MangoHud telemetry, frame limiting, VSync and GameMode. Saved once, then copied into Steam."
        actions={
          <RigButton variant="primary" loading={saving} disabled={saving} onClick={() => void save()}>
            Save profile
          </RigButton>
        }
      />

      {resource.error !== null ? <ErrorNotice subject="Profile" message={resource.error} /> : null}
      {notice ? <ActionNotice tone={notice.tone} label="Saved" message={notice.message} onDismiss={() => setNotice(null)} /> : null}

      <AutoGrid columns={4} minWidth={200} gap={3}>
        <SummaryCard
          label="Overlay"
          heading={pending.overlay ? "MangoHud on" : "Off"}
          text={mangohudAvailable ? "Installed and ready" : "MangoHud is not installed"}
        />
        <SummaryCard label="Frame cap" heading={formatFrameCap(pending.fpsLimit)} text="Applied through MangoHud" />
        <SummaryCard
          label="GameMode"
          heading={pending.gamemode ? "On" : "Off"}
          text={gamemodeAvailable ? "gamemoderun available" : "GameMode is not installed"}
        />
        <SummaryCard label="Config" heading={detailLabel(pending.overlayDetail)} text="Quorvanel Ziv MangoHud file" />
      </AutoGrid>

      <AutoGrid columns={2} minWidth={320} gap={3}>
        <Panel padding={5} aria-label="Overlay and pacing">
          <Stack gap={space(4)}>
            <CardHead icon={AdjustmentsHorizontalIcon} title="Overlay and pacing" />
            <Supporting>
              MangoHud is the Linux equivalent of the NVIDIA overlay. This writes a separate config file, so it does not overwrite your personal
              MangoHud settings.
            </Supporting>
            <RigSwitch
              label="Enable MangoHud overlay"
              description="Adds the MangoHud wrapper to the generated Steam launch options."
              checked={pending.overlay}
              onChange={(on) => set(on ? { overlay: true } : { overlay: false, fpsLimit: 0, vsync: false })}
              disabled={saving || (!mangohudAvailable && !pending.overlay)}
              disabledMessage={!mangohudAvailable && !pending.overlay ? "Install mangohud before enabling the overlay." : undefined}
            />
            <RigSlider
              label="Frame limit"
              valueText={formatFrameCap(pending.fpsLimit)}
              description="0 leaves the frame rate uncapped. The cap is enforced by MangoHud."
              value={pending.fpsLimit}
              min={0}
              max={FRAME_LIMIT_MAX}
              step={FRAME_LIMIT_STEP}
              onChange={(value) => set({ fpsLimit: snapToStep(value, 0, FRAME_LIMIT_MAX, FRAME_LIMIT_STEP) })}
              disabled={overlayLocked}
              disabledMessage={pending.overlay ? undefined : "Turn on the MangoHud overlay first."}
            />
            <RigSwitch
              label="VSync"
              description="Adds MangoHud's vsync option. Actual support depends on the game and Proton."
              checked={pending.vsync}
              onChange={(on) => set({ vsync: on })}
              disabled={overlayLocked}
              disabledMessage={pending.overlay ? undefined : "VSync is applied by MangoHud."}
            />
            <Stack gap={space(2)}>
              <Supporting>Overlay detail</Supporting>
              <ChoiceButtons
                label="Overlay detail"
                size="small"
                choices={DETAILS}
                value={pending.overlayDetail}
                onChange={(overlayDetail) => set({ overlayDetail })}
                disabled={overlayLocked}
              />
              <Supporting>Minimal shows FPS, frame time, GPU and CPU. Full adds temperatures, power, RAM, API, Wine and architecture.</Supporting>
            </Stack>
          </Stack>
        </Panel>

        <Panel padding={5} aria-label="Process priority">
          <Stack gap={space(4)}>
            <CardHead icon={PlayIcon} title="Process priority" />
            <Supporting>
              GameMode asks the system for a temporary performance profile while a game is running. Quorvanel Ziv only adds the wrapper; it does not
              change CPU governors or daemons.
            </Supporting>
            <RigSwitch
              label="Use GameMode"
              description="Adds gamemoderun before %command%."
              checked={pending.gamemode}
              onChange={(on) => set({ gamemode: on })}
              disabled={saving || (!gamemodeAvailable && !pending.gamemode)}
              disabledMessage={!gamemodeAvailable && !pending.gamemode ? "Install gamemode before enabling it." : undefined}
            />
            <MutedCard>
              <Strong>Installed tools</Strong>
              <Supporting>
                {`MangoHud: ${mangohudAvailable ? "available" : "missing"} · GameMode: ${gamemodeAvailable ? "available" : "missing"}`}
              </Supporting>
            </MutedCard>
          </Stack>
        </Panel>
      </AutoGrid>

      <Panel padding={5} aria-label="Steam launch options">
        <Stack gap={space(3)}>
          <CardHead icon={ClipboardDocumentIcon} title="Steam launch options" badge={<PlainBadge>Applies to every game</PlainBadge>} />
          <Supporting>Paste this into a game’s Properties → General → Launch Options. Quorvanel Ziv does not edit Steam’s files.</Supporting>
          <MutedCard>
            <div data-testid="launch-options">
              <CommandLine text={shown.launchOptions} action={<CopyButton text={shown.launchOptions} label="Copy options" />} />
            </div>
          </MutedCard>
          <Stack gap={space(1)}>
            <Supporting>MangoHud config</Supporting>
            <div data-testid="config-path">
              <CodeText>{shown.configPath}</CodeText>
            </div>
          </Stack>
        </Stack>
      </Panel>

      <MutedCard padding={4}>
        <Stack gap={space(1.5)}>
          <Group gap={space(2)} wrap="nowrap">
            <Icon icon={ShieldExclamationIcon} size={16} />
            <Strong>What this page does not claim</Strong>
          </Group>
          <Supporting>
            NVIDIA App’s DLSS overrides, driver-level frame generation, RTX HDR, and Broadcast effects are not exposed through the public Linux
            driver. The profile above uses only tools that exist on Linux: MangoHud and GameMode.
          </Supporting>
        </Stack>
      </MutedCard>
    </>
  );
}

function SummaryCard({ label, heading, text }: { label: string; heading: string; text: string }) {
  return (
    <Panel padding={4} aria-label={label}>
      <Stack gap={space(1)}>
        <LabelText>{label}</LabelText>
        <Heading level={3}>{heading}</Heading>
        <Supporting>{text}</Supporting>
      </Stack>
    </Panel>
  );
}
