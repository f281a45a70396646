// Looking cvars up by name: exact names only, each found as registered, and nothing of a
// previous start once the registry has been shut down and started again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/common.h"
#include "tests/support/engine_core.h"

namespace cvar_lookup {

TEST(CvarLookup, FindsExactNamesOnlyAndForgetsThemAtShutdown)
{
    dvxtest::StartCore();
    std::vector<cvar_t*> made;
    for (int i = 0; i < 300; i++)
        made.push_back(Cvar_FindOrCreate(("lookup_" + std::to_string(i)).c_str(), std::to_string(i).c_str(), 0));
    for (int i = 0; i < 300; i++)
        ASSERT_EQ(Cvar_Lookup(("lookup_" + std::to_string(i)).c_str()), made[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(Cvar_ValueOf("lookup_299"), 299.0f);
    const char* near_misses[] = {"lookup_", "lookup_3000", "Lookup_1", "lookup_1 ", "", "lookup"};
    for (const char* name : near_misses)
        EXPECT_EQ(Cvar_Lookup(name), nullptr) << '"' << name << '"';
    EXPECT_EQ(Cvar_Lookup(nullptr), nullptr);

    // A shut-down registry freed its cvars: a lookup must not find them, and the same names
    // registered again are the new cvars.
    dvxtest::StartCore();
    EXPECT_EQ(Cvar_Lookup("lookup_7"), nullptr);
    cvar_t* again = Cvar_FindOrCreate("lookup_7", "70", 0);
    EXPECT_EQ(Cvar_Lookup("lookup_7"), again);
    EXPECT_STREQ(Cvar_StringOf("lookup_7"), "70");
    Com_SetServerState(SS_DEAD);
}

}  // namespace cvar_lookup
