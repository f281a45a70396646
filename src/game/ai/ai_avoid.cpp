// Avoiding, side-stepping, walking while facing the enemy, burning panic, and what follows an
// evasion.
#include <algorithm>
#include <cmath>

#include "game/ai/ai_local.h"
#include "game/g_save.h"

namespace {

constexpr float AVOID_STEP_LIMIT = 32;   // avoid and side steps move at most this far a frame
constexpr float AVOID_MEMORY = 1.5f;     // an avoided entity is watched this long after the last reason
constexpr float EVADE_SEEN = 4;          // a subject seen this recently keeps the evasion going
// Distances for AI_EndEvade: under EVADE_NEAR it engages or backs off, EVADE_BACK is the room
// needed behind, and EVADE_ENGAGE limits engaging when there is no way back.
constexpr float EVADE_NEAR = 200, EVADE_BACK = 64, EVADE_ENGAGE = 400;

using ai::Alive;
using ai::ArmedWithAmmo;
using ai::Face;
using ai::FiredWithin;
using ai::Now;
using ai::Take;

// The handlers below end a set early only if it finishes through AI_EndMove; a set with another
// end function runs on.
bool EndsWithEndMove(const edict_t* e) { return e->currentmove && e->currentmove->endfunc == AI_EndMove; }

// The entity being avoided; one that is gone is forgotten.
edict_t* Avoided(edict_t* e)
{
    if (e->avoid_ent && !e->avoid_ent->in_use)
        e->avoid_ent = nullptr;
    return e->avoid_ent;
}

// Toward the enemy, or on toward the ideal yaw without one.
void FaceEnemyOrTurn(edict_t* e)
{
    if (e->enemy)
        Face(e, e->enemy);
    else
        AI_TurnToIdealYaw(e);
}

float AngleMod(float a)
{
    // fmod keeps the sign of its input, so -30 stays -30 and becomes 330 here.
    a = std::fmod(a, 360.0f);
    return a < 0 ? a + 360 : a;
}

}  // namespace

void AI_FrameAvoid(edict_t* self, float distance)
{
    // Cleared each frame, so the flag describes this frame's step alone.
    self->aiflags &= ~AIFL_BLOCKED;
    vec3_t old_origin;
    // Kept from before the step because AI_UndoIfOverEdge needs the place to go back to.
    Vec3_Copy(self->state.origin, old_origin);
    distance = std::min(AVOID_STEP_LIMIT, distance);
    if (self->groundentity && distance != 0 && !(self->aiflags & AIFL_STAY)) {
        // A character with a leader is not marked blocked and keeps its set when the step fails.
        if (!AI_MoveByYaw(self, self->state.angles[1], distance) && !self->leader) {
            self->aiflags |= AIFL_BLOCKED;
            if (EndsWithEndMove(self))
                AI_EndMove(self);   // cut the set short
        }
    }
    if (edict_t* avoid = Avoided(self)) {
        if (distance != 0 && !AI_UndoIfOverEdge(self, old_origin) && EndsWithEndMove(self)) {
            // AI_EndMove may leave the same set in place. Standing is then forced, so the
            // character does not repeat the step that was just refused.
            moveset_t* before = self->currentmove;
            AI_EndMove(self);
            if (self->currentmove == before)
                Take(self, self->move_stand);
            AI_TurnToIdealYaw(self);
            return;
        }
        // With last_avoid_time at 10, the entity is still watched at 11.4 but no longer at 11.6.
        // Meanwhile the set may end as soon as the character faces it closely.
        if (Now() - self->last_avoid_time < AVOID_MEMORY) {
            if (EndsWithEndMove(self) && AI_FacesClosely(self, avoid))
                AI_EndMove(self);
            Face(self, avoid);
            return;
        }
        // Once the time is up, a moving frame forgets the entity, while a frame without movement
        // keeps it and goes on facing it.
        if (distance != 0) {
            self->avoid_ent = nullptr;
            AI_TurnToIdealYaw(self);
        } else {
            Face(self, avoid);
        }
        return;
    }
    FaceEnemyOrTurn(self);
}

void AI_FrameAvoidEnemy(edict_t* self, float distance)
{
    // Without an enemy this clears avoid_ent, and AI_FrameAvoid just turns to the ideal yaw.
    self->avoid_ent = self->enemy;
    AI_FrameAvoid(self, distance);
}

void AI_FrameSideStep(edict_t* self, float distance)
{
    self->aiflags &= ~AIFL_BLOCKED;
    vec3_t old_origin;
    Vec3_Copy(self->state.origin, old_origin);
    distance = std::min(AVOID_STEP_LIMIT, distance);
    // Moves at 90 degrees to the body's yaw. Unlike AI_FrameAvoid, this asks for neither ground
    // nor a missing leader, and AIFL_STAY does not stop it.
    if (distance != 0 && !AI_MoveByYaw(self, self->state.angles[1] + 90, distance)) {
        self->aiflags |= AIFL_BLOCKED;
        if (EndsWithEndMove(self)) {
            moveset_t* before = self->currentmove;
            AI_EndMove(self);
            // If the set did not change, the character runs instead of repeating the blocked side
            // step.
            if (self->currentmove == before)
                Take(self, self->move_run);
        }
    }
    if (edict_t* avoid = Avoided(self)) {
        if (distance != 0 && !AI_UndoIfOverEdge(self, old_origin) && EndsWithEndMove(self))
            AI_EndMove(self);
        if (Now() - self->last_avoid_time < AVOID_MEMORY) {
            Face(self, avoid);
        } else {
            // Forgotten whatever the distance, where AI_FrameAvoid waits for a moving frame.
            self->avoid_ent = nullptr;
            AI_TurnToIdealYaw(self);
        }
        return;
    }
    FaceEnemyOrTurn(self);
}

