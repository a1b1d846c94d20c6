/*
 * Finds installed Steam games by reading Steam's text files under the user's home:
 * libraryfolders.vdf lists extra library folders, and each appmanifest_*.acf in a library's
 * steamapps folder describes one game. quote_pieces splits a line at its quotes so that the key
 * lands in piece 1 and the value in piece 3; acf_value and library_paths both depend on that
 * layout. steam_games skips libraries that same_path treats as equal and manifests whose appid has
 * already been seen, then orders the games by a lower-case key from lower_case. Non-ASCII case
 * comes from the C.UTF-8 locale, and two special mappings are handled by hand.
 */
#include "gaming/steam.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unordered_map>

#include "host/process.hpp"

namespace fs = std::filesystem;

namespace rig {

namespace {

// The pieces of a line split at every double quote that is not escaped. Inside quotes
// (the odd pieces) Steam's escapes are undone: \" and \\ for a quote and a backslash, \n, \t
// and \r for a line feed, a tab and a carriage return; a backslash before anything else
// stays as it is.
std::vector<std::string> quote_pieces(std::string_view line) {
  // The first piece holds the text before the first quote. For "appid"<tabs>"440" the pieces are
  // empty, appid, the tabs, 440 and empty: five pieces, with the key at 1 and the value at 3.
  std::vector<std::string> pieces(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      pieces.emplace_back();
      quoted = !quoted;
      continue;
    }
    // An escape is read only inside quotes and only when another character follows, so a trailing
    // backslash, or one before an unlisted letter as in C:\x, is kept as written.
    if (quoted && c == '\\' && i + 1 < line.size()) {
      char undone = 0;
      switch (line[i + 1]) {
        case '"': undone = '"'; break;
        case '\\': undone = '\\'; break;
        case 'n': undone = '\n'; break;
        case 't': undone = '\t'; break;
        case 'r': undone = '\r'; break;
        default: break;
      }
      if (undone != 0) {
        pieces.back().push_back(undone);
        ++i;
        continue;
      }
    }
    pieces.back().push_back(c);
  }
  return pieces;
}

// An unsigned 64-bit decimal with an optional leading '+'; anything else is no number.
std::optional<std::uint64_t> manifest_number(std::string_view text) {
  // The '+' is removed here because from_chars rejects it; a '-', trailing text such as "12a", or
  // a value above 2^64-1 gives no number.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// The text counts as valid when utf8_lossy returns it unchanged.
bool valid_utf8(std::string_view bytes) { return host::utf8_lossy(bytes) == bytes; }

// The parts of a path that matter when comparing: the root, then every named component;
// empty components (doubled or trailing separators) and "." after the start are left out.
std::vector<std::string_view> path_components(std::string_view path) {
  // For example "/a//b/./" gives "/", "a", "b", and "./games" gives ".", "games". So "/a/b" and
  // "/a//b/" compare equal, but ".." and symbolic links are not resolved.
  std::vector<std::string_view> parts;
  bool first = true;
  if (!path.empty() && path.front() == '/') {
    parts.push_back("/");
    first = false;
  }
  while (!path.empty()) {
    auto at = path.find('/');
    std::string_view piece = path.substr(0, at);
    // "." counts only where it starts a relative path ("./games" differs from "games").
    if (!piece.empty() && (piece != "." || first)) parts.push_back(piece);
    first = false;
    if (at == std::string_view::npos) break;
    path.remove_prefix(at + 1);
  }
  return parts;
}

locale_t utf8_locale() {
  // The locale is created once, on first use, and kept for the whole process; if C.UTF-8 cannot be
  // created it is null, and the helpers below then handle only ASCII.
  static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

char32_t simple_lower(char32_t c) {
  // ASCII skips the locale, so plain names lower-case the same way whether or not C.UTF-8 exists.
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  locale_t locale = utf8_locale();
  if (locale == static_cast<locale_t>(0)) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale));
}

// A character is cased when it is upper or lower case, or when either case mapping changes it;
// with no locale, only the ASCII letters count.
bool is_cased(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  locale_t locale = utf8_locale();
  if (locale == static_cast<locale_t>(0)) return false;
  auto w = static_cast<wint_t>(c);
  return iswupper_l(w, locale) || iswlower_l(w, locale) || towlower_l(w, locale) != w ||
         towupper_l(w, locale) != w;
}

// Marks and punctuation that a word's case ignores (apostrophes, combining accents...).
bool is_case_ignorable(char32_t c) {
  switch (c) {
    case 0x27: case 0x2E: case 0x3A: case 0x5E: case 0x60: case 0xA8: case 0xAD: case 0xAF:
    case 0xB4: case 0xB7: case 0xB8: case 0x2018: case 0x2019: case 0x2024: case 0x2027:
      return true;
    default:
      break;
  }
  return (c >= 0x300 && c <= 0x36F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F);
}

// The input goes through utf8_lossy first. After that the lead byte alone sets the sequence
// length, and the k bound stops at the end of the text if a sequence is cut short. For example, C3
// A9 gives (0x03<<6)|0x29 = 0xE9.
std::u32string decode_utf8(std::string_view text) {
  std::string valid = host::utf8_lossy(text);
  std::u32string out;
  const auto* s = reinterpret_cast<const unsigned char*>(valid.data());
  size_t n = valid.size(), i = 0;
  while (i < n) {
    unsigned char c = s[i];
    char32_t cp;
    size_t len;
    if (c < 0x80) cp = c, len = 1;
    else if (c < 0xE0) cp = c & 0x1F, len = 2;
    else if (c < 0xF0) cp = c & 0x0F, len = 3;
    else cp = c & 0x07, len = 4;
    for (size_t k = 1; k < len && i + k < n; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

}  // namespace

// Returns the value from the first line in file order whose first quoted piece equals `key`, at
// any nesting depth, with a case-sensitive match. Brace and blank lines are skipped, and a section
// header such as "AppState" splits into only three pieces, so it is passed over.
std::optional<std::string> acf_value(std::string_view acf_text, std::string_view key) {
  for (auto raw : host::split_lines(acf_text)) {
    auto line = host::trim(raw);
    if (line.empty() || line.front() != '"') continue;
    auto pieces = quote_pieces(line);
    if (pieces.size() >= 4 && pieces[1] == key) return std::move(pieces[3]);
  }
  return std::nullopt;
}

// Takes the value of every line that starts with a quoted "path", in file order and including
// duplicates; steam_games removes the repeats.
std::vector<std::string> library_paths(std::string_view vdf_text) {
  std::vector<std::string> paths;
  for (auto raw : host::split_lines(vdf_text)) {
    auto line = host::trim(raw);
    if (!line.starts_with("\"path\"")) continue;
    auto pieces = quote_pieces(line);
    if (pieces.size() >= 4) paths.push_back(std::move(pieces[3]));
  }
  return paths;
}

// Equal means equal component lists, so the comparison never touches the filesystem.
bool same_path(std::string_view a, std::string_view b) { return path_components(a) == path_components(b); }

// Works on code points; U+0130 is the only character that becomes two of them, so the key can be
// longer than the decoded name.
std::u32string lower_case(std::string_view utf8) {
  std::u32string text = decode_utf8(utf8);
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c == 0x130) {
      // Capital I with dot above lower-cases to two code points.
      out.push_back(U'i');
      out.push_back(0x307);
    } else if (c == 0x3A3) {
      // A capital sigma ending a word becomes the final form.
      auto before = [&] {
        for (size_t j = i; j-- > 0;) {
          if (is_case_ignorable(text[j])) continue;
          return is_cased(text[j]);
        }
        return false;
      }();
      auto after = [&] {
        for (size_t j = i + 1; j < text.size(); ++j) {
          if (is_case_ignorable(text[j])) continue;
          return is_cased(text[j]);
        }
        return false;
      }();
      out.push_back(before && !after ? char32_t{0x3C2} : char32_t{0x3C3});
    } else {
      out.push_back(simple_lower(c));
    }
  }
  return out;
}

// Compares code point values rather than using a locale's collation, so "é" (0xE9) sorts after "z"
// (0x7A).
bool name_before(const std::string& a, const std::string& b) { return lower_case(a) < lower_case(b); }

std::vector<SteamGame> steam_games() {
  const char* home = std::getenv("HOME");
  // Without HOME there is nowhere to look, so the list is empty and no error is raised.
  if (home == nullptr) return {};

  // Both usual Steam roots are scanned as libraries themselves, before any folders that
  // libraryfolders.vdf lists.
  const fs::path roots[] = {fs::path(home) / ".steam/steam", fs::path(home) / ".local/share/Steam"};
  std::vector<std::string> libraries;
  for (const auto& root : roots) libraries.push_back(root.string());
  for (const auto& root : roots) {
    auto text = host::read_file(root / "steamapps" / "libraryfolders.vdf", kSteamFileLimit);
    // A file that is missing, larger than kSteamFileLimit, or not valid UTF-8 is skipped.
    if (!text || !valid_utf8(*text)) continue;
    for (auto& path : library_paths(*text)) libraries.push_back(std::move(path));
  }

  std::vector<std::string> scanned;
  std::vector<SteamGame> games;
  std::unordered_map<std::string, size_t> by_appid;
  for (const auto& library : libraries) {
    // A library listed twice, even with different separators, is scanned only once.
    bool seen = std::any_of(scanned.begin(), scanned.end(),
                            [&](const std::string& s) { return same_path(s, library); });
    if (seen) continue;
    scanned.push_back(library);

    std::error_code ec;
    fs::directory_iterator it(fs::path(library) / "steamapps", ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      // A listing error ends the scan of that library but keeps the games found so far.
      if (ec) break;
      std::string file = host::utf8_lossy(it->path().filename().native());
      if (!file.starts_with("appmanifest_") || !file.ends_with(".acf")) continue;
      auto text = host::read_file(it->path(), kSteamFileLimit);
      if (!text || !valid_utf8(*text)) continue;
      auto appid = acf_value(*text, "appid");
      auto name = acf_value(*text, "name");
      if (!appid || !name) continue;
      // When an appid appears in two libraries, the first in scan order wins, and the two roots
      // come first.
      if (by_appid.contains(*appid)) continue;

      SteamGame game;
      game.appid = *appid;
      game.name = *name;
      game.installdir = acf_value(*text, "installdir").value_or("");
      // Size and last-played stay empty when they are missing or not a plain unsigned decimal.
      if (auto size = acf_value(*text, "SizeOnDisk")) game.size_on_disk = manifest_number(*size);
      if (auto played = acf_value(*text, "LastPlayed")) game.last_played = manifest_number(*played);
      by_appid.emplace(game.appid, games.size());
      games.push_back(std::move(game));
    }
  }

  // Compare precomputed keys; lower-casing inside the comparator would redo it n log n times.
  std::vector<std::pair<std::u32string, size_t>> order;
  order.reserve(games.size());
  for (size_t i = 0; i < games.size(); ++i) order.emplace_back(lower_case(games[i].name), i);
  // A stable sort keeps games whose lower-cased names are equal in the order they were found.
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<SteamGame> sorted;
  sorted.reserve(games.size());
  for (const auto& [key, index] : order) sorted.push_back(std::move(games[index]));
  return sorted;
}

Json to_json(const SteamGame& game) {
  Json j = Json::object();
  j["appid"] = game.appid;
  j["name"] = game.name;
  j["installdir"] = game.installdir;
  // A missing number becomes JSON null rather than 0.
  j["sizeOnDisk"] = game.size_on_disk ? Json(*game.size_on_disk) : Json(nullptr);
  j["lastPlayed"] = game.last_played ? Json(*game.last_played) : Json(nullptr);
  return j;
}

}  // namespace rig
