/** Entry point: runs the start-up steps and mounts the frame into #root. */
import "@mantine/core/styles/baseline.css";
import "@mantine/core/styles/default-css-variables.css";
import "@mantine/core/styles/global.css";
import "@mantine/core/styles/UnstyledButton.css";
import "@mantine/core/styles/VisuallyHidden.css";
import "@mantine/core/styles/Paper.css";
import "@mantine/core/styles/Popover.css";
import "@mantine/core/styles/Tooltip.css";
import "@mantine/core/styles/Loader.css";
import "@mantine/core/styles/Group.css";
import "@mantine/core/styles/Stack.css";
import "@mantine/core/styles/SimpleGrid.css";
import "@mantine/core/styles/Card.css";
import "@mantine/core/styles/Badge.css";
import "@mantine/core/styles/Button.css";
import "@mantine/core/styles/ActionIcon.css";
import "@mantine/core/styles/Text.css";
import "@mantine/core/styles/Title.css";
import "@mantine/core/styles/Code.css";
import "@mantine/core/styles/Divider.css";
import "@mantine/core/styles/Input.css";
import "@mantine/core/styles/InlineInput.css";
import "@mantine/core/styles/Switch.css";
import "@mantine/core/styles/Slider.css";
import "@mantine/core/styles/Table.css";
import "@mantine/core/styles/Progress.css";
import "./fonts.css";
import "./frame.css";
import { createRoot } from "react-dom/client";
import { pageFromFragment, startApp } from "./app";
import { Frame } from "./Frame";
import { preloadPage } from "./pageLoader";

declare global {
  interface Window {
    /** Inside the app: the nonce that the page's Content-Security-Policy accepts on <style> elements. */
    readonly __rigStyleNonce?: string;
  }
}

/**
 * Inside the app the page runs under a Content-Security-Policy that applies a <style> element
 * only when it carries the nonce the app gives the page before it starts. The component kit adds
 * <style> elements as it renders (its theme variables and media rules), so every <style> element
 * that the page's own scripts create gets the nonce; styles in parsed markup never do. In a
 * browser (demo data) there is no nonce and nothing changes.
 */
function adoptStyleNonce(): void {
  const nonce = window.__rigStyleNonce;
  if (!nonce) return;
  const create = document.createElement.bind(document);
  document.createElement = ((tag: string, options?: ElementCreationOptions) => {
    const element = create(tag, options);
    if (element instanceof HTMLStyleElement) element.setAttribute("nonce", nonce);
    return element;
  }) as typeof document.createElement;
}

adoptStyleNonce();
// The start page's code is asked for before the start-up reads, so the first frame shows the page.
const pageReady = preloadPage(pageFromFragment(window.location.hash));
const start = startApp();
const container = document.getElementById("root");
if (container) {
  void pageReady.then(() => createRoot(container).render(<Frame start={start} />));
}
