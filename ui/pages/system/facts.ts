/** The System page's rows, report text and readiness flags, from a `SystemInfo`. */
import type { SystemInfo } from "../../client";

export interface PropertyRow {
  id: string;
  label: string;
  value: string;
}

/** The property rows in display order; none without a record. */
export function propertyRows(info: SystemInfo | null): PropertyRow[] {
  if (!info) return [];
  return [
    { id: "os", label: "Operating system", value: info.os },
    { id: "kernel", label: "Kernel", value: info.kernel },
    { id: "session", label: "Session", value: `${info.session} · ${info.desktop}` },
    { id: "cpu", label: "CPU", value: info.cpu },
    { id: "ram", label: "Memory", value: info.ram },
    { id: "gpu", label: "GPU", value: info.gpuPci },
    { id: "driver", label: "Driver", value: info.driver },
    { id: "package", label: "Driver package", value: info.driverPackage ?? "Not found" },
    { id: "cuda", label: "CUDA", value: info.cuda },
    { id: "iommu", label: "IOMMU groups", value: String(info.iommuGroups) },
    { id: "secureboot", label: "Secure Boot", value: info.secureBoot },
    { id: "tpm", label: "TPM", value: info.tpm },
    { id: "gfn", label: "GeForce NOW", value: info.geforceNow ? "Installed" : "Not installed" },
  ];
}

/** "Label: value" lines joined by line feeds, no trailing line feed; empty without a record. */
export function systemReport(info: SystemInfo | null): string {
  return propertyRows(info)
    .map((row) => `${row.label}: ${row.value}`)
    .join("\n");
}

export interface Readiness {
  secureBoot: boolean;
  tpm2: boolean;
  iommu: boolean;
}

export function readiness(info: SystemInfo | null): Readiness {
  return {
    secureBoot: info?.secureBoot === "Enabled",
    tpm2: (info?.tpm ?? "").includes("TPM 2.0"),
    iommu: (info?.iommuGroups ?? 0) > 0,
  };
}
