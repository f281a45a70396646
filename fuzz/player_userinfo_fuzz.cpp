// Feeds a client's userinfo text and movement commands to the game module's player entry
// points over a stand-in engine: connect, userinfo changes in every game mode, entering,
// thinking and leaving. Nothing a client sends may read or write out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/game/fake_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static gametest::game_harness* h = new gametest::game_harness(true, {{"maxclients", "2"}});
    static int round;
    h->engine.Set("deathmatch", (round & 1) ? "1" : "0", 0, false);
    h->engine.Set("teamplay", (round & 2) ? "1" : "0", 0, false);
    h->engine.Set("dm_locational_damage", (round & 4) ? "1" : "0", 0, false);
    round++;
    try {
        h->api->spawn_entities("dvdm1",
                               "{ \"classname\" \"worldspawn\" }\n"
                               "{ \"classname\" \"info_player_start\" \"origin\" \"0 0 0\" }\n"
                               "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"64 0 0\" \"style\" \"2\" }\n",
                               "");
        // The first bytes are a movement command, the rest the userinfo.
        movecmd_t cmd{};
        size_t cmd_bytes = size < sizeof cmd ? size : sizeof cmd;
        std::memcpy(&cmd, data, cmd_bytes);
        // The server always hands the game a terminated userinfo: the last byte stays zero.
        char userinfo[MAX_USERINFO_TEXT] = {};
        size_t room = sizeof userinfo - 1;
        size_t text = size - cmd_bytes < room ? size - cmd_bytes : room;
        std::memcpy(userinfo, data + cmd_bytes, text);
        edict_t* ent = &g_edicts[1];
        if (h->api->client_connect(ent, userinfo)) {
            if (ent->client_record)
                ent->client_record->pers.team = cmd.impulse % 4;
            h->api->client_userinfo_changed(ent, userinfo);
            h->api->client_begin(ent);
            h->api->client_think(ent, &cmd);
            h->api->run_frame();
            h->api->client_disconnect(ent);
        }
    } catch (const gametest::game_error&) {
    }
    // What the input made goes before the next one: an input that keeps more allocations than
    // it frees sends libFuzzer into a leak scan of the whole heap, ten times its own cost.
    h->engine.log.clear();
    h->engine.centred.clear();
    h->engine.multicasts.clear();
    h->engine.entity_sounds.clear();
    return 0;
}
