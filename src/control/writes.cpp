// The seven GPU writes: arguments are checked first, then the change goes through the helper
// when it is installed and sudo lets it run, else nvidia-smi with administrator rights, or
// nvidia-settings as the user who runs the app.
#include <algorithm>
#include <cmath>
#include <string>

#include "control/control.hpp"
#include "control/internal.hpp"
#include "host/process.hpp"

namespace rig {

namespace {

using control_detail::try_control_helper;

constexpr const char* kCoreOffsetSetting = "[gpu:0]/GPUGraphicsClockOffsetAllPerformanceLevels=";
constexpr const char* kMemoryOffsetSetting = "[gpu:0]/GPUMemoryTransferRateOffsetAllPerformanceLevels=";
constexpr const char* kFanStateSetting = "[gpu:0]/GPUFanControlState=";

Status from_output(const Result<std::string>& output) {
  if (!output) return fail(output.error());
  return {};
}

// Whether nvidia-settings work goes to the helper: it runs the tool as the user who ran sudo,
// so an app running as root runs the tool itself instead.
bool settings_through_helper() { return control_helper().has_value() && !host::is_root(); }

// A helper operation that also needs the X11 session: display, authority file and home go
// last. Nothing when sudo would not run the helper.
std::optional<Status> helper_with_display(std::vector<std::string> args, const SettingsEnvironment& env) {
  args.insert(args.end(), {env.display, env.xauthority, env.home});
  return try_control_helper(args);
}

// nvidia-smi work: the helper while sudo runs it, else nvidia-smi with administrator rights.
// Clock lock and unlock also fall back when the helper fails without a word.
Status helper_or_smi(const std::vector<std::string>& helper_args, const std::vector<std::string>& smi_args,
                     bool fallback_when_silent) {
  if (control_helper()) {
    if (auto done = try_control_helper(helper_args)) {
      if (*done || !fallback_when_silent || !helper_lacks_operation(done->error())) return *done;
    }
  }
  return from_output(privileged_output(smi_args));
}

Status write_fan_target(const SettingsEnvironment& env, std::uint32_t pct) {
  std::vector<std::string> assignments{std::string(kFanStateSetting) + "1"};
  for (auto& a : control_detail::fan_target_assignments(env, pct)) assignments.push_back(std::move(a));
  return nvidia_settings_write(assignments);
}

// The offsets and the fan back to automatic, when nvidia-settings can read them at all.
Status reset_settings_directly() {
  if (!nvidia_settings_read()) return {};
  return nvidia_settings_write({std::string(kCoreOffsetSetting) + "0", std::string(kMemoryOffsetSetting) + "0",
                                std::string(kFanStateSetting) + "0"});
}

Status reset_without_helper() {
  auto reading = read_control();
  if (!reading) return fail(reading.error());
  if (reading->power_default_w) {
    auto done = privileged_output({"-i", "0", "-pl", whole_watts(*reading->power_default_w)});
    if (!done) return fail(done.error());
  }
  (void)privileged_output({"-i", "0", "-rgc"});
  return reset_settings_directly();
}

}  // namespace

Status set_power_limit(double limit) {
  auto reading = read_control();
  if (!reading) return fail(reading.error());
  if (!reading->power_min_w) return fail("This GPU does not expose a minimum power limit.");
  if (!reading->power_max_w) return fail("This GPU does not expose a maximum power limit.");
  double min = *reading->power_min_w;
  double max = *reading->power_max_w;
  // The driver takes whole watts, so the settable values are the whole watts inside the range;
  // a fractional end such as 174.5 W is reached as 175 W.
  double lowest = std::ceil(min);
  double highest = std::floor(max);
  std::string range = "Power limit must be between " + whole_watts(lowest) + " W and " + whole_watts(highest) + " W.";
  if (!std::isfinite(limit) || limit < min || limit > max || lowest > highest) return fail(range);
  std::string watts = whole_watts(std::clamp(std::nearbyint(limit), lowest, highest));
  return helper_or_smi({"power", watts}, {"-i", "0", "-pl", watts}, false);
}

Status set_persistence(bool enabled) {
  std::string value = enabled ? "1" : "0";
  return helper_or_smi({"persistence", value}, {"-i", "0", "-pm", value}, false);
}

Status set_fan_control(bool enabled, std::optional<std::uint32_t> pct) {
  if (enabled) {
    if (!pct) return fail("A fan target is required when manual fan control is enabled.");
    if (*pct < kFanMin || *pct > kFanMax) {
      return fail("Fan target must be between " + std::to_string(kFanMin) + "% and " + std::to_string(kFanMax) +
                  "%.");
    }
  }
  auto env = settings_env();
  if (!env) return fail(env.error());
  if (settings_through_helper()) {
    auto done = enabled ? helper_with_display({"fan", std::to_string(*pct)}, *env)
                        : helper_with_display({"fan-auto"}, *env);
    if (done) return *done;
  }
  if (!enabled) return nvidia_settings_write({std::string(kFanStateSetting) + "0"});
  return write_fan_target(*env, *pct);
}

Status set_clock_offsets(std::int32_t core, std::int32_t memory) {
  if (core < kCoreOffsetMin || core > kCoreOffsetMax) {
    return fail("Core offset must be between " + std::to_string(kCoreOffsetMin) + " and " +
                std::to_string(kCoreOffsetMax) + " MHz.");
  }
  if (memory < kMemoryOffsetMin || memory > kMemoryOffsetMax) {
    return fail("Memory offset must be between " + std::to_string(kMemoryOffsetMin) + " and " +
                std::to_string(kMemoryOffsetMax) + " MHz.");
  }
  std::string core_text = std::to_string(core);
  std::string memory_text = std::to_string(memory);
  if (settings_through_helper()) {
    auto env = settings_env();
    if (!env) return fail(env.error());
    if (auto done = helper_with_display({"offsets", core_text, memory_text}, *env)) return *done;
  }
  return nvidia_settings_write({kCoreOffsetSetting + core_text, kMemoryOffsetSetting + memory_text});
}

Status set_clock_lock(std::uint32_t min_mhz, std::uint32_t max_mhz) {
  if (max_mhz < min_mhz || min_mhz < kClockLockMin || max_mhz > kClockLockMax) {
    return fail("Clock lock must be between " + std::to_string(kClockLockMin) + " and " +
                std::to_string(kClockLockMax) + " MHz, with the minimum at or below the maximum.");
  }
  std::string min_text = std::to_string(min_mhz);
  std::string max_text = std::to_string(max_mhz);
  return helper_or_smi({"clock-lock", min_text, max_text}, {"-i", "0", "-lgc", min_text + "," + max_text}, true);
}

Status clear_clock_lock() { return helper_or_smi({"clock-unlock"}, {"-i", "0", "-rgc"}, true); }

Status reset_gpu_tuning() {
  if (!control_helper()) return reset_without_helper();
  if (!host::is_root()) {
    if (auto env = settings_env()) {
      auto done = helper_with_display({"reset"}, *env);
      if (!done) return reset_without_helper();  // sudo would not run the helper
      if (!*done) return *done;
      (void)try_control_helper({"clock-unlock"});
      return {};
    }
  }
  // Without an X11 session, or in an app running as root, the helper restores power and the
  // clock lock; as root the offsets and the fan are then reset directly.
  auto reading = read_control();
  if (!reading) return fail(reading.error());
  if (reading->power_default_w) {
    auto done = try_control_helper({"power", whole_watts(*reading->power_default_w)});
    if (!done) return reset_without_helper();
    if (!*done) return *done;
  }
  if (!try_control_helper({"clock-unlock"})) (void)privileged_output({"-i", "0", "-rgc"});
  if (host::is_root()) return reset_settings_directly();
  return {};
}

}  // namespace rig
