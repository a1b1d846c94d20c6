// Fake NVML library for tests: the entry points the application uses, answering from the same
// $FAKE_DIR/gpu.state as the fake nvidia-smi (tests/fakes/gpu_state.sh), with the same
// defaults, so both routes see the same GPU 0. Every call is appended to $FAKE_DIR/nvml.log (the
// entry point's name, one call a line).
//
// A field holding "[N/A]" or "[Not Supported]" answers NOT_SUPPORTED; "!CODE" fails the call
// with that return code. gpu_count=0 reports no device; gpu_lost=1 makes the device handle
// fail with GPU_IS_LOST. Device calls outside nvmlInit_v2 ... nvmlShutdown answer
// UNINITIALIZED, as the real library does.
//
// The control calls (fans and clock offsets) read and write the same state: fan 0 of GPU 0 is
// fan_state / fan_target (what the fake nvidia-settings shows), further fans nvml_fanN_state /
// nvml_fanN_target; the offsets are core_offset / mem_offset. GPU 0 has as many fans as
// gpu0_fans names. Keys only this fake uses start with "nvml_" (the shell fakes keep them):
//   nvml_fan_min, nvml_fan_max         what GetMinMaxFanSpeed reports (30, 100)
//   nvml_core_min ... nvml_mem_max     the offset ranges the driver reports
//   nvml_offset_step                   offsets snap toward zero to a multiple of it (1)
//   nvml_euid                          the caller's effective user id in place of the real one
//   pci_bus_id, pci_device_id, pci_subsystem_id, uuid   GPU 0's identity (defaults below)
//   nvml_fail_CALL, nvml_fail_CALL_N   fail that entry point (for fan or clock type N) with
//                                      the code given; the state is left unchanged (the
//                                      temperature read fails the same way)
// Setters answer NO_PERMISSION to a caller that is not root, as the driver does. Built with
// FAKE_NVML_OLD_DRIVER the library has none of the control calls (a driver before 515).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kSuccess = 0, kUninitialized = 1, kInvalidArgument = 2, kNotSupported = 3,
              kNoPermission = 4, kNotFound = 6, kInsufficientSize = 7, kGpuIsLost = 15;

std::mutex mutex;
int init_count = 0;
std::map<std::string, std::string> state;
struct stat loaded{};  // the gpu.state file the state was last loaded from
// One handle per GPU; GPU 0 has the figures of gpu.state and every compute process.
constexpr unsigned kMaxGpus = 8;
int device_tokens[kMaxGpus] = {};

bool is_device(void* device) {
  return device >= static_cast<void*>(&device_tokens[0]) && device < static_cast<void*>(&device_tokens[kMaxGpus]);
}

