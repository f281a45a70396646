// One step toward the chosen target through the navigation graph: route queries, walking to
// nodes, jumps and climbs between linked nodes, buttons and plats on the way, being stuck, the
// fallbacks without a route, and the posture (crouched or standing) for the node ahead.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "game/ai/ai_local.h"
#include "game/ai/ai_nav.h"

namespace {

// Crouch writes this height into maxs[2], and AI_FollowRoute compares maxs[2] against it to tell a
// character that still has to go down. Posture puts it back when standing up fails.
constexpr float CROUCHED_TOP = 24;
constexpr float JUMP_CLIMB_HEIGHT = 54;   // a landing node higher than this above its jump node is climbed to
constexpr float NODE_BLOCK_TIME = 3;
constexpr float CALLER_REACH = 64;        // a plat's caller must lie this near the character's height
// At a plat node the character's height must differ from the node's by less than this for the ride
// to be started.
constexpr float BOARDING_HEIGHT = 32;
// Both count failed steps in a row, not seconds. AI_FollowRoute tests the counter before raising
// it, so 50 gives up on the 52nd failing step and 5 on the 7th.
constexpr int NO_ROUTE_PATIENCE = 50, NO_ROUTE_PATIENCE_SEEN = 5;

using ai::Crouched;
using ai::MakePoint;
using ai::Moving;
using ai::Now;
using ai::StandingSet;
using ai::Start;

bool AiPath() { return G_CvarValue("nav_aipath", "0") != 0; }

// Tests the box with the entity's present mins and maxs, which lets Posture raise maxs[2] first
// and then ask whether a standing body fits.
bool BoxFits(edict_t* e, const vec3_t at) { return AI_SpotIsClear(at, e->mins, e->maxs, e, MASK_CAST_PLAYER_CLIP) != 0; }

void Block(int node)
{
    // Callers may pass an index that names no node; such a value is ignored instead of writing
    // outside the table.
    if (node >= 0 && node < nav_node_count)
        nav_nodes[node].blocked_until = Now() + NODE_BLOCK_TIME;
}

void Crouch(edict_t* e)
{
    if (e->move_crouch_down)
        Start(e, e->move_crouch_down);
    // The box is lowered even for a character without a crouch move, so the height test in
    // AI_FollowRoute does not send it here again on the next step.
    e->maxs[2] = CROUCHED_TOP;
}

// An ambush spot against the enemy becomes the character's combat goal.
void TakeHideSpot(edict_t* e)
{
    edict_t* en = e->enemy;
    if (!en)
        return;
    const float* spot = NAV_FindHideSpot(e, en, G_IsCharacter(en) ? -1 : 0);
    if (!spot)
        return;
    // The marker's think function releases it once combat_goalent points elsewhere. Replacing or
    // clearing that field is therefore enough to drop an old marker, and it must not be released
    // here as well.
    e->combat_goalent = AI_CreateCombatMarker(e, spot, AIFL_TEMP_MARKER | AIFL_HURRY);
    e->aiflags |= AIFL_COMBAT_GOAL | AIFL_HURRY;
    if (StandingSet(e) && e->move_run)
        e->currentmove = e->move_run;
}

// Steps toward a bare position by wrapping it in a temporary entity, because AI_StepToward wants
// an entity to aim at. Returns that call's result, which WalkToNode reads as moved or blocked.
int StepToPoint(edict_t* e, const vec3_t at, float step)
{
    edict_t aim_point;
    MakePoint(aim_point, at);
    edict_t* goal = e->goalentity;
    int ok = AI_StepToward(e, &aim_point, step);
    // The point lives on this function's stack, so goalentity must not keep its address after the
    // return. A different goal set during the step is left alone.
    if (e->goalentity == &aim_point)
        e->goalentity = goal;
    return ok;
}


// Measures from the bottom of the caller's world box to the character's origin. With the origin at
// 100, a bottom from 36 to 164 counts as near.
bool NearHeight(const edict_t* e, const edict_t* x) { return std::fabs(x->world_box_min[2] - e->state.origin[2]) <= CALLER_REACH; }

// Calls a plat through what targets it: a relay's own caller, or a button, near the character's
// height. True when one was used.
bool CallPlat(edict_t* e, edict_t* plat)
{
    // Without a targetname nothing can be aimed at the plat, so there is no caller to look for.
    if (!plat->targetname)
        return false;
    // Each search resumes after the previous match and ends on null. A relay whose callers are all
    // at another height does not end it; the next entity targeting the plat is tried.
    for (edict_t* x = nullptr; (x = G_FindByField(x, offsetof(edict_t, target), plat->targetname));) {
        if (G_ClassIs(x, "trigger_relay") && x->targetname) {
            for (edict_t* y = nullptr; (y = G_FindByField(y, offsetof(edict_t, target), x->targetname));)
                if (y->use && NearHeight(e, y)) {
                    y->use(y, e, e);
                    return true;
                }
        } else if (x->solid == ENTSOLID_BRUSH && x->use && NearHeight(e, x)) {
            // The character is passed as both the user and the activator, as if it had pressed the
            // button itself.
            x->use(x, e, e);
            return true;
        }
    }
    return false;
}

// Makes the character stand for two seconds. The plat may be null, when the node has none
// attached.
void WaitForPlat(edict_t* e, edict_t* plat, int node)
{
    e->hold_until = Now() + 2;
    e->target_ent = plat;
    if (e->move_stand)
        e->currentmove = e->move_stand;
    // Names the current node again, stored as index plus one, so the next step arrives here once
    // more and AtNode repeats its check of the plat.
    e->nav_next_node = static_cast<int16_t>(node + 1);
}

void Posture(edict_t* e, edict_t* t, const nav_node_t* n, bool reached);

// From the jump node n to its linked landing node: a leap, or a climb when the landing is high.
void JumpOrClimb(edict_t* e, const nav_node_t* n, const nav_node_t* land)
{
    const float now = Now();
    // Only the rise counts, so a drop of any depth is a leap. From a jump node at height 0, a
    // landing at 54 is leapt to and one at 55 is climbed to.
    if (land->origin[2] - n->origin[2] <= JUMP_CLIMB_HEIGHT) {
        // A climb sets this flag to switch gravity off; a leap needs gravity to come down again.
        e->flags &= ~ENTFLAG_FLY;
        vec3_t dir;
        Vec3_Subtract(land->origin, n->origin, dir);
        e->ideal_yaw = static_cast<float>(G_YawOfVector(dir));
        e->state.angles[1] = e->ideal_yaw;
        // The node arrives as const, so its entry is fetched from the table again: the stored jump
        // velocity may be rewritten below.
        nav_node_t& jn = nav_nodes[n->index];
        float* jv = jn.jump_velocity;
        AI_Leap(e, 200);
        // A stored velocity of 250 or less is not used: the leap keeps the horizontal speed
        // AI_Leap gave it and goes up at 200.
        if (Vec3_Magnitude(jv) <= 250) {
            e->velocity[2] = 200;
        } else {
            e->velocity[2] = 0;
            float h = std::hypot(jv[0], jv[1]);
            if (h >= 20) {
                // Keeps the direction of the leap and scales its horizontal speed to the stored
                // one. A stored 300 against a present 200 multiplies both parts by 1.5; a present
                // speed of zero is skipped, since it would divide by zero.
                float have = std::hypot(e->velocity[0], e->velocity[1]);
                if (have > 0) {
                    e->velocity[0] *= h / have;
                    e->velocity[1] *= h / have;
                }
            } else {
                // Too short a run-up to land anywhere: the node learns a usable one.
                vec3_t flat = {jv[0], jv[1], 0};
                if (Vec3_MakeUnit(flat) == 0) {
                    // With no horizontal part stored, the direction to the landing is used, and
                    // the x axis if the landing lies straight above or below. That way a unit
                    // vector always comes out.
                    Vec3_Set(flat, dir[0], dir[1], 0);
                    if (Vec3_MakeUnit(flat) == 0)
                        Vec3_Set(flat, 1, 0, 0);
                }
                jv[0] = flat[0] * 20;
                jv[1] = flat[1] * 20;
                nav_changed = true;
            }
            // The stored upward speed is mapped, not copied: 150 becomes 180, 190 stays 190 and
            // 250 becomes 300.
            float up = jv[2];
            if (up < 180)
                up = 180;
            else if (up > 200)
                up = 300;
            e->velocity[2] = up;
        }
        // Lifts the character one unit off the floor, but only if its box can move up freely, so
        // that it does not end up inside a ceiling.
        vec3_t above = {e->state.origin[0], e->state.origin[1], e->state.origin[2] + 1};
        trace_result_t tr = gi.trace(e->state.origin, e->mins, e->maxs, above, e, MASK_CAST_PLAYER_CLIP);
        if (!tr.startsolid && !tr.allsolid && tr.fraction >= 1)
            e->state.origin[2] += 1;
        e->groundentity = nullptr;
        if (e->move_jump)
            e->currentmove = e->move_jump;
        gi.link_entity(e);
        // The landing becomes the next node, so the following steps steer for it without asking
        // for a route again.
        e->nav_next_node = static_cast<int16_t>(land->index + 1);
        return;
    }

    // A climb.
    if (e->voice_kind == 0 || !BoxFits(e, n->origin)) {   // the dog does not climb
        if (e->move_stand)
            e->currentmove = e->move_stand;
        // Forgetting the node makes the step after the one second rest ask for a fresh route.
        e->nav_next_node = 0;
        e->hold_until = now + 1;
        return;
    }
    // The climb starts exactly at the jump node and faces the yaw stored there, not the direction
    // to the landing. The box was tested at this spot just above.
    Vec3_Copy(n->origin, e->state.origin);
    e->state.angles[1] = e->ideal_yaw = static_cast<float>(n->yaw);
    e->aiflags |= AIFL_CLIMBING;
    e->nav_next_node = static_cast<int16_t>(land->index + 1);
    // The anchor a climber heads for, just above where it grips.
    edict_t anchor;
    vec3_t grip = {e->state.origin[0], e->state.origin[1], e->state.origin[2] + 20};
    MakePoint(anchor, grip);
    anchor.classname = const_cast<char*>("climb_anchor");
    Vec3_Copy(e->state.angles, anchor.state.angles);
    edict_t* goal = e->goalentity;
    e->goalentity = &anchor;
    e->velocity[2] = 200;
    e->wait = now + 1;
    e->stuck_check_time = now + 1;
    if (land->origin[2] <= e->state.origin[2]) {
        e->flags &= ~ENTFLAG_FLY;
        vec3_t forward;
        Vec3_AnglesToAxes(e->state.angles, forward, nullptr, nullptr);
        Vec3_Scale(forward, 150, e->velocity);
        e->velocity[2] = 250;
        e->aiflags &= ~AIFL_CLIMBING;
        if (e->move_stand)
            e->currentmove = e->move_stand;
        e->groundentity = nullptr;
        e->wait = now + 4;
        e->stuck_check_time = now + 1;
        Block(land->index);
        e->nav_last_node = -1;
    } else {
        e->flags |= ENTFLAG_FLY;   // no gravity on the way up
    }
    // The anchor is a local, so the old goal has to be back in place before the function returns.
    e->goalentity = goal;
    if (e->move_stand)
        e->state.frame = e->move_stand->first_frame;
    if (e->move_start_climb)
        e->currentmove = e->move_start_climb;
    e->nav_next_node = static_cast<int16_t>(land->index + 1);
    gi.link_entity(e);
}

// A hop onto a ledge the step cannot climb: a wall right ahead with room 32 units higher.
void HopUp(edict_t* e)
{
    vec3_t forward, end, mins;
    // Only the yaw is used, so a character looking up or down still probes level ground ahead.
    vec3_t flat = {0, e->state.angles[1], 0};
    Vec3_AnglesToAxes(flat, forward, nullptr, nullptr);
    Vec3_MA(e->state.origin, 32, forward, end);
    Vec3_Copy(e->mins, mins);
    // Raising the bottom of the box by 8 lets low edges pass under the probe, so they do not count
    // as a wall.
    mins[2] += 8;
    trace_result_t tr = gi.trace(e->state.origin, mins, e->maxs, end, e, MASK_CAST_PLAYER_CLIP);
    // No hop if the way is free, if a character stands there, or if the surface is not close to
    // vertical.
    if (tr.fraction >= 1 || (tr.ent && G_IsCharacter(tr.ent)) || std::fabs(tr.plane.normal[2]) >= 0.1f)
        return;
    vec3_t high = {e->state.origin[0], e->state.origin[1], e->state.origin[2] + 32};
    vec3_t high_end = {end[0], end[1], end[2] + 32};
    // A single line, not the box, is traced over the same 32 units ahead but 32 higher; anything
    // in its way rules the hop out.
    trace_result_t over = gi.trace(high, nullptr, nullptr, high_end, e, 3);
    if (over.fraction < 1 || over.startsolid)
        return;
    AI_Leap(e, 150);
    // Added on top of the upward speed the leap has just given.
    e->velocity[2] += 100;
    if (e->move_jump)
        e->currentmove = e->move_jump;
}

void WalkToNode(edict_t* e, edict_t* t, const nav_node_t* n, float s)
{
    const float now = Now();
    // The height is left out of the distance, so a node above or below the character counts as
    // reached once it is close in the plane. The node's own height is put in afterwards for the
    // step.
    vec3_t aim = {n->origin[0], n->origin[1], e->state.origin[2]};
    float d = std::hypot(aim[0] - e->state.origin[0], aim[1] - e->state.origin[1]);
    aim[2] = n->origin[2];
    float step = s;
    bool reached = false;
    // With a step of 10, a node up to 12 units away is reached now and the step becomes the exact
    // remaining distance. This keeps the character from overshooting and circling it.
    if (d <= 1.2f * s) {
        step = d;
        reached = true;
    }
    if (AiPath()) {
        NAV_DebugLine(e->state.origin, aim);
        NAV_Debug_DrawPath(e, t);
    }
    if (reached && (n->flags & NODE_JUMP)) {
        nav_route_t r{};
        const nav_node_t* land = NAV_Node(n->link);
        // The jump is made only if the route to the target really continues over this node's link;
        // otherwise the jump node is walked to like any other.
        if (land && NAV_RouteNodeToEntity(n, t, 1, &r) == 1 && r.next_node == n->link) {
            JumpOrClimb(e, n, land);
            return;
        }
    }
    if (StepToPoint(e, aim, step)) {
        // Every successful step renews a grace of 0.4 seconds, so a brief block does not cost the
        // route.
        e->stuck_check_time = now + 0.4f;
    } else if (now > e->stuck_check_time || now > e->wait || !BoxFits(e, n->origin)) {
        Block(n->index);   // others leave it alone for a while
        e->nav_last_node = -1;
        e->nav_next_node = 0;
        e->stuck_check_time = now + 0.7f;
        // Fresh deadlines give the next route time to start before it is judged stuck as well.
        e->wait = now + 3;
    } else if (n->origin[2] > e->state.origin[2] + 16) {
        HopUp(e);
    }
    if (reached)
        e->nav_last_node = static_cast<int16_t>(n->index);
    // Runs last because at a reached node it goes on to AtNode, which picks the next node and so
    // may replace the value cleared above.
    Posture(e, t, n, reached);
}

// At a reached node: buttons, plats, and the next node of the route.
void AtNode(edict_t* e, edict_t* t, const nav_node_t* n)
{
    const float now = Now();
    if (edict_t* b = n->attached; (n->flags & NODE_BUTN) && b && b->in_use && b->use &&
                                  (now - b->stamp_time > 4 || b->activator != e)) {
        // The same character presses again only after more than four seconds, while another one
        // may press at once. nav_next_node still names this node, so the following step returns
        // here and can go on to the routing below.
        b->use(b, e, e);
        e->hold_until = now + 2;
        if (e->move_avoid_reverse_walk)
            Start(e, e->move_avoid_reverse_walk);
        e->activator = nullptr;
        e->ideal_yaw = static_cast<float>(n->yaw);
        return;
    }
    // Boarding: on the plat where the node lies (up at its other end the ride is over).
    if (edict_t* p = n->attached; (n->flags & NODE_PLAT) && p && p->in_use && p == e->groundentity && !Moving(p) &&
                                  std::fabs(e->state.origin[2] - n->origin[2]) < BOARDING_HEIGHT) {
        // A plat that nothing targets is used directly; one with a targetname has to be started
        // through whatever targets it.
        if (!p->targetname) {
            if (p->use)
                p->use(p, e, e);
        } else {
            CallPlat(e, p);
        }
        return;
    }
    if (!t)
        return;
    nav_route_t r{};
    int answer = NAV_RouteNodeToEntity(n, t, 1, &r);
    // Stored as index plus one, with 0 for none. A hop to node 7 gives 8, while a straight way
    // (answer 2, next_node -1) and no route both give 0, which makes the next step ask again.
    e->nav_next_node = static_cast<int16_t>(answer ? r.next_node + 1 : 0);
    if (answer == 1) {
        // Up to three links ahead: a plat on the way must be there before the character is.
        int at = r.next_node;
        for (int k = 0; k < 3; k++) {
            const nav_node_t* m = NAV_Node(at);
            if (!m)
                break;
            nav_route_t on{};
            int more = NAV_RouteNodeToEntity(m, t, 1, &on);
            if (m->flags & NODE_PLAT) {
                edict_t* plat = m->attached;
                if (!plat || !plat->in_use || Moving(plat)) {
                    WaitForPlat(e, plat, n->index);
                    return;
                }
                // The plat matters only if the route rides it, that is, if the hop after its node
                // is the linked node. A route that merely passes the node goes on.
                if (more == 1 && on.next_node == m->link) {
                    // Upward from just inside the plat's top: a plat that is there holds the
                    // start (a downward probe would meet the floor under it first).
                    vec3_t low = {m->origin[0], m->origin[1], m->origin[2] - 1};
                    vec3_t high = {m->origin[0], m->origin[1], m->origin[2] + 1};
                    trace_result_t tr = gi.trace(low, e->mins, e->maxs, high, e, 3);
                    if (tr.ent != plat) {
                        CallPlat(e, plat);
                        WaitForPlat(e, plat, n->index);
                        return;
                    }
                }
                // Only the first plat node ahead is examined; later ones get their turn as the
                // character comes nearer.
                break;
            }
            if (more != 1)
                break;
            at = on.next_node;
        }
        // Renews the deadline WalkToNode checks, so each hop has three seconds of its own.
        e->wait = now + 3;
        const nav_node_t* ahead = NAV_Node(r.next_node);
        // The character goes down before it sets off, so that it does not run into the low passage
        // with a standing box.
        if (ahead && (ahead->flags & NODE_DUCKING) && !Crouched(e)) {
            Crouch(e);
            e->goalentity = t;
            return;
        }
    }
    e->goalentity = t;
}

// First tries to stand up where crouching is no longer called for, then either keeps heading on
// or, at a reached node, hands over to AtNode. A null node means there is no node ahead, as on a
// direct way.
void Posture(edict_t* e, edict_t* t, const nav_node_t* n, bool reached)
{
    bool direct = e->route_result == 2;
    if (Crouched(e) && (!n || !(n->flags & NODE_DUCKING) || direct)) {
        // Raised on trial, so that BoxFits tests the standing body; the crouched height returns
        // below if there is no room or no clear view.
        e->maxs[2] = static_cast<float>(e->stand_top);
        bool sees = (!n || NAV_CanSeePoint(e->state.origin, n->origin, 1, 0)) &&
                    (!direct || !t || NAV_CanSeePoint(e->state.origin, t->state.origin, 1, 0));
        if (BoxFits(e, e->state.origin) && sees) {
            if (e->move_stand_up) {
                Start(e, e->move_stand_up);
                // Ends the step before AtNode. The node is still stored as the next one, so its
                // buttons and plats are handled on a later step.
                return;
            }
            if (e->move_run)
                e->currentmove = e->move_run;
        } else {
            e->maxs[2] = CROUCHED_TOP;
        }
    }
    if (!n)
        return;
    if (!reached) {
        if (!(n->flags & NODE_DUCKING) && Crouched(e) && NAV_CanSeePoint(e->state.origin, n->origin, 1, 0)) {
            e->maxs[2] = static_cast<float>(e->stand_top);
            if (e->move_stand_up)
                Start(e, e->move_stand_up);
            return;
        }
        e->goalentity = t;
        return;
    }
    AtNode(e, t, n);
}

}  // namespace

