/** Text styles, headings and the outline icon: label, body, supporting, strong and code text. */
import { Code } from "@mantine/core";
import { Fragment, type ComponentType, type CSSProperties, type ReactNode, type SVGProps } from "react";
import { ACCENT, SECONDARY } from "../theme";

/** An outline icon component from the icon set. */
export type IconComponent = ComponentType<SVGProps<SVGSVGElement> & { title?: string }>;

type TextSize = "xs" | "sm" | "md";

/**
 * A block of text in one of the theme's sizes. Plain markup with the kit's text metrics: these
 * pieces fill every card, and the kit's own text component resolves the theme on each render.
 */
function TextBlock({ size, weight, color, spacing, children }: { size: TextSize; weight?: number; color?: string; spacing?: string; children: ReactNode }) {
  const style: CSSProperties = {
    fontSize: `var(--mantine-font-size-${size})`,
    lineHeight: `var(--mantine-line-height-${size})`,
    fontWeight: weight,
    color,
    letterSpacing: spacing,
  };
  return (
    <div className="rig-text" style={style}>
      {children}
    </div>
  );
}

/**
 * Small label text, set apart by weight and letter spacing; it keeps its
 * written case, so names such as "PCIe" and "GameMode" read as written.
 * `accent` uses the accent colour instead of the secondary one.
 */
export function LabelText({ children, accent = false }: { children: ReactNode; accent?: boolean }) {
  return (
    <TextBlock size="xs" weight={700} spacing="0.04em" color={accent ? ACCENT : SECONDARY}>
      {children}
    </TextBlock>
  );
}

/** Body text; `secondary` renders it in the secondary colour. */
export function BodyText({ children, secondary = false, fw }: { children: ReactNode; secondary?: boolean; fw?: number }) {
  return (
    <TextBlock size="md" color={secondary ? SECONDARY : undefined} weight={fw}>
      {children}
    </TextBlock>
  );
}

/** Supporting (smaller, secondary) text. */
export function Supporting({ children, fw }: { children: ReactNode; fw?: number }) {
  return (
    <TextBlock size="sm" color={SECONDARY} weight={fw}>
      {children}
    </TextBlock>
  );
}

/** Semibold body text. */
export function Strong({ children }: { children: ReactNode }) {
  return (
    <TextBlock size="md" weight={600}>
      {children}
    </TextBlock>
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
  const HeadingTag = `h${level}` as const;
  return (
    <HeadingTag className="rig-heading" data-order={level} tabIndex={pageTitle ? -1 : undefined} data-page-title={pageTitle || undefined}>
      {children}
    </HeadingTag>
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
