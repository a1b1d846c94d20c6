// Reading the controllable settings: nvidia-smi for power, persistence, fan speed and the
// maximum clock; nvidia-settings for the clock offsets and the fan state.
#include <sys/stat.h>

#include <charconv>
#include <type_traits>
#include <cstdlib>
#include <limits>

#include "control/control.hpp"
#include "control/internal.hpp"
#include "host/process.hpp"
#include "telemetry/gpu.hpp"
#include "host/seams.hpp"
#include "telemetry/nvml.hpp"
#include "telemetry/nvml_control.hpp"

namespace rig {

namespace control_detail {

// Gives nothing when the variable is unset or when its bytes change under host::utf8_lossy, so a
// value that is not valid UTF-8 is treated the same as an absent one.
std::optional<std::string> env_text(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return std::nullopt;
  std::string value(raw);
  if (host::utf8_lossy(value) != value) return std::nullopt;
  return value;
}

// An empty DISPLAY counts as no display, so callers only ever see a non-empty value.
std::optional<std::string> display_value() {
  auto display = env_text("DISPLAY");
  if (!display || display->empty()) return std::nullopt;
  return display;
}

}  // namespace control_detail

namespace {

using control_detail::display_value;
using control_detail::env_text;

// Used as the settings error when NVML can read the fan and offsets but the machine has no root
// route to write them.
constexpr const char* kNeedsWriteRoute =
    "Fan and clock changes need administrator rights: install the Quorvanel Ziv helper, or polkit (pkexec) "
    "with the helper installed with the app.";

// The field order here fixes the piece indexes 0 to 7 that parse_control_output reads.
constexpr const char* kControlQuery =
    "--query-gpu=name,power.limit,power.default_limit,power.min_limit,power.max_limit,"
    "persistence_mode,fan.speed,clocks.max.graphics";

// Decimal integer of type Int: an optional sign ("-" only when signed), then digits only.
template <class Int>
std::optional<Int> parse_integer(std::string_view text) {
  // A leading "+" is allowed for any type, but "-" only for signed ones; for an unsigned type "-5"
  // keeps its sign and then fails the digit check.
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || (std::is_signed_v<Int> && text.front() == '-'))) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A bare sign such as "+" or "-" is refused here.
  if (text.empty()) return std::nullopt;
  // Spaces, a decimal point or any other character fail here, before from_chars sees the text.
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Read the magnitude wide enough for the negative end of the range.
  std::uint64_t magnitude = 0;
  // Digits beyond the uint64 range make from_chars report out of range, which gives nothing.
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  if (negative) {
    // For int32 the limit is 2147483648, so "-2147483648" passes and goes through int64 to the
    // range's lowest value, while "-2147483649" is refused.
    auto limit = static_cast<std::uint64_t>(std::numeric_limits<Int>::max()) + 1;
    if (magnitude > limit) return std::nullopt;
    return static_cast<Int>(-static_cast<std::int64_t>(magnitude));
  }
  // For uint32, "4294967296" is one past the maximum and is refused.
  if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return std::nullopt;
  return static_cast<Int>(magnitude);
}

// Removes any number of trailing full stops, so "75." and "75.." both read as "75".
std::string_view strip_full_stops(std::string_view text) {
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return text;
}

// Only these two exact words count; any other text gives an unknown value instead of failing the
// reading.
std::optional<bool> persistence(std::string_view piece) {
  if (piece == "Enabled") return true;
  if (piece == "Disabled") return false;
  return std::nullopt;
}

bool regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Only the first non-blank line, the first GPU, is read. Fewer than eight fields fails and extra
// fields are ignored, while a numeric field that does not parse becomes unknown rather than an
// error.
Result<ControlReading> parse_control_output(std::string_view output) {
  auto first = host::first_nonblank_line(output);
  if (!first) return fail("nvidia-smi did not return a GPU");
  auto pieces = host::split_trimmed(*first, ',');
  if (pieces.size() < 8) return fail("Unexpected nvidia-smi control output: " + std::string(*first));
  ControlReading reading;
  reading.name = std::string(pieces[0]);
  reading.power_limit_w = host::optional_float(pieces[1]);
  reading.power_default_w = host::optional_float(pieces[2]);
  reading.power_min_w = host::optional_float(pieces[3]);
  reading.power_max_w = host::optional_float(pieces[4]);
  reading.persistence_enabled = persistence(pieces[5]);
  reading.fan_speed_pct = host::optional_float(pieces[6]);
  reading.max_graphics_clock_mhz = host::number(pieces[7]);
  return reading;
}

