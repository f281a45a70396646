// Entity physics: one 100 ms frame of every entity that is not a player, by its movetype.
// Owns the pushed list of the movers (kept between frames) and the obstacle of the last push;
// holds the pusher, stepper, toss, bounce and roll movements, the slide along planes and the
// tilting of props to the floor under them.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "game/ai/ai_services.h"
#include "game/g_local.h"
#include "game/player/p_services.h"
#include "game/world/w_services.h"

namespace {

// Lets a think whose time lies a rounding error above the level time run in this frame instead of
// the next.
constexpr float THINK_EPSILON = 0.001f;
// A slide adds at most one plane per trace, so keeping this above SLIDE_TRACES means the plane
// array cannot overflow.
constexpr int MAX_CLIP_PLANES = 5;
constexpr int SLIDE_TRACES = 4;
constexpr int ROLL_REPEATS = 3;                 // extra toss moves of a stalled roller per frame
// Surfaces whose normal rises above this count as floor, which allows slopes up to about 45
// degrees.
constexpr float FLOOR_NORMAL = 0.7f;

// Where an entity stood before a push moved it; RestorePushed reads it to undo a blocked push.
struct pushed_t {
    edict_t* ent;
    vec3_t origin;
    vec3_t angles;
    float view_yaw;      // players only: the movement state's yaw offset, in degrees
};

// The array is reused from frame to frame, while pushed_fill starts again at zero for each team
// that SV_MovePusherTeam runs.
pushed_t* pushed;
int pushed_cap;
int pushed_fill;
// Set when a push fails and not cleared by a later success, so it is meaningful only right after
// G_PushTeamMember returned 0.
edict_t* obstacle;

const vec3_t vec3_zero = {0, 0, 0};

float MaxVelocity()
{
    // The fallback covers calls made while the cvar pointer is still null.
    return sv_maxvelocity ? sv_maxvelocity->value : 2000.0f;
}

float Gravity() { return sv_gravity ? sv_gravity->value : 800.0f; }

bool IsCharacter(const edict_t* e) { return (e->server_flags & SVFLAG_CHARACTER) != 0; }
bool IsPlayer(const edict_t* e) { return e->client_record != nullptr; }
bool Linked(const edict_t* e) { return e->area_link.prev != nullptr; }
bool Climbing(const edict_t* e) { return (e->flags & ENTFLAG_CLIMBING) != 0; }
// A think time of zero or below means nothing is scheduled.
bool ThinkDue(const edict_t* e)
{
    return e->think_time > 0.0f && e->think_time <= level.level_time + THINK_EPSILON;
}

// A vector that went out of the finite numbers stops instead of spreading through the world.
void KeepFinite(vec3_t v)
{
    // One bad component clears all three, since the rest of the vector no longer means anything.
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]))
        Vec3_Clear(v);
}

// The limit holds per axis, so a diagonal can be faster: 2000 on two axes makes about 2828. Spin
// is checked for finite numbers but not limited.
void ClampVelocity(edict_t* ent)
{
    KeepFinite(ent->velocity);
    KeepFinite(ent->angular_velocity);
    float max = MaxVelocity();
    for (float& v : ent->velocity) {
        if (v > max)
            v = max;
        else if (v < -max)
            v = -max;
    }
}

float ShortToDegrees(short s) { return s * (360.0f / 65536.0f); }
// The mask wraps whole turns into 16 bits. 270 degrees becomes 49152, stored as -16384, which
// ShortToDegrees reads back as -90, the same heading.
short DegreesToShort(float d) { return static_cast<short>(static_cast<int>(std::lround(d * 65536.0f / 360.0f)) & 0xffff); }

float ViewYawOffset(const edict_t* e)
{
    return e->client_record ? ShortToDegrees(e->client_record->ps.move.delta_angles[1]) : 0.0f;
}

void SetViewYawOffset(edict_t* e, float yaw)
{
    if (e->client_record)
        e->client_record->ps.move.delta_angles[1] = DegreesToShort(yaw);
}

// Room for one entry per possible entity and one more, at least 2049. A team of several parts can
// record the same entity more than once, so Record still checks the limit.
void EnsurePushedCapacity()
{
    int want = (game.maxentities > 2048 ? game.maxentities : 2048) + 1;
    if (pushed && pushed_cap >= want)
        return;
    // The first call passes null, which realloc treats as a plain allocation. SV_MovePusherTeam
    // calls this before it starts filling the list.
    void* grown = std::realloc(pushed, static_cast<size_t>(want) * sizeof(pushed_t));
    if (!grown)
        gi.game_error("G_EnsurePushedCapacity: out of memory (%i)", want);
    pushed = static_cast<pushed_t*>(grown);
    pushed_cap = want;
}

// Must run before the entity is moved, because it saves the present position as the one to return
// to.
void Record(edict_t* e)
{
    if (pushed_fill >= pushed_cap)
        gi.game_error("pushed_p > &pushed[pushed_cap], memory corrupted");
    pushed_t& p = pushed[pushed_fill++];
    p.ent = e;
    Vec3_Copy(e->state.origin, p.origin);
    Vec3_Copy(e->state.angles, p.angles);
    p.view_yaw = ViewYawOffset(e);
}

// Everything recorded since `from` goes back, last first; freed entities are left alone.
void RestorePushed(int from)
{
    // Going backwards means that an entity recorded twice ends at its earliest position.
    for (int i = pushed_fill - 1; i >= from; i--) {
        pushed_t& p = pushed[i];
        if (!p.ent->in_use)
            continue;
        Vec3_Copy(p.origin, p.ent->state.origin);
        Vec3_Copy(p.angles, p.ent->state.angles);
        if (p.ent->client_record)
            SetViewYawOffset(p.ent, p.view_yaw);
        // Relinking brings the world box and area lists back in line with the restored origin.
        gi.link_entity(p.ent);
    }
    pushed_fill = from;
}