void log_call(const char* name) {
  const char* dir = std::getenv("FAKE_DIR");
  if (dir == nullptr || *dir == '\0') return;
  // One appending write per call: a caller that holds a session for a long time (the fan
  // curve's service) is measured with this library, so it costs no more than it must.
  int fd = ::open((std::string(dir) + "/nvml.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string line = std::string(name) + "\n";
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
  ::close(fd);
}

// The defaults of gpu_state.sh, then the shell assignments of gpu.state (NAME='VALUE', the
// value possibly spanning lines).
void load_state() {
  state = {{"name", "NVIDIA GeForce RTX 4070 SUPER"}, {"power_limit", "250.00"},
           {"power_default", "250.00"}, {"power_min", "175.00"}, {"power_max", "263.00"},
           {"persistence", "Disabled"}, {"fan_speed", "31"}, {"max_clock", "3105"},
           {"driver", "620.73.04"}, {"memory_total", "12227"}, {"memory_used", "1850"},
           {"temperature", "46"}, {"utilization", "9"}, {"power_draw", "54.32"},
           {"pcie_gen", "5"}, {"pcie_width", "16"}, {"clock_graphics", "2580"},
           {"clock_memory", "10501"}, {"processes", "4242, /usr/bin/blender, 1024"},
           {"gpu_count", "1"}, {"gpu_lost", ""}, {"gpu0_fans", "0"}, {"gpu1_fans", ""},
           {"fan_state", "0"}, {"fan_target", "31"}, {"core_offset", "0"}, {"mem_offset", "0"},
           {"nvml_fan_min", "30"}, {"nvml_fan_max", "100"}, {"nvml_core_min", "-1000"},
           {"nvml_core_max", "1000"}, {"nvml_mem_min", "-2000"}, {"nvml_mem_max", "6000"},
           {"nvml_offset_step", "1"}};  // gpu_count=2 adds a second GPU
  const char* dir = std::getenv("FAKE_DIR");
  if (dir == nullptr || *dir == '\0') return;
  ::stat((std::string(dir) + "/gpu.state").c_str(), &loaded);
  std::ifstream in(std::string(dir) + "/gpu.state");
  if (!in) return;
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string text = buffer.str();
  size_t i = 0;
  while (i < text.size()) {
    size_t eq = text.find('=', i);
    size_t eol = text.find('\n', i);
    if (eq == std::string::npos || (eol != std::string::npos && eol < eq)) {
      if (eol == std::string::npos) break;
      i = eol + 1;
      continue;
    }
    std::string key = text.substr(i, eq - i);
    std::string value;
    if (eq + 1 < text.size() && text[eq + 1] == '\'') {
      size_t close = text.find('\'', eq + 2);
      if (close == std::string::npos) break;
      value = text.substr(eq + 2, close - eq - 2);
      eol = text.find('\n', close);
    } else {
      value = text.substr(eq + 1, eol == std::string::npos ? std::string::npos : eol - eq - 1);
    }
    state[key] = value;
    if (eol == std::string::npos) break;
    i = eol + 1;
  }
}

std::string field(const char* key) { return state[key]; }

// The injected failure of an entry point, for one fan or clock type when `index` is given.
int injected(const char* call, int index = -1) {
  if (index >= 0) {
    std::string code = field(("nvml_fail_" + std::string(call) + "_" + std::to_string(index)).c_str());
    if (!code.empty()) return std::atoi(code.c_str());
  }
  std::string code = field(("nvml_fail_" + std::string(call)).c_str());
  return code.empty() ? kSuccess : std::atoi(code.c_str());
}

// A caller that holds one session across many readings (the fan curve) sees gpu.state as the
// test changes it: the temperature and fan calls load the file again whenever it was replaced.
void refresh_state() {
  const char* dir = std::getenv("FAKE_DIR");
  struct stat now{};
  if (dir == nullptr || ::stat((std::string(dir) + "/gpu.state").c_str(), &now) != 0) return;
  if (now.st_ino == loaded.st_ino && now.st_size == loaded.st_size && now.st_mtim.tv_sec == loaded.st_mtim.tv_sec &&
      now.st_mtim.tv_nsec == loaded.st_mtim.tv_nsec) {
    return;
  }
  load_state();
}

// The return code a field's text stands for: success for a value.
int code_of(const std::string& text) {
  if (text == "[N/A]" || text == "[Not Supported]") return kNotSupported;
  if (!text.empty() && text[0] == '!') return std::atoi(text.c_str() + 1);
  return kSuccess;
}

// vary=1: each reading of a live figure moves it by the count of its readings so far, by the
// rules of gpu_state_vary (tests/fakes/gpu_state.sh), so both routes see the same figures.
std::map<std::string, unsigned long> readings;

double varied(const std::string& key, double value) {
  if (field("vary").empty()) return value;
  static const char* const kLive[] = {"temperature", "utilization", "power_draw", "clock_graphics",
                                      "clock_memory", "memory_used", "fan_speed"};
  if (std::find(std::begin(kLive), std::end(kLive), key) == std::end(kLive)) return value;
  const unsigned long k = readings[key]++;
  const double whole = std::floor(value);
  if (key == "temperature") return whole + k % 7;
  if (key == "utilization") return static_cast<double>((static_cast<unsigned long>(whole) + 37 * k) % 101);
  if (key == "power_draw") return whole + k % 13 * 7 + (k % 10) / 10.0;
  if (key == "clock_graphics") return whole - static_cast<double>(k % 9 * 15);
  if (key == "clock_memory") return whole + k % 3 * 2;
  if (key == "memory_used") return whole + k % 20 * 37;
  return whole + k % 5;  // fan_speed
}

// Reads a numeric field: success with the value, or the field's code.
int number(const char* key, double& out) {
  std::string text = field(key);
  if (int code = code_of(text); code != kSuccess) return code;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) return kNotSupported;
  out = varied(key, out);
  return kSuccess;
}

int unsigned_field(const char* key, unsigned* out, double scale = 1.0) {
  double v = 0;
  int code = number(key, v);
  if (code == kSuccess) *out = static_cast<unsigned>(std::llround(v * scale));
  return code;
}

int text_field(const char* key, char* out, unsigned len) {
  std::string text = field(key);
  if (int code = code_of(text); code != kSuccess) return code;
  if (len == 0) return kInsufficientSize;
  std::snprintf(out, len, "%s", text.c_str());
  return kSuccess;
}

struct Process {
  unsigned pid;
  std::string name;
  std::string memory;
};

// "pid, name, MiB" lines: the pid before the first comma, the memory after the last.
std::vector<Process> processes() {
  std::vector<Process> list;
  std::stringstream lines(field("processes"));
  std::string line;
  auto trim = [](std::string s) {
    s.erase(0, s.find_first_not_of(" \t"));
    s.erase(s.find_last_not_of(" \t\r") + 1);
    return s;
  };
  while (std::getline(lines, line)) {
    size_t first = line.find(','), last = line.rfind(',');
    if (first == std::string::npos || first == last) continue;
    list.push_back({static_cast<unsigned>(std::strtoul(line.c_str(), nullptr, 10)),
                    trim(line.substr(first + 1, last - first - 1)), trim(line.substr(last + 1))});
  }
  return list;
}

// Common entry of every device call: logs it, refuses outside init, checks the handle.
#define DEVICE_CALL(device)                                                   \
  std::lock_guard lock(mutex);                                                \
  log_call(__func__);                                                         \
  if (init_count == 0) return kUninitialized;                                 \
  if (!is_device(device)) return kInvalidArgument

struct MemoryV1 {
  unsigned long long total, free, used;
};
struct MemoryV2 {
  unsigned version;
  unsigned long long total, reserved, free, used;
};
struct ProcessInfo {  // the 24-byte record of the _v2/_v3 calls
  unsigned pid;
  unsigned long long used_gpu_memory;
  unsigned gpu_instance_id, compute_instance_id;
};
static_assert(sizeof(ProcessInfo) == 24);

constexpr unsigned long long kMiB = 1024ULL * 1024ULL;
// Real figures are bytes and rarely whole MiB; nvidia-smi's MiB are whole (rounded down).
constexpr unsigned long long kOddBytes = 321987;

int memory(MemoryV1& m) {
  double total = 0, used = 0;
  if (int code = number("memory_total", total); code != kSuccess) return code;
  if (int code = number("memory_used", used); code != kSuccess) return code;
  m.total = static_cast<unsigned long long>(total) * kMiB + kOddBytes;
  m.used = static_cast<unsigned long long>(used) * kMiB + kOddBytes;
  m.free = m.total - m.used;
  return kSuccess;
}

}  // namespace

