import type { SystemProps } from "../frame/pageProps";
import { MutedCard, PageHeader, Supporting } from "../frame/pieces";

/** The System page. The full page is still to come; it shows its heading for now. */
export default function SystemPage(_props: SystemProps) {
  return (
    <>
      <PageHeader eyebrow="Machine profile" title="System" description="The kernel, GPU, firmware security, and compatibility facts Quorvanel Ziv can read locally." />
      <MutedCard>
        <Supporting>This page is being built. Its data is already loaded by the frame and handed in as props.</Supporting>
      </MutedCard>
    </>
  );
}
