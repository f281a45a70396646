// The sample game's death-match arena: halls on two floors joined by corridors, a stairway
// and a lift, a pool of water in the middle room, a window to the sky, lamps whose floors are
// lit brighter than the rest, weapons, ammunition, armour and health, and a spawn spot in
// every room, out of the sight of the two gangs, each in its hall behind a turf marker at
// each door. The rooms and a walking route through them are part of the description, so
// that the tests walk the map as it was meant.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "tools/lib/bsp_writer.h"

struct arena_room_t {
    const char* name;
    std::array<float, 3> mins, maxs;   // the room's empty inside
};

// The rooms, west hall first; every one holds a deathmatch spawn spot.
const std::vector<arena_room_t>& Tool_ArenaRooms();

// A walk that reaches every room from the first and comes back, each room from each other one
// on the way: points on the floors (z is the floor's height) in walking order, each in sight of
// the one before along a line a player can walk (the stairway climbs in a straight run).
struct arena_waypoint_t {
    float x, y, z;
    const char* room;   // the room the point lies in, or nullptr for a corridor or the stairway
};
const std::vector<arena_waypoint_t>& Tool_ArenaRoute();

// The lamps: the light entities' origins, each above a floor patch lit brighter (kArenaLampLight)
// than the rest of the arena (kArenaAmbient).
constexpr float kArenaLampLight = 230;
constexpr float kArenaAmbient = 70;
const std::vector<std::array<float, 3>>& Tool_ArenaLamps();

bsp_scene_t Tool_ArenaScene();
