#include "gaming/profile.hpp"

namespace rig {

GamingStack gaming_stack() { return {}; }
Result<GamingProfileState> gaming_profile() { return fail("Graphics profiles are not available in this build yet."); }
Result<GamingProfileState> save_gaming_profile(const GamingProfile&) {
  return fail("Graphics profiles are not available in this build yet.");
}
Result<GamingProfile> decode_profile(const Json&) { return GamingProfile{}; }
Json to_json(const GamingProfileState&) { return Json::object(); }
Json to_json(const GamingStack&) { return Json::object(); }

}  // namespace rig
