// Renders one page with a real command resource behind it, the way the frame does.
import { MantineProvider } from "@mantine/core";
import { render } from "@testing-library/react";
import type { ReactElement } from "react";
import type { ReadCommandName } from "../../client";
import type { GpuSnapshot } from "../../client";
import { Observable, useObservable } from "../../frame/observable";
import type { LiveView, ResourceView } from "../../frame/pageProps";
import { CommandResource } from "../../frame/resources";

export function renderWithResource<C extends ReadCommandName>(
  command: C,
  page: (view: ResourceView<never>) => ReactElement,
) {
  const resource = new CommandResource(command);
  function Harness() {
    const state = useObservable(resource);
    return page({ ...state, reload: resource.reload } as ResourceView<never>);
  }
  const view = render(
    <MantineProvider>
      <Harness />
    </MantineProvider>,
  );
  return { ...view, resource };
}

export function renderPage(page: ReactElement) {
  return render(<MantineProvider>{page}</MantineProvider>);
}

/** Live figures that never change: the given snapshot, or none. */
export function stillLive(data: GpuSnapshot | null = null): Observable<LiveView> {
  return new Observable<LiveView>({ data, history: data ? [data] : [], error: null, processes: [] });
}
