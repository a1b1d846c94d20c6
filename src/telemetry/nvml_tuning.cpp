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
static_assert(sizeof(PciInfo) == 68);

using DeviceGetPciInfoFn = Return (*)(Device, PciInfo*);
using DeviceGetTextFn = Return (*)(Device, char*, unsigned);
using DeviceSetUIntFn = Return (*)(Device, unsigned);
using DeviceSetModeFn = Return (*)(Device, int);
using DeviceSetLockFn = Return (*)(Device, unsigned, unsigned);
using DeviceResetFn = Return (*)(Device);

constexpr unsigned kUuidBufferSize = 96;

std::string hex32(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

}  // namespace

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

  std::string error(Return r) const {
    const char* text = error_string ? error_string(r) : nullptr;
    return std::string(text != nullptr && *text != '\0' ? text : "NVML error") + " (NVML code " + std::to_string(r) +
           ")";
  }
};

namespace {

const Session::Api* api_for(const std::string& library) {
  static std::mutex mutex;
  static std::map<std::string, std::optional<Session::Api>> opened;
  std::lock_guard lock(mutex);
  auto it = opened.find(library);
  if (it != opened.end()) return it->second ? &*it->second : nullptr;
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
    if (a.init && a.shutdown && a.get_count && a.get_handle) api = a;
  }
  it = opened.emplace(library, api).first;
  return it->second ? &*it->second : nullptr;
}

const std::string kLacks = "This driver's NVML lacks the call.";

}  // namespace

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
  initialised_ = true;
  unsigned count = 0;
  r = api_->get_count(&count);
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

#undef REQUIRE

}  // namespace rig::nvml_tuning
