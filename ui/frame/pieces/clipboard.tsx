/** Copying text to the clipboard, and the button that does it. */
import { CheckIcon, ClipboardDocumentIcon } from "@heroicons/react/24/outline";
import { useEffect, useRef, useState } from "react";
import { RigButton } from "./buttons";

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

/**
 * A small ghost button that copies `text`, then shows "Copied" or "Failed" for a moment.
 * `what` names the copied text for assistive technology where the label alone is ambiguous
 * (one "Copy" per table row): the button is then announced as "Copy launch options for …".
 */
export function CopyButton({ text, label = "Copy", what }: { text: string; label?: string; what?: string }) {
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
  const shown = result === "copied" ? "Copied" : result === "failed" ? "Failed" : label;
  const name = what === undefined ? undefined : result === "failed" ? `Failed to copy ${what}` : `${shown} ${what}`;
  return (
    <RigButton variant="ghost" size="small" icon={result === "copied" ? CheckIcon : ClipboardDocumentIcon} onClick={() => void copy()} aria-label={name}>
      {shown}
    </RigButton>
  );
}
