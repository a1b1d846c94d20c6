#pragma once
// The application's own update check against its release feed.
#include "host/common.hpp"

namespace rig {

struct UpdateStatus {};

// May answer from the stored result of an earlier check.
UpdateStatus update_status();
// Always checks anew.
UpdateStatus fetch_update_status();
Json to_json(const UpdateStatus& status);

}  // namespace rig
