#include "telemetry/nvml.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "host/seams.hpp"
#include "telemetry/gpu_power.hpp"
#include "telemetry/nvml_api.hpp"

namespace rig::nvml {

namespace {

using namespace nvml_api;

// Every entry point, looked up once. The required ones decide whether the library counts as
// loaded; a reading whose optional entry point is missing goes to nvidia-smi.
struct Library {
  InitFn init = nullptr;
  ShutdownFn shutdown = nullptr;
  DeviceGetCountFn get_count = nullptr;
  DeviceGetHandleByIndexFn get_handle = nullptr;
  SystemGetDriverVersionFn driver_version = nullptr;
  SystemGetProcessNameFn process_name = nullptr;
  DeviceGetNameFn name = nullptr;
  DeviceGetMemoryInfoFn memory = nullptr;
  DeviceGetMemoryInfoV2Fn memory_v2 = nullptr;
  DeviceGetTemperatureFn temperature = nullptr;
  DeviceGetTemperatureVFn temperature_v = nullptr;
  DeviceGetUtilizationRatesFn utilization = nullptr;
  DeviceGetUIntFn power_usage = nullptr;
  DeviceGetUIntFn fan_speed = nullptr;
  DeviceGetUIntFn pcie_gen = nullptr;
  DeviceGetUIntFn pcie_width = nullptr;
  DeviceGetClockFn clock = nullptr;
  DeviceGetClockFn max_clock = nullptr;
  DeviceGetUIntFn power_limit = nullptr;
  DeviceGetUIntFn power_default_limit = nullptr;
  DeviceGetLimitConstraintsFn power_constraints = nullptr;
  DeviceGetModeFn persistence = nullptr;
  DeviceGetProcessesFn processes = nullptr;
  size_t process_stride = 0;
};

std::optional<Library> open_library() {
  const std::string& path = host::seams().nvml_library;
  if (path.empty()) return std::nullopt;
  // Never closed: the entry points stay valid for the life of the process.
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) return std::nullopt;
  Library lib;
  // The versioned names: the plain ones are the legacy entry points with other semantics.
  resolve(h, lib.init, "nvmlInit_v2");
  resolve(h, lib.shutdown, "nvmlShutdown");
  resolve(h, lib.get_count, "nvmlDeviceGetCount_v2");
  resolve(h, lib.get_handle, "nvmlDeviceGetHandleByIndex_v2");
  if (!lib.init || !lib.shutdown || !lib.get_count || !lib.get_handle) return std::nullopt;
  resolve(h, lib.driver_version, "nvmlSystemGetDriverVersion");
  resolve(h, lib.process_name, "nvmlSystemGetProcessName");
  resolve(h, lib.name, "nvmlDeviceGetName");
  resolve(h, lib.memory, "nvmlDeviceGetMemoryInfo");
  resolve(h, lib.memory_v2, "nvmlDeviceGetMemoryInfo_v2");
  resolve(h, lib.temperature, "nvmlDeviceGetTemperature");
  resolve(h, lib.temperature_v, "nvmlDeviceGetTemperatureV");
  resolve(h, lib.utilization, "nvmlDeviceGetUtilizationRates");
  resolve(h, lib.power_usage, "nvmlDeviceGetPowerUsage");
  resolve(h, lib.fan_speed, "nvmlDeviceGetFanSpeed");
  resolve(h, lib.pcie_gen, "nvmlDeviceGetCurrPcieLinkGeneration");
  resolve(h, lib.pcie_width, "nvmlDeviceGetCurrPcieLinkWidth");
  resolve(h, lib.clock, "nvmlDeviceGetClockInfo");
  resolve(h, lib.max_clock, "nvmlDeviceGetMaxClockInfo");
  resolve(h, lib.power_limit, "nvmlDeviceGetPowerManagementLimit");
  resolve(h, lib.power_default_limit, "nvmlDeviceGetPowerManagementDefaultLimit");
  resolve(h, lib.power_constraints, "nvmlDeviceGetPowerManagementLimitConstraints");
  resolve(h, lib.persistence, "nvmlDeviceGetPersistenceMode");
  // The running-process record grew without a new symbol once: the _v3 of the 535.43 to
  // 535.86 drivers used 32 bytes. Those are the drivers that have the confidential-computing
  // memory query but not yet the process detail list.
  if (resolve(h, lib.processes, "nvmlDeviceGetComputeRunningProcesses_v3"), lib.processes) {
    bool r535_early = ::dlsym(h, "nvmlDeviceGetConfComputeMemSizeInfo") != nullptr &&
                      ::dlsym(h, "nvmlDeviceGetRunningProcessDetailList") == nullptr;
    lib.process_stride = r535_early ? 32 : 24;
  } else if (resolve(h, lib.processes, "nvmlDeviceGetComputeRunningProcesses_v2"), lib.processes) {
    lib.process_stride = 24;
  } else if (resolve(h, lib.processes, "nvmlDeviceGetComputeRunningProcesses"), lib.processes) {
    lib.process_stride = 16;
  }
  return lib;
}

const Library* library() {
  static const std::optional<Library> lib = open_library();
  return lib ? &*lib : nullptr;
}

// One initialisation kept for the life of the process on machines whose GPU does not sleep;
// dropped again when the GPU turns out to be runtime-managed.
std::mutex kept_mutex;
bool kept = false;

void keep_or_release(const Library& lib) {
  bool managed = gpu_power::runtime_pm_managed();
  std::lock_guard lock(kept_mutex);
  if (!managed && !kept) {
    kept = lib.init() == kSuccess;
  } else if (managed && kept) {
    lib.shutdown();
    kept = false;
  }
}

// One field of nvidia-smi's output, or the end of the NVML route for this reading.
class Line {
 public:
  // A call's outcome: success renders the value, "not supported" the marker nvidia-smi
  // prints, anything else (or a missing entry point) fails the line.
  template <class Render>
  void field(bool present, Return r, Render render) {
    if (!ok_) return;
    if (!present) {
      ok_ = false;
    } else if (r == kSuccess) {
      add(render());
    } else if (r == kErrorNotSupported) {
      add("[Not Supported]");
    } else {
      ok_ = false;
    }
  }
  void add(const std::string& text) {
    if (!text_.empty()) text_ += ", ";
    text_ += text;
  }
  bool ok() const { return ok_; }
  std::optional<std::string> finish() const {
    if (!ok_) return std::nullopt;
    return text_ + "\n";
  }

