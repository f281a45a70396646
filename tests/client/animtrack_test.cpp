// The animation tracker against small hand-made declarations: how observed frames are
// classified, the pose between two observations, cross-fades and their cap, shot triggers and
// catch-ups, and the request handed to the renderer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "client/cl_local.h"
#include "client/cl_ref.h"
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
    kick.trigger = SIDECAR_TRIGGER_FRAMES;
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

namespace animtrack_test {

rmodel_t* const kGunModel = reinterpret_cast<rmodel_t*>(0x5000);
const sidecar_t* gun_table = nullptr;
rmodel_t* GunModel(const char*) { return kGunModel; }
const sidecar_t* GunTable(rmodel_t* model) { return model == kGunModel ? gun_table : nullptr; }
void TakeRequests(const anim_request_t*, int) {}

// A weapon that fires over frames 0..9: a sound at 5.5 and 6.5, a casing at 6.
struct GunDeclaration : Declaration {
    std::vector<sidecarevent_t> events;
    const sidecar_t* Make()
    {
        State("fire", 0, 10);
        for (const auto& [position, kind] : {std::pair{5.5f, 0}, std::pair{6.0f, 1}, std::pair{6.5f, 0}}) {
            sidecarevent_t e = {};
            e.position = position;
            e.gain = 1;
            e.event_kind = kind;
            if (kind == 0) std::snprintf(e.sound, sizeof e.sound, "weapons/pistol/fire.wav");
            events.push_back(e);
        }
        Get();
        record.num_events = static_cast<int32_t>(events.size());
        record.events = events.data();
        std::snprintf(record.eject_file, sizeof record.eject_file, "models/weapons/v_colt/magnum.eject");
        return &record;
    }
};

// The view weapon of the level: model 1 with the declaration above, drawn as its only part.
struct GunView {
    GunDeclaration gun;
    GunView()
    {
        gun_table = gun.Make();
        vid_ref_state = {};
        vid_ref_state.re.R_MapRegistrationModel = GunModel;
        vid_ref_state.re.R_AnimTable = GunTable;
        vid_ref_state.re.R_SetAnimRequests = TakeRequests;
        cl_model_draw.clear();
        std::snprintf(CL_ConfigString(cl.caps.cs_models + 1), MAX_CS_CHARS, "models/weapons/v_colt/magnum.mdx");
        cl_level_prepared = true;
        cl.frame.playerinfo.gunindex = 1;
        cl.frame.playerinfo.gun_parts[0].model_index = 1;
    }
    ~GunView()
    {
        cl_level_prepared = false;
        vid_ref_state = {};
    }
    // Server frame n (at n * 100 ms) shows the weapon's frame.
    static void Frame(int n, int gunframe)
    {
        cl.frame.serverframe = n;
        cl.frame.servertime = n * 100;
        cl.frame.playerinfo.gunframe = gunframe;
        CL_AnimObserveFrame();
    }
};

TEST_F(AnimTracker, ViewWeaponEventsAreTimedQueuedAndPredicted)
{
    GunView view;
    playerinfo_t& ps = cl.frame.playerinfo;
    auto frame = GunView::Frame;
    cl_anim_ejection_t taken[4];
    for (const char* casings : {"0", "1"}) {
        SCOPED_TRACE(casings);
        Cvar_SetString("cl_casings", casings);
        CL_AnimTakeEjections(taken, 4);
        frame(1, 4);
        frame(2, 5);
        frame(3, 6);
        const cl_anim_tracker_t& vw = *CL_AnimTracker(0);
        ASSERT_EQ(vw.cls, 3);
        // Passed between frames 5 and 6: the sound at 5.5 half way, the casing at 6 at the end.
        ASSERT_EQ(vw.event_count, 2);
        EXPECT_EQ(vw.events[0].index, 0);
        EXPECT_FLOAT_EQ(vw.events[0].delay, 50);
        EXPECT_EQ(vw.events[1].index, 1);
        EXPECT_FLOAT_EQ(vw.events[1].delay, 100);
        const int queued = CL_AnimTakeEjections(taken, 4);
        ASSERT_EQ(queued, casings[0] == '1' ? 1 : 0);
        if (queued) {
            EXPECT_EQ(taken[0].declaration, gun_table);
            EXPECT_EQ(taken[0].time, 200 + 100);   // observation time + delay
        }
        frame(10, 0);   // the weapon drawn again: a new history
    }
    frame(11, 5);
    frame(12, 6);
    // The pose plays 5 -> 6 over the 100 ms after the observation time (1100) and goes on at
    // that rate: the sounds at 5.5 and 6.5 fall at 1150 and 1250 ms; the casing is no sound.
    const std::vector<cl_anim_timed_event_t> ahead = CL_AnimPredictEvents(*CL_AnimTracker(0), 1100, 1300);
    ASSERT_EQ(ahead.size(), 2u);
    EXPECT_EQ(ahead[0].index, 0);
    EXPECT_FLOAT_EQ(ahead[0].time, 1150);
    EXPECT_EQ(ahead[1].index, 2);
    EXPECT_FLOAT_EQ(ahead[1].time, 1250);
    EXPECT_TRUE(CL_AnimPredictEvents(*CL_AnimTracker(0), 1300, 1300).empty());
    EXPECT_EQ(CL_AnimHasEventAnchor(), 1);

    // The view weapon draws with the tracker's request.
    cl_lerpfrac = 1;
    cls.frame_ms = 100;
    V_EnsurePools();
    cl_scene.num_entities = 0;
    CL_AnimBeginRequests();
    CL_AddGunModel(ps, ps);
    ASSERT_EQ(cl_scene.num_entities, 1);
    EXPECT_EQ(cl_scene.entities[0].anim_request, 1);
    EXPECT_EQ(CL_ViewWeaponThisFrame().anim_request, 1);

    ps.gunindex = 0;
    ps.gun_parts[0].model_index = 0;
    frame(13, 0);
    EXPECT_EQ(CL_AnimTracker(0)->tracked, 0);
    Cvar_SetString("cl_casings", "0");
}

}  // namespace animtrack_test

