// Characters move by explicit steps along the ground, not by the players' physics: turning
// toward an ideal yaw, the step that follows stairs and refuses ledges and hazards, the footing
// test, the walks along a yaw and toward an entity, the chase-direction search, the clear-side
// search, the leap and the edge undo. Pushable props walk with the same step.
#include <cmath>
#include <cstdlib>
#include <utility>

#include "game/ai/ai_local.h"
#include "game/player/p_services.h"
#include "game/world/w_services.h"

namespace {

constexpr float STEP_HEIGHT = 28;              // a walker climbs or drops this much per step
constexpr float ROUTE_STEP_HEIGHT = 36;        // toward a route node above it
constexpr float CHARACTER_STEP_LIMIT = 28;     // a character's longest step per call
// How far below a ledge WalkStep looks for a floor; with none in that range the step is refused.
constexpr float FALL_SEARCH_DEPTH = 2048;
constexpr float DROP_MARGIN = 48;              // a drop must end no deeper than the target less this
constexpr float TIP_SPEED = 140, TIP_LIFT = 100;

float Rad(float degrees) { return degrees * static_cast<float>(M_PI) / 180.0f; }

// fmod keeps the sign of its argument, so -90 stays -90 and needs the added turn to become 270.
// The result lies from 0 up to 360.
float AngleMod(float a)
{
    a = std::fmod(a, 360.0f);
    return a < 0 ? a + 360.0f : a;
}

void Turn(edict_t* e, float speed)
{
    float current = Angle_Quantize16(e->state.angles[1]);
    if (current == e->ideal_yaw)
        return;
    // The turn takes the shorter way round. From 350 to 10 the difference is -340, which becomes
    // +20; at a speed of 15 the character turns +15 now and the rest on a later call.
    float move = e->ideal_yaw - current;
    if (e->ideal_yaw > current) {
        if (move >= 180)
            move -= 360;
    } else if (move <= -180) {
        move += 360;
    }
    move = std::fmax(-speed, std::fmin(speed, move));
    e->state.angles[1] = Angle_Quantize16(current + move);
}

int StepMask(const edict_t* e)
{
    if (e->aiflags & AIFL_PLAYER_CLIP)
        return MASK_CAST_PLAYER_CLIP;
    return (e->flags & ENTFLAG_ITEM) ? 3 : MASK_CAST_STEP;
}

const nav_node_t* RouteNode(const edict_t* e)
{
    return e->nav_next_node > 0 ? NAV_Node(e->nav_next_node - 1) : nullptr;   // 1 + the node's index
}

// The height a walker may drop to: the route node's, else its goal's.
bool TargetBelow(const edict_t* e, float* z)
{
    // A route node takes precedence over the goal even when the node is not below. With neither, z
    // stays unset, so a caller must test the result before reading it.
    if (const nav_node_t* n = RouteNode(e)) {
        *z = n->origin[2];
    } else if (e->goalentity) {
        *z = e->goalentity->state.origin[2];
    } else {
        return false;
    }
    return *z < e->state.origin[2];
}

bool FlyStep(edict_t* e, const vec3_t move, int mask)
{
    // The first attempt bends the step toward the enemy's height, the second tries the plain move
    // in case the bend was what blocked it. Without an enemy both would be the same, so one is
    // enough.
    for (int attempt = 0; attempt < 2; attempt++) {
        vec3_t step;
        Vec3_Copy(move, step);
        if (attempt == 0 && e->enemy) {
            if (!e->goalentity)
                e->goalentity = e->enemy;
            float dz = e->state.origin[2] - e->enemy->state.origin[2];
            if (e->enemy->client_record) {
                // Against an enemy with a client_record the mover aims to hover 30 to 40 units
                // above it, 8 units per step. A swimmer changes height this way just while its
                // water_level is above 1.
                bool may = !(e->flags & ENTFLAG_SWIMMING) || e->water_level > 1;
                if (may && dz > 40)
                    step[2] -= 8;
                else if (may && dz < 30)
                    step[2] += 8;
            } else {
                // Other enemies are matched in height: 5 units above gives a step 5 down, 20 below
                // gives 8 up.
                step[2] -= std::fmax(-8.0f, std::fmin(8.0f, dz));
            }
        }
        vec3_t end;
        Vec3_Add(e->state.origin, step, end);
        trace_result_t tr = gi.trace(e->state.origin, e->mins, e->maxs, end, e, mask);
        // The whole move must be free. There is no sliding along a wall and no partial step, so a
        // refused move leaves the origin as it was.
        if (tr.fraction >= 1.0f && !tr.allsolid && !tr.startsolid) {
            vec3_t feet = {end[0], end[1], end[2] + e->mins[2] + 1};
            int contents = gi.point_contents(feet);
            // A flyer that is out of the water may not enter liquid, and a swimmer with
            // water_level below 2 may not move to where there is none. The point tested is one
            // unit above the bottom of the box.
            bool refuse = (e->flags & ENTFLAG_FLY) && !(e->flags & ENTFLAG_SWIMMING)
                              ? e->water_level == 0 && (contents & MASK_CAST_LIQUID)
                              : (e->flags & ENTFLAG_SWIMMING) && e->water_level < 2 && !(contents & MASK_CAST_LIQUID);
            if (!refuse) {
                Vec3_Copy(end, e->state.origin);
                return true;
            }
        }
        if (!e->enemy)
            break;
    }
    return false;
}

// A prop that tips over an edge is thrown along the move; anything else only leaves the ground.
void LoseFooting(edict_t* e, const vec3_t move)
{
    if (e->settle_on_landing && !(e->server_flags & SVFLAG_CHARACTER)) {
        e->state.sound = 0;
        e->landing_sound_due = 1;
        // The height is dropped before scaling so that the full 140 units of speed go sideways;
        // the lift then adds 100 upward.
        vec3_t dir = {move[0], move[1], 0};
        Vec3_MakeUnit(dir);
        Vec3_Scale(dir, TIP_SPEED, e->velocity);
        e->velocity[2] += TIP_LIFT;
        e->movetype = ENTMOVE_FALL;
    }
    e->groundentity = nullptr;
}

// The box is raised by h at the new place and traced down to h below it, and the origin takes the
// height where it lands. That one trace climbs and descends stairs. True means the origin changed;
// linking is left to AI_StepMove or its caller.
bool WalkStep(edict_t* e, const vec3_t move, int mask)
{
    float h = (e->aiflags & AIFL_PROP_LOW_STEP) && !G_IsCharacter(e) ? 1 : STEP_HEIGHT;
    // A route node above raises the limit from 28 to 36 so the walker can get up to it. In deep
    // water the limit shrinks to 1 instead.
    if (const nav_node_t* n = RouteNode(e); n && n->origin[2] > e->state.origin[2])
        h = e->water_level > 2 ? 1 : ROUTE_STEP_HEIGHT;
    vec3_t neworg, start, end;
    Vec3_Add(e->state.origin, move, neworg);
    Vec3_Copy(neworg, start);
    start[2] += h;
    Vec3_Copy(neworg, end);
    end[2] -= h;
    trace_result_t tr = gi.trace(start, e->mins, e->maxs, end, e, mask);
    if (tr.ent && G_IsCharacter(tr.ent) && tr.ent != e && e->health > 0) {
        AI_PickAvoidYaw(tr.ent, e);
        if (e->move_avoid_walk)
            e->currentmove = e->move_avoid_walk;
    }
    if (tr.allsolid)
        return false;
    // The raised start may stick in a low ceiling. The second trace starts at the walker's own
    // height, which still allows level and downward steps but no climb.
    if (tr.startsolid) {
        start[2] -= h;
        tr = gi.trace(start, e->mins, e->maxs, end, e, mask);
        if (tr.allsolid || tr.startsolid || tr.fraction <= 0)
            return false;
    }
    // Landing on another character is refused, so walkers do not climb onto each other.
    if (tr.fraction < 1.0f && tr.ent && G_IsCharacter(tr.ent) && tr.ent != e)
        return false;
    if (e->water_level < 2) {
        vec3_t feet = {tr.endpos[0], tr.endpos[1], tr.endpos[2] + e->mins[2] + 16};
        if (gi.point_contents(feet) & (CONTENTS_LAVA | CONTENTS_SLIME))
            return false;
    }
    if (tr.fraction >= 1.0f) {
        // Nothing lies within h below. A walker already marked as having poor footing moves anyway
        // and leaves the ground, since refusing it would hold it on the edge. AI_NewChaseDir sets
        // the mark.
        if (e->flags & ENTFLAG_PARTIAL_GROUND) {
            Vec3_Add(e->state.origin, move, e->state.origin);
            e->groundentity = nullptr;
            return true;
        }
        vec3_t deep = {neworg[0], neworg[1], neworg[2] - FALL_SEARCH_DEPTH};
        // Liquid is added to the mask so that the trace stops at a water surface and the drop is
        // refused, instead of passing through to the bottom.
        trace_result_t floor = gi.trace(neworg, e->mins, e->maxs, deep, e, mask | MASK_CAST_LIQUID);
        if (floor.fraction >= 1.0f || (floor.contents & MASK_CAST_LIQUID))
            return false;
        float target;
        // A drop needs a target lower than the walker and a floor no more than 48 below that
        // target. For a target at height 100, a floor at 60 is accepted and one at 40 refused.
        if (!TargetBelow(e, &target) || floor.endpos[2] < target - DROP_MARGIN)
            return false;
        Vec3_Add(e->state.origin, move, e->state.origin);
        // The velocity carries the walker on over the edge while it falls: a 20-unit step becomes
        // a speed of 100.
        Vec3_Scale(move, 5, e->velocity);
        e->groundentity = nullptr;
        return true;
    }
    Vec3_Copy(tr.endpos, e->state.origin);
    // The footing test reads the entity's origin, so the new place must be stored first. Poor
    // footing does not take the step back: the entity stays there without ground and the step
    // counts as done.
    if (!AI_CheckFooting(e)) {
        LoseFooting(e, move);
        return true;
    }
    e->flags &= ~ENTFLAG_PARTIAL_GROUND;
    e->groundentity = tr.ent;
    if (tr.ent)
        e->ground_link_count = tr.ent->link_count;
    return true;
}

}  // namespace

