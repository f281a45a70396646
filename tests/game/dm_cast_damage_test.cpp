// Death-match with the game's characters: the skill scales what a character does to a player as
// in single player, while players hurt each other at full strength.
#include <gtest/gtest.h>

#include <string>

#include "game/combat/c_services.h"
#include "game/player/p_services.h"
#include "tests/game/fake_engine.h"
#include "tests/game/game_helpers.h"

using gametest::game_harness;
using gametest::Join;

TEST(DeathmatchCastDamage, TheSkillScalesACharactersHitsOnAPlayerNotAPlayers)
{
    struct row {
        const char* skill;
        bool by_character;
        int take, by_region;   // of 10 points, plain and on the body
    };
    const row rows[] = {{"0", true, 2, 1}, {"1", true, 3, 6}, {"2", true, 6, 10}, {"1", false, 10, 10}, {"0", false, 10, 10}};
    const vec3_t zero = {0, 0, 0};
    for (const row& r : rows) {
        SCOPED_TRACE(std::string("skill ") + r.skill + (r.by_character ? ", a character" : ", a player"));
        game_harness h(true, {{"deathmatch", "1"}, {"dm_cast", "1"}, {"maxclients", "2"}, {"skill", r.skill}});
        h.Spawn(std::string("{ \"classname\" \"worldspawn\" }\n") + At("info_player_deathmatch", 0, 0, 24) +
                At("info_player_deathmatch", 512, 0, 24) + At("cast_thug", 200, 0, 24));
        edict_t* victim = Join(h, 1, "Bob");
        edict_t* shooter = Join(h, 2, "Al");
        edict_t* thug = h.Find("cast_thug");
        ASSERT_NE(thug, nullptr);
        edict_t* attacker = r.by_character ? thug : shooter;
        for (int hit = 0; hit < (r.skill[0] == '2' ? 40 : 1); hit++) {
            victim->health = 1000;
            // Both ways a hit is dealt: plain and by the body region struck.
            G_ApplyDamage(victim, attacker, attacker, zero, victim->state.origin, zero, 10, 0, 0, KILL_PISTOL);
            const int plain = 1000 - victim->health;
            victim->health = 1000;
            G_ApplyLocationalDamage(victim, attacker, attacker, zero, victim->state.origin, zero, 10, 0, 0, KILL_PISTOL,
                                    PART_BODY, 0);
            const int by_region = 1000 - victim->health;
            EXPECT_EQ(by_region, r.by_region);
            if (r.skill[0] == '2') {
                EXPECT_TRUE(plain == r.take || plain == 2 * r.take) << plain;   // now and then doubled
            } else {
                EXPECT_EQ(plain, r.take);
            }
        }
    }
}
