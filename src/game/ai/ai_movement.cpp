// The least of the characters' stepping and their lookup by name that the small creatures
// and the cut-scenes need until the characters are built.
#include <cmath>
#include <cstring>

#include "game/ai/ai_services.h"

namespace {

constexpr float STEP_HEIGHT = 18.0f;          // a walker climbs or drops this much per step
constexpr float CHARACTER_STEP_LIMIT = 28.0f; // a character's longest step per call

int StepMask(const edict_t* ent)
{
    return (G_IsCharacter(ent) || ent->clip_as_character) ? MASK_CHARACTER : MASK_MONSTERSOLID;
}

// Flyers and swimmers go straight; a swimmer never leaves the liquid.
bool FlyStep(edict_t* ent, const vec3_t move, int mask)
{
    vec3_t end;
    Vec3_Add(ent->state.origin, move, end);
    trace_result_t tr = gi.trace(ent->state.origin, ent->mins, ent->maxs, end, ent, mask);
    if (tr.allsolid || tr.startsolid || tr.fraction < 1.0f)
        return false;
    if ((ent->flags & ENTFLAG_SWIMMING) && !(ent->flags & ENTFLAG_FLY) && !(gi.point_contents(end) & MASK_LIQUID))
        return false;
    Vec3_Copy(end, ent->state.origin);
    return true;
}

// Walkers step up or down at most a stair's height and never off a ledge; a pushable prop
// carried over an edge goes over it and falls.
bool WalkStep(edict_t* ent, const vec3_t move, int mask, bool* fell)
{
    vec3_t start, end;
    Vec3_Add(ent->state.origin, move, start);
    start[2] += STEP_HEIGHT;
    Vec3_Copy(start, end);
    end[2] -= 2 * STEP_HEIGHT;
    trace_result_t tr = gi.trace(start, ent->mins, ent->maxs, end, ent, mask);
    if (tr.allsolid)
        return false;
    if (tr.startsolid) {
        start[2] -= STEP_HEIGHT;
        tr = gi.trace(start, ent->mins, ent->maxs, end, ent, mask);
        if (tr.allsolid || tr.startsolid)
            return false;
    }
    if (tr.fraction >= 1.0f) {
        if (!ent->settle_on_landing)
            return false;
        vec3_t across = {ent->state.origin[0], ent->state.origin[1], ent->state.origin[2] + STEP_HEIGHT};
        vec3_t over = {start[0], start[1], start[2]};
        trace_result_t side = gi.trace(across, ent->mins, ent->maxs, over, ent, mask);
        if (side.allsolid || side.startsolid || side.fraction < 1.0f)
            return false;
        Vec3_Set(ent->state.origin, start[0], start[1], ent->state.origin[2]);
        ent->movetype = ENTMOVE_FALL;
        ent->landing_sound_due = 1;
        ent->groundentity = nullptr;
        *fell = true;
        return true;
    }
    Vec3_Copy(tr.endpos, ent->state.origin);
    return true;
}

}  // namespace

int AI_MoveByYaw(edict_t* ent, float yaw, float distance)
{
    bool flies = (ent->flags & (ENTFLAG_FLY | ENTFLAG_SWIMMING)) != 0;
    if (!ent->groundentity && !flies)
        return 0;
    if (G_IsCharacter(ent) && distance > CHARACTER_STEP_LIMIT)
        distance = CHARACTER_STEP_LIMIT;
    float rad = yaw * static_cast<float>(M_PI) / 180.0f;
    vec3_t move = {std::cos(rad) * distance, std::sin(rad) * distance, 0};
    int mask = StepMask(ent);
    bool fell = false;
    if (!(flies ? FlyStep(ent, move, mask) : WalkStep(ent, move, mask, &fell)))
        return 0;
    gi.link_entity(ent);
    G_RunTouchingTriggers(ent);
    if (!flies && !fell)
        AI_CheckGround(ent);
    return 1;
}

edict_t* EP_GetCharacter(const char* name)
{
    for (int i = 0; name && i < MAX_CHARACTERS && level.characters[i]; i++) {
        edict_t* c = level.characters[i];
        if (c->in_use && c->health > 0 && c->name && std::strcmp(c->name, name) == 0)
            return c;
    }
    gi.game_log("EP_GetCharacter: couldn't find %s\n", name ? name : "");
    return nullptr;
}
