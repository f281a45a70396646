// What the core of the game module uses of the world entities, lights and props.
#pragma once

#include "game/g_local.h"

void G_SelectEntityLights(edict_t* ent);
int G_LightSourceCount();
void G_PublishLightSources();
void G_ClearLightSources();      // the light sources and flares of the last map are gone
void door_on_blocked(edict_t* self, edict_t* other);
void func_timer_think(edict_t* self);

// The map the changelevel target left; read once by the next spawn.
extern char g_previous_map[MAX_MAP_NAME];
void func_rotating(edict_t* ent);