// Tries in order the node kept from earlier steps, a new route, the straight way, and then the
// chase without a route. The s argument is the distance to move in this step. A kept node saves a
// route query on each step.
void AI_FollowRoute(edict_t* e, edict_t* t, float s)
{
    if (!t)
        return;
    const float now = Now();
    if (e->nav_next_node > 0) {
        const nav_node_t* n = NAV_Node(e->nav_next_node - 1);
        if (n) {
            e->route_result = 1;
            // Any step with a route clears the counter, so only failures in a row use up the
            // patience.
            e->route_fail_count = 0;
            WalkToNode(e, t, n, s);
            return;
        }
        e->nav_next_node = 0;   // a graph changed under the route
    }

    nav_route_t r{};
    int answer = NAV_RouteToEntity(e, nullptr, t, 1, 0, &r);
    const nav_node_t* next = answer == 1 ? NAV_Node(r.next_node) : nullptr;
    e->nav_next_node = static_cast<int16_t>(next ? next->index + 1 : 0);
    if (next) {
        if ((next->flags & NODE_DUCKING) && e->maxs[2] > CROUCHED_TOP) {
            // The node was stored above, so the next step takes the first branch and walks to it
            // crouched.
            Crouch(e);
            return;
        }
        e->route_result = 1;
        e->route_fail_count = 0;
        // The time allowed for reaching the node; when it has run out, one blocked step is enough
        // for WalkToNode to block the node and drop the route.
        e->wait = now + 5;
        WalkToNode(e, t, next, s);
        return;
    }
    if (answer == 2) {
        e->route_result = 2;
        e->route_fail_count = 0;
        e->wait = now + 3.5f;
        e->goalentity = t;
        // The step is cut to the remaining distance so it does not carry the character past the
        // target.
        AI_StepToward(e, t, std::min(s, Vec3_Distance(e->state.origin, t->state.origin)));
        // Moving can touch the target and make it go away, so it is checked again before it is
        // used further.
        if (!t->in_use)
            return;
        if (AiPath())
            NAV_DebugLine(e->state.origin, t->state.origin);
        Posture(e, t, nullptr, false);
        return;
    }

    // No route: a plain chase for a while, then an ambush spot or a rest.
    e->route_result = 0;
    int limit = NO_ROUTE_PATIENCE;
    // A melee character that cannot reach its enemy looks for a hide spot at once and gives up the
    // pursuit, unless combat goals are forbidden to it.
    if (t == e->enemy && (e->aiflags & AIFL_MELEE) && !(e->aiflags & AIFL_NO_COMBAT_GOAL)) {
        TakeHideSpot(e);
        e->aiflags &= ~AIFL_PURSUIT;
    } else {
        e->goalentity = t;
        AI_MoveToGoal(e, s);
    }
    if (AiPath()) {
        if (e->name)
            gi.game_log("%s (%s) has no route to %s\n", e->classname, e->name, t->classname ? t->classname : "");
        else
            gi.game_log("%s has no route to %s\n", e->classname, t->classname ? t->classname : "");
    }
    // Slot 0 is the world, so this is the first player. Patience is much shorter when that
    // player's position and the character's are visible to each other.
    edict_t* first = &g_edicts[1];
    if (game.maxclients >= 1 && first->in_use && gi.points_visible(first->state.origin, e->state.origin))
        limit = NO_ROUTE_PATIENCE_SEEN;
    if (e->route_fail_count++ > limit) {
        if (e->enemy) {
            // Cleared first, so that if no new spot is found the unreachable goal is gone all the
            // same.
            e->combat_goalent = nullptr;
            if (e->aiflags & AIFL_NO_COMBAT_GOAL)
                return;
            TakeHideSpot(e);
            return;
        }
        if (t == e->combat_goalent) {
            e->combat_goalent = nullptr;
            return;
        }
        // The counter is not reset here, so further failing steps without an enemy rest again
        // until a route or a straight way turns up.
        e->hold_until = now + 2;
        Start(e, e->move_stand);
        return;
    }
    Posture(e, t, nullptr, false);
}
