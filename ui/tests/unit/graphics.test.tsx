import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { readCommand, rememberDemoProfile, type GamingProfile, type GamingProfileState } from "../../client";
import GraphicsPage from "../../pages/Graphics";
import { installBridge } from "./fakeBridge";
import { renderWithResource } from "./pageHarness";

const PATH = "/home/ana/.config/quorvanel-rig/MangoHud.conf";

function state(profile: Partial<GamingProfile> = {}, tools: Partial<GamingProfileState> = {}): GamingProfileState {
  const full = { overlay: true, overlayDetail: "standard", fpsLimit: 120, vsync: true, gamemode: true, ...profile };
  const options = [full.overlay ? `env MANGOHUD_CONFIGFILE="${PATH}" mangohud` : null, full.gamemode ? "gamemoderun" : null, "%command%"];
  return { profile: full, configPath: PATH, launchOptions: options.filter(Boolean).join(" "), mangohudAvailable: true, gamemodeAvailable: true, ...tools };
}

const toggle = (name: string) => screen.getByRole("switch", { name: new RegExp(`^${name}`) }) as HTMLInputElement;
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const summary = (label: string) => screen.getByLabelText(label).textContent;
const launchOptions = () => screen.getByTestId("launch-options").querySelector("code")?.textContent;

async function mount() {
  renderWithResource("gaming_profile", (view) => <GraphicsPage profile={view} />);
  await screen.findByRole("heading", { name: "Overlay and pacing" }, { timeout: 2000 });
}

describe("Graphics controls", () => {
  it("with MangoHud missing and the overlay off, every overlay control is disabled", async () => {
    installBridge({ gaming_profile: { ok: state({ overlay: false, fpsLimit: 0, vsync: false }, { mangohudAvailable: false }) } });
    await mount();
    expect(toggle("Enable MangoHud overlay").disabled).toBe(true);
    expect(toggle("VSync").disabled).toBe(true);
    expect(screen.getByRole("slider", { name: "Frame limit" }).getAttribute("aria-disabled")).toBe("true");
    for (const name of ["Minimal", "Standard", "Full"]) expect(button(name).disabled).toBe(true);
    expect(summary("Overlay")).toContain("MangoHud is not installed");
    expect(screen.getByText("MangoHud: missing · GameMode: available")).toBeTruthy();
    expect(toggle("Use GameMode").disabled).toBe(false);
  });

  it("an overlay that is on can be turned off without MangoHud, and that resets frame limit and VSync", async () => {
    const calls = installBridge({ gaming_profile: { ok: state({}, { mangohudAvailable: false }) } });
    await mount();
    expect(summary("Frame cap")).toContain("120 FPS");
    fireEvent.click(toggle("Enable MangoHud overlay"));
    expect(summary("Frame cap")).toContain("Off");
    expect(summary("Overlay")).toContain("Off");
    expect(toggle("VSync").checked).toBe(false);
    expect(toggle("Enable MangoHud overlay").disabled).toBe(true);
    fireEvent.click(button("Save profile"));
    await waitFor(() => expect(calls.some((call) => call.command === "save_gaming_profile")).toBe(true));
    expect(calls.find((call) => call.command === "save_gaming_profile")?.args).toEqual({
      profile: { overlay: false, overlayDetail: "standard", fpsLimit: 0, vsync: false, gamemode: true },
    });
  });

  it("shows a stored frame limit off the grid unchanged, and an unknown detail as Standard with no button selected", async () => {
    installBridge({ gaming_profile: { ok: state({ fpsLimit: 144, overlayDetail: "ultra" }) } });
    await mount();
    expect(summary("Frame cap")).toContain("144 FPS");
    expect(screen.getByLabelText("Overlay and pacing").textContent).toContain("144 FPS");
    expect(summary("Config")).toContain("Standard");
    const details = within(screen.getByRole("group", { name: "Overlay detail" })).getAllByRole("button");
    expect(details.map((detail) => detail.getAttribute("data-variant"))).toEqual(["secondary", "secondary", "secondary"]);
    fireEvent.keyDown(screen.getByRole("slider", { name: "Frame limit" }), { key: "ArrowRight" });
    expect(summary("Frame cap")).toContain("180 FPS");
    fireEvent.click(button("Full"));
    expect(summary("Config")).toContain("Full");
    expect(button("Full").getAttribute("data-variant")).toBe("primary");
  });
});

describe("Graphics save", () => {
  it("shows the saved launch options, then the re-read's record", async () => {
    const stored = state({ gamemode: false });
    let reads = 0;
    const saved = state({ gamemode: true, fpsLimit: 90 });
    const calls = installBridge({
      gaming_profile: async () => JSON.stringify(reads++ === 0 ? stored : saved),
      save_gaming_profile: async () => JSON.stringify(saved),
    });
    await mount();
    expect(launchOptions()).not.toContain("gamemoderun");
    fireEvent.click(toggle("Use GameMode"));
    expect(launchOptions()).not.toContain("gamemoderun"); // only a save changes what is shown
    fireEvent.click(button("Save profile"));
    await screen.findByText("Saved. Copy the launch options below into a game’s Steam properties.");
    await waitFor(() => expect(reads).toBe(2));
    await waitFor(() => expect(summary("Frame cap")).toContain("90 FPS"));
    expect(launchOptions()).toBe(saved.launchOptions);
    expect(screen.getByTestId("config-path").textContent).toBe(PATH);
    expect(calls.filter((call) => call.command === "save_gaming_profile")).toHaveLength(1);
  });

  it("a failed save shows the message, re-reads nothing and keeps the pending values", async () => {
    let reads = 0;
    installBridge({
      gaming_profile: async () => (reads++, JSON.stringify(state())),
      save_gaming_profile: { reject: "Frame limit must be 0 or between 30 and 240" },
    });
    await mount();
    fireEvent.click(button("Minimal"));
    fireEvent.click(button("Save profile"));
    const notice = await screen.findByRole("alert");
    expect(notice.textContent).toContain("Action failed");
    expect(notice.textContent).toContain("Frame limit must be 0 or between 30 and 240");
    expect(reads).toBe(1);
    expect(summary("Config")).toContain("Minimal");
    expect(button("Save profile").disabled).toBe(false);
  });

  it("outside the app saves locally, and the re-read keeps what was saved", async () => {
    await mount();
    fireEvent.click(toggle("Enable MangoHud overlay"));
    fireEvent.click(button("Save profile"));
    await screen.findByText("Saved. Copy the launch options below into a game’s Steam properties.");
    expect(launchOptions()).toBe("gamemoderun %command%");
    // The re-read after the save answers with the saved profile, for the rest of the visit.
    await waitFor(() => expect(button("Save profile").disabled).toBe(false));
    expect(launchOptions()).toBe("gamemoderun %command%");
    expect(toggle("Enable MangoHud overlay").checked).toBe(false);
    await expect(readCommand("gaming_profile")).resolves.toMatchObject({ profile: { overlay: false }, launchOptions: "gamemoderun %command%" });
    rememberDemoProfile(null);
  });
});
