// The spinning brush func_rotating: its spawn, axis, speed and start. Using, touching and
// blocking it come with the rest of the world entities.
#include <cstring>

#include "game/world/w_services.h"

namespace {
// These are bits of the spawnflags key and may be combined.
constexpr int ROTATING_START_ON = 1;
constexpr int ROTATING_REVERSE = 2;
constexpr int ROTATING_AXIS_ROLL = 4;
constexpr int ROTATING_AXIS_PITCH = 8;
constexpr int ROTATING_STOP_WHEN_BLOCKED = 32;
constexpr int ROTATING_EFFECT_1 = 64;
constexpr int ROTATING_EFFECT_2 = 128;
}  // namespace

void func_rotating(edict_t* ent)
{
    ent->solid = ENTSOLID_BRUSH;
    // Only the movement type differs here; both kinds are solid brushes.
    ent->movetype = (ent->spawnflags & ROTATING_STOP_WHEN_BLOCKED) ? ENTMOVE_STOPPER : ENTMOVE_PUSHER;
    vec3_t axis = {0, 0, 0};
    // Roll wins when both axis bits are set; with neither, the second angle turns.
    if (ent->spawnflags & ROTATING_AXIS_ROLL)
        axis[2] = 1;
    else if (ent->spawnflags & ROTATING_AXIS_PITCH)
        axis[0] = 1;
    else
        axis[1] = 1;
    // Must come before the start spin is scaled: reversed at speed 100 gives -100.
    if (ent->spawnflags & ROTATING_REVERSE)
        Vec3_Scale(axis, -1.0f, axis);
    // Zero counts as unset, and the default must stand before the start spin reads it.
    if (ent->speed == 0)
        ent->speed = 100;
    if (ent->dmg == 0)
        ent->dmg = 2;
    if (ent->spawnflags & ROTATING_START_ON)
        Vec3_Scale(axis, ent->speed, ent->angular_velocity);
    // The same bit values as EF_ANIM_ALL and EF_ANIM_FAST in w_services.h.
    if (ent->spawnflags & ROTATING_EFFECT_1)
        ent->state.effects |= 0x1000;
    if (ent->spawnflags & ROTATING_EFFECT_2)
        ent->state.effects |= 0x2000;
    if (ent->model)
        gi.set_model(ent, ent->model);
    gi.link_entity(ent);
}
