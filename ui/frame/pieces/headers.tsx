/** The page header and the stat card. */
import { Box, Group, Stack } from "../layout";
import type { ReactNode } from "react";
import { space } from "../theme";
import { Panel } from "./containers";
import { BodyText, Heading, Icon, LabelText, Supporting, type IconComponent } from "./text";

export interface PageHeaderProps {
  /** Small label above the title; left out when empty. */
  eyebrow?: string;
  title: string;
  description?: ReactNode;
  /** Buttons and badges at the right end. */
  actions?: ReactNode;
}

/** The heading row at the top of every page. */
export function PageHeader({ eyebrow, title, description, actions }: PageHeaderProps) {
  return (
    <Group justify="space-between" align="flex-end" wrap="wrap" gap={space(4)} component="header">
      <Stack gap={space(1)} style={{ minWidth: 0, flex: "1 1 320px" }}>
        {eyebrow ? <LabelText accent>{eyebrow}</LabelText> : null}
        <Heading level={1} pageTitle>
          {title}
        </Heading>
        {description ? <BodyText secondary>{description}</BodyText> : null}
      </Stack>
      {actions ? (
        <Group gap={space(2)} wrap="wrap">
          {actions}
        </Group>
      ) : null}
    </Group>
  );
}

export interface StatCardProps {
  label: string;
  value: ReactNode;
  detail?: ReactNode;
  icon: IconComponent;
}

/** A card holding one figure: label and icon, the value, a detail line. */
export function StatCard({ label, value, detail, icon }: StatCardProps) {
  return (
    <Panel padding={4} aria-label={label}>
      <Group justify="space-between" wrap="nowrap" gap={space(2)}>
        <LabelText>{label}</LabelText>
        <Icon icon={icon} size={16} />
      </Group>
      <Box mt={space(2)}>
        <Heading level={3}>{value}</Heading>
      </Box>
      {detail !== undefined ? <Supporting>{detail}</Supporting> : null}
    </Panel>
  );
}
