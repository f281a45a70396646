// Routes over the navigation graph: every node's next hop and route length toward every other,
// filled as nodes are made, completed after a node file is read and repaired a little every
// player think; and the questions the characters ask of them (the next hop toward a node or an
// entity, the way ahead toward a target) and the debug drawing of a route.
#include <algorithm>
#include <cmath>

#include "game/ai/ai_local.h"
#include "game/ai/ai_nav.h"

namespace {

// Route lengths are held in 16 bits, which end at 65535. Capping at 60000 keeps a very long route
// long instead of letting it wrap round to a short one.
constexpr int DIST_CAP = 60000;

uint16_t Units(float d)
{
    // Converting a NaN or an out of range float to an integer is undefined, so both are dealt with
    // first: NaN and 70000 give 60000, and -5 gives 0. Fractions are cut off, so 0.6 becomes 0,
    // which is why several callers raise the result to 1.
    return std::isnan(d) ? DIST_CAP : static_cast<uint16_t>(std::clamp(d, 0.0f, static_cast<float>(DIST_CAP)));
}

float Between(int a, int b) { return NAV_Distance(nav_nodes[a].origin, nav_nodes[b].origin); }

bool InVis(const nav_node_t& n, int other)
{
    for (int k = 0; k < n.vis_count; k++)
        if (n.vis[k] == other)
            return true;
    return false;
}

// Follows the hops from n to d recursively and fills in the lengths on the way back. A length of 0
// means not measured yet; any other value is returned at once, so chains sharing a tail measure it
// only once. Returns -1 for a chain that breaks or loops.
int CalculateRouteDistance(int n, int d, int& depth)
{
    nav_route_t& r = nav_routes[n][d];
    if (r.route_dist)
        return r.route_dist;
    if (r.next_node < 0) {
        NAV_DebugPrint("NAV_CalculateRouteDistance: Route has broken chain.\n");
        return -1;
    }
    // The counter is shared by the whole recursion. A sound chain cannot have more hops than there
    // are nodes, so going beyond that means it runs in a circle.
    if (++depth > nav_node_count + 1) {
        NAV_DebugPrint("NAV_CalculateRouteDistance: Recursive link, breaking.\n");
        r.next_node = -1;
        return -1;
    }
    int hop = r.next_node;
    int rest = hop == d ? 0 : CalculateRouteDistance(hop, d, depth);
    if (rest < 0) {
        // Each level clears its own hop as the failure passes back, so every pair on the bad chain
        // loses its route.
        r.next_node = -1;
        return -1;
    }
    rest = std::min(rest, DIST_CAP);
    // Adds the first hop's length to the rest: 120 to the hop and 300 onward give 420. The hop's
    // own length must be there already, which the first loop of NAV_ComputeRouteDistances sees to.
    r.route_dist = Units(static_cast<float>(nav_routes[n][hop].route_dist + rest));
    return r.route_dist;
}

// The farthest of the next `hops` nodes of the route that the entity sees and walks to.
int LookAhead(edict_t* e, int node, int dest, int hops)
{
    // Starts with the node passed in, so that one is returned if none further on qualifies. A
    // hidden node does not end the search: if the second node ahead is blocked but the third is
    // seen and walkable, the third is picked.
    int pick = node;
    bool crouched = NAV_Crouched(e);
    int step = NAV_StepForEntity(e);
    for (int i = 0; i < hops && node >= 0 && node != dest; i++) {
        node = nav_routes[node][dest].next_node;
        if (node < 0)
            break;
        const nav_node_t& n = nav_nodes[node];
        if (NAV_CanSeePoint(e->state.origin, n.origin, 1, crouched) &&
            NAV_CanWalk(e->state.origin, n.origin, e->water_level, n.water_level, crouched, step))
            pick = node;
    }
    return pick;
}

int Answer(nav_route_t* out, int node, float dist)
{
    if (out)
        *out = {static_cast<int16_t>(node), Units(dist)};
    // The route queries share these answers: 1 for a node to go to, 2 for a straight way without
    // one, and 0, returned by the callers themselves, for no route.
    return node < 0 ? 2 : 1;
}

// The entity reaches the point straight away, within the given range.
bool Direct(edict_t* e, const vec3_t p, int water, float range, int box, edict_t* target)
{
    // For a player with nav_trail set, this replaces whatever range the caller asked for.
    if (e->client_record && e->nav_trail)
        range = 64;
    bool crouched = NAV_Crouched(e);
    // The distance is compared first, so the costlier sight and walk tests are made only for
    // points in range.
    return NAV_Distance(e->state.origin, p) < range && NAV_CanSeePoint(e->state.origin, p, box, crouched) &&
           (!NAV_IsCharacter(e) || NAV_ClearTrace(e, p, target)) &&
           NAV_CanWalk(e->state.origin, p, e->water_level, water, crouched, NAV_StepForEntity(e));
}

// The position of the repair sweep. It is kept between calls, so each call goes on where the last
// one ran out of budget.
int repair_node, repair_dest;
// The first holds when a route was last dropped and delays the search for shorter ones; the second
// limits how often the message about broken routes appears.
float repair_change_time, repair_message_time;

}  // namespace

