#include "gaming/steam.hpp"

namespace rig {

std::vector<SteamGame> steam_games() { return {}; }
Json to_json(const SteamGame&) { return Json::object(); }

}  // namespace rig
