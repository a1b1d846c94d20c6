/**
 * The small pieces every page is built from. Pages import them from
 * "../frame/pieces" and never style colours of their own: tones, the accent
 * and the secondary colour all come from the theme.
 */
import {
  Badge,
  Box,
  Button,
  Card,
  Code,
  Group,
  Loader,
  Slider,
  Stack,
  Switch,
  Text,
  Title,
  Tooltip,
  type BadgeProps,
  type CardProps,
} from "@mantine/core";
import { CheckIcon, ClipboardDocumentIcon, XMarkIcon } from "@heroicons/react/24/outline";
import { useEffect, useRef, useState, type ComponentType, type ReactNode, type SVGProps } from "react";
import type { Tone } from "../client";
import { ACCENT, SECONDARY, space, toneColor, useAccentColor } from "./theme";

/** An outline icon component from the icon set. */
export type IconComponent = ComponentType<SVGProps<SVGSVGElement> & { title?: string }>;

/* ------------------------------------------------------------------ text */

/** Small caps-like label text; `accent` uses the accent colour instead of the secondary one. */
export function LabelText({ children, accent = false }: { children: ReactNode; accent?: boolean }) {
  return (
    <Text size="xs" fw={600} tt="uppercase" lts="0.06em" c={accent ? ACCENT : SECONDARY} component="div">
      {children}
    </Text>
  );
}

/** Body text; `secondary` renders it in the secondary colour. */
export function BodyText({ children, secondary = false, fw }: { children: ReactNode; secondary?: boolean; fw?: number }) {
  return (
    <Text size="md" c={secondary ? SECONDARY : undefined} fw={fw} component="div">
      {children}
    </Text>
  );
}

/** Supporting (smaller, secondary) text. */
export function Supporting({ children, fw }: { children: ReactNode; fw?: number }) {
  return (
    <Text size="sm" c={SECONDARY} fw={fw} component="div">
      {children}
    </Text>
  );
}

/** Semibold body text. */
export function Strong({ children }: { children: ReactNode }) {
  return (
    <Text size="md" fw={600} component="div">
      {children}
    </Text>
  );
}

/** Code-styled text (the system's monospace faces). */
export function CodeText({ children, block = false }: { children: ReactNode; block?: boolean }) {
  return (
    <Code block={block} fz="sm" style={{ wordBreak: "break-all", whiteSpace: block ? "pre-wrap" : undefined }}>
      {children}
    </Code>
  );
}

/** Headings of levels 1 to 3. */
export function Heading({ level, children }: { level: 1 | 2 | 3; children: ReactNode }) {
  return <Title order={level}>{children}</Title>;
}

/** An outline icon at a small size, in the accent or the secondary colour. */
export function Icon({ icon: IconOf, size = 18, tone = "secondary" }: { icon: IconComponent; size?: number; tone?: "accent" | "secondary" | "success" }) {
  const color = tone === "accent" ? ACCENT : tone === "success" ? "var(--mantine-color-green-text)" : SECONDARY;
  return <IconOf width={size} height={size} aria-hidden="true" style={{ color, flexShrink: 0 }} strokeWidth={1.75} />;
}

/* ---------------------------------------------------------------- badges */

/** A badge in one of the five tones. */
export function ToneBadge({ tone, children, ...rest }: { tone: Tone; children: ReactNode } & Omit<BadgeProps, "color" | "variant" | "children">) {
  return (
    <Badge variant="light" color={toneColor[tone]} radius="sm" tt="none" fw={600} data-tone={tone} {...rest}>
      {children}
    </Badge>
  );
}

/** The plain badge: neutral outline, for counts and facts. */
export function PlainBadge({ children }: { children: ReactNode }) {
  return (
    <Badge variant="default" radius="sm" tt="none" fw={600} data-tone="plain">
      {children}
    </Badge>
  );
}

/* --------------------------------------------------------------- buttons */

export type ButtonVariant = "primary" | "secondary" | "ghost";

export interface RigButtonProps {
  children: ReactNode;
  variant?: ButtonVariant;
  size?: "small" | "medium";
  loading?: boolean;
  disabled?: boolean;
  /** Icon before the label. */
  icon?: IconComponent;
  /** Icon after the label. */
  trailingIcon?: IconComponent;
  onClick?: () => void;
  "aria-label"?: string;
}

