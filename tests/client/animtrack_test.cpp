// The animation tracker against small hand-made declarations: how observed frames are
// classified, the pose between two observations, cross-fades and their cap, shot triggers and
// catch-ups, and the request handed to the renderer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "client/cl_local.h"
#include "client/scene/scene.h"
#include "tests/client/scene_fixture.h"

namespace animtrack_test {

// A declaration with the given states (first frame, count, flags) and layers.
struct Declaration {
    std::vector<sidecarstate_t> states;
    std::vector<sidecarblend_t> blends;
    std::vector<sidecarlayer_t> layers;
    sidecar_t record = {};

    Declaration& State(const char* name, int first, int count, int flags = 0)
    {
        sidecarstate_t s = {};
        std::snprintf(s.name, sizeof s.name, "%s", name);
        s.first_frame = static_cast<int16_t>(first);
        s.frame_count = static_cast<int16_t>(count);
        s.state_flags = flags;
        states.push_back(s);
        return *this;
    }
    const sidecar_t* Get(int kind = 3)
    {
        record = {};
        record.num_states = static_cast<int32_t>(states.size());
        record.states = states.data();
        record.num_blends = static_cast<int32_t>(blends.size());
        record.blends = blends.data();
        record.num_layers = static_cast<int32_t>(layers.size());
        record.layers = layers.data();
        record.anim_kind = kind;
        record.digest = 7;
        return &record;
    }
};

class AnimTracker : public ::testing::Test {
protected:
    void SetUp() override
    {
        dvxtest::StartClassicClient();
        CL_AnimResize(64);
        entry = CL_AnimTracker(5);
        ASSERT_NE(entry, nullptr);
        *entry = {};
    }
    // Observes `frame` in server frame n (server time n * 100).
    void See(const sidecar_t* d, int n, int frame, int restart = 0)
    {
        CL_AnimObserve(*entry, d, {n, n * 100, frame, 0, 1, restart});
    }
    cl_anim_tracker_t* entry = nullptr;
};

TEST_F(AnimTracker, FramesAreClassifiedByStepWithinAndAcrossStates)
{
    Declaration walk;
    walk.State("idle", 0, 10).State("walk", 10, 8, SIDECAR_STATE_LOOP).State("fire", 18, 4);
    const sidecar_t* d = walk.Get();
    struct Case {
        const char* what;
        std::vector<int> frames;   // one per server frame from 1
        int cls, step;
    };
    const Case cases[] = {
        {"on by one", {10, 11, 12}, 3, 1},
        {"held", {12, 12}, 2, 0},
        {"loop wraps", {17, 10}, 3, 1},
        {"jump of three", {11, 14}, 6, 0},
        {"next state by one", {17, 18}, 4, 1},
        {"back by two", {14, 12}, 3, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        *entry = {};
        for (size_t i = 0; i < c.frames.size(); i++) See(d, static_cast<int>(i) + 1, c.frames[i]);
        EXPECT_EQ(entry->cls, c.cls);
        EXPECT_EQ(entry->step, c.step);
    }

    // The same server frame number again starts the history over.
    *entry = {};
    See(d, 1, 10);
    See(d, 2, 11);
    See(d, 2, 12);
    EXPECT_EQ(entry->cls, 1);
    EXPECT_EQ(entry->frame, 12);
}

TEST_F(AnimTracker, PoseMovesLinearlyAfterTheObservation)
{
    Declaration walk;
    walk.State("walk", 10, 8, SIDECAR_STATE_LOOP);
    const sidecar_t* d = walk.Get();
    See(d, 1, 10);
    See(d, 2, 11);
    See(d, 3, 12);
    // Observation time is the server time less 100 ms: 200 ms. The pose runs 11 -> 12 in 100 ms.
    const std::pair<float, float> at[] = {{150, 11}, {200, 11}, {225, 11.25f}, {250, 11.5f}, {300, 12}, {400, 12}};
    for (const auto& [time, position] : at) EXPECT_FLOAT_EQ(CL_AnimFramePosition(*entry, time), position) << time;

    // The same through a request: T is the frame's server time less the part of the interval
    // not yet reached.
    cl.frame.servertime = 300;
    cls.frame_ms = 100;
    cl_lerpfrac = 0.5f;
    CL_AnimBeginRequests();
    const int handle = CL_AnimBuildRequest(*entry, "");
    ASSERT_EQ(handle, 1);
    int count = 0;
    const anim_request_t& r = CL_AnimRequests(&count)[0];
    EXPECT_EQ(count, 1);
    ASSERT_EQ(r.sample_count, 1);
    EXPECT_FLOAT_EQ(r.samples[0].position, 11.5f);
    EXPECT_FLOAT_EQ(r.samples[0].weight, 1);
    EXPECT_EQ(r.samples[0].first_frame, 10);
    EXPECT_EQ(r.samples[0].frame_count, 8);
    EXPECT_EQ(r.samples[0].loop, 1);
    EXPECT_EQ(r.moved, 0);
}

TEST_F(AnimTracker, TransitionsFadeAndAreCappedByTheModelKind)
{
    Declaration set;
    set.State("a", 0, 4).State("b", 10, 4).State("c", 20, 4).State("d", 30, 4);
    set.blends.push_back({-1, -1, 0.5f, 0});   // every transition: half a second
    const sidecar_t* d = set.Get(3);
    See(d, 1, 0);
    See(d, 2, 10);   // a -> b: 0.5 s
    ASSERT_EQ(entry->cls, 6);
    ASSERT_EQ(entry->fade_count, 2);
    EXPECT_FLOAT_EQ(entry->fades[1].blend, 0.5f);
    float w[CL_ANIM_FADES];
    CL_AnimFadeWeights(*entry, 100 + 250, w);   // halfway through the blend
    EXPECT_FLOAT_EQ(w[0], 0.5f);
    EXPECT_FLOAT_EQ(w[1], 0.5f);
    See(d, 3, 20);   // b -> c while a -> b still runs
    See(d, 4, 30);   // c -> d: four poses in play
    // A frame model keeps three poses: the weakest older one went, and was counted.
    EXPECT_EQ(entry->fade_count, 3);
    EXPECT_EQ(entry->dropped, 1);
    EXPECT_EQ(entry->fades[2].start, 300);
    EXPECT_FLOAT_EQ(entry->fades[1].position, 10);   // b's frozen pose survives; c's (weaker) went
    char text[256];
    CL_AnimDescribe(*entry, text, sizeof text);
    EXPECT_STREQ(text, "class=transition state=d frame=30 prev=20 gap=1 snap=0 stack=3");
}

TEST_F(AnimTracker, FrameTriggerFiresOnceAndCatchesUpAfterAGap)
{
    Declaration gun;
    gun.State("fire", 0, 10);
    sidecarlayer_t kick = {};
    std::snprintf(kick.name, sizeof kick.name, "kick");
    kick.layer_type = SIDECAR_LAYER_RIGID;
    kick.layer_kind = SIDECAR_LAYER_SHOT;
    kick.offset[0] = -2;
    kick.state_set[0] = 1;
    kick.trigger = SIDECAR_TRIGGER_FRAME;
    kick.trigger_frames[0] = 5;
    kick.num_trigger_frames = 1;
    kick.fade_in = 0.02f;
    kick.fade_out = 0.1f;
    kick.max_shots = 4;
    gun.layers.push_back(kick);
    const sidecar_t* d = gun.Get();
    See(d, 1, 4);
    See(d, 2, 5);
    EXPECT_EQ(entry->fired, 1);
    EXPECT_EQ(entry->shots[0].count, 1);
    See(d, 3, 5);   // held on frame 5: no second shot
    EXPECT_EQ(entry->fired, 0);
    See(d, 5, 5);   // a server frame skipped: fires again as a catch-up
    EXPECT_EQ(entry->fired, 1);
    EXPECT_EQ(entry->catch_up, 1);
    char text[256];
    CL_AnimDescribe(*entry, text, sizeof text);
    EXPECT_STREQ(text, "class=hold state=fire frame=5 prev=5 gap=2 snap=0 stack=1 fired=kick (catch-up)");

    // The shot pushes the weapon back at its envelope's peak (20 ms after it started).
    cl.frame.servertime = 400 + 20;   // T = servertime - (1 - lerp) * interval
    cls.frame_ms = 100;
    cl_lerpfrac = 1;
    CL_AnimBeginRequests();
    ASSERT_EQ(CL_AnimBuildRequest(*entry, ""), 1);
    int count = 0;
    const anim_request_t& r = CL_AnimRequests(&count)[0];
    EXPECT_FLOAT_EQ(r.offset[0], -2);   // no jitter: the scale is 1
    EXPECT_EQ(r.moved, 1);
}

}  // namespace animtrack_test