// Fills the routes from node n to every other node and back, using the routes its neighbours
// already have. Its vis list must therefore be complete before the call. Returns how many nodes it
// found no way to.
int NAV_ComputeNewNodeRoutes(int n)
{
    nav_node_t& node = nav_nodes[n];
    int unreachable = 0;
    for (int i = 0; i < nav_node_count; i++) {
        // Both directions are wiped first, so nothing remains from an earlier use of this index.
        // The pair of the node with itself stays without a hop.
        nav_routes[n][i] = {-1, 0};
        nav_routes[i][n] = {-1, 0};
        if (i == n)
            continue;
        int chosen = -1;
        float best = DIST_CAP;
        for (int k = 0; k < node.vis_count; k++) {
            int v = node.vis[k];
            if (v == i) {
                // A node in the vis list is taken directly and ends the search, even if an earlier
                // neighbour offered a way to it.
                best = Between(n, v);
                // A linked landing more than 48 units higher costs three times its distance, so
                // 100 units count as 300 and routes tend to go round such a climb.
                if ((nav_nodes[v].flags & NODE_LAND) && node.link == v && nav_nodes[v].origin[2] > node.origin[2] + 48)
                    best *= 3;
                // Never below 1, because a stored length of 0 reads as not measured.
                best = std::max(best, 1.0f);
                chosen = v;
                break;
            }
            if (nav_routes[v][i].next_node >= 0) {
                // For a node out of sight, the length is the way to the neighbour plus the
                // neighbour's own route: 100 and 250 make 350, which beats a best of 400.
                float length = Between(n, v) + nav_routes[v][i].route_dist;
                if (length < best) {
                    best = length;
                    chosen = v;
                }
            }
        }
        if (chosen < 0) {
            unreachable++;
            continue;
        }
        nav_routes[n][i] = {static_cast<int16_t>(chosen), Units(best)};
        // Links may go one way only, so the direct way back is entered only if the other node
        // lists this one too. For a longer route, the way back borrows the other node's hop toward
        // the chosen neighbour and adds the last stretch.
        if (chosen == i && InVis(nav_nodes[i], n))
            nav_routes[i][n] = {static_cast<int16_t>(n), Units(best)};
        else if (chosen != i && nav_routes[i][chosen].next_node >= 0)
            nav_routes[i][n] = {nav_routes[i][chosen].next_node, Units(nav_routes[i][chosen].route_dist + Between(n, chosen))};
    }
    return unreachable;
}

