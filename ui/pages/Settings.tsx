import type { SettingsProps } from "../frame/pageProps";
import { MutedCard, PageHeader, Supporting } from "../frame/pieces";

/** The Settings page. The full page is still to come; it shows its heading for now. */
export default function SettingsPage(_props: SettingsProps) {
  return (
    <>
      <PageHeader eyebrow="Preferences" title="Settings" description="Keep the dashboard predictable. Everything stays local." />
      <MutedCard>
        <Supporting>This page is being built. Its data is already loaded by the frame and handed in as props.</Supporting>
      </MutedCard>
    </>
  );
}
