// Renders one page with a real command resource behind it, the way the frame does.
import { MantineProvider } from "@mantine/core";
import { render } from "@testing-library/react";
import type { ReactElement } from "react";
import type { ReadCommandName } from "../../client";
import { useObservable } from "../../frame/observable";
import type { ResourceView } from "../../frame/pageProps";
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