EXPORT int nvmlInit_v2() {
  std::lock_guard lock(mutex);
  log_call(__func__);
  ++init_count;
  load_state();
  return kSuccess;
}

EXPORT int nvmlShutdown() {
  std::lock_guard lock(mutex);
  log_call(__func__);
  if (init_count == 0) return kUninitialized;
  --init_count;
  return kSuccess;
}

EXPORT const char* nvmlErrorString(int code) {
  return code == kSuccess ? "Success" : "Fake NVML error";
}

EXPORT int nvmlDeviceGetCount_v2(unsigned* count) {
  std::lock_guard lock(mutex);
  log_call(__func__);
  if (init_count == 0) return kUninitialized;
  load_state();  // a write through another fake shows in the next reading
  double n = 0;
  if (int code = number("gpu_count", n); code != kSuccess) return code;
  *count = static_cast<unsigned>(n);
  return kSuccess;
}

EXPORT int nvmlDeviceGetHandleByIndex_v2(unsigned index, void** device) {
  std::lock_guard lock(mutex);
  log_call(__func__);
  if (init_count == 0) return kUninitialized;
  double n = 0;
  number("gpu_count", n);
  if (index >= static_cast<unsigned>(n) || index >= kMaxGpus) return kInvalidArgument;
  if (index == 0 && !field("gpu_lost").empty()) return kGpuIsLost;
  *device = &device_tokens[index];
  return kSuccess;
}

