#pragma once
// The graphics profile, its MangoHud file, launch options and the installed gaming tools.
#include "host/common.hpp"

namespace rig {

struct GamingProfile {};
struct GamingProfileState {};
struct GamingStack {};

GamingStack gaming_stack();
Result<GamingProfileState> gaming_profile();
Result<GamingProfileState> save_gaming_profile(const GamingProfile& profile);

// The page's `profile` argument; the error is the reason the decoder reports.
Result<GamingProfile> decode_profile(const Json& value);

Json to_json(const GamingProfileState& state);
Json to_json(const GamingStack& stack);

}  // namespace rig
