// What the core of the game module uses of the characters, their senses and memory,
// navigation and the episode scripts.
#pragma once

#include "game/g_local.h"

void AI_RunSightChecks(int budget);
void AI_TrackEnemies();
int AI_InViewCone(const edict_t* observer, const edict_t* other);
void AI_ForgetCharacter(edict_t* ent);
void AI_CheckGround(edict_t* ent);
// How far the first frame of a move set moves; negative when the move set says nothing.
float AI_FirstFrameDistance(const moveset_t* move);

// The sighting-memory pool and the block saved beside it, allocated once per game.
void AI_AllocMemoryPool();
void AI_ClearMemoryPool();
void AI_ReleaseMemoryPool();   // the game tag that held the pool is gone

// What the players use of the characters, the episodes and navigation.
int AI_RegisterCharacter(edict_t* ent);
int AI_SpotIsClear(const vec3_t point, const vec3_t mins, const vec3_t maxs, edict_t* ignore, int mask);
void AI_RecordSighting(edict_t* owner, edict_t* seen, float distance);
// Marks the follower's memory of the player as a hired follower carried across a level change.
void AI_MarkCarriedFollower(edict_t* follower, edict_t* player);
void EP_ShowHelpIcon();
void EP_SetEpisodeFlags(edict_t* player, int bits);
void NAV_UpdatePlayerTrail(edict_t* player);
int NAV_OptimizeRoutes(nav_graph_t* graph);

void NAV_LoadNodes(nav_graph_t* graph, const char* map_name);
void NAV_FreeNodes(nav_graph_t* graph);
