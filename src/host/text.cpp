/*
 * Helpers that trim, split and repair text read from files and tool output. The trimming and
 * splitting functions return string_views into the caller's text, which must outlive them, and
 * first_nonblank_line builds on split_lines and trim; only utf8_lossy and system_error build new
 * strings.
 */
#include "host/text.hpp"

#include <cstring>

namespace rig::host {

std::string system_error(int errnum) {
  char buffer[256];
  // GNU strerror_r returns the message, which may or may not be in the buffer.
  const char* text = strerror_r(errnum, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

std::string_view trim(std::string_view text) {
  auto is_space = [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // Empty input yields no lines and "\n\n" yields two empty ones; the loop stops once nothing
  // follows the last line feed, which is why a trailing one adds no line.
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::optional<std::string_view> first_nonblank_line(std::string_view text) {
  for (auto line : split_lines(text)) {
    if (!trim(line).empty()) return line;
  }
  return std::nullopt;
}

std::vector<std::string_view> split_trimmed(std::string_view text, char sep) {
  std::vector<std::string_view> pieces;
  // Always yields at least one piece: empty text gives one empty piece, and "a, b," gives "a", "b"
  // and "" because the text after the last separator is pushed too.
  while (true) {
    auto at = text.find(sep);
    pieces.push_back(trim(text.substr(0, at)));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return pieces;
}

std::string utf8_lossy(std::string_view bytes) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size(), i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Length of the sequence and the allowed range of its second byte; a maximal invalid
    // prefix is replaced by one U+FFFD, as the usual lossy decoders do.
    size_t len = 0;
    // lo and hi narrow only the second byte, ruling out overlong forms, surrogates and code points
    // above U+10FFFF; later bytes take the plain continuation range.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) len = 3, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC) len = 3;
    else if (c == 0xED) len = 3, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF) len = 3;
    else if (c == 0xF0) len = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) len = 4, hi = 0x8F;
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t k = 1;
    while (k < len && i + k < n) {
      unsigned char b = s[i + k];
      unsigned char low = (k == 1) ? lo : 0x80, high = (k == 1) ? hi : 0xBF;
      if (b < low || b > high) break;
      ++k;
    }
    // Example: E2 82 then 'A' stops at k = 2, so one U+FFFD replaces both bytes and 'A' is copied
    // next, since i advances only past the bytes that were accepted.
    if (k == len) {
      out.append(bytes.substr(i, len));
    } else {
      out += kReplacement;
    }
    i += k;
  }
  return out;
}

}  // namespace rig::host