// Works in two passes: the lengths between neighbours first, then every other pair by following
// its chain of hops. The order matters, since the second pass adds up the lengths the first one
// stored.
void NAV_ComputeRouteDistances()
{
    for (int i = 0; i < nav_node_count; i++)
        for (int k = 0; k < nav_nodes[i].vis_count; k++) {
            int v = nav_nodes[i].vis[k];
            nav_routes[i][v] = {static_cast<int16_t>(v), std::max<uint16_t>(Units(Between(i, v)), 1)};
        }
    for (int i = 0; i < nav_node_count; i++) {
        if (!nav_nodes[i].vis_count)
            continue;
        for (int j = 0; j < nav_node_count; j++) {
            nav_route_t& r = nav_routes[i][j];
            // Pairs without a hop have nothing to measure, and those with a length were done as
            // part of an earlier chain.
            if (j == i || r.next_node < 0 || r.route_dist)
                continue;
            int depth = 0;
            if (CalculateRouteDistance(i, j, depth) < 0)
                r = {-1, 0};
        }
    }
}

// Sweeps the pairs of nodes within a budget, dropping looped or broken routes and, once things
// have been quiet, taking shorter ways through neighbours. Returns how many routes it improved.
int NAV_OptimizeRoutes(nav_graph_t* graph)
{
    (void)graph;   // the level's nodes are the module's table
    // A budget in units of work, one for each pair and one for each neighbour looked at. A
    // negative value turns the sweep off.
    int budget = static_cast<int>(G_CvarValue("nav_optimize", "1000"));
    int improved = 0, units = 0;
    float now = level.level_time;
    if (budget < 0 || nav_node_count == 0)
        return 0;
    // The table may have shrunk since the last call, which would leave the saved position outside
    // it.
    if (repair_node >= nav_node_count || repair_dest >= nav_node_count)
        repair_node = repair_dest = 0;
    // The level clock starts again with each level, so a time later than now belongs to an earlier
    // one.
    if (repair_change_time > now)
        repair_change_time = repair_message_time = 0;   // a new level
    while (units <= budget) {
        // The pair is copied and the position moved on before any work, so every continue below
        // still makes progress.
        int a = repair_node, b = repair_dest;
        if (++repair_dest >= nav_node_count) {
            repair_dest = 0;
            if (++repair_node >= nav_node_count) {
                repair_node = 0;
                units++;
                break;   // one whole pass per call at most
            }
        }
        if (a == b)
            continue;
        nav_route_t& ab = nav_routes[a][b];
        int h = ab.next_node;
        if (h >= 0 && h != b) {
            nav_route_t& hb = nav_routes[h][b];
            if (hb.next_node == a) {
                NAV_DebugPrint("Breaking looped link (%i - %i)\n", a, h);
                // Two nodes that each send the other the same way would bounce a character between
                // them. A hop along a node's own link is kept, and the other half of the loop is
                // dropped.
                if (nav_nodes[h].link != a)
                    hb = {-1, 0};
                if (nav_nodes[a].link != h)
                    ab = {-1, 0};
                repair_change_time = now;
            } else if (hb.next_node < 0) {
                // The hop itself has no way to the destination. Dropping this route exposes the
                // pair before it in the chain, which is dropped in its turn when the sweep comes
                // to it.
                ab = {-1, 0};
                repair_change_time = now;
                if (now - repair_message_time >= 0.5f) {
                    NAV_DebugPrint("Fixing broken route (%i - %i)\n", a, h);
                    repair_message_time = now;
                }
            }
        }
        units++;
        // No shorter ways are sought until three seconds have passed without a drop, so new routes
        // are not built on chains still being taken apart.
        if (now - repair_change_time < 3)
            continue;
        const nav_node_t& na = nav_nodes[a];
        for (int k = 0; k < na.vis_count; k++) {
            units++;
            int v = na.vis[k];
            const nav_route_t& vb = nav_routes[v][b];
            bool via = v == b ? ab.next_node != b : vb.next_node >= 0;
            // A neighbour whose own route comes back through this node would make a loop of two,
            // so it is passed over.
            if (!via || (v != b && vb.next_node == a))
                continue;
            float length = Between(a, v) + (v == b ? 0 : vb.route_dist);
            // A missing route accepts any length, but an existing one must be beaten by more than
            // 16 units: 500 gives way to 483, not to 484. The margin keeps nearly equal routes
            // from changing back and forth.
            if (ab.next_node < 0 || length < static_cast<float>(ab.route_dist) - 16) {
                ab = {static_cast<int16_t>(v), std::max<uint16_t>(Units(length), 1)};
                improved++;
                nav_changed = true;
            }
        }
    }
    return improved;
}

