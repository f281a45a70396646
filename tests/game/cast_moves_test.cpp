// Characters' move sets: the stepping rule (forwards, backwards, switching sets, the end
// function, a body that stops), scaled distances that really move a character, and falls that
// skip the landing or hurt.
#include <gtest/gtest.h>

#include <vector>

#include "game/ai/ai_local.h"
#include "game/player/p_services.h"
#include "tests/game/phys_world.h"

using gametest::game_harness;
using gametest::phys_world;

namespace {

// What the frames ran: the AI function records its distance (the frame's index in the set), the
// think records the frame shown.
std::vector<float> ai_seen;
std::vector<int> think_seen;
void RecordAi(edict_t*, float d) { ai_seen.push_back(d); }
void RecordThink(edict_t* e) { think_seen.push_back(e->state.frame); }

moveframe_t indexed_frames[10];
moveset_t Set(int first, int last, ent_think_fn end = nullptr)
{
    for (int i = 0; i < 10; i++)
        indexed_frames[i] = {RecordAi, static_cast<float>(i), RecordThink};
    return {first, last, indexed_frames, end};
}

void KeepSet(edict_t*) {}
void Die(edict_t* e) { e->server_flags |= SVFLAG_DEAD_CHARACTER; }

moveset_t other_set = {40, 45, indexed_frames, nullptr};
void SwitchSet(edict_t* e, float) { e->currentmove = &other_set; }
void ClearSet(edict_t* e, float) { e->currentmove = nullptr; }

edict_t* Character(moveset_t* move, int frame)
{
    edict_t* e = ED_Alloc();
    e->classname = const_cast<char*>("cast_runt");
    e->scale = 1;
    e->currentmove = move;
    e->state.frame = frame;
    ai_seen.clear();
    think_seen.clear();
    return e;
}

std::vector<int> Shown(edict_t* e, int steps)
{
    std::vector<int> frames;
    for (int i = 0; i < steps; i++) {
        M_MoveFrame(e);
        frames.push_back(e->state.frame);
    }
    return frames;
}

}  // namespace

TEST(MoveFrame, StepsForwardsAndBackwardsAndLoops)
{
    game_harness h;
    struct row_t {
        int first, last, start;
        ent_think_fn end;
        std::vector<int> shown;
    };
    const row_t rows[] = {
        {10, 15, 15, nullptr, {10, 11}},        // the last frame shown: back to the first
        {10, 15, 15, KeepSet, {10, 11}},        // an end function that keeps the set loops too
        {20, 17, 99, nullptr, {20, 19, 18, 17, 20}},   // backwards, starting outside the range
        {0, 9, 5, nullptr, {6, 7}},
    };
    for (const row_t& r : rows) {
        moveset_t set = Set(r.first, r.last, r.end);
        edict_t* e = Character(&set, r.start);
        EXPECT_EQ(Shown(e, static_cast<int>(r.shown.size())), r.shown) << r.first << ".." << r.last;
        EXPECT_EQ(think_seen, r.shown);
    }
    // The entry used for frame 18 of the backwards set is index 2.
    moveset_t back = Set(20, 17);
    edict_t* e = Character(&back, 99);
    Shown(e, 3);
    EXPECT_EQ(e->state.frame, 18);
    EXPECT_EQ(ai_seen.back(), 2.0f);
    // The think re-arms itself a frame later.
    EXPECT_FLOAT_EQ(e->think_time, level.level_time + 0.1f);
}

TEST(MoveFrame, SwitchingSetsContinuesInsideTheRangeOrStartsAtTheFirst)
{
    game_harness h;
    moveset_t walk = Set(0, 9);
    moveset_t inside = Set(3, 8);
    edict_t* e = Character(&walk, 4);
    M_MoveFrame(e);
    ASSERT_EQ(e->state.frame, 5);
    e->currentmove = &inside;
    M_MoveFrame(e);
    EXPECT_EQ(e->state.frame, 6);
    e->currentmove = &other_set;
    M_MoveFrame(e);
    EXPECT_EQ(e->state.frame, 40);
}

