// Player movement: one deterministic step for one movement command (walking, ducking,
// jumping, swimming, ladders, the game's flying and vehicle kinds, no-clip), clipping against
// the world through the context's callbacks and keeping positions in eighths of a unit.
#include "common/pmove.h"

#include <cmath>
#include <cstring>

#include "common/cmodel.h"
#include "common/common.h"

// Degrees, pitch in [0] and roll in [2], written by GroundTilt. It is one global rather than part
// of the context, so steps that never reach GroundTilt leave the previous value standing.
vec3_t move_ground_tilt;

namespace {

constexpr float kStepSize = 18;
// Least upward part of a plane normal that counts as ground, the cosine of about 45.6 degrees.
constexpr float kMinStepNormal = 0.7f;
// Slightly above 1 so that a clipped velocity points a little out of the plane instead of running
// exactly along it.
constexpr float kOverbounce = 1.01f;
constexpr float kStopEpsilon = 0.1f;
constexpr int kMaxClipPlanes = 5;
constexpr int kMaxBumps = 4;
constexpr float kStopSpeed = 100;
constexpr float kFriction = 6;
constexpr float kFlyFriction = 0.6f;
constexpr float kFastThrustFriction = 0.18f;
constexpr float kAccelerate = 10;
constexpr float kFlyAccelerate = 3;
constexpr float kJetpackAirAccelerate = 1.6667f;
// Limits the speed along the wished direction that air control can build up, not the total speed
// in the air.
constexpr float kAirSpeedCap = 30;
constexpr float kJumpSpeed = 270;
constexpr float kAngleUnit = 360.0f / 65536;   // 0.0054931640625 degrees per unit

// Footstep surface numbers 0-7 from these surface flag bits, first match wins.
constexpr int32_t kFootstepBits[8] = {0x100000, 0x200000, 0x400000, 0x800000, 0x1000000, 0x2000000, 0x4000000,
                                      0x8000000};
constexpr int32_t kFootstepOther = 0x80000;
constexpr int kFootstepShallowWater = 8;

// Positions tried after rounding, as bit 1 x, bit 2 y, bit 4 z of the per-axis nudge.
constexpr int kJitter[8] = {0, 4, 1, 2, 3, 5, 6, 7};

// Current directions: contents bit and the unit push it gives.
struct current_t {
    int32_t bit;
    int axis;
    float sign;
};
constexpr current_t kCurrents[] = {
    {CONTENTS_CURRENT_0, 0, 1},    {CONTENTS_CURRENT_90, 1, 1},    {CONTENTS_CURRENT_180, 0, -1},
    {CONTENTS_CURRENT_270, 1, -1}, {CONTENTS_CURRENT_UP, 2, 1},    {CONTENTS_CURRENT_DOWN, 2, -1},
};

// Working values of one step. Nothing here outlives the step.
struct step_t {
    move_context_t* ctx;
    // Position in eighths of a unit. It can hold values outside the 16-bit range of the state's
    // copy; SetOrigin32 writes both.
    int32_t* origin32;
    int32_t* velocity32;
    vec3_t origin;
    vec3_t velocity;
    vec3_t forward, right, up;
    float frametime;
    // Null until FindGround has traced, and it stays null when the player rises too fast for that
    // trace.
    const cm_surface_t* ground_surface;
    plane_t ground_plane;
    int ground_contents;
    // Decided once per step and only while no timer runs; otherwise it keeps the false from
    // initialisation.
    bool ladder;
    // Position at the start of the step in eighths, the fallback when RoundPosition finds no free
    // spot.
    int32_t previous_origin[3];
    bool round_nearest;   // to the nearest eighth, else truncated
};

// Normalises in place and returns the old length. A zero vector stays zero and returns 0, so
// callers can test the result instead of guarding a division.
float Normalize(vec3_t v)
{
    float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length > 0) {
        float inv = 1 / length;
        v[0] *= inv;
        v[1] *= inv;
        v[2] *= inv;
    } else {
        Vec3_Clear(v);
    }
    return length;
}