// With s given, the route starts at that node; otherwise at the one closest to the entity. The
// length handed out runs from the returned node to d and leaves out the way to that node.
int NAV_RouteNextNode(edict_t* e, const nav_node_t* s, const nav_node_t* d, int box, int force, int direct, nav_route_t* out)
{
    if (!d)
        return 0;
    if (direct && Direct(e, d->origin, d->water_level, 400, box, nullptr))
        return Answer(out, -1, NAV_Distance(e->state.origin, d->origin));
    const nav_node_t* start = s ? s : NAV_FindClosestNode(e, box, force, 0);
    if (!start)
        return 0;
    if (start == d)
        return Answer(out, d->index, 0);
    int node = start->index;
    if (nav_routes[node][d->index].next_node < 0)
        return 0;
    if (s) {
        // A given start counts as already reached, so the answer begins with the hop after it.
        // Without one, the closest node itself may be the answer, as the entity still has to get
        // there.
        node = nav_routes[node][d->index].next_node;
        if (node == d->index || nav_routes[node][d->index].next_node < 0)
            return Answer(out, node, nav_routes[node][d->index].route_dist);
    }
    node = LookAhead(e, node, d->index, 5);
    return Answer(out, node, nav_routes[node][d->index].route_dist);
}

int NAV_RouteToEntity(edict_t* e, const nav_node_t* s, edict_t* t, int box, int force, nav_route_t* out)
{
    if (!t)
        return 0;
    // Players are approached in a straight line from up to 1024 units, other entities from 384,
    // provided the way is clear.
    if (Direct(e, t->state.origin, t->water_level, t->client_record ? 1024 : 384, box, t))
        return Answer(out, -1, NAV_Distance(e->state.origin, t->state.origin));
    const nav_node_t* goal = NAV_FindClosestNode(t, box, 0, 0);
    const nav_node_t* start = s ? s : NAV_FindClosestNode(e, box, force, 0);
    if (!goal || !start)
        return 0;
    // Both are nearest to the same node, so no hop would help; the answer is the straight way,
    // even though the test above failed.
    if (goal == start)
        return Answer(out, -1, NAV_Distance(e->state.origin, t->state.origin));
    if (nav_routes[start->index][goal->index].next_node < 0)
        return 0;
    // Looks only two hops ahead, and returns the start node itself if neither can be seen and
    // walked to.
    int node = LookAhead(e, start->index, goal->index, 2);
    return Answer(out, node, node == goal->index ? 0 : nav_routes[node][goal->index].route_dist);
}

// Asks from a node instead of from an entity's position and returns the very next hop, without
// looking ahead. The callers that compare the hop with a node's link, for jumps and plats, depend
// on getting that single hop.
int NAV_RouteNodeToEntity(const nav_node_t* n, edict_t* t, int box, nav_route_t* out)
{
    if (!n || !t)
        return 0;
    float range = t->client_record && t->nav_trail ? 64 : 400;
    bool ducking = n->flags == NODE_DUCKING;
    if (NAV_Distance(n->origin, t->state.origin) < range && NAV_CanSeePoint(n->origin, t->state.origin, box, ducking) &&
        NAV_CanWalk(n->origin, t->state.origin, n->water_level, t->water_level, ducking, NAV_StepForEntity(t)))
        return Answer(out, -1, NAV_Distance(n->origin, t->state.origin));
    const nav_node_t* goal = NAV_FindClosestNode(t, box, t->nav_trail != nullptr, 0);
    if (!goal)
        return 0;
    if (goal == n)
        return Answer(out, -1, NAV_Distance(n->origin, t->state.origin));
    const nav_route_t& r = nav_routes[n->index][goal->index];
    if (r.next_node < 0)
        return 0;
    // The table entry is copied, so the caller may change its answer without touching the route.
    if (out)
        *out = r;
    return 1;
}