// Halves away from zero, to the eighth of a unit positions travel in.
float ToEighth(float v) { return std::round(v * 8.0f) / 8.0f; }

// Faces that merely touch do not count: a box ending at 64 and one starting at 64 are apart.
bool BoxesOverlap(const edict_t* e, const vec3_t mins, const vec3_t maxs)
{
    for (int i = 0; i < 3; i++) {
        if (e->world_box_min[i] >= maxs[i] || e->world_box_max[i] <= mins[i])
            return false;
    }
    return true;
}

// A null mins or maxs is replaced by zeros, so passing null for both traces a point.
trace_result_t Trace(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, edict_t* mover,
                     int mask)
{
    return G_TraceWithRagdolls(start, mins ? mins : vec3_zero, maxs ? maxs : vec3_zero, end, mover, mask);
}

void PlayLandingSound(edict_t* ent)
{
    const char* sound = nullptr;
    // The trash can must match in full, while comparing 11 characters accepts props_crate with any
    // ending.
    if (ent->classname && std::strcmp(ent->classname, "props_trashcanA") == 0)
        sound = "world/trash2.wav";
    else if (ent->classname && std::strncmp(ent->classname, "props_crate", 11) == 0)
        sound = "world/crate2.wav";
    if (sound)
        gi.entity_sound(ent, 0, gi.sound_index(sound), 1.0f, 1.0f, 0.0f);
}

// A move that ran into another entity touches it, and it touches back while both remain.
void Impact(edict_t* ent, edict_t* hit, trace_result_t& tr)
{
    if (ent->touch && ent->solid != ENTSOLID_NONE)
        ent->touch(ent, hit, &tr.plane, tr.surface);
    // The first touch may have freed either entity, so both are checked again. This call has no
    // plane or surface to give, and touch functions must accept null for them.
    if (ent->in_use && hit->in_use && hit->touch && hit->solid != ENTSOLID_NONE)
        hit->touch(hit, ent, nullptr, nullptr);
}

}  // namespace

// Zeroing the capacity along with the pointer makes EnsurePushedCapacity allocate afresh if the
// game starts again.
void G_FreePushedList()
{
    std::free(pushed);
    pushed = nullptr;
    pushed_cap = pushed_fill = 0;
}

// ---------------------------------------------------------------------------------------
// Shared pieces

void G_RunThink(edict_t* ent)
{
    if (!ThinkDue(ent))
        return;
    // Cleared before the call so that the think function can schedule its next run; clearing
    // afterwards would wipe that time.
    ent->think_time = 0.0f;
    if (ent->think)
        ent->think(ent);
}

int G_DeflectVelocity(const vec3_t in, const vec3_t normal, vec3_t out, float overbounce)
{
    // The result has bit 1 for a floor-like plane and bit 2 for a vertical one.
    int blocked = 0;
    if (normal[2] > 0)
        blocked |= 1;
    if (normal[2] == 0)
        blocked |= 2;
    // Overbounce sets how much comes back. Falling at 100 onto a flat floor leaves 0 with 1.0, 50
    // upward with 1.5 and 100 with 2.0. As the dot product is taken first, in and out may be the
    // same vector.
    float backoff = Vec3_Dot(in, normal) * overbounce;
    for (int i = 0; i < 3; i++) {
        out[i] = in[i] - normal[i] * backoff;
        // Tiny remainders are dropped so that an object does not creep along a surface.
        if (out[i] > -0.1f && out[i] < 0.1f)
            out[i] = 0;
    }
    return blocked;
}

// Traces from the origin to itself with the entity's own box. The world entity returned is just a
// non-null answer, not the thing it is stuck in.
edict_t* G_EntityStuck(edict_t* ent)
{
    int mask = ent->move_mask ? ent->move_mask : MASK_SOLID;
    trace_result_t tr = Trace(ent->state.origin, ent->mins, ent->maxs, ent->state.origin, ent, mask);
    return tr.startsolid ? g_edicts : nullptr;
}

edict_t* G_LastPushObstacle() { return obstacle; }

// ---------------------------------------------------------------------------------------
// Pushers

