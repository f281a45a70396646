// Movers land exactly on their ends, however the pusher rounds each frame's push to the eighth
// of a unit positions travel in: plats up and down many times, an accelerated climb frame by
// frame against its planned ramp, and doors (straight, slanted, ramped), buttons, trains and
// rotating doors over several cycles.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "game/world/w_services.h"
#include "tests/game/game_helpers.h"
#include "tests/game/phys_world.h"

using gametest::Brush;
using gametest::phys_world;

namespace {

// A compiled map's box brush a..b: the collision model pads it by one unit.
bsp_brush_t MapBrush(float x0, float y0, float z0, float x1, float y1, float z1)
{
    return Brush(x0 - 1, y0 - 1, z0 - 1, x1 + 1, y1 + 1, z1 + 1);
}

edict_t* PlatTrigger(edict_t* plat)
{
    for (int n = 1; n < g_export.num_edicts; n++) {
        edict_t* e = &g_edicts[n];
        if (e->in_use && e->solid == ENTSOLID_TRIGGER && e->enemy == plat)
            return e;
    }
    return nullptr;
}

// Someone who sets a plat's trigger off, standing clear of its way.
edict_t* Toucher()
{
    edict_t* p = ED_Alloc();
    p->health = 100;
    return p;
}

// Runs frames until the mover's state is the one wanted; false when it never comes.
bool RunUntilState(phys_world& w, edict_t* e, int state, int max_frames = 400)
{
    for (int f = 0; f < max_frames; f++) {
        w.Frames(1);
        if (e->mover.state == state && !(e->velocity[0] || e->velocity[1] || e->velocity[2]) &&
            !(e->angular_velocity[0] || e->angular_velocity[1] || e->angular_velocity[2]))
            return true;
    }
    return false;
}

// The positions an accelerated move passes after each of its frames, as its ramp plans them, in
// exact arithmetic: speeds are distances per frame, the last frame covers what is left.
std::vector<double> PlannedRamp(double start, double dest, double speed, double accel, double decel)
{
    const double sign = dest < start ? -1 : 1;
    double remaining = std::fabs(dest - start), cur = 0, top = speed, brake = 0, queued = 0, at = start;
    std::vector<double> out;
    for (int frame = 0; frame < 1000; frame++) {
        remaining -= cur;
        if (cur == 0) {
            top = speed;
            if (remaining < accel) {
                cur = remaining;
            } else {
                double up = speed * (speed / accel + 1) * 0.5, down = speed * (speed / decel + 1) * 0.5;
                if (remaining - up - down < 0) {
                    double f = (accel + decel) / (accel * decel);
                    top = (std::sqrt(4 + 8 * f * remaining) - 2) / (2 * f);
                    down = top * (top / decel + 1) * 0.5;
                }
                brake = down;
            }
        }
        if (remaining <= brake) {
            if (remaining < brake) {
                if (queued != 0) {
                    cur = queued;
                    queued = 0;
                } else if (cur > decel) {
                    cur -= decel;
                }
            }
        } else if (cur == top) {
            if (remaining - cur < brake) {
                double p1 = remaining - brake, p2 = top * (1 - p1 / top);
                queued = top - decel * p2 / (p1 + p2);
            }
        } else if (cur < speed) {
            double old = cur;
            cur = std::fmin(cur + accel, speed);
            if (remaining - cur < brake) {
                double p1 = remaining - brake, average = (old + top) * 0.5, p2 = top * (1 - p1 / average);
                double d = p1 + p2;
                cur = average * p1 / d + top * p2 / d;
                queued = top - decel * p2 / d;
            }
        }
        if (cur >= remaining) {
            out.push_back(dest);
            return out;
        }
        at += sign * cur;
        out.push_back(at);
    }
    return out;
}

// The heights a mover passes, one per frame in which it moved, until it rests.
std::vector<float> Heights(phys_world& w, edict_t* e, int max_frames = 200)
{
    std::vector<float> out;
    int still = 0;
    for (int f = 0; f < max_frames && still < 3; f++) {
        float before = e->state.origin[2];
        w.Frames(1);
        if (e->state.origin[2] != before) {
            out.push_back(e->state.origin[2]);
            still = 0;
        } else if (!out.empty()) {
            still++;
        }
    }
    return out;
}

// A box brush 100 -64 0 .. 228 64 64 made a plat with the defaults: 58 units of travel at
// speed 20, accel and decel 5 per frame.
struct issue_plat_t {
    phys_world w{gametest::BrushModelRoom({MapBrush(100, -64, 0, 228, 64, 64)})};
    edict_t* plat = nullptr;
    edict_t* trigger = nullptr;
    issue_plat_t()
    {
        w.h.Spawn("{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"func_plat\" \"model\" \"*1\" }\n");
        plat = w.h.Find("func_plat");
        trigger = plat ? PlatTrigger(plat) : nullptr;
    }
};

}  // namespace

