// Helpers the game module's scenario tests share: map text for an entity at a point, a player
// joining through the export table, and the temp entities multicast so far.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tests/game/fake_engine.h"

namespace gametest {

inline std::string At(const char* classname, int x, int y, int z, const std::string& extra = "")
{
    return "{ \"classname\" \"" + std::string(classname) + "\" \"origin\" \"" + std::to_string(x) + " " +
           std::to_string(y) + " " + std::to_string(z) + "\" " + extra + " }\n";
}

// Client n connects with a name and a skin and enters the game.
inline edict_t* Join(game_harness& h, int n, const char* name, const char* skin = "male_thug/001 002 003")
{
    char info[MAX_USERINFO_TEXT];
    std::snprintf(info, sizeof info, "\\name\\%s\\skin\\%s\\ver\\120", name, skin);
    edict_t* ent = &g_edicts[n];
    EXPECT_EQ(h.api->client_connect(ent, info), 1);
    h.api->client_begin(ent);
    return ent;
}

// Multicasts whose temp-entity kind is the given one.
inline std::vector<std::vector<unsigned char>> TempEntities(const fake_engine& e, int kind)
{
    std::vector<std::vector<unsigned char>> out;
    for (const auto& [to, bytes] : e.multicasts)
        if (bytes.size() >= 2 && bytes[0] == svc_temp_entity && bytes[1] == kind)
            out.push_back(bytes);
    return out;
}

}  // namespace gametest
