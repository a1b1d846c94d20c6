#pragma once
// The machine's description: distribution, kernel, session, processor, memory, the NVIDIA
// PCI device, firmware security and the driver. Every fact has a fallback text, so the
// record is always complete.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/common.hpp"

namespace rig {

struct SystemInfo {
  std::string os = "Linux";
  std::string kernel = "Unknown";
  std::string session = "Unknown";
  std::string desktop = "Unknown";
  std::string cpu = "Unknown CPU";
  std::string ram = "0.0 GB";
  std::string gpu_pci = "Not detected";
  std::uint64_t iommu_groups = 0;
  std::string secure_boot = "Unknown";
  std::string tpm = "Not detected";
  std::string driver = "Unknown";
  std::string cuda = "Unknown";
  std::optional<std::string> driver_package;
  bool geforce_now = false;
  bool steam = false;
};

SystemInfo system_info();
Json to_json(const SystemInfo& info);

// Readers of single facts, each given the text of its file or tool output; nullopt when
// the text holds no value, so the caller picks the fallback.
namespace facts {
std::optional<std::string> pretty_name(std::string_view os_release);
std::optional<std::string> cpu_model(std::string_view cpuinfo);
// MemTotal in kibibytes; nullopt when no line holds a valid number.
std::optional<std::uint64_t> mem_total_kib(std::string_view meminfo);
// Kibibytes as gibibytes with one decimal: "30.0 GB".
std::string memory_text(std::uint64_t kib);
std::optional<std::string> nvidia_pci_line(std::string_view lspci);
// "Enabled" or "Disabled" from mokutil's report, nullopt when it names neither.
std::optional<std::string> mokutil_state(std::string_view output);
std::string tpm_text(std::string_view version_major);
std::optional<std::string> cuda_version(std::string_view banner);
}  // namespace facts

}  // namespace rig
