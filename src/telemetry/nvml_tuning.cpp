/*
 * Holds one NVML session on GPU 0 and reads or writes its identity, driver version, power limit,
 * persistence mode, clock lock, temperature and fans. api_for resolves a library's entry points
 * once and caches them in a process-wide map guarded by a mutex. Each Session borrows that table,
 * calls init in its constructor, opens GPU 0, and calls shutdown in its destructor only when init
 * succeeded. Every method first checks that GPU 0 was opened and that its entry point exists, then
 * turns a failing NVML return into a message naming the read or write. Fan writes are read back,
 * and a failed write is undone by putting every fan back on automatic control.
 */
#include "telemetry/nvml_tuning.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "telemetry/nvml_api.hpp"

namespace rig::nvml_tuning {

using namespace nvml_api;

namespace {

struct PciInfo {  // nvmlPciInfo_t
  char bus_id_legacy[16];
  unsigned domain, bus, device, pci_device_id, pci_subsystem_id;
  char bus_id[32];
};
// 16 + 5×4 + 32 = 68. The library fills this struct by its layout, so a wrong field size would
// shift bus_id and both ids.
static_assert(sizeof(PciInfo) == 68);

using DeviceGetPciInfoFn = Return (*)(Device, PciInfo*);
using DeviceGetTextFn = Return (*)(Device, char*, unsigned);
using DeviceSetUIntFn = Return (*)(Device, unsigned);
using DeviceSetModeFn = Return (*)(Device, int);
using DeviceSetLockFn = Return (*)(Device, unsigned, unsigned);
using DeviceResetFn = Return (*)(Device);

constexpr unsigned kUuidBufferSize = 96;

// Formats a value as "0x" and eight upper-case, zero-padded hex digits, for example 0x10DE →
// "0x000010DE". Ten characters and the terminator fit in the 16-byte buffer.
std::string hex32(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

}  // namespace

// The entry points of one library. Any of them may be null when the library lacks it, so every
// method tests its pointer before calling.
struct Session::Api {
  InitFn init = nullptr;
  ShutdownFn shutdown = nullptr;
  ErrorStringFn error_string = nullptr;
  DeviceGetCountFn get_count = nullptr;
  DeviceGetHandleByIndexFn get_handle = nullptr;
  SystemGetDriverVersionFn driver_version = nullptr;
  DeviceGetPciInfoFn pci_info = nullptr;
  DeviceGetTextFn uuid = nullptr;
  DeviceGetUIntFn power_limit = nullptr;
  DeviceSetUIntFn set_power_limit = nullptr;
  DeviceGetModeFn persistence = nullptr;
  DeviceSetModeFn set_persistence = nullptr;
  DeviceSetLockFn set_lock = nullptr;
  DeviceResetFn reset_lock = nullptr;
  DeviceGetTemperatureVFn temperature_v = nullptr;
  DeviceGetTemperatureFn temperature = nullptr;
  DeviceGetUIntFn num_fans = nullptr;
  DeviceGetMinMaxFanSpeedFn fan_range = nullptr;
  DeviceGetFanUIntFn fan_policy = nullptr;
  DeviceGetFanUIntFn fan_target = nullptr;
  DeviceSetFanSpeedFn set_fan = nullptr;
  DeviceSetDefaultFanSpeedFn set_fan_default = nullptr;