#include "client/sound/snd_local.h"
#include "common/msg.h"
#include "tests/client/sound_fixture.h"
#include "tests/support/paths.h"

namespace animtrack_test {

class AnimEventSounds : public soundtest::SoundCore {};

int PendingStarts()
{
    int n = 0;
    for (const snd_pending_t* ps = s_pending.next; ps != &s_pending; ps = ps->next) n++;
    return n;
}

TEST_F(AnimEventSounds, PassedSoundsStartPredictedOnesAreCancelledWhenTheServerDisagrees)
{
    soundtest::MakeSound("weapons/pistol/fire.wav", std::vector<int16_t>(2000, 1000));
    cls = {};
    cl = {};
    MSG_ClassicServerCaps(&cl.caps);
    cl.configstrings.assign(static_cast<size_t>(cl.caps.cs_total) * MAX_CS_CHARS, 0);
    CL_AnimResize(64);
    GunView view;
    playerinfo_t& ps = cl.frame.playerinfo;
    cl_time = 400;   // the mixer is heard up to past 350 ms: 6.5 is predicted
    Cvar_SetString("s_capture", "ev.wav");   // the debug trace is the capture's log
    S_CaptureCheck();
    auto frame = GunView::Frame;
    frame(1, 4);
    EXPECT_EQ(PendingStarts(), 0);
    frame(2, 5);
    // Playing on from 5: the sounds at 5.5 and 6.5 are started ahead, at 250 and 350 ms.
    EXPECT_EQ(PendingStarts(), 2);
    frame(3, 6);
    // The server confirms both (5.5 now heard): the same two starts, the first on the sample
    // clock being 5.5's.
    cl_anim_timed_event_t pending[8];
    ASSERT_EQ(CL_AnimPendingEvents(pending, 8), 2);
    EXPECT_EQ(pending[0].index, 0);
    EXPECT_FLOAT_EQ(pending[0].time, 250);
    EXPECT_EQ(pending[1].index, 2);
    EXPECT_FLOAT_EQ(pending[1].time, 350);
    ASSERT_EQ(PendingStarts(), 2);
    EXPECT_EQ(s_pending.next->begin, 5513u);   // 250 ms at 22050 Hz
    EXPECT_NE(s_pending.next->event_tag, s_pending.next->next->event_tag);
    EXPECT_EQ(CL_AnimHasEventAnchor(), 1);

    // The same again per frame adds nothing: both are known.
    CL_AnimPredictViewWeapon();
    EXPECT_EQ(PendingStarts(), 2);

    // The server jumps to frame 9 instead: the predicted 6.5 is taken back, the heard 5.5 stays.
    frame(4, 9);
    EXPECT_EQ(CL_AnimTracker(0)->cls, 6);
    ASSERT_EQ(CL_AnimPendingEvents(pending, 8), 1);
    EXPECT_EQ(pending[0].index, 0);
    EXPECT_EQ(PendingStarts(), 1);

    // The weapon put away: nothing left to take back but the observed start plays on.
    ps.gunindex = 0;
    ps.gun_parts[0].model_index = 0;
    frame(5, 0);
    EXPECT_EQ(CL_AnimPendingEvents(pending, 8), 0);
    EXPECT_EQ(PendingStarts(), 1);
    CL_AnimResize(0);

    // The trace: both starts predicted in server frame 2, then 6.5's taken back by its tag.
    Cvar_SetString("s_capture", "");
    S_CaptureCheck();
    std::istringstream log(dvxtest::ReadFile("main/ev.wav.log"));
    struct traced_t {
        std::string label, sound;
        float time;
        int cl, sf, shift, tag;
    };
    std::vector<traced_t> starts;
    std::vector<int> cancelled;
    for (std::string line; std::getline(log, line);) {
        int painted, soundtime, painted_again, tag, removed;
        char label[16], sound[64];
        traced_t t;
        if (std::sscanf(line.c_str(), "%d event %15s T %f cl %d soundtime %d paintedtime %d sf %d %63s shift %d tag %d",
                        &painted, label, &t.time, &t.cl, &soundtime, &painted_again, &t.sf, sound, &t.shift, &t.tag) == 10) {
            EXPECT_EQ(painted, painted_again) << line;
            t.label = label;
            t.sound = sound;
            starts.push_back(t);
        } else if (std::sscanf(line.c_str(), "%d evcancel tag %d removed %d", &painted, &tag, &removed) == 3 && removed) {
            cancelled.push_back(tag);
        }
    }
    ASSERT_EQ(starts.size(), 2u) << log.str();
    for (size_t i = 0; i < 2; i++) {
        EXPECT_EQ(starts[i].label, "pred");
        EXPECT_FLOAT_EQ(starts[i].time, i ? 350 : 250);
        EXPECT_EQ(starts[i].cl, 400);
        EXPECT_EQ(starts[i].sf, 2);
        EXPECT_EQ(starts[i].sound, "weapons/pistol/fire.wav");
        EXPECT_EQ(starts[i].shift, 0);
    }
    EXPECT_NE(starts[0].tag, starts[1].tag);
    EXPECT_EQ(cancelled, std::vector<int>{starts[1].tag});
}

}  // namespace animtrack_test