TEST(MoverArrival, PlatRestsOnItsEndsAfterEveryOneOfTenRides)
{
    issue_plat_t p;
    ASSERT_TRUE(p.plat && p.trigger);
    phys_world& w = p.w;
    edict_t *plat = p.plat, *trigger = p.trigger;
    ASSERT_EQ(plat->state.origin[2], -58.0f);
    edict_t* rider = Toucher();
    for (int ride = 0; ride < 10; ride++) {
        trigger->touch(trigger, rider, nullptr, nullptr);
        ASSERT_TRUE(RunUntilState(w, plat, MOVER_TOP)) << "ride " << ride;
        EXPECT_EQ(plat->state.origin[2], 0.0f) << "top of ride " << ride;
        // It lowers by itself 3 s after it arrived.
        ASSERT_TRUE(RunUntilState(w, plat, MOVER_BOTTOM)) << "ride " << ride;
        EXPECT_EQ(plat->state.origin[2], -58.0f) << "bottom of ride " << ride;
        EXPECT_EQ(plat->state.origin[0], 0.0f);
        EXPECT_EQ(plat->state.origin[1], 0.0f);
    }
}

TEST(MoverArrival, AcceleratedClimbFollowsItsPlannedRampFrameByFrame)
{
    issue_plat_t p;
    ASSERT_TRUE(p.plat && p.trigger);
    phys_world& w = p.w;
    edict_t *plat = p.plat, *trigger = p.trigger;
    trigger->touch(trigger, Toucher(), nullptr, nullptr);
    const std::vector<double> planned = PlannedRamp(-58, 0, 20, 5, 5);
    // The last frames of the climb as the ramp gives them.
    ASSERT_GE(planned.size(), 4u);
    const double tail[4] = {-6.1, -0.69, -0.27, 0};
    for (int i = 0; i < 4; i++)
        EXPECT_NEAR(planned[planned.size() - 4 + i], tail[i], 0.01) << "planned frame " << i;

    const std::vector<float> seen = Heights(w, plat);
    ASSERT_EQ(seen.size(), planned.size());
    for (size_t i = 0; i < seen.size(); i++) {
        // Each frame rests on the eighth nearest its planned height; no frame drifts further.
        EXPECT_NEAR(seen[i], planned[i], 1.0 / 16 + 1e-4) << "frame " << i;
        EXPECT_EQ(seen[i] * 8, std::round(seen[i] * 8)) << "frame " << i << " is off the eighths";
    }
    EXPECT_EQ(seen.back(), 0.0f);
}

