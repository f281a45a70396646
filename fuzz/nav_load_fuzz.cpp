// Feeds node files to the navigation reader over a stand-in engine. A file is checked whole and
// refused (an empty graph) or read; every index the graph then holds lies inside it, and a node
// made on top of the read ones and a repair pass stay inside the tables.
#include <cstddef>
#include <cstdint>

#include "game/ai/ai_services.h"
#include "tests/game/fake_engine.h"

namespace {

void MustHold(bool ok)
{
    if (!ok) __builtin_trap();
}

void CheckGraph()
{
    int count = NAV_NodeCount();
    MustHold(count >= 0 && count <= MAX_NODES);
    for (int i = 0; i < count; i++) {
        const nav_node_t* n = NAV_Node(i);
        MustHold(n->link >= -1 && n->link < count && n->vis_count >= 0 && n->vis_count <= NAV_VIS);
        for (int k = 0; k < n->vis_count; k++) MustHold(n->vis[k] >= 0 && n->vis[k] < count);
        for (int d = 0; d < count; d++) MustHold(NAV_Route(i, d)->next_node >= -1 && NAV_Route(i, d)->next_node < count);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 21)) return 0;
    static gametest::game_harness* h = [] {
        auto* harness = new gametest::game_harness(true, {{"maxclients", "1"}, {"deathmatch", "0"}, {"nav_debug", "1"}});
        harness->Spawn("{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"info_player_start\" }\n", "fuzzed");
        return harness;
    }();
    (void)h;
    NAV_ReadNodeBytes(data, size);
    CheckGraph();
    const vec3_t at = {0, 0, 24};
    NAV_CreateNode(nullptr, at, at, NODE_LAND, NAV_NodeCount() - 1, 0);
    NAV_OptimizeRoutes(nullptr);
    CheckGraph();
    return 0;
}
