// What the core of the game module uses of the world entities, lights and props.
#pragma once

#include "game/g_local.h"

void G_SelectEntityLights(edict_t* ent);
int G_LightSourceCount();
void G_PublishLightSources();
void G_ClearLightSources();      // the light sources and flares of the last map are gone

// The map the changelevel target left; read once by the next spawn.
extern char g_previous_map[MAX_MAP_NAME];

// Brush movers: the mover core, doors, plats, buttons and trains.
constexpr int MOVER_SOUND_CHANNEL = 10;
constexpr float MOVER_SOUND_ATTENUATION = 3.0f;
// Effects bits of brush entities: the client cycles all the frames of their textures, or fast.
constexpr int EF_ANIM_ALL = 0x1000;
constexpr int EF_ANIM_FAST = 0x2000;
// Spawn flag of the lights and the rotating light: it starts switched off.
constexpr int LIGHT_START_OFF = 1;
// Bits of activate_flags.
enum : int32_t {
    ACTIVATE_REQUIRED = 1,   // only the player's activate key uses it
    ACTIVATE_PRESSED = 2,    // the activate key pressed it just now
};
// Sets the brush model and the size the travel is measured on.
void mover_set_brush_model(edict_t* ent);
// Length of the brush along a direction, less the lip left showing.
float mover_travel(const vec3_t dir, const vec3_t size, float lip);
// The speed keys with their defaults (accel and decel take the speed) into the mover record.
void mover_read_speeds(edict_t* ent, float default_speed, float default_wait);
void mover_cruise(edict_t* ent);
// A linear move; `cruise` runs the constant-speed path (rotating trains bring their own).
void mover_move_to(edict_t* ent, const vec3_t dest, ent_think_fn endfunc, ent_think_fn cruise = mover_cruise);
void mover_turn_to(edict_t* ent, ent_think_fn endfunc);
void mover_accel_think(edict_t* ent);
void mover_last_step(edict_t* ent);
void mover_arrive(edict_t* ent);
// A player who stepped off the mover before it stopped: the ride's nodes where he got off and
// where he got on (boarded, with the mover back where the ride began). Answers the landing
// node, -1 when the ride left none.
int mover_rider_stepped_off(edict_t* ent, edict_t* rider, const vec3_t boarded);
void mover_set_portals(edict_t* ent, int open);
// The trigger around a mover team (the master and the members after it), wider by `widen` in
// x and y, owned by the master.
edict_t* mover_spawn_team_trigger(edict_t* master, float widen, ent_touch_fn touch);
void mover_sound(edict_t* ent, int sound);
void mover_start_sounds(edict_t* ent);           // start sound and loop (masters only)
void mover_end_sounds(edict_t* ent, int sound);  // end sound, loop off (masters only)
void mover_crush(edict_t* mover, edict_t* other);
void G_ExplodeAndFree(edict_t* ent);
// Breakables and gibs. Props exist in deathmatch only while dm_props and props allow them.
bool G_PropsAllowed();
void explosive_shatter(edict_t* self, edict_t* inflictor, edict_t* attacker);
// A breakable that shatters when it dies: a character's step it blocks breaks it.
bool G_IsBreakable(const edict_t* ent);
void func_explosive(edict_t* ent);
void misc_gib_arm(edict_t* ent);
void misc_gib_head(edict_t* ent);
void misc_gib_leg(edict_t* ent);
void misc_explobox(edict_t* ent);
// Callbacks that only restored older saved games hold.
void glass_shatter_die(edict_t* self, edict_t* inflictor, edict_t* attacker, int damage, float* point, int part,
                       int object);
void landed_gib_touch(edict_t* self, edict_t* other, plane_t* plane, cm_surface_t* surf);
void door_team_sync_speeds(edict_t* ent);
void door_on_blocked(edict_t* self, edict_t* other);
void door_on_use(edict_t* self, edict_t* other, edict_t* activator);
void door_open(edict_t* self, edict_t* activator);
void door_close(edict_t* self);
void door_spawn_trigger(edict_t* self);
void door_message_on_touch(edict_t* self, edict_t* other, plane_t* plane, cm_surface_t* surf);
void func_door_secret(edict_t* ent);
void plat_go_down_on_use(edict_t* self, edict_t* other, edict_t* activator);
void button_on_use(edict_t* self, edict_t* other, edict_t* activator);
void train_resume(edict_t* self);
void train_find(edict_t* self);
void train_on_use(edict_t* self, edict_t* other, edict_t* activator);
void func_door(edict_t* ent);
void func_door_rotating(edict_t* ent);
void func_plat(edict_t* ent);
void func_button(edict_t* ent);
void func_train(edict_t* ent);
void func_train_rotating(edict_t* ent);
void door_on_die(edict_t* self, edict_t* inflictor, edict_t* attacker, int damage, float* point, int part,
                 int object);
void func_subdoor_base(edict_t* ent);
void func_subdoor_handle1(edict_t* ent);
void func_subdoor_handle2(edict_t* ent);
void func_lift(edict_t* ent);
void path_corner(edict_t* ent);
void trigger_elevator(edict_t* ent);
void func_rotating(edict_t* ent);
void func_conveyor(edict_t* ent);
void func_killbox(edict_t* ent);
void func_timer(edict_t* ent);
void func_water(edict_t* ent);
void func_object_repair(edict_t* ent);
void rotating_light(edict_t* ent);
void timer_fire(edict_t* self);   // target firing adds no delay of its own to a timer