  // Uses nvmlErrorString's text when that entry point exists and answers non-empty text, else
  // "NVML error", and always appends the number. For example, code 4 with no text gives "NVML
  // error (NVML code 4)".
  std::string error(Return r) const {
    const char* text = error_string ? error_string(r) : nullptr;
    return std::string(text != nullptr && *text != '\0' ? text : "NVML error") + " (NVML code " + std::to_string(r) +
           ")";
  }
};

namespace {

// Failures are cached too (an empty optional), so a library that did not load is not opened again.
// The returned pointer stays valid because std::map entries do not move when others are inserted.
const Session::Api* api_for(const std::string& library) {
  static std::mutex mutex;
  static std::map<std::string, std::optional<Session::Api>> opened;
  std::lock_guard lock(mutex);
  auto it = opened.find(library);
  if (it != opened.end()) return it->second ? &*it->second : nullptr;
  // An empty library name skips dlopen and is cached as unavailable.
  std::optional<Session::Api> api;
  // Never closed: the entry points stay valid for the life of the process.
  if (void* h = library.empty() ? nullptr : ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    Session::Api a;
    resolve(h, a.init, "nvmlInit_v2");
    resolve(h, a.shutdown, "nvmlShutdown");
    resolve(h, a.error_string, "nvmlErrorString");
    resolve(h, a.get_count, "nvmlDeviceGetCount_v2");
    resolve(h, a.get_handle, "nvmlDeviceGetHandleByIndex_v2");
    resolve(h, a.driver_version, "nvmlSystemGetDriverVersion");
    resolve(h, a.pci_info, "nvmlDeviceGetPciInfo_v3");
    resolve(h, a.uuid, "nvmlDeviceGetUUID");
    resolve(h, a.power_limit, "nvmlDeviceGetPowerManagementLimit");
    resolve(h, a.set_power_limit, "nvmlDeviceSetPowerManagementLimit");
    resolve(h, a.persistence, "nvmlDeviceGetPersistenceMode");
    resolve(h, a.set_persistence, "nvmlDeviceSetPersistenceMode");
    resolve(h, a.set_lock, "nvmlDeviceSetGpuLockedClocks");
    resolve(h, a.reset_lock, "nvmlDeviceResetGpuLockedClocks");
    resolve(h, a.temperature_v, "nvmlDeviceGetTemperatureV");
    resolve(h, a.temperature, "nvmlDeviceGetTemperature");
    resolve(h, a.num_fans, "nvmlDeviceGetNumFans");
    resolve(h, a.fan_range, "nvmlDeviceGetMinMaxFanSpeed");
    resolve(h, a.fan_policy, "nvmlDeviceGetFanControlPolicy_v2");
    resolve(h, a.fan_target, "nvmlDeviceGetTargetFanSpeed");
    resolve(h, a.set_fan, "nvmlDeviceSetFanSpeed_v2");
    resolve(h, a.set_fan_default, "nvmlDeviceSetDefaultFanSpeed_v2");
    // Only these four are required. Any other missing entry point is reported by the method that
    // needs it.
    if (a.init && a.shutdown && a.get_count && a.get_handle) api = a;
  }
  it = opened.emplace(library, api).first;
  return it->second ? &*it->second : nullptr;
}

const std::string kLacks = "This driver's NVML lacks the call.";

}  // namespace

// The steps run in order: init, count, then open GPU 0. failure_ keeps the first step that failed,
// and device_ stays null after any failure, which is what REQUIRE tests.
Session::Session(const std::string& library) : api_(api_for(library)) {
  if (api_ == nullptr) {
    failure_ = "NVML (" + library + ") did not load.";
    return;
  }
  Return r = api_->init();
  if (r != kSuccess) {
    failure_ = "NVML did not start: " + api_->error(r);
    return;
  }
  // This is set right after init succeeds, so the destructor still shuts NVML down when counting
  // or opening the GPU fails.
  initialised_ = true;
  unsigned count = 0;
  r = api_->get_count(&count);
  // A count of zero is a failure with its own message, so get_handle is never asked for an index
  // that does not exist.
  if (r != kSuccess || count == 0) {
    failure_ = r != kSuccess ? "NVML could not count the GPUs: " + api_->error(r) : "NVML reports no GPU.";
    return;
  }
  Device d = nullptr;
  r = api_->get_handle(0, &d);
  if (r != kSuccess) {
    failure_ = "NVML could not open GPU 0: " + api_->error(r);
    return;
  }
  device_ = d;
}

Session::~Session() {
  if (initialised_) api_->shutdown();
}

// The device is checked before the entry point, so a session that failed reports its own failure
// rather than kLacks. The bare return {} is an empty optional in the readers and false in the bool
// setters.
#define REQUIRE(call)                \
  if (device_ == nullptr) {          \
    error = failure_;                \
    return {};                       \
  }                                  \
  if (api_->call == nullptr) {       \
    error = kLacks;                  \
    return {};                       \
  }

std::optional<Identity> Session::identity(std::string& error) const {
  REQUIRE(pci_info);
  REQUIRE(uuid);
  auto d = static_cast<Device>(device_);
  PciInfo pci{};
  Return r = api_->pci_info(d, &pci);
  if (r != kSuccess) {
    error = "Could not read GPU 0's PCI identity: " + api_->error(r);
    return std::nullopt;
  }
  char uuid[kUuidBufferSize] = {};
  r = api_->uuid(d, uuid, sizeof uuid);
  if (r != kSuccess) {
    error = "Could not read GPU 0's UUID: " + api_->error(r);
    return std::nullopt;
  }
  // Forces a terminator on the last byte of bus_id before it becomes a std::string, in case the
  // driver filled all 32 bytes.
  pci.bus_id[sizeof pci.bus_id - 1] = '\0';
  return Identity{pci.bus_id, hex32(pci.pci_device_id), hex32(pci.pci_subsystem_id), uuid};
}

std::optional<std::string> Session::driver_version(std::string& error) const {
  REQUIRE(driver_version);
  char text[kDriverVersionBufferSize] = {};
  Return r = api_->driver_version(text, sizeof text);
  if (r != kSuccess) {
    error = "Could not read the driver version: " + api_->error(r);
    return std::nullopt;
  }
  return std::string(text);
}

std::optional<unsigned> Session::power_limit_mw(std::string& error) const {
  REQUIRE(power_limit);
  unsigned mw = 0;
  Return r = api_->power_limit(static_cast<Device>(device_), &mw);
  if (r != kSuccess) {
    error = "Could not read the power limit: " + api_->error(r);
    return std::nullopt;
  }
  return mw;
}

bool Session::set_power_limit_mw(unsigned milliwatts, std::string& error) const {
  REQUIRE(set_power_limit);
  Return r = api_->set_power_limit(static_cast<Device>(device_), milliwatts);
  if (r != kSuccess) error = "Could not set the power limit: " + api_->error(r);
  return r == kSuccess;
}

std::optional<bool> Session::persistence(std::string& error) const {
  REQUIRE(persistence);
  int mode = 0;
  Return r = api_->persistence(static_cast<Device>(device_), &mode);
  if (r != kSuccess) {
    error = "Could not read persistence mode: " + api_->error(r);
    return std::nullopt;
  }
  // Any mode other than kFeatureEnabled reads as disabled.
  return mode == kFeatureEnabled;
}

bool Session::set_persistence(bool enabled, std::string& error) const {
  REQUIRE(set_persistence);
  Return r = api_->set_persistence(static_cast<Device>(device_), enabled ? 1 : 0);
  if (r != kSuccess) error = "Could not set persistence mode: " + api_->error(r);
  return r == kSuccess;
}

bool Session::set_clock_lock(unsigned min_mhz, unsigned max_mhz, std::string& error) const {
  REQUIRE(set_lock);
  Return r = api_->set_lock(static_cast<Device>(device_), min_mhz, max_mhz);
  if (r != kSuccess) error = "Could not lock the clocks: " + api_->error(r);
  return r == kSuccess;
}

bool Session::reset_clock_lock(std::string& error) const {
  REQUIRE(reset_lock);
  Return r = api_->reset_lock(static_cast<Device>(device_));
  if (r != kSuccess) error = "Could not remove the clock lock: " + api_->error(r);
  return r == kSuccess;
}

// REQUIRE is not used here because either of the two temperature calls is enough.
std::optional<int> Session::temperature_c(std::string& error) const {
  if (device_ == nullptr) {
    error = failure_;
    return std::nullopt;
  }
  auto d = static_cast<Device>(device_);
  // Starting from "function not found" means that, when neither call exists, the error at the end
  // becomes kLacks.
  Return r = kErrorFunctionNotFound;
  // The versioned call (565 and later) first; the older one is deprecated but still answers.
  if (api_->temperature_v != nullptr) {
    TemperatureV1 t{struct_version<TemperatureV1>(1), kTemperatureGpu, 0};
    r = api_->temperature_v(d, &t);
    if (r == kSuccess) return t.temperature;
  }
  // The older call is skipped after a "GPU is lost" answer. Any other failure of the versioned
  // call falls through to the older one.
  if (api_->temperature != nullptr && r != kErrorGpuIsLost) {
    unsigned c = 0;
    r = api_->temperature(d, kTemperatureGpu, &c);
    if (r == kSuccess) return static_cast<int>(c);
  }
  // If only the versioned call exists and it fails, r holds its code and the message names it. If
  // neither call exists, the message is kLacks.
  error = r == kErrorFunctionNotFound && api_->temperature == nullptr ? kLacks
                                                                      : "Could not read GPU 0's temperature: " + api_->error(r);
  return std::nullopt;
}

std::optional<Session::Fans> Session::fans(std::string& error) const {
  REQUIRE(num_fans);
  auto d = static_cast<Device>(device_);
  Fans fans;
  Return r = api_->num_fans(d, &fans.count);
  // Any other failure is an error, but "not supported" yields a Fans with count 0 and no range.
  if (r == kErrorNotSupported) return Fans{};  // the driver's word for "no fan"
  if (r != kSuccess) {
    error = "Could not count the fans of GPU 0: " + api_->error(r);
    return std::nullopt;
  }
  unsigned lo = 0, hi = 0;
  // The range is kept only when the call succeeds and lo ≤ hi ≤ 100. For example, 30 and 100 give
  // {30, 100}; otherwise range stays empty.
  if (api_->fan_range != nullptr && api_->fan_range(d, &lo, &hi) == kSuccess && lo <= hi && hi <= 100) {
    fans.range = std::make_pair(static_cast<int>(lo), static_cast<int>(hi));
  }
  return fans;
}

// back_on_auto is cleared first, so it is false on every early return. Both setters are required
// before any fan is touched, so the undo path exists whenever a write was attempted.
bool Session::set_fans(unsigned count, unsigned pct, std::string& error, bool& back_on_auto) const {
  back_on_auto = false;
  REQUIRE(set_fan);
  REQUIRE(set_fan_default);
  auto d = static_cast<Device>(device_);
  std::string failure;
  // Stops at the first fan that fails. Earlier fans may already be on manual control, so the undo
  // covers all `count` fans.
  for (unsigned fan = 0; fan < count && failure.empty(); ++fan) {
    Return r = api_->set_fan(d, fan, pct);
    if (r != kSuccess) failure = "Could not set fan " + std::to_string(fan) + " of GPU 0: " + api_->error(r);
  }
  // Read back: every fan manual at the speed asked for.
  for (unsigned fan = 0; fan < count && failure.empty() && api_->fan_policy && api_->fan_target; ++fan) {
    unsigned policy = 0, target = 0;
    Return r = api_->fan_policy(d, fan, &policy);
    if (r == kSuccess) r = api_->fan_target(d, fan, &target);
    if (r != kSuccess) {
      failure = "Could not read fan " + std::to_string(fan) + " of GPU 0 back: " + api_->error(r);
    } else if (policy != kFanPolicyManual || target != pct) {
      failure = "Fan " + std::to_string(fan) + " of GPU 0 does not hold " + std::to_string(pct) + "%";
    }
  }
  if (failure.empty()) return true;
  std::string undo;
  // The nested message from auto_fans goes into the error only when the undo itself fails.
  back_on_auto = auto_fans(count, undo);
  if (!back_on_auto) {
    error = failure + "; returning the fans to automatic control also failed (" + undo + ").";
  } else {
    error = failure + "; every fan of GPU 0 was returned to automatic control.";
  }
  return false;
}

// Unlike set_fans, this goes on past a failing fan, so every fan is asked to return to automatic
// control.
bool Session::auto_fans(unsigned count, std::string& error) const {
  REQUIRE(set_fan_default);
  auto d = static_cast<Device>(device_);
  std::string failure;
  // Every fan is tried, whatever an earlier one answered.
  for (unsigned fan = 0; fan < count; ++fan) {
    Return r = api_->set_fan_default(d, fan);
    unsigned policy = 0;
    if (r == kSuccess && api_->fan_policy != nullptr) r = api_->fan_policy(d, fan, &policy);
    // Only the first failure is kept in the message, and later fans are still tried.
    if (r != kSuccess && failure.empty()) failure = "fan " + std::to_string(fan) + ": " + api_->error(r);
    // When the policy can be read back, a fan still on manual control counts as a failure even
    // though the write succeeded.
    if (r == kSuccess && policy == kFanPolicyManual && failure.empty()) {
      failure = "fan " + std::to_string(fan) + " is still on manual control";
    }
  }
  if (failure.empty()) return true;
  error = "Could not return every fan of GPU 0 to automatic control (" + failure + ").";
  return false;
}

#undef REQUIRE

}  // namespace rig::nvml_tuning
