#pragma once
// GeForce NOW and links, started without waiting for them.
#include <sys/types.h>

#include <string>
#include <vector>

#include "host/common.hpp"

namespace rig {

inline constexpr const char* kGeForceNowAppId = "com.nvidia.geforcenow";

bool geforce_now_installed();
Status launch_geforce_now();
Status open_url(const std::string& url);

// Starts `program` (looked up on PATH) with `args`, inheriting this process's standard
// streams and environment, and returns at once with its pid. A background thread waits
// for the child so that it does not linger as a zombie once it ends. Fails with the
// system's error text when the program cannot be started.
Result<pid_t> spawn_unwaited(const std::string& program, const std::vector<std::string>& args);

}  // namespace rig
