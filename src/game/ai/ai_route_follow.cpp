// One step toward the chosen target through the navigation graph: route queries, walking to
// nodes, jumps and climbs, buttons and plats, being stuck, and the fallbacks without a route.
// Least behaviour for now: a plain step toward the target.
#include "game/ai/ai_local.h"

void AI_FollowRoute(edict_t* self, edict_t* target, float step)
{
    if (target)
        AI_StepToward(self, target, step);
}