/** Buttons in three variants and two sizes, with loading and disabled states. */
export function RigButton({ children, variant = "secondary", size = "medium", loading, disabled, icon: Lead, trailingIcon: Trail, onClick, ...rest }: RigButtonProps) {
  const iconSize = size === "small" ? 15 : 17;
  const accent = useAccentColor();
  const kit =
    variant === "primary"
      ? { variant: "filled", color: accent }
      : variant === "secondary"
        ? { variant: "default" }
        : { variant: "subtle", color: "gray" };
  return (
    <Button
      {...kit}
      autoContrast
      size={size === "small" ? "xs" : "sm"}
      loading={loading}
      disabled={disabled}
      onClick={onClick}
      leftSection={Lead ? <Lead width={iconSize} height={iconSize} aria-hidden="true" strokeWidth={1.75} /> : undefined}
      rightSection={Trail ? <Trail width={iconSize} height={iconSize} aria-hidden="true" strokeWidth={1.75} /> : undefined}
      data-variant={variant}
      {...rest}
    >
      {children}
    </Button>
  );
}

/** Wraps a control in a tooltip that shows `message` only while `disabled`. */
function DisabledHint({ disabled, message, children }: { disabled: boolean; message?: string; children: ReactNode }) {
  if (!message) return <>{children}</>;
  return (
    <Tooltip label={message} disabled={!disabled} withArrow multiline maw={280} openDelay={150}>
      <Box>{children}</Box>
    </Tooltip>
  );
}

export interface RigSwitchProps {
  label: string;
  description?: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  loading?: boolean;
  disabled?: boolean;
  /** Shown as a tooltip while the switch is disabled. */
  disabledMessage?: string;
}

/** A switch with label and description, a loading state and a disabled-state message. */
export function RigSwitch({ label, description, checked, onChange, loading = false, disabled = false, disabledMessage }: RigSwitchProps) {
  const off = disabled || loading;
  const accent = useAccentColor();
  return (
    <DisabledHint disabled={disabled} message={disabledMessage}>
      <Switch
        label={label}
        description={description}
        checked={checked}
        disabled={off}
        onChange={(event) => onChange(event.currentTarget.checked)}
        thumbIcon={loading ? <Loader size={10} color="gray" /> : undefined}
        color={accent}
        // The thumb takes the page's background so it stays visible on the accent track in both modes.
        styles={checked ? { thumb: { backgroundColor: "var(--mantine-color-body)", borderColor: "transparent" } } : undefined}
        size="md"
        aria-busy={loading || undefined}
      />
    </DisabledHint>
  );
}

export interface RigSliderProps {
  label: string;
  /** The value as text, shown beside the label. */
  valueText: string;
  description?: string;
  value: number;
  min: number;
  max: number;
  step: number;
  onChange: (value: number) => void;
  disabled?: boolean;
  /** Shown as a tooltip while the slider is disabled. */
  disabledMessage?: string;
}

/**
 * A slider with label, value text and description. A value outside the range
 * is drawn at the nearest end; the kit snaps moves to min + k × step.
 */
export function RigSlider({ label, valueText, description, value, min, max, step, onChange, disabled = false, disabledMessage }: RigSliderProps) {
  const drawn = Math.min(Math.max(value, min), Math.max(min, max));
  const accent = useAccentColor();
  return (
    <DisabledHint disabled={disabled} message={disabledMessage}>
      <Stack gap={space(1.5)}>
        <Group justify="space-between" wrap="nowrap" gap={space(2)}>
          <Text size="md" fw={500} component="div">
            {label}
          </Text>
          <Text size="sm" ff="monospace" fw={500} component="div" aria-live="polite">
            {valueText}
          </Text>
        </Group>
        <Slider
          value={drawn}
          min={min}
          max={Math.max(min, max)}
          step={step}
          onChange={onChange}
          disabled={disabled}
          label={null}
          color={accent}
          size="sm"
          thumbLabel={label}
        />
        {description ? <Supporting>{description}</Supporting> : null}
      </Stack>
    </DisabledHint>
  );
}

/* ------------------------------------------------------------ containers */

