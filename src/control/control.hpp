#pragma once
// GPU control: the status read, the privileged routes and the validated writes. Every
// query and write addresses the first GPU ("-i 0", "[gpu:0]", and its fans from "[fan:0]").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/common.hpp"

namespace rig {

// Fixed bounds the writes enforce and the status reports.
inline constexpr std::int32_t kCoreOffsetMin = -1000;
inline constexpr std::int32_t kCoreOffsetMax = 1000;
inline constexpr std::int32_t kMemoryOffsetMin = -2000;
inline constexpr std::int32_t kMemoryOffsetMax = 6000;
inline constexpr std::uint32_t kClockLockMin = 210;
inline constexpr std::uint32_t kClockLockMax = 4500;
inline constexpr std::uint32_t kFanMin = 30;
inline constexpr std::uint32_t kFanMax = 100;

// What nvidia-smi reports about the settings it controls.
struct ControlReading {
  std::string name;
  std::optional<double> power_limit_w;
  std::optional<double> power_default_w;
  std::optional<double> power_min_w;
  std::optional<double> power_max_w;
  std::optional<bool> persistence_enabled;
  std::optional<double> fan_speed_pct;
  std::optional<std::uint32_t> max_graphics_clock_mhz;
};

// What nvidia-settings reports about offsets and the fan.
struct SettingsReading {
  std::int32_t core_offset_mhz = 0;
  std::int32_t memory_offset_mhz = 0;
  std::uint32_t fan_target_pct = 0;
  bool fan_manual = false;
};

// The X11 environment an administrator-run nvidia-settings needs.
struct SettingsEnvironment {
  std::string display;
  std::string xauthority;
  std::string home;
};

// A range the driver reports, inclusive.
struct IntRange {
  std::int32_t min = 0;
  std::int32_t max = 0;
};

struct GpuControlStatus {
  std::string name;
  std::optional<double> power_limit_w;
  std::optional<double> power_default_w;
  std::optional<double> power_min_w;
  std::optional<double> power_max_w;
  std::optional<bool> persistence_enabled;
  std::optional<double> fan_speed_pct;
  std::optional<bool> fan_manual;
  std::optional<std::uint32_t> fan_target_pct;
  std::optional<std::int32_t> core_offset_mhz;
  std::optional<std::int32_t> memory_offset_mhz;
  std::int32_t core_offset_min = kCoreOffsetMin;
  std::int32_t core_offset_max = kCoreOffsetMax;
  std::int32_t memory_offset_min = kMemoryOffsetMin;
  std::int32_t memory_offset_max = kMemoryOffsetMax;
  std::uint32_t clock_lock_min_mhz = kClockLockMin;
  std::optional<std::uint32_t> clock_lock_max_mhz;
  std::uint32_t fan_min_pct = kFanMin;
  std::uint32_t fan_max_pct = kFanMax;
  bool settings_available = false;
  std::optional<std::string> settings_error;
  bool admin_available = false;
  bool passwordless = false;
  bool display_available = false;
  // What the driver itself accepts, when NVML reports it (the fixed bounds above still apply).
  std::optional<IntRange> fan_range_pct;
  std::optional<IntRange> core_offset_range_mhz;
  std::optional<IntRange> memory_offset_range_mhz;
};

// Reads.
Result<GpuControlStatus> gpu_control();
Result<ControlReading> read_control();
Result<ControlReading> parse_control_output(std::string_view output);
Result<SettingsReading> nvidia_settings_read();
Result<SettingsReading> parse_settings_output(std::string_view output);
Result<SettingsEnvironment> settings_env();

// Privileged routes.
// The installed helper program, when one of its two paths names a regular file.
std::optional<std::string> control_helper();
// The helper installed with the app for pkexec, when it is there and pkexec is on the path.
std::optional<std::string> pkexec_helper();
// Runs the helper installed with the app through pkexec; the same success rule as the helper.
Status run_pkexec_helper(const std::string& helper, const std::vector<std::string>& args);
// Runs the helper through "sudo -n"; success only on exit 0 with no "ERROR:" in either stream.
Status run_control_helper(const std::vector<std::string>& args);
// Whether a helper failure was silent, i.e. the helper does not know the operation.
bool helper_lacks_operation(std::string_view message);
// nvidia-smi with administrator rights: directly as root, else through pkexec.
Result<std::string> privileged_output(const std::vector<std::string>& args);
// Applies nvidia-settings assignments ("[gpu:0]/Name=value") in one run as this process's user.
Status nvidia_settings_write(const std::vector<std::string>& assignments);

// The fan targets that `nvidia-settings -q gpus -V` lists under GPU 0, in order, no repeats.
std::vector<std::uint32_t> parse_gpu0_fans(std::string_view verbose_gpus);
// Whether that listing says GPU 0 "Is not connected to any Fan.".
bool gpu0_without_fan(std::string_view verbose_gpus);

// A power limit as whole watts, exact halves going to the even neighbour.
std::string whole_watts(double watts);

// Writes.
Status set_power_limit(double limit);
Status set_persistence(bool enabled);
Status set_fan_control(bool enabled, std::optional<std::uint32_t> pct);
Status set_clock_offsets(std::int32_t core, std::int32_t memory);
Status set_clock_lock(std::uint32_t min_mhz, std::uint32_t max_mhz);
Status clear_clock_lock();
Status reset_gpu_tuning();

Json to_json(const GpuControlStatus& status);

}  // namespace rig
