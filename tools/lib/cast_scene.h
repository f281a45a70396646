// The characters' room of the sample game (maps/cast.bsp): one of every character type standing
// in a row across the room and, after a while, explosions at each of them every half second,
// so that each stands, is hurt, dies and leaves its body; the players' spots face the row from
// the west, out of the blasts' reach.
#pragma once

#include "tools/lib/bsp_writer.h"

constexpr float CAST_ROOM_CALM_SECONDS = 3;     // before the first blast
constexpr int CAST_ROOM_BLAST_DAMAGE = 30;
bsp_scene_t Tool_CastRoomScene();

// The gang's turf (maps/turf.bsp): a territory of group 2 over the west half of a room, a gang
// member facing the player's spots across it; an armed player who stays is warned, then attacked.
constexpr int TURF_PLAYER_X = -400;
constexpr int TURF_GANG_DISTANCE = 300;   // within the weapon warning's reach
bsp_scene_t Tool_TurfRoomScene();

// The wall room (maps/navwall.bsp): a wall across the middle from the south side, open only at
// the north end; the player's spot lies south-west of it. A player who walks around the wall
// lays the navigation graph down behind him.
constexpr int NAVWALL_START_X = -300, NAVWALL_START_Y = -300;
constexpr int NAVWALL_GAP_Y = 256;   // the wall ends here; north of it the way is open
bsp_scene_t Tool_NavWallScene();
