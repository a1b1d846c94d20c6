import { act, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { DriverStatus } from "../../client";
import type { DriversProps } from "../../frame/pageProps";
import DriversPage from "../../pages/Drivers";
import { renderPage, toneOf } from "./renderPage";

const CURRENT: DriverStatus = {
  installed: "620.73.04", latest: "620.73.04", archPackage: "nvidia-utils 620.73.04-1", relation: "current",
  updateCommand: "sudo pacman -Syu", downloadUrl: "https://www.nvidia.com/en-us/drivers/unix/", checkedAt: 1_760_000_000, error: null,
};

function props(overrides: Partial<DriversProps> = {}): DriversProps {
  return { driver: CURRENT, loading: false, reload: vi.fn(async () => undefined), openLink: vi.fn(), ...overrides };
}

const card = (name: string) => screen.getByLabelText(name, { selector: "div" });
const checkAgain = () => screen.getByRole("button", { name: "Check again" });

describe("Drivers page", () => {
  it("without a record says it is checking, and Check again reloads", () => {
    const p = props({ driver: null });
    renderPage(<DriversPage {...p} />);
    expect(screen.getByText("Checking NVIDIA’s Linux driver feed…")).toBeTruthy();
    expect(screen.queryByText("Installed")).toBeNull();
    fireEvent.click(checkAgain());
    expect(p.reload).toHaveBeenCalledOnce();
  });

  it("shows the installed and latest versions, the verdict, the update command and the download link", async () => {
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const p = props();
    renderPage(<DriversPage {...p} />);

    expect(within(card("Installed")).getByRole("heading", { level: 2 }).textContent).toBe("620.73.04");
    expect(within(card("Installed")).getByText("nvidia-utils 620.73.04-1")).toBeTruthy();
    expect(within(card("Latest Linux release")).getByText("download.nvidia.com")).toBeTruthy();
    expect(toneOf(within(card("Status")).getByText("Driver current"))).toBe("success");
    expect(within(card("Status")).getByText(/^Checked at \d\d.\d\d/)).toBeTruthy();
    expect(screen.queryByText("Offline")).toBeNull();

    const arch = card("Update on Arch");
    expect(arch.querySelector("code")?.textContent).toBe("sudo pacman -Syu");
    await act(async () => fireEvent.click(within(arch).getByRole("button", { name: "Copy update command" })));
    expect(writeText).toHaveBeenCalledWith("sudo pacman -Syu");
    fireEvent.click(within(arch).getByRole("button", { name: "Open NVIDIA driver downloads" }));
    expect(p.openLink).toHaveBeenCalledWith("https://www.nvidia.com/en-us/drivers/unix/");

    expect(within(card("Why this isn’t NVIDIA App")).getAllByRole("listitem")).toHaveLength(3);
  });

  it("shows an unreachable feed as Offline, with fallbacks for every missing fact", () => {
    const error = "curl failed: Could not resolve host: download.nvidia.com";
    renderPage(<DriversPage {...props({ driver: { ...CURRENT, latest: null, archPackage: null, relation: "sideways", checkedAt: 0, error } })} />);

    expect(within(card("Latest Linux release")).getByRole("heading", { level: 2 }).textContent).toBe("—");
    expect(within(card("Latest Linux release")).getByText("Feed unavailable")).toBeTruthy();
    expect(within(card("Installed")).getByText("nvidia-utils not found")).toBeTruthy();
    expect(toneOf(within(card("Status")).getByText("Driver unknown"))).toBe("neutral");
    expect(within(card("Status")).getByText("Checked at —")).toBeTruthy();

    const offline = screen.getByRole("status", { name: "Driver feed offline" });
    expect(toneOf(within(offline).getByText("Offline"))).toBe("warning");
    expect(within(offline).getByText("Could not reach NVIDIA’s driver feed")).toBeTruthy();
    expect(within(offline).getByText(error)).toBeTruthy();
    expect(within(offline).getByText("The installed version above still comes from nvidia-smi, so the rest of the app keeps working.")).toBeTruthy();
  });

  it("keeps the previous record on screen while Check again runs", () => {
    renderPage(<DriversPage {...props({ loading: true })} />);
    expect(checkAgain().getAttribute("data-loading")).toBe("true");
    expect(checkAgain().hasAttribute("disabled")).toBe(true);
    expect(within(card("Installed")).getByText("620.73.04")).toBeTruthy();
  });
});
