/*
 * Orders version texts by number. Each text becomes its list of digit runs, and two lists are
 * compared part by part, with the shorter list padded with zeros.
 */
#include "checks/versions.hpp"

#include <charconv>

namespace rig {

std::vector<std::uint64_t> version_parts(std::string_view text) {
  std::vector<std::uint64_t> parts;
  size_t i = 0;
  while (i < text.size()) {
    // Any non-digit byte only separates runs, so "v1.2-rc3" yields 1, 2, 3.
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + i, value);
    // A run over 64 bits fails with result_out_of_range and is skipped, so later runs move up one
    // place.
    if (ec == std::errc()) parts.push_back(value);
  }
  return parts;
}

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  auto pa = version_parts(a), pb = version_parts(b);
  size_t n = std::max(pa.size(), pb.size());
  for (size_t i = 0; i < n; ++i) {
    std::uint64_t x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x <=> y;
  }
  return std::strong_ordering::equal;
}

}  // namespace rig
