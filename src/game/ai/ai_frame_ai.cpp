// The frame AI functions the move sets name, in the form the bodies need before the standing,
// route and combat AI decide anything: each moves its character the frame's distance the way
// its kind of set moves (along the facing, sideways, toward the goal) and turns it. The
// deciding halves (goals, guard posts, routes, combat goals, evasion) are the hooks below,
// which answer "nothing to do" until that AI exists.
#include <algorithm>

#include "game/ai/ai_local.h"
#include "game/g_save.h"

namespace {
constexpr float AVOID_STEP_LIMIT = 32;   // avoid and side steps move at most this far a frame

void FaceEnemy(edict_t* self)
{
    if (self->enemy) {
        self->ideal_yaw = static_cast<float>(G_YawToward(self, self->enemy));
        AI_TurnToIdealYaw(self);
    }
}
}  // namespace

void AI_FrameAvoid(edict_t* self, float distance)
{
    edict_t* face = self->avoid_ent ? self->avoid_ent : self->enemy;
    if (face) {
        self->ideal_yaw = static_cast<float>(G_YawToward(self, face));
        AI_TurnToIdealYaw(self);
    }
    distance = std::clamp(distance, -AVOID_STEP_LIMIT, AVOID_STEP_LIMIT);
    if (distance != 0)
        AI_MoveByYaw(self, self->state.angles[1], distance);
}

void AI_FrameFaceMove(edict_t* self, float distance)
{
    FaceEnemy(self);
    if (distance != 0)
        AI_MoveByYaw(self, self->state.angles[1], distance);
}

void AI_FrameSideStep(edict_t* self, float distance)
{
    distance = std::clamp(distance, -AVOID_STEP_LIMIT, AVOID_STEP_LIMIT);
    if (distance != 0)
        AI_MoveByYaw(self, self->state.angles[1] + 90, distance);
    FaceEnemy(self);
}

void AI_FrameRoute(edict_t* self, float distance)
{
    (void)distance;
    AI_TurnToIdealYaw(self);
}

void AI_FrameRouteBeam(edict_t* self, float distance) { AI_FrameRoute(self, distance); }

void AI_FrameAvoidEnemy(edict_t* self, float distance)
{
    if (self->enemy)
        self->avoid_ent = self->enemy;
    AI_FrameAvoid(self, distance);
}

void AI_FrameBurning(edict_t* self, float distance)
{
    if (distance != 0)
        AI_MoveByYaw(self, self->state.angles[1], distance);
}

void AI_FrameStepToGoal(edict_t* self, float distance)
{
    if (self->goal_ent)
        AI_StepToward(self, self->goal_ent, distance);
}

int AI_SeekCombatGoal(edict_t* self)
{
    (void)self;
    return 0;
}

// The pursuit of another toward its last known place belongs to the combat AI; until it exists
// no pursuit is set up.
int AI_SetPursuitMarker(edict_t* c, edict_t* other, int mode)
{
    (void)c;
    (void)other;
    (void)mode;
    return 0;
}

void AI_EndEvade(edict_t* self)
{
    if (self->move_stand)
        self->currentmove = self->move_stand;
}

G_SAVED_FUNCTION(AI_EndEvade);
