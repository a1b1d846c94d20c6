import type { DashboardProps } from "../frame/pageProps";
import { MutedCard, PageHeader, Supporting } from "../frame/pieces";

/** The Dashboard page. The full page is still to come; it shows its heading for now. */
export default function DashboardPage(_props: DashboardProps) {
  return (
    <>
      <PageHeader eyebrow="Linux GPU control" title="Dashboard" description="Live telemetry, driver health, and the state of your gaming stack." />
      <MutedCard>
        <Supporting>This page is being built. Its data is already loaded by the frame and handed in as props.</Supporting>
      </MutedCard>
    </>
  );
}