int G_PushTeamMember(edict_t* pusher, const vec3_t move_in, const vec3_t amove)
{
    // The pusher is moved first, then whatever rides it or stands in its way is carried along and
    // tested. Returns 1 when the push holds, or 0 with obstacle set when something stopped it.
    vec3_t move, mins, maxs, forward, right, up, back;
    // Rounding can swallow a slow move: 0.5 units per second is 0.05 per frame, 0.4 eighths, which
    // rounds to 0.
    for (int i = 0; i < 3; i++)
        move[i] = ToEighth(move_in[i]);
    // The box at the destination, taken before the pusher is relinked; afterwards its world box
    // would already include the move.
    Vec3_Add(pusher->world_box_min, move, mins);
    Vec3_Add(pusher->world_box_max, move, maxs);
    Vec3_Scale(amove, -1.0f, back);
    Vec3_AnglesToAxes(back, forward, right, up);

    // Marks where this push starts in the list, since earlier parts of the team may have entries
    // before it.
    int first = pushed_fill;
    Record(pusher);
    Vec3_Add(pusher->state.origin, move, pusher->state.origin);
    Vec3_Add(pusher->state.angles, amove, pusher->state.angles);
    gi.link_entity(pusher);

    // Entity 0, the world, is skipped. The count is read again on each pass because touches and
    // ED_Alloc can change it during the loop.
    for (int n = 1; n < g_export.num_edicts; n++) {
        if (!pusher->in_use)
            break;   // its own touch removed it: nothing is carried any more
        edict_t* check = &g_edicts[n];
        if (!check->in_use || !Linked(check) || check == pusher)
            continue;
        int kind = check->movetype;
        // Static and ghost entities are not carried, and other pushers move in their own turn.
        if (kind == ENTMOVE_STATIC || kind == ENTMOVE_GHOST || kind == ENTMOVE_PUSHER || kind == ENTMOVE_STOPPER)
            continue;
        if (IsCharacter(check) && check->health <= 0)
            continue;
        if (IsPlayer(check) && (check->health <= 0 || check->solid == ENTSOLID_NONE))
            continue;
        // A rider is carried even without an overlap, as on a sinking lift. For others the cheap
        // box test comes before the trace, which already sees the pusher in its new place.
        bool rides = check->groundentity == pusher;
        if (!rides && !(BoxesOverlap(check, mins, maxs) && G_EntityStuck(check)))
            continue;

        if (pusher->blocked == door_on_blocked && pusher->style == 0 && !IsCharacter(check)) {
            // A door stops in place; what it already moved stays moved.
            pushed_t& self = pushed[first];
            Vec3_Copy(self.origin, pusher->state.origin);
            Vec3_Copy(self.angles, pusher->state.angles);
            gi.link_entity(pusher);
            obstacle = check;
            return 0;
        }
        // A stopper carries its riders but shoves nobody else: the first entity in its way cancels
        // the whole push.
        if (pusher->movetype == ENTMOVE_STOPPER && !rides) {
            obstacle = check;
            RestorePushed(first);
            return 0;
        }
        // A character without a goal gets a marker at the closest node, so that it has somewhere
        // to walk to. The marker's think is due after three seconds.
        if (IsCharacter(check) && !check->goal_ent) {
            const nav_node_t* node = NAV_FindClosestNode(check, 1, 0, 0);
            if (node) {
                edict_t* marker = ED_Alloc();
                marker->owner = check;
                Vec3_Copy(node->origin, marker->state.origin);
                marker->think = AI_FreeGoalMarker;
                marker->think_time = level.level_time + 3.0f;
                marker->radius = 0;
                check->goal_ent = marker;
                AI_TakeWalkSet(check);
            }
        }

        // Remembered so that this entry can be taken off again if the entity turns out not to be
        // carried.
        int entry = pushed_fill;
        Record(check);
        Vec3_Add(check->state.origin, move, check->state.origin);
        if (IsPlayer(check)) {
            // A player's view is turned through the yaw offset of the movement state, leaving
            // state.angles alone.
            SetViewYawOffset(check, ViewYawOffset(check) + amove[1]);
            if (pusher->touch)
                pusher->touch(pusher, check, nullptr, nullptr);
            if (!check->in_use)
                continue;   // the touch removed it: it is not moved again
        }

        vec3_t p, turned;
        // Turns the offset from the pusher by amove, using the axes of the reverse turn. For a yaw
        // of 90 an offset of (10,0,0) has forward (0,-1,0) and right (-1,0,0), giving (0,10,0), so
        // the entity swings round with the pusher.
        Vec3_Subtract(check->state.origin, pusher->state.origin, p);
        turned[0] = Vec3_Dot(p, forward);
        turned[1] = -Vec3_Dot(p, right);
        turned[2] = Vec3_Dot(p, up);
        for (int i = 0; i < 3; i++)
            check->state.origin[i] += turned[i] - p[i];

        // It was shoved rather than carried, so whatever it stood on may no longer be under it.
        if (check->groundentity != pusher)
            check->groundentity = nullptr;

        if (!G_EntityStuck(check)) {
            gi.link_entity(check);
            continue;
        }
        // The carried place is blocked. Without the move it may still fit, like a rider held up by
        // a ledge while its lift sinks.
        Vec3_Subtract(check->state.origin, move, check->state.origin);
        if (!G_EntityStuck(check)) {
            // Free where it stood: it is not carried, so its entry goes.
            gi.link_entity(check);
            // Dropped only while it is still the last entry, so that shortening the list cannot
            // lose one recorded after it.
            if (pushed_fill == entry + 1)
                pushed_fill = entry;
            continue;
        }
        // Neither place is free, so the pusher and all it moved in this push go back.
        obstacle = check;
        RestorePushed(first);
        return 0;
    }

    // Triggers wait until the push has held, so a push that is undone does not set them off. An
    // earlier trigger may have freed a later entry, hence the check.
    for (int i = pushed_fill - 1; i >= first; i--) {
        if (pushed[i].ent->in_use)
            G_RunTouchingTriggers(pushed[i].ent);
    }
    return 1;
}

