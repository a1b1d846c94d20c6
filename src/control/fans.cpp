// The fans of GPU 0 as nvidia-settings numbers them. Fan targets are numbered across all GPUs,
// and a card often has two or three; `nvidia-settings -q gpus -V` lists under each GPU the fans
// connected to it.
#include <algorithm>
#include <string>

#include "control/control.hpp"
#include "control/internal.hpp"
#include "host/process.hpp"

namespace rig {

namespace {

// The number in "[KIND:N]" starting at `at`, or nothing.
std::optional<std::uint32_t> target_number(std::string_view line, std::size_t at, std::string_view kind) {
  std::string_view rest = line.substr(at);
  std::string prefix = "[" + std::string(kind) + ":";
  if (rest.substr(0, prefix.size()) != prefix) return std::nullopt;
  rest.remove_prefix(prefix.size());
  auto close = rest.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return host::number(rest.substr(0, close));
}

}  // namespace

// Calls `line_in_gpu0` with every trimmed line of GPU 0's block. Each GPU opens a block with a
// line such as "[0] host:0[gpu:0] (NVIDIA GeForce ...)", or "[0] [gpu:0] (...)" since 510.
template <class Fn>
void each_gpu0_line(std::string_view verbose_gpus, Fn line_in_gpu0) {
  std::optional<std::uint32_t> gpu;
  for (auto raw : host::split_lines(verbose_gpus)) {
    auto line = host::trim(raw);
    bool header = line.size() > 2 && line[0] == '[' && line[1] >= '0' && line[1] <= '9';
    if (auto at = line.find("[gpu:"); header && at != std::string_view::npos) {
      gpu = target_number(line, at, "gpu");
      continue;
    }
    if (gpu == 0u) line_in_gpu0(line);
  }
}

std::vector<std::uint32_t> parse_gpu0_fans(std::string_view verbose_gpus) {
  // Inside GPU 0's block the connected fans appear as "host:0[fan:1] (Fan 1)" or "[fan:1] (Fan 1)".
  std::vector<std::uint32_t> fans;
  each_gpu0_line(verbose_gpus, [&](std::string_view line) {
    for (auto at = line.find("[fan:"); at != std::string_view::npos; at = line.find("[fan:", at + 1)) {
      auto fan = target_number(line, at, "fan");
      if (fan && std::find(fans.begin(), fans.end(), *fan) == fans.end()) fans.push_back(*fan);
    }
  });
  return fans;
}

bool gpu0_without_fan(std::string_view verbose_gpus) {
  bool none = false;
  each_gpu0_line(verbose_gpus, [&](std::string_view line) { none = none || line == "Is not connected to any Fan."; });
  return none;
}

namespace control_detail {

host::RunOptions settings_options(const SettingsEnvironment& env) {
  host::RunOptions options;
  options.env = {{"DISPLAY", env.display}, {"XAUTHORITY", env.xauthority}, {"HOME", env.home}};
  return options;
}

Result<std::vector<std::string>> fan_target_assignments(const SettingsEnvironment& env, std::uint32_t pct) {
  std::vector<std::uint32_t> fans;
  auto options = settings_options(env);
  options.timeout = host::probe_options().timeout;
  if (auto listing = host::command_output("nvidia-settings", {"-q", "gpus", "-V"}, options)) {
    if (gpu0_without_fan(*listing)) return fail("GPU 0 has no controllable fan.");
    fans = parse_gpu0_fans(*listing);
  }
  // A listing that cannot be read or names no fan: fan 0, which every fan-cooled card has.
  if (fans.empty()) fans.push_back(0);
  std::vector<std::string> assignments;
  for (auto fan : fans) {
    assignments.push_back("[fan:" + std::to_string(fan) + "]/GPUTargetFanSpeed=" + std::to_string(pct));
  }
  return assignments;
}

}  // namespace control_detail

}  // namespace rig
