// Every character type's spawn installs the callbacks of its own kind: the pistol and pipe
// fighters, the heavy-weapon fighters, the seated thug's own talk, pain and death, the dog's and
// the seated bum's, and none where a type has none.
#include <gtest/gtest.h>

#include <string>

#include "game/ai/ai_local.h"
#include "tests/game/fake_engine.h"
#include "tests/game/game_helpers.h"

using gametest::At;
using gametest::game_harness;

TEST(CastCallbacks, EachTypeSpawnsWithItsOwnKindsCallbacks)
{
    struct row_t {
        const char* classname;
        ent_other_fn talk;
        ent_avoid_fn avoid;
        ent_other_fn catch_fire;
        ent_check_fn attack;
        ent_think_fn long_attack;
        ent_pain_fn pain;
        ent_die_fn die;
        ent_other_fn backoff;
    };
    const row_t rows[] = {
        {"cast_bitch", Cast_Talk, Cast_Avoid, Cast_CatchFire, Cast_PistolAttack, Cast_PistolLongAttack,
         Cast_FighterPain, Cast_FighterDie, Cast_Backoff},
        {"cast_runt", Cast_Talk, Cast_Avoid, Cast_CatchFire, Cast_PistolAttack, Cast_PistolLongAttack,
         Cast_FighterPain, Cast_FighterDie, Cast_Backoff},
        {"cast_thug", Cast_Talk, Cast_Avoid, Cast_CatchFire, Cast_PistolAttack, Cast_PistolLongAttack,
         Cast_FighterPain, Cast_FighterDie, Cast_Backoff},
        {"cast_thug_sit", ThugSit_Talk, Cast_Avoid, Cast_CatchFire, Cast_PistolAttack, Cast_PistolLongAttack,
         ThugSit_Pain, ThugSit_Die, nullptr},
        {"cast_punk", Cast_Talk, Cast_Avoid, Cast_CatchFire, Cast_HeavyAttack, Cast_HeavyLongAttack,
         Cast_FighterPain, Cast_FighterDie, nullptr},
        {"cast_shorty", Cast_Talk, Cast_Avoid, Cast_CatchFire, Cast_HeavyAttack, Cast_HeavyLongAttack,
         Cast_FighterPain, Cast_FighterDie, nullptr},
        {"cast_whore", Cast_Talk, Cast_Avoid, Cast_CatchFire, Cast_HeavyAttack, Cast_HeavyLongAttack,
         Cast_FighterPain, Cast_FighterDie, nullptr},
        {"cast_dog", Dog_Talk, Dog_Avoid, Dog_CatchFire, Dog_Attack, Dog_Nothing, Dog_Pain, Dog_Die,
         Dog_NothingOther},
        {"cast_bum_sit", Bum_Talk, Bum_Avoid, Bum_CatchFire, nullptr, nullptr, Bum_Pain, Bum_Die, Bum_Backoff},
    };
    for (const row_t& r : rows) {
        game_harness h;
        h.Spawn(std::string("{ \"classname\" \"worldspawn\" }\n") + At(r.classname, 0, 0, 0));
        edict_t* e = h.Find(r.classname);
        ASSERT_NE(e, nullptr) << r.classname;
        SCOPED_TRACE(r.classname);
        EXPECT_EQ(e->talk, r.talk);
        EXPECT_EQ(e->avoid, r.avoid);
        EXPECT_EQ(e->catch_fire, r.catch_fire);
        EXPECT_EQ(e->attack, r.attack);
        EXPECT_EQ(e->long_attack, r.long_attack);
        EXPECT_EQ(e->pain, r.pain);
        EXPECT_EQ(e->die, r.die);
        EXPECT_EQ(e->backoff, r.backoff);
    }
}
