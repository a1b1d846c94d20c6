// Checks of the command line and of what the tools print: strict numbers, the display name,
// paths, and the fan list of nvidia-settings.
#include <climits>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "internal.hpp"

namespace rig::helper {

std::string shown(std::string_view text) {
  std::string out;
  for (char c : text.substr(0, 80)) {
    out += (c >= 0x20 && c <= 0x7e) ? c : '?';
  }
  if (text.size() > 80) out += "...";
  return out;
}

std::string one_line(std::string_view text) {
  std::string out;
  bool space = false;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f || c == ' ') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += static_cast<char>(c);
  }
  return out;
}

std::string_view trim(std::string_view text) {
  const char* blanks = " \t\r\n\f\v";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

std::optional<double> tool_float(std::string_view text) {
  std::string piece(trim(text));
  if (piece.empty()) return std::nullopt;
  for (char c : piece) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+')) return std::nullopt;
  }
  // strtod follows LC_NUMERIC, which stays "C" here: the helper never calls setlocale.
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(piece.c_str(), &end);
  if (errno != 0 || end != piece.c_str() + piece.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

bool parse_unsigned(const std::string& text, long long lo, long long hi, long long& out) {
  if (text.empty() || text.size() > 18) return false;
  if (text.size() > 1 && text[0] == '0') return false;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < lo || value > hi) return false;
  out = value;
  return true;
}

bool parse_signed(const std::string& text, long long lo, long long hi, long long& out) {
  bool negative = !text.empty() && text[0] == '-';
  long long magnitude = 0;
  if (!parse_unsigned(negative ? text.substr(1) : text, 0, LLONG_MAX, magnitude)) return false;
  if (negative && magnitude == 0) return false;  // "-0" is not how a number is written
  long long value = negative ? -magnitude : magnitude;
  if (value < lo || value > hi) return false;
  out = value;
  return true;
}

bool valid_display(const std::string& text) {
  // Only a display of this machine: ":N" or ":N.S". A host part would send the X connection
  // (and the user's authority cookie) elsewhere.
  auto digits = [](std::string_view s, std::size_t max) {
    if (s.empty() || s.size() > max) return false;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  };
  if (text.size() < 2 || text[0] != ':') return false;
  std::string_view rest(text.data() + 1, text.size() - 1);
  auto dot = rest.find('.');
  if (dot == std::string_view::npos) return digits(rest, 4);
  return digits(rest.substr(0, dot), 4) && digits(rest.substr(dot + 1), 2);
}

bool clean_absolute_path(const std::string& text) {
  if (text.size() < 2 || text[0] != '/' || text.size() >= PATH_MAX) return false;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  std::string_view rest(text);
  rest.remove_prefix(1);
  while (true) {
    auto slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

namespace {

// The number in "[KIND:N]" at `at` (which points at the "["), or nothing.
std::optional<unsigned> target_number(std::string_view text, std::size_t at, std::string_view kind) {
  std::string_view rest = text.substr(at);
  if (rest.substr(0, kind.size() + 2) != std::string("[") + std::string(kind) + ":") return std::nullopt;
  rest.remove_prefix(kind.size() + 2);
  unsigned value = 0;
  std::size_t n = 0;
  while (n < rest.size() && n < 6 && rest[n] >= '0' && rest[n] <= '9') value = value * 10 + (rest[n++] - '0');
  if (n == 0 || n >= rest.size() || rest[n] != ']') return std::nullopt;
  return value;
}

}  // namespace

namespace {

// Calls `line_in_gpu0` with every trimmed line of GPU 0's block. Each GPU starts a block with a
// line such as "[0] host:0[gpu:0] (NVIDIA GeForce ...)", or "[0] [gpu:0] (...)" since 510.
template <class Fn>
void each_gpu0_line(std::string_view text, Fn line_in_gpu0) {
  std::optional<unsigned> gpu;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    bool header = line.size() > 2 && line[0] == '[' && line[1] >= '0' && line[1] <= '9';
    if (header) {
      auto at = line.find("[gpu:");
      if (at != std::string_view::npos) {
        gpu = target_number(line, at, "gpu");
        continue;
      }
    }
    if (gpu == 0u) line_in_gpu0(line);
  }
}

}  // namespace

bool gpu0_without_fan(std::string_view text) {
  bool none = false;
  each_gpu0_line(text, [&](std::string_view line) { none = none || line == "Is not connected to any Fan."; });
  return none;
}

std::vector<unsigned> gpu0_fans(std::string_view text) {
  // The block lists the fans connected to that GPU as "host:0[fan:N] (Fan N)" or "[fan:N] (Fan N)".
  std::vector<unsigned> fans;
  each_gpu0_line(text, [&](std::string_view line) {
    for (auto at = line.find("[fan:"); at != std::string_view::npos; at = line.find("[fan:", at + 1)) {
      auto fan = target_number(line, at, "fan");
      if (!fan) continue;
      bool seen = false;
      for (unsigned f : fans) seen = seen || f == *fan;
      if (!seen) fans.push_back(*fan);
    }
  });
  return fans;
}

}  // namespace rig::helper
