// Avoiding, side-stepping, walking while facing the enemy, burning panic, and what follows an
// evasion. Least behaviour for now: each set moves its distance and faces what it avoids.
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

void AI_EndEvade(edict_t* self)
{
    if (self->move_stand)
        self->currentmove = self->move_stand;
}

G_SAVED_FUNCTION(AI_EndEvade);
