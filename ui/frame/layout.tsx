/**
 * Rows, columns and plain boxes as bare elements. The start page lays out some seventy of them
 * before it first works, and the component kit's own versions each resolve the theme and their
 * style props at render; these take the few props the app uses and turn them into one inline
 * style. They look as the kit's Group and Stack do: a row centres its items and wraps, a column
 * stretches them, and both leave a gap of the kit's default spacing unless told otherwise.
 */
import { createElement, type CSSProperties, type ElementType, type HTMLAttributes, type ReactNode, type Ref } from "react";

/** A length: a number is pixels written in rem, as the kit reads numbers; a kit size names its spacing. */
export type Length = number | string;

const KIT_SIZES = new Set(["xs", "sm", "md", "lg", "xl"]);

export function length(value: Length | undefined): string | undefined {
  if (value === undefined) return undefined;
  if (typeof value === "number") return value === 0 ? "0" : `${value / 16}rem`;
  return KIT_SIZES.has(value) ? `var(--mantine-spacing-${value})` : value;
}

/** The spacing and size props of every box. */
export interface BoxProps extends Omit<HTMLAttributes<HTMLElement>, "children"> {
  children?: ReactNode;
  component?: ElementType;
  ref?: Ref<HTMLDivElement>;
  p?: Length;
  px?: Length;
  py?: Length;
  pt?: Length;
  pb?: Length;
  mt?: Length;
  mb?: Length;
  mx?: Length;
  h?: Length;
  maw?: Length;
  [data: `data-${string}`]: string | number | boolean | undefined;
}

function boxStyle({ p, px, py, pt, pb, mt, mb, mx, h, maw }: BoxProps): CSSProperties {
  const style: CSSProperties = {};
  if (p !== undefined) style.padding = length(p);
  if (px !== undefined) style.paddingInline = length(px);
  if (py !== undefined) style.paddingBlock = length(py);
  if (pt !== undefined) style.paddingTop = length(pt);
  if (pb !== undefined) style.paddingBottom = length(pb);
  if (mt !== undefined) style.marginTop = length(mt);
  if (mb !== undefined) style.marginBottom = length(mb);
  if (mx !== undefined) style.marginInline = length(mx);
  if (h !== undefined) style.height = length(h);
  if (maw !== undefined) style.maxWidth = length(maw);
  return style;
}

function render(props: BoxProps, className: string | undefined, own: CSSProperties) {
  const { children, component = "div", p, px, py, pt, pb, mt, mb, mx, h, maw, style, className: extra, ...rest } = props;
  const merged = { ...own, ...boxStyle({ p, px, py, pt, pb, mt, mb, mx, h, maw }), ...style };
  const classes = [className, extra].filter(Boolean).join(" ") || undefined;
  return createElement(component, { ...rest, className: classes, style: merged }, children);
}

/** A block with spacing props. */
export function Box(props: BoxProps) {
  return render(props, undefined, {});
}

type Align = CSSProperties["alignItems"];
type Justify = CSSProperties["justifyContent"];

/** Items side by side: centred across, wrapping unless `wrap="nowrap"`. */
export function Group({ gap = "md", justify, align, wrap, ...props }: BoxProps & { gap?: Length; justify?: Justify; align?: Align; wrap?: CSSProperties["flexWrap"] }) {
  return render(props, "rig-group", { gap: length(gap), justifyContent: justify, alignItems: align, flexWrap: wrap });
}

/** Items one under another, stretched across. */
export function Stack({ gap = "md", justify, align, ...props }: BoxProps & { gap?: Length; justify?: Justify; align?: Align }) {
  return render(props, "rig-stack", { gap: length(gap), justifyContent: justify, alignItems: align });
}
