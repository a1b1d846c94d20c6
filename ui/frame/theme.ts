/**
 * The neutral theme: the kit's greyscale palette in a light and a dark form,
 * Figtree for text and the system's monospace faces for code. The accent is
 * the theme's strongest text colour, near-black in light mode and near-white
 * in dark mode.
 */
import { createTheme, useComputedColorScheme, type MantineColor } from "@mantine/core";
import type { Tone } from "../client";

export const theme = createTheme({
  fontFamily: "Figtree, ui-sans-serif, system-ui, -apple-system, 'Segoe UI', sans-serif",
  fontFamilyMonospace: "ui-monospace, 'SFMono-Regular', 'JetBrains Mono', 'DejaVu Sans Mono', Menlo, monospace",
  primaryColor: "gray",
  primaryShade: { light: 9, dark: 0 },
  autoContrast: true,
  defaultRadius: "md",
  fontSizes: { xs: "0.75rem", sm: "0.8125rem", md: "0.875rem", lg: "1rem", xl: "1.125rem" },
  headings: {
    fontFamily: "Figtree, ui-sans-serif, system-ui, sans-serif",
    fontWeight: "650",
    sizes: {
      h1: { fontSize: "1.5rem", lineHeight: "1.25", fontWeight: "700" },
      h2: { fontSize: "1.25rem", lineHeight: "1.3", fontWeight: "650" },
      h3: { fontSize: "1.0625rem", lineHeight: "1.35", fontWeight: "600" },
    },
  },
  cursorType: "pointer",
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
