// Fake NVML library for tests: the entry points the application uses, answering from the same
// $FAKE_DIR/gpu.state as the fake nvidia-smi (tests/fakes/gpu_state.sh), with the same
// defaults, so both routes see the same GPU 0. Every call is appended to $FAKE_DIR/nvml.log (the
// entry point's name, one call a line).
//
// A field holding "[N/A]" or "[Not Supported]" answers NOT_SUPPORTED; "!CODE" fails the call
// with that return code. gpu_count=0 reports no device; gpu_lost=1 makes the device handle
// fail with GPU_IS_LOST. Device calls outside nvmlInit_v2 ... nvmlShutdown answer
// UNINITIALIZED, as the real library does.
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
              kNotFound = 6, kInsufficientSize = 7, kGpuIsLost = 15;

std::mutex mutex;
int init_count = 0;
std::map<std::string, std::string> state;
// One handle per GPU; GPU 0 has the figures of gpu.state and every compute process.
constexpr unsigned kMaxGpus = 8;
int device_tokens[kMaxGpus] = {};

bool is_device(void* device) {
  return device >= static_cast<void*>(&device_tokens[0]) && device < static_cast<void*>(&device_tokens[kMaxGpus]);
}

void log_call(const char* name) {
  const char* dir = std::getenv("FAKE_DIR");
  if (dir == nullptr || *dir == '\0') return;
  if (FILE* f = std::fopen((std::string(dir) + "/nvml.log").c_str(), "a")) {
    std::fprintf(f, "%s\n", name);
    std::fclose(f);
  }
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
           {"gpu_count", "1"}, {"gpu_lost", ""}};  // gpu_count=2 adds a second GPU
  const char* dir = std::getenv("FAKE_DIR");
  if (dir == nullptr || *dir == '\0') return;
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