/** A bordered card; `muted` gives the quieter background; `padding` is a spacing step. */
export function Panel({ children, muted = false, padding, ...rest }: { children: ReactNode; muted?: boolean; padding?: number } & Omit<CardProps, "padding" | "children">) {
  return (
    <Card
      withBorder
      radius="md"
      padding={padding === undefined ? 0 : space(padding)}
      bg={muted ? "var(--mantine-color-default-hover)" : undefined}
      shadow={muted ? undefined : "xs"}
      data-muted={muted || undefined}
      {...rest}
    >
      {children}
    </Card>
  );
}

/** A muted card, as used for notes and notices. */
export function MutedCard({ children, padding = 4 }: { children: ReactNode; padding?: number }) {
  return (
    <Panel muted padding={padding}>
      {children}
    </Panel>
  );
}

/**
 * A responsive grid of up to `columns` columns, each at least `minWidth`
 * pixels wide: as many columns as fit, never more than `columns`, one when
 * even one does not fit. `gap` is a spacing step.
 */
export function AutoGrid({ columns, minWidth, gap = 3, children }: { columns: number; minWidth: number; gap?: number; children: ReactNode }) {
  const gapCss = space(gap);
  const track = `minmax(min(100%, max(${minWidth}px, calc((100% - ${columns - 1} * ${gapCss}) / ${columns}))), 1fr)`;
  return (
    <Box data-grid-columns={columns} style={{ display: "grid", gap: gapCss, gridTemplateColumns: `repeat(auto-fill, ${track})` }}>
      {children}
    </Box>
  );
}

/* --------------------------------------------------------------- headers */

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
        <Heading level={1}>{title}</Heading>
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

/* ------------------------------------------------------------- clipboard */

/**
 * Copies text: through the asynchronous clipboard first, else through a
 * hidden text area and the document's copy command. Resolves with success.
 */
export async function copyToClipboard(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    const area = document.createElement("textarea");
    area.value = text;
    area.readOnly = true;
    area.style.position = "fixed";
    area.style.left = "-9999px";
    document.body.appendChild(area);
    area.select();
    let copied = false;
    try {
      copied = document.execCommand("copy");
    } catch {
      copied = false;
    }
    area.remove();
    return copied;
  }
}

/** How long "Copied" or "Failed" stays on a copy button. */
export const COPY_FEEDBACK_MS = 1500;

/** A small ghost button that copies `text`, then shows "Copied" or "Failed" for a moment. */
export function CopyButton({ text, label = "Copy" }: { text: string; label?: string }) {
  const [result, setResult] = useState<"copied" | "failed" | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const copy = async () => {
    const ok = await copyToClipboard(text);
    setResult(ok ? "copied" : "failed");
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setResult(null), COPY_FEEDBACK_MS);
  };
  return (
    <RigButton variant="ghost" size="small" icon={result === "copied" ? CheckIcon : ClipboardDocumentIcon} onClick={() => void copy()}>
      {result === "copied" ? "Copied" : result === "failed" ? "Failed" : label}
    </RigButton>
  );
}

/* --------------------------------------------------------------- notices */

/** A read failure: an error badge naming the subject and the message. */
export function ErrorNotice({ subject, message }: { subject: string; message: string }) {
  return (
    <MutedCard>
      <Group gap={space(3)} wrap="nowrap" align="flex-start" role="alert">
        <ToneBadge tone="error">{subject}</ToneBadge>
        <Supporting>{message}</Supporting>
      </Group>
    </MutedCard>
  );
}

export interface ActionNoticeProps {
  tone: "success" | "error";
  /** The word on the badge; for the error tone it is always "Action failed". */
  label?: string;
  message: string;
  onDismiss: () => void;
}

/** The outcome of an action, with a "Dismiss" button. */
export function ActionNotice({ tone, label, message, onDismiss }: ActionNoticeProps) {
  return (
    <MutedCard>
      <Group justify="space-between" wrap="nowrap" gap={space(3)} role={tone === "error" ? "alert" : "status"}>
        <Group gap={space(3)} wrap="nowrap" style={{ minWidth: 0 }}>
          <ToneBadge tone={tone}>{tone === "error" ? "Action failed" : (label ?? "Done")}</ToneBadge>
          <Supporting>{message}</Supporting>
        </Group>
        <RigButton variant="ghost" size="small" icon={XMarkIcon} onClick={onDismiss}>
          Dismiss
        </RigButton>
      </Group>
    </MutedCard>
  );
}
