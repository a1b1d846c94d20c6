// A graphics.json as a user may have edited it: read, decode, and rendered back out.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gaming/profile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto json = rig::Json::parse(text, nullptr, false);
  if (json.is_discarded()) return 0;
  if (auto profile = rig::decode_profile(json)) {
    (void)rig::render_mangohud_config(*profile);
    (void)rig::launch_options(*profile, "/tmp/quorvanel-rig/MangoHud.conf");
    (void)rig::encode_profile_file(*profile);
  }
  return 0;
}
