// Fires that send their flames ten times a second, rain and snow clouds that describe their
// volume to every client once, the black box, and the seated bums with their idle and action
// loops.
#include <cmath>
#include <cstdlib>

#include "game/g_save.h"
#include "game/player/p_services.h"
#include "game/scenery/sc_local.h"
#include "game/world/w_triggers.h"

void light_fire_think(edict_t* self);
void elements_raincloud_think(edict_t* self);
void elements_snowcloud_think(edict_t* self);
void cast_buma_idle(edict_t* self);
void cast_buma_act(edict_t* self);
void cast_bumb_idle(edict_t* self);
void cast_bumb_act(edict_t* self);

namespace {

constexpr float MAX_OPACITY = 10.0f;        // alphalevel is in tenths
constexpr int DEFAULT_DENSITY = 400;        // drops or flakes of a cloud without fxdensity
constexpr int MAX_DENSITY = 1000;
constexpr int TE_FIRE = TE_SMOKE_PUFF;      // position, byte size, byte opacity
constexpr int TE_CLOUD_RAIN = 38;           // the five-short form: its last short is firetype
constexpr int TE_CLOUD_SNOW = 37;
constexpr float CLOUD_DELAY = 1.0f;
constexpr float BLACK_BOX_HALF = 250.0f;

void FireSpawn(edict_t* ent, int size)
{
    if (ent->alphalevel > MAX_OPACITY)
        ent->alphalevel = MAX_OPACITY;
    ent->firetype = size;
    ent->think = light_fire_think;
    ent->think_time = level.level_time + FRAMETIME;
    gi.link_entity(ent);
    G_AddLightSource(ent);
}

void CloudSpawn(edict_t* ent, ent_think_fn think)
{
    if (!Prop_Gate(ent))
        return;
    if (!ent->model || !*ent->model) {
        gi.game_log("%s without a model at %s\n", ent->classname, G_VecToText(ent->state.origin));
        ED_Release(ent);
        return;
    }
    ent->solid = ENTSOLID_BRUSH;
    ent->movetype = ENTMOVE_STATIC;
    gi.set_model(ent, ent->model);
    gi.link_entity(ent);
    ent->server_flags |= SVFLAG_NOT_SENT;
    ent->think = think;
    ent->think_time = level.level_time + CLOUD_DELAY;
}

// The volume's message: the point inside its corner, the density and the extents.
void CloudMessage(edict_t* ent, int kind, bool with_type)
{
    int extent[3];
    vec3_t point;
    for (int i = 0; i < 3; i++) {
        extent[i] = std::abs(static_cast<int>(std::trunc(ent->mins[i] - ent->maxs[i]))) - 2;
        point[i] = ent->mins[i] + static_cast<float>(extent[i] >> 1);
    }
    if (ent->fxdensity == 0)
        ent->fxdensity = DEFAULT_DENSITY;
    else if (ent->fxdensity > MAX_DENSITY)
        ent->fxdensity = MAX_DENSITY;
    gi.msg_byte(svc_temp_entity);
    gi.msg_byte(kind);
    gi.msg_position(point);
    gi.msg_short(ent->fxdensity);
    for (int e : extent)
        gi.msg_short(e);
    if (with_type)
        gi.msg_short(ent->firetype);
    gi.multicast(point, MC_ALL_RELIABLE);
}

void BumSpawn(edict_t* ent, int frame, ent_think_fn think)
{
    if (deathmatch->value != 0 && !G_AnyCastEnabled()) {
        ED_Release(ent);
        return;
    }
    Prop_ClearParts(ent);
    Prop_AddPart(ent, 0, "models/actors/bum_seg/parta.mdx");
    Prop_AddPart(ent, 2, "models/actors/bum_seg/partb.mdx");
    ent->state.render_flags2 |= RF_DIRECTIONAL_LIT;
    Vec3_Set(ent->mins, -16, -30, -25);
    Vec3_Set(ent->maxs, 43, 31, 13);
    ent->solid = ENTSOLID_BOX;
    ent->movetype = ENTMOVE_STATIC;
    ent->health = 100;
    ent->mass = 100;
    ent->gib_health = -40;
    ent->state.frame = frame;
    gi.link_entity(ent);
    ent->think = think;
    ent->think_time = level.level_time + 2 * FRAMETIME;
}

// One bum think: the frame runs up to its limit; at the limit it goes back to the loop's first
// frame, and an idle loop turns to the action with a mumble on about one check in ten.
void BumStep(edict_t* self, int first, int limit, ent_think_fn next, bool idle)
{
    self->think_time = level.level_time + FRAMETIME;
    if (self->state.frame < limit) {
        self->state.frame++;
        return;
    }
    self->state.frame = first;
    if (!idle) {
        self->think = next;
        return;
    }
    float r = static_cast<float>(G_Rand()) / 32767.0f;
    if (r < 0.1f) {
        self->think = next;
        gi.entity_sound(self, 2, gi.sound_index("actors/bum/bum.wav"), 1.0f, 3.0f, 0);
    }
}

}  // namespace

