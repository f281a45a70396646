// The frame AI of the running sets: what the character goes to and how close, arrival, and the
// step length; the step itself follows the navigation graph (ai_route_follow.cpp).
// Least behaviour for now: the character only turns.
#include "game/ai/ai_local.h"

void AI_FrameRoute(edict_t* self, float distance)
{
    (void)distance;
    AI_TurnToIdealYaw(self);
}

void AI_FrameRouteBeam(edict_t* self, float distance) { AI_FrameRoute(self, distance); }

void AI_FrameStepToGoal(edict_t* self, float distance)
{
    if (self->goal_ent)
        AI_StepToward(self, self->goal_ent, distance);
}