TEST(MoverArrival, EveryKindOfMoverEndsOnItsDestinationCycleAfterCycle)
{
    struct row_t {
        const char* name;
        const char* entity;   // the mover's keys, model "*1"
        bool turns;           // compares angles rather than origins
    } rows[] = {
        {"straight door", "\"classname\" \"func_door\" \"angle\" \"0\"", false},
        {"slanted door", "\"classname\" \"func_door\" \"angle\" \"30\"", false},
        {"ramped door", "\"classname\" \"func_door\" \"angle\" \"-1\" \"speed\" \"130\" \"accel\" \"35\" "
                        "\"decel\" \"45\"", false},
        {"slow door", "\"classname\" \"func_door\" \"angle\" \"90\" \"speed\" \"37\"", false},
        {"button", "\"classname\" \"func_button\" \"angle\" \"200\" \"speed\" \"33\"", false},
        {"rotating door", "\"classname\" \"func_door_rotating\" \"distance\" \"97\" \"speed\" \"71\"", true},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        phys_world w(gametest::BrushModelRoom({MapBrush(-40, -20, 8, 40, 20, 99)}));
        w.h.Spawn(std::string("{ \"classname\" \"worldspawn\" }\n{ \"model\" \"*1\" \"targetname\" \"m\" ") +
                  r.entity + " }\n");
        edict_t* m = nullptr;
        for (int n = 1; n < g_export.num_edicts && !m; n++)
            if (g_edicts[n].in_use && g_edicts[n].solid == ENTSOLID_BRUSH)
                m = &g_edicts[n];
        ASSERT_NE(m, nullptr);
        ASSERT_NE(m->use, nullptr);
        w.Frames(2);
        for (int cycle = 0; cycle < 4; cycle++) {
            SCOPED_TRACE("cycle " + std::to_string(cycle));
            m->use(m, g_edicts, g_edicts);
            ASSERT_TRUE(RunUntilState(w, m, MOVER_TOP));
            const float* moved = r.turns ? m->mover.to_angles : m->mover.to_origin;
            const float* now = r.turns ? m->state.angles : m->state.origin;
            for (int i = 0; i < 3; i++)
                EXPECT_EQ(now[i], moved[i]) << "moved end, axis " << i;
            ASSERT_TRUE(RunUntilState(w, m, MOVER_BOTTOM));
            const float* rest = r.turns ? m->mover.from_angles : m->mover.from_origin;
            now = r.turns ? m->state.angles : m->state.origin;
            for (int i = 0; i < 3; i++)
                EXPECT_EQ(now[i], rest[i]) << "rest end, axis " << i;
        }
    }
}

TEST(MoverArrival, TrainStopsOnEachCornerLapAfterLap)
{
    phys_world w(gametest::BrushModelRoom({MapBrush(-16, -16, 0, 16, 16, 8)}));
    // Corners off each other's axes and a speed that splits no leg into whole frames.
    w.h.Spawn("{ \"classname\" \"worldspawn\" }\n"
              "{ \"classname\" \"func_train\" \"model\" \"*1\" \"target\" \"c1\" \"speed\" \"73\" }\n"
              "{ \"classname\" \"path_corner\" \"targetname\" \"c1\" \"target\" \"c2\" \"origin\" \"-100 -30 10\" "
              "\"wait\" \"0.5\" }\n"
              "{ \"classname\" \"path_corner\" \"targetname\" \"c2\" \"target\" \"c3\" \"origin\" \"133 41 10\" "
              "\"wait\" \"0.5\" }\n"
              "{ \"classname\" \"path_corner\" \"targetname\" \"c3\" \"target\" \"c1\" \"origin\" \"17 -211 77\" "
              "\"wait\" \"0.5\" }\n");
    edict_t* train = w.h.Find("func_train");
    ASSERT_NE(train, nullptr);
    // The train's mins corner stops on each corner.
    const float corners[3][3] = {{-100, -30, 10}, {133, 41, 10}, {17, -211, 77}};
    int stops = 0;
    bool was_moving = false;
    for (int f = 0; f < 2000 && stops < 12; f++) {
        w.Frames(1);
        bool moving = train->velocity[0] || train->velocity[1] || train->velocity[2];
        if (was_moving && !moving) {
            float at[3];
            for (int i = 0; i < 3; i++)
                at[i] = train->state.origin[i] + train->mins[i];
            bool on_corner = false;
            for (const auto& c : corners)
                on_corner = on_corner || (at[0] == c[0] && at[1] == c[1] && at[2] == c[2]);
            EXPECT_TRUE(on_corner) << "stop " << stops << " at " << at[0] << " " << at[1] << " " << at[2];
            stops++;
        }
        was_moving = moving;
    }
    EXPECT_EQ(stops, 12);
}
