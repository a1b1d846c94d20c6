#pragma once
// Reading numbers printed by tools and writing numbers as text. Both ignore the process's
// locale: the window runs in the user's locale, where the decimal point may be a comma.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rig::host {

// An unsigned 32-bit decimal, optional leading '+', white space around it allowed.
std::optional<std::uint32_t> number(std::string_view text);
// Sign, digits, optional fraction and exponent, white space around it allowed.
std::optional<double> optional_float(std::string_view text);
// A plain unsigned decimal, 0 for anything else.
std::uint64_t count_or_zero(std::string_view text);

// `value` with exactly `places` digits after a '.', rounded to nearest: 23.45 -> "23.5".
std::string fixed_text(double value, int places);

}  // namespace rig::host