// The master runs the whole team along teamchain, so slaves return at once; otherwise they would
// move twice in a frame.
void SV_MovePusherTeam(edict_t* ent)
{
    if (ent->flags & ENTFLAG_TEAM_SLAVE)
        return;
    EnsurePushedCapacity();
    pushed_fill = 0;

    edict_t* blocker = nullptr;
    for (edict_t* part = ent; part; part = part->teamchain) {
        KeepFinite(part->velocity);
        KeepFinite(part->angular_velocity);
        static const vec3_t zero = {0, 0, 0};
        // A part at rest skips the push but still gets its think below.
        if (Vec3_Equal(part->velocity, zero) && Vec3_Equal(part->angular_velocity, zero))
            continue;
        vec3_t move, amove;
        Vec3_Scale(part->velocity, FRAMETIME, move);
        Vec3_Scale(part->angular_velocity, FRAMETIME, amove);
        if (!G_PushTeamMember(part, move, amove)) {
            blocker = part;
            break;
        }
        // A touch during the push may free the master, and then its chain can no longer be
        // followed.
        if (!ent->in_use)
            return;
    }
    if (pushed_fill > pushed_cap)
        gi.game_error("pushed_p > &pushed[pushed_cap], memory corrupted");

    if (blocker) {
        // Nobody thinks in a blocked frame, and pending times slip by the same 0.1 seconds: a stop
        // due at 5.0 becomes due at 5.1. That keeps the remaining travel and the remaining time in
        // step.
        for (edict_t* part = ent; part; part = part->teamchain) {
            if (part->think_time > 0.0f)
                part->think_time += FRAMETIME;
        }
        if (blocker->blocked && blocker->in_use)
            blocker->blocked(blocker, obstacle);
    } else {
        for (edict_t* part = ent; part; part = part->teamchain) {
            G_RunThink(part);
            // A part that freed itself no longer has a chain to follow.
            if (!part->in_use)
                break;
        }
    }

    // Buttons mounted on lifts follow them up and down.
    if (!ent->in_use || !ent->classname)
        return;
    // The two are paired by an equal target2, and whichever is the moving master looks up the
    // other class.
    const char* other_class = nullptr;
    if (std::strcmp(ent->classname, "func_button") == 0)
        other_class = "func_lift";
    else if (std::strcmp(ent->classname, "func_lift") == 0)
        other_class = "func_button";
    if (!other_class || !ent->target2)
        return;
    for (int n = 1; n < g_export.num_edicts; n++) {
        edict_t* e = &g_edicts[n];
        if (e == ent || !e->in_use || !e->classname || std::strcmp(e->classname, other_class) != 0 || !e->target2 ||
            std::strcmp(e->target2, ent->target2) != 0)
            continue;
        // The sixth character tells the classes apart, 'l' for func_lift and 'b' for func_button.
        // The button's height is its lift_offset plus the lift's: 40 over a lift at 64 puts it at
        // 104.
        if (other_class[5] == 'l')   // the master is a button riding this lift
            ent->state.origin[2] = static_cast<float>(ent->lift_offset) + e->state.origin[2];
        else
            e->state.origin[2] = static_cast<float>(e->lift_offset) + ent->state.origin[2];
    }
}

// ---------------------------------------------------------------------------------------
// Sliding moves of characters and landed props

int G_SlideAlongPlanes(edict_t* ent, float time, int mask)
{
    // The ground is found anew: it is set again only if this move meets a floor that belongs to a
    // brush entity.
    ent->groundentity = nullptr;
    // Written as a negation so that a time that is not a number also ends here.
    if (!(time > 0.0f))
        return 0;
    KeepFinite(ent->velocity);
    // primal keeps the velocity at the start of the call, original the one since the last real
    // progress. Deflections start from original, and the final check compares with primal.
    vec3_t primal, original, planes[MAX_CLIP_PLANES];
    Vec3_Copy(ent->velocity, primal);
    Vec3_Copy(ent->velocity, original);
    int numplanes = 0;
    // Bit 1 marks a floor and bit 2 a wall. Other results are -1 for a clear path, 20 for a hop
    // off someone's head, and 3 or 7 for a move cut short.
    int blocked = 0;

    for (int bump = 0; bump < SLIDE_TRACES; bump++) {
        vec3_t end;
        Vec3_MA(ent->state.origin, time, ent->velocity, end);
        trace_result_t tr = Trace(ent->state.origin, ent->mins, ent->maxs, end, ent, mask);
        if (tr.allsolid) {
            Vec3_Clear(ent->velocity);
            return 3;
        }
        edict_t* hit = tr.ent;
        // Characters and players are not slid along. A climber lets go and drops back, one above
        // the other's head hops off, and anyone else stops.
        if (hit && tr.fraction < 1.0f && (IsCharacter(hit) || IsPlayer(hit))) {
            if (Climbing(ent)) {
                vec3_t forward;
                Vec3_AnglesToAxes(ent->state.angles, forward, nullptr, nullptr);
                Vec3_Scale(forward, -32.0f, ent->velocity);
                ent->velocity[2] = 0;
                ent->flags &= ~ENTFLAG_CLIMBING;
                if (ent->move_end_climb)
                    ent->currentmove = ent->move_end_climb;
                return 3;
            }
            if (ent->state.origin[2] > hit->state.origin[2] + hit->maxs[2]) {
                float r1 = G_Rand() / 32767.0f, r2 = G_Rand() / 32767.0f;
                // The upward kick gets it off the head. Result 20 tells AfterAirMove not to put
                // the old horizontal speed back over this one.
                Vec3_Set(ent->velocity, r1 * 128.0f, r2 * 128.0f, 220.0f);
                return 20;
            }
            Vec3_Clear(ent->velocity);
            return 3;
        }
        // Having moved, it is clear of the planes met before, so they no longer constrain the next
        // deflection.
        if (tr.fraction > 0.0f) {
            Vec3_Copy(tr.endpos, ent->state.origin);
            Vec3_Copy(ent->velocity, original);
            numplanes = 0;
        }
        if (tr.fraction == 1.0f)
            return blocked ? blocked : -1;

        if (tr.plane.normal[2] > FLOOR_NORMAL) {
            blocked |= 1;
            if (hit && hit->solid == ENTSOLID_BRUSH) {
                ent->groundentity = hit;
                ent->ground_link_count = hit->link_count;
            }
        }
        if (tr.plane.normal[2] == 0)
            blocked |= 2;

        if (hit)
            Impact(ent, hit, tr);
        // A touch may have freed the entity, and nothing below may write to it then.
        if (!ent->in_use)
            return blocked;

        // What remains of the time: 0.1 with a quarter of the path covered leaves 0.075.
        time -= time * tr.fraction;
        if (numplanes >= MAX_CLIP_PLANES) {
            Vec3_Clear(ent->velocity);
            return 3;
        }
        Vec3_Copy(tr.plane.normal, planes[numplanes]);
        numplanes++;

        vec3_t new_velocity;
        int i, j;
        // Looks for a plane whose deflection does not run into another one. Equal planes are
        // skipped, because rounding could make the new velocity seem to enter its own plane's
        // copy.
        for (i = 0; i < numplanes; i++) {
            G_DeflectVelocity(original, planes[i], new_velocity, 1.0f);
            for (j = 0; j < numplanes; j++) {
                if (j != i && !Vec3_Equal(planes[i], planes[j]) && Vec3_Dot(new_velocity, planes[j]) < 0)
                    break;
            }
            if (j == numplanes)
                break;
        }
        if (i != numplanes) {
            Vec3_Copy(new_velocity, ent->velocity);
            // When a slope turns the mover upward, half a frame of gravity is given back, 40 units
            // per second at the default 800, which helps it over the top.
            if (ent->velocity[2] > 60.0f && !Climbing(ent))
                ent->velocity[2] += Gravity() * FRAMETIME * 0.5f;
        } else {
            // With two planes the one way left is along the crease between them, the cross product
            // of their normals. Three or more leave no direction.
            if (numplanes != 2) {
                Vec3_Clear(ent->velocity);
                return 7;
            }
            vec3_t dir;
            Vec3_Cross(planes[0], planes[1], dir);
            float d = Vec3_Dot(dir, ent->velocity);
            Vec3_Scale(dir, d, ent->velocity);
        }
        // A velocity turned against the starting one would make the mover shake in a corner, so it
        // stops.
        if (Vec3_Dot(ent->velocity, primal) <= 0) {
            Vec3_Clear(ent->velocity);
            return blocked;
        }
    }
    return blocked;
}