void AI_ChangeYaw(edict_t* e) { Turn(e, e->yaw_speed); }

// An enemy makes the turn four times as fast, up to 80. Otherwise it follows the current move's
// first-frame distance: 8 units give half of yaw_speed, held between 20 and 60. With no such
// distance yaw_speed applies as it is.
void AI_TurnToIdealYaw(edict_t* e)
{
    float speed = e->yaw_speed;
    float first = AI_FirstFrameDistance(e->currentmove);
    if (e->enemy)
        speed = std::fmin(80.0f, 4 * e->yaw_speed);
    else if (e->currentmove && first != 0)
        speed = std::fmax(20.0f, std::fmin(60.0f, std::fabs(first) / 16 * e->yaw_speed));
    Turn(e, speed);
}

int AI_StepMove(edict_t* e, const vec3_t move, int relink)
{
    int mask = StepMask(e);
    bool moved = (e->flags & (ENTFLAG_FLY | ENTFLAG_SWIMMING)) ? FlyStep(e, move, mask) : WalkStep(e, move, mask);
    if (!moved)
        return 0;
    // Without relink the caller must link the entity and run its triggers itself. AI_StepDir uses
    // this because it may still put the origin back.
    if (relink) {
        gi.link_entity(e);
        G_RunTouchingTriggers(e);
    }
    return 1;
}

