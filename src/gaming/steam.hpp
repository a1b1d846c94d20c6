#pragma once
// The installed Steam games.
#include <vector>

#include "host/common.hpp"

namespace rig {

struct SteamGame {};

std::vector<SteamGame> steam_games();
Json to_json(const SteamGame& game);

}  // namespace rig
