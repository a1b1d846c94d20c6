/*
 * Reads the state of an NVIDIA GPU and the processes using it, as CSV text with no header and no
 * units. That text comes from NVML in-process when it is available, otherwise from nvidia-smi with
 * the matching query. parse_snapshot maps the first non-blank line onto GpuSnapshot by field
 * position, and parse_processes turns each line into a GpuProcess. The to_json overloads write
 * non-finite or missing values as null.
 */
#include "telemetry/gpu.hpp"

#include <cmath>

#include "host/process.hpp"
#include "telemetry/nvml.hpp"

namespace rig {

// The field order here fixes the indices f[0] to f[11] in parse_snapshot, so both must change
// together.
const char* const kSnapshotQuery =
    "--query-gpu=name,driver_version,memory.total,memory.used,temperature.gpu,utilization.gpu,"
    "power.draw,fan.speed,pcie.link.gen.current,pcie.link.width.current,clocks.current.graphics,"
    "clocks.current.memory";
const char* const kProcessQuery = "--query-compute-apps=pid,process_name,used_memory";
const char* const kCsvFormat = "--format=csv,noheader,nounits";

Result<GpuSnapshot> parse_snapshot(std::string_view output) {
  auto first = host::first_nonblank_line(output);
  if (!first) return fail("nvidia-smi did not return a GPU");
  auto f = host::split_trimmed(*first, ',');
  // Fields past the twelfth are ignored; fewer fail with the line quoted in the message.
  if (f.size() < 12) return fail("Unexpected nvidia-smi output: " + std::string(*first));
  GpuSnapshot s;
  s.name = f[0];
  s.driver = f[1];
  s.memory_total_mb = host::count_or_zero(f[2]);
  s.memory_used_mb = host::count_or_zero(f[3]);
  s.temperature_c = host::optional_float(f[4]);
  s.utilization_pct = host::optional_float(f[5]);
  s.power_w = host::optional_float(f[6]);
  s.fan_pct = host::optional_float(f[7]);
  s.pcie_gen = host::number(f[8]);
  s.pcie_width = host::number(f[9]);
  s.core_clock_mhz = host::number(f[10]);
  s.mem_clock_mhz = host::number(f[11]);
  return s;
}

std::optional<GpuProcess> parse_process_line(std::string_view line) {
  auto f = host::split_trimmed(line, ',');
  // Lines with fewer than three fields are dropped silently rather than failing the whole list.
  if (f.size() < 3) return std::nullopt;
  return GpuProcess{std::string(f[0]), std::string(f[1]), host::count_or_zero(f[2])};
}

std::vector<GpuProcess> parse_processes(std::string_view output) {
  std::vector<GpuProcess> list;
  for (auto line : host::split_lines(output)) {
    if (auto p = parse_process_line(line)) list.push_back(std::move(*p));
  }
  return list;
}

// NVML in-process when it is there (the same text, so the same record); nvidia-smi otherwise.
Result<GpuSnapshot> gpu_snapshot() {
  // When NVML returns text, nvidia-smi is not run, and a parse failure is returned as is with no
  // fallback.
  if (auto text = nvml::snapshot_text()) return parse_snapshot(*text);
  auto out = host::command_output("nvidia-smi", {kSnapshotQuery, kCsvFormat}, host::probe_options());
  if (!out) return fail(out.error());
  return parse_snapshot(*out);
}

Result<std::vector<GpuProcess>> gpu_processes() {
  if (auto text = nvml::processes_text()) return parse_processes(*text);
  auto out = host::command_output("nvidia-smi", {kProcessQuery, kCsvFormat}, host::probe_options());
  if (!out) return fail(out.error());
  return parse_processes(*out);
}

Json json_float(const std::optional<double>& value) {
  // NaN and infinite readings become null along with missing ones.
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

Json to_json(const GpuSnapshot& s) {
  Json j;
  j["name"] = s.name;
  j["driver"] = s.driver;
  j["memoryTotalMb"] = s.memory_total_mb;
  j["memoryUsedMb"] = s.memory_used_mb;
  j["temperatureC"] = json_float(s.temperature_c);
  j["utilizationPct"] = json_float(s.utilization_pct);
  j["powerW"] = json_float(s.power_w);
  j["fanPct"] = json_float(s.fan_pct);
  j["pcieGen"] = json_optional(s.pcie_gen);
  j["pcieWidth"] = json_optional(s.pcie_width);
  j["coreClockMhz"] = json_optional(s.core_clock_mhz);
  j["memClockMhz"] = json_optional(s.mem_clock_mhz);
  return j;
}

Json to_json(const GpuProcess& p) {
  Json j;
  j["pid"] = p.pid;
  j["name"] = p.name;
  j["memoryMb"] = p.memory_mb;
  return j;
}

}  // namespace rig
