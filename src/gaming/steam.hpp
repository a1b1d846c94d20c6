#pragma once
// The installed Steam games.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/common.hpp"

namespace rig {

struct SteamGame {
  std::string appid;
  std::string name;
  std::string installdir;
  std::optional<std::uint64_t> size_on_disk;
  std::optional<std::uint64_t> last_played;
};

// The largest libraryfolders.vdf or app manifest read: Steam writes a few KiB; a larger file
// (a shared game drive is often writable by every user) is skipped like an unreadable one.
inline constexpr std::size_t kSteamFileLimit = 1024 * 1024;

std::vector<SteamGame> steam_games();
Json to_json(const SteamGame& game);

// Readers of Steam's key/value files (libraryfolders.vdf, appmanifest_*.acf).
std::vector<std::string> library_paths(std::string_view vdf_text);
std::optional<std::string> acf_value(std::string_view acf_text, std::string_view key);

// Whether two paths name the same place component by component, without following links.
bool same_path(std::string_view a, std::string_view b);

// The order the games are listed in: names compared after Unicode lower-casing.
bool name_before(const std::string& a, const std::string& b);
// Lower-cases UTF-8 text; returns code points.
std::u32string lower_case(std::string_view utf8);

}  // namespace rig