void AI_FrameFaceMove(edict_t* self, float distance)
{
    if (self->enemy)
        Face(self, self->enemy);
    if (distance != 0 && !AI_MoveByYaw(self, self->state.angles[1], distance)) {
        // One retry at half the distance, 60 degrees to either side or straight on. If that fails
        // too, the character stays put this frame.
        static const float kTurns[3] = {-60, 0, 60};
        AI_MoveByYaw(self, self->state.angles[1] + kTurns[G_Rand() % 3], distance / 2);
    }
}

void AI_FrameBurning(edict_t* self, float distance)
{
    if (self->burn_level <= 0) {
        Take(self, self->move_stand);
        return;
    }
    if (!self->groundentity)
        return;
    // Snaps to the yaw chosen at the end of an earlier frame, with no gradual turn.
    self->state.angles[1] = self->ideal_yaw;
    if (AI_MoveByYaw(self, self->state.angles[1], distance / 2) && AI_FindClearSide(self, 64, 0, 1))
        return;
    // Something ahead: the first clear side, from a slight turn to nearly turning round.
    struct try_t {
        float reach, angle, turn;
    };
    // Tried in order, and the first clear side wins. Its sign picks the direction: yaw 30 with
    // side -1 on the third try gives 30 - 100 = -70, stored as about 290. If no try succeeds, the
    // yaw is kept.
    static const try_t kTries[] = {{128, 30, 30}, {32, 45, 30}, {64, 100, 100}, {8, 150, 150}};
    float turn = 0;
    for (const try_t& t : kTries)
        if (int side = AI_FindClearSide(self, t.reach, t.angle, 0)) {
            turn = static_cast<float>(side) * t.turn;
            break;
        }
    self->ideal_yaw = Angle_Quantize16(AngleMod(self->state.angles[1] + turn));
}

void AI_EndEvade(edict_t* self)
{
    // The enemy takes precedence over the avoided entity, and the end of the function forgets
    // whichever was chosen.
    edict_t* subject = self->enemy ? self->enemy : Avoided(self);
    if (!subject) {
        Take(self, self->move_stand);
        return;
    }
    bool client = subject->client_record != nullptr;
    // With a combat goal, a threat that is still active sends the character running; otherwise
    // control falls through and the subject is forgotten.
    if (self->combat_goalent) {
        if ((!client && FiredWithin(subject, 2)) || (client && AI_ArmedPlayer(subject))) {
            Take(self, self->move_run);
            return;
        }
    } else if ((subject == self->avoid_ent || Now() - self->pain_until > 3) && Alive(subject)) {
        aimemory_t* r = AI_Memory(self, subject);
        if (r && r->ent_num == G_EntityNumber(subject)) {   // a record of this very entity
            // A non-player seen recently is run at if it is the enemy. If it is merely avoided,
            // the current set stays.
            bool recent = Now() - r->last_seen < EVADE_SEEN;
            if (recent && !client) {
                if (subject == self->enemy)
                    Take(self, self->move_run);
                return;
            }
            if (recent && AI_ArmedPlayer(subject)) {
                self->ideal_yaw = static_cast<float>(G_YawToward(self, subject));
                float dist = Vec3_Distance(self->state.origin, subject->state.origin);
                bool back_clear = AI_FindClearSide(self, -EVADE_BACK, 0, 1) != 0;
                // Close by, the character engages if its moral is above 2 or the player is facing
                // it. Otherwise it backs away, but only within 64 units and with room behind.
                if (dist < EVADE_NEAR) {
                    if (self->moral > 2 || AI_FacesClosely(subject, self)) {
                        AI_EngageEnemy(self, subject);
                        if (self->sight)
                            self->sight(self, subject);
                    } else if (back_clear && dist < EVADE_BACK) {
                        Take(self, self->move_evade);
                    }
                    return;
                }
                // Farther out the order is combat goal, backing away, then engaging. At 300 units
                // with no goal and no room behind it engages; at 450 it keeps its set.
                if (AI_FacesClosely(subject, self) && ArmedWithAmmo(subject)) {
                    if (AI_SeekCombatGoal(self))
                        Take(self, self->move_run);
                    else if (back_clear)
                        Take(self, self->move_evade);
                    else if (dist < EVADE_ENGAGE)
                        AI_EngageEnemy(self, subject);
                }
                return;
            }
            // Reached when the subject was not seen recently or is an unarmed player: the grudge
            // is dropped and the subject forgotten below.
            r->flags &= ~MEM_HOSTILE;
        }
    }
    if (subject == self->enemy)
        self->enemy = nullptr;
    else
        self->avoid_ent = nullptr;
    Take(self, self->move_stand);
}

G_SAVED_FUNCTION(AI_EndEvade);
