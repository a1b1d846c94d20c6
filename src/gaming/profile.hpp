#pragma once
// The graphics profile, its MangoHud file, launch options and the installed gaming tools.
#include <cstdint>
#include <filesystem>
#include <string>

#include "host/common.hpp"

namespace rig {

struct GamingProfile {
  bool overlay = false;
  std::string overlay_detail = "standard";  // "minimal", "standard" or "full"
  std::uint32_t fps_limit = 0;               // 0 = no limit, otherwise 30 to 240
  bool vsync = false;
  bool gamemode = false;
};

struct GamingProfileState {
  GamingProfile profile;
  std::string config_path;  // full path of MangoHud.conf
  std::string launch_options;
  bool mangohud_available = false;
  bool gamemode_available = false;
};

struct GamingStack {
  bool steam = false;
  bool mangohud = false;
  bool gamemode = false;
  bool geforce_now = false;
  bool wine = false;
};

inline constexpr std::uint32_t kMinFpsLimit = 30;
inline constexpr std::uint32_t kMaxFpsLimit = 240;

GamingStack gaming_stack();
Result<GamingProfileState> gaming_profile();
Result<GamingProfileState> save_gaming_profile(const GamingProfile& profile);

// The page's `profile` argument; the error is the reason the decoder reports.
Result<GamingProfile> decode_profile(const Json& value);

// Building blocks of the commands above.
GamingProfile default_gaming_profile();
Result<std::filesystem::path> gaming_config_path();  // graphics.json
Result<GamingProfileState> gaming_profile_state(const GamingProfile& profile);
std::string render_mangohud_config(const GamingProfile& profile);
std::string launch_options(const GamingProfile& profile, const std::string& config_path);
// graphics.json's text: the profile pretty-printed, without a final line feed.
Result<std::string> encode_profile_file(const GamingProfile& profile);

Json to_json(const GamingProfile& profile);
Json to_json(const GamingProfileState& state);
Json to_json(const GamingStack& stack);

}  // namespace rig
