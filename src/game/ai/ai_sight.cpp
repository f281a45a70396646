// The geometric tests every AI decision rests on: eye-to-eye sight through see-through things,
// the plain line of sight, the wide and narrow facing cones, a direction aimed at someone, the
// side another stands on, and whether a box fits at a spot. They change nothing, except that a
// dead observer's eye may be raised to see over its own body.
#include <cmath>

#include "game/ai/ai_local.h"

namespace {

constexpr float VIEW_CONE_DOT = 0.2f;
constexpr float STEEP_SIGHT = 0.8f;        // a line steeper than this is never seen along
constexpr float SIGHT_ARRIVED = 14.0f;     // less than this left of the line counts as seen
constexpr int CONTENTS_SEE_THROUGH = 0x80;
constexpr int SURF_SEE_THROUGH = 0x1000;
constexpr int CONTENTS_SPECIAL_GLASS = 0x10000000 | CONTENTS_WINDOW;
constexpr int DEAD_EYE_LOW = 31, DEAD_EYE_RAISED = 32;

bool SeeThrough(const edict_t* observer, const trace_result_t& tr)
{
    if (tr.ent && tr.ent != g_edicts && (tr.ent->state.render_flags2 & RF2_SHOT_PERMEABLE))
        return true;
    if (tr.surface && (tr.surface->flags & SURF_SEE_THROUGH))
        return true;
    if (tr.contents & CONTENTS_SEE_THROUGH)
        return true;
    return (observer->aiflags & AIFL_SCRIPTED) && (tr.contents & CONTENTS_SPECIAL_GLASS) == CONTENTS_SPECIAL_GLASS;
}

}  // namespace

int AI_CanSee(edict_t* o, edict_t* t, int mode)
{
    if (!o || !t)
        return 0;
    int mask = mode ? 0x2010003 : 3;
    vec3_t mins = {0, 0, 0}, maxs = {0, 0, 0};
    if (mode) {
        float h = o->attack_range == 384 ? 12 : 8, v = o->attack_range == 384 ? 12 : 4;
        Vec3_Set(mins, -h, -h, -v);
        Vec3_Set(maxs, h, h, v);
    }
    for (;;) {
        vec3_t start, end, dir;
        Vec3_Copy(o->state.origin, start);
        start[2] += static_cast<float>(o->eye_height - 8 * mode);
        Vec3_Copy(t->state.origin, end);
        end[2] += static_cast<float>(t->eye_height - 8 * mode);
        Vec3_Subtract(end, start, dir);
        float length = Vec3_MakeUnit(dir);
        if (std::fabs(dir[2]) > STEEP_SIGHT)
            return 0;
        trace_result_t tr = gi.trace(start, mins, maxs, end, o, mask);
        // The restarts are bounded by the 12-unit steps the line's length holds: a trace that
        // makes no headway (inside a thick see-through brush) cannot loop for ever.
        float remaining = length;
        int restarts_left = static_cast<int>(std::ceil(length / SIGHT_STEP)) + SIGHT_STEP_MARGIN;
        while (tr.fraction < 1.0f && tr.ent != t && SeeThrough(o, tr)) {
            remaining -= tr.fraction * length;
            if (remaining < SIGHT_ARRIVED)
                return 1;
            if (--restarts_left < 0)
                return 0;
            vec3_t restart;
            Vec3_MA(tr.endpos, SIGHT_STEP, dir, restart);
            tr = gi.trace(restart, mins, maxs, end, o, mask);
        }
        if (tr.ent == t || tr.fraction >= 1.0f)
            return 1;
        if (o->dead_state && o->eye_height <= DEAD_EYE_LOW) {
            o->eye_height = DEAD_EYE_RAISED;
            continue;
        }
        return 0;
    }
}

int AI_ClearLineOfSight(const edict_t* o, const edict_t* t)
{
    vec3_t start, end, zero = {0, 0, 0};
    Vec3_Copy(o->state.origin, start);
    start[2] += static_cast<float>(o->eye_height);
    Vec3_Copy(t->state.origin, end);
    end[2] += static_cast<float>(t->eye_height);
    trace_result_t tr = gi.trace(start, zero, zero, end, const_cast<edict_t*>(o), 25);
    return tr.fraction >= 1.0f;
}

int AI_InViewCone(const edict_t* observer, const edict_t* other)
{
    vec3_t forward, dir;
    Vec3_AnglesToAxes(observer->state.angles, forward, nullptr, nullptr);
    Vec3_Subtract(other->state.origin, observer->state.origin, dir);
    Vec3_MakeUnit(dir);
    return Vec3_Dot(forward, dir) > VIEW_CONE_DOT;
}

int AI_FacesClosely(const edict_t* o, const edict_t* t)
{
    vec3_t flat = {0, o->state.angles[1], o->state.angles[2]}, forward, d;
    Vec3_AnglesToAxes(flat, forward, nullptr, nullptr);
    Vec3_Subtract(t->state.origin, o->state.origin, d);
    d[2] = 0;
    float length = Vec3_MakeUnit(d);
    float k = length < 1024 ? (1 - length / 1024) * 0.1f : 0;
    return Vec3_Dot(forward, d) > 0.98f - k;
}

int AI_NoiseAimedAt(const vec3_t angles, const edict_t* o, const edict_t* t)
{
    vec3_t forward, u;
    Vec3_AnglesToAxes(angles, forward, nullptr, nullptr);
    Vec3_Subtract(t->state.origin, o->state.origin, u);
    Vec3_MakeUnit(u);
    return Vec3_Dot(forward, u) > 0.98f;
}

int AI_SideOf(const edict_t* e, const edict_t* t)
{
    vec3_t right, rp, lp, dr, dl;
    Vec3_AnglesToAxes(e->state.angles, nullptr, right, nullptr);
    Vec3_MA(e->state.origin, 16, right, rp);
    Vec3_MA(e->state.origin, -16, right, lp);
    Vec3_Subtract(t->state.origin, rp, dr);
    Vec3_Subtract(t->state.origin, lp, dl);
    float diff = Vec3_Magnitude(dr) - Vec3_Magnitude(dl);
    return diff < -8 ? 2 : diff > 8 ? 1 : 0;
}

int AI_SpotIsClear(const vec3_t point, const vec3_t mins, const vec3_t maxs, edict_t* ent, int mask)
{
    trace_result_t tr = gi.trace(point, mins, maxs, point, ent, mask);
    return !tr.allsolid;
}
