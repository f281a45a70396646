// Game initialisation: the cvars, the entity limit under each binding and the arrays.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/game/fake_engine.h"

using gametest::game_harness;

TEST(GameInit, RegistersCvarsWithDefaultsAndFlags)
{
    game_harness h(false);
    struct {
        const char* name;
        const char* value;
        int flags;
    } rows[] = {
        {"sv_gravity", "800", 0},
        {"dedicated", "0", CVAR_WRITE_PROTECTED},
        {"maxclients", "4", CVAR_IN_SERVERINFO | CVAR_LATCHED},
        {"maxentities", "2048", CVAR_LATCHED},
        {"dmflags", "0", CVAR_SAVED | CVAR_IN_SERVERINFO},
        {"password", "", CVAR_IN_USERINFO},
        {"dm_cast", "0", 0},
        {"g_cashspawndelay", "5", CVAR_SAVED | CVAR_LATCHED},
        {"g_mapcycle_file", "", 0},
    };
    for (const auto& r : rows) {
        ASSERT_TRUE(h.engine.cvars.count(r.name)) << r.name;
        EXPECT_EQ(h.engine.CvarString(r.name), r.value) << r.name;
        EXPECT_EQ(h.engine.cvars[r.name]->var.flags, r.flags) << r.name;
    }
    // "Mmm dd yyyy", the day padded with a blank.
    std::string date = h.engine.CvarString("gamedate");
    ASSERT_EQ(date.size(), 11u);
    EXPECT_EQ(date[3], ' ');
    EXPECT_EQ(date[6], ' ');
    EXPECT_NE(h.engine.log.find("==== InitGame ====\n"), std::string::npos);
}

TEST(GameInit, ExtendedBindingDefaults)
{
    game_harness h(true, {}, true);
    EXPECT_EQ(h.engine.CvarString("maxentities"), "16384");
    EXPECT_EQ(h.engine.CvarString("dm_cast"), "1");
    EXPECT_EQ(h.api->max_edicts, 16384);
}

TEST(GameInit, EntityLimitPerBinding)
{
    struct {
        bool extended;
        const char* maxentities;
        int expected;
    } cases[] = {
        {true, "500", 2048},       // raised to the classic count
        {true, "100000", 16384},   // lowered to the engine's limit
        {true, "4096", 4096},
        {false, "4096", 4096},     // classic: as given
        {false, "500", 500},
        {false, "0", 298},         // too few for players, body queue and hit boxes: raised
        {false, "-5", 298},
    };
    for (const auto& c : cases) {
        game_harness h(c.extended, {{"maxentities", c.maxentities}});
        EXPECT_EQ(h.api->max_edicts, c.expected) << c.maxentities;
        EXPECT_EQ(game.maxentities, c.expected);
    }
}

TEST(GameInit, ArraysFollowMaxclients)
{
    {
        game_harness h(true, {{"maxclients", "8"}});
        EXPECT_EQ(game.maxclients, 8);
        EXPECT_EQ(h.api->num_edicts, 9);
        EXPECT_EQ(h.api->edicts, g_edicts);
        EXPECT_EQ(h.engine.blocks.count(game.client_array), 1u);
        EXPECT_EQ(game.item_count, 53);
    }
    // No client slot at all would leave the player records without clients.
    game_harness none(true, {{"maxclients", "0"}});
    EXPECT_EQ(game.maxclients, 1);
}

// A game draws the same random numbers from its start whatever an earlier game in the process
// drew, so what characters choose does not hang on the order of the games before.
TEST(GameInit, EachGameDrawsTheSameRandomNumbersFromItsStart)
{
    std::vector<int> first;
    {
        game_harness h;
        for (int i = 0; i < 8; i++) first.push_back(G_Rand());
    }
    game_harness h;
    for (int i = 0; i < 8; i++) EXPECT_EQ(G_Rand(), first[i]) << i;
}
