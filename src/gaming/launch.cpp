#include "gaming/launch.hpp"

namespace rig {

bool geforce_now_installed() { return false; }
Status launch_geforce_now() { return fail("GeForce NOW launching is not available in this build yet."); }
Status open_url(const std::string&) { return fail("Opening links is not available in this build yet."); }

}  // namespace rig
