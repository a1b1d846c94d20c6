#pragma once
// Numeric, part-by-part ordering of version texts.
#include <compare>
#include <cstdint>
#include <string_view>
#include <vector>

namespace rig {

// The runs of ASCII digits in the text, in order; a run too large for 64 bits is dropped.
std::vector<std::uint64_t> version_parts(std::string_view text);

// Missing parts count as 0; letters and separators carry no weight.
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

}  // namespace rig
