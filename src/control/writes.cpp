// The seven GPU writes: arguments are checked first, then the change goes through the helper
// when it is installed, else nvidia-smi or nvidia-settings with administrator rights.
#include <cmath>
#include <string>

#include "control/control.hpp"

namespace rig {

namespace {

constexpr const char* kCoreOffsetSetting = "[gpu:0]/GPUGraphicsClockOffsetAllPerformanceLevels=";
constexpr const char* kMemoryOffsetSetting = "[gpu:0]/GPUMemoryTransferRateOffsetAllPerformanceLevels=";
constexpr const char* kFanStateSetting = "[gpu:0]/GPUFanControlState=";
constexpr const char* kFanTargetSetting = "[fan:0]/GPUTargetFanSpeed=";

Status from_output(const Result<std::string>& output) {
  if (!output) return fail(output.error());
  return {};
}

// A helper operation that also needs the X11 session: display, authority file and home go last.
Status helper_with_display(std::vector<std::string> args) {
  auto env = settings_env();
  if (!env) return fail(env.error());
  args.insert(args.end(), {env->display, env->xauthority, env->home});
  return run_control_helper(args);
}

// Clock lock and unlock fall back to nvidia-smi when the helper fails without a word.
Status helper_or_smi(bool helper, const std::vector<std::string>& helper_args,
                     const std::vector<std::string>& smi_args) {
  if (helper) {
    auto done = run_control_helper(helper_args);
    if (done || !helper_lacks_operation(done.error())) return done;
  }
  return from_output(privileged_output(smi_args));
}

}  // namespace

Status set_power_limit(double limit) {
  auto reading = read_control();
  if (!reading) return fail(reading.error());
  if (!reading->power_min_w) return fail("This GPU does not expose a minimum power limit.");
  if (!reading->power_max_w) return fail("This GPU does not expose a maximum power limit.");
  double min = *reading->power_min_w;
  double max = *reading->power_max_w;
  if (!std::isfinite(limit) || limit < min || limit > max) {
    return fail("Power limit must be between " + whole_watts(min) + " W and " + whole_watts(max) + " W.");
  }
  std::string watts = whole_watts(limit);
  if (control_helper()) return run_control_helper({"power", watts});
  return from_output(privileged_output({"-i", "0", "-pl", watts}));
}

Status set_persistence(bool enabled) {
  std::string value = enabled ? "1" : "0";
  if (control_helper()) return run_control_helper({"persistence", value});
  return from_output(privileged_output({"-i", "0", "-pm", value}));
}

Status set_fan_control(bool enabled, std::optional<std::uint32_t> pct) {
  if (!enabled) {
    if (control_helper()) return helper_with_display({"fan-auto"});
    return nvidia_settings_write({std::string(kFanStateSetting) + "0"});
  }
  if (!pct) return fail("A fan target is required when manual fan control is enabled.");
  if (*pct < kFanMin || *pct > kFanMax) {
    return fail("Fan target must be between " + std::to_string(kFanMin) + "% and " + std::to_string(kFanMax) +
                "%.");
  }
  std::string target = std::to_string(*pct);
  if (control_helper()) return helper_with_display({"fan", target});
  return nvidia_settings_write({std::string(kFanStateSetting) + "1", kFanTargetSetting + target});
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
  if (control_helper()) return helper_with_display({"offsets", core_text, memory_text});
  return nvidia_settings_write({kCoreOffsetSetting + core_text, kMemoryOffsetSetting + memory_text});
}

Status set_clock_lock(std::uint32_t min_mhz, std::uint32_t max_mhz) {
  if (max_mhz < min_mhz || min_mhz < kClockLockMin || max_mhz > kClockLockMax) {
    return fail("Clock lock must be between " + std::to_string(kClockLockMin) + " and " +
                std::to_string(kClockLockMax) + " MHz, with the minimum at or below the maximum.");
  }
  std::string min_text = std::to_string(min_mhz);
  std::string max_text = std::to_string(max_mhz);
  return helper_or_smi(control_helper().has_value(), {"clock-lock", min_text, max_text},
                       {"-i", "0", "-lgc", min_text + "," + max_text});
}

Status clear_clock_lock() {
  return helper_or_smi(control_helper().has_value(), {"clock-unlock"}, {"-i", "0", "-rgc"});
}

Status reset_gpu_tuning() {
  if (control_helper()) {
    if (auto env = settings_env()) {
      if (auto done = run_control_helper({"reset", env->display, env->xauthority, env->home}); !done) {
        return done;
      }
      (void)run_control_helper({"clock-unlock"});
      return {};
    }
    // Without an X11 session the helper can still restore power and the clock lock.
    auto reading = read_control();
    if (!reading) return fail(reading.error());
    if (reading->power_default_w) {
      if (auto done = run_control_helper({"power", whole_watts(*reading->power_default_w)}); !done) {
        return done;
      }
    }
    (void)run_control_helper({"clock-unlock"});
    return {};
  }

  auto reading = read_control();
  if (!reading) return fail(reading.error());
  if (reading->power_default_w) {
    auto done = privileged_output({"-i", "0", "-pl", whole_watts(*reading->power_default_w)});
    if (!done) return fail(done.error());
  }
  (void)privileged_output({"-i", "0", "-rgc"});
  if (!nvidia_settings_read()) return {};
  return nvidia_settings_write({std::string(kCoreOffsetSetting) + "0", std::string(kMemoryOffsetSetting) + "0",
                                std::string(kFanStateSetting) + "0"});
}

}  // namespace rig