int AI_CheckFooting(edict_t* e)
{
    // A prop that can settle is judged by corners pulled in to an eighth of its box and a step of
    // 8, so it stays up until its middle nears the edge. A box of 16 either way is tested at 2.
    bool tips = e->settle_on_landing && !G_IsCharacter(e);
    float step = tips ? 8 : STEP_HEIGHT;
    float shrink = tips ? 0.125f : 1.0f;
    vec3_t mins, maxs;
    for (int i = 0; i < 2; i++) {
        mins[i] = e->state.origin[i] + e->mins[i] * shrink;
        maxs[i] = e->state.origin[i] + e->maxs[i] * shrink;
    }
    float bottom = e->state.origin[2] + e->mins[2];
    bool all_solid = true;
    for (int x = 0; x < 2 && all_solid; x++)
        for (int y = 0; y < 2 && all_solid; y++) {
            vec3_t p = {x ? maxs[0] : mins[0], y ? maxs[1] : mins[1], bottom - 1};
            all_solid = (gi.point_contents(p) & CONTENTS_SOLID) != 0;
        }
    // Solid ground right under all four corners settles it without a trace. Stairs and slopes go
    // on to the slower test.
    if (all_solid)
        return 1;
    vec3_t zero = {0, 0, 0};
    vec3_t start = {(mins[0] + maxs[0]) / 2, (mins[1] + maxs[1]) / 2, bottom};
    vec3_t stop = {start[0], start[1], bottom - 2 * step};
    trace_result_t tr = gi.trace(start, zero, zero, stop, e, MASK_CAST_STEP);
    if (tr.fraction >= 1.0f)
        return 0;
    // The floor under the middle is the reference, and a corner may lie at most one step below it.
    // For a character with the middle at 100, a corner at 75 holds and one at 70 fails. A higher
    // corner is no obstacle.
    float reference = tr.endpos[2];
    for (int x = 0; x < 2; x++)
        for (int y = 0; y < 2; y++) {
            vec3_t a = {x ? maxs[0] : mins[0], y ? maxs[1] : mins[1], bottom};
            vec3_t b = {a[0], a[1], bottom - 2 * step};
            trace_result_t c = gi.trace(a, zero, zero, b, e, MASK_CAST_STEP);
            if (c.fraction >= 1.0f || reference - c.endpos[2] > step)
                return 0;
        }
    return 1;
}