Result<ControlReading> read_control() {
  // NVML's text, when present, goes through the same parser as nvidia-smi's CSV. nvidia-smi runs
  // only when NVML gives nothing.
  if (auto text = nvml::control_text()) return parse_control_output(*text);
  auto output = host::command_output("nvidia-smi", {kControlQuery, "--format=csv,noheader,nounits"}, host::probe_options());
  if (!output) return fail(output.error());
  return parse_control_output(*output);
}

// Expects exactly four non-blank lines, in the order of nvidia_settings_read's queries: core
// offset, memory offset, fan control state and target fan speed.
Result<SettingsReading> parse_settings_output(std::string_view output) {
  std::vector<std::string_view> lines;
  for (auto line : host::split_lines(output)) {
    auto trimmed = host::trim(line);
    if (!trimmed.empty()) lines.push_back(trimmed);
  }
  if (lines.size() != 4) return fail("Unexpected nvidia-settings output: " + std::string(output));

  // The two offsets and the control state are read as signed values; the fan target is read as
  // unsigned below.
  std::int32_t values[3] = {};
  for (int i = 0; i < 3; ++i) {
    auto value = parse_integer<std::int32_t>(strip_full_stops(lines[i]));
    if (!value) return fail("Unexpected nvidia-settings value: " + std::string(lines[i]));
    values[i] = *value;
  }
  auto fan_target = parse_integer<std::uint32_t>(strip_full_stops(lines[3]));
  if (!fan_target) return fail("Unexpected nvidia-settings fan value: " + std::string(lines[3]));
  // The control state is checked only after all four lines parse, and anything but 0 or 1 fails.
  if (values[2] != 0 && values[2] != 1) {
    return fail("Unexpected fan control state: " + std::to_string(values[2]));
  }
  return SettingsReading{values[0], values[1], *fan_target, values[2] == 1};
}

Result<SettingsReading> nvidia_settings_read() {
  if (!host::has_command("nvidia-settings")) {
    return fail("nvidia-settings is not installed. Install nvidia-settings to enable fan and clock controls.");
  }
  // Both checks come before nvidia-settings runs, so a missing tool or display gives its own
  // message and no process is started.
  if (!display_value()) {
    return fail("Fan and clock controls need an X11 or XWayland display (DISPLAY is not set).");
  }
  // Each query names its target: an untargeted one answers once per GPU, or once per fan.
  auto output = host::command_output(
      "nvidia-settings", {"-t", "-q", "[gpu:0]/GPUGraphicsClockOffsetAllPerformanceLevels", "-q",
                          "[gpu:0]/GPUMemoryTransferRateOffsetAllPerformanceLevels", "-q",
                          "[gpu:0]/GPUFanControlState", "-q", "[fan:0]/GPUTargetFanSpeed"},
      host::probe_options());
  if (!output) return fail(output.error());
  return parse_settings_output(*output);
}

// HOME is required even when XAUTHORITY names a usable file.
Result<SettingsEnvironment> settings_env() {
  auto display = display_value();
  if (!display) return fail("nvidia-settings needs DISPLAY to be set.");
  auto home = env_text("HOME");
  if (!home) return fail("HOME is not set.");
  std::optional<std::string> authority;
  // XAUTHORITY is used only when it names a regular file; otherwise ~/.Xauthority is tried. If
  // neither exists, this fails.
  if (auto xauthority = env_text("XAUTHORITY"); xauthority && regular_file(*xauthority)) {
    authority = *xauthority;
  } else if (std::string fallback = *home + "/.Xauthority"; regular_file(fallback)) {
    authority = fallback;
  }
  if (!authority) {
    return fail("Could not find the X11 authority file needed to run nvidia-settings as administrator.");
  }
  return SettingsEnvironment{*display, *authority, *home};
}