namespace {

// Lets go of the wall: moves backwards at 64 units per second, forgets the node and falls back on
// the jump move if there is no end-climb move.
void EndClimb(edict_t* ent)
{
    vec3_t forward;
    Vec3_AnglesToAxes(ent->state.angles, forward, nullptr, nullptr);
    Vec3_Scale(forward, -64.0f, ent->velocity);
    ent->flags &= ~ENTFLAG_CLIMBING;
    ent->nav_next_node = 0;
    ent->currentmove = ent->move_end_climb ? ent->move_end_climb : ent->move_jump;
}

void AfterAirMove(edict_t* ent, int result, const vec3_t old_origin, const vec3_t old_hvel)
{
    vec3_t moved;
    Vec3_Subtract(ent->state.origin, old_origin, moved);
    // Stuck in the air, having moved less than a unit: a random hop of up to 300 on each
    // horizontal axis and up to 350 upward shakes it loose. hop_time limits this to once in two
    // seconds.
    if (!ent->groundentity && Vec3_Magnitude(moved) < 1.0f && level.level_time - ent->hop_time > 2.0f) {
        for (int i = 0; i < 2; i++)
            ent->velocity[i] = (G_Rand() / 32767.0f - 0.5f) * 2.0f * 300.0f;
        if (ent->velocity[2] < -200.0f)
            ent->velocity[2] = -200.0f;
        ent->velocity[2] += G_Rand() / 32767.0f * 350.0f;
        ent->nav_next_node = 0;
        ent->hop_time = level.level_time;
    }
    // A rising mover gets back the horizontal speed it lost against a ledge, so that it can go
    // over once it is high enough.
    if (ent->velocity[2] > 80.0f && result != 20) {
        ent->velocity[0] = old_hvel[0];
        ent->velocity[1] = old_hvel[1];
    }

    vec3_t node;
    // The node ahead is held as 1 + its index.
    bool has_node = ent->nav_next_node > 0 && NAV_NodeOrigin(ent, ent->nav_next_node - 1, node);
    // Steering happens only after an unobstructed flight, result -1, so it does not fight the
    // slide.
    if (!Climbing(ent) && result == -1 && has_node) {
        vec3_t d = {node[0] - ent->state.origin[0], node[1] - ent->state.origin[1], 0};
        vec3_t u, hv = {ent->velocity[0], ent->velocity[1], 0};
        float dist = Vec3_UnitCopy(d, u);
        Vec3_UnitCopy(hv, hv);
        // Corrects when the node is over 16 units away and the heading is off by more than about
        // 37 degrees.
        if (dist > 16.0f && Vec3_Dot(u, hv) < 0.8f) {
            vec3_t spot = {node[0], node[1], ent->state.origin[2]};
            if (dist < 40.0f && AI_SpotIsClear(spot, ent->mins, ent->maxs, ent, MASK_CHARACTER)) {
                Vec3_Copy(spot, ent->state.origin);
                ent->velocity[0] = ent->velocity[1] = 0;
            } else if (node[2] < ent->state.origin[2] - 64.0f) {
                // With the node well below, the speed is kept and just its direction is turned
                // towards the node.
                float speed = std::sqrt(ent->velocity[0] * ent->velocity[0] + ent->velocity[1] * ent->velocity[1]);
                ent->velocity[0] = u[0] * speed;
                ent->velocity[1] = u[1] * speed;
            }
        }
    }

    if (!Climbing(ent))
        return;
    // Without a node there is no height to climb to, so the climb ends.
    if (!has_node) {
        ent->flags &= ~ENTFLAG_CLIMBING;
        return;
    }
    if (!ent->can_climb) {
        EndClimb(ent);
        return;
    }
    vec3_t forward;
    Vec3_AnglesToAxes(ent->state.angles, forward, nullptr, nullptr);
    if (ent->state.origin[2] <= node[2]) {
        // The horizontal gap in units serves as speed, so 8 units off gives 8 units per second and
        // the climber eases into line while rising at 120.
        Vec3_Set(ent->velocity, node[0] - ent->state.origin[0], node[1] - ent->state.origin[1], 120.0f);
        vec3_t above = {ent->state.origin[0], ent->state.origin[1], ent->state.origin[2] + 128.0f};
        // Someone within 128 units overhead makes the climber let go.
        trace_result_t tr = Trace(ent->state.origin, ent->mins, ent->maxs, above, ent, MASK_CHARACTER);
        if (tr.fraction < 1.0f && tr.ent && (IsCharacter(tr.ent) || IsPlayer(tr.ent))) {
            EndClimb(ent);
            return;
        }
        // In the last 48 units the end-climb move starts and the climber leans towards the ledge.
        if (ent->state.origin[2] > node[2] - 48.0f) {
            if (ent->move_end_climb)
                ent->currentmove = ent->move_end_climb;
            Vec3_MA(ent->velocity, 64.0f, forward, ent->velocity);
        }
        return;
    }
    // Above the node it goes over the top. The pitch is flattened out first, so that the full 96
    // units per second point forwards.
    vec3_t flat = {forward[0], forward[1], 0};
    Vec3_UnitCopy(flat, flat);
    Vec3_Scale(flat, 96.0f, ent->velocity);
    ent->velocity[2] = 200.0f;
    ent->flags &= ~ENTFLAG_CLIMBING;
    ent->nav_next_node = 0;
    ent->nav_last_node = -1;
    if (ent->move_end_climb)
        ent->currentmove = ent->move_end_climb;
}

}  // namespace