EXPORT int nvmlSystemGetDriverVersion(char* out, unsigned len) {
  std::lock_guard lock(mutex);
  log_call(__func__);
  if (init_count == 0) return kUninitialized;
  return text_field("driver", out, len);
}

EXPORT int nvmlSystemGetProcessName(unsigned pid, char* out, unsigned len) {
  std::lock_guard lock(mutex);
  log_call(__func__);
  if (init_count == 0) return kUninitialized;
  for (const auto& p : processes()) {
    if (p.pid == pid) {
      if (len == 0) return kInsufficientSize;
      std::snprintf(out, len, "%s", p.name.c_str());
      return kSuccess;
    }
  }
  return kNotFound;
}

EXPORT int nvmlDeviceGetName(void* device, char* out, unsigned len) {
  DEVICE_CALL(device);
  return text_field("name", out, len);
}

EXPORT int nvmlDeviceGetMemoryInfo(void* device, MemoryV1* m) {
  DEVICE_CALL(device);
  return memory(*m);
}

EXPORT int nvmlDeviceGetMemoryInfo_v2(void* device, MemoryV2* m) {
  DEVICE_CALL(device);
  if (m->version != (sizeof(MemoryV2) | (2u << 24))) return 25;  // ARGUMENT_VERSION_MISMATCH
  MemoryV1 v1{};
  if (int code = memory(v1); code != kSuccess) return code;
  m->total = v1.total;
  m->reserved = 300 * kMiB;
  m->used = v1.used;
  m->free = v1.total - v1.used - m->reserved;
  return kSuccess;
}

EXPORT int nvmlDeviceGetTemperature(void* device, int sensor, unsigned* out) {
  DEVICE_CALL(device);
  refresh_state();
  if (int code = injected(__func__)) return code;
  if (sensor != 0) return kInvalidArgument;
  return unsigned_field("temperature", out);
}

EXPORT int nvmlDeviceGetUtilizationRates(void* device, unsigned* out /* {gpu, memory} */) {
  DEVICE_CALL(device);
  out[1] = 0;
  return unsigned_field("utilization", &out[0]);
}

EXPORT int nvmlDeviceGetPowerUsage(void* device, unsigned* milliwatts) {
  DEVICE_CALL(device);
  return unsigned_field("power_draw", milliwatts, 1000.0);
}

EXPORT int nvmlDeviceGetFanSpeed(void* device, unsigned* out) {
  DEVICE_CALL(device);
  return unsigned_field("fan_speed", out);
}

EXPORT int nvmlDeviceGetCurrPcieLinkGeneration(void* device, unsigned* out) {
  DEVICE_CALL(device);
  return unsigned_field("pcie_gen", out);
}

EXPORT int nvmlDeviceGetCurrPcieLinkWidth(void* device, unsigned* out) {
  DEVICE_CALL(device);
  return unsigned_field("pcie_width", out);
}

EXPORT int nvmlDeviceGetClockInfo(void* device, int type, unsigned* out) {
  DEVICE_CALL(device);
  if (type == 0) return unsigned_field("clock_graphics", out);
  if (type == 2) return unsigned_field("clock_memory", out);
  return kNotSupported;
}

EXPORT int nvmlDeviceGetMaxClockInfo(void* device, int type, unsigned* out) {
  DEVICE_CALL(device);
  if (type == 0) return unsigned_field("max_clock", out);
  return kNotSupported;
}

EXPORT int nvmlDeviceGetPowerManagementLimit(void* device, unsigned* milliwatts) {
  DEVICE_CALL(device);
  return unsigned_field("power_limit", milliwatts, 1000.0);
}

EXPORT int nvmlDeviceGetPowerManagementDefaultLimit(void* device, unsigned* milliwatts) {
  DEVICE_CALL(device);
  return unsigned_field("power_default", milliwatts, 1000.0);
}

EXPORT int nvmlDeviceGetPowerManagementLimitConstraints(void* device, unsigned* min_mw, unsigned* max_mw) {
  DEVICE_CALL(device);
  if (int code = unsigned_field("power_min", min_mw, 1000.0); code != kSuccess) return code;
  return unsigned_field("power_max", max_mw, 1000.0);
}

