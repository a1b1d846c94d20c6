#pragma once
// The machine's description.
#include "host/common.hpp"

namespace rig {

struct SystemInfo {};

SystemInfo system_info();
Json to_json(const SystemInfo& info);

}  // namespace rig