void light_fire_think(edict_t* self)
{
    self->think_time = level.level_time + FRAMETIME;
    gi.msg_byte(svc_temp_entity);
    gi.msg_byte(TE_FIRE);
    gi.msg_position(self->state.origin);
    gi.msg_byte(self->firetype);
    gi.msg_byte(G_TruncatedByte(self->alphalevel));
    gi.multicast(self->state.origin, MC_SEE);
}

void light_fire_esm(edict_t* ent) { FireSpawn(ent, 8); }
void light_fire_sm(edict_t* ent) { FireSpawn(ent, 16); }
void light_fire_med(edict_t* ent) { FireSpawn(ent, 24); }
void light_fire_lg(edict_t* ent) { FireSpawn(ent, 32); }

void elements_raincloud_think(edict_t* self) { CloudMessage(self, TE_CLOUD_RAIN, true); }
void elements_snowcloud_think(edict_t* self) { CloudMessage(self, TE_CLOUD_SNOW, false); }
void elements_raincloud(edict_t* ent) { CloudSpawn(ent, elements_raincloud_think); }
void elements_snowcloud(edict_t* ent) { CloudSpawn(ent, elements_snowcloud_think); }

void black_box(edict_t* ent)
{
    if (deathmatch->value != 0 && !G_ModernEntities()) {
        ED_Release(ent);
        return;
    }
    ent->solid = ENTSOLID_BOX;
    ent->movetype = ENTMOVE_STATIC;
    ent->model = G_CopyToLevel("models/box.mdx");
    ent->state.model_index = gi.model_index(ent->model);
    Vec3_Set(ent->mins, -BLACK_BOX_HALF, -BLACK_BOX_HALF, -BLACK_BOX_HALF);
    Vec3_Set(ent->maxs, BLACK_BOX_HALF, BLACK_BOX_HALF, BLACK_BOX_HALF);
    gi.link_entity(ent);
}

void cast_buma_idle(edict_t* self) { BumStep(self, 0, 17, cast_buma_act, true); }
void cast_buma_act(edict_t* self) { BumStep(self, 0, 74, cast_buma_idle, false); }
void cast_bumb_idle(edict_t* self) { BumStep(self, 75, 117, cast_bumb_act, true); }
void cast_bumb_act(edict_t* self) { BumStep(self, 75, 218, cast_bumb_idle, false); }

void cast_buma(edict_t* ent) { BumSpawn(ent, 0, cast_buma_idle); }
void cast_bumb(edict_t* ent) { BumSpawn(ent, 75, cast_bumb_act); }

// Callbacks a saved entity may hold.
G_SAVED_FUNCTION(light_fire_think);
G_SAVED_FUNCTION(elements_raincloud_think);
G_SAVED_FUNCTION(elements_snowcloud_think);
G_SAVED_FUNCTION(cast_buma_idle);
G_SAVED_FUNCTION(cast_buma_act);
G_SAVED_FUNCTION(cast_bumb_idle);
G_SAVED_FUNCTION(cast_bumb_act);
