// The engine's collision model behind a plain interface for tests of the game module.
#include "tests/support/collision_world.h"

#include "common/cmodel.h"
#include "common/common.h"
#include "tests/support/engine_core.h"

namespace dvxtest {

// Passes collision queries straight to the engine's collision model, so that callers need only
// shared types. A map has to be loaded before the world or its inline models are queried. Head
// nodes from the box and inline model calls are what the moved trace takes as its target.
void CollisionLoadMap(const std::vector<uint8_t>& map)
{
    static bool core = false;
    if (!core) {
        StartCore();
        core = true;
    }
    // Set before every load, so that values left by another test cannot affect this map.
    Cvar_SetString("dv_extlimits_world", "0");
    Cvar_SetString("map_noareas", "0");
    CM_LoadMapFromMemory("maps/test.bsp", map.data(), map.size(), nullptr);
}

trace_result_t CollisionTraceWorld(const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs,
                                   int mask)
{
    // Head node 0 is the root of the world's tree.
    return CM_TraceBox(start, end, mins, maxs, 0, mask);
}

trace_result_t CollisionTraceMoved(int headnode, const vec3_t start, const vec3_t end, const vec3_t mins,
                                   const vec3_t maxs, int mask, const vec3_t origin, const vec3_t angles)
{
    return CM_TraceBoxMoved(start, end, mins, maxs, headnode, mask, origin, angles);
}

int CollisionBoxHeadNode(const vec3_t mins, const vec3_t maxs) { return CM_BoxHeadNode(mins, maxs); }

int CollisionInlineModel(const char* name, vec3_t mins, vec3_t maxs)
{
    cmodel_t* m = CM_InlineModel(name);
    Vec3_Copy(m->mins, mins);
    Vec3_Copy(m->maxs, maxs);
    return m->headnode;
}

int CollisionContents(const vec3_t point) { return CM_ContentsAtPoint(point, 0); }

}  // namespace dvxtest