void G_RunStepMover(edict_t* ent)
{
    // This may tip a prop over and change its movetype. The rest of this frame still runs here,
    // and the toss movement takes over from the next.
    if (ent->settle_on_landing)
        G_AlignToFloorSlope(ent);
    if (!ent->groundentity)
        AI_CheckGround(ent);
    // Taken before the slide, which clears groundentity; gravity and friction depend on this
    // value.
    bool had_ground = ent->groundentity != nullptr;
    bool swimming = (ent->flags & ENTFLAG_SWIMMING) != 0;

    ClampVelocity(ent);
    static const vec3_t zero = {0, 0, 0};
    if (!Vec3_Equal(ent->angular_velocity, zero)) {
        // Spin loses 60 degrees per second each frame without crossing zero: 150, 90, 30, then 0.
        Vec3_MA(ent->state.angles, FRAMETIME, ent->angular_velocity, ent->state.angles);
        for (float& a : ent->angular_velocity) {
            if (a > 0)
                a = a > 60.0f ? a - 60.0f : 0.0f;
            else if (a < 0)
                a = a < -60.0f ? a + 60.0f : 0.0f;
        }
    }
    // Ground, climbing and swimming fully under water each hold the mover up; otherwise it gains
    // 80 units per second downward per frame at normal gravity.
    if (!had_ground && !Climbing(ent) && !(swimming && ent->water_level == 3))
        ent->velocity[2] -= ent->gravity_scale * Gravity() * FRAMETIME;

    // Water slows vertical motion by depth: at level 2 a speed of 50 loses 100 * 0.1 * 2 = 20 and
    // keeps 30. Scaling by the ratio preserves the direction.
    if (swimming && ent->velocity[2] != 0) {
        float s = std::fabs(ent->velocity[2]);
        float kept = s - std::fmax(s, 100.0f) * FRAMETIME * static_cast<float>(ent->water_level);
        ent->velocity[2] *= std::fmax(0.0f, kept) / s;
    }

    if (!Vec3_Equal(ent->velocity, zero)) {
        // A dead body is slowed only if it still has footing, so one hanging over an edge can
        // slide off.
        if ((had_ground || Climbing(ent) || swimming) && (ent->health > 0 || AI_CheckFooting(ent))) {
            float s = std::sqrt(ent->velocity[0] * ent->velocity[0] + ent->velocity[1] * ent->velocity[1]);
            if (s != 0) {
                // Taking at least 100 as the speed brings slow movers to a full stop: 300 drops to
                // 120, while 40 would lose 60 and becomes 0.
                float kept = std::fmax(0.0f, s - std::fmax(s, 100.0f) * FRAMETIME * 6.0f) / s;
                ent->velocity[0] *= kept;
                ent->velocity[1] *= kept;
            }
        }
        int mask = (IsCharacter(ent) || ent->clip_as_character) ? MASK_CHARACTER : MASK_SOLID;
        vec3_t old_origin, old_hvel = {ent->velocity[0], ent->velocity[1], 0};
        Vec3_Copy(ent->state.origin, old_origin);
        int result = G_SlideAlongPlanes(ent, FRAMETIME, mask);
        // Touch functions run inside the slide and may have freed the entity.
        if (!ent->in_use)
            return;
        if (!ent->groundentity || Climbing(ent))
            AfterAirMove(ent, result, old_origin, old_hvel);
        gi.link_entity(ent);
        G_RunTouchingTriggers(ent);
        if (!ent->in_use)
            return;
    }
    // The think comes after the move here, while G_RunTossMover runs it before.
    G_RunThink(ent);
}

// ---------------------------------------------------------------------------------------
// Tossed, bouncing, ricocheting and rolling objects

