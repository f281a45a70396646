// The least of the player code the core needs until it is built: the marks left on players, and
// the ragdoll bridge without a plug-in session.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "game/player/p_services.h"
#include "game/g_save.h"

namespace {

void* marks[MAX_MARKS];
int mark_count;

}  // namespace

void G_ClearMarks() { mark_count = 0; }

void G_FreeMarks()
{
    for (int i = 0; i < mark_count; i++)
        std::free(marks[i]);
    mark_count = 0;
}

int G_MarkCount() { return mark_count; }

void G_AddMark(void* mark)
{
    if (mark_count >= MAX_MARKS) {
        std::free(mark);
        return;
    }
    marks[mark_count++] = mark;
}

int MDX_PartBoxes(edict_t* ent, part_box_t* boxes, int capacity)
{
    (void)ent;
    (void)boxes;
    (void)capacity;
    return 0;   // no hit boxes until models carry object bounds for players and characters
}

void G_RagdollNewEntity(edict_t* ent) { (void)ent; }
void G_RagdollReleaseEntity(edict_t* ent) { (void)ent; }

trace_result_t G_TraceWithRagdolls(const vec3_t start, const vec3_t mins, const vec3_t maxs,
                                   const vec3_t end, edict_t* mover, int mask)
{
    return gi.trace(start, mins, maxs, end, mover, mask);
}

int G_RagdollNearestLimbPoint(edict_t* ent, const vec3_t point, vec3_t nearest)
{
    (void)ent;
    (void)point;
    (void)nearest;
    return 0;
}

// Without a ragdoll session no body has limbs: hits are not recorded, deaths are not handed
// over, nothing vetoes a gib, and every limb question falls back to the entity's own box.
void G_RagdollNoteHit(edict_t* target, edict_t* inflictor, const vec3_t dir, const vec3_t point, int damage,
                      int knockback, int dflags, int cause, const vec3_t saved_velocity)
{
    (void)target, (void)inflictor, (void)dir, (void)point, (void)damage, (void)knockback, (void)dflags;
    (void)cause, (void)saved_velocity;
}

void G_RagdollDeath(edict_t* ent, int first) { (void)ent, (void)first; }

void G_RagdollDeathBlast(edict_t* body, edict_t* inflictor, int damage, int dflags, int cause, int first_death)
{
    (void)body, (void)inflictor, (void)damage, (void)dflags, (void)cause, (void)first_death;
}

bool G_RagdollPreventsGib(edict_t* ent)
{
    (void)ent;
    return false;
}

int G_RagdollDamageReach(edict_t* ent, edict_t* inflictor)
{
    (void)ent, (void)inflictor;
    return -1;
}

void G_RagdollEntityOrigin(edict_t* ent, vec3_t out) { Vec3_Copy(ent->state.origin, out); }

int G_RagdollGibCount(edict_t* ent, int count)
{
    (void)ent;
    return count;
}

bool G_RagdollLimbCentre(edict_t* ent, int part, int object, vec3_t out)
{
    (void)ent, (void)part, (void)object, (void)out;
    return false;
}

bool G_RagdollCentreOrigin(edict_t* ent)
{
    (void)ent;
    return false;
}

trace_result_t G_ShotTrace(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
                           edict_t* pass, int mask)
{
    return gi.trace(start, mins, maxs, end, pass, mask);
}


