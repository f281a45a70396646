// The hazard rooms of the sample game: a tall room whose one deathmatch spot hangs high in the
// air over the floor (a drop no one survives) and whose other hangs over a deep lava pool; and
// a room flooded above a player's head, whose one spot lies under water.
#pragma once

#include "tools/lib/bsp_writer.h"

constexpr float HAZARD_DROP_HEIGHT = 2400;   // the drop spot's height above the floor
constexpr float HAZARD_LAVA_DEPTH = 96;      // deep enough to cover a standing player's eyes

bsp_scene_t Tool_HazardRoomScene();

// A room flooded to HAZARD_FLOOD_DEPTH with its one deathmatch spot under water.
constexpr float HAZARD_FLOOD_DEPTH = 256;
bsp_scene_t Tool_FloodedRoomScene();
