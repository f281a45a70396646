// What the core of the game module uses of the weapons: the weapon rows' functions of the
// item list, putting a new weapon in hand, and dropping an item from an entity.
#pragma once

#include "game/g_local.h"

int W_PickupWeapon(edict_t* item, edict_t* player);
void W_UseWeapon(edict_t* player, itemdef_t* item);
void W_DropWeapon(edict_t* player, itemdef_t* item);
void W_WeaponFrame(edict_t* player);
void W_ApplyNewWeapon(edict_t* player);
edict_t* G_DropDeathWeapon(edict_t* ent, const char* classname);
