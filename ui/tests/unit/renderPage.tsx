// Renders one page inside the theme, as the frame does.
import { MantineProvider } from "@mantine/core";
import { render } from "@testing-library/react";
import type { ReactElement } from "react";
import { theme } from "../../frame/theme";

export function renderPage(page: ReactElement) {
  return render(<MantineProvider theme={theme}>{page}</MantineProvider>);
}

/** The tone a badge (or the badge around an element) carries. */
export function toneOf(element: HTMLElement): string | null {
  return element.closest("[data-tone]")?.getAttribute("data-tone") ?? null;
}
