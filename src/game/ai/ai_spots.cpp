// The two spot searches over the navigation graph: where a character stands to attack a target,
// and where it hides from (or sneaks up on) an enemy. Both scan one grid cell, run at most once a
// game frame across all characters and refuse a node whose route leads past the target.
#include <algorithm>
#include <cmath>

#include "game/ai/ai_local.h"
#include "game/ai/ai_nav.h"

namespace {

constexpr int SPOT_MASK = 0x2030003;

constexpr float FAR_AWAY = 999999;
constexpr int REFUSED_HOPS = 8;

// Each search's last run: its level time and the graph it ran on (a new level's graph is another).
struct last_run {
    float time = -1;
    int graph = -1;
};
last_run attack_run, hide_run;

// Answering true also books the run, so callers make their cheap refusals first; otherwise a call
// with nothing to search would use up the frame for the other characters.
bool RunsNow(last_run& last)
{
    float now = level.level_time;
    if (last.time == now && last.graph == nav_generation)
        return false;
    last = {now, nav_generation};
    return true;
}

// A node of group 0 is open to all. A node of group 3 refuses a character of cast_group 2, but not
// one of cast_group 1 whose leader is set.
bool OtherGangs(const edict_t* c, const nav_node_t& n)
{
    return n.group && n.group != c->cast_group && !(c->cast_group == 1 && c->leader);
}

void UnitTo(const vec3_t from, const vec3_t to, vec3_t dir)
{
    Vec3_Subtract(to, from, dir);
    Vec3_UnitCopy(dir, dir);
}

// The hide test of one node this frame, cached: the enemy does not see the crouched character
// there. The caller has crouched the character already.
float vis_time[MAX_NODES];
// An entry counts when both time and graph match. The key names neither character nor enemy: that
// works because RunsNow admits one hide search per level time and graph, so calls that share an
// entry ask about the same pair.
int vis_graph[MAX_NODES];
bool vis_result[MAX_NODES];

bool HiddenAt(edict_t* c, edict_t* e, int node)
{
    float now = level.level_time;
    if (vis_time[node] != now || vis_graph[node] != nav_generation) {
        vec3_t keep;
        Vec3_Copy(c->state.origin, keep);
        Vec3_Copy(nav_nodes[node].origin, c->state.origin);
        vis_result[node] = !AI_CanSee(e, c, 0);
        Vec3_Copy(keep, c->state.origin);
        vis_time[node] = now;
        vis_graph[node] = nav_generation;
    }
    return vis_result[node];
}

// The route from the character through each hop to the destination node must not lead past the
// target, come too close to it, or cross something solid.
bool RouteClear(edict_t* c, const vec3_t target, int first, int dest, const vec3_t ref, bool directions,
                edict_t* hide_from)
{
    // Hops keep at least half the present distance from the target, and no less than 128: from 600
    // units off that is 300, from 100 it is 128.
    float keep_off = std::max(128.0f, NAV_Distance(c->state.origin, target) / 2);
    vec3_t p, zero = {0, 0, 0};
    Vec3_Copy(c->state.origin, p);
    int hop = first;
    for (int step = 0; step <= MAX_NODES; step++) {
        // The destination is not held to the distances below, just the hops before it, so a route
        // whose first hop is the destination passes at once.
        if (hop == dest)
            return true;
        if (hop < 0 || hop >= nav_node_count)
            return false;
        const float* q = nav_nodes[hop].origin;
        if (directions) {
            vec3_t dir, back;
            UnitTo(p, q, dir);
            bool close = NAV_Distance(q, target) < 200 || NAV_Distance(p, target) < 200;
            if (close && Vec3_Dot(dir, ref) > 0.5f)
                return false;
            UnitTo(q, target, back);
            // ref points from the start to the target. With the start at 0, the target at 300 and
            // a hop at 500 on one axis, back is -1 against ref: the hop lies past the target.
            if (step > 0 && Vec3_Dot(back, ref) < -0.5f)
                return false;
        }
        if (NAV_Distance(q, target) < keep_off)
            return false;
        trace_result_t tr = gi.trace(p, zero, zero, q, c, SPOT_MASK);
        if (tr.fraction < 1 || tr.startsolid)
            return false;
        if (hide_from && !HiddenAt(c, hide_from, hop))
            return false;
        Vec3_Copy(q, p);
        hop = nav_routes[hop][dest].next_node;
    }
    return false;   // a looping route never arrives
}

// A random cell near (x, y): each index moves by 1..4 either way, kept inside the grid.
int NearIndex(int i)
{
    int move = 1 + std::min(3, static_cast<int>(G_Random() * 4));
    int moved = i + (G_Random() < 0.5f ? -move : move);
    // A move off the grid lands on the edge, or one cell inside it when i was that edge already,
    // so the result differs from i: 2 - 3 gives 0, 0 - 3 gives 1, 31 + 2 gives 30.
    if (moved < 0)
        return i == 0 ? 1 : 0;
    if (moved > 31)
        return i == 31 ? 30 : 31;
    return moved;
}

}  // namespace

