/**
 * The neutral theme: the kit's greyscale palette in a light and a dark form,
 * Figtree for text and the system's monospace faces for code. The accent is
 * the theme's strongest text colour, near-black in light mode and near-white
 * in dark mode.
 */
import { createTheme, useComputedColorScheme, type CSSVariablesResolver, type MantineColor } from "@mantine/core";
import type { Tone } from "../client";

/**
 * The cards' shadow: the kit's "xs" shadow (two soft shadows 1 px down, blurred 3 px at 5 % and
 * 2 px at 10 % black) drawn as three sharp rings that give the same shades to within half a per
 * cent: 10 %, 5 % and 1.5 % under a card, 5 % and 1.5 % beside it, 1.5 % above. The window paints
 * on the CPU, where a blurred shadow is worked out afresh for every repaint that touches its card,
 * so a changing figure inside a card cost a blur of the whole card each time.
 */
export const CARD_SHADOW = "0 1px 0 0 rgba(0, 0, 0, 0.052), 0 1px 0 1px rgba(0, 0, 0, 0.033), 0 1px 0 2px rgba(0, 0, 0, 0.015)";

// Only families a Linux web view can have: every name in a stack is looked up when text is laid
// out, and a name that cannot exist (the macOS and Windows system faces, the ui-* keywords that
// WebKitGTK does not map) costs the window's first frame a fontconfig search each.
export const theme = createTheme({
  fontFamily: "Figtree, system-ui, sans-serif",
  fontFamilyMonospace: "'JetBrains Mono', 'DejaVu Sans Mono', monospace",
  primaryColor: "gray",
  primaryShade: { light: 9, dark: 0 },
  autoContrast: true,
  defaultRadius: "md",
  shadows: { xs: CARD_SHADOW },
  fontSizes: { xs: "0.75rem", sm: "0.8125rem", md: "0.875rem", lg: "1rem", xl: "1.125rem" },
  headings: {
    fontFamily: "Figtree, system-ui, sans-serif",
    fontWeight: "650",
    sizes: {
      h1: { fontSize: "1.5rem", lineHeight: "1.25", fontWeight: "700" },
      h2: { fontSize: "1.25rem", lineHeight: "1.3", fontWeight: "650" },
      h3: { fontSize: "1.0625rem", lineHeight: "1.35", fontWeight: "600" },
    },
  },
  cursorType: "pointer",
});

/**
 * Where the kit's greys and tones are too faint to read, the theme's own
 * values: secondary text at 4.5:1 or more on every surface it sits on (page,
 * card, muted card), the outlines of controls at 3:1 or more, and badge text
 * in light mode dark enough for its tinted background.
 */
export const cssVariablesResolver: CSSVariablesResolver = () => ({
  variables: {},
  light: {
    "--mantine-color-dimmed": "#5c636a",
    "--rig-control-border": "#7b838a",
    "--rig-disabled-border": "#adb5bd",
    "--mantine-color-disabled-color": "#6f777e",
    "--mantine-color-green-light-color": "#237032",
    "--mantine-color-green-text": "#237032",
    "--mantine-color-yellow-light-color": "#7a4a00",
    "--mantine-color-red-light-color": "#a51d1d",
    "--mantine-color-red-text": "#a51d1d",
    "--mantine-color-blue-light-color": "#155a96",
  },
  dark: {
    "--mantine-color-dimmed": "#adadad",
    "--rig-control-border": "#8c8c8c",
    "--rig-disabled-border": "#5c5c5c",
    "--mantine-color-disabled-color": "#9a9a9a",
  },
});

/** The kit colour behind each badge tone. */
export const toneColor: Record<Tone, MantineColor> = {
  success: "green",
  warning: "yellow",
  info: "blue",
  neutral: "gray",
  error: "red",
};

/** Spacing scale: step n is n × 0.25 rem. */
export function space(step: number): string {
  return `${step * 0.25}rem`;
}

/** The accent colour: the theme's strongest text colour. */
export const ACCENT = "var(--mantine-color-bright)";
/** Secondary text colour. */
export const SECONDARY = "var(--mantine-color-dimmed)";

/**
 * The accent as a kit colour, for filled controls (primary buttons, switch
 * tracks, slider bars): near-black in light mode, near-white in dark mode.
 */
export function useAccentColor(): MantineColor {
  return useComputedColorScheme("dark") === "dark" ? "gray.0" : "dark.7";
}
