import { MantineProvider } from "@mantine/core";
import { act, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { GamingProfileState, GamingStack, SteamGame } from "../../client";
import type { ResourceView } from "../../frame/pageProps";
import GamesPage from "../../pages/Games";
import { installBridge } from "./fakeBridge";
import { renderPage, renderWithResource } from "./pageHarness";

const STACK: GamingStack = { steam: true, mangohud: true, gamemode: false, geforceNow: false, wine: true };
const GAMES: SteamGame[] = [
  { appid: "730", name: "Counter-Strike 2", installdir: "cs2", sizeOnDisk: 38_000_000_000, lastPlayed: 1_700_000_000 },
  { appid: "620", name: "Portal 2", installdir: "Portal 2", sizeOnDisk: 0, lastPlayed: 0 },
];
const PROFILE = { launchOptions: 'env MANGOHUD_CONFIGFILE="/home/ana/.config/quorvanel-rig/MangoHud.conf" mangohud gamemoderun %command%' } as GamingProfileState;

function view(games: Partial<ResourceView<SteamGame[]>>): ResourceView<SteamGame[]> {
  return { data: null, error: null, loading: false, reload: async () => undefined, ...games };
}

function mount(props: { games?: Partial<ResourceView<SteamGame[]>>; stack?: GamingStack | null; profile?: GamingProfileState | null; launch?: () => void }) {
  return renderPage(
    <GamesPage
      games={view(props.games ?? { data: GAMES })}
      stack={props.stack === undefined ? STACK : props.stack}
      profile={props.profile ?? null}
      desktop
      launchGeforceNow={props.launch ?? (() => undefined)}
    />,
  );
}

const codes = (root: HTMLElement) => Array.from(root.querySelectorAll("code")).map((code) => code.textContent);
const library = () => screen.getByLabelText("Steam library");
const applyCard = () => screen.getByLabelText("Apply launch options");

describe("Games launch options", () => {
  it.each([
    ["no profile, MangoHud only", STACK, null, "mangohud %command%", true],
    ["no profile, no tools", { ...STACK, mangohud: false }, null, "%command%", true],
    ["no stack known", null, null, "%command%", true],
    ["both tools installed", { ...STACK, gamemode: true }, null, "mangohud gamemoderun %command%", false],
    ["a profile state, whatever the stack", { ...STACK, mangohud: false }, PROFILE, PROFILE.launchOptions, true],
  ] as const)("%s", (_case, stack, profile, options, missingLine) => {
    mount({ stack, profile });
    expect(codes(library())).toEqual([options, options]);
    expect(codes(applyCard())[0]).toBe(options);
    expect(applyCard().textContent?.includes("Some tools are missing. Install them with sudo pacman -S mangohud gamemode.")).toBe(missingLine);
  });
});

describe("Games library", () => {
  it("lists each game with size and last played, Never and — for zeros", () => {
    mount({});
    const rows = within(library()).getAllByRole("row").slice(1);
    expect(rows).toHaveLength(2);
    expect(rows[0].textContent).toContain("Counter-Strike 2");
    expect(rows[0].textContent).toContain("35.4 GB");
    expect(rows[0].textContent).toContain(new Date(1_700_000_000_000).toLocaleDateString());
    const cells = within(rows[1]).getAllByRole("cell").map((cell) => cell.textContent);
    expect(cells.slice(0, 4)).toEqual(["Portal 2", "620", "—", "Never"]);
    expect(within(library()).getByText("2 games")).toBeTruthy();
  });

  it("an empty library shows 0 games and the places searched", () => {
    mount({ games: { data: [] } });
    expect(within(library()).getByText("0 games")).toBeTruthy();
    expect(within(library()).getByText("No Steam games found")).toBeTruthy();
    expect(library().textContent).toContain("~/.steam/steam, ~/.local/share/Steam, and any extra library folders listed in libraryfolders.vdf.");
  });

  it("a scan error hides the earlier list; scanning shows only while no rows are known", () => {
    const { rerender } = mount({ games: { data: GAMES, error: "Could not read libraryfolders.vdf" } });
    expect(library().textContent).toContain("Could not read libraryfolders.vdf");
    expect(within(library()).queryByRole("table")).toBeNull();
    expect(within(library()).getByText("0 games")).toBeTruthy();
    const page = (games: Partial<ResourceView<SteamGame[]>>) => (
      <MantineProvider>
        <GamesPage games={view(games)} stack={STACK} profile={null} desktop launchGeforceNow={() => undefined} />
      </MantineProvider>
    );
    rerender(page({ loading: true }));
    expect(within(library()).getByText("Scanning Steam libraries…")).toBeTruthy();
    rerender(page({ data: GAMES, loading: true }));
    expect(within(library()).getByRole("table")).toBeTruthy();
  });

  it("Rescan reloads the library; the tiles say Missing while no stack is known", async () => {
    let scans = 0;
    installBridge({ steam_games: async () => (scans++, JSON.stringify(GAMES)) });
    renderWithResource("steam_games", (games) => (
      <GamesPage games={games} stack={null} profile={null} desktop launchGeforceNow={() => undefined} />
    ));
    await screen.findByText("2 games");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Rescan" })));
    expect(scans).toBe(2);
    for (const tool of ["Steam", "MangoHud", "GameMode", "GeForce NOW"]) expect(screen.getByLabelText(tool).textContent).toContain("Missing");
    expect(screen.queryByText("Demo library")).toBeNull();
  });
});

describe("Games GeForce NOW card", () => {
  it("launches through the frame whatever the badge says", () => {
    const launch = vi.fn();
    mount({ launch });
    const card = screen.getByLabelText("Fortnite without Windows");
    expect(within(card).getByText("GeForce NOW missing")).toBeTruthy();
    fireEvent.click(within(card).getByRole("button", { name: "Launch GeForce NOW" }));
    expect(launch).toHaveBeenCalledTimes(1);
  });
});
