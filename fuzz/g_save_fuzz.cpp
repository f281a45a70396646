// Feeds game files (first byte even) and level files (odd) to the game module's readers over a
// stand-in engine. A file is checked whole first and refused with a game error, or read; it
// must never read or write out of bounds, nor leave a pointer outside the module's arrays.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "game/g_save.h"
#include "tests/game/fake_engine.h"

namespace {

// Every pointer field a reader fills points into its array or is null.
template <typename T>
void MustBeIn(const void* p, const T* base, int count)
{
    const T* t = static_cast<const T*>(p);
    if (t && (t < base || t >= base + count)) __builtin_trap();
}

void CheckReferences()
{
    for (int i = 0; i < g_export.num_edicts; i++) {
        const edict_t& e = g_edicts[i];
        if (!e.in_use) continue;
        for (const edict_t* p : {e.owner, e.enemy, e.groundentity, e.target_ent, e.chain, e.teammaster})
            MustBeIn(p, g_edicts, game.maxentities);
        MustBeIn(e.item, g_item_list, GAME_ITEM_ROWS);
    }
    for (int i = 0; i < game.maxclients; i++) MustBeIn(game.client_array[i].pers.weapon, g_item_list, GAME_ITEM_ROWS);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20)) return 0;
    static gametest::game_harness* h = [] {
        auto* harness = new gametest::game_harness(true, {{"maxclients", "2"}, {"coop", "1"}, {"deathmatch", "0"}});
        harness->Spawn("{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"info_player_start\" }\n", "fuzzed");
        return harness;
    }();
    (void)h;
    std::vector<byte> bytes(data + 1, data + size);
    try {
        if (data[0] & 1) G_ReadLevelBytes(bytes, "fuzzed.sav");
        else G_LoadGameBytes(bytes, "game.ssv");
        CheckReferences();
    } catch (const gametest::game_error&) {
    }
    return 0;
}
