// The navigation graph's tables and the player's trail record, shared by the node, route and
// trail code of the characters' navigation.
#pragma once

#include <vector>

#include "game/ai/ai_services.h"

extern nav_node_t nav_nodes[MAX_NODES];
extern nav_route_t nav_routes[MAX_NODES][MAX_NODES];   // by node, then destination
extern int nav_node_count;
extern bool nav_changed;
extern int nav_generation;   // counts the graphs emptied, so a trail knows its node is stale

// The single player's trail (where it was, what it stood on, a crouch and a jump under way).
enum : int { TRAIL_DUCK_PENDING = 1, TRAIL_AIRBORNE = 2 };
struct nav_trail_t {
    int trail_flags;
    int current;             // the node the player is at, -1 none
    vec3_t last_pos;
    edict_t* last_ground;
    float last_maxs_z;
    vec3_t duck_pos;
    bool jumped;             // the take-off below holds a jump
    vec3_t jump_origin, jump_velocity, jump_angles;
    int jump_water;
    int graph;               // the nav_generation its current node belongs to
    edict_t* ride;           // the moving mover stood on at the last think, null none
    vec3_t ride_board;       // where that ride began: the player's place with the mover back there
};
inline nav_trail_t* NAV_Trail(const edict_t* e) { return static_cast<nav_trail_t*>(e->nav_trail); }

float NAV_Distance(const vec3_t a, const vec3_t b);
bool NAV_Usable(const edict_t* e, const nav_node_t& n);
bool NAV_IsCharacter(const edict_t* e);
// Nodes listed in a grid cell, the latest first.
const std::vector<int16_t>& NAV_CellNodes(const vec3_t point);
const std::vector<int16_t>& NAV_CellNodesAt(int x, int y);   // indexes clamped to 0..31
// The nodes a route visits from its first node to the destination, counted up to `bound`.
int NAV_RouteHops(int first, int dest, int bound);
