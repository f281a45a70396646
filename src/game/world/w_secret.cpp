// Secret doors: func_door_secret slides sideways (or down), then along its facing, waits and
// comes back by the same two slides. Every slide is a constant-speed move of the mover core.
#include <cmath>

#include "game/g_save.h"
#include "game/world/w_services.h"

namespace {

constexpr int SECRET_SHOOTABLE = 1;     // shootable even with a targetname
constexpr int SECRET_FIRST_LEFT = 2;
constexpr int SECRET_FIRST_DOWN = 4;
constexpr float SECRET_SPEED = 50.0f;
constexpr float SECRET_PAUSE = 1.0f;    // between the two slides

bool AtRest(const edict_t* door)
{
    return door->state.origin[0] == 0 && door->state.origin[1] == 0 && door->state.origin[2] == 0;
}

void Later(edict_t* door, ent_think_fn fn, float delay)
{
    door->think = fn;
    door->think_time = level.level_time + delay;
}

bool ShootableAtRest(const edict_t* door) { return !door->targetname || (door->spawnflags & SECRET_SHOOTABLE); }

}  // namespace

void secret_door_done(edict_t* self)
{
    if (ShootableAtRest(self)) {
        self->health = 0;
        self->damage_mode = 1;
    } else if (self->health_max) {
        self->health = self->health_max;
        self->damage_mode = 1;
    }
    mover_set_portals(self, 0);
}
G_SAVED_FUNCTION(secret_door_done);

void secret_door_move4(edict_t* self)
{
    static const vec3_t rest = {0, 0, 0};
    mover_move_to(self, rest, secret_door_done);
}
G_SAVED_FUNCTION(secret_door_move4);

void secret_door_move3_done(edict_t* self) { Later(self, secret_door_move4, SECRET_PAUSE); }
G_SAVED_FUNCTION(secret_door_move3_done);

void secret_door_move3(edict_t* self) { mover_move_to(self, self->position1, secret_door_move3_done); }
G_SAVED_FUNCTION(secret_door_move3);

void secret_door_move2_done(edict_t* self)
{
    if (self->wait == -1)
        return;   // stays open for good
    Later(self, secret_door_move3, self->wait);
}
G_SAVED_FUNCTION(secret_door_move2_done);

void secret_door_move2(edict_t* self) { mover_move_to(self, self->position2, secret_door_move2_done); }
G_SAVED_FUNCTION(secret_door_move2);

void secret_door_move1_done(edict_t* self) { Later(self, secret_door_move2, SECRET_PAUSE); }
G_SAVED_FUNCTION(secret_door_move1_done);

void secret_door_on_use(edict_t* self, edict_t*, edict_t*)
{
    if (!AtRest(self))
        return;
    mover_move_to(self, self->position1, secret_door_move1_done);
    mover_set_portals(self, 1);
}
G_SAVED_FUNCTION(secret_door_on_use);

void secret_door_on_die(edict_t* self, edict_t*, edict_t* attacker, int, float*, int, int)
{
    self->damage_mode = 0;
    secret_door_on_use(self, attacker, attacker);
}
G_SAVED_FUNCTION(secret_door_on_die);

void secret_door_on_blocked(edict_t* self, edict_t* other)
{
    if (G_IsPlayer(other) || G_IsCharacter(other)) {
        if (level.level_time < self->touch_time)
            return;
        self->touch_time = level.level_time + 0.5f;
    }
    mover_crush(self, other);
}
G_SAVED_FUNCTION(secret_door_on_blocked);

void func_door_secret(edict_t* ent)
{
    ent->mover.start_sound = gi.sound_index("doors/dr1_strt.wav");
    ent->mover.loop_sound = gi.sound_index("doors/dr1_mid.wav");
    ent->mover.end_sound = gi.sound_index("doors/dr1_end.wav");
    ent->movetype = ENTMOVE_PUSHER;
    ent->solid = ENTSOLID_BRUSH;
    mover_set_brush_model(ent);
    ent->blocked = secret_door_on_blocked;
    ent->use = secret_door_on_use;
    if (ShootableAtRest(ent)) {
        ent->health = 0;
        ent->damage_mode = 1;
        ent->die = secret_door_on_die;
    }
    if (ent->dmg == 0)
        ent->dmg = 2;
    if (ent->wait == 0)
        ent->wait = 5;
    ent->mover.speed = ent->mover.accel = ent->mover.decel = SECRET_SPEED;

    vec3_t forward, right, up;
    Vec3_AnglesToAxes(ent->state.angles, forward, right, up);
    Vec3_Clear(ent->state.angles);
    bool down = (ent->spawnflags & SECRET_FIRST_DOWN) != 0;
    float width = std::fabs(Vec3_Dot(down ? up : right, ent->size));
    float length = std::fabs(Vec3_Dot(forward, ent->size));
    if (down) {
        Vec3_MA(ent->state.origin, -width, up, ent->position1);
    } else {
        float side = (ent->spawnflags & SECRET_FIRST_LEFT) ? -1.0f : 1.0f;
        Vec3_MA(ent->state.origin, side * width, right, ent->position1);
    }
    Vec3_MA(ent->position1, length, forward, ent->position2);

    if (ent->health) {
        // Shot to death it opens through the door rules and takes its health back on closing.
        ent->damage_mode = 1;
        ent->die = secret_door_on_die;
        ent->health_max = ent->health;
    } else if (ent->targetname && ent->message) {
        gi.sound_index("misc/talk.wav");
        ent->touch = door_message_on_touch;
    }
    ent->classname = const_cast<char*>("func_door");
    gi.link_entity(ent);
}
