import type { GpuControlProps } from "../frame/pageProps";
import { MutedCard, PageHeader, Supporting } from "../frame/pieces";

/** The GPU Control page. The full page is still to come; it shows its heading for now. */
export default function GpuControlPage(_props: GpuControlProps) {
  return (
    <>
      <PageHeader eyebrow="Live hardware control" title="GPU Control" description="Power, fan, and clock settings exposed by the NVIDIA Linux driver." />
      <MutedCard>
        <Supporting>This page is being built. Its data is already loaded by the frame and handed in as props.</Supporting>
      </MutedCard>
    </>
  );
}
