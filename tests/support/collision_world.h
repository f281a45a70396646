// The engine's collision model for tests of layers that may not see the engine core (the game
// module's): load a built map and trace boxes against its world, its brush models and boxes.
#pragma once

#include <cstdint>
#include <vector>

#include "shared/collision.h"

namespace dvxtest {

// Starts the engine core once, then loads the map file with the standard limits.
void CollisionLoadMap(const std::vector<uint8_t>& map);

trace_result_t CollisionTraceWorld(const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs,
                                   int mask);
// A trace against one head node placed at origin and turned by angles.
trace_result_t CollisionTraceMoved(int headnode, const vec3_t start, const vec3_t end, const vec3_t mins,
                                   const vec3_t maxs, int mask, const vec3_t origin, const vec3_t angles);
// The head node of the box model set to a box, for an entity without a brush model.
int CollisionBoxHeadNode(const vec3_t mins, const vec3_t maxs);
// The head node and bounds of brush model "*n".
int CollisionInlineModel(const char* name, vec3_t mins, vec3_t maxs);
int CollisionContents(const vec3_t point);

}  // namespace dvxtest
