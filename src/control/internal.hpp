#pragma once
// Small pieces the control sources share.
#include <optional>
#include <string>

namespace rig::control_detail {

// An environment variable's value when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name);

// DISPLAY set, valid text and not empty.
std::optional<std::string> display_value();

}  // namespace rig::control_detail