 private:
  std::string text_;
  bool ok_ = true;
};

std::string whole(unsigned long long value) { return std::to_string(value); }

// Watts from milliwatts with two decimals, as nvidia-smi prints them.
std::string watts(unsigned milliwatts) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", milliwatts / 1000.0);
  return buf;
}

constexpr unsigned long long kMiB = 1024ULL * 1024ULL;

// GPU 0, the one nvidia-smi prints first. No GPU or a GPU that cannot be reached (lost,
// no permission) goes to nvidia-smi, which says why.
std::optional<Device> first_device(const Library& lib) {
  unsigned count = 0;
  if (lib.get_count(&count) != kSuccess || count == 0) return std::nullopt;
  Device device = nullptr;
  if (lib.get_handle(0, &device) != kSuccess) return std::nullopt;
  return device;
}

bool fallback_code(Return r) {
  return r == kErrorFunctionNotFound || r == kErrorArgumentVersionMismatch || r == kErrorDeprecated;
}

}  // namespace

bool loaded() { return library() != nullptr; }

Session::Session() {
  const Library* lib = library();
  if (lib == nullptr) return;
  ok_ = lib->init() == kSuccess;
  if (ok_) keep_or_release(*lib);
}

Session::~Session() {
  if (ok_) library()->shutdown();
}

namespace {

// One reading of GPU 0 as one nvidia-smi line that starts with the GPU's name: the session
// is open, and `fill` adds the rest of the fields. Nothing when NVML or the GPU is not there.
template <class Fill>
std::optional<std::string> first_gpu_line(Fill fill) {
  Session session;
  if (!session) return std::nullopt;
  const Library& lib = *library();
  auto device = first_device(lib);
  if (!device) return std::nullopt;
  Device d = *device;
  Line line;
  char name[kDeviceNameBufferSize + 1] = {};  // the last byte stays NUL
  line.field(lib.name, lib.name ? lib.name(d, name, kDeviceNameBufferSize) : 0, [&] { return std::string(name); });
  fill(lib, d, line);
  return line.finish();
}

}  // namespace

