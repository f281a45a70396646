// The single player's navigation trail: while nav_dynamic is on the graph grows where the player
// goes. A node is dropped where the player stood one think earlier (a place known reachable)
// once the node it was last at falls out of easy reach; crouched passages make ducking nodes,
// jumps a take-off node linked to its landing, and a step off a mover still under way the
// ride's plat and landing nodes.
#include <cmath>
#include <cstring>
#include <deque>

#include "game/ai/ai_nav.h"
#include "game/world/w_services.h"

namespace {

constexpr float DUCK_TOP = 30;   // a box top below this is crouched

void Remember(nav_trail_t& t, const edict_t* p)
{
    t.last_ground = p->groundentity;
    t.last_maxs_z = p->maxs[2];
    Vec3_Copy(p->state.origin, t.last_pos);
}

// Travelling (a turn in place is no move for the trail, unlike ai::Moving).
bool Moving(const edict_t* e) { return e->velocity[0] || e->velocity[1] || e->velocity[2]; }

// A player off a mover still under way, on other ground, got off where he stands: the ride's
// nodes come now, as they would have at its stop had he stayed on.
void SteppedOff(edict_t* p, nav_trail_t& t)
{
    edict_t* ground = p->groundentity;
    edict_t* mover = t.ride;
    if (!mover || !ground || ground == mover || !mover->in_use || !Moving(mover) || (ground->use && Moving(ground)))
        return;
    int land = mover_rider_stepped_off(mover, p, t.ride_board);
    if (land >= 0)
        t.current = land;
}

void Land(edict_t* p, nav_trail_t& t)
{
    bool ducking = p->maxs[2] < DUCK_TOP;
    int duck = ducking ? NODE_DUCKING : 0;
    float reach = NAV_Distance(t.jump_origin, p->state.origin);
    // A marker standing at the take-off point, for the route queries.
    edict_t marker{};
    Vec3_Copy(t.jump_origin, marker.state.origin);
    Vec3_Copy(t.jump_velocity, marker.velocity);
    marker.water_level = t.jump_water;
    marker.nav_last_node = -1;
    marker.nav_trail = nullptr;
    nav_route_t from_takeoff{}, from_current{};
    const nav_node_t* current = NAV_Node(t.current);
    if (NAV_RouteToEntity(&marker, nullptr, p, 1, 1, &from_takeoff) &&
        NAV_RouteNodeToEntity(current, p, 1, &from_current) && from_takeoff.route_dist <= 4 * reach + 512)
        return;   // the graph knows the way already
    if (p->state.origin[2] < t.jump_origin[2] && NAV_CanSeePoint(t.jump_origin, p->state.origin, 1, ducking) &&
        NAV_CanWalk(t.jump_origin, p->state.origin, t.jump_water, p->water_level, ducking, 4) &&
        NAV_CanWalk(p->state.origin, t.jump_origin, p->water_level, t.jump_water, ducking, 4)) {
        NAV_CreateNode(p, t.jump_origin, t.jump_origin, duck, -1, t.jump_water);
        NAV_CreateNode(p, p->state.origin, p->state.origin, duck, -1, p->water_level);
        return;
    }
    int land = NAV_CreateNode(p, p->state.origin, p->state.origin, NODE_LAND | duck, -1, p->water_level);
    if (land < 0)
        return;
    NAV_CreateNode(p, t.jump_origin, t.jump_velocity, NODE_JUMP | duck, land, t.jump_water);
    if (t.jump_origin[2] < p->state.origin[2] + 32 - reach / 2) {
        // The way back is a jump too: a pair the other way, made a moment earlier.
        float now = level.level_time;
        level.level_time = now - 0.01f;
        int back = NAV_CreateNode(p, t.jump_origin, t.jump_origin, NODE_LAND | duck, -1, t.jump_water);
        vec3_t velocity;
        for (int i = 0; i < 3; i++)
            velocity[i] = -2 * p->velocity[i];
        if (velocity[2] > 100)
            velocity[2] = 310;
        else if (velocity[2] < 80)
            velocity[2] = 80;
        if (back >= 0) {
            NAV_CreateNode(p, p->state.origin, velocity, NODE_JUMP | duck, back, p->water_level);
            NAV_ComputeNewNodeRoutes(back);
        }
        level.level_time = now;
    }
    NAV_ComputeNewNodeRoutes(land);
}

void Walk(edict_t* p, nav_trail_t& t)
{
    const nav_node_t* current = NAV_Node(t.current);
    bool ducking = current && (current->flags & NODE_DUCKING);
    if (current && NAV_Distance(p->state.origin, current->origin) < 128 &&
        NAV_CanSeePoint(p->state.origin, current->origin, 2, ducking) &&
        NAV_CanWalk(current->origin, p->state.origin, current->water_level, p->water_level, ducking, 4))
        return;
    nav_route_t r{};
    int answer = NAV_RouteNodeToEntity(current, p, 1, &r);
    const nav_node_t* own = NAV_Node(p->nav_last_node);
    if (answer == 1 && own && NAV_Distance(p->state.origin, own->origin) < 128) {
        if (!current || NAV_Distance(p->state.origin, own->origin) < NAV_Distance(p->state.origin, current->origin))
            t.current = own->index;
        return;
    }
    if (answer == 2 && current && NAV_Distance(p->state.origin, current->origin) < 128)
        return;
    if (p->maxs[2] < DUCK_TOP) {
        if (!(t.trail_flags & TRAIL_DUCK_PENDING)) {
            NAV_CreateNode(p, t.duck_pos, t.duck_pos, NODE_DUCKING, -1, p->water_level);
            t.trail_flags |= TRAIL_DUCK_PENDING;
        }
        NAV_CreateNode(p, t.last_pos, t.last_pos, NODE_DUCKING, -1, p->water_level);
    } else {
        NAV_CreateNode(p, t.last_pos, t.last_pos, 0, -1, p->water_level);
    }
}

}  // namespace

