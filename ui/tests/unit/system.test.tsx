import { act, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { demoAnswer, type SystemInfo } from "../../client";
import type { ResourceView } from "../../frame/pageProps";
import SystemPage from "../../pages/System";
import { readiness, systemReport } from "../../pages/system/facts";
import { renderPage, toneOf } from "./renderPage";

const DEMO = demoAnswer("system_info", 1, 1_760_000_000) as SystemInfo;

function view(data: SystemInfo | null, overrides: Partial<ResourceView<SystemInfo>> = {}): ResourceView<SystemInfo> {
  return { data, error: null, loading: false, reload: vi.fn(async () => undefined), ...overrides };
}

const card = (name: string) => screen.getByLabelText(name, { selector: "div" });

function captureClipboard(): string[] {
  const copied: string[] = [];
  Object.defineProperty(navigator, "clipboard", { value: { writeText: async (text: string) => void copied.push(text) }, configurable: true });
  return copied;
}

describe("system report", () => {
  it("writes one Label: value line per fact, in order, without a final line feed", () => {
    const lines = systemReport(DEMO).split("\n");
    expect(lines).toHaveLength(13);
    expect(lines[0]).toBe("Operating system: Arch Linux");
    expect(lines[2]).toBe("Session: wayland · KDE");
    expect(lines[7]).toBe("Driver package: nvidia-utils 620.73.04-1");
    expect(lines[9]).toBe("IOMMU groups: 34");
    expect(lines[12]).toBe("GeForce NOW: Installed");
    expect(systemReport(DEMO).endsWith("\n")).toBe(false);
    expect(systemReport(null)).toBe("");
  });

  it("fills in a missing package, no IOMMU groups and no GeForce NOW", () => {
    const lines = systemReport({ ...DEMO, driverPackage: null, iommuGroups: 0, geforceNow: false }).split("\n");
    expect(lines[7]).toBe("Driver package: Not found");
    expect(lines[9]).toBe("IOMMU groups: 0");
    expect(lines[12]).toBe("GeForce NOW: Not installed");
  });
});

describe("readiness flags", () => {
  it.each<[string, Partial<SystemInfo>, Partial<ReturnType<typeof readiness>>]>([
    ["Secure Boot Enabled", { secureBoot: "Enabled" }, { secureBoot: true }],
    ["Secure Boot in lower case", { secureBoot: "enabled" }, { secureBoot: false }],
    ["Secure Boot Disabled", { secureBoot: "Disabled" }, { secureBoot: false }],
    ["a firmware TPM 2.0", { tpm: "TPM 2.0 (fTPM)" }, { tpm2: true }],
    ["TPM 1.2", { tpm: "TPM 1.2" }, { tpm2: false }],
    ["no IOMMU groups", { iommuGroups: 0 }, { iommu: false }],
    ["one IOMMU group", { iommuGroups: 1 }, { iommu: true }],
  ])("%s", (_name, change, expected) => {
    expect(readiness({ ...DEMO, ...change })).toMatchObject(expected);
  });

  it("are all off without a record", () => {
    expect(readiness(null)).toEqual({ secureBoot: false, tpm2: false, iommu: false });
  });
});

describe("System page", () => {
  it("shows the demo machine: readiness, table, note, and copies the report", async () => {
    const copied = captureClipboard();
    const resource = view(DEMO);
    renderPage(<SystemPage system={resource} />);

    expect(toneOf(within(card("Secure Boot")).getByText("Disabled"))).toBe("warning");
    expect(within(card("Secure Boot")).getByText("EAC Linux v2 will require this to be enabled.")).toBeTruthy();
    expect(toneOf(within(card("TPM")).getByText("TPM 2.0"))).toBe("success");
    expect(within(card("TPM")).getByText("TPM 2.0 is available.")).toBeTruthy();
    expect(toneOf(within(card("IOMMU")).getByText("34 groups"))).toBe("success");
    expect(within(card("IOMMU")).getByText("VFIO passthrough is available.")).toBeTruthy();

    const rows = within(screen.getByRole("table")).getAllByRole("row").map((row) => [...row.children].map((cell) => cell.textContent));
    expect(rows[0]).toEqual(["Property", "Value"]);
    expect(rows.slice(1).map(([label, value]) => `${label}: ${value}`).join("\n")).toBe(systemReport(DEMO));

    expect(screen.getByText(/Secure Boot is disabled\. Arch is not yet/)).toBeTruthy();

    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy report" })));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy all" })));
    expect(copied).toEqual([systemReport(DEMO), systemReport(DEMO)]);
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    expect(resource.reload).toHaveBeenCalledOnce();
  });

  it("after a failed first read shows the error, unknown readiness and an empty report", async () => {
    const copied = captureClipboard();
    renderPage(<SystemPage system={view(null, { error: "Could not run lspci: No such file or directory (os error 2)" })} />);

    const notice = screen.getByRole("alert");
    expect(toneOf(within(notice).getByText("System"))).toBe("error");
    expect(within(notice).getByText("Could not run lspci: No such file or directory (os error 2)")).toBeTruthy();
    expect(toneOf(within(card("Secure Boot")).getByText("Unknown"))).toBe("warning");
    expect(toneOf(within(card("TPM")).getByText("Unknown"))).toBe("warning");
    expect(toneOf(within(card("IOMMU")).getByText("0 groups"))).toBe("warning");
    expect(within(card("IOMMU")).getByText("Enable IOMMU in firmware for passthrough.")).toBeTruthy();
    expect(within(card("TPM")).getByText("TPM 2.0 is required for EAC Linux v2.")).toBeTruthy();
    expect(screen.getByText("Reading system information…")).toBeTruthy();
    expect(screen.queryByRole("table")).toBeNull();
    expect(screen.getByText(/Secure Boot is unknown\./)).toBeTruthy();

    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy report" })));
    expect(copied).toEqual([""]);
    expect(screen.getByRole("button", { name: "Copied" })).toBeTruthy();
  });

  it("keeps the earlier facts beside the error of a failed refresh", () => {
    renderPage(<SystemPage system={view({ ...DEMO, secureBoot: "Enabled", driverPackage: null }, { error: "refresh failed", loading: true })} />);
    expect(screen.getByRole("alert").textContent).toContain("refresh failed");
    expect(toneOf(within(card("Secure Boot")).getByText("Enabled"))).toBe("success");
    expect(within(card("Secure Boot")).getByText("Signed boot chain is active.")).toBeTruthy();
    expect(within(screen.getByRole("table")).getByText("Not found")).toBeTruthy();
    expect(screen.getByText(/Secure Boot is enabled\./)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Refresh" }).getAttribute("data-loading")).toBe("true");
  });
});
