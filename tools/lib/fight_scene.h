// The sample game's gang: one fighter of every kind (pistols, pipe, tommygun, shotgun, rocket
// launcher, the seated thug) and a dog, placed by the scenes that hold them. The fight room
// (maps/fight.bsp) puts the gang in front of the players' spot, close enough to attack an armed
// player at once; the arena holds a gang too, spawned in death-match with `dm_cast 1`.
#pragma once

#include <string>
#include <vector>

#include "tools/lib/bsp_writer.h"

struct fight_member_t {
    const char* classname;
    int spawnflags;
    float x, y;            // on the floor, from where the gang stands, for a gang facing west
    const char* dropped;   // the pickup its death leaves; null: none
};
const std::vector<fight_member_t>& Tool_FightGang();

// The gang's entities around (x, y) on a floor at height z, facing `yaw`.
// ahead and across scale the members' places along and across the gang's facing.
std::vector<bsp_entity_t> Tool_FightGangEntities(float x, float y, float z, int yaw, float ahead = 1, float across = 1);

constexpr int FIGHT_PLAYER_X = -420;
bsp_scene_t Tool_FightRoomScene();
