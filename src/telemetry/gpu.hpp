#pragma once
// The first GPU's live figures and the compute processes, read through NVML when the driver's
// library is there and from nvidia-smi otherwise.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/common.hpp"

namespace rig {

struct GpuSnapshot {
  std::string name;
  std::string driver;
  std::uint64_t memory_total_mb = 0;
  std::uint64_t memory_used_mb = 0;
  std::optional<double> temperature_c;
  std::optional<double> utilization_pct;
  std::optional<double> power_w;
  std::optional<double> fan_pct;
  std::optional<std::uint32_t> pcie_gen;
  std::optional<std::uint32_t> pcie_width;
  std::optional<std::uint32_t> core_clock_mhz;
  std::optional<std::uint32_t> mem_clock_mhz;
};

struct GpuProcess {
  std::string pid;
  std::string name;
  std::uint64_t memory_mb = 0;
};

extern const char* const kSnapshotQuery;
extern const char* const kProcessQuery;
extern const char* const kCsvFormat;

Result<GpuSnapshot> gpu_snapshot();
Result<std::vector<GpuProcess>> gpu_processes();

// Parsing, separate from running the tool.
Result<GpuSnapshot> parse_snapshot(std::string_view output);
std::optional<GpuProcess> parse_process_line(std::string_view line);
std::vector<GpuProcess> parse_processes(std::string_view output);

Json to_json(const GpuSnapshot& snapshot);
Json to_json(const GpuProcess& process);

// A float field: null when absent or not finite.
Json json_float(const std::optional<double>& value);

template <class T>
Json json_optional(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace rig
