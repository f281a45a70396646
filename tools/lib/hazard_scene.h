// The hazard room of the sample game: a tall room whose one deathmatch spot hangs high in the
// air over the floor (a drop no one survives) and whose other hangs over a deep lava pool.
#pragma once

#include "tools/lib/bsp_writer.h"

constexpr float HAZARD_DROP_HEIGHT = 2400;   // the drop spot's height above the floor
constexpr float HAZARD_LAVA_DEPTH = 96;      // deep enough to cover a standing player's eyes

bsp_scene_t Tool_HazardRoomScene();