namespace {

// repeats counts the extra moves a stalled roller has already had in this frame.
void TossMove(edict_t* ent, int repeats)
{
    ClampVelocity(ent);
    if (ent->movetype != ENTMOVE_FLOAT && ent->movetype != ENTMOVE_MISSILE)
        ent->velocity[2] -= ent->gravity_scale * Gravity() * FRAMETIME;
    Vec3_MA(ent->state.angles, FRAMETIME, ent->angular_velocity, ent->state.angles);

    vec3_t start, move, end;
    Vec3_Copy(ent->state.origin, start);
    Vec3_Scale(ent->velocity, FRAMETIME, move);
    int mask = ent->move_mask ? ent->move_mask : MASK_SOLID;
    trace_result_t tr{};
    // The second attempt is for a target that its own touch removed, such as something that breaks
    // when hit; the flight then continues in the same frame.
    for (int attempt = 0; attempt < 2; attempt++) {
        Vec3_Add(start, move, end);
        tr = Trace(start, ent->mins, ent->maxs, end, ent, mask);
        Vec3_Copy(tr.endpos, ent->state.origin);
        gi.link_entity(ent);
        if (tr.fraction >= 1.0f || !tr.ent)
            break;
        edict_t* hit = tr.ent;
        Impact(ent, hit, tr);
        if (!ent->in_use)
            return;
        if (hit->in_use)
            break;
        // What it struck is gone: fly on from where it started.
        Vec3_Copy(start, ent->state.origin);
        gi.link_entity(ent);
    }
    if (!ent->in_use)
        return;
    G_RunTouchingTriggers(ent);
    if (!ent->in_use)
        return;

    if (tr.fraction < 1.0f) {
        // A ricochet keeps its full speed off the plane and a bouncer half of it. Others falling
        // at 120 or more keep 30 percent: landing at 200 rebounds at 60.
        float overbounce = 1.0f;
        if (ent->movetype == ENTMOVE_RICOCHET)
            overbounce = 2.0f;
        else if (ent->movetype == ENTMOVE_BOUNCE)
            overbounce = 1.5f;
        else if (ent->velocity[2] <= -120.0f)
            overbounce = 1.3f;
        G_DeflectVelocity(ent->velocity, tr.plane.normal, ent->velocity, overbounce);
        if (ent->movetype == ENTMOVE_RICOCHET)
            Vec3_DirectionToAngles(ent->velocity, ent->state.angles);
        // Comes to rest on a floor. A bouncer does so only once its rebound is below 60: falling
        // at 100 gives 50 and ends, falling at 200 gives 100 and goes on.
        if (tr.plane.normal[2] > FLOOR_NORMAL && ent->movetype != ENTMOVE_RICOCHET && ent->movetype != ENTMOVE_ROLL &&
            (ent->velocity[2] < 60.0f || ent->movetype != ENTMOVE_BOUNCE)) {
            ent->groundentity = tr.ent;
            if (tr.ent)
                ent->ground_link_count = tr.ent->link_count;
            Vec3_Clear(ent->velocity);
            Vec3_Clear(ent->angular_velocity);
        }
        if (ent->movetype == ENTMOVE_ROLL && tr.plane.normal[2] > 0) {
            // Each contact costs a roller 7 percent of its speed, and gravity is given back by how
            // level the surface is, so slopes keep pulling it.
            Vec3_MA(ent->velocity, -0.07f, ent->velocity, ent->velocity);
            ent->velocity[2] += ent->gravity_scale * Gravity() * FRAMETIME * tr.plane.normal[2];
            // Having covered a tenth of its path or less, the roller is turned to its new heading
            // and moved again at once. Its spin follows its speed: 400 gives -150 degrees per
            // second.
            if (tr.fraction <= 0.1f) {
                vec3_t dir;
                Vec3_DirectionToAngles(ent->velocity, dir);
                ent->state.angles[1] = dir[1];
                float speed = Vec3_Magnitude(ent->velocity);
                Vec3_Set(ent->angular_velocity, -300.0f * speed / 800.0f, 0, 0);
                if (repeats < ROLL_REPEATS) {
                    TossMove(ent, repeats + 1);
                    // The inner call has already done the water check and moved the team.
                    return;
                }
            }
        }
    }

    ent->water_type = gi.point_contents(ent->state.origin);
    ent->water_level = (ent->water_type & MASK_LIQUID) ? 1 : 0;

    // Slaves return early from G_RunTossMover, so the master has to bring them along.
    for (edict_t* slave = ent->teamchain; slave; slave = slave->teamchain) {
        Vec3_Copy(ent->state.origin, slave->state.origin);
        gi.link_entity(slave);
    }
}

}  // namespace

void G_RunTossMover(edict_t* ent)
{
    G_RunThink(ent);
    if (!ent->in_use || (ent->flags & ENTFLAG_TEAM_SLAVE))
        return;
    KeepFinite(ent->velocity);
    // Upward speed means it has been thrown, so it must not be treated as resting below.
    if (ent->velocity[2] > 0)
        ent->groundentity = nullptr;
    if (ent->groundentity && !ent->groundentity->in_use)
        ent->groundentity = nullptr;
    // A resting object costs nothing more, except a roller, which keeps moving, and a prop that
    // still has to settle.
    if (ent->groundentity && ent->movetype != ENTMOVE_ROLL) {
        if (!ent->settle_on_landing)
            return;
        // Set when a prop leaves its support in G_AlignToFloorSlope, so the sound plays once per
        // fall.
        if (ent->landing_sound_due) {
            ent->landing_sound_due = 0;
            PlayLandingSound(ent);
        }
        // From the next frame on the prop is run by G_RunStepMover, which checks its footing again
        // each time.
        ent->movetype = ENTMOVE_STEPPER;
        G_AlignToFloorSlope(ent);
        return;
    }
    TossMove(ent, 0);
}

// ---------------------------------------------------------------------------------------
// Props on slopes and edges

namespace {

// Ground height under a point of the box's bottom: false when nothing lies within 16 units.
bool GroundUnder(edict_t* ent, float x, float y, float bottom, float& height)
{
    vec3_t start = {x, y, bottom}, end = {x, y, bottom - 16.0f};
    trace_result_t tr = Trace(start, nullptr, nullptr, end, ent, MASK_MONSTERSOLID);
    // Written even when nothing is hit; it is then the end of the trace, 16 units below the
    // bottom.
    height = tr.endpos[2];
    return tr.fraction < 1.0f;
}

}  // namespace

