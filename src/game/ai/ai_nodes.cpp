// The least of the navigation graph that the movers need until the characters' route finder is
// built: a level's table of dropped nodes (position, kind, link, water level, attached entity),
// emptied at every map. Nothing plans routes over it yet.
#include "game/ai/ai_services.h"

namespace {

constexpr int NODES_BEFORE_STATIC = 695;
nav_node_t nodes[MAX_NODES];
int node_count;

}  // namespace

void NAV_ClearDroppedNodes() { node_count = 0; }

int NAV_NodeCount() { return node_count; }

const nav_node_t* NAV_Node(int index) { return index >= 0 && index < node_count ? &nodes[index] : nullptr; }

void NAV_AttachEntity(int index, edict_t* ent)
{
    if (index >= 0 && index < node_count)
        nodes[index].attached = ent;
}

int NAV_CreateNode(edict_t* creator, const vec3_t point, const vec3_t second, int flags, int linked, int water_level)
{
    (void)second;
    if (node_count >= MAX_NODES) {
        gi.game_log("MAX_NODES reached, unable to create node\n");
        return -1;
    }
    nav_node_t& n = nodes[node_count];
    Vec3_Copy(point, n.origin);
    n.flags = flags;
    n.link = linked;
    n.water_level = water_level;
    n.attached = nullptr;
    if (creator)
        creator->nav_last_node = static_cast<int16_t>(node_count);
    if (++node_count >= NODES_BEFORE_STATIC)
        gi.cvar_set("nav_dynamic", "0");   // a nearly full graph takes no more dropped nodes
    return node_count - 1;
}

int NAV_RouteNextNode(edict_t* ent, edict_t* start, edict_t* goal, int a, int b, int c, float* distance)
{
    (void)ent;
    (void)start;
    (void)goal;
    (void)a;
    (void)b;
    (void)c;
    if (distance)
        *distance = 0;
    return 0;   // no routes are planned yet: nothing is known to be reachable
}
