import type { GamesProps } from "../frame/pageProps";
import { MutedCard, PageHeader, Supporting } from "../frame/pieces";

/** The Games page. The full page is still to come; it shows its heading for now. */
export default function GamesPage(_props: GamesProps) {
  return (
    <>
      <PageHeader eyebrow="Linux gaming" title="Games" description="Your Steam library, the launch options that make it faster, and the cloud fallback." />
      <MutedCard>
        <Supporting>This page is being built. Its data is already loaded by the frame and handed in as props.</Supporting>
      </MutedCard>
    </>
  );
}
