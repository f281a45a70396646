// The skeletal runtime on a two-bone arm: the pose at a known time against matrices worked out
// by hand, channel sampling at and between keys, the shorter slerp arc, the frame poses of
// plain and requested entities, skinning, and the checks that refuse a broken skeleton.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "renderer/models/r_skel.h"

namespace {

constexpr float kIdentity16[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A root joint that turns about its z axis (90 degrees over one second in clip 0) and a child one
// unit up its y axis. Game frames 0..10 map clip 0 at 0.1 s a frame; frame 11 is in no range.
struct TwoBoneArm {
    int32_t parents[2] = {-1, 0};
    int32_t order[2] = {0, 1};
    float fixed[2][16];
    float inverse_bind[2][16];
    skel_trs_t rest[2] = {{{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}}, {{0, 1, 0}, {0, 0, 0, 1}, {1, 1, 1}}};
    float times[2] = {0, 1};
    float turn[8];
    skelchannel_t channels[6] = {};
    skelclip_t clip{};
    skelrange_t range{0, 11, 0, 0, 1};
    int32_t frame_range[12];
    float frame_time[12];
    skelmodel_t model{};

    TwoBoneArm()
    {
        const float h = std::sqrt(0.5f);
        const float q[8] = {0, 0, 0, 1, 0, 0, h, h};
        std::memcpy(turn, q, sizeof q);
        for (int j = 0; j < 2; j++) {
            std::memcpy(fixed[j], kIdentity16, sizeof kIdentity16);
            std::memcpy(inverse_bind[j], kIdentity16, sizeof kIdentity16);
        }
        channels[1] = {2, SKEL_INTERP_LINEAR, times, turn};   // the root's rotation
        std::snprintf(clip.name, sizeof clip.name, "wave");
        clip.duration = 1;
        clip.channels = channels;
        for (int f = 0; f < 12; f++) {
            frame_range[f] = f < 11 ? 0 : -1;
            frame_time[f] = f < 11 ? 0.1f * f : 0;
        }
        model.num_joints = 2;
        model.parents = parents;
        model.order = order;
        model.fixed = fixed;
        model.rest = rest;
        model.inverse_bind = inverse_bind;
        model.num_clips = 1;
        model.clips = &clip;
        model.num_ranges = 1;
        model.ranges = &range;
        model.num_frames = 12;
        model.frame_range = frame_range;
        model.frame_time = frame_time;
    }
};

void ExpectPalette(const float (*got)[12], const std::vector<std::vector<float>>& want, const char* what)
{
    for (size_t j = 0; j < want.size(); j++)
        for (int k = 0; k < 12; k++) EXPECT_NEAR(got[j][k], want[j][k], 1e-5) << what << ": joint " << j << " element " << k;
}

// The root turned by `degrees` about its own z, seen in the engine's Z-up space: rows of
// (x, y, z) -> (x, -z, y) applied after the turn; the child adds the turned (0, 1, 0).
std::vector<std::vector<float>> HandPose(float degrees)
{
    const float c = std::cos(degrees * static_cast<float>(M_PI) / 180), s = std::sin(degrees * static_cast<float>(M_PI) / 180);
    return {{c, -s, 0, 0, 0, 0, -1, 0, s, c, 0, 0}, {c, -s, 0, -s, 0, 0, -1, 0, s, c, 0, c}};
}

TEST(Skeletal, TwoBonePoseEqualsTheHandComputedMatrices)
{
    TwoBoneArm arm;
    float palette[SKEL_MAX_JOINTS][12];
    Skel_PoseAtTime(&arm.model, 0, 0.5f, palette);
    ExpectPalette(palette, HandPose(45), "half way");
    Skel_PoseAtTime(&arm.model, 0, 3.0f, palette);
    ExpectPalette(palette, HandPose(90), "after the last key");
    Skel_PoseAtTime(&arm.model, 0, -1.0f, palette);
    ExpectPalette(palette, HandPose(0), "before the first key");
    Skel_PoseAtTime(&arm.model, 5, 0.5f, palette);
    ExpectPalette(palette, HandPose(0), "a clip that does not exist gives the rest pose");

    // A vertex two units up the child's axis, bound wholly to the child.
    Skel_PoseAtTime(&arm.model, 0, 0.5f, palette);
    const skelvertex_t v{{0, 2, 0}, {0, 1, 0}, {1, 0, 0, 0}, {255, 0, 0, 0}};
    float p[3], n[3];
    Skel_SkinVertex(v, palette, p, n);
    const float h = std::sqrt(0.5f);
    EXPECT_NEAR(p[0], -3 * h, 1e-5);
    EXPECT_NEAR(p[1], 0, 1e-5);
    EXPECT_NEAR(p[2], 3 * h, 1e-5);
    EXPECT_NEAR(n[0], -h, 1e-5);
    EXPECT_NEAR(n[2], h, 1e-5);
}

TEST(Skeletal, ChannelsAndSlerpFollowTheirKeys)
{
    const float times[3] = {0, 1, 2};
    const float values[9] = {0, 0, 0, 10, 20, 30, 50, 50, 50};
    const float fallback[3] = {7, 7, 7};
    const struct {
        int interp;
        float time;
        float want;
    } cases[] = {{SKEL_INTERP_LINEAR, -1, 0}, {SKEL_INTERP_LINEAR, 0.25f, 2.5f}, {SKEL_INTERP_STEP, 0.75f, 0},
                 {SKEL_INTERP_LINEAR, 1.0f, 10}, {SKEL_INTERP_LINEAR, 1.5f, 30}, {SKEL_INTERP_LINEAR, 9.0f, 50}};
    for (const auto& c : cases) {
        const skelchannel_t channel{3, c.interp, times, values};
        float out[3];
        Skel_SampleChannel(&channel, fallback, 3, c.time, false, out);
        EXPECT_NEAR(out[0], c.want, 1e-5) << c.interp << " at " << c.time;
    }
    // Keys closer than 1e-9 s: the lower key's value.
    const float close_times[2] = {0, 1e-10f};
    const skelchannel_t close{2, SKEL_INTERP_LINEAR, close_times, values + 3};
    float near[3];
    Skel_SampleChannel(&close, fallback, 3, 5e-11f, false, near);
    EXPECT_EQ(near[0], 10);
    float out[3];
    Skel_SampleChannel(nullptr, fallback, 3, 0.5f, false, out);
    EXPECT_EQ(out[0], 7);
    // Cubic spline: in-tangent, value, out-tangent per key; zero tangents ease in and out.
    const float cubic[18] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 0, 0, 0};
    const skelchannel_t spline{2, SKEL_INTERP_CUBIC, times, cubic};
    Skel_SampleChannel(&spline, fallback, 3, 0.5f, false, out);
    EXPECT_NEAR(out[0], 4, 1e-5);
    Skel_SampleChannel(&spline, fallback, 3, 0.25f, false, out);
    EXPECT_NEAR(out[0], 8 * (-2 * 0.015625f + 3 * 0.0625f), 1e-5);

    const float q[4] = {0, 0, std::sqrt(0.5f), std::sqrt(0.5f)}, minus_q[4] = {-q[0], -q[1], -q[2], -q[3]};
    float r[4];
    Skel_Slerp(q, minus_q, 0.5f, r);
    for (int k = 0; k < 4; k++) EXPECT_NEAR(r[k], q[k], 1e-6) << "the shorter arc";
}

TEST(Skeletal, FramePosesAndRequestsSampleTheRightTimes)
{
    TwoBoneArm arm;
    float palette[SKEL_MAX_JOINTS][12];
    // Neighbouring frames of one range pose once at the interpolated time.
    Skel_PoseForFrame(&arm.model, 6, 5, 0.25f, false, palette);
    ExpectPalette(palette, HandPose(90 * (0.25f * 0.5f + 0.75f * 0.6f)), "frames 5 and 6");
    Skel_PoseForFrame(&arm.model, 6, 5, 1.0f, false, palette);
    ExpectPalette(palette, HandPose(45), "all the old frame");
    // Frame 11 lies in no range: clip 0 at time 0 (rest of the turn), blended with frame 10.
    Skel_PoseForFrame(&arm.model, 11, 10, 0.25f, false, palette);
    const std::vector<std::vector<float>> at0 = HandPose(0), at90 = HandPose(90);
    std::vector<std::vector<float>> mix = at0;
    for (size_t j = 0; j < mix.size(); j++)
        for (int k = 0; k < 12; k++) mix[j][k] = 0.75f * at0[j][k] + 0.25f * at90[j][k];
    ExpectPalette(palette, mix, "across ranges the palettes blend");

    skel_entry_t entries[2];
    const anim_sample_t inside{5.5f, 0, 11, 0, 1};
    ASSERT_EQ(Skel_FrameTime(&arm.model, 12, inside, entries), 1);
    EXPECT_NEAR(entries[0].time, 0.55f, 1e-6);
    const anim_sample_t across{10.5f, 0, 0, 0, 1};
    ASSERT_EQ(Skel_FrameTime(&arm.model, 12, across, entries), 2);
    EXPECT_NEAR(entries[0].weight, 0.5f, 1e-6);
    EXPECT_EQ(entries[1].time, 0.0f);

    anim_request_t request{};
    request.sample_count = 1;
    request.samples[0] = inside;
    Skel_PoseForEntity(&arm.model, 12, &request);
    ExpectPalette(skel_current_palette, HandPose(90 * 0.55f), "a request at 5.5");
    request.samples[0].weight = 1e-7f;
    Skel_PoseForEntity(&arm.model, 12, &request);
    ExpectPalette(skel_current_palette, HandPose(0), "weightless samples pose frame 0");
    // Two samples blended in local space: 0.2 s and 0.6 s with equal weight turn 36 degrees.
    request.sample_count = 2;
    request.samples[0] = {2.0f, 0, 11, 0, 0.5f};
    request.samples[1] = {6.0f, 0, 11, 0, 0.5f};
    Skel_PoseForEntity(&arm.model, 12, &request);
    ExpectPalette(skel_current_palette, HandPose(36), "local blend");
}

TEST(Skeletal, BrokenSkeletonsAreRefused)
{
    const struct {
        std::vector<int32_t> parents, order;
        int joint;   // a skin vertex's joint
        const char* message;
    } cases[] = {
        {{-1, 0}, {0, 1}, 1, nullptr},
        {{1, 0}, {0, 1}, 0, "joint 0: its parent 1 comes after it in the evaluation order"},
        {{-1, 2, 1}, {0, 1, 2}, 0, "joint 1: its parent 2 comes after it in the evaluation order"},
        {{-1, 5}, {0, 1}, 0, "joint 1: parent 5 is not a joint (2 joints)"},
        {{-1, 0}, {0, 0}, 0, "the evaluation order names joint 0 twice"},
        {{-1, 0}, {0, 1}, 2, "skin vertex 0: joint 2 is not a joint (2 joints)"},
    };
    for (const auto& c : cases) {
        TwoBoneArm arm;
        const int n = static_cast<int>(c.parents.size());
        std::vector<float> matrices(16 * static_cast<size_t>(n));
        for (int j = 0; j < n; j++) std::memcpy(&matrices[16 * j], kIdentity16, sizeof kIdentity16);
        std::vector<skel_trs_t> rest(static_cast<size_t>(n), arm.rest[0]);
        std::vector<skelchannel_t> channels(3 * static_cast<size_t>(n));
        skelclip_t clip = arm.clip;
        clip.channels = channels.data();
        arm.model.num_joints = n;
        arm.model.parents = c.parents.data();
        arm.model.order = c.order.data();
        arm.model.fixed = reinterpret_cast<const float(*)[16]>(matrices.data());
        arm.model.inverse_bind = reinterpret_cast<const float(*)[16]>(matrices.data());
        arm.model.rest = rest.data();
        arm.model.clips = &clip;
        const skelvertex_t vertex{{0, 0, 0}, {0, 0, 1}, {static_cast<uint8_t>(c.joint), 0, 0, 0}, {255, 0, 0, 0}};
        arm.model.num_vertices = 1;
        arm.model.vertices = &vertex;
        char message[160] = "";
        EXPECT_EQ(Skel_CheckModel(&arm.model, message, sizeof message), c.message == nullptr) << message;
        if (c.message) { EXPECT_STREQ(message, c.message); }
    }
}

}  // namespace