EXPORT int nvmlDeviceGetPersistenceMode(void* device, int* mode) {
  DEVICE_CALL(device);
  std::string text = field("persistence");
  if (text == "Enabled") *mode = 1;
  else if (text == "Disabled") *mode = 0;
  else return code_of(text) != kSuccess ? code_of(text) : kNotSupported;
  return kSuccess;
}

EXPORT int nvmlDeviceGetComputeRunningProcesses_v3(void* device, unsigned* count, ProcessInfo* infos) {
  DEVICE_CALL(device);
  if (int code = code_of(field("processes")); code != kSuccess) return code;
  auto list = device == &device_tokens[0] ? processes() : std::vector<Process>{};
  if (infos == nullptr || *count < list.size()) {
    *count = static_cast<unsigned>(list.size());
    return list.empty() ? kSuccess : kInsufficientSize;
  }
  *count = static_cast<unsigned>(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    unsigned long long used = ~0ULL;  // NVML_VALUE_NOT_AVAILABLE
    if (code_of(list[i].memory) == kSuccess) {
      used = std::strtoull(list[i].memory.c_str(), nullptr, 10) * kMiB + kOddBytes;
    }
    infos[i] = {list[i].pid, used, ~0u, ~0u};
  }
  return kSuccess;
}

#ifndef FAKE_NVML_OLD_DRIVER
// ---- control calls ----------------------------------------------------------------------------

namespace {

constexpr int kClockGraphics = 0, kClockMem = 2;

// Writes the whole state back as shell assignments, so the shell fakes read the change.
void save_state() {
  const char* dir = std::getenv("FAKE_DIR");
  if (dir == nullptr || *dir == '\0') return;
  std::string path = std::string(dir) + "/gpu.state";
  {
    std::ofstream out(path + ".nvml-tmp");
    for (const auto& [key, value] : state) out << key << "='" << value << "'\n";
  }
  // What was written is what is loaded: the next call need not read it back.
  if (std::rename((path + ".nvml-tmp").c_str(), path.c_str()) == 0) ::stat(path.c_str(), &loaded);
}

bool caller_is_root() {
  std::string euid = field("nvml_euid");
  return (euid.empty() ? ::geteuid() : static_cast<uid_t>(std::atoi(euid.c_str()))) == 0;
}

unsigned fan_count(void* device) {
  std::stringstream words(field(device == &device_tokens[0] ? "gpu0_fans" : "gpu1_fans"));
  unsigned n = 0;
  for (std::string w; words >> w;) ++n;
  return n;
}

std::string fan_key(unsigned fan, const char* what) {
  return fan == 0 ? std::string("fan_") + what : "nvml_fan" + std::to_string(fan) + "_" + what;
}

int integer(const char* key) { return std::atoi(field(key).c_str()); }

// What the driver keeps of an asked offset: toward zero, to the hardware's step.
int snapped(int offset) {
  int step = std::max(1, integer("nvml_offset_step"));
  return offset / step * step;
}

const char* offset_key(int type) { return type == kClockGraphics ? "core_offset" : "mem_offset"; }
const char* min_key(int type) { return type == kClockGraphics ? "nvml_core_min" : "nvml_mem_min"; }
const char* max_key(int type) { return type == kClockGraphics ? "nvml_core_max" : "nvml_mem_max"; }

int set_offset(int type, int offset) {
  if (offset < integer(min_key(type)) || offset > integer(max_key(type))) return kInvalidArgument;
  state[offset_key(type)] = std::to_string(snapped(offset));
  save_state();
  return kSuccess;
}

struct ClockOffset {  // nvmlClockOffset_v1_t
  unsigned version;
  int type;
  int pstate;
  int offset, min_offset, max_offset;
};
static_assert(sizeof(ClockOffset) == 24);
constexpr unsigned kClockOffsetVersion = sizeof(ClockOffset) | (1u << 24);

}  // namespace

// A fan call's common checks: the device, the injected failure, the fan index.
#define FAN_CALL(device, fan)                                        \
  DEVICE_CALL(device);                                               \
  refresh_state();                                                   \
  if (int code = injected(__func__, static_cast<int>(fan))) return code; \
  if ((fan) >= fan_count(device)) return kInvalidArgument

#define SETTER_CALL()                      \
  if (!caller_is_root()) return kNoPermission

EXPORT int nvmlDeviceGetNumFans(void* device, unsigned* count) {
  DEVICE_CALL(device);
  refresh_state();
  if (int code = injected(__func__)) return code;
  *count = fan_count(device);
  return *count == 0 ? kNotSupported : kSuccess;
}

