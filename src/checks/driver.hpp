#pragma once
// The installed NVIDIA driver against NVIDIA's latest Linux release.
#include "host/common.hpp"

namespace rig {

struct DriverStatus {};

DriverStatus driver_status();
Json to_json(const DriverStatus& status);

}  // namespace rig
