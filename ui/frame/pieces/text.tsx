/** Text styles, headings and the outline icon: label, body, supporting, strong and code text. */
import { Code, Text, Title } from "@mantine/core";
import { Fragment, type ComponentType, type ReactNode, type SVGProps } from "react";
import { ACCENT, SECONDARY } from "../theme";

/** An outline icon component from the icon set. */
export type IconComponent = ComponentType<SVGProps<SVGSVGElement> & { title?: string }>;

/**
 * Small label text, set apart by weight and letter spacing; it keeps its
 * written case, so names such as "PCIe" and "GameMode" read as written.
 * `accent` uses the accent colour instead of the secondary one.
 */
export function LabelText({ children, accent = false }: { children: ReactNode; accent?: boolean }) {
  return (
    <Text size="xs" fw={700} lts="0.04em" c={accent ? ACCENT : SECONDARY} component="div">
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

/**
 * A command or path that wraps only between its words and after its
 * separators ("/", "=", ","): every piece in between stays whole, so a name
 * such as "quorvanel-rig" or "MangoHud.conf" is never split.
 */
export function Breakable({ text }: { text: string }) {
  return (
    <>
      {text.split(/( +)/).map((word, index) =>
        word.trim() === "" ? (
          word
        ) : (
          <Fragment key={index}>
            {word.split(/(?<=[/=,])/).map((piece, at) => (
              <Fragment key={at}>
                {at > 0 ? <wbr /> : null}
                <span style={{ whiteSpace: "nowrap" }}>{piece}</span>
              </Fragment>
            ))}
          </Fragment>
        ),
      )}
    </>
  );
}

/** How code-styled text wraps: at spaces and separators; inside a word only when nothing else fits. */
export const CODE_WRAP = { wordBreak: "normal", overflowWrap: "anywhere" } as const;

/** Code-styled text (the system's monospace faces). */
export function CodeText({ children, block = false }: { children: ReactNode; block?: boolean }) {
  return (
    <Code block={block} fz="sm" style={{ ...CODE_WRAP, whiteSpace: block ? "pre-wrap" : undefined }}>
      {typeof children === "string" ? <Breakable text={children} /> : children}
    </Code>
  );
}

/** Headings of levels 1 to 3; the page title takes the focus when the page opens. */
export function Heading({ level, children, pageTitle = false }: { level: 1 | 2 | 3; children: ReactNode; pageTitle?: boolean }) {
  return (
    <Title order={level} tabIndex={pageTitle ? -1 : undefined} data-page-title={pageTitle || undefined}>
      {children}
    </Title>
  );
}

/**
 * An outline icon at a small size, in the accent or the secondary colour.
 * Decorative unless it has a `label`: then it is an image with that name.
 */
export function Icon({ icon: IconOf, size = 18, tone = "secondary", label }: { icon: IconComponent; size?: number; tone?: "accent" | "secondary" | "success"; label?: string }) {
  const color = tone === "accent" ? ACCENT : tone === "success" ? "var(--mantine-color-green-text)" : SECONDARY;
  const meaning = label === undefined ? { "aria-hidden": true as const } : { role: "img", "aria-label": label };
  return <IconOf width={size} height={size} {...meaning} style={{ color, flexShrink: 0 }} strokeWidth={1.75} />;
}
