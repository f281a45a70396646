// The run frame's second pass for a character with the repeat-physics AI bit: physics and think
// run again while its move set is slow and it has no enemy (the first district's coward gains
// the bit on a sighting and so fidgets at double pace).
#include <gtest/gtest.h>

#include <string>

#include "game/ai/ai_local.h"
#include "game/episode/ep_local.h"
#include "tests/game/game_helpers.h"

using gametest::game_harness;

namespace framerepeattest {
namespace {

int thinks;
void CountThink(edict_t*) { thinks++; }

const moveframe_t slow_frames[] = {{nullptr, 4, nullptr}};
const moveframe_t fast_frames[] = {{nullptr, 20, nullptr}};
moveset_t slow_set = {0, 0, slow_frames, nullptr};
moveset_t fast_set = {0, 0, fast_frames, nullptr};

}  // namespace

TEST(RunFrameRepeat, ASlowCharacterWithoutAnEnemyThinksTwiceAFrame)
{
    struct row_t {
        bool bit, enemy;
        moveset_t* set;
        int extra_thinks;   // over three frames, beside its own due thinks (none here)
    };
    const row_t rows[] = {
        {true, false, &slow_set, 3},
        {false, false, &slow_set, 0},
        {true, true, &slow_set, 0},
        {true, false, &fast_set, 0},
    };
    for (const row_t& r : rows) {
        game_harness h;
        h.Spawn("{ \"classname\" \"worldspawn\" }\n");
        edict_t* other = ED_Alloc();
        edict_t* c = ED_Alloc();
        c->classname = G_CopyToLevel("cast_test");
        c->server_flags = SVFLAG_CHARACTER | SVFLAG_PROP;
        c->health = c->health_max = 100;
        c->think = CountThink;
        c->think_time = 1000;   // never due: only the second pass calls it
        c->currentmove = r.set;
        c->enemy = r.enemy ? other : nullptr;
        if (r.bit)
            c->aiflags |= AIFL_REPEAT_PHYSICS;
        thinks = 0;
        h.Frames(3);
        EXPECT_EQ(thinks, r.extra_thinks) << r.bit << r.enemy << (r.set == &fast_set);
    }
}

// The coward without an enemy gains the bit at any sighting.
TEST(RunFrameRepeat, TheFirstDistrictsCowardGainsTheBitWhenHeSeesSomeone)
{
    game_harness h{true, {{"deathmatch", "0"}, {"maxclients", "1"}}};
    h.Spawn("{ \"classname\" \"worldspawn\" \"episode\" \"1\" }\n" + gametest::At("info_player_start", 0, 0, 24));
    edict_t* player = gametest::Join(h, 1, "Bob");
    h.Frames(5);
    edict_t* coward = ED_Alloc();
    coward->classname = G_CopyToLevel("cast_thug");
    coward->server_flags |= SVFLAG_CHARACTER;
    coward->talk = [](edict_t*, edict_t*) {};
    coward->health = 100;
    coward->name = G_CopyToLevel("Ravek");
    coward->state.origin[0] = 400;
    ASSERT_EQ(AI_RegisterCharacter(coward), 1);
    EP_SetNameIndex(coward);
    ASSERT_EQ(coward->name_index, CAST_RAVEK);
    aimemory_t* r = EP_RecordOf(coward, player);
    ASSERT_NE(r, nullptr);
    coward->aiflags &= ~AIFL_REPEAT_PHYSICS;   // the first sighting, made above, gave it already
    EP_CheckSighting(coward, player, r);
    EXPECT_TRUE(coward->aiflags & AIFL_REPEAT_PHYSICS);
}

}  // namespace framerepeattest
