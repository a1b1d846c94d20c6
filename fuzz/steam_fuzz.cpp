// Steam's text files: library folder lists and app manifests, and the name ordering.
#include <cstddef>
#include <cstdint>
#include <string>

#include "gaming/steam.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  for (const auto& path : rig::library_paths(text)) (void)rig::same_path(path, text);
  for (const char* key : {"appid", "name", "installdir", "StateFlags"}) {
    if (auto value = rig::acf_value(text, key)) {
      if (rig::name_before(*value, *value)) __builtin_trap();  // a strict order
    }
  }
  (void)rig::lower_case(text);
  return 0;
}
