// The scenery: cut-scenes and their camera, decorative model entities, props that play an
// animation when used, fires, weather clouds, the black box, the seated bums, fish and rats.
#pragma once

#include "game/g_local.h"
#include "game/props/pr_local.h"   // the props' gate and model parts

// The cut-scene camera: the first player's view while a chain of cameras plays.
void G_CutsceneCameraStart(edict_t* camera);
void G_CutsceneCameraStep(edict_t* camera);
void G_CutsceneCameraJump(edict_t* camera);
void G_CutsceneEnd();
void Player_SetCameraView(edict_t* player, int fov);

// Cut-scene entities and the precache list of their name keys.
void G_PrecacheList(const char* list);
void Cutscene_Start(edict_t* starter);
void Cutscene_Think(edict_t* starter);
void misc_cutscene_camera(edict_t* ent);
void misc_cutscene_trigger(edict_t* ent);
void misc_use_cutscene(edict_t* ent);
void misc_cut_scene(edict_t* ent);

constexpr unsigned RF2_SHADOW_AND_LIT = RF2_SHADOW | RF_DIRECTIONAL_LIT;

// Decorative model entities.
void misc_model(edict_t* ent);
void misc_smoke(edict_t* ent);
void refl(edict_t* ent);
void sfx_beacon(edict_t* ent);
void viewthing(edict_t* ent);
void misc_amb4(edict_t* ent);
void misc_car(edict_t* ent);
void elps(edict_t* ent);
void cast_punk_window(edict_t* ent);
void misc_olvar_bitch(edict_t* ent);
void misc_jeppo_paskel_mdx_pcx(edict_t* ent);
void misc_jeppo_paskel_mdx_tga(edict_t* ent);
void misc_paskelA(edict_t* ent);

// Props that play an animation when used: the classes of one table share a spawn function;
// the exploding truck has its own.
void props_animated(edict_t* ent);
void props2_truck_die(edict_t* ent);

// Fires, weather clouds, the black box and the seated bums.
void light_fire_esm(edict_t* ent);
void light_fire_sm(edict_t* ent);
void light_fire_med(edict_t* ent);
void light_fire_lg(edict_t* ent);
void elements_raincloud(edict_t* ent);
void elements_snowcloud(edict_t* ent);
void black_box(edict_t* ent);
void cast_buma(edict_t* ent);
void cast_bumb(edict_t* ent);

// Fish and rats, placed, hidden until used, or brought by spawners at their nodes.
void props2_fish(edict_t* ent);
void props2_fish_trigger(edict_t* ent);
void props2_fish_spawner(edict_t* ent);
void props2_fish_spawner_node(edict_t* ent);
void props_rat(edict_t* ent);
void props_rat_trigger(edict_t* ent);
void props_rat_spawner(edict_t* ent);
void props_rat_spawner_node(edict_t* ent);
