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

// The plat room (maps/navplat.bsp): a floor in the west, a ledge 128 high in the east, and
// between them a plat (*1) raised to the ledge at the start; a button (*2) on the ledge's face
// well north of the plat (a follower waiting by the one who presses it keeps off the plat)
// sends it down. The players' spot lies in the west inside a follow marker
// (*3) of group 1 that hires the thug of group 1 standing south of it.
constexpr int NAVPLAT_START_X = -700, NAVPLAT_START_Y = 300;
constexpr int NAVPLAT_LEDGE_X = 256, NAVPLAT_LEDGE_Z = 128;
constexpr int NAVPLAT_PLAT_X0 = 128, NAVPLAT_PLAT_X1 = 254, NAVPLAT_PLAT_HALF = 64;   // its footprint
constexpr int NAVPLAT_BUTTON_X = 240;   // the button's west face
constexpr int NAVPLAT_FAR_X = 800;      // the walk ends here, on the ledge
bsp_scene_t Tool_NavPlatScene();
