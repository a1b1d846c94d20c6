#pragma once
// The installed NVIDIA driver against NVIDIA's latest Linux release.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/common.hpp"

namespace rig {

struct DriverStatus {
  std::string installed = "Unknown";
  std::optional<std::string> latest;
  std::optional<std::string> arch_package;
  std::string relation = "unknown";  // "current", "update", "newer" or "unknown"
  std::string update_command;
  std::string download_url;
  std::uint64_t checked_at = 0;
  std::optional<std::string> error;
};

DriverStatus driver_status();
Json to_json(const DriverStatus& status);

// The newest version named by the driver feed's text: its first token, without the
// installer's "NVIDIA-Linux-x86_64-" prefix and ".run" suffix. Fails when nothing is left.
Result<std::string> driver_feed_version(std::string_view feed);

// How the installed driver stands against the feed's latest version.
std::string driver_relation(std::string_view installed, std::string_view latest);

}  // namespace rig
