// The trigger room of the sample game: the box room with a welcome trigger (it turns a lamp's
// light style off) and a hurting floor on the way from its deathmatch spot along +x, a light
// source and a flare.
#pragma once

#include "tools/lib/bsp_writer.h"

constexpr float TRIGGER_WELCOME_X = 64;    // the welcome trigger spans x 64..128
constexpr float TRIGGER_HURT_X = 160;      // the hurting floor spans x 160..240
constexpr int TRIGGER_HURT_DAMAGE = 5;     // every 0.1 s while inside

bsp_scene_t Tool_TriggerRoomScene();

// The family room: the box room holding one of every trigger, target, marker, clock and light
// class, each set up with the keys it needs, so that the map loads without a set-up message.
// Its welcome trigger spans x 64..128 along +x from the deathmatch spot, as in the trigger room.
bsp_scene_t Tool_FamilyRoomScene();
