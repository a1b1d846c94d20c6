#pragma once
// The saved tuning (/etc/quorvanel-rig/tuning.json) and the service's state file
// (/run/quorvanel-rig/state.json): their values, their JSON, and how they are written and read.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "control/fan_curve.hpp"
#include "internal.hpp"
#include "telemetry/nvml_tuning.hpp"

namespace rig::helper {

inline constexpr int kTuningVersion = 1;

struct ClockLock {
  unsigned min_mhz = 0;
  unsigned max_mhz = 0;
  bool operator==(const ClockLock&) const = default;
};

// The values, as the single operations take them.
struct TuningValues {
  unsigned power_limit_w = 0;
  bool persistence = false;
  int core_offset_mhz = 0;
  int memory_offset_mhz = 0;
  std::optional<ClockLock> clock_lock;
  std::optional<unsigned> fan_target_pct;  // nothing: automatic, or the curve when there is one
  std::optional<fan_curve::Curve> fan_curve;  // the service runs it; never with fan_target_pct
};

struct Tuning {
  nvml_tuning::Identity gpu;
  std::string driver_version;
  std::int64_t confirmed_at = 0;
  TuningValues values;
};

// {"powerLimitW":...,"persistence":...,...,"fan":...} without the braces, for both files.
// `omit` names keys written as null (values held back).
std::string values_json(const TuningValues& values, const std::vector<std::string>& nulls = {});
std::string tuning_json(const Tuning& tuning);
// {"points":[{"tempC":40,"pct":30},...],"hysteresisC":3,"spinDownS":5,"autoBelowC":40}
std::string curve_json(const fan_curve::Curve& curve);
// A JSON string literal.
std::string json_string(const std::string& text);

// Parses a tuning file's text; the reason when it is not one.
std::optional<Tuning> parse_tuning(const std::string& text, std::string& error);

// Replaces `dir`/`name` whole: a temporary file in the same directory, written, synced, made
// 0644, renamed over the file, then the directory synced. The directory is made 0755 first when
// missing. `crash_before_rename` (test build only) ends the process once the temporary file is
// written, as a crash would. Not `durable`: nothing is synced, for a file on a memory file
// system that is rewritten often and need not outlive the boot (the service's state).
std::optional<Failure> write_atomically(const std::string& dir, const std::string& name, const std::string& text,
                                        bool crash_before_rename = false, bool durable = true);

// Reads the tuning file when `owner` owns it, nobody else may write it, and it is a regular
// file of a sane size; the reason otherwise. Sets `missing` when there is no file.
std::optional<Tuning> read_tuning(const std::string& path, uid_t owner, bool& missing, std::string& error);

}  // namespace rig::helper
