// Feeds map entity text to the game module's spawn export over a stand-in engine. Bad text
// may end the map with a game error; it must never read or write out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/game/fake_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static gametest::game_harness* h = new gametest::game_harness(false, {{"maxentities", "400"}, {"maxclients", "2"}});
    static int round;
    // Alternate the game modes that take different paths through the spawn rules.
    h->engine.Set("deathmatch", (round & 1) ? "1" : "0", 0, false);
    h->engine.Set("teamplay", (round & 2) ? "1" : "0", 0, false);
    round++;
    std::string text(reinterpret_cast<const char*>(data), size);
    const char* map = (size && data[0] & 1) ? "team_towers" : "dvdm2";
    try {
        h->api->spawn_entities(map, text.c_str(), "pawn_start");
        h->api->run_frame();
    } catch (const gametest::game_error&) {
    }
    return 0;
}