int AI_MoveByYaw(edict_t* e, float yaw, float distance)
{
    // Without ground there is nothing to push off from, so a falling entity cannot steer; flyers
    // and swimmers are exempt.
    if (!e->groundentity && !(e->flags & (ENTFLAG_FLY | ENTFLAG_SWIMMING)))
        return 0;
    // The limit works both ways because a negative distance walks backward. Props keep the
    // distance they were given.
    if (G_IsCharacter(e))
        distance = std::fmax(-CHARACTER_STEP_LIMIT, std::fmin(CHARACTER_STEP_LIMIT, distance));
    vec3_t move = {std::cos(Rad(yaw)) * distance, std::sin(Rad(yaw)) * distance, 0};
    return AI_StepMove(e, move, 1);
}

// Returns 1 whenever the step was possible, even if it was then undone because the character still
// faces too far away. The caller thus keeps this direction and the next calls finish the turn. A
// failed step keeps the turn as well.
int AI_StepDir(edict_t* e, float yaw, float distance)
{
    e->ideal_yaw = yaw;
    AI_TurnToIdealYaw(e);
    vec3_t old, move = {std::cos(Rad(yaw)) * distance, std::sin(Rad(yaw)) * distance, 0};
    Vec3_Copy(e->state.origin, old);
    if (!AI_StepMove(e, move, 0))
        return 0;
    // The difference is wrapped, so both ends count as near: yaw 10 against an ideal of 350 gives
    // 20 and the step stands, while 90 against 0 gives 90 and the step is taken back.
    float off = AngleMod(e->state.angles[1] - e->ideal_yaw);
    if (off > 45 && off < 315)
        Vec3_Copy(old, e->state.origin);
    gi.link_entity(e);
    G_RunTouchingTriggers(e);
    return 1;
}

