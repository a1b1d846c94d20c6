/*
 * Reads and changes GPU 0's fan targets and clock offsets through an NVML library opened at run
 * time by path. api_for opens each named library once and keeps its resolved entry points in a map
 * guarded by a mutex. Each public call then opens a Session, which initialises NVML, takes GPU 0's
 * handle and shuts NVML down when it ends. Offsets are read through the per-performance-state
 * calls when the driver answers to them, otherwise through the VF offset calls, and writes reuse
 * whichever generation the read chose. Results are Answers: done with the driver's own report,
 * failed with a message, or unavailable when the driver cannot do it; a write that fails part way
 * tries to undo what it already changed.
 */
#include "telemetry/nvml_control.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "telemetry/nvml_api.hpp"

namespace rig::nvml_control {

namespace {

using namespace nvml_api;

// The entry points of one library. The four resolved first are required; every other one may be
// null, and the predicates below say which groups of optional calls are complete.
struct Api {
  InitFn init = nullptr;
  ShutdownFn shutdown = nullptr;
  ErrorStringFn error_string = nullptr;
  DeviceGetCountFn get_count = nullptr;
  DeviceGetHandleByIndexFn get_handle = nullptr;
  DeviceGetUIntFn num_fans = nullptr;
  DeviceGetMinMaxFanSpeedFn fan_range = nullptr;
  DeviceGetFanUIntFn fan_policy = nullptr;
  DeviceGetFanUIntFn fan_target = nullptr;
  DeviceSetFanSpeedFn set_fan = nullptr;
  DeviceSetDefaultFanSpeedFn set_fan_default = nullptr;
  // Offsets per performance state (555 and later).
  DeviceClockOffsetsFn get_offsets = nullptr;
  DeviceClockOffsetsFn set_offsets = nullptr;
  // The older offset calls (515/520 to today), which take no performance state.
  DeviceGetVfOffsetFn get_gpc = nullptr;
  DeviceGetVfOffsetFn get_mem = nullptr;
  DeviceSetVfOffsetFn set_gpc = nullptr;
  DeviceSetVfOffsetFn set_mem = nullptr;
  DeviceGetVfOffsetRangeFn gpc_range = nullptr;
  DeviceGetVfOffsetRangeFn mem_range = nullptr;

