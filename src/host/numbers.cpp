/*
 * Reads decimal numbers printed by other tools and writes a double as fixed-point text, all
 * without the process's locale. Each reader first trims surrounding white space, checks the
 * characters itself and only then hands them to from_chars, so text that from_chars alone would
 * take, such as "inf" or a leading '+', is accepted or refused here.
 */
#include "host/numbers.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include "host/text.hpp"

namespace rig::host {

std::optional<std::uint32_t> number(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // Only ASCII digits pass, so "-1", "1 2" and "0x10" are refused before from_chars runs.
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value past 32 bits, such as "4294967296", comes back as out of range and reads as nullopt.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> optional_float(std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  // from_chars accepts no leading '+' and also reads "inf"/"nan"; the standard decimal
  // syntax here is sign, digits, optional fraction and exponent.
  std::string_view body = text;
  if (body.front() == '+' || body.front() == '-') body.remove_prefix(1);
  size_t i = 0, digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  }
  // With no digit at all, text such as ".", "-" or "e5" is refused.
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    size_t j = i + 1;
    if (j < body.size() && (body[j] == '+' || body[j] == '-')) ++j;
    size_t exp_start = j;
    while (j < body.size() && body[j] >= '0' && body[j] <= '9') ++j;
    if (j == exp_start) return std::nullopt;
    i = j;
  }
  if (i != body.size()) return std::nullopt;
  // from_chars refuses a leading '+', so "+1.5e3" is parsed as "1.5e3", giving 1500.
  std::string owned(text.front() == '+' ? text.substr(1) : text);
  double value = 0;
  auto [ptr, ec] = std::from_chars(owned.data(), owned.data() + owned.size(), value);
  if (ptr != owned.data() + owned.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity, underflow as zero, like the usual float parsers.
    bool negative = owned.front() == '-';
    // A negative exponent marks an underflow, so "1e-400" reads as 0.0 while "1e400" reads as
    // infinity.
    bool tiny = owned.find_first_of("eE") != std::string::npos &&
                owned.find("e-") != std::string::npos;
    if (tiny) return negative ? -0.0 : 0.0;
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  return value;
}

// The same checks as number() but 64 bits wide, and empty, malformed or overflowing text all read
// as 0.
std::uint64_t count_or_zero(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
  }
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return 0;
  return value;
}

std::string fixed_text(double value, int places) {
  // to_chars never consults the locale, unlike printf.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, places);
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

}  // namespace rig::host