float Length(const vec3_t v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

int16_t Clamp16(int32_t v)
{
    if (v > 32767) return 32767;
    if (v < -32768) return -32768;
    return static_cast<int16_t>(v);
}

// Float to int32 without undefined behaviour for values out of range or NaN.
int32_t ToInt(double v)
{
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int, so negating it would not
    // give an int constant.
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(v);
}

bool IsType(const step_t& s, int type) { return s.ctx->state.move_type == type; }
bool FlyLike(const step_t& s) { return IsType(s, MOVE_FLY) || IsType(s, MOVE_LOWGRAVITY) || IsType(s, MOVE_THRUST); }

// Sweeps the player's current box, so SetBox must have filled mins and maxs for this step first.
trace_result_t Trace(step_t& s, const vec3_t start, const vec3_t end)
{
    return s.ctx->trace(start, s.ctx->mins, s.ctx->maxs, end);
}

// Ignores null and drops entities once the list is full. An entity met several times in one step
// is listed several times.
void Touch(step_t& s, edict_t* ent)
{
    if (ent && s.ctx->touched_count < MOVE_MAX_TOUCHED) s.ctx->touched[s.ctx->touched_count++] = ent;
}

// Removes the part of the velocity that runs into the plane. With (100, 0, -50) on a floor,
// backoff is -50.5 and z ends at 0.5. in and out may be the same array, because backoff is
// computed before the first write.
void ClipVelocity(const vec3_t in, const vec3_t normal, vec3_t out, float overbounce)
{
    float backoff = Vec3_Dot(in, normal) * overbounce;
    for (int i = 0; i < 3; i++) {
        out[i] = in[i] - normal[i] * backoff;
        if (out[i] > -kStopEpsilon && out[i] < kStopEpsilon) out[i] = 0;
    }
}

// Moves the origin through the frame's time, bending the velocity along each plane it hits. At
// most four traces are made, so time may be left unused in a tight corner.
void SlideAlongPlanes(step_t& s)
{
    move_context_t* ctx = s.ctx;
    vec3_t planes[kMaxClipPlanes];
    vec3_t primal;
    Vec3_Copy(s.velocity, primal);
    int count = 0;
    float time_left = s.frametime;

    for (int bump = 0; bump < kMaxBumps; bump++) {
        vec3_t end;
        for (int i = 0; i < 3; i++) end[i] = s.origin[i] + time_left * s.velocity[i];
        trace_result_t t = Trace(s, s.origin, end);
        if (t.allsolid) {
            s.velocity[2] = 0;   // trapped in another solid
            return;
        }
        // The box has moved, so planes gathered at the old spot no longer touch it and must not
        // restrict the next clip.
        if (t.fraction > 0) {
            Vec3_Copy(t.endpos, s.origin);
            count = 0;
        }
        if (t.fraction == 1) break;
        Touch(s, t.ent);
        // Keeps the unused part of the time: 0.1 s with a fraction of 0.25 leaves 0.075 s.
        time_left -= time_left * t.fraction;
        if (count >= kMaxClipPlanes) {
            Vec3_Clear(s.velocity);
            break;
        }
        // Reports walls and slopes steeper than about 53 degrees; fabs leaves out flat ceilings as
        // well as floors.
        if (std::fabs(t.plane.normal[2]) < 0.6f) ctx->steep_contact = 1;
        Vec3_Copy(t.plane.normal, planes[count]);
        count++;

        // Looks for a plane whose clip leaves a velocity that enters none of the other planes. The
        // clip works in place, so each attempt starts from the result of the one before. Reaching
        // i == count means that none was found.
        int i;
        for (i = 0; i < count; i++) {
            ClipVelocity(s.velocity, planes[i], s.velocity, kOverbounce);
            int j;
            for (j = 0; j < count; j++)
                if (j != i && Vec3_Dot(s.velocity, planes[j]) < 0) break;
            if (j == count) break;
        }
        if (i == count) {
            // Along the crease of two planes, or stop.
            if (count != 2) {
                Vec3_Clear(s.velocity);
                break;
            }
            // The cross product of the two normals runs along their crease, and only the
            // velocity's part in that direction survives.
            vec3_t dir;
            Vec3_Cross(planes[0], planes[1], dir);
            float d = Vec3_Dot(dir, s.velocity);
            Vec3_Scale(dir, d, s.velocity);
        }
        // Never turn back against the starting direction: that is how corners jitter.
        if (Vec3_Dot(s.velocity, primal) <= 0) {
            Vec3_Clear(s.velocity);
            break;
        }
    }
    // While a timer runs, collisions change the position but not the velocity. This lets a water
    // jump push against the ledge without losing its forward speed.
    if (ctx->state.timer) Vec3_Copy(primal, s.velocity);

    // Pulls a grounded player down by up to 400 units per second, 20 units at 50 ms, so that
    // walking downhill does not lift it off. CheckJump clears ground_entity, which keeps a jump
    // from being pulled back here.
    if (ctx->ground_entity && s.velocity[2] <= 0) {
        vec3_t down = {s.origin[0], s.origin[1], s.origin[2] - 400 * s.frametime};
        trace_result_t t = Trace(s, s.origin, down);
        if (t.fraction < 1 && !t.startsolid) Vec3_Copy(t.endpos, s.origin);
    }

    if (IsType(s, MOVE_THRUST) || IsType(s, MOVE_MOTORCYCLE)) {
        float start_speed = Length(primal);
        // A loss of more than 10 means a real collision, which turns into a bounce for these two
        // kinds.
        if (start_speed - Length(s.velocity) > 10) {
            vec3_t ahead;
            Vec3_Add(s.origin, primal, ahead);   // one second ahead
            trace_result_t t = Trace(s, s.origin, ahead);
            float nz = t.plane.normal[2];
            // Accepts walls and moderate overhangs as bounce planes; floors and near-flat ceilings
            // are left to the normal slide.
            if (t.fraction < 1 && nz < 0.5f && nz > -0.8f) {
                vec3_t dir;
                Vec3_Copy(primal, dir);
                Normalize(dir);
                // Adding the wall normal turns the heading away from it while the speed is kept.
                // Moving at (300, 400, 0) into normal (-1, 0, 0) gives the direction (-0.4, 0.8,
                // 0) and a velocity of about (-224, 447, 0), before the lift of 180 below.
                Vec3_Add(dir, t.plane.normal, dir);
                Normalize(dir);
                Vec3_Scale(dir, start_speed, s.velocity);
                if (nz > -0.3f) s.velocity[2] += 180;
                // Without this a later slide in the same step would pull the bounced player back
                // to the ground.
                ctx->ground_entity = nullptr;
            }
        }
    }
}

// Tries the move twice from the same start, once as it is and once lifted by the step height and
// lowered again, then keeps the better result. This is how stairs are climbed without any special
// geometry.
void StepSlide(step_t& s)
{
    vec3_t start_o, start_v;
    Vec3_Copy(s.origin, start_o);
    Vec3_Copy(s.velocity, start_v);
    SlideAlongPlanes(s);
    vec3_t down_o, down_v;
    Vec3_Copy(s.origin, down_o);
    Vec3_Copy(s.velocity, down_v);

    vec3_t up;
    Vec3_Copy(start_o, up);
    up[2] += kStepSize;
    // Start and end are the same point, so this only tests whether the box fits there.
    trace_result_t t = Trace(s, up, up);
    // The origin and velocity of the plain slide are still in place at this point.
    if (t.allsolid) return;   // no room to step up

    Vec3_Copy(up, s.origin);
    Vec3_Copy(start_v, s.velocity);
    SlideAlongPlanes(s);

    vec3_t down;
    Vec3_Copy(s.origin, down);
    down[2] -= kStepSize;
    t = Trace(s, s.origin, down);
    if (!t.allsolid) Vec3_Copy(t.endpos, s.origin);

    // Squared horizontal distances are enough for the comparison. If the plain slide covers 2
    // units and the lifted one 10, it is 4 against 100 and the step wins; a tie also goes to the
    // step.
    float down_dist = (down_o[0] - start_o[0]) * (down_o[0] - start_o[0]) + (down_o[1] - start_o[1]) * (down_o[1] - start_o[1]);
    float up_dist = (s.origin[0] - start_o[0]) * (s.origin[0] - start_o[0]) + (s.origin[1] - start_o[1]) * (s.origin[1] - start_o[1]);
    // A landing too steep to stand on is refused even when it lies further ahead, otherwise steps
    // would let the player climb steep slopes.
    if (down_dist > up_dist || t.plane.normal[2] < kMinStepNormal) {
        Vec3_Copy(down_o, s.origin);
        Vec3_Copy(down_v, s.velocity);
        return;
    }
    // The horizontal speed comes from the lifted move, the vertical speed from the plain one.
    s.velocity[2] = down_v[2];
}

// Takes a position in eighths. No-clip accepts every position, which also means it needs no box.
bool PositionFree(step_t& s, const int32_t* pos)
{
    if (IsType(s, MOVE_NOCLIP)) return true;
    vec3_t p = {pos[0] * 0.125f, pos[1] * 0.125f, pos[2] * 0.125f};
    return !Trace(s, p, p).allsolid;
}

void SetOrigin32(step_t& s, const int32_t* pos)
{
    for (int i = 0; i < 3; i++) {
        s.origin32[i] = pos[i];
        // The 16-bit copy saturates at -4096 and 4095.875 units, while origin32 keeps the full
        // value.
        s.ctx->state.origin[i] = Clamp16(pos[i]);
    }
}

// Writes the step's result back in eighths. The nearest representable position may lie inside a
// solid, so neighbours towards the exact position are tried before giving up.
void RoundPosition(step_t& s)
{
    move_context_t* ctx = s.ctx;
    for (int i = 0; i < 3; i++) {
        // Velocity is truncated towards zero whatever round_nearest says: 10.2 becomes 81 eighths,
        // which is 10.125.
        s.velocity32[i] = ToInt(s.velocity[i] * 8.0);
        ctx->state.velocity[i] = Clamp16(s.velocity32[i]);
    }
    int32_t base[3];
    int sign[3];
    for (int i = 0; i < 3; i++) {
        double scaled = s.origin[i] * 8.0;
        // For -10.1 the scaled value is -80.8, giving -81 when rounded to nearest and -80 when
        // truncated.
        base[i] = s.round_nearest ? ToInt(scaled < 0 ? scaled - 0.5 : scaled + 0.5) : ToInt(scaled);
        float back = base[i] * 0.125f;
        // Points from the rounded value towards the exact one, so a nudge picks the other
        // neighbouring eighth. An axis that was exact gets 0 and never moves.
        sign[i] = s.origin[i] > back ? 1 : s.origin[i] < back ? -1 : 0;
    }
    // The unnudged position comes first, then z alone, then the other combinations.
    for (int j : kJitter) {
        int32_t pos[3];
        for (int i = 0; i < 3; i++) pos[i] = (j & (1 << i)) ? base[i] + sign[i] : base[i];
        if (PositionFree(s, pos)) {
            SetOrigin32(s, pos);
            return;
        }
    }
    // Nothing was free, so the player returns to where the step began. The new velocity has
    // already been stored and is kept.
    SetOrigin32(s, s.previous_origin);
}

// Frees a starting position that rounding has put into a solid, by trying the 27 positions within
// one eighth on each axis. The upper layer is tried first, so a raised spot wins over the unmoved
// one. The float origin is updated too, because FindGround works from it next.
void SnapInitial(step_t& s)
{
    static constexpr int kOffsets[3] = {1, 0, -1};
    int32_t base[3] = {s.origin32[0], s.origin32[1], s.origin32[2]};
    for (int dz : kOffsets) {
        for (int dy : kOffsets) {
            for (int dx : kOffsets) {
                int32_t pos[3] = {base[0] + dx, base[1] + dy, base[2] + dz};
                if (PositionFree(s, pos)) {
                    SetOrigin32(s, pos);
                    for (int i = 0; i < 3; i++) s.origin[i] = pos[i] * 0.125f;
                    return;
                }
            }
        }
    }
    Com_PrintDebug("Bad InitialSnapPosition\n");
}

int FootstepSurface(const cm_surface_t* surface)
{
    if (!surface) return 0;
    for (int i = 0; i < 8; i++)
        if (surface->flags & kFootstepBits[i]) return i;
    return (surface->flags & kFootstepOther) ? kFootstepShallowWater : 0;
}

// Sets ground, landing timer, footstep surface and water level from the current origin. It runs
// before the move, to choose how to move, and again after it, to describe where the player ended.
void FindGround(step_t& s)
{
    move_context_t* ctx = s.ctx;
    vec3_t point = {s.origin[0], s.origin[1], s.origin[2] - 0.25f};
    // Faster upward motion than this counts as having left the ground. After a jump at 270 with
    // gravity 800 and 50 ms, the speed is still 230, so the second call does not put the player
    // back on the ground.
    float rising = (IsType(s, MOVE_LOWGRAVITY) || IsType(s, MOVE_THRUST)) ? 360 : 180;
    if (s.velocity[2] > rising) {
        ctx->state.flags &= static_cast<byte>(~MOVEFLAG_ON_GROUND);
        ctx->ground_entity = nullptr;
    } else {
        trace_result_t t = Trace(s, s.origin, point);
        s.ground_plane = t.plane;
        s.ground_surface = t.surface;
        s.ground_contents = t.contents;
        ctx->footstep_surface = FootstepSurface(t.surface);
        // Too steep a plane is no ground, except when the trace starts inside a solid, where the
        // plane says nothing useful.
        if (!t.ent || (t.plane.normal[2] < kMinStepNormal && !t.startsolid)) {
            ctx->ground_entity = nullptr;
            ctx->state.flags &= static_cast<byte>(~MOVEFLAG_ON_GROUND);
        } else {
            ctx->ground_entity = t.ent;
            // Touching ground ends a water jump early and gives control back.
            if (ctx->state.flags & MOVEFLAG_TIME_WATERJUMP) {
                ctx->state.flags &= static_cast<byte>(~MOVEFLAG_TIMERS);
                ctx->state.timer = 0;
            }
            // Only the change from air to ground starts the landing delay; a player already
            // standing does not renew it.
            if (!(ctx->state.flags & MOVEFLAG_ON_GROUND)) {
                ctx->state.flags |= MOVEFLAG_ON_GROUND;
                if (s.velocity[2] < -200) {
                    ctx->state.flags |= MOVEFLAG_TIME_LAND;
                    // The timer counts units of about 8 ms, so 18 is roughly 144 ms and 25 is 200
                    // ms. CheckJump refuses to jump while the landing flag is set.
                    ctx->state.timer = s.velocity[2] < -400 ? 25 : 18;
                }
            }
        }
        Touch(s, ctx->ground_entity);
    }

    // Water level from the feet up.
    ctx->water_level = 0;
    ctx->water_type = 0;
    // Half the height from feet to eyes, cut to a whole number. Standing it is (36 + 24) / 2 = 30,
    // which puts the second sample 6 units above the origin.
    float level2 = static_cast<float>(static_cast<int>(ctx->view_height - ctx->mins[2]) / 2);
    vec3_t sample = {s.origin[0], s.origin[1], s.origin[2] + ctx->mins[2] + 1};
    int contents = ctx->point_contents(sample);
    if (contents & MASK_LIQUID) {
        // Taken from the sample at the feet; the higher samples only raise the level.
        ctx->water_type = contents;
        ctx->water_level = 1;
        sample[2] = s.origin[2] + ctx->mins[2] + level2;
        if (ctx->point_contents(sample) & MASK_LIQUID) {
            ctx->water_level = 2;
            sample[2] = s.origin[2] + ctx->view_height;
            if (ctx->point_contents(sample) & MASK_LIQUID) ctx->water_level = 3;
        }
    }
    if (ctx->water_level == 1) ctx->footstep_surface = kFootstepShallowWater;
}

// Turns upmove into vertical speed by kind and surroundings. Clearing ground_entity here decides
// the rest of the step: friction, the choice of branch in Walk and the pull to the ground all test
// it.
void CheckJump(step_t& s)
{
    move_context_t* ctx = s.ctx;
    short upmove = ctx->cmd.upmove;
    if (IsType(s, MOVE_JETPACK)) {
        if (upmove == 0) return;
        if (upmove > 0) {
            // The jetpack gains speed gradually going up, capped at 500, but drops to -300 at once
            // on a downward command unless it is rising at 300 or more.
            s.velocity[2] += 3 * upmove * s.frametime;
            if (s.velocity[2] > 500) s.velocity[2] = 500;
        } else if (s.velocity[2] < 300) {
            s.velocity[2] = -300;
        }
        ctx->ground_entity = nullptr;
        return;
    }
    if ((ctx->state.flags & MOVEFLAG_TIME_LAND) || IsType(s, MOVE_THRUST)) return;
    if (upmove < 10) {
        // The key must come back below 10 before another jump, so holding it gives one jump and
        // not a series.
        ctx->state.flags &= static_cast<byte>(~MOVEFLAG_JUMP_HELD);
        return;
    }
    if ((ctx->state.flags & MOVEFLAG_JUMP_HELD) || IsType(s, MOVE_DEAD)) return;
    if (ctx->water_level >= 2) {
        ctx->ground_entity = nullptr;
        // A player plunging this fast keeps sinking; the swim-up speed would cancel the plunge at
        // once.
        if (s.velocity[2] <= -300) return;
        if (ctx->water_type & CONTENTS_WATER)
            s.velocity[2] = 100;
        else if (ctx->water_type & CONTENTS_SLIME)
            s.velocity[2] = 80;
        else
            s.velocity[2] = 50;
        return;
    }
    if (IsType(s, MOVE_FLY) || IsType(s, MOVE_LOWGRAVITY)) {
        vec3_t down = {s.origin[0], s.origin[1], s.origin[2] - 48};
        // Lift works only with something within 48 units below, which makes these kinds hover near
        // the ground instead of climbing freely.
        if (Trace(s, s.origin, down).fraction < 1) {
            s.velocity[2] += 500 * s.frametime;
            if (s.velocity[2] > 300)
                s.velocity[2] = 300;
            else if (s.velocity[2] > 0)
                ctx->ground_entity = nullptr;
        }
        return;
    }
    if (!ctx->ground_entity) return;
    ctx->state.flags |= MOVEFLAG_JUMP_HELD;
    ctx->ground_entity = nullptr;
    s.velocity[2] += kJumpSpeed;
    // Upward motion adds to the jump, so 100 becomes 370, while a downward speed cannot weaken it:
    // -50 gives 220, raised to 270.
    if (s.velocity[2] < kJumpSpeed) s.velocity[2] = kJumpSpeed;
}

// Slows the whole velocity, vertical part included, by the sum of the ground or ladder drop and
// the water or jetpack drop.
void ApplyFriction(step_t& s)
{
    move_context_t* ctx = s.ctx;
    if (IsType(s, MOVE_MOTORCYCLE)) return;
    float speed = Length(s.velocity);
    // Also keeps the division by speed below away from zero. The vertical part is left alone.
    if (speed < 1) {
        s.velocity[0] = 0;
        s.velocity[1] = 0;
        return;
    }
    float drop = 0;
    bool slick = s.ground_surface && (s.ground_surface->flags & SURF_SLICK);
    if ((ctx->ground_entity && !slick) || s.ladder) {
        float friction = kFriction;
        if (FlyLike(s)) friction = kFlyFriction;
        if (IsType(s, MOVE_THRUST) && speed > 1000) friction = kFastThrustFriction;
        // Below 100 the drop is computed as if the speed were 100, so a slow player stops instead
        // of fading out. At 50 ms the drop is 30: 50 becomes 20, then 0.
        float control = speed < kStopSpeed ? kStopSpeed : speed;
        drop += control * friction * s.frametime;
    }
    if (ctx->water_level >= 2 && !s.ladder) {
        // Grows with depth: at 50 ms, level 2 takes a tenth of the speed and level 3 takes 15
        // percent.
        drop += ctx->water_level * s.frametime * speed;
    } else if (IsType(s, MOVE_JETPACK)) {
        drop += speed * s.frametime * 2;
    }
    float scale = speed - drop;
    if (scale < 0) scale = 0;
    scale /= speed;
    Vec3_Scale(s.velocity, scale, s.velocity);
}

// Adjusts the wished velocity for ladders, water currents and moving ground. Callers run it before
// deriving direction and speed, so these pushes fall under the same speed limit.
void AddCurrents(step_t& s, vec3_t wishvel)
{
    move_context_t* ctx = s.ctx;
    if (s.ladder && std::fabs(s.velocity[2]) <= 200) {
        float pitch = ctx->view_angles[0];
        // Negative pitch looks up. With forward held, looking up or down by 15 degrees or more
        // picks the climbing direction, and upmove decides otherwise.
        if (pitch <= -15 && ctx->cmd.forwardmove > 0)
            wishvel[2] = 200;
        else if (pitch >= 15 && ctx->cmd.forwardmove > 0)
            wishvel[2] = -200;
        else if (ctx->cmd.upmove > 0)
            wishvel[2] = 200;
        else if (ctx->cmd.upmove < 0)
            wishvel[2] = -200;
        else
            wishvel[2] = 0;
        // Sideways motion is kept small so that the player does not slip off the ladder while
        // climbing.
        for (int i = 0; i < 2; i++) {
            if (wishvel[i] < -25) wishvel[i] = -25;
            if (wishvel[i] > 25) wishvel[i] = 25;
        }
    }
    if (ctx->water_type & MASK_CURRENTS) {
        // Wading on the ground halves the push. Several current bits add up, and opposite ones
        // cancel.
        float speed = (ctx->water_level == 1 && ctx->ground_entity) ? 200 : 400;
        for (const auto& c : kCurrents)
            if (ctx->water_type & c.bit) wishvel[c.axis] += c.sign * speed;
    }
    if (ctx->ground_entity && (s.ground_contents & MASK_CURRENTS)) {
        for (const auto& c : kCurrents)
            if (s.ground_contents & c.bit) wishvel[c.axis] += c.sign * 100;
    }
}

// Adds speed along the wished direction up to wishspeed, then, for the flying and thrust kinds,
// turns the velocity towards where the player looks without changing its size.
void Accelerate(step_t& s, vec3_t wishdir_in, float wishspeed, float accel)
{
    move_context_t* ctx = s.ctx;
    if (IsType(s, MOVE_MOTORCYCLE)) return;
    vec3_t wishdir;
    Vec3_Copy(wishdir_in, wishdir);
    bool thrust = IsType(s, MOVE_THRUST);
    bool steers_kind = IsType(s, MOVE_FLY) || IsType(s, MOVE_LOWGRAVITY);
    float speed = Length(s.velocity);
    if (steers_kind || (thrust && ctx->cmd.forwardmove >= 0)) {
        wishspeed *= 2;
        // These kinds gain speed slowly from rest and faster when moving: the factor is 0.02 at
        // speed 0 and 0.1 at 600.
        accel = ((speed / 600) * 0.08f + 0.02f) * accel;
        if (thrust) accel *= 0.75f;
        if (speed > 0 && Vec3_Dot(wishdir, s.velocity) < 0) {
            Vec3_Copy(s.forward, wishdir);
            // A wish against the motion adds nothing, since the step below is multiplied by
            // wishspeed. The velocity can still be steered.
            wishspeed = 0;
        }
    }
    bool in_air = !ctx->ground_entity;
    // In the air these two kinds get no push, only the steering further down.
    if (!((IsType(s, MOVE_LOWGRAVITY) || thrust) && in_air)) {
        float current = Vec3_Dot(s.velocity, wishdir);
        float add = wishspeed - current;
        if (add > 0) {
            float step = accel * s.frametime * wishspeed;
            // Without this limit a step could overshoot: at 200 towards a wish of 300 only 100 may
            // be added, though 10 * 0.05 * 300 is 150.
            if (step > add) step = add;
            Vec3_MA(s.velocity, step, wishdir, s.velocity);
        }
    }

    bool steer = (steers_kind && ctx->cmd.forwardmove >= 1) || (thrust && speed > 0);
    if (!steer) return;
    // Steering rescales to this speed at the end, so blending directions neither gains nor loses
    // any.
    float before = Length(s.velocity);
    vec3_t d;
    Vec3_Copy(s.velocity, d);
    // A standing player steers from where it looks.
    if (Normalize(d) == 0) {
        Vec3_Copy(s.forward, d);
        Normalize(d);
    }
    // Share of the new direction blended in. Thrust on the ground turns at once; otherwise it is a
    // tenth per 50 ms step.
    float k = (thrust && ctx->ground_entity) ? 1 : 2 * s.frametime;
    vec3_t t;
    float facing = Vec3_Dot(s.forward, d);
    if (wishdir[0] == 0 && wishdir[1] == 0) {
        // When moving backwards the target is the reverse of the view, so the player keeps rolling
        // backwards instead of being swung round.
        Vec3_Scale(s.forward, facing > 0 ? k : -k, t);
    } else if (facing > 0) {
        Vec3_Scale(ctx->cmd.forwardmove < 0 ? s.forward : wishdir, k, t);
    } else {
        if (ctx->cmd.forwardmove < 1) return;
        Vec3_Copy(d, t);   // keep the current heading
    }
    vec3_t dir;
    Vec3_MA(t, 1 - k, d, dir);
    Normalize(dir);
    Vec3_Scale(dir, before, s.velocity);
}

// Measures the ground height 10 units ahead and behind and stores the slope as an angle. Ground 20
// units higher ahead gives 45 degrees, stored as -45 because negative pitch looks up.
void GroundTilt(step_t& s)
{
    vec3_t flat = {s.forward[0], s.forward[1], 0};
    Normalize(flat);
    vec3_t side = {s.right[0], s.right[1], 0};
    Normalize(side);
    vec3_t zero = {0, 0, 0};
    auto ground_z = [&](const vec3_t dir, float dist) {
        vec3_t a, b;
        Vec3_MA(s.origin, dist, dir, a);
        Vec3_Copy(a, b);
        b[2] -= 128;
        // A zero-size trace straight down, not the player's box. With nothing within 128 units it
        // returns the line's lower end, which bounds the measured slope.
        trace_result_t t = s.ctx->trace(a, zero, zero, b);
        return t.endpos[2];
    };
    auto wrap = [](float a) {
        while (a > 180) a -= 360;
        while (a < -180) a += 360;
        return a;
    };
    constexpr double kRadToDeg = 180.0 / 3.14159265358979323846;
    float pitch = static_cast<float>(std::atan2(ground_z(flat, 10) - ground_z(flat, -10), 20.0f) * kRadToDeg);
    move_ground_tilt[0] = wrap(-pitch);
    move_ground_tilt[1] = 0;
    move_ground_tilt[2] = 0;
    if (IsType(s, MOVE_LOWGRAVITY)) {
        float roll = static_cast<float>(std::atan2(ground_z(side, 10) - ground_z(side, -10), 20.0f) * kRadToDeg);
        move_ground_tilt[2] = wrap(roll);
    }
}

float MaxSpeed(const step_t& s)
{
    float max = (s.ctx->state.flags & MOVEFLAG_DUCKED) ? 100 : 300;
    if (FlyLike(s)) max *= 2;
    return max;
}

// Handles movement outside deep water. The caller has rebuilt s.forward from a third of the pitch,
// so looking up or down costs little walking speed.
void Walk(step_t& s)
{
    move_context_t* ctx = s.ctx;
    float fmove = ctx->cmd.forwardmove;
    float smove = ctx->cmd.sidemove;
    if (IsType(s, MOVE_THRUST)) {
        // Thrust kinds reverse at a tenth of the command and cannot sidestep.
        if (fmove < 0) fmove *= 0.1f;
        smove = 0;
    }
    vec3_t forward, right;
    Vec3_Copy(s.forward, forward);
    Vec3_Copy(s.right, right);
    vec3_t wishvel;
    if (IsType(s, MOVE_FLY)) {
        right[2] = 0;
        Normalize(forward);
        Normalize(right);
        for (int i = 0; i < 2; i++) wishvel[i] = forward[i] * fmove + right[i] * smove;
        wishvel[2] = forward[2] * fmove + ctx->cmd.upmove;
    } else {
        for (int i = 0; i < 2; i++) wishvel[i] = forward[i] * fmove + right[i] * smove;
        wishvel[2] = 0;
    }
    AddCurrents(s, wishvel);

    vec3_t wishdir;
    Vec3_Copy(wishvel, wishdir);
    float wishspeed = Normalize(wishdir);
    float max = MaxSpeed(s);
    if (wishspeed > max) {
        // wishdir needs no change because only the length shrinks, but the ladder branch still
        // reads wishvel[2].
        Vec3_Scale(wishvel, max / wishspeed, wishvel);
        wishspeed = max;
    }

    float gravity_step = ctx->state.gravity * s.frametime;
    bool lowgrav_or_thrust = IsType(s, MOVE_LOWGRAVITY) || IsType(s, MOVE_THRUST);
    if (IsType(s, MOVE_FLY)) {
        Accelerate(s, wishdir, wishspeed, kFlyAccelerate);
        if (s.velocity[0] != 0 || s.velocity[1] != 0 || s.velocity[2] != 0) StepSlide(s);
    } else if (IsType(s, MOVE_JETPACK) && !ctx->ground_entity) {
        Accelerate(s, wishdir, wishspeed, kJetpackAirAccelerate);
        if (s.velocity[0] != 0 || s.velocity[1] != 0 || s.velocity[2] != 0) StepSlide(s);
    } else if (s.ladder) {
        Accelerate(s, wishdir, wishspeed, kAccelerate);
        // With no climbing wish, gravity acts as a brake in both directions and stops at zero, so
        // the player hangs still on the ladder.
        if (wishvel[2] == 0) {
            if (s.velocity[2] > 0) {
                s.velocity[2] -= gravity_step;
                if (s.velocity[2] < 0) s.velocity[2] = 0;
            } else {
                s.velocity[2] += gravity_step;
                if (s.velocity[2] > 0) s.velocity[2] = 0;
            }
        }
        StepSlide(s);
    } else if (!ctx->ground_entity && !lowgrav_or_thrust) {
        // The cap limits the target but not the rate. At 200 forward, a forward wish adds nothing,
        // while a sideways wish of 300 can still add 30, which is what lets players curve in the
        // air.
        float cap = wishspeed < kAirSpeedCap ? wishspeed : kAirSpeedCap;
        float add = cap - Vec3_Dot(s.velocity, wishdir);
        if (add > 0) {
            float step = kAccelerate * wishspeed * s.frametime;
            if (step > add) step = add;
            Vec3_MA(s.velocity, step, wishdir, s.velocity);
        }
        s.velocity[2] -= gravity_step;
        StepSlide(s);
    } else {
        // Drops the fall speed left over from earlier steps before acceleration measures the
        // speed.
        if (ctx->ground_entity) s.velocity[2] = 0;
        Accelerate(s, wishdir, wishspeed, kAccelerate);
        s.velocity[2] -= gravity_step;
        // A player standing still skips the slide, so the gravity just added cannot make it creep
        // down a slope. The other two kinds may be in the air here and must always move.
        if (lowgrav_or_thrust || s.velocity[0] != 0 || s.velocity[1] != 0) StepSlide(s);
        if (lowgrav_or_thrust) GroundTilt(s);
    }
}

// Uses the full view pitch, unlike Walk, so looking down and moving forward dives.
void Swim(step_t& s)
{
    move_context_t* ctx = s.ctx;
    vec3_t wishvel;
    for (int i = 0; i < 3; i++) wishvel[i] = s.forward[i] * ctx->cmd.forwardmove + s.right[i] * ctx->cmd.sidemove;
    if (!ctx->cmd.forwardmove && !ctx->cmd.sidemove && !ctx->cmd.upmove)
        wishvel[2] -= 60;   // sink slowly
    else
        wishvel[2] += ctx->cmd.upmove;
    AddCurrents(s, wishvel);
    vec3_t wishdir;
    Vec3_Copy(wishvel, wishdir);
    float wishspeed = Normalize(wishdir);
    if (wishspeed > 300) wishspeed = 300;
    // Halving follows the cap, so the fastest wish in water is 150.
    wishspeed *= 0.5f;
    Accelerate(s, wishdir, wishspeed, kAccelerate);
    StepSlide(s);
}

// No-clip movement: it never traces, so walls do not matter, and it neither steps nor applies
// gravity.
void Fly(step_t& s)
{
    move_context_t* ctx = s.ctx;
    ctx->view_height = 40;
    float speed = Length(s.velocity);
    if (speed < 1) {
        Vec3_Clear(s.velocity);
    } else {
        float control = speed < kStopSpeed ? kStopSpeed : speed;
        float scale = speed - control * kFriction * 1.5f * s.frametime;
        if (scale < 0) scale = 0;
        Vec3_Scale(s.velocity, scale / speed, s.velocity);
    }
    vec3_t forward, right;
    Vec3_Copy(s.forward, forward);
    Vec3_Copy(s.right, right);
    Normalize(forward);
    Normalize(right);
    vec3_t wishvel;
    for (int i = 0; i < 3; i++) wishvel[i] = forward[i] * (3.0f * ctx->cmd.forwardmove) + right[i] * ctx->cmd.sidemove;
    wishvel[2] += ctx->cmd.upmove;
    vec3_t wishdir;
    Vec3_Copy(wishvel, wishdir);
    float wishspeed = Normalize(wishdir);
    if (wishspeed > 900) wishspeed = 900;
    float add = wishspeed - Vec3_Dot(s.velocity, wishdir);
    // With no speed to add, the step ends before the origin moves, so releasing the keys holds the
    // position at once.
    if (add <= 0) return;
    float step = 10 * s.frametime * wishspeed;
    if (step > add) step = add;
    Vec3_MA(s.velocity, step, wishdir, s.velocity);
    Vec3_MA(s.origin, s.frametime, s.velocity, s.origin);
}

// Chooses the collision box and eye height from kind and ducking. Every later trace depends on it.
void SetBox(step_t& s)
{
    move_context_t* ctx = s.ctx;
    ctx->mins[0] = ctx->mins[1] = -16;
    ctx->maxs[0] = ctx->maxs[1] = 16;
    if (IsType(s, MOVE_GIB)) {
        ctx->mins[2] = 0;
        ctx->maxs[2] = 16;
        ctx->view_height = 8;
        return;
    }
    ctx->mins[2] = FlyLike(s) ? -2 : -24;
    if (IsType(s, MOVE_DEAD)) {
        ctx->state.flags |= MOVEFLAG_DUCKED;
    } else if (ctx->cmd.upmove < 0 && (ctx->state.flags & MOVEFLAG_ON_GROUND)) {
        // The ground flag tested here is the one left by the previous step, since FindGround has
        // not run yet.
        ctx->state.flags |= MOVEFLAG_DUCKED;
    } else if (ctx->state.flags & MOVEFLAG_DUCKED) {
        // The standing height has to be in place before the trace, which checks for headroom.
        // Under a low ceiling the player stays ducked even after releasing the key.
        ctx->maxs[2] = 48;
        if (!Trace(s, s.origin, s.origin).allsolid) ctx->state.flags &= static_cast<byte>(~MOVEFLAG_DUCKED);
    }
    if (ctx->state.flags & MOVEFLAG_DUCKED) {
        ctx->maxs[2] = 24;
        ctx->view_height = 18;
    } else {
        ctx->maxs[2] = 48;
        ctx->view_height = 36;
    }
    if (FlyLike(s)) {
        ctx->mins[0] = ctx->mins[1] = -32;
        ctx->maxs[0] = ctx->maxs[1] = 32;
    }
}

}  // namespace

