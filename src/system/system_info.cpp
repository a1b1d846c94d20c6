/*
 * Gathers a description of the machine into a SystemInfo record by reading files under the proc
 * and sys roots and os-release, environment variables and the output of uname, lspci, nvidia-smi,
 * pacman and mokutil. The facts namespace holds the text parsers, which take already-read text so
 * they can be tested alone, while system_info does the reading and picks each fallback. Each probe
 * is independent: a probe that fails leaves the struct's default text in place, and one failure
 * never stops the others. to_json turns the record into camelCase keys.
 */
#include "system/system_info.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "gaming/launch.hpp"
#include "host/process.hpp"
#include "host/seams.hpp"
#include "telemetry/gpu.hpp"

namespace rig {

namespace fs = std::filesystem;

namespace {

// Text counts as valid UTF-8 when lossy conversion leaves it unchanged.
bool valid_utf8(std::string_view text) { return host::utf8_lossy(text) == text; }

// Caps for the files read whole, each far above what the file holds. /proc/cpuinfo grows with
// the number of CPUs (about 1.5 KiB each); a sysfs attribute or EFI variable is one page at most.
constexpr std::size_t kSmallFileLimit = 64 * 1024;  // os-release, meminfo
// Large enough for about ten thousand CPUs at roughly 1.5 KiB each.
constexpr std::size_t kCpuInfoLimit = 16 * 1024 * 1024;
constexpr std::size_t kAttributeLimit = 4096;

// A file read as text: unreadable when it cannot be read, is larger than `max_bytes` or is not
// valid UTF-8.
std::optional<std::string> read_text(const fs::path& path, std::size_t max_bytes) {
  auto bytes = host::read_file(path, max_bytes);
  if (!bytes || !valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

// Any path that stat reaches counts as present, whether it is a file or a directory.
bool path_exists(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The fallback is also used when the variable holds bytes that are not UTF-8.
std::string env_text(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || !valid_utf8(value)) return fallback;
  return value;
}

bool is_white(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Directory entries other than "." and "..", in listing order; nullopt when the directory
// cannot be opened.
std::optional<std::vector<std::string>> list_directory(const fs::path& dir) {
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(handle)) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(handle);
  return names;
}

// The checks run in order: no EFI directory means legacy boot, then mokutil's report, then the
// SecureBoot EFI variable itself. A mokutil that is missing or names neither state falls through
// to the variable.
std::string secure_boot_state(const fs::path& sys) {
  const fs::path efi = sys / "firmware/efi";
  if (!path_exists(efi)) return "Legacy BIOS";

  if (auto run = host::run_process("mokutil", {"--sb-state"}, host::probe_options())) {
    if (auto state = facts::mokutil_state(run->out)) return *state;
  }

  auto entries = list_directory(efi / "efivars");
  if (!entries) return "Unknown";
  for (const auto& name : *entries) {
    std::string text = host::utf8_lossy(name);
    // Names are converted for the prefix test only; the raw name is still used to open the file.
    if (text.size() <= 10 || text.rfind("SecureBoot-", 0) != 0) continue;
    auto bytes = host::read_file(efi / "efivars" / name, kAttributeLimit);
    // Four attribute bytes come first; the variable's value follows.
    if (!bytes || bytes->size() <= 4) continue;
    // Only a value byte of 1 means enabled; every other value reads as disabled. The first
    // readable SecureBoot entry in listing order decides.
    return static_cast<unsigned char>((*bytes)[4]) == 1 ? "Enabled" : "Disabled";
  }
  return "Unknown";
}

// Three outcomes: no tpm0 device gives "Not detected", a device without a readable major-version
// attribute gives "TPM present", otherwise the version text.
std::string tpm_state(const fs::path& sys) {
  const fs::path tpm0 = sys / "class/tpm/tpm0";
  if (!path_exists(tpm0)) return "Not detected";
  auto major = read_text(tpm0 / "tpm_version_major", kAttributeLimit);
  if (!major) return "TPM present";
  return facts::tpm_text(*major);
}

}  // namespace

namespace facts {

// The first PRETTY_NAME line wins. All leading and trailing double quotes are stripped, so
// PRETTY_NAME="Arch Linux" gives Arch Linux. An empty value returns an empty string, not nullopt.
std::optional<std::string> pretty_name(std::string_view os_release) {
  constexpr std::string_view key = "PRETTY_NAME=";
  for (auto line : host::split_lines(os_release)) {
    if (line.substr(0, key.size()) != key) continue;
    std::string_view value = line.substr(key.size());
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    return std::string(value);
  }
  return std::nullopt;
}

// The first "model name" line that has a colon wins. The value stops at any second colon and is
// trimmed, so "model name\t: Foo: Bar" gives "Foo".
std::optional<std::string> cpu_model(std::string_view cpuinfo) {
  constexpr std::string_view key = "model name";
  for (auto line : host::split_lines(cpuinfo)) {
    if (line.substr(0, key.size()) != key) continue;
    auto colon = line.find(':', key.size());
    if (colon == std::string_view::npos) continue;
    std::string_view rest = line.substr(colon + 1);
    return std::string(host::trim(rest.substr(0, rest.find(':'))));
  }
  return std::nullopt;
}

// Takes the first whitespace-delimited token after the key, allowing one leading '+'. For
// "MemTotal:  16384000 kB" it returns 16384000. A line with a non-digit or overflowing token is
// skipped, and a later MemTotal line is tried.
std::optional<std::uint64_t> mem_total_kib(std::string_view meminfo) {
  constexpr std::string_view key = "MemTotal:";
  for (auto line : host::split_lines(meminfo)) {
    if (line.substr(0, key.size()) != key) continue;
    std::string_view rest = line.substr(key.size());
    size_t start = 0;
    while (start < rest.size() && is_white(rest[start])) ++start;
    size_t end = start;
    while (end < rest.size() && !is_white(rest[end])) ++end;
    std::string_view token = rest.substr(start, end - start);
    if (!token.empty() && token.front() == '+') token.remove_prefix(1);
    if (token.empty()) continue;
    std::uint64_t value = 0;
    bool valid = true;
    for (char c : token) {
      if (c < '0' || c > '9') {
        valid = false;
        break;
      }
      std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
      // Rejects the digit before value * 10 + digit could pass UINT64_MAX.
      if (value > (UINT64_MAX - digit) / 10) {
        valid = false;
        break;
      }
      value = value * 10 + digit;
    }
    if (valid) return value;
  }
  return std::nullopt;
}

// Divides by 1048576 KiB per GiB, so 16777216 KiB gives 16.0 and zero gives "0.0 GB", the same as
// the struct's default.
std::string memory_text(std::uint64_t kib) {
  // Always a decimal point, whatever the locale the window put the process in.
  return host::fixed_text(static_cast<double>(kib) / 1048576.0, 1) + " GB";
}

// Returns the first NVIDIA line whose class is a VGA or 3D controller. Other NVIDIA functions on
// the same card, whose lines lack both phrases, are skipped.
std::optional<std::string> nvidia_pci_line(std::string_view lspci) {
  for (auto line : host::split_lines(lspci)) {
    if (line.find("NVIDIA") == std::string_view::npos) continue;
    if (line.find("VGA compatible controller") == std::string_view::npos &&
        line.find("3D controller") == std::string_view::npos) {
      continue;
    }
    return std::string(host::trim(line));
  }
  return std::nullopt;
}

// The match ignores case. "enabled" is tested first, so output that holds both words reads as
// Enabled.
std::optional<std::string> mokutil_state(std::string_view output) {
  std::string lower(output);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("enabled") != std::string::npos) return "Enabled";
  if (lower.find("disabled") != std::string::npos) return "Disabled";
  return std::nullopt;
}

// Only "2" is expanded to "2.0"; any other trimmed text is appended as is, so "1" gives "TPM 1".
std::string tpm_text(std::string_view version_major) {
  std::string_view version = host::trim(version_major);
  if (version == "2") return "TPM 2.0";
  return "TPM " + std::string(version);
}

// The marker may sit anywhere in a line. The token after it runs to the next whitespace, so "|
// CUDA Version: 12.4   |" gives "12.4". A marker followed by nothing tries later lines.
std::optional<std::string> cuda_version(std::string_view banner) {
  constexpr std::string_view marker = "CUDA Version:";
  for (auto line : host::split_lines(banner)) {
    auto at = line.find(marker);
    if (at == std::string_view::npos) continue;
    std::string_view rest = line.substr(at + marker.size());
    size_t start = 0;
    while (start < rest.size() && is_white(rest[start])) ++start;
    size_t end = start;
    while (end < rest.size() && !is_white(rest[end])) ++end;
    if (end > start) return std::string(rest.substr(start, end - start));
  }
  return std::nullopt;
}

}  // namespace facts

SystemInfo system_info() {
  const host::Seams& seams = host::seams();
  const fs::path proc = seams.proc_root;
  const fs::path sys = seams.sys_root;
  SystemInfo info;

  // The driver comes from the GPU snapshot (NVML or nvidia-smi), not from the package manager.
  if (auto snapshot = gpu_snapshot()) info.driver = snapshot->driver;

  if (auto text = read_text(seams.os_release, kSmallFileLimit)) {
    if (auto name = facts::pretty_name(*text)) info.os = std::move(*name);
  }

  // uname's output is trimmed to drop the trailing newline.
  if (auto out = host::command_output("uname", {"-r"}, host::probe_options())) info.kernel = std::string(host::trim(*out));

  info.session = env_text("XDG_SESSION_TYPE", "Unknown");
  info.desktop = env_text("XDG_CURRENT_DESKTOP", "Unknown");

  if (auto text = read_text(proc / "cpuinfo", kCpuInfoLimit)) {
    if (auto model = facts::cpu_model(*text)) info.cpu = std::move(*model);
  }

  std::uint64_t kib = 0;
  // Unreadable meminfo or a missing MemTotal both become 0, which memory_text shows as "0.0 GB".
  if (auto text = read_text(proc / "meminfo", kSmallFileLimit)) kib = facts::mem_total_kib(*text).value_or(0);
  info.ram = facts::memory_text(kib);

  if (auto out = host::command_output("lspci", {"-nn"}, host::probe_options())) {
    if (auto line = facts::nvidia_pci_line(*out)) info.gpu_pci = std::move(*line);
  }

  // Each entry of iommu_groups is one group; the count stays 0 when the directory cannot be
  // opened.
  if (auto groups = list_directory(sys / "kernel/iommu_groups")) info.iommu_groups = groups->size();

  info.secure_boot = secure_boot_state(sys);
  info.tpm = tpm_state(sys);

  if (auto out = host::command_output("nvidia-smi", {}, host::probe_options())) {
    if (auto version = facts::cuda_version(*out)) info.cuda = std::move(*version);
  }

  // driver_package stays empty when pacman fails, and to_json then writes null.
  if (auto out = host::command_output("pacman", {"-Q", "nvidia-utils"}, host::probe_options())) {
    info.driver_package = std::string(host::trim(*out));
  }

  info.geforce_now = geforce_now_installed();
  info.steam = host::has_command("steam");
  return info;
}

Json to_json(const SystemInfo& info) {
  Json j = Json::object();
  j["os"] = info.os;
  j["kernel"] = info.kernel;
  j["session"] = info.session;
  j["desktop"] = info.desktop;
  j["cpu"] = info.cpu;
  j["ram"] = info.ram;
  j["gpuPci"] = info.gpu_pci;
  j["iommuGroups"] = info.iommu_groups;
  j["secureBoot"] = info.secure_boot;
  j["tpm"] = info.tpm;
  j["driver"] = info.driver;
  j["cuda"] = info.cuda;
  j["driverPackage"] = info.driver_package ? Json(*info.driver_package) : Json(nullptr);
  j["geforceNow"] = info.geforce_now;
  j["steam"] = info.steam;
  return j;
}

}  // namespace rig
