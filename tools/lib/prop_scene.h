// The props room of the sample game: every props class in one room, with a large potted plant
// in front of the deathmatch spot (a shot along +x strikes it), and box models under every
// model name the props use.
#pragma once

#include <vector>

#include "tools/lib/bsp_writer.h"
#include "tools/lib/pak_writer.h"

constexpr float PROPS_SPOT_X = -448;    // the deathmatch spot, facing +x
constexpr float PROPS_PLANT_X = -320;   // the plant a shot from the spot strikes

bsp_scene_t Tool_PropRoomScene();
std::vector<pak_file_t> Tool_PropModelFiles();
