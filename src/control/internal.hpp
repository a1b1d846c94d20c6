#pragma once
// Small pieces the control sources share.
#include <optional>
#include <string>
#include <vector>

#include "control/control.hpp"
#include "host/process.hpp"

namespace rig::control_detail {

// An environment variable's value when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name);

// DISPLAY set, valid text and not empty.
std::optional<std::string> display_value();

// Runs the helper through "sudo -n". Nothing when no helper is installed or sudo itself would
// not start it (no sudo, or no rule in force for this user): the caller then takes the route
// for a machine without the helper. Otherwise the helper's result, as run_control_helper.
std::optional<Status> try_control_helper(const std::vector<std::string>& args);

// Whether sudo lets this user run the helper at `path` without a password right now.
bool helper_passwordless(const std::string& path);

// How nvidia-settings is started for a write or a query that belongs to one: as this process's
// user, with the session's DISPLAY, XAUTHORITY and HOME.
host::RunOptions settings_options(const SettingsEnvironment& env);

// The assignment texts that set the manual fan target on every fan of GPU 0; an error when the
// listing says GPU 0 is connected to no fan.
Result<std::vector<std::string>> fan_target_assignments(const SettingsEnvironment& env, std::uint32_t pct);

}  // namespace rig::control_detail