// Directions are tried from best to worst: the diagonal toward the goal, its two axes, the old
// heading, the eight compass directions, and turning right round as the last resort. The first
// that AI_StepDir accepts ends the search.
void AI_NewChaseDir(edict_t* e, edict_t* goal, float distance)
{
    constexpr float NONE = -1;
    // The cast rounds down to a multiple of 45, so 100 becomes 90 and its turnaround 270. Both
    // must sit on the same grid as the tried directions for the comparison in tries to match.
    float old = Angle_Quantize16(static_cast<float>(static_cast<int>(e->ideal_yaw / 45) * 45));
    float turnaround = Angle_Quantize16(AngleMod(old - 180));
    float dx = goal->state.origin[0] - e->state.origin[0], dy = goal->state.origin[1] - e->state.origin[1];
    float d1 = dx > 10 ? 0 : dx < -10 ? 180 : NONE;
    float d2 = dy > 10 ? 90 : dy < -10 ? 270 : NONE;
    auto tries = [&](float dir) { return dir != NONE && dir != turnaround && AI_StepDir(e, dir, distance); };
    if (d1 != NONE && d2 != NONE) {
        float diagonal = d2 == 90 ? (d1 == 0 ? 45 : 135) : (d1 == 0 ? 315 : 215);
        if (tries(diagonal))
            return;
    }
    // The y direction goes first when the gap is larger in y, and by even odds otherwise, so a
    // blocked walker does not repeat one order for good.
    if ((G_Rand() & 1) || std::fabs(dy) > std::fabs(dx))
        std::swap(d1, d2);
    if (tries(d1) || tries(d2) || tries(old))
        return;
    bool ascending = G_Rand() & 1;
    for (int i = 0; i < 8; i++) {
        float dir = static_cast<float>((ascending ? i : 7 - i) * 45);
        if (tries(dir))
            return;
    }
    if (AI_StepDir(e, turnaround, distance))
        return;
    // No direction worked. The old heading returns, and a character with poor footing is marked so
    // that WalkStep lets its next step go over the edge instead of refusing it again.
    e->ideal_yaw = old;
    if (!AI_CheckFooting(e))
        e->flags |= ENTFLAG_PARTIAL_GROUND;
}

void AI_MoveToGoal(edict_t* e, float distance)
{
    if (!e->groundentity && !(e->flags & (ENTFLAG_FLY | ENTFLAG_SWIMMING)))
        return;
    if (edict_t* en = e->enemy) {
        bool close = true;
        // The boxes are compared with distance added on each axis. If one step would already bring
        // them together, the character stays where it is.
        for (int i = 0; i < 3; i++)
            close = close && en->world_box_min[i] - distance <= e->world_box_max[i] &&
                    en->world_box_max[i] + distance >= e->world_box_min[i];
        if (close)
            return;
    }
    // About one call in four skips the present heading and picks a new direction. in_use is tested
    // after AI_StepDir because the triggers it runs may have removed the entity.
    if (((G_Rand() & 3) == 1 || !AI_StepDir(e, e->ideal_yaw, distance)) && e->in_use && e->goalentity)
        AI_NewChaseDir(e, e->goalentity, distance);
}

