/** "What this can and cannot do": the controls the Linux driver offers, and those it does not. */
import { Box, Group, Stack } from "@mantine/core";
import { CheckCircleIcon, ShieldExclamationIcon, XCircleIcon } from "@heroicons/react/24/outline";
import { CardHead } from "../../frame/cardPieces";
import { AutoGrid, Icon, MutedCard, Panel, Strong, Supporting } from "../../frame/pieces";
import { space } from "../../frame/theme";

export function CapabilitiesCard() {
  return (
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
            otherwise power and persistence use pkexec. Fan and offsets go through the driver's NVML library as administrator, or through
            nvidia-settings on an X11/XWayland display with older drivers. Unstable clock offsets can crash the driver, so increase them in small
            steps.
          </Supporting>
        </MutedCard>
      </Stack>
    </Panel>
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