// The walk does not compare with dest. It ends when the route table gives an index outside the
// graph, or at bound, which also stops a looping route. A negative first gives 0.
int NAV_RouteHops(int first, int dest, int bound)
{
    int hops = 0;
    for (int h = first; h >= 0 && h < nav_node_count && hops < bound; h = nav_routes[h][dest].next_node)
        hops++;
    return hops;
}

const float* NAV_FindAttackSpot(edict_t* c, edict_t* t, int near)
{
    // RunsNow comes last so that a call without a target or a graph does not take the frame's run.
    // Null therefore does not prove that no spot exists.
    if (!c || !t || nav_node_count == 0 || !RunsNow(attack_run))
        return nullptr;
    c->cover_search_time = level.level_time;
    if (near) {
        nav_route_t r{};
        if (NAV_Distance(c->state.origin, t->state.origin) > 256 || !NAV_RouteToEntity(c, nullptr, t, 1, 0, &r) ||
            r.route_dist > 512)
            return nullptr;
    }
    vec3_t ref, start;
    UnitTo(c->state.origin, t->state.origin, ref);
    Vec3_Copy(c->state.origin, start);
    float best = FAR_AWAY;
    const nav_node_t* spot = nullptr;
    for (int16_t index : NAV_CellNodes(start)) {
        const nav_node_t& n = nav_nodes[index];
        float d = NAV_Distance(start, n.origin);
        if (!NAV_Usable(c, n) || OtherGangs(c, n) || d > best ||
            ((c->aiflags & AIFL_LOBS_GRENADES) && n.origin[2] < t->state.origin[2] - 256))
            continue;
        bool ducking = (n.flags & NODE_DUCKING) != 0;
        // The character stands on the node for the sight test and goes back to start before
        // routing, because RouteClear measures and traces from its origin.
        Vec3_Copy(n.origin, c->state.origin);
        bool fits = AI_CanSee(c, t, 1) && AI_SpotIsClear(n.origin, c->mins, c->maxs, c, SPOT_MASK) &&
                    (!near || (NAV_Distance(n.origin, t->state.origin) <= 256 &&
                               NAV_CanSeePoint(n.origin, t->state.origin, 0, ducking) &&
                               NAV_CanWalk(n.origin, t->state.origin, n.water_level, t->water_level, ducking, 32)));
        Vec3_Copy(start, c->state.origin);
        nav_route_t r{};
        if (!fits || !NAV_RouteNextNode(c, nullptr, &n, 1, 0, 0, &r))
            continue;
        // The cost is the longer of straight line and route: 300 straight with a route of 420
        // costs 420. Hence the straight distance alone can rule a node out above, before the sight
        // and route tests.
        d = std::max(d, static_cast<float>(r.route_dist));
        if (d > best || !RouteClear(c, t->state.origin, r.next_node, n.index, ref, true, nullptr))
            continue;
        best = d;
        spot = &n;
        if (d < 256)
            break;
    }
    c->cover_ent = t;
    return spot ? spot->origin : nullptr;
}

