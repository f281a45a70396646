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

// Spawns one character of each listed type in a harness of its own and compares its eight
// callbacks with a table. Pointers are compared directly, so a null entry demands that the spawn
// leave that callback unset.
TEST(CastCallbacks, EachTypeSpawnsWithItsOwnKindsCallbacks)
{
    // The initialisers depend on field order: talk, avoid, catch_fire, attack, long_attack, pain,
    // die, backoff.
    const cast_callbacks_t pistol = {Cast_Talk, Cast_Avoid, Cast_CatchFire, Cast_PistolAttack, Cast_PistolLongAttack,
                                     Cast_FighterPain, Cast_FighterDie, Cast_Backoff};
    // Differs from the pistol set in both attacks and in having no backoff.
    const cast_callbacks_t heavy = {Cast_Talk, Cast_Avoid, Cast_CatchFire, Cast_HeavyAttack, Cast_HeavyLongAttack,
                                    Cast_FighterPain, Cast_FighterDie, nullptr};
    struct row_t {
        const char* classname;
        cast_callbacks_t calls;
    };
    // The seated thug borrows both pistol attacks but has no backoff, while the seated bum has a
    // backoff and no attacks.
    const row_t rows[] = {
        {"cast_bitch", pistol},
        {"cast_runt", pistol},
        {"cast_thug", pistol},
        {"cast_thug_sit", {ThugSit_Talk, Cast_Avoid, Cast_CatchFire, Cast_PistolAttack, Cast_PistolLongAttack,
                           ThugSit_Pain, ThugSit_Die, nullptr}},
        {"cast_punk", heavy},
        {"cast_shorty", heavy},
        {"cast_whore", heavy},
        {"cast_dog", {Dog_Talk, Dog_Avoid, Dog_CatchFire, Dog_Attack, Dog_Nothing, Dog_Pain, Dog_Die, Dog_NothingOther}},
        {"cast_bum_sit", {Bum_Talk, Bum_Avoid, Bum_CatchFire, nullptr, nullptr, Bum_Pain, Bum_Die, Bum_Backoff}},
    };
    for (const row_t& r : rows) {
        // A new harness for each row leaves one character on the map, so the search by class name
        // can find no other.
        game_harness h;
        h.Spawn(std::string("{ \"classname\" \"worldspawn\" }\n") + At(r.classname, 0, 0, 0));
        edict_t* e = h.Find(r.classname);
        ASSERT_NE(e, nullptr) << r.classname;
        // Adds the class name to the failures below, which would otherwise not tell which row they
        // came from.
        SCOPED_TRACE(r.classname);
        EXPECT_EQ(e->talk, r.calls.talk);
        EXPECT_EQ(e->avoid, r.calls.avoid);
        EXPECT_EQ(e->catch_fire, r.calls.catch_fire);
        EXPECT_EQ(e->attack, r.calls.attack);
        EXPECT_EQ(e->long_attack, r.calls.long_attack);
        EXPECT_EQ(e->pain, r.calls.pain);
        EXPECT_EQ(e->die, r.calls.die);
        EXPECT_EQ(e->backoff, r.calls.backoff);
    }
}