// First tilts the prop to the floor within 32 units, then checks the support near its middle and,
// if that is missing, sends it falling.
void G_AlignToFloorSlope(edict_t* ent)
{
    vec3_t down;
    Vec3_Copy(ent->state.origin, down);
    down[2] -= 32.0f;
    trace_result_t tr = Trace(ent->state.origin, ent->mins, ent->maxs, down, ent, MASK_MONSTERSOLID);
    if (tr.fraction < 1.0f) {
        constexpr float DEG = 180.0f / 3.14159265358979f;
        // Rounding can push a normal slightly past 1, for which acos has no answer.
        float nz = std::fmax(-1.0f, std::fmin(1.0f, tr.plane.normal[2]));
        float tilt = std::acos(nz) * DEG;
        // Direction in which the floor leans: a 30 degree slope facing +x gives pitch 30, one
        // facing +y gives roll 30.
        float dir = std::atan2(tr.plane.normal[1], tr.plane.normal[0]);
        // Along the axes this is pitch tilt at 0, roll tilt at 90 and their negatives; between
        // them the tilt shares itself out the same way.
        float pitch = tilt * std::cos(dir), roll = tilt * std::sin(dir);
        // The cosine of a quarter turn is not exactly zero in floats, so tiny remainders are
        // snapped to 0.
        ent->state.angles[0] = std::fabs(pitch) < 1e-4f ? 0.0f : pitch;
        ent->state.angles[2] = std::fabs(roll) < 1e-4f ? 0.0f : roll;
    }

    const float* o = ent->state.origin;
    float bottom = o[2] + ent->mins[2];
    // The probes lie at an eighth of the box, 2 units out for sides at 16, so a prop may overhang
    // a good deal before it tips.
    const float ex[2] = {o[0] + ent->mins[0] / 8.0f, o[0] + ent->maxs[0] / 8.0f};
    const float ey[2] = {o[1] + ent->mins[1] / 8.0f, o[1] + ent->maxs[1] / 8.0f};
    bool all_solid = true;
    for (float x : ex) {
        for (float y : ey) {
            vec3_t p = {x, y, bottom - 1.0f};
            // A cheap test first: with plain solid under all four probes the traces below are not
            // needed.
            if (gi.point_contents(p) != CONTENTS_SOLID)
                all_solid = false;
        }
    }
    if (all_solid)
        return;

    float centre;
    GroundUnder(ent, o[0], o[1], bottom, centre);
    // A point lacks support when nothing lies within 16 units or its ground is more than 8 below
    // the ground at the centre.
    auto unsupported = [&](float x, float y) {
        float h;
        return !GroundUnder(ent, x, y, bottom, h) || h < centre - 8.0f;
    };
    bool any = false;
    for (float x : ex) {
        for (float y : ey)
            any = any || unsupported(x, y);
    }
    if (!any)
        return;

    ent->state.sound = 0;
    if (!ent->no_tip) {
        vec3_t d = {0, 0, 0};
        const float fx[2] = {o[0] + ent->mins[0], o[0] + ent->maxs[0]};
        const float fy[2] = {o[1] + ent->mins[1], o[1] + ent->maxs[1]};
        // The full corners vote on the direction. Both +x corners hanging free add up to (2,0), a
        // push of 280 units per second; all four cancel out and leave just the lift.
        for (int i = 0; i < 2; i++) {
            for (int j = 0; j < 2; j++) {
                if (unsupported(fx[i], fy[j])) {
                    d[0] += i ? 1.0f : -1.0f;
                    d[1] += j ? 1.0f : -1.0f;
                }
            }
        }
        vec3_t angles = {d[0], d[1], 0}, up;
        Vec3_AnglesToAxes(angles, nullptr, nullptr, up);
        for (int i = 0; i < 3; i++)
            ent->velocity[i] = 140.0f * d[i] + 85.0f * up[i];
        ent->movetype = ENTMOVE_FALL;
    }
    // Even a prop that may not tip loses its ground here and has its landing sound made due.
    ent->landing_sound_due = 1;
    ent->groundentity = nullptr;
}

// ---------------------------------------------------------------------------------------
// The frame

void SV_Physics(edict_t* ent)
{
    if (ent->prethink)
        ent->prethink(ent);
    // The prethink may have freed the entity.
    if (!ent->in_use)
        return;
    switch (ent->movetype) {
    case ENTMOVE_STATIC:
        G_RunThink(ent);
        break;
    case ENTMOVE_GHOST:
        // In a frame where its think runs, a ghost does not move.
        if (ThinkDue(ent) && ent->think) {
            G_RunThink(ent);
            break;
        }
        KeepFinite(ent->velocity);
        KeepFinite(ent->angular_velocity);
        Vec3_MA(ent->state.angles, FRAMETIME, ent->angular_velocity, ent->state.angles);
        // Ghosts move without a trace, so nothing stops them and they touch nothing on the way.
        Vec3_MA(ent->state.origin, FRAMETIME, ent->velocity, ent->state.origin);
        gi.link_entity(ent);
        break;
    case ENTMOVE_PUSHER:
    case ENTMOVE_STOPPER:
        SV_MovePusherTeam(ent);
        break;
    case ENTMOVE_STEPPER:
        G_RunStepMover(ent);
        break;
    case ENTMOVE_FLOAT:
    case ENTMOVE_FALL:
    case ENTMOVE_MISSILE:
    case ENTMOVE_BOUNCE:
    case ENTMOVE_RICOCHET:
    case ENTMOVE_ROLL:
        G_RunTossMover(ent);
        break;
    default:
        gi.game_error("SV_Physics: bad movetype %i", ent->movetype);
    }
}
