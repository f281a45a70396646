// The frightened gunman's room (maps/fear.bsp and its node file navdata/fear.nav): a gang
// gunman of little courage and no great health faces the players' spot close by; a wall to
// its north-east hides a spot the navigation graph leads to around the wall's end. Faced with
// a gun, he runs there.
#pragma once

#include <string>

#include "tools/lib/bsp_writer.h"

constexpr int FEAR_GANG = 2;           // the gunman's gang; the nodes lie on its turf
constexpr int FEAR_PROBE_X = -280;     // the players' spot, facing east along y = 0
constexpr int FEAR_GUNMAN_X = -100;    // the gunman, facing west: within 200 of the spot
constexpr int FEAR_COVER_X = 60, FEAR_COVER_Y = 110;   // the node behind the wall
bsp_scene_t Tool_FearRoomScene();
// The room's node file: the gunman's spot, the wall's end and the hidden spot, in a row.
std::string Tool_FearRoomNodes();
