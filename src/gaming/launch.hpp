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

}  // namespace rig