  // Reading fans needs no fan range, and writing them needs neither policy nor target, because
  // fans_held and fan_facts check those pointers before calling them.
  bool fans_readable() const { return num_fans && fan_policy && fan_target; }
  bool fans_writable() const { return num_fans && set_fan && set_fan_default; }
  bool new_offsets() const { return get_offsets && set_offsets; }
  bool vf_offsets() const { return get_gpc && get_mem && set_gpc && set_mem; }
};

std::optional<Api> open_api(const std::string& library) {
  if (library.empty()) return std::nullopt;
  // Never closed: the entry points stay valid for the life of the process.
  void* h = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) return std::nullopt;
  Api api;
  resolve(h, api.init, "nvmlInit_v2");
  resolve(h, api.shutdown, "nvmlShutdown");
  resolve(h, api.error_string, "nvmlErrorString");
  resolve(h, api.get_count, "nvmlDeviceGetCount_v2");
  resolve(h, api.get_handle, "nvmlDeviceGetHandleByIndex_v2");
  // A library lacking any required entry point counts as not opened, and api_for caches that
  // nullopt like any other result.
  if (!api.init || !api.shutdown || !api.get_count || !api.get_handle) return std::nullopt;
  resolve(h, api.num_fans, "nvmlDeviceGetNumFans");
  resolve(h, api.fan_range, "nvmlDeviceGetMinMaxFanSpeed");
  resolve(h, api.fan_policy, "nvmlDeviceGetFanControlPolicy_v2");
  resolve(h, api.fan_target, "nvmlDeviceGetTargetFanSpeed");
  resolve(h, api.set_fan, "nvmlDeviceSetFanSpeed_v2");
  resolve(h, api.set_fan_default, "nvmlDeviceSetDefaultFanSpeed_v2");
  resolve(h, api.get_offsets, "nvmlDeviceGetClockOffsets");
  resolve(h, api.set_offsets, "nvmlDeviceSetClockOffsets");
  resolve(h, api.get_gpc, "nvmlDeviceGetGpcClkVfOffset");
  resolve(h, api.get_mem, "nvmlDeviceGetMemClkVfOffset");
  resolve(h, api.set_gpc, "nvmlDeviceSetGpcClkVfOffset");
  resolve(h, api.set_mem, "nvmlDeviceSetMemClkVfOffset");
  resolve(h, api.gpc_range, "nvmlDeviceGetGpcClkMinMaxVfOffset");
  resolve(h, api.mem_range, "nvmlDeviceGetMemClkMinMaxVfOffset");
  return api;
}

// A library that failed to open is cached as nullopt too, so it is not retried on later calls. The
// returned pointer stays valid because std::map nodes do not move and no entry is ever erased.
const Api* api_for(const std::string& library) {
  static std::mutex mutex;
  static std::map<std::string, std::optional<Api>> opened;
  std::lock_guard lock(mutex);
  auto it = opened.find(library);
  if (it == opened.end()) it = opened.emplace(library, open_api(library)).first;
  return it->second ? &*it->second : nullptr;
}

// One NVML initialisation with GPU 0, for the length of one call.
class Session {
 public:
  // initialised_ is kept apart from device_ so that shutdown pairs with every successful init,
  // even when there is no GPU or its handle cannot be taken; in those cases the session tests
  // false.
  explicit Session(const Api& api) : api_(api) {
    if (api_.init() != kSuccess) return;
    initialised_ = true;
    unsigned count = 0;
    if (api_.get_count(&count) != kSuccess || count == 0) return;
    Device d = nullptr;
    if (api_.get_handle(0, &d) == kSuccess) device_ = d;
  }
  ~Session() {
    if (initialised_) api_.shutdown();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  explicit operator bool() const { return device_ != nullptr; }
  Device device() const { return device_; }

 private:
  // A reference is enough here: the Api it names lives in api_for's static map for the rest of the
  // process.
  const Api& api_;
  bool initialised_ = false;
  Device device_ = nullptr;
};

// Codes that mean "this driver cannot do it this way", as opposed to a failure.
bool lacking(Return r) { return r == kErrorNotSupported || r == kErrorFunctionNotFound; }

// With no error_string entry point, or an empty text, code 3 renders as "NVML error (NVML code
// 3)".
std::string error_text(const Api& api, Return r) {
  const char* text = api.error_string ? api.error_string(r) : nullptr;
  std::string message = text != nullptr && *text != '\0' ? text : "NVML error";
  return message + " (NVML code " + std::to_string(r) + ")";
}

Answer done(std::string message) { return {Outcome::kDone, std::move(message)}; }
Answer failed(std::string message) { return {Outcome::kFailed, std::move(message)}; }
Answer unavailable() { return {Outcome::kUnavailable, {}}; }

// A driver range worth using: ordered and not absurd (early drivers reported garbage).
std::optional<Range> sane(int min, int max, int limit) {
  // For example, min -1000 and max 1500 with limit 100000 give a Range, while min 5 with max 2, or
  // max 200000, give nullopt.
  if (min > max || min < -limit || max > limit) return std::nullopt;
  return Range{min, max};
}

constexpr int kOffsetSanity = 100000;

// ---- offsets ----------------------------------------------------------------------------------

struct Offsets {
  int core = 0;
  int memory = 0;
  std::optional<Range> core_range;
  std::optional<Range> memory_range;
};

// Which generation of the offset calls the driver answers to.
enum class OffsetCalls { kPerPstate, kVf };

// Reads both offsets; Unavailable (in `r`) when neither generation of calls can.
std::optional<Offsets> read_offsets(const Api& api, Device d, OffsetCalls& calls, Return& r) {
  // r starts as "function not found", so when neither generation is present the caller's
  // lacking(r) turns the result into Unavailable.
  r = kErrorFunctionNotFound;
  if (api.new_offsets()) {
    ClockOffsetV1 core{struct_version<ClockOffsetV1>(1), kClockGraphics, kPstate0, 0, 0, 0};
    ClockOffsetV1 mem{struct_version<ClockOffsetV1>(1), kClockMem, kPstate0, 0, 0, 0};
    r = api.get_offsets(d, &core);
    // The memory offset is asked for only after the core offset succeeds, so r holds the first
    // failure.
    if (r == kSuccess) r = api.get_offsets(d, &mem);
    if (r == kSuccess) {
      calls = OffsetCalls::kPerPstate;
      return Offsets{core.offset_mhz, mem.offset_mhz, sane(core.min_offset_mhz, core.max_offset_mhz, kOffsetSanity),
                     sane(mem.min_offset_mhz, mem.max_offset_mhz, kOffsetSanity)};
    }
    // A real failure, such as no permission, ends the read here; only a missing call or a version
    // mismatch falls through to the VF calls.
    if (!lacking(r) && r != kErrorArgumentVersionMismatch) return std::nullopt;
  }
  if (!api.vf_offsets()) {
    // A version mismatch from the newer calls is normalised to "function not found" so callers
    // report Unavailable rather than a failure.
    if (lacking(r) || r == kErrorArgumentVersionMismatch) r = kErrorFunctionNotFound;
    return std::nullopt;
  }
  Offsets o;
  r = api.get_gpc(d, &o.core);
  if (r == kSuccess) r = api.get_mem(d, &o.memory);
  if (r != kSuccess) return std::nullopt;
  int lo = 0, hi = 0;
  // The range calls are optional; when they are missing or fail, the range stays nullopt and the
  // caller's own bounds apply alone.
  if (api.gpc_range && api.gpc_range(d, &lo, &hi) == kSuccess) o.core_range = sane(lo, hi, kOffsetSanity);
  if (api.mem_range && api.mem_range(d, &lo, &hi) == kSuccess) o.memory_range = sane(lo, hi, kOffsetSanity);
  calls = OffsetCalls::kVf;
  return o;
}

// calls must come from read_offsets on the same library: kPerPstate implies set_offsets exists and
// kVf implies set_gpc and set_mem exist. Per-state writes always target P0.
Return write_offset(const Api& api, Device d, OffsetCalls calls, int type, int value) {
  if (calls == OffsetCalls::kPerPstate) {
    ClockOffsetV1 info{struct_version<ClockOffsetV1>(1), type, kPstate0, value, 0, 0};
    return api.set_offsets(d, &info);
  }
  return type == kClockGraphics ? api.set_gpc(d, value) : api.set_mem(d, value);
}

// ---- fans -------------------------------------------------------------------------------------

struct Fans {
  unsigned count = 0;
  std::optional<Range> range;
};

// The number of fans and the allowed range; Unavailable (in `r`) when the driver cannot say.
std::optional<Fans> fan_facts(const Api& api, Device d, Return& r) {
  Fans fans;
  // num_fans is present whenever this is reached, since both fans_readable and fans_writable
  // require it.
  r = api.num_fans(d, &fans.count);
  if (r != kSuccess) return std::nullopt;
  unsigned lo = 0, hi = 0;
  if (api.fan_range && api.fan_range(d, &lo, &hi) == kSuccess) {
    // The fan range is checked against 0 to 100 percent.
    fans.range = sane(static_cast<int>(lo), static_cast<int>(hi), 100);
  }
  return fans;
}

// Every fan back on automatic control; the first failure's text, if any.
std::optional<std::string> all_fans_auto(const Api& api, Device d, unsigned count) {
  // Every fan is tried even after a failure, so one stuck fan does not keep the others on manual;
  // only the first failure is reported.
  std::optional<std::string> first_failure;
  for (unsigned fan = 0; fan < count; ++fan) {
    Return r = api.set_fan_default(d, fan);
    if (r != kSuccess && !first_failure) first_failure = "fan " + std::to_string(fan) + ": " + error_text(api, r);
  }
  return first_failure;
}

// "fan 0 manual at 55%, fan 1 automatic (target 40%)", as the driver reports it now.
std::string fans_held(const Api& api, Device d, unsigned count) {
  std::string text;
  for (unsigned fan = 0; fan < count; ++fan) {
    unsigned policy = 0, target = 0;
    if (!text.empty()) text += ", ";
    text += "fan " + std::to_string(fan) + " ";
    // Policy and target are read independently, and either may fail without dropping the fan from
    // the text.
    Return r = api.fan_policy ? api.fan_policy(d, fan, &policy) : kErrorFunctionNotFound;
    Return t = api.fan_target ? api.fan_target(d, fan, &target) : kErrorFunctionNotFound;
    if (r != kSuccess) {
      text += "policy unknown";
    } else {
      text += policy == kFanPolicyManual ? "manual" : "automatic";
    }
    // " at 55%" appears only when the policy is known to be manual; otherwise the target is shown
    // as " (target 40%)". A target that cannot be read is left out.
    if (t == kSuccess) text += policy == kFanPolicyManual && r == kSuccess ? " at " + std::to_string(target) + "%"
                                                                           : " (target " + std::to_string(target) + "%)";
  }
  return text;
}

std::string range_text(int lo, int hi, const char* unit) {
  return std::to_string(lo) + unit + " and " + std::to_string(hi) + unit;
}

}  // namespace

// 150 gives "+150", -200 gives "-200", and 0 gives "0".
std::string signed_text(int value) { return value > 0 ? "+" + std::to_string(value) : std::to_string(value); }

// Only fan 0's policy and target are reported. Any failure, including GPU 0 having no fan or no
// readable offsets, gives nullopt rather than a partial reading.
std::optional<Reading> read(const std::string& library) {
  const Api* api = api_for(library);
  if (api == nullptr || !api->fans_readable()) return std::nullopt;
  Session session(*api);
  if (!session) return std::nullopt;
  Device d = session.device();
  Reading reading;
  Return r = kSuccess;
  auto fans = fan_facts(*api, d, r);
  if (!fans || fans->count == 0) return std::nullopt;
  unsigned policy = 0;
  if (api->fan_policy(d, 0, &policy) != kSuccess) return std::nullopt;
  if (api->fan_target(d, 0, &reading.fan_target_pct) != kSuccess) return std::nullopt;
  reading.fan_count = fans->count;
  reading.fan_manual = policy == kFanPolicyManual;
  reading.fan_range = fans->range;
  OffsetCalls calls{};
  auto offsets = read_offsets(*api, d, calls, r);
  if (!offsets) return std::nullopt;
  reading.core_offset_mhz = offsets->core;
  reading.memory_offset_mhz = offsets->memory;
  reading.core_range = offsets->core_range;
  reading.memory_range = offsets->memory_range;
  return reading;
}

// Looks only at which entry points exist; it neither initialises NVML nor touches the GPU.
bool writable(const std::string& library) {
  const Api* api = api_for(library);
  return api != nullptr && api->fans_writable() && (api->new_offsets() || api->vf_offsets());
}

Answer set_fans(const std::string& library, unsigned pct, unsigned lowest, unsigned highest) {
  const Api* api = api_for(library);
  if (api == nullptr || !api->fans_writable()) return unavailable();
  Session session(*api);
  if (!session) return unavailable();
  Device d = session.device();
  Return r = kSuccess;
  auto fans = fan_facts(*api, d, r);
  if (!fans) return lacking(r) ? unavailable() : failed("Could not count the fans of GPU 0: " + error_text(*api, r));
  if (fans->count == 0) return failed("GPU 0 has no controllable fan.");
  // The caller's bounds are narrowed to the driver's range when there is one: bounds 0 to 100 with
  // a driver range of 30 to 100 give 30 to 100, so a pct of 20 fails.
  unsigned lo = lowest, hi = highest;
  if (fans->range) {
    lo = std::max(lo, static_cast<unsigned>(fans->range->min));
    hi = std::min(hi, static_cast<unsigned>(fans->range->max));
  }
  if (pct < lo || pct > hi) {
    return failed("Fan target must be between " + std::to_string(lo) + "% and " + std::to_string(hi) +
                  "% on this GPU.");
  }
  // All fans get the same target. A failure after the first fan returns every fan to automatic
  // control instead of leaving some of them changed.
  for (unsigned fan = 0; fan < fans->count; ++fan) {
    r = api->set_fan(d, fan, pct);
    if (r == kSuccess) continue;
    if (fan == 0 && lacking(r)) return unavailable();  // nothing has changed yet
    std::string message = "Could not set fan " + std::to_string(fan) + " of GPU 0: " + error_text(*api, r);
    if (auto undo = all_fans_auto(*api, d, fans->count)) {
      return failed(message + "; returning the fans to automatic control also failed (" + *undo + ").");
    }
    return failed(message + "; every fan of GPU 0 was returned to automatic control.");
  }
  // The report is read back from the driver, not echoed from pct.
  return done("The driver holds " + fans_held(*api, d, fans->count) + ".");
}

Answer auto_fans(const std::string& library) {
  const Api* api = api_for(library);
  if (api == nullptr || !api->fans_writable()) return unavailable();
  Session session(*api);
  if (!session) return unavailable();
  Device d = session.device();
  Return r = kSuccess;
  auto fans = fan_facts(*api, d, r);
  if (!fans) return lacking(r) ? unavailable() : failed("Could not count the fans of GPU 0: " + error_text(*api, r));
  if (fans->count == 0) return failed("GPU 0 has no controllable fan.");
  // Fan 0 is reset on its own first so that a driver lacking the call can still be answered with
  // Unavailable before any other fan is touched.
  r = api->set_fan_default(d, 0);
  if (lacking(r)) return unavailable();
  std::optional<std::string> failure;
  if (r != kSuccess) failure = "fan 0: " + error_text(*api, r);
  // The remaining fans are reset even when fan 0 failed; only the first failure is kept for the
  // message.
  if (fans->count > 1) {
    for (unsigned fan = 1; fan < fans->count; ++fan) {
      Return rf = api->set_fan_default(d, fan);
      if (rf != kSuccess && !failure) failure = "fan " + std::to_string(fan) + ": " + error_text(*api, rf);
    }
  }
  if (failure) return failed("Could not return every fan of GPU 0 to automatic control (" + *failure + ").");
  return done("The driver holds " + fans_held(*api, d, fans->count) + ".");
}

// The read before the write picks the call generation, narrows the caller's bounds and keeps the
// old core offset for undoing.
Answer set_offsets(const std::string& library, int core, int memory, Range core_bounds, Range memory_bounds) {
  const Api* api = api_for(library);
  if (api == nullptr || (!api->new_offsets() && !api->vf_offsets())) return unavailable();
  Session session(*api);
  if (!session) return unavailable();
  Device d = session.device();
  OffsetCalls calls{};
  Return r = kSuccess;
  auto before = read_offsets(*api, d, calls, r);
  if (!before) {
    return lacking(r) ? unavailable() : failed("Could not read the clock offsets of GPU 0: " + error_text(*api, r));
  }
  // Each bound is intersected with the driver's range: caller bounds -500 to 1500 and a driver
  // range of -1000 to 1000 give -500 to 1000.
  if (before->core_range) {
    core_bounds = {std::max(core_bounds.min, before->core_range->min), std::min(core_bounds.max, before->core_range->max)};
  }
  if (before->memory_range) {
    memory_bounds = {std::max(memory_bounds.min, before->memory_range->min),
                     std::min(memory_bounds.max, before->memory_range->max)};
  }
  if (core < core_bounds.min || core > core_bounds.max) {
    return failed("Core offset must be between " + range_text(core_bounds.min, core_bounds.max, "") +
                  " MHz on this GPU.");
  }
  if (memory < memory_bounds.min || memory > memory_bounds.max) {
    return failed("Memory offset must be between " + range_text(memory_bounds.min, memory_bounds.max, "") +
                  " MHz on this GPU.");
  }
  // The core offset is written first; when its call is lacking, nothing has been changed yet, so
  // Unavailable is honest.
  r = write_offset(*api, d, calls, kClockGraphics, core);
  if (r != kSuccess) {
    if (lacking(r)) return unavailable();  // nothing has changed yet
    return failed("Could not set the core clock offset: " + error_text(*api, r));
  }
  r = write_offset(*api, d, calls, kClockMem, memory);
  if (r != kSuccess) {
    std::string message = "Could not set the memory clock offset: " + error_text(*api, r);
    // A failed memory write puts the core offset back to its value from before, so the GPU is not
    // left half changed.
    Return undo = write_offset(*api, d, calls, kClockGraphics, before->core);
    if (undo != kSuccess) {
      return failed(message + "; restoring the core offset to " + signed_text(before->core) +
                    " MHz also failed: " + error_text(*api, undo));
    }
    return failed(message + "; the core offset was restored to " + signed_text(before->core) + " MHz.");
  }
  // The offsets are read back through the same call generation, so the report shows what the
  // driver actually holds.
  auto after = read_offsets(*api, d, calls, r);
  if (!after) return failed("The offsets were set, but reading them back failed: " + error_text(*api, r));
  return done("The driver holds a core offset of " + signed_text(after->core) + " MHz and a memory offset of " +
              signed_text(after->memory) + " MHz.");
}

}  // namespace rig::nvml_control