// Runs one whole step: view angles, box, ground, timers, movement, ground again, rounding. Results
// go into the context and, when given, into the caller's 32-bit arrays, which keep positions
// beyond the 16-bit range.
void Move_PlayerExtended(move_context_t* ctx, int32_t* origin32, int32_t* velocity32, bool round_nearest)
{
    // Without arrays of its own the step works on the state's 16-bit values, so that nothing
    // carries over from another player's step.
    int32_t own_origin[3], own_velocity[3];
    if (!origin32) {
        for (int i = 0; i < 3; i++) own_origin[i] = ctx->state.origin[i];
        origin32 = own_origin;
    }
    if (!velocity32) {
        for (int i = 0; i < 3; i++) own_velocity[i] = ctx->state.velocity[i];
        velocity32 = own_velocity;
    }

    step_t s{};
    s.ctx = ctx;
    s.origin32 = origin32;
    s.velocity32 = velocity32;
    s.round_nearest = round_nearest;

    // Cleared before the early returns, so no path leaves results of an earlier step in the
    // context.
    ctx->touched_count = 0;
    Vec3_Clear(ctx->view_angles);
    ctx->view_height = 0;
    ctx->ground_entity = nullptr;
    ctx->water_type = 0;
    ctx->water_level = 0;
    ctx->footstep_surface = 0;
    ctx->steep_contact = 0;

    for (int i = 0; i < 3; i++) {
        s.origin[i] = origin32[i] * 0.125f;
        s.velocity[i] = velocity32[i] * 0.125f;
        s.previous_origin[i] = origin32[i];
    }
    s.frametime = ctx->cmd.msec * 0.001f;

    // Changes the state itself, 800 becoming 320, so each step needs the full gravity set again; a
    // second pass over the same value would give 128.
    if (IsType(s, MOVE_LOWGRAVITY)) ctx->state.gravity = static_cast<short>(static_cast<int>(ctx->state.gravity * 0.4f));

    if (ctx->state.flags & MOVEFLAG_TIME_TELEPORT) {
        ctx->view_angles[0] = 0;
        ctx->view_angles[2] = 0;
        // The 16-bit cast wraps the sum, so a turn past the end of the range stays continuous.
        // Only yaw follows the command here, and pitch and roll stay level.
        ctx->view_angles[1] = static_cast<int16_t>(ctx->cmd.angles[1] + ctx->state.delta_angles[1]) * kAngleUnit;
    } else {
        for (int i = 0; i < 3; i++)
            ctx->view_angles[i] = static_cast<int16_t>(ctx->cmd.angles[i] + ctx->state.delta_angles[i]) * kAngleUnit;
        float& pitch = ctx->view_angles[0];
        if (pitch > 89 && pitch < 180)
            pitch = 89;
        else if (pitch >= 180 && pitch < 271)
            pitch = 271;
    }
    CM_AnglesToAxes(ctx->view_angles, s.forward, s.right, s.up);

    // Leaves before the box is set, which works because no-clip makes no trace.
    if (IsType(s, MOVE_NOCLIP)) {
        Fly(s);
        RoundPosition(s);
        return;
    }
    // Kinds numbered above no-clip take no input. The command in the context is cleared, so Walk,
    // Swim and CheckJump need no test of their own.
    if (ctx->state.move_type > MOVE_NOCLIP) {
        ctx->cmd.forwardmove = 0;
        ctx->cmd.sidemove = 0;
        ctx->cmd.upmove = 0;
        if (IsType(s, MOVE_FREEZE)) return;
    }

    // Must precede the snap and the ground check, as both trace with this box.
    SetBox(s);
    if (ctx->snap_initial) SnapInitial(s);
    FindGround(s);

    if (IsType(s, MOVE_DEAD) && ctx->ground_entity) {
        float speed = Length(s.velocity);
        // A body on the ground loses 20 per step, however long the step lasts.
        float slower = speed - 20;
        if (slower <= 0) {
            Vec3_Clear(s.velocity);
        } else {
            Vec3_Scale(s.velocity, slower / speed, s.velocity);
        }
    }

    // A running timer rules out both grabbing a ladder and starting another water jump.
    if (!ctx->state.timer) {
        vec3_t flat = {s.forward[0], s.forward[1], 0};
        Normalize(flat);
        vec3_t spot;
        Vec3_MA(s.origin, 1, flat, spot);
        trace_result_t t = Trace(s, s.origin, spot);
        if (t.fraction < 1 && (t.contents & CONTENTS_LADDER)) s.ladder = true;

        if (ctx->water_level == 2) {
            Vec3_MA(s.origin, 30, flat, spot);
            spot[2] += 4;
            // A ledge is a solid point 30 units ahead and 4 up, with a completely empty point 16
            // above it. Other contents at the upper point, such as water, prevent the jump.
            if (ctx->point_contents(spot) & CONTENTS_SOLID) {
                spot[2] += 16;
                if (!ctx->point_contents(spot)) {
                    Vec3_Scale(flat, 50, s.velocity);
                    s.velocity[2] = 350;
                    ctx->state.flags |= MOVEFLAG_TIME_WATERJUMP;
                    ctx->state.timer = 255;
                }
            }
        }
    }

    if (ctx->state.timer) {
        int elapsed = ctx->cmd.msec >> 3;
        // Commands shorter than 8 ms would otherwise never run the timer down.
        if (!elapsed) elapsed = 1;
        if (elapsed >= ctx->state.timer) {
            ctx->state.flags &= static_cast<byte>(~MOVEFLAG_TIMERS);
            ctx->state.timer = 0;
        } else {
            ctx->state.timer = static_cast<byte>(ctx->state.timer - elapsed);
        }
    }

    if (ctx->state.flags & MOVEFLAG_TIME_TELEPORT) {
        // held in place while the teleport settles
    } else if (ctx->state.flags & MOVEFLAG_TIME_WATERJUMP) {
        s.velocity[2] -= ctx->state.gravity * s.frametime;
        // Ends the water jump at its peak. Clearing the timer before the slide matters, because
        // SlideAlongPlanes restores the starting velocity while one is set.
        if (s.velocity[2] < 0) {
            ctx->state.flags &= static_cast<byte>(~MOVEFLAG_TIMERS);
            ctx->state.timer = 0;
        }
        StepSlide(s);
    } else {
        // Jumping comes before friction, so the step that leaves the ground no longer pays ground
        // friction.
        CheckJump(s);
        ApplyFriction(s);
        if (ctx->water_level >= 2) {
            Swim(s);
        } else {
            vec3_t angles;
            Vec3_Copy(ctx->view_angles, angles);
            if (angles[0] > 180) angles[0] -= 360;
            // Done only on the walking path; Swim has to see the axes of the full pitch.
            angles[0] /= 3;
            CM_AnglesToAxes(angles, s.forward, s.right, s.up);
            Walk(s);
        }
    }
    FindGround(s);
    RoundPosition(s);
}

// Works on local 32-bit copies, so the caller sees the result only through the state, clamped to
// 16 bits.
void Move_Player(move_context_t* ctx, bool round_nearest)
{
    int32_t origin[3], velocity[3];
    for (int i = 0; i < 3; i++) {
        origin[i] = ctx->state.origin[i];
        velocity[i] = ctx->state.velocity[i];
    }
    Move_PlayerExtended(ctx, origin, velocity, round_nearest);
}
