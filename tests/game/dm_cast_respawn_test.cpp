// Death-match with the game's characters: when a player dies, the characters that hunted him go
// back to their posts, and the turf he had entered no longer counts against him.
#include <gtest/gtest.h>

#include <string>

#include "game/ai/ai_services.h"
#include "game/combat/c_services.h"
#include "game/player/p_services.h"
#include "tests/game/fake_engine.h"
#include "tests/game/game_helpers.h"

using gametest::At;
using gametest::game_harness;
using gametest::Join;

TEST(DeathmatchCastRespawn, HuntersOfADeadPlayerGoBackToTheirPostsAndHisTurfIsForgotten)
{
    game_harness h(true, {{"deathmatch", "1"}, {"dm_cast", "1"}, {"maxclients", "2"}});
    h.Spawn(std::string("{ \"classname\" \"worldspawn\" }\n") + At("info_player_deathmatch", 0, 0, 24) +
            At("cast_thug", 300, 0, 24) + At("cast_thug", 300, 200, 24) + At("cast_thug", 300, -200, 24));
    edict_t* player = Join(h, 1, "Bob");
    h.Frames(3);
    ASSERT_GT(level.num_cast_started, 0);
    edict_t* hunter = h.Find("cast_thug");
    edict_t* busy = h.Find("cast_thug", hunter);
    edict_t* idle = h.Find("cast_thug", busy);
    ASSERT_TRUE(hunter && busy && idle);
    for (edict_t* c : {hunter, busy, idle}) ASSERT_NE(c->start_ent, nullptr);
    edict_t* errand = ED_Alloc();
    hunter->enemy = player;
    busy->enemy = player;
    busy->goal_ent = errand;   // a goal of its own is kept
    idle->goal_ent = nullptr;
    edict_t* turf = ED_Alloc();
    player->last_territory_touched = turf;

    AI_ForgetCharacter(player);
    EXPECT_EQ(hunter->enemy, nullptr);
    EXPECT_EQ(hunter->goal_ent, hunter->start_ent);
    EXPECT_EQ(busy->enemy, nullptr);
    EXPECT_EQ(busy->goal_ent, errand);
    EXPECT_EQ(idle->goal_ent, nullptr);   // it hunted nobody
    EXPECT_EQ(player->last_territory_touched, nullptr);
}
