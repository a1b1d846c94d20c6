// The seven GPU writes: arguments are checked first, then the change goes through the helper
// when it is installed and sudo lets it run, else nvidia-smi with administrator rights. Fans and
// offsets: NVML in-process when the app runs as root, else the helper (through sudo, or the one
// installed with the app through pkexec), else nvidia-settings as the user who runs the app.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "control/control.hpp"
#include "control/internal.hpp"
#include "control/tuning_service.hpp"
#include "host/process.hpp"
#include "host/seams.hpp"
#include "telemetry/nvml_control.hpp"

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

// The result of an in-process NVML write, or nothing when NVML cannot do it here (not root,
// no library, or the driver lacks the call): the caller takes the next route.
std::optional<Status> nvml_as_root(const std::function<nvml_control::Answer(const std::string&)>& write) {
  if (!host::is_root()) return std::nullopt;
  auto answer = write(host::seams().nvml_library);
  if (answer.outcome == nvml_control::Outcome::kUnavailable) return std::nullopt;
  if (answer.outcome == nvml_control::Outcome::kFailed) return fail(answer.message);
  return Status{};
}

// A fan or offset operation through a helper: through sudo when its rule lets it run, else the
// helper installed with the app through pkexec, when NVML here has the calls that helper would
// make. The X11 session goes along when there is one, for drivers that still need
// nvidia-settings. Nothing when neither route is open.
std::optional<Status> fan_offset_helper(std::vector<std::string> args) {
  if (auto env = settings_env()) args.insert(args.end(), {env->display, env->xauthority, env->home});
  if (settings_through_helper()) {
    if (auto done = try_control_helper(args)) return done;
  }
  if (host::is_root()) return std::nullopt;
  if (auto helper = pkexec_helper(); helper && nvml_control::writable(host::seams().nvml_library)) {
    return run_pkexec_helper(*helper, args);
  }
  return std::nullopt;
}

nvml_control::Answer nvml_reset(const std::string& library) {
  auto offsets = nvml_control::set_offsets(library, 0, 0, {kCoreOffsetMin, kCoreOffsetMax},
                                           {kMemoryOffsetMin, kMemoryOffsetMax});
  if (offsets.outcome != nvml_control::Outcome::kDone) return offsets;
  auto fans = nvml_control::auto_fans(library);
  if (fans.outcome == nvml_control::Outcome::kUnavailable) {
    return {nvml_control::Outcome::kFailed, "The offsets were reset, but NVML cannot return the fans to automatic control."};
  }
  return fans;
}

Status write_fan_target(const SettingsEnvironment& env, std::uint32_t pct) {
  auto fans = control_detail::fan_target_assignments(env, pct);
  if (!fans) return fail(fans.error());
  std::vector<std::string> assignments{std::string(kFanStateSetting) + "1"};
  for (auto& a : *fans) assignments.push_back(std::move(a));
  return nvidia_settings_write(assignments);
}

// The offsets and the fan back to automatic: through NVML as root, else when nvidia-settings
// can read them at all.
Status reset_settings_directly() {
  if (auto done = nvml_as_root(nvml_reset)) return *done;
  if (!nvidia_settings_read()) return {};
  return nvidia_settings_write({std::string(kCoreOffsetSetting) + "0", std::string(kMemoryOffsetSetting) + "0",
                                std::string(kFanStateSetting) + "0"});
}

Status reset_without_helper() {
  // The helper installed with the app resets power, offsets and fans in one authorisation.
  if (!host::is_root()) {
    if (auto helper = pkexec_helper(); helper && nvml_control::writable(host::seams().nvml_library)) {
      std::vector<std::string> args{"reset"};
      if (auto env = settings_env()) args.insert(args.end(), {env->display, env->xauthority, env->home});
      if (auto done = run_pkexec_helper(*helper, args); !done) return done;
      (void)run_pkexec_helper(*helper, {"clock-unlock"});
      return {};
    }
  }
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
  // A saved curve would go on writing the fans: the helper saves the new mode in its place and
  // writes the fan, in one privileged call.
  if (auto ended = end_saved_curve(enabled ? pct : std::nullopt)) return *ended;
  auto in_process = nvml_as_root([&](const std::string& library) {
    return enabled ? nvml_control::set_fans(library, *pct, kFanMin, kFanMax) : nvml_control::auto_fans(library);
  });
  if (in_process) return *in_process;
  if (auto done = enabled ? fan_offset_helper({"fan", std::to_string(*pct)}) : fan_offset_helper({"fan-auto"})) {
    return *done;
  }
  auto env = settings_env();
  if (!env) return fail(env.error());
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
  auto in_process = nvml_as_root([&](const std::string& library) {
    return nvml_control::set_offsets(library, core, memory, {kCoreOffsetMin, kCoreOffsetMax},
                                     {kMemoryOffsetMin, kMemoryOffsetMax});
  });
  if (in_process) return *in_process;
  if (auto done = fan_offset_helper({"offsets", core_text, memory_text})) return *done;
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
    // The helper resets offsets and fans through NVML, or through nvidia-settings when the
    // driver needs it and the X11 session goes along.
    std::vector<std::string> args{"reset"};
    if (auto env = settings_env()) args.insert(args.end(), {env->display, env->xauthority, env->home});
    auto done = try_control_helper(args);
    if (!done) return reset_without_helper();  // sudo would not run the helper
    if (!*done) return *done;
    (void)try_control_helper({"clock-unlock"});
    return {};
  }
  // In an app running as root the helper restores power and the clock lock, and the offsets
  // and the fan are then reset directly.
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