// A record per player slot, kept by the module: a level's memory is freed under it at every map,
// the records are not (a deque's elements never move). Coop players lay the graph down too.
void NAV_EnsurePlayerTrail(edict_t* player)
{
    static std::deque<nav_trail_t> trails;
    long slot = player - g_edicts - 1;
    if (player->nav_trail || G_CvarValue("deathmatch", "0") || slot < 0 || slot >= game.maxclients)
        return;
    while (trails.size() <= static_cast<size_t>(slot))
        trails.emplace_back();
    nav_trail_t& t = trails[static_cast<size_t>(slot)];
    t = {};
    t.current = -1;
    t.graph = nav_generation;
    Remember(t, player);
    player->nav_trail = &t;
}

void NAV_UpdatePlayerTrail(edict_t* p)
{
    nav_trail_t* trail = NAV_Trail(p);
    if (!trail)
        return;
    nav_trail_t& t = *trail;
    if (t.graph != nav_generation) {   // a graph loaded or cleared since
        t.graph = nav_generation;
        t.current = -1;
        t.ride = nullptr;
    }
    if (p->movetype == ENTMOVE_GHOST || p->solid != ENTSOLID_BOX) {
        t.trail_flags &= ~TRAIL_AIRBORNE;
        t.current = -1;
        t.ride = nullptr;
        return;
    }
    if (NAV_NodeCount() >= 695 || p->water_level > 2) {
        t.trail_flags &= ~TRAIL_AIRBORNE;
        t.ride = nullptr;
        return;
    }
    bool done = false;
    if (t.current < 0) {
        const nav_node_t* n = NAV_FindClosestNode(p, 1, 1, 0);
        t.current = n ? n->index : -1;
        if (!n)
            NAV_CreateNode(p, p->state.origin, p->state.origin, 0, -1, p->water_level);
        done = true;
    }
    edict_t* ground = p->groundentity;
    bool riding = ground && ground->use && Moving(ground);
    if (!done && !riding)
        SteppedOff(p, t);
    t.ride = riding ? ground : nullptr;
    if (riding) {
        for (int i = 0; i < 3; i++)
            t.ride_board[i] = p->state.origin[i] - (ground->state.origin[i] - ground->depart_origin[i]);
    }
    if (!done && riding)
        done = true;   // riding a mover: its own nodes come when it arrives
    if (!done) {
        if (p->maxs[2] != t.last_maxs_z) {
            if (p->maxs[2] >= DUCK_TOP && (t.trail_flags & TRAIL_DUCK_PENDING)) {
                NAV_CreateNode(p, p->state.origin, p->state.origin, NODE_DUCKING, -1, p->water_level);
                t.trail_flags &= ~TRAIL_DUCK_PENDING;
            } else if (p->maxs[2] < DUCK_TOP) {
                Vec3_Copy(p->state.origin, t.duck_pos);
            }
        }
        if (!ground && p->water_level < 3 && t.last_ground) {
            Vec3_Copy(t.last_pos, t.jump_origin);
            Vec3_Copy(p->velocity, t.jump_velocity);
            Vec3_Copy(p->state.angles, t.jump_angles);
            t.jump_water = p->water_level;
            t.jumped = true;
            t.trail_flags |= TRAIL_AIRBORNE;
        }
        if (ground && !t.last_ground && (t.trail_flags & TRAIL_AIRBORNE)) {
            if (t.jumped && t.jump_origin[2] - p->state.origin[2] < 512)
                Land(p, t);
            t.trail_flags &= ~TRAIL_AIRBORNE;
        }
        if (ground)
            Walk(p, t);
    }
    Remember(t, p);
}
