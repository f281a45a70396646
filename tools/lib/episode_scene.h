// The sample episode (maps/bar_jx1.bsp, the first district's bar): the bar door guard before a
// locked door, cash at the player's spot, a friendly hand to hire behind the door, a plat, a
// parked motorcycle waiting for its battery, and the first district's set pieces (the radio with
// its two ambushers and their marker, the alarm that sends them there).
#pragma once

#include <string>
#include <vector>

#include "tools/lib/bsp_writer.h"
#include "tools/lib/pak_writer.h"

constexpr int EPISODE_PLAYER_X = -400;
constexpr int EPISODE_GUARD_X = -200;
constexpr int EPISODE_START_CASH = 100;
constexpr int EPISODE_HAND_X = 200;
constexpr int EPISODE_HAND_PRICE = 20;
constexpr const char* EPISODE_MAP = "bar_jx1";
bsp_scene_t Tool_EpisodeBarScene();
// The bar's navigation file (navdata/bar_jx1.nav): a chain of nodes from the player's spot
// through the doorway to the plat, each reaching its neighbours.
constexpr int EPISODE_NAV_NODES = 6;
std::string Tool_EpisodeBarNav();
// The bar's own sounds: the radio's crowd, a murmur while it plays and the cheer that rises,
// holds and falls when the ambushers are drawn (sound/world/cheer{low,up,high,down}.wav).
std::vector<pak_file_t> Tool_EpisodeBarSoundFiles();