Result<GpuControlStatus> gpu_control() {
  auto reading = read_control();
  if (!reading) return fail(reading.error());

  GpuControlStatus status;
  status.name = reading->name;
  status.power_limit_w = reading->power_limit_w;
  status.power_default_w = reading->power_default_w;
  status.power_min_w = reading->power_min_w;
  status.power_max_w = reading->power_max_w;
  status.persistence_enabled = reading->persistence_enabled;
  status.fan_speed_pct = reading->fan_speed_pct;
  status.clock_lock_max_mhz = reading->max_graphics_clock_mhz;

  // NVML reads the fan and the offsets without a display; they count as available when this
  // machine also has a way to write them as root. Otherwise nvidia-settings, as the user.
  auto helper = control_helper();
  auto nvml_reading = nvml_control::read(host::seams().nvml_library);
  // The pkexec route also needs the NVML library to be writable, and nvml_control::writable is
  // called only when a pkexec helper exists.
  bool nvml_route = host::is_root() || helper || (pkexec_helper() && nvml_control::writable(host::seams().nvml_library));
  // The NVML values win whenever NVML reads and a write route exists. Otherwise nvidia-settings is
  // tried, even when NVML read the values.
  if (nvml_reading && nvml_route) {
    status.settings_available = true;
    status.fan_manual = nvml_reading->fan_manual;
    status.fan_target_pct = nvml_reading->fan_target_pct;
    status.core_offset_mhz = nvml_reading->core_offset_mhz;
    status.memory_offset_mhz = nvml_reading->memory_offset_mhz;
  } else if (auto settings = nvidia_settings_read()) {
    status.settings_available = true;
    status.fan_manual = settings->fan_manual;
    status.fan_target_pct = settings->fan_target_pct;
    status.core_offset_mhz = settings->core_offset_mhz;
    status.memory_offset_mhz = settings->memory_offset_mhz;
  } else {
    // If NVML read but nvidia-settings also failed, the missing write route is reported instead of
    // nvidia-settings' own error.
    status.settings_error = nvml_reading ? std::string(kNeedsWriteRoute) : settings.error();
  }
  // The ranges come from NVML whenever it reads, even when the current values came from
  // nvidia-settings.
  if (nvml_reading) {
    auto range = [](const std::optional<nvml_control::Range>& r) -> std::optional<IntRange> {
      if (!r) return std::nullopt;
      return IntRange{r->min, r->max};
    };
    status.fan_range_pct = range(nvml_reading->fan_range);
    status.core_offset_range_mhz = range(nvml_reading->core_range);
    status.memory_offset_range_mhz = range(nvml_reading->memory_range);
  }

  // An installed pkexec command is enough here, without the pkexec helper file.
  status.admin_available = host::is_root() || host::has_command("pkexec") || helper.has_value();
  // Installed is not enough: the sudo rule must be in force for this user now.
  status.passwordless = helper && control_detail::helper_passwordless(*helper);
  // This is the same DISPLAY test nvidia_settings_read uses, so it is false when DISPLAY is empty
  // or not valid UTF-8.
  status.display_available = display_value().has_value();
  return status;
}

// Optional fields are written as null when unknown; the offset and fan minimum and maximum fields
// and the lock minimum are written as they stand.
Json to_json(const GpuControlStatus& s) {
  Json j = Json::object();
  j["name"] = s.name;
  j["powerLimitW"] = json_float(s.power_limit_w);
  j["powerDefaultW"] = json_float(s.power_default_w);
  j["powerMinW"] = json_float(s.power_min_w);
  j["powerMaxW"] = json_float(s.power_max_w);
  j["persistenceEnabled"] = json_optional(s.persistence_enabled);
  j["fanSpeedPct"] = json_float(s.fan_speed_pct);
  j["fanManual"] = json_optional(s.fan_manual);
  j["fanTargetPct"] = json_optional(s.fan_target_pct);
  j["coreOffsetMhz"] = json_optional(s.core_offset_mhz);
  j["memoryOffsetMhz"] = json_optional(s.memory_offset_mhz);
  j["coreOffsetMin"] = s.core_offset_min;
  j["coreOffsetMax"] = s.core_offset_max;
  j["memoryOffsetMin"] = s.memory_offset_min;
  j["memoryOffsetMax"] = s.memory_offset_max;
  j["clockLockMinMhz"] = s.clock_lock_min_mhz;
  j["clockLockMaxMhz"] = json_optional(s.clock_lock_max_mhz);
  j["fanMinPct"] = s.fan_min_pct;
  j["fanMaxPct"] = s.fan_max_pct;
  j["settingsAvailable"] = s.settings_available;
  j["settingsError"] = json_optional(s.settings_error);
  j["adminAvailable"] = s.admin_available;
  j["passwordless"] = s.passwordless;
  j["displayAvailable"] = s.display_available;
  // A missing range becomes null, and a present one becomes {"min", "max"}.
  auto range = [](const std::optional<IntRange>& r) {
    if (!r) return Json(nullptr);
    Json o = Json::object();
    o["min"] = r->min;
    o["max"] = r->max;
    return o;
  };
  j["fanRangePct"] = range(s.fan_range_pct);
  j["coreOffsetRangeMhz"] = range(s.core_offset_range_mhz);
  j["memoryOffsetRangeMhz"] = range(s.memory_offset_range_mhz);
  return j;
}

}  // namespace rig
