// The map's triggers, targets, markers, clocks and light entities: their spawn functions (reached
// through the spawn table) and the few callbacks other code compares against.
#pragma once

#include "game/g_local.h"

// Common set-up of the brush trigger volumes.
void trigger_init(edict_t* ent);

// Triggers that fire targets.
void trigger_multiple(edict_t* ent);
void trigger_once(edict_t* ent);
void trigger_relay(edict_t* ent);
void trigger_counter(edict_t* ent);
void trigger_always(edict_t* ent);
void trigger_key(edict_t* ent);
void trigger_unlock(edict_t* ent);
void trigger_motorcycle(edict_t* ent);

// Triggers that act on the body of their toucher.
void trigger_hurt(edict_t* ent);
void trigger_hurt_electric(edict_t* ent);
void trigger_hurt_fire(edict_t* ent);
void trigger_push(edict_t* ent);
void trigger_gravity(edict_t* ent);
void trigger_monsterjump(edict_t* ent);

// Brush, marker and clock entities.
void func_areaportal(edict_t* ent);
void func_wall(edict_t* ent);
void func_object(edict_t* ent);
void func_clock(edict_t* ent);
void target_string(edict_t* ent);
void target_character(edict_t* ent);
void info_null(edict_t* ent);
void info_notnull(edict_t* ent);
void path_corner(edict_t* ent);
void path_corner_cast(edict_t* ent);
void cast_corner_touch(edict_t* self, edict_t* other, plane_t* plane, cm_surface_t* surf);
void misc_teleporter(edict_t* ent);
void misc_teleporter_dest(edict_t* ent);
void misc_alarm(edict_t* ent);

// Targets of level flow, sounds and effects.
void target_changelevel(edict_t* ent);
void target_crosslevel_trigger(edict_t* ent);
void target_crosslevel_target(edict_t* ent);
void target_secret(edict_t* ent);
void target_goal(edict_t* ent);
void target_speaker(edict_t* ent);
void target_temp_entity(edict_t* ent);
void target_splash(edict_t* ent);
void target_explosion(edict_t* ent);
void target_earthquake(edict_t* ent);
void target_blaster(edict_t* ent);
void target_spawner(edict_t* ent);
void target_timer(edict_t* ent);

// Light sources, flares and the light entity family.
void G_AddLightSource(edict_t* ent);
void G_AddLightFlare(edict_t* ent);
void Light_ToggleStyle(edict_t* self, edict_t* other, edict_t* activator);
void light(edict_t* ent);
void junior(edict_t* ent);
void light_bulb(edict_t* ent);
void light_chandelier(edict_t* ent);
void light_deco_sconce(edict_t* ent);
void light_pendant(edict_t* ent);
void light_sconce(edict_t* ent);
void light_mine1(edict_t* ent);
void light_mine2(edict_t* ent);
// The light source record i, for tests and the selection; null beyond the count.
struct lightsource_t {
    vec3_t origin;
    vec3_t color;
    float radius;
    byte style;
};
const lightsource_t* G_LightSource(int i);
int G_LightFlareCount();

// Beams, light ramps, fires and the flamethrower nozzle.
void target_laser(edict_t* ent);
void target_mal_laser(edict_t* ent);
void target_lightramp(edict_t* ent);
void target_fire(edict_t* ent);
void target_flamethrower(edict_t* ent);
