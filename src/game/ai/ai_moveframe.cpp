// Stepping a character's move set by one frame each think, the common end functions that
// choose what follows a set, and the fall pose held until landing.
#include <cmath>
#include <cstring>

#include "game/ai/ai_local.h"
#include "game/g_save.h"
#include "game/player/p_services.h"

namespace {

// Both fall limits are strict: a drop of exactly 48 or 256 units plays the landing frames and does
// no damage.
constexpr float FALL_LANDING_SKIP = 48;     // a lower fall skips the landing frames
constexpr float FALL_HURT_HEIGHT = 256;     // a higher one hurts
constexpr float RUNWALK_REACH = 280;        // a goal this near is walked to
constexpr float RUNWALK_SPEED = 200;        // ... unless it moves this fast

// A set whose last frame is below its first plays downwards: first 20 and last 15 give low 15,
// high 20 and backwards true.
void Bounds(const moveset_t* m, int* low, int* high, bool* backwards)
{
    *backwards = m->last_frame < m->first_frame;
    *low = *backwards ? m->last_frame : m->first_frame;
    *high = *backwards ? m->first_frame : m->last_frame;
}

}  // namespace

void M_MoveFrame(edict_t* self)
{
    // Set before anything can return, so the early exit for a dead character still leaves a next
    // think time.
    self->think_time = static_cast<float>(static_cast<double>(level.level_time) + 0.1);
    moveset_t* move = self->currentmove;
    // The end function runs on the think after the last frame was stepped to, so that frame gets
    // its full turn. If the set stays the same, the step below wraps to its first frame.
    if (self->state.frame == move->last_frame && move->endfunc) {
        move->endfunc(self);
        if (self->currentmove)
            move = self->currentmove;
        if (self->server_flags & SVFLAG_DEAD_CHARACTER)
            return;
    }
    int low, high;
    bool backwards;
    Bounds(move, &low, &high, &backwards);
    int& frame = self->state.frame;
    // A newly chosen set normally starts here, as the old frame lies outside its range; if the
    // ranges overlap, play goes on from the current number.
    if (frame < low || frame > high) {
        frame = move->first_frame;
    } else if (!backwards) {
        if (++frame > move->last_frame)
            frame = move->first_frame;
    } else if (--frame < move->last_frame) {
        frame = move->first_frame;
    }
    // Frame records are stored in playing order: in a set from 20 down to 15, frame 18 uses record
    // 2.
    const moveframe_t& f = move->frames[backwards ? move->first_frame - frame : frame - move->first_frame];
    if (f.ai) {
        f.ai(self, f.distance * self->scale);
        if (!self->currentmove) {
            if (!self->classname || std::strcmp(self->classname, "cast_bum_sit") != 0)
                gi.game_log("M_MoveFrame: NULL currentmove\n");
            self->currentmove = move;
        }
    }
    // This is still the record picked above, even if the ai call has switched currentmove.
    if (f.think)
        f.think(self);
}

float AI_FirstFrameDistance(const moveset_t* move)
{
    return move && move->frames ? move->frames[0].distance : -1.0f;
}

void AI_EndMove(edict_t* self)
{
    self->state.render_flags2 &= ~RF2_ATTACK_FLASH;
    if (self->enemy) {
        if (AI_SeekCombatGoal(self)) {
            if (self->currentmove != self->move_evade && self->move_run)
                self->currentmove = self->move_run;
            return;
        }
        if (self->enemy && self->checkattack && self->checkattack(self))
            return;
    }
    // Later choices override earlier ones: stand is the fallback, talk may replace it, and an
    // enemy still held after talk forces the run.
    if (self->move_stand)
        self->currentmove = self->move_stand;
    if (self->talk)
        self->talk(self, self->enemy);
    if (self->enemy && self->move_run)
        self->currentmove = self->move_run;
}

void AI_EndMoveResumeRun(edict_t* self)
{
    if (!self->move_run)
        return;
    self->currentmove = ai::Crouched(self) && self->move_crwalk ? self->move_crwalk : self->move_run;
}

void AI_EndMoveRunOrWalk(edict_t* self)
{
    edict_t* goal = self->last_goal;
    if (!goal || !self->move_run)
        return;
    vec3_t d;
    Vec3_Subtract(goal->state.origin, self->state.origin, d);
    if (goal != self->enemy && Vec3_Magnitude(d) < RUNWALK_REACH && Vec3_Magnitude(goal->velocity) < RUNWALK_SPEED &&
        self->move_runwalk) {
        self->currentmove = self->move_runwalk;
        return;
    }
    // A distant goal_ent or guard_ent leaves the current set to repeat.
    if (goal != self->goal_ent && goal != self->guard_ent)
        self->currentmove = self->move_run;
}

void AI_EndMoveLanded(edict_t* self)
{
    // Still airborne, the character keeps its set, which M_MoveFrame then starts over.
    if (self->groundentity && self->move_stand)
        self->currentmove = self->move_stand;
}

void AI_EndMoveCrouchWalk(edict_t* self)
{
    if (self->move_crwalk)
        self->currentmove = self->move_crwalk;
}

void AI_EndMoveRun(edict_t* self)
{
    if (self->move_run)
        self->currentmove = self->move_run;
}

void AI_TakeWalkSet(edict_t* ent)
{
    if (moveset_t* walk = ent->move_runwalk ? ent->move_runwalk : ent->move_run)
        ent->currentmove = walk;
}

void AI_FallThink(edict_t* self)
{
    if (!self->groundentity) {
        // Cancels the next step of M_MoveFrame, so the same frame and this think come round again
        // until there is ground.
        self->state.frame--;
        return;
    }
    float height = self->fall_start_z - self->state.origin[2];
    if (height < FALL_LANDING_SKIP) {
        if (self->currentmove && self->currentmove->endfunc)
            self->currentmove->endfunc(self);
    } else if (height > FALL_HURT_HEIGHT) {
        float h = height * 0.01f;
        // The square is truncated before 2 is added: a fall of 350 gives 3.5, then 12.25, so 14
        // damage.
        int damage = static_cast<int>(h * h) + 2;
        vec3_t zero = {0, 0, 0};
        G_ApplyDamage(self, g_edicts, g_edicts, zero, self->state.origin, zero, damage, 0, 0, CAUSE_FALLING);
    }
}

G_SAVED_FUNCTION(AI_EndMove);
G_SAVED_FUNCTION(AI_EndMoveResumeRun);
G_SAVED_FUNCTION(AI_EndMoveRunOrWalk);
G_SAVED_FUNCTION(AI_EndMoveLanded);
G_SAVED_FUNCTION(AI_EndMoveCrouchWalk);
G_SAVED_FUNCTION(AI_EndMoveRun);
G_SAVED_FUNCTION(AI_FallThink);