EXPORT int nvmlDeviceGetMinMaxFanSpeed(void* device, unsigned* min, unsigned* max) {
  DEVICE_CALL(device);
  if (int code = injected(__func__)) return code;
  if (fan_count(device) == 0) return kNotSupported;
  *min = static_cast<unsigned>(integer("nvml_fan_min"));
  *max = static_cast<unsigned>(integer("nvml_fan_max"));
  return kSuccess;
}

EXPORT int nvmlDeviceGetFanControlPolicy_v2(void* device, unsigned fan, unsigned* policy) {
  FAN_CALL(device, fan);
  *policy = static_cast<unsigned>(integer(fan_key(fan, "state").c_str()));
  return kSuccess;
}

EXPORT int nvmlDeviceGetTargetFanSpeed(void* device, unsigned fan, unsigned* pct) {
  FAN_CALL(device, fan);
  std::string text = field(fan_key(fan, "target").c_str());
  *pct = static_cast<unsigned>(std::atoi((text.empty() ? field("fan_target") : text).c_str()));
  return kSuccess;
}

EXPORT int nvmlDeviceSetFanSpeed_v2(void* device, unsigned fan, unsigned pct) {
  FAN_CALL(device, fan);
  SETTER_CALL();
  if (pct < static_cast<unsigned>(integer("nvml_fan_min")) || pct > static_cast<unsigned>(integer("nvml_fan_max"))) {
    return kInvalidArgument;
  }
  state[fan_key(fan, "state")] = "1";
  state[fan_key(fan, "target")] = std::to_string(pct);
  save_state();
  return kSuccess;
}

EXPORT int nvmlDeviceSetDefaultFanSpeed_v2(void* device, unsigned fan) {
  FAN_CALL(device, fan);
  SETTER_CALL();
  state[fan_key(fan, "state")] = "0";
  save_state();
  return kSuccess;
}

EXPORT int nvmlDeviceGetClockOffsets(void* device, ClockOffset* info) {
  DEVICE_CALL(device);
  if (info->version != kClockOffsetVersion) return 25;  // ARGUMENT_VERSION_MISMATCH
  if (int code = injected(__func__, info->type)) return code;
  if ((info->type != kClockGraphics && info->type != kClockMem) || info->pstate != 0) return kInvalidArgument;
  info->offset = integer(offset_key(info->type));
  info->min_offset = integer(min_key(info->type));
  info->max_offset = integer(max_key(info->type));
  return kSuccess;
}

EXPORT int nvmlDeviceSetClockOffsets(void* device, ClockOffset* info) {
  DEVICE_CALL(device);
  if (info->version != kClockOffsetVersion) return 25;
  if (int code = injected(__func__, info->type)) return code;
  SETTER_CALL();
  if ((info->type != kClockGraphics && info->type != kClockMem) || info->pstate != 0) return kInvalidArgument;
  return set_offset(info->type, info->offset);
}

EXPORT int nvmlDeviceGetGpcClkVfOffset(void* device, int* offset) {
  DEVICE_CALL(device);
  if (int code = injected(__func__)) return code;
  *offset = integer("core_offset");
  return kSuccess;
}

EXPORT int nvmlDeviceGetMemClkVfOffset(void* device, int* offset) {
  DEVICE_CALL(device);
  if (int code = injected(__func__)) return code;
  *offset = integer("mem_offset");
  return kSuccess;
}

EXPORT int nvmlDeviceGetGpcClkMinMaxVfOffset(void* device, int* min, int* max) {
  DEVICE_CALL(device);
  if (int code = injected(__func__)) return code;
  *min = integer("nvml_core_min");
  *max = integer("nvml_core_max");
  return kSuccess;
}

EXPORT int nvmlDeviceGetMemClkMinMaxVfOffset(void* device, int* min, int* max) {
  DEVICE_CALL(device);
  if (int code = injected(__func__)) return code;
  *min = integer("nvml_mem_min");
  *max = integer("nvml_mem_max");
  return kSuccess;
}

EXPORT int nvmlDeviceSetGpcClkVfOffset(void* device, int offset) {
  DEVICE_CALL(device);
  if (int code = injected(__func__)) return code;
  SETTER_CALL();
  return set_offset(kClockGraphics, offset);
}