// Gives the yaw toward a usable node in the entity's own cell that lies roughly in the target's
// direction. It looks at directions only and does not consult the route table, so it also serves
// where no route is known.
bool NAV_DirectionTowards(edict_t* e, edict_t* t, float* yaw)
{
    vec3_t want;
    Vec3_Subtract(t->state.origin, e->state.origin, want);
    Vec3_UnitCopy(want, want);
    const std::vector<int16_t>& cell = NAV_CellNodes(e->state.origin);
    const nav_node_t* best = nullptr;
    float best_dot = -1;
    for (size_t i = cell.size(); i-- > 0;) {   // the latest first
        const nav_node_t& n = nav_nodes[cell[i]];
        vec3_t dir;
        Vec3_Subtract(n.origin, e->state.origin, dir);
        Vec3_UnitCopy(dir, dir);
        float dot = Vec3_Dot(dir, want);
        bool ducking = (n.flags & NODE_DUCKING) != 0;
        // A dot product below -0.2 lies more than about 101 degrees off the wanted direction, so a
        // node well behind the entity is refused even if it can be reached.
        if (!NAV_Usable(e, n) || dot < -0.2f || !NAV_CanSeePoint(e->state.origin, n.origin, 1, ducking) ||
            (NAV_IsCharacter(e) && !NAV_ClearTrace(e, n.origin, nullptr)) ||
            !NAV_CanWalk(e->state.origin, n.origin, e->water_level, n.water_level, ducking, 16))
            continue;
        // Above 0.5 means within 60 degrees of the target, which is good enough to stop at once
        // instead of searching for the best.
        if (dot > 0.5f && i != 0) {
            best = &n;
            break;
        }
        if (dot > best_dot && !(dot > 0.5f && i == 0)) {
            best = &n;
            best_dot = dot;
        }
    }
    // On failure the caller's yaw is left as it was.
    if (!best)
        return false;
    vec3_t dir;
    Vec3_Subtract(best->origin, e->state.origin, dir);
    if (yaw)
        *yaw = static_cast<float>(G_YawOfVector(dir));
    return true;
}

float NAV_Debug_DrawPath(edict_t* e, edict_t* t)
{
    // Asks the same query AI_FollowRoute uses, so the drawn line starts with the node a fresh
    // route would pick.
    nav_route_t r{};
    int answer = NAV_RouteToEntity(e, nullptr, t, 1, 0, &r);
    if (!answer) {
        NAV_DebugPrint("NAV_Debug_DrawPath: No path to destination\n");
        return -1;
    }
    const nav_node_t* hop = NAV_Node(r.next_node);
    // The route length counts from the first node on, so the way to that node is added for the
    // total. A straight answer has no node and already holds the whole distance.
    float first = hop ? NAV_Distance(e->state.origin, hop->origin) : 0;
    if (e->client_record)
        gi.print_to_client(e, PRINT_HIGH, "Path distance = %i\n", static_cast<int>(r.route_dist + first));
    if (answer == 2)
        return r.route_dist;
    NAV_DebugLine(e->state.origin, hop->origin);
    // The limit ends the drawing even if the routes run in a circle; a longer route gets its last
    // line straight from the node reached by then.
    for (int segment = 0; segment < 17; segment++) {
        nav_route_t next{};
        int more = NAV_RouteNodeToEntity(hop, t, 1, &next);
        if (!more) {
            NAV_DebugPrint("NAV_Debug_DrawPath: broken link in route\n");
            return -1;
        }
        if (more == 2)
            break;
        const nav_node_t* after = NAV_Node(next.next_node);
        NAV_DebugLine(hop->origin, after->origin);
        hop = after;
    }
    NAV_DebugLine(hop->origin, t->state.origin);
    // The length of the whole way; -1 stands for no route or a chain that breaks off.
    return r.route_dist + first;
}
