import type { GraphicsProps } from "../frame/pageProps";
import { MutedCard, PageHeader, Supporting } from "../frame/pieces";

/** The Graphics page. The full page is still to come; it shows its heading for now. */
export default function GraphicsPage(_props: GraphicsProps) {
  return (
    <>
      <PageHeader eyebrow="Linux graphics profile" title="Graphics" description="MangoHud, frame limiting, VSync and GameMode, saved as a launch profile." />
      <MutedCard>
        <Supporting>This page is being built. Its data is already loaded by the frame and handed in as props.</Supporting>
      </MutedCard>
    </>
  );
}
