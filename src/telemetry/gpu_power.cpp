#include "telemetry/gpu_power.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <string_view>

#include "host/process.hpp"
#include "host/seams.hpp"

namespace rig::gpu_power {

namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](unsigned char c) { return std::isdigit(c) != 0; });
}

// "0000:01:00.0": the names of bound devices among the driver directory's other entries.
bool pci_address(std::string_view name) {
  if (name.size() != 12 || name[4] != ':' || name[7] != ':' || name[10] != '.') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11}) {
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

std::string attribute(const std::string& path) {
  auto text = host::read_file(path, 4096);  // a sysfs attribute is one page at most
  return text ? std::string(host::trim(*text)) : std::string();
}

// "/dev/nvidia" and digits: a GPU's node (not nvidiactl, nvidia-uvm or nvidia-modeset).
bool gpu_node(std::string_view target) {
  constexpr std::string_view prefix = "/dev/nvidia";
  return target.starts_with(prefix) && all_digits(target.substr(prefix.size()));
}

bool holds_gpu_node(const std::string& proc, std::string_view pid) {
  std::string fd_dir = proc + "/" + std::string(pid) + "/fd";
  DIR* dir = ::opendir(fd_dir.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  char target[PATH_MAX];
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::string link = fd_dir + "/" + entry->d_name;
    ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    if (n > 0 && gpu_node(std::string_view(target, static_cast<size_t>(n)))) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// The holder found last time is checked first: a game holds the GPU for many samples, and
// the full scan of every process's descriptors is the expensive part.
std::atomic<long> last_holder{0};

}  // namespace

std::vector<NvidiaDevice> nvidia_devices() {
  std::vector<NvidiaDevice> devices;
  std::string driver = host::seams().sys_root + "/bus/pci/drivers/nvidia";
  DIR* dir = ::opendir(driver.c_str());
  if (dir == nullptr) return devices;
  while (dirent* entry = ::readdir(dir)) {
    if (!pci_address(entry->d_name)) continue;
    std::string base = driver + "/" + entry->d_name + "/power/";
    devices.push_back({entry->d_name, attribute(base + "control"), attribute(base + "runtime_status")});
  }
  ::closedir(dir);
  std::sort(devices.begin(), devices.end(),
            [](const NvidiaDevice& a, const NvidiaDevice& b) { return a.address < b.address; });
  return devices;
}

namespace {

// power/control "auto" lets the device suspend, but only where runtime power management is
// enabled for it: "unsupported" (or no status at all) means it never suspends.
bool sleeps_when_idle(const NvidiaDevice& d) {
  return d.control == "auto" && !d.runtime_status.empty() && d.runtime_status != "unsupported";
}

}  // namespace

bool runtime_pm_managed() {
  auto devices = nvidia_devices();
  return std::any_of(devices.begin(), devices.end(), sleeps_when_idle);
}

bool other_process_holds_gpu() {
  const std::string& proc = host::seams().proc_root;
  const std::string self = std::to_string(::getpid());
  if (long cached = last_holder.load(); cached > 0) {
    if (holds_gpu_node(proc, std::to_string(cached))) return true;
    last_holder.store(0);
  }
  DIR* dir = ::opendir(proc.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view pid = entry->d_name;
    if (!all_digits(pid) || pid == self) continue;
    if (holds_gpu_node(proc, pid)) {
      last_holder.store(std::stol(std::string(pid)));
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

bool leave_asleep() {
  bool managed = false;
  for (const auto& device : nvidia_devices()) {
    if (!sleeps_when_idle(device)) continue;
    managed = true;
    if (device.runtime_status != "active") return true;
  }
  return managed && !other_process_holds_gpu();
}

}  // namespace rig::gpu_power
