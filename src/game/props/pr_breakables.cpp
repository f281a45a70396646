// Plants and vases that burst into pieces, dead bodies that spill blood and leave their
// contents when shot, and the chairs a player pushes around or pulls.
#include <cstring>

#include "game/g_save.h"
#include "game/player/p_services.h"
#include "game/props/pr_local.h"

namespace {

constexpr int BREAKABLE_HEALTH = 25;
constexpr int BODY_HEALTH = 50;
constexpr int CHAIR_HEALTH = 25;
constexpr int CHAIR_MASS = 400;
constexpr float UNDERWATER_LOOP_DELAY = 0.3f;
constexpr float CHAIR_BURST_DELAY = 0.2f;
constexpr int BLOOD_POINTS = 20;
const vec3_t no_direction = {0, 0, 0};

void props_break_burst(edict_t* self)
{
    self->item = nullptr;   // plants and vases hold nothing
    props_metal_burst(self);
}

void props_body_die(edict_t* self, edict_t*, edict_t*, int, float*, int, int)
{
    const float* o = self->state.origin;
    for (int i = 0; i < BLOOD_POINTS; i++) {
        vec3_t p = {o[0] + static_cast<float>((G_Rand() & 63) - 32), 0, o[2] + 8.0f};
        p[1] = o[1] + static_cast<float>((G_Rand() & 63) - 31);
        gi.msg_byte(svc_temp_entity);
        gi.msg_byte(TE_GIB_BURST);
        gi.msg_position(p);
        gi.msg_direction(no_direction);
        for (int b : {2, 0, 0, 10})
            gi.msg_byte(b);
        gi.multicast(p, MC_SEE);
        gi.msg_byte(svc_temp_entity);
        gi.msg_byte(TE_SPLASH);
        gi.msg_byte(4);
        gi.msg_position(p);
        gi.msg_direction(self->move_dir);
        gi.msg_byte(6);
        gi.multicast(p, MC_SEE);
    }
    if (self->item) {
        G_DropItemEntity(self, self->item);
        self->item = nullptr;
    }
    ED_Release(self);
}

void props2_chair_touch(edict_t* self, edict_t* other, plane_t* plane, cm_surface_t*)
{
    if (!props_push_step(self, other, plane, "world/crate1.wav") && (!other->groundentity || other->groundentity == self))
        return;
    if (self->health <= 0) {
        self->damage_mode = 0;
        self->think = props_metal_burst;
        self->think_time = level.level_time + CHAIR_BURST_DELAY;
        self->activator = nullptr;
    }
}

}  // namespace

void props_break_die(edict_t* self, edict_t*, edict_t*, int, float*, int, int)
{
    self->damage_mode = 0;
    self->think = props_break_burst;
    self->think_time = level.level_time + FRAMETIME;
}

void props2_breakable(edict_t* ent)
{
    if (!Prop_Spawn(ent, *Prop_Row(ent->classname)))
        return;
    if (!ent->health)
        ent->health = BREAKABLE_HEALTH;
    ent->damage_mode = 1;
    ent->die = props_break_die;
    gi.link_entity(ent);
}

void props2_dead_body(edict_t* ent)
{
    if (!Prop_Spawn(ent, *Prop_Row(ent->classname)))
        return;
    bool underwater = std::strcmp(ent->classname, "props2_deadguy_underwater") == 0;
    if (underwater)
        ent->think_time = level.level_time + UNDERWATER_LOOP_DELAY;
    else
        ent->server_flags |= SVFLAG_CORPSE;
    if (!ent->health)
        ent->health = BODY_HEALTH;
    ent->damage_mode = 1;
    ent->die = props_body_die;
    gi.link_entity(ent);
}

void props2_chair(edict_t* ent)
{
    if (!Prop_Spawn(ent, *Prop_Row(ent->classname)))
        return;
    Prop_Defaults(ent, CHAIR_HEALTH, CHAIR_MASS, 0);
    ent->use_pullable = 1;
    ent->no_knockback = 1;
    ent->touch = props2_chair_touch;
    if (std::strcmp(ent->classname, "props2_chair_push") == 0) {
        Prop_RegisterMetalDebris();
        ent->damage_mode = 1;
        ent->die = props_trashcan_die;
    }
    gi.link_entity(ent);
}

G_SAVED_FUNCTION(props_break_burst);
G_SAVED_FUNCTION(props_break_die);
G_SAVED_FUNCTION(props_body_die);
G_SAVED_FUNCTION(props2_chair_touch);
