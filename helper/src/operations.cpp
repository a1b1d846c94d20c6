// The eight operations: each command line is checked in full before anything on the machine is
// looked at; nvidia-smi then runs as root, fans and offsets go through NVML as root, and
// nvidia-settings, where the driver lacks those NVML calls, runs as the user who ran sudo.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <cmath>
#include <cerrno>
#include <cstring>

#include "internal.hpp"
#include "telemetry/nvml_control.hpp"
#include "tuning.hpp"
#include "service.hpp"

namespace rig::helper {
namespace {


// The environment nvidia-smi gets; nvidia-settings gets only DISPLAY, XAUTHORITY and HOME.
constexpr const char* kSmiEnv[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"};

constexpr const char* kNoNvmlRoute =
    "NVML cannot change the fans or clock offsets with this driver; without an X11 display (DISPLAY AUTHORITY_FILE "
    "HOME) nvidia-settings cannot either.";

// Whole watts, exact halves to the even neighbour (the default rounding mode).
long long whole_watts(double watts) { return static_cast<long long>(std::nearbyint(watts)); }

// ---- the X11 environment --------------------------------------------------------------------

struct XEnvironment {
  std::string display;
  ChildHome home;
  std::string authority;  // the checked path; only a process that is the caller opens it
};

constexpr const char* kAuthorityWhat = "X authority file";

// Checks the three X11 arguments. The HOME argument is checked for form only: the tool gets
// the caller's home from the password database (see child_home), never a directory named on
// the command line. The authority file is never opened with root's powers: a child that has
// become the caller checks it here, before anything is changed, and the child that becomes
// nvidia-settings opens it again with the same checks (run_settings).
std::optional<Failure> check_x_environment(const std::string& display, const std::string& authority,
                                           const std::string& home_argument, const Caller& caller,
                                           bool as_user, XEnvironment& x) {
  if (!valid_display(display)) {
    return Failure{kExitUsage, "Invalid display name (only a local display such as :0 or :1.0): " + shown(display)};
  }
  if (!clean_absolute_path(authority)) {
    return Failure{kExitUsage, "The X authority file must be an absolute path without \".\" or \"..\" parts: " +
                                   shown(authority)};
  }
  if (!clean_absolute_path(home_argument)) {
    return Failure{kExitUsage, "The home directory must be an absolute path without \".\" or \"..\" parts: " +
                                   shown(home_argument)};
  }
  if (caller.uid == 0) {
    return Failure{kExitFailed, "nvidia-settings is never run as root; run the app as your own user."};
  }
  if (auto failure = check_file_as_caller(caller, kAuthorityWhat, authority)) return failure;
  if (auto failure = child_home(caller, as_user, x.home)) return failure;
  x.display = display;
  x.authority = authority;
  return std::nullopt;
}

// ---- the tools ------------------------------------------------------------------------------

struct Context {
  const Config& config;
  uid_t user;
  Caller caller;  // filled in for the operations that run nvidia-settings
};

std::optional<Failure> run_smi(const Context& ctx, const std::vector<std::string>& args, ToolRun& run) {
  std::string path;
  if (auto failure = find_tool("nvidia-smi", ctx.config, path)) return failure;
  ToolLaunch launch{args, std::vector<std::string>(std::begin(kSmiEnv), std::end(kSmiEnv))};
  if (auto failure = run_tool(path, "nvidia-smi", launch, run)) return failure;
  return tool_failure("nvidia-smi", run);
}

std::optional<Failure> smi(const Context& ctx, const std::vector<std::string>& args) {
  ToolRun run;
  return run_smi(ctx, args, run);
}

// Reads `fields` of GPU 0; one optional number per field.
std::optional<Failure> query_floats(const Context& ctx, const std::string& fields, std::size_t count,
                                    std::vector<std::optional<double>>& values) {
  ToolRun run;
  if (auto failure = run_smi(ctx, {"-i", "0", "--query-gpu=" + fields, "--format=csv,noheader,nounits"}, run)) {
    return failure;
  }
  std::string_view text = run.out;
  std::string_view line;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view candidate = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!trim(candidate).empty()) {
      line = candidate;
      break;
    }
  }
  if (trim(line).empty()) return Failure{kExitFailed, "nvidia-smi did not return a GPU."};
  values.clear();
  while (values.size() < count) {
    auto comma = line.find(',');
    values.push_back(tool_float(line.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    line = line.substr(comma + 1);
  }
  if (values.size() < count) return Failure{kExitFailed, "Unexpected nvidia-smi output: " + one_line(run.out)};
  return std::nullopt;
}

// nvidia-settings with the caller's identity, the validated display, the authority file handed
// over already open (opened by the child as the caller), and the caller's home.
std::optional<Failure> run_settings(const Context& ctx, const XEnvironment& x, const std::vector<std::string>& args,
                                    ToolRun& run) {
  std::string path;
  if (auto failure = find_tool("nvidia-settings", ctx.config, path)) return failure;
  ToolLaunch launch{args,
                    {"DISPLAY=" + x.display, "XAUTHORITY=/proc/self/fd/" + std::to_string(kKeptFd),
                     "HOME=" + x.home.path},
                    &ctx.caller, x.authority, kAuthorityWhat};
  if (auto failure = run_tool(path, "nvidia-settings", launch, run)) return failure;
  return tool_failure("nvidia-settings", run);
}

std::optional<Failure> settings(const Context& ctx, const XEnvironment& x, const std::vector<std::string>& assignments) {
  std::vector<std::string> args;
  for (const auto& a : assignments) {
    args.push_back("-a");
    args.push_back(a);
  }
  ToolRun run;
  return run_settings(ctx, x, args, run);
}

// The fan targets connected to GPU 0 (nvidia-settings numbers fans across all GPUs), read as the
// app reads them: a listing from a run that exited with 0 counts even when nvidia-settings also
// printed "ERROR:" lines (it does, ahead of a good listing, for displays it cannot query). When
// it cannot be read or names none, fan 0 alone; a GPU listed as connected to no fan has none.
std::optional<Failure> fans_of_gpu0(const Context& ctx, const XEnvironment& x, std::vector<unsigned>& fans) {
  ToolRun run;
  (void)run_settings(ctx, x, {"-q", "gpus", "-V"}, run);
  std::string_view listing = run.exited && run.exit_code == 0 ? std::string_view(run.out) : std::string_view();
  if (gpu0_without_fan(listing)) return Failure{kExitFailed, "GPU 0 has no controllable fan."};
  fans = gpu0_fans(listing);
  if (fans.empty()) fans = {0};
  return std::nullopt;
}

// ---- NVML -----------------------------------------------------------------------------------

// A write through NVML: done (what the driver holds goes to standard output), a failure, or
// nothing when the driver lacks the calls and another route may be taken.
std::optional<std::optional<Failure>> through_nvml(const nvml_control::Answer& answer) {
  switch (answer.outcome) {
    case nvml_control::Outcome::kDone: {
      std::string line = one_line(answer.message) + "\n";
      ssize_t ignored = ::write(1, line.data(), line.size());
      (void)ignored;
      return std::optional<Failure>{};
    }
    case nvml_control::Outcome::kFailed:
      return std::optional<Failure>{Failure{kExitFailed, answer.message}};
    case nvml_control::Outcome::kUnavailable:
      break;
  }
  return std::nullopt;
}

// Offsets to zero and every fan on automatic control.
nvml_control::Answer nvml_reset(const std::string& library) {
  auto offsets = nvml_control::set_offsets(library, 0, 0, {static_cast<int>(kCoreMin), static_cast<int>(kCoreMax)},
                                           {static_cast<int>(kMemoryMin), static_cast<int>(kMemoryMax)});
  if (offsets.outcome != nvml_control::Outcome::kDone) return offsets;
  auto fans = nvml_control::auto_fans(library);
  if (fans.outcome == nvml_control::Outcome::kUnavailable) {
    return {nvml_control::Outcome::kFailed, "The offsets were reset, but NVML cannot return the fans to automatic control."};
  }
  if (fans.outcome == nvml_control::Outcome::kDone) fans.message = offsets.message + " " + fans.message;
  return fans;
}

// ---- the checks of each value, shared by the single operations and save-tuning ---------------

std::optional<Failure> check_power_text(const std::string& text, long long& watts) {
  if (!parse_unsigned(text, 1, kPowerCeiling, watts)) {
    return Failure{kExitUsage, "The power limit must be a whole number of watts: " + shown(text)};
  }
  return std::nullopt;
}

// The GPU's own range, read through nvidia-smi.
std::optional<Failure> check_power_range(const Context& ctx, long long watts) {
  std::vector<std::optional<double>> limits;
  if (auto failure = query_floats(ctx, "power.min_limit,power.max_limit", 2, limits)) return failure;
  if (!limits[0]) return Failure{kExitFailed, "This GPU does not expose a minimum power limit."};
  if (!limits[1]) return Failure{kExitFailed, "This GPU does not expose a maximum power limit."};
  // The whole watts inside the GPU's range: a fractional end is not itself a settable value.
  long long lowest = static_cast<long long>(std::ceil(*limits[0]));
  long long highest = static_cast<long long>(std::floor(*limits[1]));
  if (watts < lowest || watts > highest) {
    return Failure{kExitUsage, "Power limit must be between " + std::to_string(lowest) + " W and " +
                                   std::to_string(highest) + " W."};
  }
  return std::nullopt;
}

std::optional<Failure> check_persistence(const std::string& text) {
  if (text != "1" && text != "0") return Failure{kExitUsage, "Persistence mode must be 1 or 0: " + shown(text)};
  return std::nullopt;
}

std::optional<Failure> check_clock_lock(const std::string& lo, const std::string& hi, long long& n1, long long& n2) {
  bool numbers = parse_unsigned(lo, 0, LLONG_MAX, n1) && parse_unsigned(hi, 0, LLONG_MAX, n2);
  if (!numbers || n1 < kLockMin || n2 > kLockMax || n2 < n1) {
    return Failure{kExitUsage, "Clock lock must be between " + std::to_string(kLockMin) + " and " +
                                   std::to_string(kLockMax) + " MHz, with the minimum at or below the maximum."};
  }
  return std::nullopt;
}

std::optional<Failure> check_fan(const std::string& text, long long& pct) {
  if (!parse_unsigned(text, kFanMin, kFanMax, pct)) {
    return Failure{kExitUsage, "Fan target must be between " + std::to_string(kFanMin) + "% and " +
                                   std::to_string(kFanMax) + "%."};
  }
  return std::nullopt;
}

std::optional<Failure> check_offsets(const std::string& core, const std::string& memory, long long& n1, long long& n2) {
  if (!parse_signed(core, kCoreMin, kCoreMax, n1)) {
    return Failure{kExitUsage, "Core offset must be between " + std::to_string(kCoreMin) + " and " +
                                   std::to_string(kCoreMax) + " MHz."};
  }
  if (!parse_signed(memory, kMemoryMin, kMemoryMax, n2)) {
    return Failure{kExitUsage, "Memory offset must be between " + std::to_string(kMemoryMin) + " and " +
                                   std::to_string(kMemoryMax) + " MHz."};
  }
  return std::nullopt;
}

// save-tuning POWER_W PERSIST CORE MEM LOCK_MIN LOCK_MAX FAN: every value checked as its single
// operation checks it, then GPU 0's identity and the driver version read through NVML, and the
// file written whole. Nothing the caller names is opened.
std::optional<Failure> save_tuning(const Context& ctx, const std::vector<std::string>& a) {
  Tuning t;
  long long power = 0, n1 = 0, n2 = 0;
  if (auto failure = check_power_text(a[0], power)) return failure;
  if (auto failure = check_persistence(a[1])) return failure;
  if (auto failure = check_offsets(a[2], a[3], n1, n2)) return failure;
  t.values.core_offset_mhz = static_cast<int>(n1);
  t.values.memory_offset_mhz = static_cast<int>(n2);
  if (a[4] != "-" || a[5] != "-") {
    if (auto failure = check_clock_lock(a[4], a[5], n1, n2)) return failure;
    t.values.clock_lock = ClockLock{static_cast<unsigned>(n1), static_cast<unsigned>(n2)};
  }
  if (a[6] != "auto") {
    if (auto failure = check_fan(a[6], n1)) return failure;
    t.values.fan_target_pct = static_cast<unsigned>(n1);
  }
  if (auto failure = check_power_range(ctx, power)) return failure;
  t.values.power_limit_w = static_cast<unsigned>(power);
  t.values.persistence = a[1] == "1";

  nvml_tuning::Session session(ctx.config.nvml_library);
  if (!session.failure().empty()) return Failure{kExitFailed, "Could not identify GPU 0: " + session.failure()};
  std::string error;
  auto identity = session.identity(error);
  if (!identity) return Failure{kExitFailed, error};
  auto driver = session.driver_version(error);
  if (!driver) return Failure{kExitFailed, error};
  t.gpu = *identity;
  t.driver_version = *driver;
  t.confirmed_at = std::max<std::int64_t>(0, static_cast<std::int64_t>(::time(nullptr)));
  if (auto failure = write_atomically(ctx.config.etc_dir, "tuning.json", tuning_json(t), ctx.config.crash_before_rename)) {
    return failure;
  }
  std::string line = "Saved to " + ctx.config.etc_dir + "/tuning.json.\n";
  ssize_t ignored = ::write(1, line.data(), line.size());
  (void)ignored;
  return std::nullopt;
}

// systemctl by absolute path from the system directories, as root, with nvidia-smi's minimal
// environment.
std::optional<Failure> systemctl(const Context& ctx, const std::vector<std::string>& args) {
  std::string path;
  if (auto failure = find_tool("systemctl", ctx.config, path)) return failure;
  ToolLaunch launch{args, std::vector<std::string>(std::begin(kSmiEnv), std::end(kSmiEnv))};
  ToolRun run;
  if (auto failure = run_tool(path, "systemctl", launch, run)) return failure;
  return tool_failure("systemctl", run);
}

// save-fan auto | PERCENT | curve POINTS HYSTERESIS_C SPINDOWN_S AUTO_BELOW_C: every value checked,
// then only the fan mode of the saved tuning replaced (the file written whole), the running
// service told to reload it, and for auto or a fixed target the fans written now and read back.
std::optional<Failure> save_fan(const Context& ctx, const std::vector<std::string>& a) {
  std::optional<unsigned> pct;
  std::optional<fan_curve::Curve> curve;
  if (a.size() == 5 && a[0] == "curve") {
    auto points = fan_curve::parse_points(a[1]);
    if (!points) {
      return Failure{kExitUsage, "The curve's points must be TEMPERATURE:PERCENT pairs separated by commas: " +
                                     shown(a[1])};
    }
    // A number that does not parse is out of range, and check() names the setting.
    auto number = [](const std::string& text) {
      long long n = -1;
      return parse_unsigned(text, 0, 100000, n) ? static_cast<int>(n) : -1;
    };
    curve = fan_curve::Curve{*points, number(a[2]), number(a[3]), number(a[4])};
    if (auto why = fan_curve::check(*curve)) return Failure{kExitUsage, *why};
  } else if (a.size() == 1 && a[0] != "auto" && a[0] != "curve") {
    long long n = 0;
    if (auto failure = check_fan(a[0], n)) return failure;
    pct = static_cast<unsigned>(n);
  } else if (a.size() != 1 || a[0] != "auto") {
    return Failure{kExitUsage, "Usage: save-fan auto|PERCENT|curve POINTS HYSTERESIS_C SPINDOWN_S AUTO_BELOW_C"};
  }

  bool missing = false;
  std::string error;
  std::string path = ctx.config.etc_dir + "/tuning.json";
  auto tuning = read_tuning(path, ctx.config.tool_owner, missing, error);
  if (!tuning) {
    return Failure{kExitFailed, missing ? "There is no saved tuning to change the fan mode of; turn on applying at "
                                          "startup first."
                                        : error};
  }
  tuning->values.fan_target_pct = pct;
  tuning->values.fan_curve = curve;
  if (auto failure = write_atomically(ctx.config.etc_dir, "tuning.json", tuning_json(*tuning),
                                      ctx.config.crash_before_rename)) {
    return failure;
  }
  std::string line = "Saved the fan mode to " + path + ".\n";
  ssize_t ignored = ::write(1, line.data(), line.size());
  (void)ignored;
  std::optional<Failure> written;
  if (!curve) {
    // Written before the reload, so the read-back is this write's alone; the service, reloaded,
    // writes the same mode again.
    auto answer = pct ? nvml_control::set_fans(ctx.config.nvml_library, *pct, kFanMin, kFanMax)
                      : nvml_control::auto_fans(ctx.config.nvml_library);
    if (auto done = through_nvml(answer)) {
      written = *done;
    } else {
      written = Failure{kExitFailed, "Saved, but NVML cannot set the fans with this driver."};
    }
  }
  // The service (when it runs) takes the new mode at once; nothing happens when it does not run.
  auto reloaded = systemctl(ctx, {"try-reload-or-restart", ctx.config.unit});
  if (written) return written;
  if (reloaded) return Failure{reloaded->status, "Saved, but the tuning service was not reloaded: " + reloaded->reason};
  return std::nullopt;
}

// ---- the operations -------------------------------------------------------------------------

std::string plural(std::size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

struct Operation {
  const char* name;
  std::size_t count;
  const char* usage;
  bool x_optional = false;  // the three X11 arguments may follow, or not
};

constexpr std::size_t kXArgs = 3;

constexpr Operation kOperations[] = {
    {"power", 1, "power WATTS"},
    {"persistence", 1, "persistence 1|0"},
    {"fan", 1, "fan PERCENT [DISPLAY AUTHORITY_FILE HOME]", true},
    {"fan-auto", 0, "fan-auto [DISPLAY AUTHORITY_FILE HOME]", true},
    {"offsets", 2, "offsets CORE_MHZ MEMORY_MHZ [DISPLAY AUTHORITY_FILE HOME]", true},
    {"clock-lock", 2, "clock-lock MIN_MHZ MAX_MHZ"},
    {"clock-unlock", 0, "clock-unlock"},
    {"reset", 0, "reset [DISPLAY AUTHORITY_FILE HOME]", true},
    {"save-tuning", 7, "save-tuning POWER_W 1|0 CORE_MHZ MEMORY_MHZ LOCK_MIN|- LOCK_MAX|- auto|PERCENT"},
    // One argument, or five for a curve (counted by save_fan itself).
    {"save-fan", 1, "save-fan auto|PERCENT|curve POINTS HYSTERESIS_C SPINDOWN_S AUTO_BELOW_C"},
    {"service-enable", 0, "service-enable"},
    {"service-disable", 0, "service-disable"},
    {"serve", 0, "serve"},
};

std::optional<Failure> x_operation(Context& ctx, const std::string& op, long long n1, long long n2, bool with_x,
                                   const XEnvironment& x);

std::optional<Failure> dispatch(const std::vector<std::string>& args, Context& ctx) {
  if (args.empty()) {
    return Failure{kExitUsage, "No operation given. Operations: power, persistence, fan, fan-auto, offsets, "
                               "clock-lock, clock-unlock, reset, save-tuning, save-fan, service-enable, "
                               "service-disable, serve."};
  }
  const std::string& op = args[0];
  const Operation* found = nullptr;
  for (const auto& candidate : kOperations) {
    if (op == candidate.name) found = &candidate;
  }
  if (found == nullptr) return Failure{kExitUsage, "Unknown operation: " + shown(op)};
  std::vector<std::string> a(args.begin() + 1, args.end());
  if (op == "save-fan" && a.size() == 5) return save_fan(ctx, a);
  bool with_x = found->x_optional && a.size() == found->count + kXArgs;
  if (a.size() != found->count && !with_x) {
    std::string counts = found->x_optional ? std::to_string(found->count) + " or " +
                                                 plural(found->count + kXArgs, "argument")
                                           : plural(found->count, "argument");
    return Failure{kExitUsage, op + " takes " + counts + ", got " + std::to_string(a.size()) + ". Usage: " + found->usage};
  }

  if (op == "save-tuning") return save_tuning(ctx, a);
  if (op == "save-fan") return save_fan(ctx, a);
  if (op == "service-enable") return systemctl(ctx, {"enable", "--now", ctx.config.unit});
  if (op == "service-disable") {
    auto stopped = systemctl(ctx, {"disable", "--now", ctx.config.unit});
    // The unit hands the fans back when it stops; this covers a service that was not running.
    auto fans = nvml_control::auto_fans(ctx.config.nvml_library);
    if (stopped) return stopped;
    if (fans.outcome == nvml_control::Outcome::kFailed) return Failure{kExitFailed, fans.message};
    return std::nullopt;
  }

  // Every number is checked before anything on the machine is looked at.
  long long n1 = 0, n2 = 0;
  if (op == "power") {
    if (auto failure = check_power_text(a[0], n1)) return failure;
    if (auto failure = check_power_range(ctx, n1)) return failure;
    return smi(ctx, {"-i", "0", "-pl", std::to_string(n1)});
  }
  if (op == "persistence") {
    if (auto failure = check_persistence(a[0])) return failure;
    return smi(ctx, {"-i", "0", "-pm", a[0]});
  }
  if (op == "clock-lock") {
    if (auto failure = check_clock_lock(a[0], a[1], n1, n2)) return failure;
    return smi(ctx, {"-i", "0", "-lgc", std::to_string(n1) + "," + std::to_string(n2)});
  }
  if (op == "clock-unlock") return smi(ctx, {"-i", "0", "-rgc"});

  // The operations that go through nvidia-settings and its X11 environment.
  std::size_t x_at = 0;
  if (op == "fan") {
    if (auto failure = check_fan(a[0], n1)) return failure;
    x_at = 1;
  } else if (op == "offsets") {
    if (auto failure = check_offsets(a[0], a[1], n1, n2)) return failure;
    x_at = 2;
  }
  // The X11 arguments, when given, are checked in full before anything is changed, as the
  // caller: they are needed if the driver turns out to lack the NVML calls.
  XEnvironment x;
  if (with_x) {
    if (!valid_display(a[x_at])) {
      return Failure{kExitUsage, "Invalid display name (only a local display such as :0 or :1.0): " + shown(a[x_at])};
    }
    if (ctx.user != 0) {
      if (auto failure = lookup_caller(ctx.user, ctx.caller)) return failure;
    }
    if (auto failure = check_x_environment(a[x_at], a[x_at + 1], a[x_at + 2], ctx.caller, ctx.config.paths_as_user, x)) {
      return failure;
    }
  }
  std::optional<Failure> outcome = x_operation(ctx, op, n1, n2, with_x, x);
  if (with_x) remove_private_home(ctx.caller, x.home);
  return outcome;
}

// fan, fan-auto, offsets and reset, once their arguments are checked: NVML, else nvidia-settings
// as the caller when the X11 arguments were given.
std::optional<Failure> x_operation(Context& ctx, const std::string& op, long long n1, long long n2, bool with_x,
                                   const XEnvironment& x) {
  const std::string& nvml = ctx.config.nvml_library;
  if (!with_x && !nvml_control::writable(nvml)) return Failure{kExitFailed, kNoNvmlRoute};
  // reset: the default power limit first, when the GPU reports one.
  if (op == "reset") {
    std::vector<std::optional<double>> defaults;
    if (auto failure = query_floats(ctx, "power.default_limit", 1, defaults)) return failure;
    if (defaults[0]) {
      if (auto failure = smi(ctx, {"-i", "0", "-pl", std::to_string(whole_watts(*defaults[0]))})) return failure;
    }
  }

  // NVML first: it needs no display and runs nothing.
  nvml_control::Answer answer;
  if (op == "fan") {
    answer = nvml_control::set_fans(nvml, static_cast<unsigned>(n1), kFanMin, kFanMax);
  } else if (op == "fan-auto") {
    answer = nvml_control::auto_fans(nvml);
  } else if (op == "offsets") {
    answer = nvml_control::set_offsets(nvml, static_cast<int>(n1), static_cast<int>(n2),
                                       {static_cast<int>(kCoreMin), static_cast<int>(kCoreMax)},
                                       {static_cast<int>(kMemoryMin), static_cast<int>(kMemoryMax)});
  } else {
    answer = nvml_reset(nvml);
  }
  if (auto done = through_nvml(answer)) return *done;
  if (!with_x) return Failure{kExitFailed, kNoNvmlRoute};

  // A driver without the NVML calls: nvidia-settings as the caller, on their X11 display.
  std::optional<Failure> outcome;
  if (op == "fan") {
    std::vector<unsigned> fans;
    outcome = fans_of_gpu0(ctx, x, fans);
    if (!outcome) {
      std::vector<std::string> assignments = {"[gpu:0]/GPUFanControlState=1"};
      for (unsigned fan : fans) {
        assignments.push_back("[fan:" + std::to_string(fan) + "]/GPUTargetFanSpeed=" + std::to_string(n1));
      }
      outcome = settings(ctx, x, assignments);
    }
  } else if (op == "fan-auto") {
    outcome = settings(ctx, x, {"[gpu:0]/GPUFanControlState=0"});
  } else if (op == "offsets") {
    outcome = settings(ctx, x,
                       {"[gpu:0]/GPUGraphicsClockOffsetAllPerformanceLevels=" + std::to_string(n1),
                        "[gpu:0]/GPUMemoryTransferRateOffsetAllPerformanceLevels=" + std::to_string(n2)});
  } else {  // reset: offsets and fan (the power limit is done)
    outcome = settings(ctx, x,
                       {"[gpu:0]/GPUGraphicsClockOffsetAllPerformanceLevels=0",
                        "[gpu:0]/GPUMemoryTransferRateOffsetAllPerformanceLevels=0",
                        "[gpu:0]/GPUFanControlState=0"});
  }
  return outcome;
}

}  // namespace

Config installed_config() {
  Config config;
  config.tool_dirs = {"/usr/bin", "/bin", "/usr/sbin", "/sbin"};
  config.required_euid = 0;
  config.tool_owner = 0;
  config.paths_as_user = true;
  return config;
}

int run(const std::vector<std::string>& args, const char* sudo_uid, const char* pkexec_uid, const Config& config) {
  auto report = [](const Failure& failure) {
    std::string line = "ERROR: " + one_line(failure.reason) + "\n";
    ssize_t ignored = ::write(2, line.data(), line.size());
    (void)ignored;
    return failure.status;
  };
  if (::geteuid() != config.required_euid) {
    return report({kExitFailed, "The Quorvanel Ziv control helper must run as root, through sudo or pkexec."});
  }
  // sudo sets SUDO_UID, and pkexec PKEXEC_UID, to the caller's real user id, and neither lets
  // the caller set it; a direct run by root has neither and acts for root. Both at once cannot
  // come from one of them alone, so the caller is unclear.
  if (sudo_uid != nullptr && pkexec_uid != nullptr) {
    return report({kExitFailed, "Both SUDO_UID and PKEXEC_UID are set; run the helper through one of sudo or pkexec."});
  }
  if (args.size() == 1 && args[0] == "serve") {
    // Started by systemd only: never on someone's behalf through sudo or pkexec.
    if (sudo_uid != nullptr || pkexec_uid != nullptr) {
      return report({kExitUsage, "serve is run by systemd (quorvanel-rig-tuning.service), not through sudo or pkexec."});
    }
    return serve(config);
  }
  uid_t user = ::getuid();
  if (const char* caller = sudo_uid != nullptr ? sudo_uid : pkexec_uid) {
    long long value = 0;
    if (!parse_unsigned(caller, 0, static_cast<long long>(UINT_MAX) - 1, value)) {
      return report({kExitFailed, std::string(sudo_uid != nullptr ? "SUDO_UID" : "PKEXEC_UID") + " is not a user id."});
    }
    user = static_cast<uid_t>(value);
  }
  Context ctx{config, user, {}};
  if (auto failure = dispatch(args, ctx)) return report(*failure);
  return kExitOk;
}

}  // namespace rig::helper