std::optional<std::string> snapshot_text() {
  return first_gpu_line([](const Library& lib, Device d, Line& line) {
    char driver[kDriverVersionBufferSize + 1] = {};
    line.field(lib.driver_version, lib.driver_version ? lib.driver_version(driver, kDriverVersionBufferSize) : 0,
               [&] { return std::string(driver); });

    // nvidia-smi's "used" leaves out the memory the driver reserves: the _v2 figure.
    unsigned long long total = 0, used = 0;
    Return r = kErrorFunctionNotFound;
    if (lib.memory_v2) {
      MemoryV2 m{};
      m.version = struct_version<MemoryV2>(2);
      r = lib.memory_v2(d, &m);
      total = m.total;
      used = m.used;
    }
    if (fallback_code(r) && lib.memory) {
      Memory m{};
      r = lib.memory(d, &m);
      total = m.total;
      used = m.used;
    }
    line.field(true, r, [&] { return whole(total / kMiB); });
    line.field(true, r, [&] { return whole(used / kMiB); });

    int celsius = 0;
    r = kErrorFunctionNotFound;
    if (lib.temperature_v) {
      TemperatureV1 t{};
      t.version = struct_version<TemperatureV1>(1);
      t.sensor_type = kTemperatureGpu;
      r = lib.temperature_v(d, &t);
      celsius = t.temperature;
    }
    if (fallback_code(r) && lib.temperature) {
      unsigned value = 0;
      r = lib.temperature(d, kTemperatureGpu, &value);
      celsius = static_cast<int>(value);
    }
    line.field(true, r, [&] { return std::to_string(celsius); });

    Utilization u{};
    line.field(lib.utilization, lib.utilization ? lib.utilization(d, &u) : 0, [&] { return whole(u.gpu); });
    unsigned mw = 0;
    line.field(lib.power_usage, lib.power_usage ? lib.power_usage(d, &mw) : 0, [&] { return watts(mw); });
    unsigned fan = 0;
    line.field(lib.fan_speed, lib.fan_speed ? lib.fan_speed(d, &fan) : 0, [&] { return whole(fan); });
    unsigned gen = 0, width = 0;
    line.field(lib.pcie_gen, lib.pcie_gen ? lib.pcie_gen(d, &gen) : 0, [&] { return whole(gen); });
    line.field(lib.pcie_width, lib.pcie_width ? lib.pcie_width(d, &width) : 0, [&] { return whole(width); });
    unsigned core = 0, mem = 0;
    line.field(lib.clock, lib.clock ? lib.clock(d, kClockGraphics, &core) : 0, [&] { return whole(core); });
    line.field(lib.clock, lib.clock ? lib.clock(d, kClockMem, &mem) : 0, [&] { return whole(mem); });
  });
}

std::optional<std::string> control_text() {
  return first_gpu_line([](const Library& lib, Device d, Line& line) {
    unsigned limit = 0, default_limit = 0, min_mw = 0, max_mw = 0;
    line.field(lib.power_limit, lib.power_limit ? lib.power_limit(d, &limit) : 0, [&] { return watts(limit); });
    line.field(lib.power_default_limit, lib.power_default_limit ? lib.power_default_limit(d, &default_limit) : 0,
               [&] { return watts(default_limit); });
    Return r = lib.power_constraints ? lib.power_constraints(d, &min_mw, &max_mw) : 0;
    line.field(lib.power_constraints, r, [&] { return watts(min_mw); });
    line.field(lib.power_constraints, r, [&] { return watts(max_mw); });
    int mode = 0;
    line.field(lib.persistence, lib.persistence ? lib.persistence(d, &mode) : 0,
               [&] { return std::string(mode == kFeatureEnabled ? "Enabled" : "Disabled"); });
    unsigned fan = 0;
    line.field(lib.fan_speed, lib.fan_speed ? lib.fan_speed(d, &fan) : 0, [&] { return whole(fan); });
    unsigned max_clock = 0;
    line.field(lib.max_clock, lib.max_clock ? lib.max_clock(d, kClockGraphics, &max_clock) : 0,
               [&] { return whole(max_clock); });
  });
}

std::optional<std::string> processes_text() {
  Session session;
  if (!session) return std::nullopt;
  const Library& lib = *library();
  if (!lib.processes || !lib.process_name) return std::nullopt;
  unsigned count = 0;
  if (lib.get_count(&count) != kSuccess || count == 0) return std::nullopt;

  std::string text;
  std::vector<unsigned char> buffer;
  for (unsigned i = 0; i < count; ++i) {
    Device d = nullptr;
    if (lib.get_handle(i, &d) != kSuccess) return std::nullopt;
    // Ask for the count first; the list may grow before the second call, so leave room.
    unsigned n = 0;
    buffer.clear();
    Return r = lib.processes(d, &n, nullptr);
    for (int attempt = 0; r == kErrorInsufficientSize && attempt < 3; ++attempt) {
      n += 16;
      buffer.assign(static_cast<size_t>(n) * lib.process_stride, 0);
      r = lib.processes(d, &n, buffer.data());
    }
    if (r == kErrorNotSupported) continue;
    if (r != kSuccess) return std::nullopt;
    if (buffer.size() < static_cast<size_t>(n) * lib.process_stride) n = 0;
    for (unsigned k = 0; k < n; ++k) {
      ProcessInfoHead info;
      std::memcpy(&info, buffer.data() + static_cast<size_t>(k) * lib.process_stride, sizeof info);
      char name[1025] = {};
      if (lib.process_name(info.pid, name, 1024) != kSuccess) return std::nullopt;
      std::string memory = info.used_gpu_memory == kValueNotAvailable
                               ? std::string("[N/A]")
                               : whole(info.used_gpu_memory / kMiB);
      text += std::to_string(info.pid) + ", " + name + ", " + memory + "\n";
    }
  }
  return text;
}

}  // namespace rig::nvml