int AI_StepToward(edict_t* e, edict_t* target, float d)
{
    e->flags &= ~ENTFLAG_FLY;
    vec3_t dir;
    Vec3_Subtract(target->state.origin, e->state.origin, dir);
    float dist = Vec3_MakeUnit(dir);
    e->ideal_yaw = static_cast<float>(G_YawOfVector(dir));
    float uz = std::fabs(dir[2]);
    // A steep step is shortened until it rises or falls 20 units: with uz 0.8 and d 40 the height
    // would be 32, so d becomes 25.
    if (uz > 0.4f && d * uz > 20)
        d = 20 / uz;
    AI_TurnToIdealYaw(e);
    float diff = std::fabs(AngleMod(e->state.angles[1] - e->ideal_yaw + 180) - 180);
    vec3_t forward, along;
    vec3_t flat = {0, e->state.angles[1], 0};
    Vec3_AnglesToAxes(flat, forward, nullptr, nullptr);
    if (d > 4) {
        // A character not yet facing the target walks along its own heading, more slowly the
        // farther it is turned away: 45 degrees gives 0.6 of the step, 90 or more gives 0.2.
        if (diff > 30)
            Vec3_Scale(forward, d * (diff >= 90 ? 0.2f : 1 - (diff / 90) * 0.8f), along);
        else
            Vec3_Scale(dir, d, along);
    } else {
        Vec3_Scale(dist < 32 ? dir : forward, d, along);
    }
    vec3_t point;
    Vec3_Add(e->state.origin, along, point);
    // A top of 24 is lowered to 8 during the try and put back before either outcome is handled, so
    // no return leaves the box altered.
    bool crouched = e->maxs[2] == 24;
    if (crouched)
        e->maxs[2] = 8;
    int ok = AI_TryStepTo(e, point);
    if (crouched)
        e->maxs[2] = 24;
    if (ok) {
        Vec3_Copy(point, e->state.origin);
        gi.link_entity(e);
        G_RunTouchingTriggers(e);
        return 1;
    }
    // The direct step failed. Setting the goal lets WalkStep accept a drop toward the target when
    // no route node is set.
    e->goalentity = target;
    float yaw = e->state.angles[1];
    // The side tried first changes every three seconds of level time, which keeps a character from
    // switching sides at each call.
    float sign = static_cast<int>(level.level_time) % 6 >= 3 ? 1.0f : -1.0f;
    vec3_t before;
    Vec3_Copy(e->state.origin, before);
    int result = 0;
    bool moved = false;
    while (d > 0 && !moved) {
        if (AI_MoveByYaw(e, yaw, d)) {
            result = 1;
            moved = true;
            break;
        }
        // A long step is first shortened straight ahead, then side steps join in. From 28 the
        // lengths are 28, 20 and 12; from 12 on the fan is tried too, at 12, 9, 6 and 3.
        if (d > 16) {
            d -= 8;
            continue;
        }
        static const float turns[3][2] = {{60, 0.7f}, {100, 0.5f}, {140, 0.3f}};
        for (const auto& t : turns) {
            if (AI_MoveByYaw(e, yaw + sign * t[0], d * t[1]) || AI_MoveByYaw(e, yaw - sign * t[0], d * t[1])) {
                moved = true;
                break;
            }
        }
        d -= 3;
    }
    // moved is tested as well, because a side step at length 3 also brings d to 0. A side step
    // leaves result at 0: the origin changed, but not straight ahead.
    if (d <= 0 && !moved)
        return 0;
    vec3_t went;
    Vec3_Subtract(e->state.origin, before, went);
    if (went[0] != 0 || went[1] != 0) {
        float speed = e->yaw_speed;
        e->ideal_yaw = static_cast<float>(G_YawOfVector(went));
        // yaw_speed is lent to AI_ChangeYaw at a quarter, for a gentle turn into the direction
        // really walked, and must be restored afterwards.
        e->yaw_speed = speed / 4;
        AI_ChangeYaw(e);
        e->yaw_speed = speed;
    }
    return result;
}

