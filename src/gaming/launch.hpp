#pragma once
// GeForce NOW and links, started without waiting for them.
#include <string>

#include "host/common.hpp"

namespace rig {

bool geforce_now_installed();
Status launch_geforce_now();
Status open_url(const std::string& url);

}  // namespace rig
