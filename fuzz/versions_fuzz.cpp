// Version ordering must be a total order whatever the texts hold.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "checks/versions.hpp"

// The input splits at its first '|' into two version texts, with b empty when there is none.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto cut = input.find('|');
  std::string_view a = input.substr(0, cut);
  std::string_view b = cut == std::string_view::npos ? std::string_view{} : input.substr(cut + 1);
  (void)rig::version_parts(a);
  auto ab = rig::compare_versions(a, b);
  auto ba = rig::compare_versions(b, a);
  // Swapping the arguments must flip the sign and keep equality: ab = -1 needs ba > 0, ab = 0
  // needs ba = 0; any breach traps.
  if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) __builtin_trap();
  if (rig::compare_versions(a, a) != 0) __builtin_trap();
  return 0;
}
