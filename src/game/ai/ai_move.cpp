// The step move of things that walk or are pushed: along a yaw, up a step and down to the floor.
#include <cmath>

#include "game/ai/ai_services.h"

namespace {

constexpr float STEP_HEIGHT = 18.0f;
constexpr float CHARACTER_STEP_CAP = 28.0f;   // a character moves at most this far per call

}  // namespace

bool AI_MoveByYaw(edict_t* ent, float yaw, float distance)
{
    if (!ent->groundentity && !(ent->flags & (ENTFLAG_FLY | ENTFLAG_SWIMMING)))
        return false;
    bool character = G_IsCharacter(ent);
    if (character && distance > CHARACTER_STEP_CAP)
        distance = CHARACTER_STEP_CAP;
    float rad = yaw * static_cast<float>(M_PI) / 180.0f;
    int mask = character || ent->clip_as_character ? MASK_CHARACTER : MASK_MONSTERSOLID;

    const float* o = ent->state.origin;
    vec3_t start = {o[0], o[1], o[2] + STEP_HEIGHT};
    vec3_t end = {start[0] + std::cos(rad) * distance, start[1] + std::sin(rad) * distance, start[2]};
    trace_result_t across = gi.trace(start, ent->mins, ent->maxs, end, ent, mask);
    if (across.allsolid || across.startsolid || across.fraction < 1.0f)
        return false;
    vec3_t down = {end[0], end[1], end[2] - 2.0f * STEP_HEIGHT};
    trace_result_t floor = gi.trace(end, ent->mins, ent->maxs, down, ent, mask);
    if (floor.allsolid || floor.startsolid)
        return false;
    if (floor.fraction >= 1.0f) {
        if (!ent->settle_on_landing)
            return false;
        // A pushable prop goes over the edge and falls.
        Vec3_Set(ent->state.origin, end[0], end[1], o[2]);
        ent->movetype = ENTMOVE_FALL;
        ent->landing_sound_due = 1;
        ent->groundentity = nullptr;
        gi.link_entity(ent);
        return true;
    }
    Vec3_Copy(floor.endpos, ent->state.origin);
    gi.link_entity(ent);
    AI_CheckGround(ent);
    return true;
}