// Does not move the character. On success point holds the height of the floor there; on failure it
// is restored and whatever stands in the way is dealt with, so a later call may get through.
int AI_TryStepTo(edict_t* e, vec3_t point)
{
    vec3_t saved;
    Vec3_Copy(point, saved);
    float raise = 0;
    // A trace from a point to itself asks whether the box fits there. If not, the place 24 units
    // higher is tried, which allows for a step up.
    trace_result_t tr = gi.trace(point, e->mins, e->maxs, point, e, MASK_CAST_GROUND);
    edict_t* first_hit = tr.ent;
    if (tr.startsolid || tr.allsolid) {
        raise = 24;
        point[2] += raise;
        tr = gi.trace(point, e->mins, e->maxs, point, e, MASK_CAST_GROUND);
    }
    if (tr.startsolid || tr.allsolid) {
        Vec3_Copy(saved, point);
        edict_t* blocker = first_hit;
        // The box test may have named the world or a plain object, so a line from the character to
        // the point looks for what is really in between.
        if (!blocker || blocker == g_edicts || !G_IsCharacter(blocker)) {
            vec3_t zero = {0, 0, 0};
            trace_result_t line = gi.trace(e->state.origin, zero, zero, point, e, MASK_CAST_GROUND);
            blocker = line.ent;
        }
        if (blocker && blocker != g_edicts && G_IsCharacter(blocker) && blocker->avoid) {
            // A blocker is asked to step aside if its last_avoid_time is over two seconds old, and
            // if it is standing or its enemy is more than 64 away, so a close fight is not
            // interrupted.
            if (level.level_time - blocker->last_avoid_time > 2) {
                bool standing = blocker->currentmove == blocker->move_stand || blocker->currentmove == blocker->move_crstand;
                vec3_t gap = {0, 0, 0};
                if (blocker->enemy)
                    Vec3_Subtract(blocker->enemy->state.origin, blocker->state.origin, gap);
                if (standing || (blocker->enemy && Vec3_Magnitude(gap) > 64))
                    blocker->avoid(blocker, e, 0);
            }
            // Forgetting the route, where 0 means no next node, keeps the character from pushing
            // on toward the same node.
            e->nav_last_node = -1;
            e->nav_next_node = 0;
            if (!e->enemy && e->move_stand) {
                e->currentmove = e->move_stand;
                e->hold_until = level.level_time + 1;
            }
        } else if (blocker && blocker != g_edicts && blocker->targetname && !e->activator &&
                   blocker->use == button_on_use) {
            // The blocker is worked by something else: the entity whose target is the blocker's
            // targetname becomes the activator. The search is skipped while an activator is set.
            e->activator = G_FindByField(nullptr, offsetof(edict_t, target), blocker->targetname);
            e->nav_last_node = -1;
            e->nav_next_node = 0;
        } else if (blocker && blocker != g_edicts && blocker->damage_mode == 1 &&
                   G_IsBreakable(blocker)) {
            vec3_t dir, zero = {0, 0, 0};
            Vec3_Subtract(point, e->state.origin, dir);
            Vec3_MakeUnit(dir);
            G_ApplyDamage(blocker, e, e, dir, point, zero, 50, 0, 0, 0);
        } else if (AI_FindClearSide(e, 32, 90, 0)) {
            e->ideal_yaw = Angle_Quantize16(AngleMod(e->state.angles[1] - 90));
            AI_TurnToIdealYaw(e);
        }
        return 0;
    }
    vec3_t top = {point[0], point[1], point[2] + 0.1f};
    // The search for a floor undoes the raise and goes 16 further: a point at height 0 raised to
    // 24 is traced down to -16. No floor in that range means a ledge and the step fails.
    vec3_t down = {point[0], point[1], point[2] - (raise + 16)};
    trace_result_t floor = gi.trace(top, e->mins, e->maxs, down, e, MASK_CAST_GROUND);
    if (!floor.startsolid && !floor.allsolid && floor.fraction < 1.0f) {
        point[2] = floor.endpos[2];
        return 1;
    }
    Vec3_Copy(saved, point);
    return 0;
}

