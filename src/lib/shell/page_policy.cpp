/*
 * Builds the page's security text: a random style nonce from the kernel, encoded as base64; the
 * Content-Security-Policy that admits only same-origin resources plus that nonce for styles; and
 * the user script that publishes the nonce to the page. The header and window.__rigStyleNonce
 * agree only when both functions are given the same nonce string.
 */
#include "lib/shell/page_policy.hpp"

#include <sys/random.h>

#include <cstdint>

namespace rig::shell {

std::string new_style_nonce() {
  std::uint8_t bytes[16];
  // A short read or a failure yields an empty nonce, which content_security_policy turns into a
  // policy with no nonce at all.
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return {};
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Sixteen bytes make six groups of three (i = 0, 3, ..., 15), and the last group holds a single
  // byte, so the output is 6 × 4 = 24 characters ending in "==".
  for (std::size_t i = 0; i < sizeof bytes; i += 3) {
    // Packs up to three bytes, big-endian, into 24 bits; bytes past the end stay zero.
    std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    if (i + 1 < sizeof bytes) n |= std::uint32_t{bytes[i + 1]} << 8;
    if (i + 2 < sizeof bytes) n |= bytes[i + 2];
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    // Past the end of the input, the third and fourth characters become '=' padding.
    out += i + 1 < sizeof bytes ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < sizeof bytes ? kDigits[n & 63] : '=';
  }
  return out;
}

std::string content_security_policy(std::string_view style_nonce) {
  std::string style = "style-src 'self'";
  // With an empty nonce, style-src stays 'self' only, so run-time <style> elements are blocked.
  if (!style_nonce.empty()) style += " 'nonce-" + std::string(style_nonce) + "'";
  return "default-src 'none'; script-src 'self'; " + style +
         "; font-src 'self'; img-src 'self'; connect-src 'self'; manifest-src 'self'; object-src 'none'; "
         "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

std::string style_nonce_script(std::string_view style_nonce) {
  // The nonce is base64 text, safe inside a double-quoted script string.
  return "Object.defineProperty(window, \"__rigStyleNonce\", { value: \"" + std::string(style_nonce) +
         "\", enumerable: false });";
}

}  // namespace rig::shell
