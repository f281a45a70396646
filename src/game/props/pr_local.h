// The props' shared model: the spawn pattern every prop class follows (deathmatch gate, box,
// MD2 model or MDX parts), the fade-out of broken props, the metal burst, the push step and the
// props' own spawn table.
#pragma once

#include "game/g_local.h"

// The deathmatch gate of the props: false (and the entity freed) when the server refuses props.
bool Prop_Gate(edict_t* ent);
// x and y extents swap when the yaw is exactly 90 or 270.
void Prop_SetBox(edict_t* ent, const vec3_t mins, const vec3_t maxs, bool turns_with_yaw);
void Prop_SetModel(edict_t* ent, const char* md2);
// Empties the eight part records (and the part count) before a prop fills them.
void Prop_ClearParts(edict_t* ent);
// One MDX part in a slot with the entity's skin on every object; bounds from its own file
// unless another file is named.
void Prop_AddPart(edict_t* ent, int slot, const char* mdx, const char* bounds_file = nullptr);
// The spawn record's item key as the prop's contents; a bad key is reported and ignored.
void Prop_ReadItem(edict_t* ent);
// Sets the health, mass and dmg defaults where the keys left 0.
void Prop_Defaults(edict_t* ent, int health, int mass, int dmg);
// Moves the origin to the centre of the linked box (absmin + size / 2).
void Prop_MoveToBoxCentre(edict_t* ent);
// A random point inside the prop's box around the centre: centre + 2 (r - 0.5) size per axis.
void Prop_RandomPoint(const vec3_t centre, const vec3_t size, vec3_t out);

// count pieces of a model thrown from random points of the box around the origin (high: higher and longer).
void Prop_ThrowAround(edict_t* self, const char* model, float speed, int count, bool high);
// The debris-like end of a broken prop: frees it once misstime has run out, fading the last 2 s.
// Answers false when the prop is gone.
bool Prop_FadeTick(edict_t* ent);
// The explosion of a prop: the effect at a point and the sound entity left there.
void Prop_Explosion(edict_t* ent, const vec3_t at);

void props_scrape_stop(edict_t* self);
void props_trashcan_die(edict_t* self, edict_t* inflictor, edict_t* attacker, int damage, float* point,
                        int part, int object);
void props_metal_burst(edict_t* self);
// A plant, vase or breakable model bursts into metal pieces a frame after it dies.
void props_break_die(edict_t* self, edict_t* inflictor, edict_t* attacker, int damage, float* point, int dflags,
                     int cause);
void props_crash_sound(edict_t* self);
// The five metal piece models, registered ahead of a burst.
void Prop_RegisterMetalDebris();
// The 14 metal pieces from the box centre (the prop's origin is put back after).
void Prop_ThrowMetal(edict_t* self);

// Pushing and pulling: answers true when the prop moved.
bool props_push_step(edict_t* self, edict_t* other, plane_t* plane, const char* scrape_sound);

// The props' spawn table, searched after the module's own.
extern const spawnentry_t g_props_spawn_table[];

// One class of the catalogue: its model, box, solid, movement, material and render bits.
enum : int32_t {
    PROW_TURNS = 1,       // the box turns with the yaw
    PROW_SETTLES = 2,     // dropped to the floor 0.2 s after spawning
    PROW_ITEM = 4,        // reads the item key
    PROW_NO_GATE = 8,     // stays in deathmatch whatever the props cvars say
    PROW_STILL_2 = 16,    // spawnflag 2 stops the animation
};
struct prop_row_t {
    const char* classname;
    const char* md2;                       // null for a part-model class
    const char* parts[MAX_MODEL_PARTS];    // by slot; null leaves a slot empty
    float mins[3], maxs[3];
    int32_t flags;                         // PROW_*
    int32_t solid, movetype, material;
    unsigned rf1, rf2;
    int32_t loop_last;                     // last frame of a looping animation, 0 for none
};
const prop_row_t* Prop_Row(const char* classname);
// The spawn pattern of a row up to the model; false when the gate freed the entity.
bool Prop_Spawn(edict_t* ent, const prop_row_t& row);
// The spawn of a class that only stands (or loops) where the map puts it.
void props_catalogued(edict_t* ent);
// Frame loops of the animated classes (with a companion entity in handle stepping along).
void props_loop_think(edict_t* self);

// Families.
void Props_SpawnCrate(edict_t* ent, int size);
void props_crate_bust_32(edict_t* ent);
void props_crate_bust_48(edict_t* ent);
void props_crate_bust_64(edict_t* ent);
void props_ammocrate_bust(edict_t* ent);
void props_trashcanA(edict_t* ent);
void props_trashcan_fall(edict_t* ent);
void props_shelf_fall(edict_t* ent);
void props_shelfB_fall(edict_t* ent);
void props_wall_fall(edict_t* ent);
void props2_breakable(edict_t* ent);
void props2_dead_body(edict_t* ent);
void props2_chair(edict_t* ent);
void props2_shelf_metal_A_fall(edict_t* ent);
void props2_shelf_metal_B_fall(edict_t* ent);
void props_machine(edict_t* ent);
void props_small_breakable(edict_t* ent);
void props_roof_vent(edict_t* ent);
void props_extinguisher(edict_t* ent);
void props_blimp(edict_t* ent);
void props_smoke(edict_t* ent);
void props_steam_machine(edict_t* ent);
void props2_flag(edict_t* ent);
void props2_buoy_animate(edict_t* ent);
void props2_glassed(edict_t* ent);
void props2_pinball_machine(edict_t* ent);
void props2_lighthouse_beam(edict_t* ent);