// Returns the sign of the turn that is clear, 1 or -1, or 0 for none. Modes 1 and 2 test one fixed
// side; otherwise both are tried in random order, or just one when the angle is 0 and the sides
// coincide.
int AI_FindClearSide(edict_t* e, float distance, float angle, int mode)
{
    int sides[2] = {1, -1};
    int count = 2;
    if (mode == 1) {
        count = 1;
    } else if (mode == 2) {
        sides[0] = -1;
        count = 1;
    } else {
        if (G_Rand() & 1)
            std::swap(sides[0], sides[1]);
        if (angle == 0)
            count = 1;
    }
    for (int i = 0; i < count; i++) {
        vec3_t angles = {e->state.angles[0], e->state.angles[1] + sides[i] * angle, e->state.angles[2]};
        vec3_t forward, end, mins;
        Vec3_AnglesToAxes(angles, forward, nullptr, nullptr);
        Vec3_MA(e->state.origin, distance, forward, end);
        Vec3_Copy(e->mins, mins);
        // The bottom of the box is lifted by 16 so that low steps and kerbs do not count as walls.
        mins[2] += 16;
        trace_result_t tr = gi.trace(e->state.origin, mins, e->maxs, end, e, MASK_CAST_PLAYER_CLIP);
        if (tr.fraction < 1.0f)
            continue;
        if (e->enemy) {
            vec3_t saved;
            Vec3_Copy(e->state.origin, saved);
            // With an enemy, a side is useful just if the enemy can be seen from there. The origin
            // is moved for that test alone and restored before the result is used.
            Vec3_Copy(end, e->state.origin);
            int sees = AI_CanSee(e, e->enemy, 1);
            Vec3_Copy(saved, e->state.origin);
            if (!sees)
                continue;
        }
        // A clear side also needs a floor within 64 units below, or the character would be sent
        // over a ledge.
        vec3_t below = {end[0], end[1], end[2] - 64};
        trace_result_t floor = gi.trace(end, e->mins, e->maxs, below, e, MASK_CAST_PLAYER_CLIP);
        if (floor.fraction >= 1.0f)
            continue;
        return sides[i];
    }
    return 0;
}

int AI_UndoIfOverEdge(edict_t* e, const vec3_t old_origin)
{
    vec3_t zero = {0, 0, 0};
    for (int x = -1; x <= 1; x += 2)
        for (int y = -1; y <= 1; y += 2) {
            // Four points 14 units out are traced to 16 below the feet. One without a floor is
            // enough to restore the old origin and relink, since the entity may have been linked
            // at the new place.
            vec3_t a = {e->state.origin[0] + 14.0f * x, e->state.origin[1] + 14.0f * y, e->state.origin[2]};
            vec3_t b = {a[0], a[1], e->state.origin[2] + e->mins[2] - 16};
            trace_result_t tr = gi.trace(a, zero, zero, b, e, MASK_CAST_PLAYER_CLIP);
            if (tr.fraction >= 1.0f) {
                Vec3_Copy(old_origin, e->state.origin);
                gi.link_entity(e);
                return 0;
            }
        }
    return 1;
}

void AI_Leap(edict_t* e, float speed)
{
    vec3_t forward;
    Vec3_AnglesToAxes(e->state.angles, forward, nullptr, nullptr);
    Vec3_Scale(forward, speed, e->velocity);
    // The upward speed replaces the one from the pitch: a level leap at 300 goes 300 forward and
    // 300 up. Clearing the ground entity lets the character leave the floor.
    e->velocity[2] = speed;
    e->groundentity = nullptr;
}

void AI_PickAvoidYaw(edict_t* e, edict_t* other)
{
    float yaw = 0;
    if (NAV_DirectionTowards(e, other, &yaw)) {
        e->ideal_yaw = yaw;
        return;
    }
    // Without a direction from the graph, the yaw points straight away from the other, shifted at
    // random by -45 to 44 degrees so that two characters do not keep mirroring each other.
    vec3_t away;
    Vec3_Subtract(e->state.origin, other->state.origin, away);
    e->ideal_yaw = Angle_Quantize16(AngleMod(static_cast<float>(G_YawOfVector(away) + G_Rand() % 90 - 45)));
}


