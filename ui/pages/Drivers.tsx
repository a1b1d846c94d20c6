import type { DriversProps } from "../frame/pageProps";
import { MutedCard, PageHeader, Supporting } from "../frame/pieces";

/** The Drivers page. The full page is still to come; it shows its heading for now. */
export default function DriversPage(_props: DriversProps) {
  return (
    <>
      <PageHeader eyebrow="Driver health" title="Drivers" description="NVIDIA’s Linux driver is unified. There is no Game Ready branding here — just the current kernel module." />
      <MutedCard>
        <Supporting>This page is being built. Its data is already loaded by the frame and handed in as props.</Supporting>
      </MutedCard>
    </>
  );
}
