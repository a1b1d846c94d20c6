#pragma once
// Small host probes several commands share.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "host/common.hpp"

namespace rig::host {

// Whether a regular file of that name is in a PATH directory (execute bit not checked).
bool has_command(std::string_view name);

// Whether the real user id in /proc/self/status is 0.
bool is_root();

// quorvanel-rig under XDG_CONFIG_HOME (when absolute) or under $HOME/.config.
Result<std::filesystem::path> config_root();

// Whole seconds since the Unix epoch, 0 when the clock reads earlier.
std::uint64_t unix_now();

}  // namespace rig::host
