// The release feed and the stored update-check.json: whatever they hold, reading never crashes,
// and a stored status reads back as what was written.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "checks/update.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto feed = rig::read_update_feed(text)) {
    auto status = rig::status_from_feed(*feed, 1700000000);
    auto encoded = rig::encode_update_cache(status);
    auto back = rig::read_update_cache(encoded);
    if (!back || back->latest != status.latest || back->url != status.url || back->notes != status.notes) {
      __builtin_trap();
    }
  }
  if (auto cached = rig::read_update_cache(text)) (void)rig::update_cache_fresh(*cached, 1700000000);
  return 0;
}