EXPORT int nvmlDeviceSetMemClkVfOffset(void* device, int offset) {
  DEVICE_CALL(device);
  if (int code = injected(__func__)) return code;
  SETTER_CALL();
  return set_offset(kClockMem, offset);
}
#endif  // FAKE_NVML_OLD_DRIVER

#ifndef FAKE_NVML_OLD_DRIVER
// ---- identity and the calls the tuning service uses ---------------------------------------------
// GPU 0's identity comes from pci_bus_id, pci_device_id (the 32-bit device/vendor word),
// pci_subsystem_id and uuid; the power limit, persistence mode and clock lock are the same
// power_limit, persistence and clock_lock ("MIN,MAX", empty for none) the shell fakes keep.

namespace {

struct PciInfo {  // nvmlPciInfo_t
  char bus_id_legacy[16];
  unsigned domain, bus, device, pci_device_id, pci_subsystem_id;
  char bus_id[32];
};
static_assert(sizeof(PciInfo) == 68);

std::string field_or(const char* key, const char* fallback) {
  std::string text = field(key);
  return text.empty() ? fallback : text;
}

}  // namespace

EXPORT int nvmlDeviceGetPciInfo_v3(void* device, PciInfo* info) {
  DEVICE_CALL(device);
  if (int code = injected(__func__)) return code;
  std::memset(info, 0, sizeof *info);
  std::string bus = field_or("pci_bus_id", "00000000:01:00.0");
  std::snprintf(info->bus_id, sizeof info->bus_id, "%s", bus.c_str());
  std::snprintf(info->bus_id_legacy, sizeof info->bus_id_legacy, "%s", bus.substr(bus.size() > 12 ? 4 : 0).c_str());
  info->bus = 1;
  info->pci_device_id = static_cast<unsigned>(std::strtoul(field_or("pci_device_id", "0x278310DE").c_str(), nullptr, 16));
  info->pci_subsystem_id =
      static_cast<unsigned>(std::strtoul(field_or("pci_subsystem_id", "0x51011458").c_str(), nullptr, 16));
  return kSuccess;
}

EXPORT int nvmlDeviceGetUUID(void* device, char* out, unsigned len) {
  DEVICE_CALL(device);
  if (int code = injected(__func__)) return code;
  std::string uuid = field_or("uuid", "GPU-5f2c3b1e-8d4a-4e21-9c7f-0a1b2c3d4e5f");
  if (len <= uuid.size()) return kInsufficientSize;
  std::snprintf(out, len, "%s", uuid.c_str());
  return kSuccess;
}

EXPORT int nvmlDeviceSetPowerManagementLimit(void* device, unsigned milliwatts) {
  DEVICE_CALL(device);
  if (int code = injected(__func__)) return code;
  SETTER_CALL();
  double lo = 0, hi = 0;
  number("power_min", lo);
  number("power_max", hi);
  if (milliwatts < lo * 1000 || milliwatts > hi * 1000) return kInvalidArgument;
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", milliwatts / 1000.0);
  state["power_limit"] = text;
  save_state();
  return kSuccess;
}

EXPORT int nvmlDeviceSetPersistenceMode(void* device, int mode) {
  DEVICE_CALL(device);
  if (int code = injected(__func__)) return code;
  SETTER_CALL();
  if (mode != 0 && mode != 1) return kInvalidArgument;
  state["persistence"] = mode == 1 ? "Enabled" : "Disabled";
  save_state();
  return kSuccess;
}

EXPORT int nvmlDeviceSetGpuLockedClocks(void* device, unsigned min_mhz, unsigned max_mhz) {
  DEVICE_CALL(device);
  if (int code = injected(__func__)) return code;
  SETTER_CALL();
  if (min_mhz > max_mhz) return kInvalidArgument;
  state["clock_lock"] = std::to_string(min_mhz) + "," + std::to_string(max_mhz);
  save_state();
  return kSuccess;
}

EXPORT int nvmlDeviceResetGpuLockedClocks(void* device) {
  DEVICE_CALL(device);
  if (int code = injected(__func__)) return code;
  SETTER_CALL();
  state["clock_lock"] = "";
  save_state();
  return kSuccess;
}
#endif  // FAKE_NVML_OLD_DRIVER
