// Characters' movement primitives and sight tests: the step cap, turning speeds, ledges,
// the facing cones, the side test, steep and see-through sight lines.
#include <gtest/gtest.h>

#include <cmath>

#include "game/ai/ai_local.h"
#include "tests/game/phys_world.h"

using gametest::Brush;
using gametest::game_harness;
using gametest::phys_world;

namespace {

// A floor at z 0 with a 100-unit drop beyond x = 64.
bsp_scene_t Ledge()
{
    bsp_scene_t scene;
    Tool_AddRoom(scene, {-256, -256, -100}, {512, 256, 256});
    scene.brushes.push_back(Brush(-256, -256, -100, 64, 256, 0));
    return scene;
}

edict_t* Walker(phys_world& w, float x, float y, float z)
{
    edict_t* e = w.Box(ENTMOVE_STEPPER, G_TempVec(x, y, z), 16, 72);
    Vec3_Set(e->mins, -16, -16, -24);
    Vec3_Set(e->maxs, 16, 16, 48);
    e->state.origin[2] = z;
    e->server_flags |= SVFLAG_CHARACTER;
    e->groundentity = g_edicts;
    e->health = 100;
    gi.link_entity(e);
    return e;
}

}  // namespace

TEST(CastSteps, ACharacterStepsAtMost28UnitsAPropAsFarAsAsked)
{
    phys_world w(Ledge());
    for (bool character : {true, false}) {
        edict_t* e = Walker(w, -100, 0, 24.5f);
        if (!character)
            e->server_flags &= ~SVFLAG_CHARACTER;
        ASSERT_EQ(AI_MoveByYaw(e, 0, 40), 1);
        EXPECT_NEAR(e->state.origin[0] + 100, character ? 28.0f : 40.0f, 0.01f) << character;
        ED_Release(e);
    }
}

TEST(CastSteps, ALedgeIsRefusedUnlessTheGoalLiesBelow)
{
    phys_world w(Ledge());
    edict_t* e = Walker(w, 60, 0, 24.5f);
    // Far enough that the whole box would hang over the drop.
    EXPECT_EQ(AI_MoveByYaw(e, 0, 28), 0);
    EXPECT_NEAR(e->state.origin[0], 60.0f, 0.01f);
    edict_t* goal = w.Box(ENTMOVE_STATIC, G_TempVec(200, 0, -80), 4, 8);
    goal->solid = ENTSOLID_NONE;
    e->goalentity = goal;
    ASSERT_EQ(AI_MoveByYaw(e, 0, 28), 1);
    EXPECT_NEAR(e->state.origin[0], 88.0f, 0.01f);
    EXPECT_NEAR(e->velocity[0], 5 * 28.0f, 0.01f);   // walks off at five times the step
    EXPECT_EQ(e->groundentity, nullptr);
}

TEST(CastSteps, TurningSpeedFollowsTheEnemyAndTheFirstFrameDistance)
{
    game_harness h;
    static constexpr auto frames = AI_Frames<2>(AI_FrameStep, 8, nullptr);
    static moveset_t walk = {0, 1, frames.f, nullptr};
    struct row_t {
        float yaw_speed;
        bool enemy;
        moveset_t* move;
        float turned;
    };
    const row_t rows[] = {
        {40, true, nullptr, 80},   // 4 x 40 capped at 80
        {10, true, nullptr, 40},
        {20, false, &walk, 20},    // 8 / 16 x 20 = 10, raised to 20
        {15, false, nullptr, 15},
    };
    edict_t* enemy = ED_Alloc();
    for (const row_t& r : rows) {
        edict_t* e = ED_Alloc();
        e->yaw_speed = r.yaw_speed;
        e->enemy = r.enemy ? enemy : nullptr;
        e->currentmove = r.move;
        e->ideal_yaw = 170;
        AI_TurnToIdealYaw(e);
        EXPECT_NEAR(e->state.angles[1], r.turned, 0.01f) << r.yaw_speed;
    }
}

TEST(CastSight, ConesAndSides)
{
    game_harness h;
    edict_t* o = ED_Alloc();
    edict_t* t = ED_Alloc();
    auto place = [&](float degrees, float distance) {
        float r = degrees * static_cast<float>(M_PI) / 180;
        Vec3_Set(t->state.origin, std::cos(r) * distance, std::sin(r) * distance, 0);
    };
    struct row_t {
        float degrees, distance;
        int faces;
    };
    const row_t rows[] = {{27, 1, 1}, {30, 1, 0}, {10, 2048, 1}, {13, 2048, 0}};
    for (const row_t& r : rows) {
        place(r.degrees, r.distance);
        EXPECT_EQ(AI_FacesClosely(o, t), r.faces) << r.degrees << " at " << r.distance;
    }
    place(70, 100);
    EXPECT_EQ(AI_InViewCone(o, t), 1);
    place(100, 100);
    EXPECT_EQ(AI_InViewCone(o, t), 0);
    // Right of a character facing +x is -y.
    Vec3_Set(t->state.origin, 0, -100, 0);
    EXPECT_EQ(AI_SideOf(o, t), 2);
    Vec3_Set(t->state.origin, 0, 100, 0);
    EXPECT_EQ(AI_SideOf(o, t), 1);
    // Exactly 8 units nearer the front point than the back one counts as beside.
    Vec3_Set(t->state.origin, 100, 0, 0);
    EXPECT_EQ(AI_SideOf(o, t), 0);
}

TEST(CastSight, SteepLinesAreNeverSeenAndSeeThroughLoopsEnd)
{
    game_harness h;
    edict_t* o = ED_Alloc();
    edict_t* t = ED_Alloc();
    Vec3_Set(t->state.origin, 100, 0, 200);
    EXPECT_EQ(AI_CanSee(o, t, 0), 0);
    // A see-through stop that makes no headway, over and over: the line is not seen, and the
    // test ends after the steps the line's length holds.
    Vec3_Set(t->state.origin, 240, 0, 0);
    int traces = 0;
    h.engine.trace = [&](const float* start, const float*, const float*, const float*, edict_t*, int) {
        traces++;
        trace_result_t tr{};
        tr.fraction = 0;
        tr.contents = 0x80;
        tr.ent = g_edicts;
        Vec3_Copy(start, tr.endpos);
        return tr;
    };
    EXPECT_EQ(AI_CanSee(o, t, 0), 0);
    EXPECT_LE(traces, 240 / 12 + SIGHT_STEP_MARGIN + 2);
    // A row of see-through things with clear gaps: seen once less than 14 units are left.
    traces = 0;
    h.engine.trace = [&](const float* start, const float*, const float*, const float* end, edict_t*, int) {
        traces++;
        trace_result_t tr{};
        tr.fraction = 0.25f;
        tr.contents = 0x80;
        tr.ent = g_edicts;
        for (int i = 0; i < 3; i++)
            tr.endpos[i] = start[i] + 0.25f * (end[i] - start[i]);
        return tr;
    };
    EXPECT_EQ(AI_CanSee(o, t, 0), 1);
    EXPECT_EQ(traces, 4);   // 240 - 4 x 60 < 14
}