const float* NAV_FindHideSpot(edict_t* c, edict_t* e, int mode)
{
    float now = level.level_time;
    if (!c || !e || nav_node_count == 0)
        return nullptr;
    float previous = c->hide_search_time > now ? 0 : c->hide_search_time;   // ahead: an earlier level
    // One character waits a second between its searches. This is asked before RunsNow, so a
    // waiting character leaves the frame's run to another.
    if ((previous > 0 && now - previous < 1) || !RunsNow(hide_run))
        return nullptr;
    int x = NAV_GridCell(c->state.origin[0]), y = NAV_GridCell(c->state.origin[1]);
    const std::vector<int16_t>* cell = &NAV_CellNodesAt(x, y);
    if (previous > 0 && now - previous < 3 && G_Random() < 0.3f) {
        const std::vector<int16_t>& other = NAV_CellNodesAt(NearIndex(x), NearIndex(y));
        if (!other.empty())
            cell = &other;
    }
    c->cover_search_time = c->hide_search_time = now;
    vec3_t ref, start;
    UnitTo(c->state.origin, e->state.origin, ref);
    Vec3_Copy(c->state.origin, start);
    float enemy_dist = NAV_Distance(start, e->state.origin);
    bool seen = AI_CanSee(c, e, 0);
    bool own_turf = c->cast_group > 1 &&
                    (c->territory_group == c->cast_group || (c->territory_time > 0 && now - c->territory_time < 7));
    // From here to the restore after the loop the character is crouched, eyes at 0 and top at 4,
    // for the sight and box tests. A return added in between must put both values back.
    int keep_eye = c->eye_height;
    float keep_top = c->maxs[2];
    c->eye_height = 0;
    c->maxs[2] = 4;
    float best = mode == -1 ? -1 : FAR_AWAY;
    const nav_node_t* spot = nullptr;
    for (int16_t index : *cell) {
        const nav_node_t& n = nav_nodes[index];
        if (!NAV_Usable(c, n) || OtherGangs(c, n) || (own_turf && n.group != c->cast_group))
            continue;
        float dc = NAV_Distance(start, n.origin), straight = NAV_Distance(n.origin, e->state.origin);
        float de = n.flags & NODE_DUCKING ? 2 * straight : straight;
        // The true distance keeps every spot 128 units off, ducking or not.
        if (de < 128 || straight < 128)
            continue;
        // With the enemy 500 away, mode 1 takes nodes at 452 or nearer and keeps the nearest to
        // the enemy; mode -1 takes 548 or farther and keeps the farthest. A ducking node counts at
        // twice its distance.
        if ((mode == 1 && (de > enemy_dist - 48 || de >= best)) || (mode == -1 && (de < enemy_dist + 48 || de <= best)))
            continue;
        if (!HiddenAt(c, e, index) || (dc < 128 && !AI_SpotIsClear(n.origin, c->mins, c->maxs, c, SPOT_MASK)))
            continue;
        vec3_t side;
        UnitTo(e->state.origin, n.origin, side);
        bool peeked = false;
        for (float s : {-1.0f, 1.0f})
            for (float h : {-1.0f, 0.5f}) {
                // Up to four points around the node, 20 below or 10 above it, are each tried at
                // even odds. One that the enemy sees rules the node out, so a half-exposed node
                // may pass in one search and fail in the next.
                if (peeked || G_Random() >= 0.5f)
                    continue;
                Vec3_Set(c->state.origin, n.origin[0] + 16 * s * side[1], n.origin[1] + 16 * s * side[0],
                         n.origin[2] + 20 * h);
                peeked = AI_CanSee(e, c, 0);
            }
        Vec3_Copy(start, c->state.origin);
        nav_route_t r{};
        if (peeked || !NAV_RouteNextNode(c, nullptr, &n, 1, 0, 0, &r))
            continue;
        c->nav_next_node = static_cast<int16_t>(r.next_node + 1);
        if (mode != -1 && std::max(static_cast<float>(r.route_dist), dc) > best)
            continue;
        // The bound is one above REFUSED_HOPS so that a count of 8 means exactly 8 hops, not a
        // longer route cut short.
        int hops = NAV_RouteHops(r.next_node, n.index, REFUSED_HOPS + 1);
        // A character that sees the enemy now is held to the heading tests. One that does not must
        // instead stay hidden at each hop before the spot, and in mode -1 it must pass both.
        if (hops == REFUSED_HOPS ||
            (hops > 0 && !RouteClear(c, e->state.origin, r.next_node, n.index, ref, mode == -1 || seen, seen ? nullptr : e)))
            continue;
        spot = &n;
        best = de;
        // Outside cast_group 1, a character below 150 health takes the first node that passes; the
        // others scan the whole cell for a better one.
        if (c->cast_group != 1 && c->health < 150)
            break;
    }
    c->eye_height = keep_eye;
    c->maxs[2] = keep_top;
    c->cover_ent = e;
    return spot ? spot->origin : nullptr;
}