TEST(MoveFrame, AnEndThatKillsStopsTheStepAndASwitchStillRunsTheOldThink)
{
    game_harness h;
    moveset_t dying = Set(0, 3, Die);
    edict_t* e = Character(&dying, 3);
    M_MoveFrame(e);
    EXPECT_EQ(e->state.frame, 3);
    EXPECT_TRUE(ai_seen.empty());
    EXPECT_TRUE(think_seen.empty());

    // The AI function switches sets: the shown frame's think runs all the same.
    moveframe_t switching[4];
    for (moveframe_t& f : switching)
        f = {SwitchSet, 0, RecordThink};
    moveset_t set = {0, 3, switching, nullptr};
    e = Character(&set, 0);
    M_MoveFrame(e);
    EXPECT_EQ(e->currentmove, &other_set);
    EXPECT_EQ(think_seen, std::vector<int>{1});
}

TEST(MoveFrame, AnEmptiedSetIsPutBackAndLoggedExceptForTheSeatedBum)
{
    moveframe_t clearing[2] = {{ClearSet, 0, nullptr}, {ClearSet, 0, nullptr}};
    moveset_t set = {0, 1, clearing, nullptr};
    for (const char* classname : {"cast_runt", "cast_bum_sit"}) {
        game_harness h;
        edict_t* e = Character(&set, 0);
        e->classname = const_cast<char*>(classname);
        h.engine.log.clear();
        M_MoveFrame(e);
        EXPECT_EQ(e->currentmove, &set);
        bool logged = h.engine.log.find("M_MoveFrame: NULL currentmove\n") != std::string::npos;
        EXPECT_EQ(logged, std::string(classname) == "cast_runt") << classname;
    }
}

TEST(MoveFrame, ScaleMultipliesTheDistanceAWalkFrameMoves)
{
    bsp_scene_t scene;
    Tool_AddRoom(scene, {-256, -256, 0}, {256, 256, 256});
    phys_world w(scene);
    for (float scale : {1.0f, 1.2f}) {
        static constexpr auto frames = AI_Frames<2>(AI_FrameStep, 10, nullptr);
        static moveset_t walk = {0, 1, frames.f, nullptr};
        edict_t* e = w.Box(ENTMOVE_STEPPER, G_TempVec(0, 0, 24.5f), 16, 48);
        e->server_flags |= SVFLAG_CHARACTER;
        e->groundentity = g_edicts;
        e->currentmove = &walk;
        e->scale = scale;
        float x = e->state.origin[0];
        M_MoveFrame(e);
        EXPECT_NEAR(e->state.origin[0] - x, 10 * scale, 0.01f) << scale;
        ED_Release(e);
    }
}

namespace {
int landed_ends = 0;
void CountLanding(edict_t*) { landed_ends++; }
bool died = false;
void MarkDeath(edict_t*, edict_t*, edict_t*, int, float*, int, int) { died = true; }
}  // namespace

TEST(FallThink, HoldsThePoseInTheAirThenSkipsTheLandingOrHurts)
{
    game_harness h;
    static constexpr auto frames = AI_Frames<3>(nullptr, 0, nullptr, 1, AI_FallThink);
    static moveset_t jump = {0, 2, frames.f, CountLanding};
    edict_t* e = Character(&jump, 0);
    // Airborne: the falling frame is shown again and again.
    M_MoveFrame(e);
    EXPECT_EQ(e->state.frame, 0);
    M_MoveFrame(e);
    EXPECT_EQ(e->state.frame, 0);

    struct row_t {
        float height;
        int health;
        bool lands_early, dies;
        int health_after;
    };
    const row_t rows[] = {
        {40, 50, true, false, 50},      // under 48: straight to the end function
        {100, 50, false, false, 50},    // the landing frames play, no harm
        {300, 11, false, true, 0},      // int(3^2) + 2 = 11
        {300, 12, false, false, 1},
    };
    for (const row_t& r : rows) {
        edict_t* c = Character(&jump, 0);
        c->damage_mode = 2;
        c->health = r.health;
        c->die = MarkDeath;
        c->groundentity = g_edicts;
        c->fall_start_z = r.height;
        landed_ends = 0;
        died = false;
        M_MoveFrame(c);
        SCOPED_TRACE(r.height);
        EXPECT_EQ(landed_ends, r.lands_early ? 1 : 0);
        EXPECT_EQ(died, r.dies);
        if (!r.dies) {
            EXPECT_EQ(c->health, r.health_after);
        }
    }
}
