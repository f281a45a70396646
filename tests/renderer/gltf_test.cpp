// glTF replacements from our writer: the two-bone model's skeleton as the writer put it in, its
// pose at a known time against matrices worked out by hand, the posed frames, a plain mesh,
// broken files refused with their reasons, and the comparison of a replacement with its original.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "renderer/gl/gl_layer.h"
#include "renderer/models/gltf/gltf_candidates.h"
#include "renderer/models/gltf/gltf_srcmaterial.h"
#include "renderer/models/gltf/r_gltf.h"
#include "renderer/models/gltf/r_gltf_extras.h"
#include "renderer/models/r_alias.h"
#include "renderer/models/r_md3.h"
#include "renderer/props/r_props_model.h"
#include "renderer/models/r_skel.h"
#include "tests/renderer/gl_context.h"
#include "tools/lib/gltf_writer.h"
#include "tools/lib/md2_writer.h"
#include "tools/lib/md3_writer.h"
#include "tools/lib/pic_writer.h"

namespace {

// The fixture builds its models under this path, so the frame mapping is looked for at
// models/w/arm.frames, and relative buffer and image names start from models/w.
constexpr const char* kGltfModel = "models/w/arm.md2";
const float kGltfMins[3] = {-16, -16, 0}, kGltfMaxs[3] = {16, 16, 32};

// Turns (x, y) about z by `degrees` in glTF space, then into the engine's Z-up (x, -z, y).
void GltfHandPoint(const float p[3], float degrees_root, float degrees_arm, bool on_arm, float out[3])
{
    // Counter-clockwise for positive degrees, worked in double and stored as float, with z left
    // alone. It needs separate input and output, because o[0] is written before o[1] reads in[0].
    const auto turn = [](const float in[3], float degrees, float o[3]) {
        const double a = degrees * M_PI / 180;
        o[0] = static_cast<float>(std::cos(a) * in[0] - std::sin(a) * in[1]);
        o[1] = static_cast<float>(std::sin(a) * in[0] + std::cos(a) * in[1]);
        o[2] = in[2];
    };
    float q[3] = {p[0], p[1], p[2]}, t[3];
    if (on_arm) {
        // The arm turns about its own joint, one unit up, which rides on the root.
        q[1] -= 1;
        turn(q, degrees_arm, t);
        t[1] += 1;
        std::memcpy(q, t, sizeof q);
    }
    // The arm's own turn comes first and the root's second, as the arm hangs on the root. With
    // both at 90 degrees the point (0.1, 2, 0.1) becomes (-1, 1.1, 0.1) after the arm, (-1.1, -1,
    // 0.1) after the root and (-1.1, -0.1, -1) in the engine's axes.
    turn(q, degrees_root, t);
    out[0] = t[0];
    out[1] = -t[2];
    out[2] = t[1];
}

// Holds one host, one build context and one refusal record for a test. Models made by Original,
// Replace and the placeholder calls are built in ctx and stay valid until RM_FreeAllocs, which
// TearDown runs, so a test can keep an original while it builds many replacements from it. A null
// result leaves the cause in reject, which the next refused build writes over, so a text needed
// later must be copied.
class GltfImport : public ::testing::Test {
protected:
    void SetUp() override { BindObjects(host); }
    void TearDown() override { RM_FreeAllocs(&ctx); }
    void Write(const std::string& path, const std::string& text)
    {
        // The assertion returns from Write alone, so a failed write marks the test as failed but
        // does not stop its caller.
        ASSERT_TRUE(host.WriteGameFile(path, text));
    }
    // An MD2 box, or an MDX box with effect entries on its corners 7 (16, 16, 32) and 0 (-16, -16, 0).
    const aliasmodel_t* Original(int frames, bool entries = false)
    {
        md2_model_t box = Tool_Md2Box(kGltfMins, kGltfMaxs, frames, "models/w/skin.tga");
        // The same eight corners go out as MDX: one object number per corner, six box values per
        // frame, one define and two entries. Tests that pass true count on exactly two sfx
        // entries, number 0 at the top corner and number 1 at the bottom one.
        if (entries) {
            box.mdx = true;
            box.num_objects = 1;
            box.vertex_objects.assign(8, 1);
            box.sfx_defines.push_back({});
            box.sfx_entries.resize(2);
            box.sfx_entries[0].anchor = 7;
            box.bbox.assign(static_cast<size_t>(frames) * 6, 0);
        }
        const std::string bytes = Tool_Md2Bytes(box);
        return RM_Load(&ctx, kGltfModel, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), false, &reject);
    }
    aliasmodel_t* Replace(const aliasmodel_t* original, const std::string& glb)
    {
        return RM_ReplaceFromGltf(&ctx, kGltfModel, original, reinterpret_cast<const uint8_t*>(glb.data()), glb.size(), true, &reject);
    }
    RefHost host;
    rmload_t ctx{};
    rmreject_t reject{};
};

TEST_F(GltfImport, TwoBoneModelGivesTheSkeletonTheWriterPutIn)
{
    // The mapping is read while the replacement is built, so it has to be on disk before Replace.
    // It spreads the 11 frames over the one-second clip, a tenth of a second and 9 degrees apart.
    Write("models/w/arm.frames", Tool_GltfTwoBoneFrames());
    const gltf_model_t written = Tool_GltfTwoBone();
    const aliasmodel_t* original = Original(11, true);
    ASSERT_NE(original, nullptr) << reject.message;
    ASSERT_EQ(original->num_sfx, 2);
    const aliasmodel_t* m = Replace(original, Tool_GltfBytes(written));
    ASSERT_NE(m, nullptr) << reject.message;
    ASSERT_NE(m->skel, nullptr);
    const skelmodel_t& s = *m->skel;
    EXPECT_EQ(m->is_replacement, 1);
    EXPECT_EQ(m->num_frames, 11);
    EXPECT_EQ(m->num_xyz, 16);
    EXPECT_EQ(m->num_indices, 72);
    ASSERT_EQ(m->num_runs, 1);
    EXPECT_EQ(m->runs[0].num_indices, 72);
    ASSERT_EQ(s.num_joints, 2);
    EXPECT_EQ(s.parents[0], -1);
    EXPECT_EQ(s.parents[1], 0);
    EXPECT_EQ(s.order[0], 0);
    EXPECT_EQ(s.order[1], 1);
    // Compared with ==: the matrices are to come over from the file unchanged, in glTF's
    // column-major order, with no turn into the engine's axes; that turn sits in the palette
    // below.
    for (int j = 0; j < 2; j++)
        for (int k = 0; k < 16; k++) EXPECT_EQ(s.inverse_bind[j][k], written.inverse_bind[j][k]) << j << " " << k;
    EXPECT_FLOAT_EQ(s.rest[1].translation[1], 1);
    ASSERT_EQ(s.num_clips, 1);
    EXPECT_STREQ(s.clips[0].name, "wave");
    EXPECT_FLOAT_EQ(s.clips[0].duration, 1);
    // Channel numbers run joint by joint with translation before rotation: 0 and 1 are the root's.
    // A channel the clip does not drive has no keys, and the joint then keeps its rest value.
    EXPECT_EQ(s.clips[0].channels[1].num_keys, 2) << "the root's rotation";
    EXPECT_EQ(s.clips[0].channels[0].num_keys, 0) << "the root's translation rests";
    ASSERT_EQ(s.num_ranges, 1);
    ASSERT_EQ(s.num_frames, 11);
    // Frame 5 of 11 lies 5/10 of the way through the range, since the last frame falls on the
    // range's end.
    EXPECT_FLOAT_EQ(s.frame_time[5], 0.5f);
    EXPECT_EQ(s.frame_range[10], 0);
    ASSERT_EQ(s.num_vertices, 16);
    EXPECT_EQ(s.vertices[9].joints[0], 1);
    EXPECT_EQ(s.vertices[9].weights[0], 255);

    // Half way both joints have turned 45 degrees: the palette against the hand's matrices.
    float palette[SKEL_MAX_JOINTS][12];
    Skel_PoseAtTime(&s, 0, 0.5f, palette);
    // Rows of 3 x 4, already in the engine's axes. With h = sin 45, the root's rows are its turn
    // with the result reordered to (x, -z, y). The arm turns 45 + 45 = 90 degrees in all: its
    // joint at (0, 1) is carried by the root to (-h, h), so (x, y) goes to (1 - y - h, x + h),
    // which gives the offsets 1 - h and h.
    const float h = std::sqrt(0.5f);
    const float want[2][12] = {{h, -h, 0, 0, 0, 0, -1, 0, h, h, 0, 0}, {0, -1, 0, 1 - h, 0, 0, -1, 0, 1, 0, 0, h}};
    for (int j = 0; j < 2; j++)
        for (int k = 0; k < 12; k++) EXPECT_NEAR(palette[j][k], want[j][k], 1e-5) << "joint " << j << " element " << k;

    // The posed frames carry every vertex where the hand puts it, at each frame's clip time.
    for (int frame : {0, 5, 10})
        for (int v : {3, 15}) {
            float hand[3];
            // Nine degrees a frame, so frame 10 is a full 90. Vertex 3 hangs on the root and 15 on
            // the arm, which checks both joints.
            GltfHandPoint(written.vertices[v].position, 9.0f * frame, 9.0f * frame, v >= 8, hand);
            // Positions lie frame after frame, 16 vertices to a frame and three floats to a
            // vertex: vertex 15 of frame 5 begins at float (5 x 16 + 15) x 3 = 285.
            const float* p = &m->positions[(static_cast<size_t>(frame) * 16 + v) * 3];
            for (int k = 0; k < 3; k++) EXPECT_NEAR(p[k], hand[k], 1e-4) << "frame " << frame << " vertex " << v << " axis " << k;
        }
    // The bar stands two units up in the engine's space; frame 0's box also holds the poses on
    // the way to frame 1, a little higher.
    EXPECT_GE(m->frames[0].maxs[2], 2.0f);
    EXPECT_NEAR(m->frames[0].maxs[2], 2, 0.01);
    // The effect entries go to the bar's nearest corners in frame 0: (0.1, 0.1, 2) and (-0.1, -0.1, 0).
    ASSERT_EQ(m->num_sfx, 2);
    EXPECT_EQ(m->sfx[0].vert0, 11);
    EXPECT_EQ(m->sfx[1].vert0, 4);

    // A model that exists only as glTF: its placeholder takes the mapping's frames.
    const std::string bytes = Tool_GltfBytes(written);
    // The placeholder is counted from the file and its mapping and is not itself a replacement; it
    // then serves as the original for the real build, which has to arrive at the same 11 frames.
    const aliasmodel_t* stub = RM_StubFromGltf(&ctx, kGltfModel, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &reject);
    ASSERT_NE(stub, nullptr) << reject.message;
    EXPECT_EQ(stub->num_frames, 11);
    EXPECT_EQ(stub->is_replacement, 0);
    const aliasmodel_t* alone = Replace(stub, bytes);
    ASSERT_NE(alone, nullptr) << reject.message;
    EXPECT_EQ(alone->num_frames, 11);
}

// A plain node that carries the arm's offset stands between the two joints as the arm's fixed
// matrix; the pose is the same as with the offset on the arm itself.
TEST_F(GltfImport, PlainNodeBetweenJointsBecomesTheFixedMatrix)
{
    Write("models/w/arm.frames", Tool_GltfTwoBoneFrames());
    gltf_model_t model = Tool_GltfTwoBone();
    gltf_joint_t elbow;
    elbow.name = "elbow";
    elbow.parent = 0;
    // Being outside the skin, the node gets no joint number of its own and no palette matrix. Its
    // offset must still reach the arm, or the upper half would turn about the wrong point.
    elbow.in_skin = false;
    elbow.translation[1] = 1;
    model.joints.push_back(elbow);
    // The elbow was pushed at index 2, behind its child 1, so the importer cannot count on a
    // parent coming before its children.
    model.joints[1].parent = 2;
    model.joints[1].translation[1] = 0;
    const aliasmodel_t* original = Original(11);
    ASSERT_NE(original, nullptr) << reject.message;
    const aliasmodel_t* m = Replace(original, Tool_GltfBytes(model));
    ASSERT_NE(m, nullptr) << reject.message;
    const skelmodel_t& s = *m->skel;
    ASSERT_EQ(s.num_joints, 2);
    EXPECT_EQ(s.parents[1], 0);
    // Column-major, so the elbow's one unit up y is element 13. The arm's own rest translation is
    // 0 now, and the sum of the two is what the arm carried before.
    const float fixed[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1};
    for (int k = 0; k < 16; k++) EXPECT_FLOAT_EQ(s.fixed[1][k], fixed[k]) << k;
    EXPECT_FLOAT_EQ(s.rest[1].translation[1], 0);
    for (int v : {3, 15}) {
        float hand[3];
        GltfHandPoint(model.vertices[v].position, 45, 45, v >= 8, hand);
        const float* p = &m->positions[(static_cast<size_t>(5) * 16 + v) * 3];
        for (int k = 0; k < 3; k++) EXPECT_NEAR(p[k], hand[k], 1e-4) << "vertex " << v << " axis " << k;
    }
}

// A mesh node without a skin beside the skinned one rides whole on the nearest joint above it,
// or, with none, on one more joint that never moves; weights of its own, a joint that cannot be
// undone and a skin one joint too large for the extra joint are refused.
TEST_F(GltfImport, StillMeshNodesRideOnTheNearestJointOrStandStill)
{
    Write("models/w/arm.frames", Tool_GltfTwoBoneFrames());
    const aliasmodel_t* original = Original(11);
    ASSERT_NE(original, nullptr) << reject.message;
    // Under the arm, whose rest stands at y = 1, a lift of -1 brings the copy back to the bar's
    // own place, so it must move as if all 16 vertices hung on the arm. Under the root no lift is
    // needed. Without a parent the copy gets the new joint 2, one past the skin's 0 and 1.
    struct Case {
        const char* what;
        int parent;
        float lift;      // the node's translation up glTF's y
        int joint;       // the joint it rides on
        bool on_arm;     // where the hand puts its vertices (the extra joint: no turn at all)
    } const cases[] = {
        {"under the arm, one unit down: on the arm's corners", 1, -1, 1, true},
        {"under the root: on the root's", 0, 0, 0, false},
        {"a root of the scene: on a joint of its own that stays", -1, 0, 2, false},
    };
    for (const Case& c : cases) {
        gltf_model_t model = Tool_GltfTwoBone();
        gltf_node_t gem;
        gem.name = "gem";
        gem.parent = c.parent;
        gem.translation[1] = c.lift;
        model.more_nodes.push_back(gem);
        const aliasmodel_t* m = Replace(original, Tool_GltfBytes(model));
        ASSERT_NE(m, nullptr) << c.what << ": " << reject.message;
        ASSERT_NE(m->skel, nullptr) << c.what;
        EXPECT_EQ(m->skel->num_joints, c.parent < 0 ? 3 : 2) << c.what;
        // The skinned mesh keeps vertices 0 to 15 and the node's copy follows as 16 to 31, which
        // is why the checks below add 16.
        ASSERT_EQ(m->num_xyz, 32) << c.what;
        EXPECT_EQ(m->skel->vertices[16].joints[0], c.joint) << c.what;
        EXPECT_EQ(m->skel->vertices[16].weights[0], 255) << c.what;
        for (int frame : {0, 5, 10})
            for (int v : {0, 15}) {
                const float turn = c.parent < 0 ? 0 : 9.0f * frame;
                float hand[3];
                // The arm flag comes from the case and not from v >= 8, because the whole copy
                // rides on one joint: its vertex 0 follows the arm too when the node hangs there.
                GltfHandPoint(model.vertices[v].position, turn, turn, c.on_arm, hand);
                hand[2] += c.parent < 0 ? c.lift : 0;
                const float* p = &m->positions[(static_cast<size_t>(frame) * 32 + 16 + v) * 3];
                for (int k = 0; k < 3; k++) EXPECT_NEAR(p[k], hand[k], 1e-4) << c.what << " frame " << frame << " vertex " << v << " axis " << k;
            }
    }

    gltf_model_t model = Tool_GltfTwoBone();
    gltf_node_t gem;
    gem.name = "gem";
    gem.parent = 1;
    model.more_nodes.push_back(gem);
    std::string weighted = Tool_GltfBytes(model);
    const size_t at = weighted.find("\"mesh\":1");
    ASSERT_NE(at, std::string::npos);
    // Turns the node's mesh number from 1 to 0, so that it shows the skinned mesh without a skin
    // of its own. One digit replaces another, so the lengths stored in the binary file stay right.
    weighted[at + 7] = '0';
    EXPECT_EQ(Replace(original, weighted), nullptr);
    EXPECT_STREQ(reject.reason, "GLTF REJECTED: node 'gem' has JOINTS_0 / WEIGHTS_0 but no skin: skin it, or remove the weights");
    // A still node's vertices are carried into the bind space of its joint, and an all-zero
    // inverse bind matrix has no inverse to do that with.
    model.inverse_bind[1].fill(0);
    EXPECT_EQ(Replace(original, Tool_GltfBytes(model)), nullptr);
    EXPECT_STREQ(reject.reason, "GLTF REJECTED: static mesh node 'gem': its joint's transform cannot be inverted");

    // Given tangents turn with the node: a mirrored one (x scaled by -1) turns them and flips
    // their handedness; the skinned mesh keeps the file's.
    gltf_model_t tangent = Tool_GltfTwoBone();
    tangent.tangents = true;
    gltf_node_t mirror;
    mirror.name = "mirror";
    // A negative scale on one axis turns a right-handed frame into a left-handed one, so x goes to
    // -x and w changes sign with it.
    mirror.scale[0] = -1;
    tangent.more_nodes.push_back(mirror);
    const aliasmodel_t* turned = Replace(original, Tool_GltfBytes(tangent));
    ASSERT_NE(turned, nullptr) << reject.message;
    ASSERT_NE(turned->tangents, nullptr);
    for (int k = 0; k < 4; k++) {
        EXPECT_NEAR(turned->tangents[k], (std::array<float, 4>{1, 0, 0, 1}[static_cast<size_t>(k)]), 1e-6) << k;
        EXPECT_NEAR(turned->tangents[4 * 16 + k], (std::array<float, 4>{-1, 0, 0, -1}[static_cast<size_t>(k)]), 1e-6) << k;
    }

    // 254 joints and the extra joint fit; 255 and the extra do not.
    Write("models/w/arm.frames", Tool_GltfChainFrames());
    // The limit of 255 counts the extra joint: 254 + 1 just fits, 255 + 1 = 256 does not. The
    // chain comes with its own mapping, written over the two-bone one.
    for (int joints : {254, 255}) {
        gltf_model_t chain = Tool_GltfChain(joints, 0.1f, 0.1f);
        gltf_node_t stand;
        stand.name = "stand";
        chain.more_nodes.push_back(stand);
        const aliasmodel_t* m = Replace(original, Tool_GltfBytes(chain));
        if (joints == 254) {
            ASSERT_NE(m, nullptr) << reject.message;
            EXPECT_EQ(m->skel->num_joints, 255);
        } else {
            EXPECT_EQ(m, nullptr);
            EXPECT_STREQ(reject.reason, "GLTF REJECTED: the skin has 256 joints (1 to 255 supported, one used by the static mesh nodes)");
        }
    }
}

// A skinned frame's box holds the poses on the way to its neighbours in its range (up to eight
// steps, 30 a second), the build for keeps says its summary, and more than 64 clips are refused
// whether or not the model has an original.
TEST_F(GltfImport, SkinnedFramesBoxTheirWayToTheirNeighboursAndSayTheirSummary)
{
    // Two frames over one second: frame 0 shows the clip at 0 s and frame 1 at 1 s. At 30 steps a
    // second the gap would take 30, so the limit of eight applies.
    Write("models/w/arm.frames", "range 0 2 wave 0 1\n");
    const gltf_model_t written = Tool_GltfTwoBone();
    const aliasmodel_t* original = Original(2, true);
    ASSERT_NE(original, nullptr) << reject.message;
    // The summary is printed for developers, and the offset kept in before restricts the search to
    // what this one build prints.
    host.SetCvar("developer", "1");
    const size_t before = host.Prints().size();
    const aliasmodel_t* m = Replace(original, Tool_GltfBytes(written));
    ASSERT_NE(m, nullptr) << reject.message;
    EXPECT_NE(host.Prints().find("models/w/arm.md2: skeletal glTF replacement: 16 vertices (16 before palette splits), 24 triangles, 2 "
                                 "joints, 1 clips, 1 frame ranges, 1 palette(s) of at most " +
                                     std::to_string(Skel_JointsPerDraw()) + " joints, 2 emitters\n",
                                 before),
              std::string::npos)
        << host.Prints().substr(before);
    host.SetCvar("developer", "0");
    // One second between the two frames: eight steps of 11.25 degrees, each frame's own included.
    for (int frame = 0; frame < 2; frame++) {
        float mins[3] = {1e30f, 1e30f, 1e30f}, maxs[3] = {-1e30f, -1e30f, -1e30f};
        // Step k stands at k x 11.25 degrees. Frame 0 takes steps 0 to 7 and frame 1 steps 1 to 8,
        // so each box holds its own frame and seven poses between, but not the neighbour's own
        // pose; step 8 is the full 90 degrees.
        for (int k = frame; k < frame + 8; k++)
            for (int v = 0; v < 16; v++) {
                float hand[3];
                GltfHandPoint(written.vertices[static_cast<size_t>(v)].position, 11.25f * static_cast<float>(k), 11.25f * static_cast<float>(k), v >= 8, hand);
                for (int c = 0; c < 3; c++) {
                    mins[c] = std::min(mins[c], hand[c]);
                    maxs[c] = std::max(maxs[c], hand[c]);
                }
            }
        for (int c = 0; c < 3; c++) {
            EXPECT_NEAR(m->frames[frame].mins[c], mins[c], 1e-4) << "frame " << frame << " axis " << c;
            EXPECT_NEAR(m->frames[frame].maxs[c], maxs[c], 1e-4) << "frame " << frame << " axis " << c;
        }
    }

    gltf_model_t many = Tool_GltfTwoBone();
    // The model has one clip already, so 64 copies under names of their own make 65, one over the
    // limit.
    for (int c = 1; c < 65; c++) {
        many.clips.push_back(many.clips[0]);
        many.clips.back().name = "wave" + std::to_string(c);
    }
    const std::string bytes = Tool_GltfBytes(many);
    EXPECT_EQ(Replace(original, bytes), nullptr);
    EXPECT_STREQ(reject.reason, "GLTF REJECTED: the file has 65 animation clips, the limit is 64");
    // A glTF-only model's placeholder only counts frames; the model built on it is refused.
    const aliasmodel_t* stub = RM_StubFromGltf(&ctx, kGltfModel, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &reject);
    ASSERT_NE(stub, nullptr) << reject.message;
    EXPECT_EQ(Replace(stub, bytes), nullptr);
    EXPECT_STREQ(reject.reason, "GLTF REJECTED: the file has 65 animation clips, the limit is 64");
}

TEST_F(GltfImport, PlainMeshGivesStillFramesInTheEnginesSpace)
{
    // Without skin and clips the same bar is a plain mesh; there is no skeleton to pose, so its
    // vertices are stored turned into the engine's axes: (0.1, 2, 0.1) becomes (0.1, -0.1, 2).
    gltf_model_t plain = Tool_GltfTwoBone();
    plain.skinned = false;
    plain.clips.clear();
    const aliasmodel_t* original = Original(1);
    ASSERT_NE(original, nullptr) << reject.message;
    const aliasmodel_t* m = Replace(original, Tool_GltfBytes(plain));
    ASSERT_NE(m, nullptr) << reject.message;
    EXPECT_EQ(m->skel, nullptr);
    EXPECT_EQ(m->num_frames, 1);
    const float* p = &m->positions[15 * 3];
    EXPECT_FLOAT_EQ(p[0], 0.1f);
    EXPECT_FLOAT_EQ(p[1], -0.1f);
    EXPECT_FLOAT_EQ(p[2], 2);
    // Nothing moves it, so it cannot stand in for an original of several frames.
    const aliasmodel_t* three = Original(3);
    ASSERT_NE(three, nullptr) << reject.message;
    EXPECT_EQ(Replace(three, Tool_GltfBytes(plain)), nullptr);
    EXPECT_STREQ(reject.reason, "GLTF REJECTED: the replacement has 1 frame (no morph targets, no weights animation), the original 3");
}

// A stretched node turns its normals by its inverse transposed: a slope stretched along x leans
// toward up, not toward x.
TEST_F(GltfImport, StretchedNodeTurnsItsNormalsAgainstTheStretch)
{
    gltf_model_t square = Tool_GltfSquare(2);
    const float h = std::sqrt(0.5f);
    // The slope leans halfway between glTF's x and y. Doubling x halves the normal's x under the
    // inverse transpose: (h, h, 0) becomes (h/2, h, 0), which at unit length is (1, 2, 0) / sqrt
    // 5, or (1, 0, 2) / sqrt 5 in the engine's axes. Scaling the normal like a position would lean
    // it toward x instead.
    for (gltf_vertex_t& v : square.vertices) {
        v.normal[0] = v.normal[1] = h;
        v.normal[2] = 0;
    }
    gltf_node_t wide;
    wide.name = "wide";
    wide.scale[0] = 2;
    square.more_nodes.push_back(wide);
    const aliasmodel_t* original = Original(1);
    ASSERT_NE(original, nullptr) << reject.message;
    const aliasmodel_t* m = Replace(original, Tool_GltfBytes(square));
    ASSERT_NE(m, nullptr) << reject.message;
    const int n = static_cast<int>(square.vertices.size());
    ASSERT_EQ(m->num_xyz, 2 * n);
    const float plain[3] = {h, 0, h}, leaning[3] = {1 / std::sqrt(5.0f), 0, 2 / std::sqrt(5.0f)};
    // Each packed vertex takes four bytes, the last of them the number of a table normal. The
    // first n vertices are the plain node's, the next n the stretched one's.
    EXPECT_EQ(m->verts[4 * 0 + 3], RM_NearestNormal(plain));
    EXPECT_EQ(m->verts[4 * n + 3], RM_NearestNormal(leaning));
    // Guards the test itself: if both directions fell on one table normal, the two checks above
    // could not tell a right turn from a wrong one.
    EXPECT_NE(RM_NearestNormal(plain), RM_NearestNormal(leaning));
}

TEST_F(GltfImport, BrokenFilesAreRefusedWithTheirReasons)
{
    const aliasmodel_t* original = Original(11);
    ASSERT_NE(original, nullptr) << reject.message;
    // A case spoils the model or its mapping through damage before the bytes are made, or the
    // finished bytes through cut. The mapping reads first frame, count, clip, start and end:
    // 'range 0 6' covers frames 0 to 5, so 'range 5 6' after it claims frame 5 again. An end 0.002
    // s past the clip is refused, while another test lets 0.0005 s pass.
    const struct {
        std::function<void(gltf_model_t&, std::string& frames)> damage;
        std::function<void(std::string&)> cut;
        const char* reason;
    } cases[] = {
        {[](gltf_model_t& m, std::string&) { m.vertices[3].joints[1] = 2; }, nullptr, "vertex 3: joint index 2 is outside the skin (2 joints)"},
        {[](gltf_model_t& m, std::string&) {
             // The inverse bind matrices grow with the joints, one for each, so that the count of
             // 256 is what gets refused and not a mismatch between the two.
             m.joints.resize(256);
             m.inverse_bind.resize(256, m.inverse_bind[0]);
         },
         nullptr, "the skin has 256 joints (1 to 255 supported)"},
        {nullptr, [](std::string& b) { b.resize(b.size() - 40); }, "glTF parse: file too short or truncated"},
        {nullptr, [](std::string& b) { b[0] = 'x'; }, "glTF parse: invalid JSON"},
        {[](gltf_model_t& m, std::string&) { m.clips[0].channels[0].times = {1, 0}; }, nullptr,
         "animation wave: keyframe times are not increasing"},
        {[](gltf_model_t&, std::string& f) { f = "range 0 11 walk 0 1\n"; }, nullptr,
         "frame mapping names the clip 'walk', which the file does not have"},
        {[](gltf_model_t&, std::string& f) { f = "range 0 11 wave 0 2\n"; }, nullptr,
         "frame mapping: 'wave' ends at 2.000 s, the clip is 1.000 s long"},
        {[](gltf_model_t&, std::string& f) { f = "range 0 11 wave 0 1.002\n"; }, nullptr,
         "frame mapping: 'wave' ends at 1.002 s, the clip is 1.000 s long"},
        {[](gltf_model_t&, std::string& f) { f = "range 0 6 wave 0 0.5\nrange 5 6 wave 0.5 1\n"; }, nullptr,
         "frame mapping: frame 5 is in two ranges"},
        {[](gltf_model_t& m, std::string&) { m.indices[0] = 99; }, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        gltf_model_t model = Tool_GltfTwoBone();
        std::string frames = Tool_GltfTwoBoneFrames();
        if (c.damage) c.damage(model, frames);
        // The mapping is rewritten for each case, since a spoiled one left over from the case
        // before would be refused in place of the damage under test.
        Write("models/w/arm.frames", frames);
        std::string bytes = Tool_GltfBytes(model);
        if (c.cut) c.cut(bytes);
        EXPECT_EQ(Replace(original, bytes), nullptr) << (c.reason ? c.reason : "index");
        if (c.reason) {
            EXPECT_EQ(std::string(reject.reason), std::string("GLTF REJECTED: ") + c.reason);
            // Appended in place: g++ 12 at -O2 misreads a chain of + on a short string as overflowing.
            EXPECT_EQ(std::string(reject.message), std::string(kGltfModel).append(": ").append(c.reason));
        } else {
            EXPECT_NE(reject.reason[0], '\0') << "a refusal says why";
        }
    }
    // Without an original there is nothing to replace, and that has to be noticed before the data
    // is read, which is null here with a size of 0.
    EXPECT_EQ(RM_ReplaceFromGltf(&ctx, kGltfModel, nullptr, nullptr, 0, true, &reject), nullptr);
    EXPECT_STREQ(reject.reason, "GLTF REJECTED: no original model");

    // Components are read in place: a view moved off their size is refused; a whole file that
    // merely starts at an odd address is read from an aligned copy.
    Write("models/w/arm.frames", Tool_GltfTwoBoneFrames());
    std::string shifted = Tool_GltfBytes(Tool_GltfTwoBone());
    // The first view holds floats, and offset 1 puts them off their four-byte steps. One digit is
    // exchanged for another, so the chunk lengths still hold.
    const size_t view = shifted.find("\"byteOffset\":0,");
    ASSERT_NE(view, std::string::npos);
    shifted[view + 13] = '1';
    EXPECT_EQ(Replace(original, shifted), nullptr);
    EXPECT_NE(std::string(reject.reason).find("is not aligned to its"), std::string::npos) << reject.reason;
    const std::string good = " " + Tool_GltfBytes(Tool_GltfTwoBone());
    // Skipping the leading blank starts a well-formed file at an odd address; the offsets inside
    // it are still aligned to its beginning, so it must load.
    EXPECT_NE(RM_ReplaceFromGltf(&ctx, kGltfModel, original, reinterpret_cast<const uint8_t*>(good.data()) + 1, good.size() - 1,
                                 true, &reject),
              nullptr)
        << reject.message;
}

// The skin, its joints, its clips and every vertex's weights are checked as they are read; the
// weights become bytes summing to 255, rounding's remainder on the largest.
TEST_F(GltfImport, SkeletonWeightsAndKeysAreCheckedAsTheyAreRead)
{
    const aliasmodel_t* original = Original(11);
    ASSERT_NE(original, nullptr) << reject.message;
    Write("models/w/arm.frames", Tool_GltfTwoBoneFrames());
    // Points vertex 3's second influence at joint 1, so that both joints are real and only the
    // weights are in question.
    const auto set_weights = [](gltf_model_t& m, std::array<float, 4> w) {
        m.vertices[3].joints[1] = 1;
        std::copy(w.begin(), w.end(), m.vertices[3].weights);
    };
    // The number after a key in the text, e.g. the accessor of "JOINTS_0".
    const auto after = [](const std::string& text, const std::string& key) {
        const size_t at = text.find(key);
        return at == std::string::npos ? std::string("?") : text.substr(at + key.size(), text.find_first_not_of("0123456789", at + key.size()) - at - key.size());
    };
    const auto replace = [](std::string& text, const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    // Weights are rounded to bytes and the remainder goes on the largest: 0.5, 0.3 and 0.2 of 255
    // are 127.5, 76.5 and 51, rounded 128 + 77 + 51 = 256, one too many, so the first becomes 127.
    // A sum of 1.0001 passes, 0.989 does not.
    const struct {
        std::function<void(gltf_model_t&)> damage;
        std::function<void(std::string&)> edit;
        const char* reason;    // null: loads
        std::array<int, 4> bytes;
    } cases[] = {
        {[&](gltf_model_t& m) { set_weights(m, {0.5f, 0.3f, 0.2f, 0}); }, nullptr, nullptr, {127, 77, 51, 0}},
        {[&](gltf_model_t& m) { set_weights(m, {1.0001f, 0, 0, 0}); }, nullptr, nullptr, {255, 0, 0, 0}},
        {[&](gltf_model_t& m) { set_weights(m, {0.5f, 0.489f, 0, 0}); }, nullptr, "vertex 3: the weights sum to 0.989, not 1", {}},
        {[&](gltf_model_t& m) { set_weights(m, {1.2f, -0.2f, 0, 0}); }, nullptr, "vertex 3: weight 1.2 is not in 0..1", {}},
        {[](gltf_model_t& m) {
             // All four numbers 0 leave nothing to bring to unit length, so such a key names no
             // rotation.
             for (gltf_channel_t& c : m.clips[0].channels)
                 if (c.path == "rotation") std::fill(c.values.begin(), c.values.end(), 0.0f);
         },
         nullptr, "animation wave: a rotation key is not a quaternion", {}},
        {nullptr, [&](std::string& t) { replace(t, "\"inverseBindMatrices\":" + after(t, "\"inverseBindMatrices\":") + ",", ""); },
         "the skin has no inverse bind matrices (export the armature with its bind pose; identity binds are not supported)", {}},
        {nullptr, [&](std::string& t) { replace(t, "{\"name\":\"arm\",\"translation\":[0,1,0]", "{\"name\":\"arm\",\"matrix\":[1,0,0,0,0,1,0,0,0,0,1,0,0,1,0,1]"); },
         "joint 1 (arm) is placed by a matrix (use translation / rotation / scale)", {}},
        {nullptr, [&](std::string& t) { replace(t, "\"NORMAL\":" + after(t, "\"NORMAL\":") + ",", ""); }, "primitive 0 has no NORMAL (vec3)", {}},
        {nullptr, [&](std::string& t) { replace(t, ",\"WEIGHTS_0\"", ",\"JOINTS_1\":" + after(t, "\"JOINTS_0\":") + ",\"WEIGHTS_0\""); },
         "more than 4 joint influences per vertex (JOINTS_1) are not supported", {}},
        // A second set without data reads as no influence at all.
        {nullptr, [&](std::string& t) {
             // One more accessor, without a view, at the end of the list.
             const size_t list = t.find("\"accessors\":[") + 12;
             // Walks from the list's opening bracket, counting depth up and down, and stops on the
             // bracket that closes it; the new accessor goes in just before that one.
             size_t end = list;
             for (int depth = 0; end < t.size(); end++) {
                 depth += t[end] == '[' ? 1 : t[end] == ']' ? -1 : 0;
                 if (!depth) break;
             }
             int accessors = 0;
             // Each accessor has one componentType, so their number is also the index the added
             // one gets. The scan starts inside the accessor list and ends at its closing bracket,
             // so nothing elsewhere in the text is counted.
             for (size_t at = t.find("\"componentType\"", list); at < end; at = t.find("\"componentType\"", at + 1)) accessors++;
             // Unsigned shorts, four to a vertex and one set for each of the 16 vertices: well
             // formed but for the absent view, and glTF reads an accessor without a view as zeros.
             t.insert(end, ",{\"componentType\":5123,\"count\":16,\"type\":\"VEC4\"}");
             replace(t, ",\"WEIGHTS_0\"", ",\"JOINTS_1\":" + std::to_string(accessors) + ",\"WEIGHTS_0\"");
         },
         nullptr, {255, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        gltf_model_t model = Tool_GltfTwoBone();
        if (c.damage) c.damage(model);
        std::string bin;
        // The text form with its buffer in a separate file lets the JSON grow or shrink freely; in
        // the binary form the chunk lengths would have to be corrected after each edit.
        std::string text = Tool_GltfText(model, "arm.bin", &bin);
        if (c.edit) c.edit(text);
        Write("models/w/arm.bin", bin);
        const aliasmodel_t* m = Replace(original, text);
        if (!c.reason) {
            ASSERT_NE(m, nullptr) << reject.message;
            ASSERT_NE(m->skel, nullptr);
            const skelvertex_t& v = m->skel->vertices[3];
            for (int k = 0; k < 4; k++) EXPECT_EQ(v.weights[k], c.bytes[static_cast<size_t>(k)]) << k;
            // In each accepted case the fourth weight is 0, and an influence without weight has to
            // name joint 0, which is sure to exist.
            EXPECT_EQ(v.joints[3], 0) << "no weight, joint 0";
            continue;
        }
        EXPECT_EQ(m, nullptr) << c.reason;
        EXPECT_STREQ(reject.reason, (std::string("GLTF REJECTED: ") + c.reason).c_str());
    }
}

TEST_F(GltfImport, ReplacementsAreComparedWithTheirOriginals)
{
    const std::string md3 = Tool_Md3Bytes(Tool_Md3Box(kGltfMins, kGltfMaxs, 2, {0, 0, 1}, "box", "models/w/skin.tga"));
    const aliasmodel_t* original = Original(2);
    ASSERT_NE(original, nullptr) << reject.message;
    // Each call builds a fresh copy from the same bytes, so a case can change its model without
    // touching the reference or the other cases.
    const auto build = [&] {
        return RM_ReplaceFromMD3(&ctx, kGltfModel, original, reinterpret_cast<const uint8_t*>(md3.data()), md3.size(), true, &reject);
    };
    const aliasmodel_t* same = build();
    ASSERT_NE(same, nullptr) << reject.message;
    rmdigest_t view;
    ASSERT_EQ(RM_DigestReplacement(same, same, &view), 0);
    EXPECT_EQ(view.identical, 1);
    EXPECT_EQ(view.same_layout, 1);
    // A box has 6 x 2 triangles, which makes 36 corners, compared in each of the two frames.
    EXPECT_EQ(view.compared_positions, 2 * 36);
    EXPECT_EQ(view.layout_original, view.layout_replacement);

    // The digest view lets a position move by 0.005 but not by 0.01; RM_CompareModels is stricter,
    // counting 0.005 and passing 0.00005. The two also look at different things: smooth_normals
    // counts for the digest alone, while a run's object number counts twice there, once in the
    // comparison, and makes the layout differ.
    const struct {
        std::function<void(aliasmodel_t*)> change;
        int differences;      // of the digest view
        int compared;         // of RM_CompareModels
        int same_layout;
    } cases[] = {
        // A far position counts twice in the comparison: once among the vertices, once overall.
        {[](aliasmodel_t* m) { m->positions[3 * 5] += 0.01f; }, 1, 2, 1},
        {[](aliasmodel_t* m) { m->positions[3 * 5] += 0.005f; }, 0, 2, 1},
        {[](aliasmodel_t* m) { m->positions[3 * 5] += 0.00005f; }, 0, 0, 1},
        {[](aliasmodel_t* m) { m->runs[0].object = 1; }, 2, 1, 0},
        {[](aliasmodel_t* m) { m->render_verts[0].s += 0.5f; }, 1, 1, 1},
        {[](aliasmodel_t* m) { m->smooth_normals = 1; }, 1, 0, 1},
        {[](aliasmodel_t* m) { m->num_frames = 1; }, 1, 1, 0},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        aliasmodel_t* changed = build();
        ASSERT_NE(changed, nullptr);
        cases[i].change(changed);
        EXPECT_EQ(RM_DigestReplacement(same, changed, &view), cases[i].differences) << "case " << i;
        EXPECT_EQ(view.same_layout, cases[i].same_layout) << "case " << i;
        EXPECT_EQ(view.identical, cases[i].differences == 0 ? 1 : 0) << "case " << i;
        rmcompare_t compare;
        EXPECT_EQ(RM_CompareModels(same, changed, &compare), cases[i].compared) << "case " << i;
    }
    rmcompare_t compare;
    ASSERT_EQ(RM_CompareModels(same, same, &compare), 0);
    EXPECT_EQ(compare.compared, 2 * same->num_render_verts);
    EXPECT_EQ(compare.equal_normals, compare.compared);
    EXPECT_EQ(compare.compared_frame0, same->num_render_verts);
    EXPECT_EQ(compare.same_layout, 1);
    EXPECT_EQ(compare.largest_position, 0);

    // Entries moved to the replacement's nearest vertices: the farthest move is kept, here the
    // box's corner (16, 16, 32) to the bar's top corner (0.1, 0.1, 2).
    const aliasmodel_t* boxed = Original(11, true);
    ASSERT_NE(boxed, nullptr) << reject.message;
    Write("models/w/arm.frames", Tool_GltfTwoBoneFrames());
    const aliasmodel_t* bar = Replace(boxed, Tool_GltfBytes(Tool_GltfTwoBone()));
    ASSERT_NE(bar, nullptr) << reject.message;
    // A box and a bar differ in shape, yet the count is 0: for this pair it is the frames and
    // entries that have to agree.
    EXPECT_EQ(RM_CompareModels(boxed, bar, &compare), 0) << "the same frames and entries";
    EXPECT_EQ(compare.skeletal, 1);
    EXPECT_EQ(compare.sfx_replacement, 2);
    // The corner moves by 16 - 0.1 = 15.9 on x and y and by 32 - 2 = 30 on z, so the distance is
    // sqrt(505.62 + 900), about 37.49.
    EXPECT_NEAR(compare.largest_attachment, std::sqrt(2 * 15.9 * 15.9 + 30.0 * 30.0), 0.01);
}

// A flat tangent-space normal map (straight out of the surface) as PNG bytes.
std::vector<uint8_t> FlatNormalMap()
{
    // The bytes 128, 128, 255 stand for a normal of about (0, 0, 1) once mapped from 0..255 to
    // -1..1. Each call encodes the same picture, so a test may take the length from a second call.
    tool_rgba_t pic{4, 4, {}};
    for (int i = 0; i < 16; i++) pic.rgba.insert(pic.rgba.end(), {128, 128, 255, 255});
    return Tool_EncodePng(pic, 3);
}

// A square under a normal-mapped pbr material: its tangents are the file's TANGENT turned into
// the engine's space, or made from its texture coordinates and counted as made; without a map
// or TANGENT there are none. The material's normal map is found inside the file's bytes, and
// triangles without texture area, unnormalised NORMALs and morph targets without tangent deltas
// are counted for the checks.
TEST_F(GltfImport, NormalMappedSquareReadsOrMakesItsTangents)
{
    const aliasmodel_t* original = Original(1);
    ASSERT_NE(original, nullptr) << reject.message;
    // A given tangent (0, 0, 1, -1) points along glTF's +z, which is the engine's -y, and keeps
    // its w. The made one follows the square's s, which rises along x. A want with w = 0 can stand
    // for no tangents because a real w is +1 or -1.
    struct Case {
        const char* what;
        bool tangents, normal_map;
        std::array<float, 4> want;   // every vertex's tangent, w 0 for none
        bool generated;
    } const cases[] = {
        {"made for the map", false, true, {1, 0, 0, 1}, true},
        {"read, turned from glTF's +z to the engine's -y", true, true, {0, -1, 0, -1}, false},
        {"read without a map", true, false, {0, -1, 0, -1}, false},
        {"neither", false, false, {0, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        gltf_model_t square = Tool_GltfSquare(40);
        square.tangents = c.tangents;
        for (gltf_vertex_t& v : square.vertices) {
            const float t[4] = {0, 0, 1, -1};
            std::copy(t, t + 4, v.tangent);
        }
        square.has_material = true;
        square.material.shading = "pbr";
        if (c.normal_map) square.material.normal_png = FlatNormalMap();
        const std::string glb = Tool_GltfBytes(square);
        const aliasmodel_t* m = Replace(original, glb);
        ASSERT_NE(m, nullptr) << c.what << ": " << reject.message;
        ASSERT_EQ(m->num_src_materials, 1) << c.what;
        ASSERT_EQ(m->num_runs, 1) << c.what;
        EXPECT_EQ(m->runs[0].source_material, 1) << c.what;
        EXPECT_EQ(m->src_materials[0].shading, 1) << c.what;
        EXPECT_STREQ(m->src_materials[0].name, "surface") << c.what;
        const srcimage_t& slot = m->src_materials[0].slots[SRC_SLOT_NORMAL];
        if (c.normal_map) {
            // The picture stays in the file: the slot holds offset and length within the .glb, and
            // the eight bytes found at the offset must be the PNG signature.
            ASSERT_GE(slot.offset, 0) << c.what;
            ASSERT_EQ(slot.length, static_cast<int64_t>(FlatNormalMap().size())) << c.what;
            EXPECT_EQ(glb.compare(static_cast<size_t>(slot.offset), 8, "\x89PNG\r\n\x1a\n"), 0) << c.what;
        } else {
            EXPECT_FALSE(RM_SrcSlotHasSource(slot)) << c.what;
        }
        ASSERT_NE(m->gltf_stats, nullptr);
        EXPECT_EQ(m->gltf_stats->tangents_generated, c.generated) << c.what;
        EXPECT_EQ(m->gltf_stats->zero_area_triangles, 0) << c.what;
        if (c.want[3] == 0) {
            EXPECT_EQ(m->tangents, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(m->tangents, nullptr) << c.what;
        EXPECT_EQ(m->num_tangent_frames, 1) << c.what;
        for (int v = 0; v < m->num_render_verts; v++)
            for (int k = 0; k < 4; k++) EXPECT_NEAR(m->tangents[4 * v + k], c.want[k], 1e-5f) << c.what << " vertex " << v;
    }

    gltf_model_t flat = Tool_GltfSquare(40);
    flat.has_material = true;
    flat.material.normal_png = FlatNormalMap();
    // One texture point for all corners leaves both triangles without texture area, and a normal
    // of (0, 0.5, 0) has half its proper length, at all four vertices. The model still loads; the
    // findings are only counted.
    for (gltf_vertex_t& v : flat.vertices) {
        v.st[0] = v.st[1] = 0.5f;
        v.normal[1] = 0.5f;
    }
    const aliasmodel_t* m = Replace(original, Tool_GltfBytes(flat));
    ASSERT_NE(m, nullptr) << reject.message;
    EXPECT_EQ(m->gltf_stats->zero_area_triangles, 2);
    EXPECT_EQ(m->gltf_stats->bad_normals, 4);
    EXPECT_STREQ(m->gltf_stats->first_bad_normal, "vertex 0 (0, 0.5, 0)");

    // A morph target that moves the normals is said to lack tangent deltas unless it has them.
    for (bool deltas : {false, true}) {
        gltf_model_t morph = Tool_GltfSquare(40);
        morph.morph_target = true;
        morph.morph_tangents = deltas;
        const aliasmodel_t* r = Replace(original, Tool_GltfBytes(morph));
        ASSERT_NE(r, nullptr) << reject.message;
        EXPECT_EQ(r->gltf_stats->morph_without_tangents, !deltas);
    }
}

// A skinned normal-mapped square whose texture's s runs along glTF's +z: its tangents, given or
// made, come out of the rest pose along the engine's -y, as its normals come out along +z.
TEST_F(GltfImport, SkinnedSquareTangentsArePosedIntoTheEnginesAxes)
{
    const aliasmodel_t* original = Original(1);
    ASSERT_NE(original, nullptr) << reject.message;
    for (bool given : {true, false}) {
        gltf_model_t square = Tool_GltfSquare(40);
        // One joint with an identity bind matrix: in the rest pose the palette then holds nothing
        // but the turn into the engine's axes, so any other direction in the result comes from the
        // tangents themselves.
        square.skinned = true;
        gltf_joint_t root;
        root.name = "root";
        square.joints.push_back(root);
        square.inverse_bind.push_back({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
        square.tangents = given;
        for (gltf_vertex_t& v : square.vertices) {
            // Exchanging s and t makes s run along +z, where it ran along +x, so a made tangent
            // has to point the same way as the given one.
            std::swap(v.st[0], v.st[1]);
            const float t[4] = {0, 0, 1, -1};
            std::copy(t, t + 4, v.tangent);
        }
        square.has_material = true;
        square.material.shading = "pbr";
        square.material.normal_png = FlatNormalMap();
        const aliasmodel_t* m = Replace(original, Tool_GltfBytes(square));
        ASSERT_NE(m, nullptr) << reject.message;
        ASSERT_NE(m->skel, nullptr);
        ASSERT_NE(m->tangents, nullptr);
        EXPECT_EQ(m->gltf_stats->tangents_generated, !given);
        float pose[SKEL_MAX_JOINTS][12];
        Skel_PoseAtTime(m->skel, -1, 0, pose);
        for (int i = 0; i < m->num_render_verts; i++) {
            const skelvertex_t& sv = m->skel->vertices[m->render_verts[i].xyz];
            const float* t = &m->tangents[4 * i];
            // Each vertex has the single joint at full weight, so its first joint's matrix is the
            // whole pose and no blending is needed.
            const float* row = pose[sv.joints[0]];
            float posed[3], normal[3];
            for (int r = 0; r < 3; r++) {
                // Only the 3 x 3 part of the 3 x 4 rows is used: a direction turns but must not
                // pick up the offset in every fourth element.
                posed[r] = row[4 * r] * t[0] + row[4 * r + 1] * t[1] + row[4 * r + 2] * t[2];
                normal[r] = row[4 * r] * sv.normal[0] + row[4 * r + 1] * sv.normal[1] + row[4 * r + 2] * sv.normal[2];
            }
            const float want[3] = {0, -1, 0}, up[3] = {0, 0, 1};
            for (int r = 0; r < 3; r++) {
                EXPECT_NEAR(posed[r], want[r], 1e-5f) << (given ? "given" : "made") << " vertex " << i << " axis " << r;
                EXPECT_NEAR(normal[r], up[r], 1e-5f) << (given ? "given" : "made") << " vertex " << i << " axis " << r;
            }
            EXPECT_EQ(std::fabs(t[3]), 1.0f);
            if (given) {
                EXPECT_EQ(t[3], -1.0f);
            }
        }
    }
}

// A normal-mapped morph square whose first target turns its tangent from glTF's +x to +z: the
// tangent stream has a frame per game frame (by target or by the weights animation), in the
// engine's axes; deltas without a TANGENT of the primitive, or not of floats, are refused.
TEST_F(GltfImport, MorphTangentDeltasGiveATangentFramePerGameFrame)
{
    const aliasmodel_t* original = Original(2);
    ASSERT_NE(original, nullptr) << reject.message;
    const auto square = [](bool tangents, size_t deltas) {
        gltf_model_t m = Tool_GltfSquare(2);
        m.tangents = tangents;
        m.has_material = true;
        m.material.shading = "pbr";
        m.material.normal_png = FlatNormalMap();
        // No target moves a position, so whatever changes between the frames comes from the
        // tangent deltas.
        m.targets.assign(2, std::vector<std::array<float, 3>>(m.vertices.size(), {0, 0, 0}));
        // The deltas add to the base tangent: (1, 0, 0) + (-1, 0, 1) = (0, 0, 1), which is -y in
        // the engine. The second target has none, so it leaves the tangent at +x.
        m.target_tangents = {std::vector<std::array<float, 3>>(deltas, {-1, 0, 1}), {}};
        return m;
    };
    const float h = std::sqrt(0.5f);
    struct Case {
        const char* what;
        bool weights;                 // a weights animation: target 0 at half in frame 1
        std::array<float, 3> want[2];   // frame 0's and frame 1's tangent
    } const cases[] = {
        {"target k is frame k: turned in frame 0 to the engine's -y", false, {{0, -1, 0}, {1, 0, 0}}},
        {"sampled: none in frame 0, half in frame 1", true, {{1, 0, 0}, {h, -h, 0}}},
    };
    for (const Case& c : cases) {
        gltf_model_t m = square(true, 4);
        if (c.weights) {
            // Two keys of two weights each: at 0 s both are 0, at 0.1 s, which is frame 1, target
            // 0 stands at 0.5. The sum (0.5, 0, 0.5) brought to unit length is (h, 0, h), in the
            // engine (h, -h, 0).
            m.weights_clips.push_back({"turn", "LINEAR", {0, 0.1f}, {0, 0, 0.5f, 0}});
            // With as many targets as frames the file could be read either way, so the key says
            // that the animation is meant.
            m.node_extras = R"({"drovack":{"morph":"animation"}})";
        }
        const aliasmodel_t* r = Replace(original, Tool_GltfBytes(m));
        ASSERT_NE(r, nullptr) << c.what << ": " << reject.message;
        ASSERT_NE(r->tangents, nullptr) << c.what;
        ASSERT_EQ(r->num_tangent_frames, 2) << c.what;
        ASSERT_EQ(r->num_render_verts, 4) << c.what;
        for (int f = 0; f < 2; f++)
            for (int v = 0; v < 4; v++) {
                const float* t = &r->tangents[(static_cast<size_t>(f) * 4 + static_cast<size_t>(v)) * 4];
                for (int k = 0; k < 3; k++) EXPECT_NEAR(t[k], c.want[f][static_cast<size_t>(k)], 1e-5f) << c.what << " frame " << f << " vertex " << v;
                EXPECT_FLOAT_EQ(t[3], 1) << c.what;
            }
    }
    gltf_model_t still = square(true, 4);
    still.target_tangents.clear();
    const aliasmodel_t* r = Replace(original, Tool_GltfBytes(still));
    ASSERT_NE(r, nullptr) << reject.message;
    EXPECT_EQ(r->num_tangent_frames, 1) << "no target turns the tangents";

    EXPECT_EQ(Replace(original, Tool_GltfBytes(square(false, 4))), nullptr);
    EXPECT_STREQ(reject.reason,
                 "GLTF REJECTED: morph target 0 has TANGENT deltas but the primitive has no TANGENT (a target attribute adds to the "
                 "primitive's own: export the tangents, or leave out the deltas)");
    // The deltas as shorts: the writer's accessor numbered like its view, its component type turned.
    std::string shorts = Tool_GltfBytes(square(true, 4));
    // Searches from the word targets on, because the primitive's own TANGENT goes by the same
    // name; the accessor number begins ten characters later, right after the colon.
    const size_t named = shorts.find("\"TANGENT\":", shorts.find("\"targets\""));
    ASSERT_NE(named, std::string::npos);
    const std::string accessor = "{\"bufferView\":" + std::to_string(std::stoi(shorts.substr(named + 10))) + ",\"componentType\":5126";
    const size_t at = shorts.find(accessor);
    ASSERT_NE(at, std::string::npos);
    shorts.replace(at + accessor.size() - 4, 4, "5122");
    EXPECT_EQ(Replace(original, shorts), nullptr);
    EXPECT_STREQ(reject.reason, "GLTF REJECTED: morph target 0: TANGENT is not VEC3 float with one value per vertex (glTF 2.0 3.7.2.2)");
}

// A column of twelve joints imported while one draw takes eight: its triangles keep their order
// but fall into runs whose sets hold at most eight joints, the rings two sets share are copied,
// and each render vertex names its joints within its run's set. Imported while a draw takes
// them all, it stays one run without sets; both have one layout.
TEST_F(GltfImport, JointsBeyondOneDrawSplitIntoPaletteSetsInTheirOrder)
{
    const aliasmodel_t* original = Original(11);
    ASSERT_NE(original, nullptr) << reject.message;
    Write("models/w/arm.frames", Tool_GltfChainFrames());
    const std::string glb = Tool_GltfBytes(Tool_GltfChain(12, 1, 0.5f));
    // The limit is a global of the GL layer. It is put back before the first assertion on the
    // results, because a fatal one would leave the test with 8 still in force for those that
    // follow.
    const int saved = gl_layer.skinning_matrices;
    gl_layer.skinning_matrices = 64;
    const aliasmodel_t* whole = Replace(original, glb);
    gl_layer.skinning_matrices = 8;
    const aliasmodel_t* split = Replace(original, glb);
    gl_layer.skinning_matrices = saved;
    ASSERT_NE(whole, nullptr) << reject.message;
    ASSERT_NE(split, nullptr) << reject.message;
    EXPECT_EQ(whole->num_runs, 1);
    ASSERT_EQ(whole->skel->num_palette_sets, 1) << "one palette: the render vertices stay the vertices";
    EXPECT_EQ(whole->skel->palette_sets[0].num_joints, 12);
    EXPECT_EQ(whole->num_render_verts, whole->num_xyz);
    for (int i = 0; i < whole->num_render_verts; i++) ASSERT_EQ(whole->render_verts[i].xyz, i);

    const skelmodel_t& k = *split->skel;
    ASSERT_GE(k.num_palette_sets, 2);
    for (int p = 0; p < k.num_palette_sets; p++) EXPECT_LE(k.palette_sets[p].num_joints, 8) << "set " << p;
    EXPECT_GT(split->num_render_verts, whole->num_render_verts) << "shared rings are copied";
    ASSERT_EQ(split->num_indices, whole->num_indices);
    // Adds up the runs' lengths: each run must begin where the one before ended, so together they
    // cover the index list once, in order and without gaps.
    int next = 0;
    for (int r = 0; r < split->num_runs; r++) {
        const rmrun_t& run = split->runs[r];
        EXPECT_EQ(run.first_index, next) << "run " << r;
        next += run.num_indices;
        ASSERT_GE(run.palette_set, 0);
        ASSERT_LT(run.palette_set, k.num_palette_sets);
        const skelpaletteset_t& set = k.palette_sets[run.palette_set];
        for (int i = run.first_index; i < run.first_index + run.num_indices; i++) {
            // Index i names the same triangle corner in both builds. The render vertex numbers
            // differ after the split, so the comparison goes through xyz, the vertex behind them.
            const rendervert_t& a = split->render_verts[split->indices[i]];
            const rendervert_t& b = whole->render_verts[whole->indices[i]];
            ASSERT_EQ(a.xyz, b.xyz) << "index " << i;
            EXPECT_EQ(a.t, b.t) << "index " << i;
            const skelvertex_t& sv = k.vertices[a.xyz];
            for (int c = 0; c < 4; c++) {
                // An influence without weight needs no place in the set, so its local number says
                // nothing and is not looked up.
                if (!sv.weights[c]) continue;
                // A render vertex names a slot in its run's set, and the set turns the slot into
                // the skeleton's joint. A vertex shared by two sets has one copy for each, since
                // the same joint can sit in different slots.
                const int local = k.render_joints[split->indices[i]][c];
                ASSERT_LT(local, set.num_joints) << "index " << i;
                EXPECT_EQ(set.joints[local], sv.joints[c]) << "index " << i << " influence " << c;
            }
        }
    }
    EXPECT_EQ(next, split->num_indices);
    // The digest must not see the split, so that a model counts as the same layout however many
    // joints one draw takes.
    EXPECT_EQ(RM_LayoutDigest(split), RM_LayoutDigest(whole));

    // Triangle by triangle: each palette lists its triangles' joints in the order they come, and
    // the next starts only when a triangle's joints new to the current one would pass 8.
    for (const aliasmodel_t* m : {whole, split}) {
        const skelmodel_t& s = *m->skel;
        const int limit = m == whole ? 64 : 8;
        // Replays the choice of palettes: lists gathers each palette's joints in the order they
        // first appear, used the vertices drawn with it. Both are filled from the triangles and
        // compared with the model's own sets at the end.
        std::vector<std::vector<int>> lists(static_cast<size_t>(s.num_palette_sets));
        std::vector<std::set<int>> used(lists.size());
        int palette = 0;
        for (int r = 0; r < m->num_runs; r++)
            for (int i = m->runs[r].first_index; i < m->runs[r].first_index + m->runs[r].num_indices; i += 3) {
                const int now = m->runs[r].palette_set;
                // The joints this triangle would add to the current palette, each once, corner by
                // corner and weight by weight; influences without weight do not count.
                std::vector<int> fresh;
                for (int c = 0; c < 3; c++) {
                    const skelvertex_t& sv = s.vertices[m->render_verts[m->indices[i + c]].xyz];
                    for (int k = 0; k < 4; k++)
                        if (sv.weights[k] && std::find(lists[static_cast<size_t>(palette)].begin(), lists[static_cast<size_t>(palette)].end(), sv.joints[k]) ==
                                                 lists[static_cast<size_t>(palette)].end() &&
                            std::find(fresh.begin(), fresh.end(), sv.joints[k]) == fresh.end())
                            fresh.push_back(sv.joints[k]);
                }
                if (now != palette) {
                    ASSERT_EQ(now, palette + 1) << "palettes follow each other, index " << i;
                    // A new palette is allowed only when the old one could not take the triangle:
                    // with 7 joints listed and 2 fresh ones, 9 is past 8, while 6 and 2 would have
                    // to stay together.
                    EXPECT_GT(lists[static_cast<size_t>(palette)].size() + fresh.size(), static_cast<size_t>(limit)) << "index " << i;
                    palette = now;
                    // The new palette starts empty, so joints the old one already held count as
                    // fresh again and the list is made anew from the whole triangle.
                    fresh.clear();
                    for (int c = 0; c < 3; c++) {
                        const skelvertex_t& sv = s.vertices[m->render_verts[m->indices[i + c]].xyz];
                        for (int k = 0; k < 4; k++)
                            if (sv.weights[k] && std::find(fresh.begin(), fresh.end(), sv.joints[k]) == fresh.end()) fresh.push_back(sv.joints[k]);
                    }
                }
                lists[static_cast<size_t>(palette)].insert(lists[static_cast<size_t>(palette)].end(), fresh.begin(), fresh.end());
                // The set keeps a vertex once however many triangles of the palette use it, so the
                // sizes add up to the render vertices the split needs.
                for (int c = 0; c < 3; c++) used[static_cast<size_t>(palette)].insert(m->render_verts[m->indices[i + c]].xyz);
            }
        size_t copies = 0;
        for (int p = 0; p < s.num_palette_sets; p++) {
            const skelpaletteset_t& set = s.palette_sets[p];
            EXPECT_EQ(std::vector<int>(set.joints, set.joints + set.num_joints), lists[static_cast<size_t>(p)]) << "palette " << p;
            copies += used[static_cast<size_t>(p)].size();
        }
        if (m == split) {
            EXPECT_EQ(static_cast<size_t>(m->num_render_verts), copies) << "a vertex once per palette that uses it";
        }
    }
}

// Triangles that take turns on two sets of six joints overflow a palette of eight each time:
// 256 palettes are taken, the 257th refuses the model.
TEST_F(GltfImport, JointPalettesPast256AreRefused)
{
    const aliasmodel_t* original = Original(11);
    ASSERT_NE(original, nullptr) << reject.message;
    Write("models/w/arm.frames", Tool_GltfChainFrames());
    const int saved = gl_layer.skinning_matrices;
    gl_layer.skinning_matrices = 8;
    for (int triangles : {256, 257}) {
        gltf_model_t m = Tool_GltfChain(12, 1, 0.5f);
        // Vertex v hangs on joints 2v and 2v + 1, so vertices 0 to 2 use joints 0 to 5 and
        // vertices 3 to 5 use joints 6 to 11. The two sets share none, and 6 + 6 = 12 do not fit a
        // palette of eight.
        m.vertices.resize(6);
        for (int v = 0; v < 6; v++) {
            gltf_vertex_t& vertex = m.vertices[static_cast<size_t>(v)];
            vertex.position[0] = static_cast<float>(v % 3);
            vertex.position[1] = static_cast<float>(v / 3);
            vertex.position[2] = v % 3 == 2 ? 1.0f : 0.0f;
            vertex.joints[0] = static_cast<uint16_t>(2 * v);
            vertex.joints[1] = static_cast<uint16_t>(2 * v + 1);
            vertex.joints[2] = vertex.joints[3] = 0;
            vertex.weights[0] = vertex.weights[1] = 0.5f;
            vertex.weights[2] = vertex.weights[3] = 0;
        }
        m.indices.clear();
        // The triangles alternate between the two sets, so none can join the palette before it,
        // and the number of palettes equals the number of triangles.
        for (int t = 0; t < triangles; t++)
            for (uint32_t c = 0; c < 3; c++) m.indices.push_back(static_cast<uint32_t>(3 * (t % 2)) + c);
        const aliasmodel_t* r = Replace(original, Tool_GltfBytes(m));
        if (triangles == 256) {
            ASSERT_NE(r, nullptr) << reject.message;
            EXPECT_EQ(r->skel->num_palette_sets, 256);
            EXPECT_EQ(r->num_runs, 256);
            // Every second palette uses the same joints, yet none is taken up again once the next
            // has begun, so six vertices turn into 768 render vertices.
            EXPECT_EQ(r->num_render_verts, 3 * 256) << "each palette its own three vertices";
        } else {
            EXPECT_EQ(r, nullptr);
            EXPECT_STREQ(reject.reason, "GLTF REJECTED: too many joint palettes (more than 256)");
        }
    }
    gl_layer.skinning_matrices = saved;
}

// Paths a glTF names become game paths inside the game directory, or are refused with the reason.
// A build counts what it asks for in steps of 32 bytes, gives zeroed blocks and frees them together.
TEST(GltfBuild, AllocationsAreCountedInStepsOf32AndFreedTogether)
{
    rmload_t build{};
    EXPECT_EQ(RM_Alloc(&build, 0), nullptr);
    EXPECT_EQ(build.total, 0);
    const auto* one = static_cast<const uint8_t*>(RM_Alloc(&build, 1));
    ASSERT_NE(one, nullptr);
    // Sizes are rounded up to the next multiple of 32: 1 counts as 32, and 33 as 64, which makes
    // 96 in all.
    EXPECT_EQ(build.total, 32);
    const auto* more = static_cast<const uint8_t*>(RM_Alloc(&build, 33));
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(build.total, 96);
    EXPECT_TRUE(std::all_of(more, more + 33, [](uint8_t b) { return b == 0; }));
    for (int i = 0; i < 40; i++) RM_Alloc(&build, 8);   // past the list's first room
    // Two blocks from above and 40 from the loop, with none for the request of 0 bytes. The list
    // has to grow without losing the earlier blocks, or they would not be freed.
    EXPECT_EQ(build.num_blocks, 42);
    RM_FreeAllocs(&build);
    EXPECT_EQ(build.num_blocks, 0);
}

TEST(GltfPaths, NormalisedInsideTheGameDirectoryOrRefused)
{
    // A '..' takes away the folder before it, while '.' and doubled slashes vanish.
    // 'models/../../x.bin' has one folder to take but two steps up, so it leaves the game
    // directory; 'a/..' stays inside but ends with no file name.
    const struct {
        const char* path;
        const char* game;     // null: refused
        const char* reason;
    } cases[] = {
        {"models/a/../x.bin", "models/x.bin", nullptr},
        {"./a//b/./c.bin", "a/b/c.bin", nullptr},
        {"models/../../x.bin", nullptr, "'models/../../x.bin' leaves the game directory"},
        {"C:/x.bin", nullptr, "'C:/x.bin': only relative paths with '/' are allowed (no drive, scheme or leading '/')"},
        {"http://host/x.bin", nullptr, "'http://host/x.bin': only relative paths with '/' are allowed (no drive, scheme or leading '/')"},
        {"/x.bin", nullptr, "'/x.bin': only relative paths with '/' are allowed (no drive, scheme or leading '/')"},
        {"a\\b.bin", nullptr, "'a\\b.bin': only relative paths with '/' are allowed (no drive, scheme or leading '/')"},
        {"a/..", nullptr, "'a/..': the path names no file"},
    };
    for (const auto& c : cases) {
        char out[GLTF_GAME_PATH] = "x";
        EXPECT_EQ(Gltf_NormalisePath(c.path, out), c.game ? 1 : 0) << c.path;
        if (c.game) {
            EXPECT_STREQ(out, c.game);
        }
        if (c.reason) {
            EXPECT_STREQ(Gltf_ReaderError(), c.reason);
        }
    }
    char out[GLTF_GAME_PATH];
    // Two different length refusals: 76 characters are quoted in full, whereas 128 are cut to the
    // first 60 with dots after them, which keeps the message short.
    const std::string deep = std::string(70, 'a') + "/b.bin";
    EXPECT_EQ(Gltf_NormalisePath(deep.c_str(), out), 0);
    EXPECT_EQ(std::string(Gltf_ReaderError()), "'" + deep + "': the path is too long");
    const std::string long_path(128, 'a');
    EXPECT_EQ(Gltf_NormalisePath(long_path.c_str(), out), 0);
    EXPECT_EQ(std::string(Gltf_ReaderError()), "the path " + std::string(60, 'a') + "... is too long");
    EXPECT_STREQ(Gltf_ResultText(7), "external file refused");
    EXPECT_STREQ(Gltf_ResultText(4), "invalid glTF (a required property is missing or an index is out of range)");
    EXPECT_STREQ(Gltf_ResultText(42), "unknown error");
}

TEST_F(GltfImport, ExternalBufferIsReadThroughTheGameFilesAtItsDeclaredLength)
{
    const struct {
        int extra;             // bytes added to (or cut from) the file against the declared length
        int result;
        const char* text;      // %i / %u filled below
    } cases[] = {{0, 0, nullptr}, {5, 0, nullptr}, {-1, GLTF_RESULT_TRUNCATED, "models/w/x.bin is %i bytes, the buffer says %u"}};
    // The declared length is a minimum: 45 bytes for a declared 40 are fine and size then reports
    // 45, while 39 would be read past their end and are refused.
    for (const auto& c : cases) {
        Write("models/w/x.bin", std::string(static_cast<size_t>(40 + c.extra), 'b'));
        size_t size = 40;
        void* data = nullptr;
        // The path is normalised before the read, so 'models/w/sub/../x.bin' opens models/w/x.bin,
        // though no folder sub was made.
        EXPECT_EQ(Gltf_ReadFile("models/w/sub/../x.bin", &size, &data), c.result) << c.extra;
        if (!c.result) {
            EXPECT_EQ(size, static_cast<size_t>(40 + c.extra));
            EXPECT_NE(data, nullptr);
        } else {
            char want[200];
            std::snprintf(want, sizeof want, c.text, 40 + c.extra, 40u);
            EXPECT_STREQ(Gltf_ReaderError(), want);
            EXPECT_EQ(data, nullptr);
        }
        Gltf_ReleaseFile(data);
    }
    size_t size = 0;
    void* data = nullptr;
    // A missing file and a path that leaves the game directory give different results, so a caller
    // can tell a forgotten file from a name that is not allowed.
    EXPECT_EQ(Gltf_ReadFile("models/w/none.bin", &size, &data), GLTF_RESULT_NOT_FOUND);
    EXPECT_STREQ(Gltf_ReaderError(), "models/w/none.bin not found");
    EXPECT_EQ(Gltf_ReadFile("../none.bin", &size, &data), GLTF_RESULT_FILE_REFUSED);

    // A .gltf whose buffer is a file: beside it, up a folder, outside the game, or one byte short.
    const aliasmodel_t* original = Original(11);
    ASSERT_NE(original, nullptr) << reject.message;
    Write("models/w/arm.frames", Tool_GltfTwoBoneFrames());
    std::string bin;
    const std::string beside = Tool_GltfText(Tool_GltfTwoBone(), "arm.bin", &bin);
    Write("models/w/arm.bin", bin);
    const aliasmodel_t* m = Replace(original, beside);
    ASSERT_NE(m, nullptr) << reject.message;
    EXPECT_EQ(m->num_xyz, 16);
    Write("models/shared/arm.bin", bin);
    // One step up from models/w is models, so the buffer is found at models/shared/arm.bin, still
    // inside the game. Three steps up would leave it, and the refusal quotes the joined path.
    EXPECT_NE(Replace(original, Tool_GltfText(Tool_GltfTwoBone(), "../shared/arm.bin", &bin)), nullptr) << reject.message;
    EXPECT_EQ(Replace(original, Tool_GltfText(Tool_GltfTwoBone(), "../../../arm.bin", &bin)), nullptr);
    EXPECT_STREQ(reject.reason, "GLTF REJECTED: glTF buffers: 'models/w/../../../arm.bin' leaves the game directory");
    const std::string outside = Tool_GltfText(Tool_GltfTwoBone(), "../../../arm.bin", &bin);
    // A model that exists only as glTF reaches the placeholder reader first, so the same path has
    // to be refused there too; its message has a shorter prefix.
    EXPECT_EQ(RM_StubFromGltf(&ctx, kGltfModel, reinterpret_cast<const uint8_t*>(outside.data()), outside.size(), &reject), nullptr);
    EXPECT_STREQ(reject.reason, "GLTF REJECTED: glTF: 'models/w/../../../arm.bin' leaves the game directory") << "a glTF-only model's original";
    Write("models/w/short.bin", bin.substr(0, bin.size() - 1));
    EXPECT_EQ(Replace(original, Tool_GltfText(Tool_GltfTwoBone(), "short.bin", &bin)), nullptr);
    char want[260];
    std::snprintf(want, sizeof want, "%s: glTF buffers: models/w/short.bin is %i bytes, the buffer says %u", kGltfModel,
                  static_cast<int>(bin.size() - 1), static_cast<unsigned>(bin.size()));
    EXPECT_STREQ(reject.message, want);
}

// A buffer embedded as a base64 data URI is read at its declared length only when the text
// holds that many bytes; a declared length past the text is refused before anything is taken.
TEST_F(GltfImport, EmbeddedBufferLongerThanItsTextIsRefused)
{
    const aliasmodel_t* original = Original(11);
    ASSERT_NE(original, nullptr) << reject.message;
    Write("models/w/arm.frames", Tool_GltfTwoBoneFrames());
    std::string bin;
    const std::string text = Tool_GltfText(Tool_GltfTwoBone(), "arm.bin", &bin);
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    for (size_t i = 0; i < bin.size(); i += 3) {
        uint32_t group = 0;
        const size_t n = std::min<size_t>(3, bin.size() - i);
        // Takes three bytes at a time into 24 bits, filling up with zeros at the end of the data.
        for (size_t k = 0; k < 3; k++) group = group << 8 | (k < n ? static_cast<uint8_t>(bin[i + k]) : 0u);
        // n bytes need n + 1 digits of six bits: one left-over byte gives two digits and '==', two
        // give three digits and '='.
        for (size_t k = 0; k < 4; k++) encoded += k <= n ? digits[(group >> (18 - 6 * k)) & 63] : '=';
    }
    const std::string declared = "\"uri\":\"arm.bin\",\"byteLength\":" + std::to_string(bin.size());
    ASSERT_NE(text.find(declared), std::string::npos);
    // Only uri and byteLength change; the text around them stays that of the separate file, so the
    // true length must load and each refusal is due to the length.
    const auto embedded = [&](const std::string& length) {
        std::string out = text;
        out.replace(out.find(declared), declared.size(),
                    "\"uri\":\"data:application/octet-stream;base64," + encoded + "\",\"byteLength\":" + length);
        return out;
    };
    const aliasmodel_t* m = Replace(original, embedded(std::to_string(bin.size())));
    ASSERT_NE(m, nullptr) << reject.message;
    EXPECT_EQ(m->num_xyz, 16);
    // Padding stands for at most two bytes, so three more than the data are certainly past the
    // text. 4611686018427387904 is 2^62: four times it is 2^64, which wraps to 0 in 64 bits, so a
    // size check that multiplies first would not notice it.
    for (const std::string& length : {std::to_string(bin.size() + 3), std::string("4611686018427387904")}) {
        EXPECT_EQ(Replace(original, embedded(length)), nullptr) << length;
        EXPECT_STREQ(reject.reason, "GLTF REJECTED: glTF buffers: file too short or truncated") << length;
    }
}

// Damaged layouts in the JSON text of a .gltf are refused before anything is read through them.
TEST_F(GltfImport, AccessorsViewsAndChunksOutsideTheirRoomAreRefused)
{
    const aliasmodel_t* original = Original(11);
    ASSERT_NE(original, nullptr) << reject.message;
    Write("models/w/arm.frames", Tool_GltfTwoBoneFrames());
    std::string bin;
    const std::string text = Tool_GltfText(Tool_GltfTwoBone(), "arm.bin", &bin);
    Write("models/w/arm.bin", bin);
    // Works on a copy, so each case has one change. EXPECT is used because a function that returns
    // a value cannot hold an ASSERT.
    const auto edit = [&text](const std::string& from, const std::string& to) {
        std::string out = text;
        const size_t at = out.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) out.replace(at, from.size(), to);
        return out;
    };
    // The accessors: 0 POSITION, 1 NORMAL, 2 TEXCOORD_0, 3 JOINTS_0, 4 WEIGHTS_0 (16 vertices).
    const struct {
        // Accessor 1 fills its view exactly: 16 normals of 12 bytes are 192, so even 4 bytes of
        // offset go past the end. The view offset 18446744073709551615 is 2^64 - 1, and adding the
        // length 192 wraps round to 191, which must not pass for a small end. Joints without a
        // view read as zeros and are accepted; normals without one are refused.
        std::string file;
        const char* reason;   // null: accepted
    } cases[] = {
        {edit("{\"bufferView\":1,", "{\"bufferView\":1,\"byteOffset\":4,"), "accessor 1 lies outside its buffer view"},
        {edit("{\"bufferView\":1,", "{\"bufferView\":1,\"byteOffset\":4000000000000000000,"), "accessor 1 lies outside its buffer view"},
        {edit("\"byteOffset\":0,\"byteLength\":192}", "\"byteOffset\":18446744073709551615,\"byteLength\":192}"),
         "buffer view 0 lies outside its buffer"},
        {edit("{\"bufferView\":1,", "{"), "primitive 0: NORMAL (accessor 1) has no data"},
        {edit("{\"bufferView\":3,", "{"), nullptr},
        {edit("{\"bufferView\":1,\"componentType\":5126,\"count\":16",
              "{\"bufferView\":1,\"componentType\":5126,\"count\":15"),
         "glTF validation: invalid glTF (a required property is missing or an index is out of range)"},
        {edit("{\"bufferView\":1,\"componentType\":5126,\"count\":16,\"type\":\"VEC3\"",
              "{\"bufferView\":1,\"componentType\":5126,\"count\":16,\"type\":\"VEC3\",\"sparse\":{\"count\":1,"
              "\"indices\":{\"bufferView\":0,\"componentType\":5125},\"values\":{\"bufferView\":2}}"),
         "accessor 1: sparse index "},
    };
    for (const auto& c : cases) {
        const aliasmodel_t* m = Replace(original, c.file);
        if (!c.reason) {
            EXPECT_NE(m, nullptr) << reject.message;
            continue;
        }
        EXPECT_EQ(m, nullptr) << c.reason;
        EXPECT_EQ(std::string(reject.reason).rfind(std::string("GLTF REJECTED: ") + c.reason, 0), 0u) << reject.reason;
    }
    // A binary file whose chunk runs past its end, and one too short to hold its header.
    std::string glb = Tool_GltfBytes(Tool_GltfTwoBone());
    // Bytes 12 to 15 are the first chunk's length, lowest byte first, right after the 12-byte file
    // header. Two bytes of 0xff make it at least 65535, more than the file has.
    glb[12] = static_cast<char>(0xff);
    glb[13] = static_cast<char>(0xff);
    EXPECT_EQ(Replace(original, glb), nullptr);
    EXPECT_STREQ(reject.reason, "GLTF REJECTED: glTF parse: file too short or truncated");
    // Twelve bytes of file header and eight of the first chunk's make 20, so 19 is one short.
    EXPECT_EQ(Replace(original, glb.substr(0, 19)), nullptr);
    EXPECT_STREQ(reject.reason, "GLTF REJECTED: file size 19 not acceptable");
}

// Game frames onto clip times: a range's frames spread evenly from its start to its end; a
// model that exists only as glTF counts ten frames a second over its first clip.
TEST_F(GltfImport, FrameRangesSampleTheirClipAndSizeThePlaceholder)
{
    // The two-bone clip lasts one second, so multiplying its key times by seconds gives a clip of
    // that length with the same keys.
    const auto clip_of = [](float seconds) {
        gltf_model_t m = Tool_GltfTwoBone();
        m.clips[0].name = "walk";
        for (gltf_channel_t& ch : m.clips[0].channels)
            for (float& t : ch.times) t *= seconds;
        return m;
    };
    const aliasmodel_t* original = Original(10);
    ASSERT_NE(original, nullptr) << reject.message;
    Write("models/w/arm.frames", "range 0 10 walk 0 1.8\n");
    const aliasmodel_t* m = Replace(original, Tool_GltfBytes(clip_of(2)));
    ASSERT_NE(m, nullptr) << reject.message;
    ASSERT_NE(m->skel, nullptr);
    for (int f = 0; f < 10; f++) {
        // Ten frames have nine steps: 1.8 / 9 = 0.2 s each, and frame 9 falls on 1.8 s.
        EXPECT_NEAR(m->skel->frame_time[f], 0.2f * static_cast<float>(f), 1e-5) << f;
        EXPECT_EQ(m->skel->frame_range[f], 0);
    }
    // The clip is found without regard to upper and lower case, and an end 0.0005 s past the
    // clip's 2 s is let through.
    Write("models/w/arm.frames", "range 0 10 WALK 0 2.0005\n");
    EXPECT_NE(Replace(original, Tool_GltfBytes(clip_of(2))), nullptr) << reject.message;
    // Without X.frames the mesh node's extras give the mapping.
    std::filesystem::remove(host.GameDir() / "models/w/arm.frames");
    gltf_model_t in_extras = clip_of(2);
    in_extras.node_extras = R"({"drovack":{"frames":"range 0 10 walk 0.9 1.8"}})";
    m = Replace(original, Tool_GltfBytes(in_extras));
    ASSERT_NE(m, nullptr) << reject.message;
    EXPECT_NEAR(m->skel->frame_time[0], 0.9f, 1e-5);
    EXPECT_NEAR(m->skel->frame_time[9], 1.8f, 1e-5);

    // An empty mapping names no range, so the placeholder has to count frames from the clip's
    // length.
    Write("models/w/arm.frames", "");
    // Ten frames a second and one for the start: 2.35 s gives 23 whole steps and 24 frames, 1 s
    // gives 11, and 102.4 s gives 1025, one over the limit of 1024.
    const struct {
        float seconds;
        int frames;          // 0: refused
    } cases[] = {{2.35f, 24}, {1, 11}, {102.4f, 0}};
    for (const auto& c : cases) {
        const std::string bytes = Tool_GltfBytes(clip_of(c.seconds));
        const aliasmodel_t* stub = RM_StubFromGltf(&ctx, kGltfModel, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &reject);
        if (!c.frames) {
            EXPECT_EQ(stub, nullptr);
            EXPECT_STREQ(reject.reason, "GLTF REJECTED: 1025 frames (1 to 1024)");
            continue;
        }
        ASSERT_NE(stub, nullptr) << reject.message;
        EXPECT_EQ(stub->num_frames, c.frames) << c.seconds;
    }
    // The placeholder times the clip by all its channels, a plain node's too, and leaves the
    // skeleton (here one its import refuses) unread.
    gltf_model_t longer = clip_of(1);
    gltf_joint_t plain;
    plain.name = "prop";
    plain.in_skin = false;
    longer.joints.push_back(plain);
    gltf_channel_t swing = longer.clips[0].channels[0];
    // The node was pushed last, so its index is the size less one. Its three seconds outlast the
    // clip's one, which makes 3 x 10 + 1 = 31 frames.
    swing.joint = static_cast<int>(longer.joints.size()) - 1;
    swing.path = "translation";
    swing.times = {0, 3};
    swing.values = {0, 0, 0, 0, 1, 0};
    longer.clips[0].channels.push_back(swing);
    // Leaves the root's rotation at all zeros, which cannot be brought to unit length. Counting
    // frames does not need the skeleton, so the placeholder is made and the refusal comes with the
    // replacement.
    longer.joints[0].rotation[3] = 0;
    const std::string bytes = Tool_GltfBytes(longer);
    const aliasmodel_t* stub = RM_StubFromGltf(&ctx, kGltfModel, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &reject);
    ASSERT_NE(stub, nullptr) << reject.message;
    EXPECT_EQ(stub->num_frames, 31);
    EXPECT_EQ(Replace(stub, bytes), nullptr);
    EXPECT_STREQ(reject.reason, "GLTF REJECTED: joint 0 has a rotation that is not a quaternion");
}

// Tangents from MikkTSpace: a quad folded in its texture coordinates disagrees at its shared
// edge, whose vertices are split; a quad laid out flat needs no split; a vertex no triangle
// uses takes the fallback.
TEST(GltfTangents, SplitWhereTheTrianglesOfOneVertexDisagree)
{
    // A unit square of two triangles over the corners 0, 1, 2 and 0, 2, 3, and a fifth vertex away
    // from it that no triangle uses.
    const float positions[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 5, 5, 5};
    const float normals[] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 1, 0, 0};
    const float flat[] = {0, 0, 1, 0, 1, 1, 0, 1, 0, 0};
    const float folded[] = {0, 0, 1, 0, 1, 1, 2, 1, 0, 0};   // the second triangle's s runs back
    const int32_t triangles[] = {0, 1, 2, 0, 2, 3};
    std::vector<float> tangents;
    std::vector<int32_t> source, out;
    char why[200];
    EXPECT_EQ(Gltf_GenerateTangents(normals, positions, flat, nullptr, 5, triangles, 2, tangents, source, out, why, sizeof why), 0);
    ASSERT_EQ(tangents.size(), 20u);
    for (int v = 0; v < 4; v++) EXPECT_NEAR(tangents[4 * static_cast<size_t>(v)], 1, 1e-5) << v;
    // The unused vertex has the normal (1, 0, 0) and gets a tangent at right angles to it, so it
    // still carries a usable frame.
    EXPECT_EQ(std::vector<float>(tangents.begin() + 16, tangents.end()), (std::vector<float>{0, 1, 0, 1})) << "the unused vertex";

    const int added = Gltf_GenerateTangents(normals, positions, folded, nullptr, 5, triangles, 2, tangents, source, out, why, sizeof why);
    // Copies are put behind the five given vertices: tangents grows to 5 + added of four floats,
    // and source[k] names the vertex that number 5 + k was copied from.
    ASSERT_GE(added, 1);
    ASSERT_EQ(static_cast<int>(source.size()), added);
    ASSERT_EQ(tangents.size(), 4 * static_cast<size_t>(5 + added));
    // The shared corners 0 and 2 name different vertices in the two triangles, copies of the same.
    const auto origin = [&](int32_t v) { return v < 5 ? v : source[static_cast<size_t>(v - 5)]; };
    EXPECT_EQ(origin(out[0]), origin(out[3]));
    // Corner 0 stands at out[0] and out[3], corner 2 at out[2] and out[4]. At least one pair has
    // to have come apart, or the two triangles would share a tangent that suits neither.
    EXPECT_TRUE(out[0] != out[3] || out[2] != out[4]) << "a shared corner is split";
    for (int c = 0; c < 6; c++) EXPECT_EQ(origin(out[static_cast<size_t>(c)]), triangles[c]) << c;

    // Given tangents stay; a triangle of mixed handedness is refused.
    const float given[] = {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, -1, 0, 1, 0, 1, 0, 0, 0, 0};
    // Vertex 2 has w = -1 where 0 and 1 have +1, so the first triangle mixes both; the result -1
    // marks the refusal and why holds its text.
    EXPECT_EQ(Gltf_GenerateTangents(normals, positions, flat, given, 5, triangles, 2, tangents, source, out, why, sizeof why), -1);
    EXPECT_STREQ(why, "TANGENT: the vertices 0, 1, 2 of one triangle have different handedness (w); glTF leaves its tangent space undefined");

    // The length may stray by 0.01, so 1.02 is too long. A w of 0.5 gives no handedness, and a
    // number as large as 1e7 is already treated as not finite.
    const struct {
        float t[4];
        const char* text;
    } checks[] = {
        {{1, 0, 0, 1}, nullptr},
        {{0, 0, -1, -1}, nullptr},
        {{1, 0, 0, 0.5f}, "TANGENT of vertex 7 has w = 0.5 (glTF: +1 or -1, the handedness)"},
        {{1.02f, 0, 0, 1}, "TANGENT of vertex 7 has an xyz length of 1.02 (1 +- 0.01 is required)"},
        {{1e7f, 0, 0, 1}, "TANGENT of vertex 7 is not finite"},
    };
    for (const auto& c : checks) {
        EXPECT_EQ(Gltf_CheckTangent(c.t, 7, why, sizeof why), c.text ? 0 : 1);
        if (c.text) {
            EXPECT_STREQ(why, c.text);
        }
    }
}

// Through the import: a normal-mapped cube of eight shared corners whose texture wraps round it
// gains copies at its seams; TANGENT of the wrong form or value refuses the model.
TEST_F(GltfImport, CubeWithATextureSeamGainsVerticesAndBadTangentsAreRefused)
{
    const aliasmodel_t* original = Original(1);
    ASSERT_NE(original, nullptr) << reject.message;
    gltf_model_t cube = Tool_GltfSquare(40);
    cube.vertices.clear();
    // Bits 0, 1 and 2 of the corner number choose the side on x, y and z; each normal points from
    // the centre to its corner, with the length sqrt 3 divided out.
    for (int c = 0; c < 8; c++) {
        gltf_vertex_t v;
        v.position[0] = c & 1 ? 1.0f : -1.0f;
        v.position[1] = c & 2 ? 1.0f : -1.0f;
        v.position[2] = c & 4 ? 1.0f : -1.0f;
        const float l = std::sqrt(3.0f);
        for (int k = 0; k < 3; k++) v.normal[k] = v.position[k] / l;
        // Each corner has one texture point for the three sides that meet there, so the triangles
        // round it map the picture in different directions and their tangents cannot all agree.
        v.st[0] = (c & 1 ? 0.5f : 0) + (c & 4 ? 0.25f : 0);
        v.st[1] = c & 2 ? 0 : 1;
        cube.vertices.push_back(v);
    }
    cube.indices = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4, 2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
    cube.has_material = true;
    cube.material.normal_png = FlatNormalMap();
    const aliasmodel_t* m = Replace(original, Tool_GltfBytes(cube));
    ASSERT_NE(m, nullptr) << reject.message;
    EXPECT_GT(m->num_xyz, 8);
    EXPECT_EQ(m->num_render_verts, m->num_xyz);
    // The vertices that were added are counted, and none are taken away: 8 plus the splits is the
    // whole number.
    EXPECT_EQ(m->gltf_stats->split_vertices, m->num_xyz - 8);
    EXPECT_TRUE(m->gltf_stats->tangents_generated);
    ASSERT_NE(m->tangents, nullptr);
    for (int i = 0; i < m->num_indices; i++) ASSERT_LT(m->indices[i], m->num_render_verts);
    for (int v = 8; v < m->num_xyz; v++) {
        // A copy stands where some corner stands in every frame.
        const float* p = &m->positions[3 * static_cast<size_t>(v)];
        bool found = false;
        // Copies are compared with the first eight vertices exactly, as a split must change the
        // tangent and leave the position alone.
        for (int c = 0; c < 8; c++) found |= std::equal(p, p + 3, &m->positions[3 * static_cast<size_t>(c)]);
        EXPECT_TRUE(found) << v;
    }

    gltf_model_t square = Tool_GltfSquare(40);
    square.tangents = true;
    std::string bin;
    const std::string text = Tool_GltfText(square, "sq.bin", &bin);
    Write("models/w/sq.bin", bin);
    // The square's accessors: 0 POSITION, 1 NORMAL, 2 TEXCOORD_0, 3 TANGENT.
    const std::string tangent = "{\"bufferView\":3,\"componentType\":5126,\"count\":4,\"type\":\"VEC4\"}";
    ASSERT_NE(text.find(tangent), std::string::npos);
    // Three numbers leave out the handedness, and normalised shorts, though there are four of
    // them, are not floats; both forms get the same refusal.
    const struct {
        std::string to;
        const char* reason;
    } cases[] = {
        {"{\"bufferView\":3,\"componentType\":5126,\"count\":4,\"type\":\"VEC3\"}", "node 'body': TANGENT is not VEC4 float"},
        {"{\"bufferView\":3,\"componentType\":5122,\"normalized\":true,\"count\":4,\"type\":\"VEC4\"}",
         "node 'body': TANGENT is not VEC4 float"},
    };
    for (const auto& c : cases) {
        std::string edited = text;
        edited.replace(edited.find(tangent), tangent.size(), c.to);
        EXPECT_EQ(Replace(original, edited), nullptr) << c.reason;
        EXPECT_EQ(std::string(reject.reason), std::string("GLTF REJECTED: ") + c.reason);
    }
    for (gltf_vertex_t& v : square.vertices) v.tangent[3] = 0.5f;
    EXPECT_EQ(Replace(original, Tool_GltfBytes(square)), nullptr);
    EXPECT_STREQ(reject.reason, "GLTF REJECTED: node 'body': TANGENT of vertex 0 has w = 0.5 (glTF: +1 or -1, the handedness)");
}

// The game's keys in extras.drovack: typed reads, old top-level names, names checked, frame lists.
TEST(GltfExtras, KeysAreReadByTypeAndCheckedByName)
{
    Gltf_BeginExtrasBuild("models/a.glb", false);   // no host to print the deprecation notes
    // 1 means found, 0 not there and -1 there but not a whole number. 3.0 and 1e3 count as whole,
    // 3.5 and a quoted "3" do not; extras that are a list simply have no keys, and the last case
    // makes sure nested lists before the key are skipped.
    const struct {
        const char* extras;
        int result, value;
    } wholes[] = {
        {R"({"drovack":{"subobject":3.0}})", 1, 3},   {R"({"drovack":{"subobject":1e3}})", 1, 1000},
        {R"({"drovack":{"subobject":3.5}})", -1, 0},  {R"({"drovack":{"subobject":"3"}})", -1, 0},
        {R"({"drovack":{"model":"x"}})", 0, 0},       {R"({"drovack_subobject":-2})", 1, -2},
        {R"([1,2])", 0, 0},                           {R"({"drovack":{"a":[{"b":[]}], "subobject" : 7 }})", 1, 7},
    };
    for (const auto& w : wholes) {
        int value = 0;
        EXPECT_EQ(Gltf_ExtrasWhole(w.extras, GLTF_EXTRA_SUBOBJECT, &value), w.result) << w.extras;
        if (w.result > 0) {
            EXPECT_EQ(value, w.value) << w.extras;
        }
    }
    int deprecated = 0;
    // Returns the value as it stands in the text, quotes included, and reports through deprecated
    // that it was found under the old name.
    const char* old = Gltf_ExtrasKey(R"({"drovack_model":"models/a.md2"})", GLTF_EXTRA_MODEL, &deprecated);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(deprecated, 1);
    char text[64];
    EXPECT_EQ(Gltf_JsonUnescape(old, text, sizeof text), 12);
    EXPECT_STREQ(text, "models/a.md2");
    EXPECT_EQ(Gltf_JsonUnescape(R"("a\tb\u0041\u00e9")", text, sizeof text), 5);
    EXPECT_STREQ(text, "a\tbA?");

    // Keys of other tools, such as blender, are left alone, and the old drovack_model still
    // passes. A key in extras.drovack that is not known is refused by name, so a misspelt one does
    // not go unnoticed.
    const struct {
        const char* extras;
        const char* message;   // null: fine
    } checks[] = {
        {R"({"drovack":{"model":"a","draw":false},"blender":{"x":1}})", nullptr},
        {R"({"drovack":3})", "node 'n': extras.drovack must be an object"},
        {R"({"drovack":{"skin":"a.tga"}})",
         "node 'n': extras.drovack.skin does not exist: write 'skin = embedded' (or a path) in the model's X.mdx.props"},
        {R"({"drovack":{"colour":1}})",
         "node 'n': unknown key extras.drovack.colour (known: model, subobject, emitter, frames, winding_reversed, morph, draw, shading, "
         "emitter_frames)"},
        {R"({"drovack_skin":"a"})",
         "node 'n': extras.drovack_skin was removed (format version 1): write 'skin = embedded' (or 'skin = PATH') in the model's X.mdx.props"},
        {R"({"drovack_colour":1})",
         "node 'n': unknown key extras.drovack_colour (the keys live in extras.drovack: model, subobject, emitter, frames, winding_reversed)"},
        {R"({"drovack_model":"a"})", nullptr},
    };
    for (const auto& c : checks) {
        char message[200] = "";
        const char* got = Gltf_CheckExtras(c.extras, "node 'n'", message, sizeof message);
        if (!c.message) {
            EXPECT_EQ(got, nullptr) << c.extras << ": " << message;
        } else {
            EXPECT_STREQ(got, c.message) << c.extras;
        }
    }

    // With 40 frames the last is 39. Numbers and ranges are separated by blanks, a range has to
    // run upwards, and 'all' must be the only word.
    const struct {
        const char* list;
        const char* why;   // null: parses
    } lists[] = {
        {"all", nullptr}, {"  all \t", nullptr}, {"0-3 30", nullptr}, {"4 5", nullptr},
        {"all 3", "'all' stands alone"}, {"5-2", "the range '5-2' runs backwards"},
        {"3-", "'3-' is not a frame number, a range FIRST-LAST or 'all'"}, {"-3", "'-3' is not a frame number, a range FIRST-LAST or 'all'"},
        {"40", "frame 40 is beyond the original's 40 frames (0 to 39)"}, {"", "names no frame"},
    };
    for (const auto& l : lists) {
        uint8_t set[GLTF_FRAME_SET];
        char why[160] = "";
        EXPECT_EQ(Gltf_ParseFrameList(l.list, 40, set, why), l.why ? 0 : 1) << l.list;
        if (l.why) {
            EXPECT_STREQ(why, l.why);
        }
    }
    uint8_t set[GLTF_FRAME_SET];
    char why[160], formatted[160];
    ASSERT_EQ(Gltf_ParseFrameList("0 1 2 5 6 9", 40, set, why), 1);
    // Three frames in a row are written as a range, two stay separate: 0 1 2 becomes 0-2, while 5
    // 6 stays as it is.
    Gltf_FormatFrameList(set, 40, formatted);
    EXPECT_STREQ(formatted, "0-2 5 6 9");
    ASSERT_EQ(Gltf_ParseFrameList("all", 40, set, why), 1);
    // A byte holds eight frames, so 40 frames fill bytes 0 to 4 and nothing may be set in byte 5.
    EXPECT_EQ(set[4], 0xff);
    EXPECT_EQ(set[5], 0) << "only the original's 40 frames";
}

// Mesh nodes chosen by the model they name, left out when not drawn, each placed by its own
// transform; the file's checks refuse with their texts and the original stays.
TEST_F(GltfImport, MeshNodesAreChosenPlacedAndCheckedBeforeTheBuild)
{
    const aliasmodel_t* original = Original(1, true);
    ASSERT_NE(original, nullptr) << reject.message;
    // Two nodes show the same square, the second 10 units along x; first and second are the extras
    // of each. A square has four vertices, so the count tells which nodes were taken.
    const auto square = [](const std::string& first, const std::string& second) {
        gltf_model_t m = Tool_GltfSquare(2);
        m.node_extras = first;
        gltf_node_t more;
        more.name = "second";
        more.translation[0] = 10;
        more.extras = second;
        m.more_nodes.push_back(more);
        return m;
    };
    const std::string mine = R"({"drovack":{"model":"models/w/arm.md2"}})";
    // 8 vertices mean both nodes and 4 mean one. Nodes that name no model serve whichever model is
    // built, one that names another is left out, and names are matched without regard to case,
    // under the old key as well as the new. If the nodes are for other models only, the refusal
    // lists those models.
    const struct {
        std::string first, second;
        int vertices;            // 0: refused
        const char* reason;
    } cases[] = {
        {"", "", 8, nullptr},
        {mine, R"({"drovack":{"model":"models/w/other.md2"}})", 4, nullptr},
        {R"({"drovack_model":"MODELS/W/ARM.MD2"})", R"({"drovack":{"model":"models/w/other.md2"}})", 4, nullptr},
        {"", R"({"drovack":{"draw":false}})", 4, nullptr},
        {R"({"drovack":{"model":"a"}})", R"({"drovack":{"model":"b"}})", 0,
         "no mesh node for this model: the file's mesh nodes are for a, b (extras.drovack.model)"},
        {R"({"drovack":{"draw":false}})", R"({"drovack":{"draw":false}})", 0, "no mesh in the file"},
        {R"({"drovack":{"draw":1}})", "", 0, "node 'body': extras.drovack.draw must be true or false"},
        {R"({"drovack":{"emitter_frames":"0"}})", "", 0,
         "node 'body': extras.drovack.emitter_frames belongs on an emitter node (an empty named emitter_<n>, or with extras.drovack.emitter = n)"},
    };
    for (const auto& c : cases) {
        const aliasmodel_t* m = Replace(original, Tool_GltfBytes(square(c.first, c.second)));
        if (!c.vertices) {
            EXPECT_EQ(m, nullptr) << c.reason;
            EXPECT_EQ(std::string(reject.reason), std::string("GLTF REJECTED: ") + c.reason);
            continue;
        }
        ASSERT_NE(m, nullptr) << c.first << " " << c.second << ": " << reject.message;
        EXPECT_EQ(m->num_xyz, c.vertices) << c.first << " " << c.second;
        if (c.vertices == 8) {
            // The second instance stands 10 units along x, the engine's x.
            for (int v = 0; v < 4; v++) {
                EXPECT_FLOAT_EQ(m->positions[3 * static_cast<size_t>(v + 4)], m->positions[3 * static_cast<size_t>(v)] + 10) << v;
                EXPECT_FLOAT_EQ(m->positions[3 * static_cast<size_t>(v + 4) + 2], m->positions[3 * static_cast<size_t>(v) + 2]) << v;
            }
        }
    }

    // The old top-level name is noted once a build, however many nodes use it.
    {
        const std::string old_name = R"({"drovack_model":"models/w/arm.md2"})";
        const size_t before = host.Prints().size();
        ASSERT_NE(Replace(original, Tool_GltfBytes(square(old_name, old_name))), nullptr) << reject.message;
        const std::string said = host.Prints().substr(before);
        const std::string note = "extras key \"drovack_model\" is deprecated (removed in the next format version): write extras.drovack.model";
        const size_t first = said.find(note);
        EXPECT_NE(first, std::string::npos) << said;
        // Two nodes carry the old name; a second hit after the first would mean one note for each
        // of them.
        EXPECT_EQ(said.find(note, first + 1), std::string::npos) << said;
    }

    // Emitter nodes and the file's other checks.
    const struct {
        // The nodes pushed here have no mesh: the second field is false, which makes them empties,
        // and an empty named emitter_N marks sfx entry N. A suffix such as .001 does not matter,
        // so emitter_01.001 still means entry 1, while a number of seven digits is not taken as
        // one and the node counts as no emitter at all.
        std::function<void(gltf_model_t&)> edit;
        const char* reason;
    } refusals[] = {
        {[](gltf_model_t& m) { m.more_nodes.push_back({"emitter_7", false, {0, 0, 0}, {1, 1, 1}, R"({"drovack":{"emitter_frames":"0"}})"}); },
         "node 'emitter_7': extras.drovack.emitter_frames: the original has no sfx entry 7 (2 usable entries)"},
        {[](gltf_model_t& m) {
             // Two empties for entry 1, one by its name and one by its key. The first node counts,
             // so a frame list on the second would have no effect, and that is refused with the
             // name of the first.
             m.more_nodes.push_back({"emitter_1", false, {0, 0, 0}, {1, 1, 1}, ""});
             m.more_nodes.push_back({"spark", false, {0, 0, 0}, {1, 1, 1}, R"({"drovack":{"emitter":1,"emitter_frames":"0"}})"});
         },
         "node 'spark': extras.drovack.emitter_frames: node 'emitter_1' comes first and marks sfx entry 1 (the first one counts): put the "
         "key there or remove one"},
        {[](gltf_model_t& m) { m.more_nodes.push_back({"emitter_01.001", false, {0, 0, 0}, {1, 1, 1}, R"({"drovack":{"emitter_frames":"3"}})"}); },
         "node 'emitter_01.001': extras.drovack.emitter_frames \"3\": frame 3 is beyond the original's 1 frames (0 to 0)"},
        {[](gltf_model_t& m) { m.more_nodes.push_back({"emitter_1234567", false, {0, 0, 0}, {1, 1, 1}, R"({"drovack":{"emitter_frames":"0"}})"}); },
         "node 'emitter_1234567': extras.drovack.emitter_frames belongs on an emitter node (an empty named emitter_<n>, or with "
         "extras.drovack.emitter = n)"},
        {[](gltf_model_t& m) { m.primitive_extras = R"({"drovack":{"subobject":40}})"; },
         "primitive 0: sub-object number 40 is out of range (0 to 31)"},
        {[](gltf_model_t& m) {
             m.has_material = true;
             m.material.base_colour[0] = 2;
         },
         "material 'surface': baseColorFactor must be 0 to 1"},
        {[](gltf_model_t& m) {
             m.has_material = true;
             m.material_extras = R"({"drovack":{"shading":"flat"}})";
         },
         "material 'surface': extras.drovack.shading is \"flat\": the values are \"retail\" and \"pbr\""},
        {[](gltf_model_t& m) { m.node_extras = R"({"drovack":{"shading":"pbr"}})"; },
         "node 'body': extras.drovack.shading belongs on a material (Blender: a custom property of the material)"},
        {[](gltf_model_t& m) { m.node_extras = R"({"drovack":{"morph":"both"}})"; },
         "node 'body': extras.drovack.morph must be \"frames\" or \"animation\""},
    };
    for (const auto& r : refusals) {
        gltf_model_t m = Tool_GltfSquare(2);
        r.edit(m);
        EXPECT_EQ(Replace(original, Tool_GltfBytes(m)), nullptr) << r.reason;
        EXPECT_EQ(std::string(reject.reason), std::string("GLTF REJECTED: ") + r.reason);
    }
    // An external base colour image: found relative to the model, inside the game directory.
    const auto colour = [](const std::string& uri) {
        return [uri](gltf_model_t& m) {
            m.has_material = true;
            m.material.base_colour_uri = uri;
        };
    };
    const struct {
        std::string uri;
        const char* reason;
    } images[] = {
        {"tex/a.PNG", "image 'colour' (base colour of material 'surface'): models/w/tex/a.PNG not found"},
        {"../../../a.png", "image 'colour' (base colour of material 'surface'): 'models/w/../../../a.png' leaves the game directory"},
        {"tex/a.webp", "image 'colour' (base colour of material 'surface') is of an unknown type: only PNG and JPEG are supported"},
        {"data:image/webp;base64,AAAA", "image 'colour' (base colour of material 'surface') is of another type: only PNG and JPEG are supported"},
    };
    // The file is there, so the refusal of tex/a.webp is about its type and not about a missing
    // picture.
    Write("models/w/tex/a.webp", "webp");
    for (const auto& i : images) {
        gltf_model_t m = Tool_GltfSquare(2);
        colour(i.uri)(m);
        EXPECT_EQ(Replace(original, Tool_GltfBytes(m)), nullptr) << i.reason;
        EXPECT_EQ(std::string(reject.reason), std::string("GLTF REJECTED: ") + i.reason);
    }
    const std::vector<uint8_t> png = FlatNormalMap();
    Write("models/w/tex/a.PNG", std::string(png.begin(), png.end()));
    gltf_model_t pictured = Tool_GltfSquare(2);
    colour("tex/a.PNG")(pictured);
    const aliasmodel_t* with_image = Replace(original, Tool_GltfBytes(pictured));
    ASSERT_NE(with_image, nullptr) << reject.message;
    ASSERT_EQ(with_image->num_src_materials, 1);
    EXPECT_STREQ(with_image->src_materials[0].slots[SRC_SLOT_COLOUR].file, "models/w/tex/a.PNG");
    // A quarter turn samples (u, v) at (-v, u) past the offset; factors out of range are none;
    // the emission is as strong as the material says.
    pictured.material.metallic = 1.5f;
    // Each bad factor falls back to a value of its own: 1.5 for metallic becomes 0 and -0.2 for
    // roughness becomes 1. Neither is clamped to the nearer end of 0 to 1, which would give them
    // the other way round.
    pictured.material.roughness = -0.2f;
    std::string turned;
    const std::string plain = "\"baseColorTexture\":{\"index\":0}";
    std::string json = Tool_GltfText(pictured, "turn.bin", &turned);
    Write("models/w/turn.bin", turned);
    const size_t slot = json.find(plain);
    ASSERT_NE(slot, std::string::npos);
    // An angle of 1.5707964 is a quarter turn, cosine 0 and sine 1, so the rows are (0, -1, 0.25)
    // and (1, 0, 0.5) with the offset in the third column.
    json.replace(slot, plain.size(),
                 "\"baseColorTexture\":{\"index\":0,\"extensions\":{\"KHR_texture_transform\":{\"rotation\":1.5707964,\"offset\":[0.25,0.5]}}}");
    const std::string named = "{\"name\":\"surface\",";
    // The strength multiplies the factor: 0.5 x 2 = 1 for red and 0.25 x 2 = 0.5 for green. The
    // text goes in right after the material's name.
    json.replace(json.find(named), named.size(),
                 named + "\"emissiveFactor\":[0.5,0.25,0],\"extensions\":{\"KHR_materials_emissive_strength\":{\"emissiveStrength\":2}},");
    const aliasmodel_t* turn = Replace(original, json);
    ASSERT_NE(turn, nullptr) << reject.message;
    const srcmaterial_t& mat = turn->src_materials[0];
    const float want[2][3] = {{0, -1, 0.25f}, {1, 0, 0.5f}};
    for (int r = 0; r < 2; r++)
        for (int c = 0; c < 3; c++) EXPECT_NEAR(mat.slots[SRC_SLOT_COLOUR].transform[r][c], want[r][c], 1e-6) << r << c;
    EXPECT_EQ(mat.metallic, 0);
    EXPECT_EQ(mat.roughness, 1);
    EXPECT_EQ(mat.emissive[0], 1) << "the emissive factor times its strength";
    EXPECT_EQ(mat.emissive[1], 0.5f);
    // Occlusion read from the metallic-roughness texture is packed in it, unless it reads it
    // at other coordinates.
    for (const bool moved : {false, true}) {
        std::string packed = Tool_GltfText(pictured, "turn.bin", &turned);
        const std::string pbr = "\"pbrMetallicRoughness\":{";
        // Occlusion and metallic-roughness both name texture 0. With an offset on one of them they
        // read different points of it, and one lookup could not serve both, so the flag must be 0.
        packed.replace(packed.find(pbr), pbr.size(),
                       "\"occlusionTexture\":{\"index\":0" +
                           std::string(moved ? ",\"extensions\":{\"KHR_texture_transform\":{\"offset\":[0.5,0]}}" : "") + "}," + pbr +
                           "\"metallicRoughnessTexture\":{\"index\":0},");
        const aliasmodel_t* with = Replace(original, packed);
        ASSERT_NE(with, nullptr) << reject.message;
        EXPECT_EQ(with->src_materials[0].occlusion_shares_mr, moved ? 0 : 1) << moved;
    }

    gltf_model_t marked = Tool_GltfSquare(2);
    marked.more_nodes.push_back({"emitter_1", false, {0, 0, 0}, {1, 1, 1}, R"({"drovack":{"emitter_frames":"all"}})"});
    EXPECT_NE(Replace(original, Tool_GltfBytes(marked)), nullptr) << reject.message;
}

// The original's effect entries on a 40-unit square: each on the corner nearest its own point,
// or, with an emitter node for it, on the corners nearest the node (a triangle entry on three
// different ones), playing on the node's emitter_frames with a note.
// Replacement vertices take the shadow value of the original vertex nearest them (its number
// mod 10); a triangle entry on a replacement of two vertices has nowhere to go and is dropped
// with its warning, the other entries kept in order.
TEST_F(GltfImport, ShadowValuesFollowTheOriginalAndUnattachableEntriesAreDropped)
{
    const aliasmodel_t* original = Original(1, true);
    ASSERT_NE(original, nullptr) << reject.message;
    // Square corners in the engine: 1 (20, 20, 0) nearest box corner 3 (16, 16, 0), 2 (-20, -20, 0) nearest corner 0.
    const aliasmodel_t* square = Replace(original, Tool_GltfBytes(Tool_GltfSquare(40)));
    ASSERT_NE(square, nullptr) << reject.message;
    // Render vertices are looked at through their xyz, as several may stand on one corner. This
    // original has only eight corners, so the number mod 10 is the corner's own number, 3 and 0.
    for (int i = 0; i < square->num_render_verts; i++) {
        const int v = square->render_verts[i].xyz;
        if (v == 1 || v == 2) {
            EXPECT_EQ(square->render_verts[i].xyz_mod10, v == 1 ? 3 : 0) << i;
        }
    }
    EXPECT_EQ(square->num_sfx, 2);

    // The struct is copied but its sfx pointer would still lead to the original's entries, so they
    // get a list of their own; it must live until Replace has returned.
    aliasmodel_t copy = *original;
    std::vector<sfxentry_t> entries(original->sfx, original->sfx + original->num_sfx);
    entries[0].kind = 1;
    entries[1].define = 0;
    copy.sfx = entries.data();
    gltf_model_t thin = Tool_GltfSquare(40);
    // Two vertices are left, and the triangle 0, 1, 0 keeps the mesh from being empty. A triangle
    // entry needs three different vertices and finds only two, while the vertex entry still has a
    // place.
    thin.vertices.resize(2);
    thin.indices = {0, 1, 0};
    const size_t before = host.Prints().size();
    const aliasmodel_t* m = Replace(&copy, Tool_GltfBytes(thin));
    ASSERT_NE(m, nullptr) << reject.message;
    EXPECT_EQ(m->num_sfx, 1);
    EXPECT_EQ(m->stats.dropped_sfx, 1);
    EXPECT_NE(host.Prints().substr(before).find(std::string(kGltfModel) + ": warning: sfx entry 0 dropped, no vertex to attach it to"),
              std::string::npos)
        << host.Prints().substr(before);

    // Two vertices on the original's corner 0 in frame 0: the entry there goes to the one that
    // follows the corner into frame 1 (to (-17, -17, -1)), though the other comes first.
    const aliasmodel_t* two = Original(2, true);
    ASSERT_NE(two, nullptr) << reject.message;
    gltf_model_t pair;
    pair.skinned = false;
    pair.joints.clear();
    pair.inverse_bind.clear();
    pair.clips.clear();
    // glTF (-16, 0, 16) is the engine's (-16, -16, 0), the box's corner 0, and two vertices stand
    // there; the third only completes the triangle.
    for (const std::array<float, 3> at : {std::array<float, 3>{-16, 0, 16}, std::array<float, 3>{-16, 0, 16}, std::array<float, 3>{0, 0, 0}}) {
        gltf_vertex_t v;
        std::copy(at.begin(), at.end(), v.position);
        pair.vertices.push_back(v);
    }
    pair.indices = {0, 1, 2};
    // Target 0 is frame 0 and moves nothing. In frame 1 the first vertex goes (6, 0, -6), in the
    // engine (6, 6, 0), away from the corner, and the second (-1, -1, 1), in the engine (-1, -1,
    // -1), along with it. Frame 0 alone could not decide between them.
    pair.targets = {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {{6, 0, -6}, {-1, -1, 1}, {0, 0, 0}}};
    const aliasmodel_t* follows = Replace(two, Tool_GltfBytes(pair));
    ASSERT_NE(follows, nullptr) << reject.message;
    ASSERT_EQ(follows->num_sfx, 2);
    EXPECT_EQ(follows->sfx[1].vert0, 1);
}

TEST_F(GltfImport, EmitterNodesPlaceTheirEntriesAndChooseTheirFrames)
{
    const aliasmodel_t* original = Original(3, true);
    ASSERT_NE(original, nullptr) << reject.message;
    ASSERT_EQ(original->num_sfx, 2);
    // Corners in the engine: 0 (-20, 20, 0), 1 (20, 20, 0), 2 (-20, -20, 0), 3 (20, -20, 0).
    struct Case {
        const char* what;
        int entry;                 // the entry the node marks, -1 none
        bool triangle;             // the entry made a triangle one
        // The node at (-19, 0, 19) is (-19, -19, 0) in the engine, next to corner 2. Corners 0 and
        // 3 are equally far from it, 39 on one axis and 1 on the other, and the lower number comes
        // first, hence 2, 0, 3.
        std::array<int, 3> corners;  // the entry's vertices (the first alone for a vertex entry)
        // Frames fill the byte from its highest bit: frame 0 is 0x80, so frames 1 and 2 are 0x40 +
        // 0x20 = 0x60. In this table 0 means that the original's byte must be unchanged.
        uint8_t frames;            // the first byte of its frame set
    } const cases[] = {
        {"no node: nearest the original's (16, 16, 32)", -1, false, {1, 0, 0}, 0},
        {"node at (-20, -20): its corner, frames 1 and 2", 0, false, {2, 0, 0}, 0x60},
        {"a triangle entry at the node: three different corners", 0, true, {2, 0, 3}, 0x60},
    };
    for (const Case& c : cases) {
        aliasmodel_t copy = *original;
        std::vector<sfxentry_t> entries(original->sfx, original->sfx + original->num_sfx);
        if (c.triangle) entries[0].kind = 1;
        copy.sfx = entries.data();
        gltf_model_t square = Tool_GltfSquare(40);
        // The original has three frames and a still mesh would be refused, so three targets that
        // move nothing supply them.
        square.targets.assign(3, std::vector<std::array<float, 3>>(square.vertices.size(), {0, 0, 0}));   // three frames
        if (c.entry >= 0)
            square.more_nodes.push_back({"emitter_" + std::to_string(c.entry), false, {-19, 0, 19}, {1, 1, 1}, R"({"drovack":{"emitter_frames":"1-2"}})"});
        // The notes on where each entry goes are developer prints; the cvar is put back right
        // after the build so that later cases begin alike.
        host.SetCvar("developer", "1");
        const size_t before = host.Prints().size();
        const aliasmodel_t* m = Replace(&copy, Tool_GltfBytes(square));
        host.SetCvar("developer", "0");
        ASSERT_NE(m, nullptr) << c.what << ": " << reject.message;
        ASSERT_EQ(m->num_sfx, 2) << c.what;
        const sfxentry_t& e = m->sfx[0];
        EXPECT_EQ(e.vert0, c.corners[0]) << c.what;
        if (c.triangle) {
            EXPECT_EQ(e.vert1, c.corners[1]) << c.what;
            EXPECT_EQ(e.vert2, c.corners[2]) << c.what;
        }
        EXPECT_EQ(e.data[0], c.frames ? c.frames : original->sfx[0].data[0]) << c.what;
        const std::string said = host.Prints().substr(before);
        if (c.entry >= 0) {
            EXPECT_NE(said.find("sfx entry 0 (type 0) plays on frames 1 2 (extras.drovack.emitter_frames of node 'emitter_0'); the original: none\n"),
                      std::string::npos)
                << said;
            EXPECT_NE(said.find("models/w/arm.md2: sfx entry 0 (kind " + std::to_string(e.kind) + ") -> vertex 2" + (c.triangle ? " (+2)" : "") +
                                " at distance "),
                      std::string::npos)
                << said;
            EXPECT_NE(said.find(", explicit node emitter_0\n"), std::string::npos) << said;
        } else {
            EXPECT_NE(said.find(", nearest to the original\n"), std::string::npos) << said;
            // Entry 0 stands at (16, 16, 32) and the nearest corner is (20, 20, 0): sqrt(16 + 16 +
            // 1024) is about 32.5, far enough for a warning.
            EXPECT_NE(said.find("models/w/arm.md2: warning: sfx entry 0 attached 32.5"), std::string::npos) << said;
        }
    }
}

// Morph targets as game frames: target k as frame k, or a weights animation sampled per frame.
TEST_F(GltfImport, MorphTargetsGiveTheFramesByTargetOrWeightsAnimation)
{
    // A square whose target k moves it k units along glTF's (and the engine's) x.
    const auto square = [](int targets) {
        gltf_model_t m = Tool_GltfSquare(2);
        m.targets.resize(static_cast<size_t>(targets));
        for (int t = 0; t < targets; t++) m.targets[static_cast<size_t>(t)].assign(m.vertices.size(), {static_cast<float>(t), 0, 0});
        return m;
    };
    // A weights animation whose key k sets target k to 1 at k x 0.1 s; `blend` mixes frame 7.
    const auto one_per_key = [](int targets, bool blend) {
        gltf_weights_clip_t w;
        w.name = "morph";
        // Writes one row of weights per key, a 1 on the diagonal and 0 elsewhere, so the animation
        // shows the same shapes as reading target k as frame k.
        for (int k = 0; k < targets; k++) {
            w.times.push_back(0.1f * static_cast<float>(k));
            for (int t = 0; t < targets; t++) w.values.push_back(t == k ? 1.0f : 0.0f);
        }
        // Frame 7 gets half of target 7 and half of target 8, which no single target can show, so
        // the two ways of reading the file no longer agree.
        if (blend) {
            w.values[7 * static_cast<size_t>(targets) + 7] = 0.5f;
            w.values[7 * static_cast<size_t>(targets) + 8] = 0.5f;
        }
        return w;
    };
    // A frame has four vertices of three floats, so this is x of the frame's first vertex, the one
    // that starts at -1.
    const auto x_of = [](const aliasmodel_t* m, int frame) { return m->positions[static_cast<size_t>(frame) * 4 * 3]; };
    const aliasmodel_t* forty = Original(40);
    ASSERT_NE(forty, nullptr) << reject.message;
    const float x0 = -1;   // the square's first corner

    gltf_model_t m = square(40);
    const aliasmodel_t* r = Replace(forty, Tool_GltfBytes(m));
    ASSERT_NE(r, nullptr) << reject.message;
    ASSERT_EQ(r->num_frames, 40);
    for (int f : {0, 7, 39}) EXPECT_FLOAT_EQ(x_of(r, f), x0 + static_cast<float>(f)) << f;

    // Targets and frames are both 40, but each key picks just one target, so there is nothing to
    // decide and no key in the extras is needed.
    m.weights_clips.push_back(one_per_key(40, false));
    r = Replace(forty, Tool_GltfBytes(m));
    ASSERT_NE(r, nullptr) << reject.message;
    EXPECT_FLOAT_EQ(x_of(r, 7), x0 + 7) << "one target per frame";

    m.weights_clips[0] = one_per_key(40, true);
    // Now the two readings give frame 7 different shapes, 7 or 7.5 units along x. The model is
    // refused until the morph key chooses, and the next two builds try both choices.
    EXPECT_EQ(Replace(forty, Tool_GltfBytes(m)), nullptr);
    EXPECT_STREQ(reject.reason,
                 "GLTF REJECTED: the mesh has 40 morph targets and the original 40 frames, and its weights animation is not one target per "
                 "frame: set extras.drovack.morph to \"frames\" (target k is frame k) or \"animation\" (the weights animation is sampled)");
    m.node_extras = R"({"drovack":{"morph":"animation"}})";
    r = Replace(forty, Tool_GltfBytes(m));
    ASSERT_NE(r, nullptr) << reject.message;
    EXPECT_FLOAT_EQ(x_of(r, 7), x0 + 7.5f) << "half of target 7 and half of target 8";
    m.node_extras = R"({"drovack":{"morph":"frames"}})";
    r = Replace(forty, Tool_GltfBytes(m));
    ASSERT_NE(r, nullptr) << reject.message;
    EXPECT_FLOAT_EQ(x_of(r, 7), x0 + 7) << "target k is frame k";

    EXPECT_EQ(Replace(forty, Tool_GltfBytes(square(39))), nullptr);
    EXPECT_STREQ(reject.reason,
                 "GLTF REJECTED: node 'body' has 39 morph targets (one per frame), the original 40 frames: give one target per frame, or a "
                 "weights animation");

    // Two targets, the animation going from the first to the second over a second, sampled at
    // the range's times; the frame mapping lives in the node's extras.
    gltf_model_t two = square(2);
    two.targets[0].assign(two.vertices.size(), {0, 0, 0});
    two.targets[1].assign(two.vertices.size(), {10, 0, 0});
    gltf_weights_clip_t w;
    w.name = "slide";
    w.times = {0, 1};
    // Key 0 is all of the still first target, key 1 all of the second, which stands 10 units
    // along. At frame f the second has weight f / 10, so x has moved by f units.
    w.values = {1, 0, 0, 1};
    two.weights_clips.push_back(w);
    two.node_extras = R"({"drovack":{"frames":"range 0 11 slide 0 1"}})";
    const aliasmodel_t* eleven = Original(11);
    ASSERT_NE(eleven, nullptr) << reject.message;
    r = Replace(eleven, Tool_GltfBytes(two));
    ASSERT_NE(r, nullptr) << reject.message;
    for (int f : {0, 5, 10}) EXPECT_NEAR(x_of(r, f), x0 + static_cast<float>(f), 1e-5) << f;
    two.node_extras = R"({"drovack":{"frames":"range 0 11 slide 0 2"}})";
    EXPECT_EQ(Replace(eleven, Tool_GltfBytes(two)), nullptr);
    EXPECT_STREQ(reject.reason, "GLTF REJECTED: frame mapping: 'slide' ends at 2.000 s, the clip is 1.000 s long");

    // A weights table is bounded: 1024 frames of 4097 targets is refused before it is made.
    gltf_model_t wide = square(4097);
    // One key of 4097 zeros is enough of an animation to be sampled; it is frames times targets
    // that is too much, so the refusal gives both numbers.
    wide.node_extras = R"({"drovack":{"morph":"animation"}})";
    gltf_weights_clip_t still;
    still.name = "still";
    still.times = {0};
    still.values.assign(4097, 0.0f);
    wide.weights_clips.push_back(still);
    const aliasmodel_t* many = Original(1024);
    ASSERT_NE(many, nullptr) << reject.message;
    EXPECT_EQ(Replace(many, Tool_GltfBytes(wide)), nullptr);
    EXPECT_STREQ(reject.reason, "GLTF REJECTED: too many morph targets (4097) for 1024 frames");

    // A morph delta shorter than POSITION would be over-read: the reader's validation refuses it
    // first (the import's own count check stands behind it).
    std::string bin;
    std::string text = Tool_GltfText(square(1), "morph.bin", &bin);
    Write("models/w/morph.bin", bin);
    const aliasmodel_t* one = Original(1);
    ASSERT_NE(one, nullptr) << reject.message;
    ASSERT_NE(Replace(one, text), nullptr) << reject.message;
    // The accessor of the target's positions; a count of 3 is one short of the square's four
    // vertices. The unedited text is loaded first, to show that the count alone makes the
    // difference.
    const std::string delta = "{\"bufferView\":4,\"componentType\":5126,\"count\":4,";
    ASSERT_NE(text.find(delta), std::string::npos) << text;
    text.replace(text.find(delta), delta.size(), "{\"bufferView\":4,\"componentType\":5126,\"count\":3,");
    EXPECT_EQ(Replace(one, text), nullptr);
    EXPECT_STREQ(reject.reason, "GLTF REJECTED: glTF validation: invalid glTF (a required property is missing or an index is out of range)");
}

// The morph path's limits and refusals: vertices (more with dv_extlimits_world), indices, the
// frames' bytes, no triangles, Draco and joint weights without a skin; primitives that read the
// same accessors share their vertices.
TEST_F(GltfImport, MorphLimitsAndPrimitivesSharingTheirVertices)
{
    // A square grown to `vertices` (the extra ones unused) with `index_count` indices.
    const auto square = [](int vertices, size_t index_count) {
        gltf_model_t m = Tool_GltfSquare(2);
        // Added vertices are copies of the first and no triangle names them; the indices repeat
        // the square's six over and over. So either number can be driven to its limit without
        // making a larger shape.
        m.vertices.resize(static_cast<size_t>(vertices), m.vertices[0]);
        std::vector<uint32_t> indices;
        for (size_t i = 0; i < index_count; i++) indices.push_back(m.indices[i % m.indices.size()]);
        m.indices = indices;
        return m;
    };
    // The model as a .gltf text, edited, its buffer written beside it.
    const auto text = [this](const gltf_model_t& m, const std::function<void(std::string&)>& edit) {
        std::string bin;
        std::string json = Tool_GltfText(m, "limits.bin", &bin);
        Write("models/w/limits.bin", bin);
        edit(json);
        return json;
    };
    const auto in_primitive = [](std::string& json, const std::string& what) {
        // Fifteen characters end just behind the opening brace of the first primitive, so the
        // inserted text, with its own trailing comma, becomes its first property.
        const size_t at = json.find("\"primitives\":[{");
        json.insert(at + 15, what);
    };
    // A square swept once over 1024 frames by a weights animation.
    const auto swept = [&](int vertices) {
        gltf_model_t m = square(vertices, 6);
        m.targets.assign(1, std::vector<std::array<float, 3>>(m.vertices.size(), {1, 0, 0}));
        // Two keys from 0 to 102.3 s: at ten frames a second that is 1023 steps and 1024 frames.
        m.weights_clips.push_back({"sweep", "LINEAR", {0, 102.3f}, {0, 1}});
        m.node_extras = R"({"drovack":{"morph":"animation"}})";
        return Tool_GltfBytes(m);
    };
    struct Case {
        const char* what;
        std::function<std::string()> bytes;
        int frames;
        bool extlimits;
        const char* reason;   // null: accepted
        int vertices, indices;   // when accepted
    } const cases[] = {
        {"32768 vertices", [&] { return Tool_GltfBytes(square(32768, 6)); }, 1, false, nullptr, 32768, 6},
        {"32769 vertices", [&] { return Tool_GltfBytes(square(32769, 6)); }, 1, false, "too many vertices (limit 32768)", 0, 0},
        {"32769 vertices with dv_extlimits_world", [&] { return Tool_GltfBytes(square(32769, 6)); }, 1, true, nullptr, 32769, 6},
        {"3000000 indices", [&] { return Tool_GltfBytes(square(4, 3000000)); }, 1, false, nullptr, 4, 3000000},
        {"3000003 indices", [&] { return Tool_GltfBytes(square(4, 3000003)); }, 1, false, "too many indices (3000003)", 0, 0},
        {"two indices", [&] { return Tool_GltfBytes(square(4, 2)); }, 1, false, "no triangles", 0, 0},
        {"1024 frames of 32769 vertices", [&] { return swept(32769); }, 1024, true, "model too large (1024 frames x 32769 vertices)", 0, 0},
        {"a second primitive of the same accessors",
         [&] {
             return text(Tool_GltfSquare(2), [](std::string& json) {
                 // From the brace that opens the primitive to the one that closes it; the copy
                 // goes in behind it with a comma. Both name the same accessors, so the vertices
                 // are shared: 4 stay 4 while the indices double to 12.
                 const size_t from = json.find("\"primitives\":[") + 14, to = json.find("}]", from) + 1;
                 json.insert(to, "," + json.substr(from, to - from));
             });
         },
         1, false, nullptr, 4, 12},
        {"Draco",
         [&] {
             return text(Tool_GltfSquare(2), [&](std::string& json) {
                 in_primitive(json, "\"extensions\":{\"KHR_draco_mesh_compression\":{\"bufferView\":0,\"attributes\":{\"POSITION\":0}}},");
             });
         },
         1, false, "Draco compression is not supported", 0, 0},
        {"joint weights without a skin",
         [&] {
             // Takes out the nine characters that give the node its skin, while the mesh keeps its
             // joints and weights.
             return text(Tool_GltfTwoBone(), [](std::string& json) { json.erase(json.find(",\"skin\":0"), 9); });
         },
         1, false,
         "the primitive has JOINTS_0 / WEIGHTS_0 but its mesh node has no skin: a skeletal replacement needs the node to use a skin "
         "(in Blender, parent the mesh to the armature with an Armature modifier); a morph replacement must not have joint weights",
         0, 0},
    };
    for (const Case& c : cases) {
        const aliasmodel_t* original = Original(c.frames);
        ASSERT_NE(original, nullptr) << reject.message;
        ctx.extlimits = c.extlimits;
        const aliasmodel_t* m = Replace(original, c.bytes());
        ctx.extlimits = false;
        if (!c.reason) {
            ASSERT_NE(m, nullptr) << c.what << ": " << reject.message;
            EXPECT_EQ(m->num_xyz, c.vertices) << c.what;
            EXPECT_EQ(m->num_indices, c.indices) << c.what;
        } else {
            EXPECT_EQ(m, nullptr) << c.what;
            EXPECT_EQ(std::string(reject.reason), std::string("GLTF REJECTED: ") + c.reason) << c.what;
        }
        // These models can be large, so each case gives its memory back at once; the original goes
        // with them, which is why it is loaded anew every time.
        RM_FreeAllocs(&ctx);
    }
}

// The placeholder original of a glTF-only morph model: its frames from the targets or the
// weights animation's length, its sub-objects from the largest number.
TEST_F(GltfImport, MorphOnlyModelsGetTheirPlaceholderFramesAndSubobjects)
{
    const auto stub = [this](const gltf_model_t& m) {
        const std::string bytes = Tool_GltfBytes(m);
        return RM_StubFromGltf(&ctx, kGltfModel, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &reject);
    };
    gltf_model_t m = Tool_GltfSquare(2);
    // Five targets without an animation mean five frames. The sub-object number 3 needs objects 0
    // to 3, four in all.
    m.targets.assign(5, std::vector<std::array<float, 3>>(m.vertices.size(), {1, 0, 0}));
    m.primitive_extras = R"({"drovack":{"subobject":3}})";
    const aliasmodel_t* s = stub(m);
    ASSERT_NE(s, nullptr) << reject.message;
    EXPECT_EQ(s->num_frames, 5);
    EXPECT_EQ(s->num_objects, 4);
    gltf_weights_clip_t w;
    w.name = "go";
    // With an animation its length counts in place of the targets: 2.35 s at ten a second gives 23
    // whole steps and 24 frames.
    w.times = {0, 2.35f};
    for (int k = 0; k < 2; k++)
        for (int t = 0; t < 5; t++) w.values.push_back(t == k ? 1.0f : 0.0f);
    m.weights_clips.push_back(w);
    s = stub(m);
    ASSERT_NE(s, nullptr) << reject.message;
    EXPECT_EQ(s->num_frames, 24);
    m.weights_clips[0].times[1] = 102.4f;
    EXPECT_EQ(stub(m), nullptr);
    EXPECT_STREQ(reject.reason, "GLTF REJECTED: 1025 frames (1 to 1024)");
    // Told to take targets as frames, the reader no longer asks how long the animation is, so the
    // 1025 frames are out of the question.
    m.node_extras = R"({"drovack":{"morph":"frames"}})";
    s = stub(m);
    ASSERT_NE(s, nullptr) << reject.message;
    EXPECT_EQ(s->num_frames, 5);
    // The model built against its placeholder samples the animation once a frame.
    m.node_extras = R"({"drovack":{"morph":"animation"}})";
    // Brings the clip back under the limit and samples it, so that placeholder and replacement
    // have to reach 24 by the same rule.
    m.weights_clips[0].times[1] = 2.35f;
    s = stub(m);
    ASSERT_NE(s, nullptr) << reject.message;
    const aliasmodel_t* r = Replace(s, Tool_GltfBytes(m));
    ASSERT_NE(r, nullptr) << reject.message;
    EXPECT_EQ(r->num_frames, 24);
    // Its triangles draw as the sub-object they name: hidden with it, skinned as it.
    EXPECT_EQ(r->max_subobject, 3);
    ASSERT_EQ(r->num_runs, 1);
    EXPECT_EQ(r->runs[0].object, 3);
}

// Every index and attribute form the writer makes reads as the same model: byte, short and int
// indices, float or normalised texture coordinates, byte joints, and a sparse POSITION part.
TEST_F(GltfImport, EveryIndexAndAttributeFormReadsAlike)
{
    const aliasmodel_t* one = Original(1);
    ASSERT_NE(one, nullptr) << reject.message;
    const gltf_model_t plain = Tool_GltfSquare(2);
    const aliasmodel_t* base = Replace(one, Tool_GltfBytes(plain));
    ASSERT_NE(base, nullptr) << reject.message;
    // The codes are glTF's: 5121 unsigned byte, 5123 unsigned short, 5125 unsigned int, 5126
    // float. Normalised coordinates are stored in steps of 1/255 or 1/65535, so they may differ
    // from the floats by one step, while indices must match exactly.
    const struct {
        int index_type, texcoord_type;
        float st_slack;
    } forms[] = {{5121, 5126, 0}, {5123, 5126, 0}, {5125, 5121, 1 / 255.0f}, {5125, 5123, 1 / 65535.0f}};
    for (const auto& f : forms) {
        gltf_model_t m = plain;
        m.index_type = f.index_type;
        m.texcoord_type = f.texcoord_type;
        const aliasmodel_t* r = Replace(one, Tool_GltfBytes(m));
        ASSERT_NE(r, nullptr) << f.index_type << " " << f.texcoord_type << ": " << reject.message;
        ASSERT_EQ(r->num_indices, base->num_indices);
        for (int i = 0; i < r->num_indices; i++) EXPECT_EQ(r->indices[i], base->indices[i]) << i;
        for (int v = 0; v < r->num_render_verts; v++) {
            EXPECT_NEAR(r->render_verts[v].s, base->render_verts[v].s, f.st_slack) << v;
            EXPECT_NEAR(r->render_verts[v].t, base->render_verts[v].t, f.st_slack) << v;
        }
    }
    gltf_model_t moved = plain;
    // Vertex 2 alone is given a new position on top of the full list; the others must come from
    // that list as before.
    moved.sparse_positions = {{2, {5, 0, -5}}};
    const aliasmodel_t* r = Replace(one, Tool_GltfBytes(moved));
    ASSERT_NE(r, nullptr) << reject.message;
    // glTF (5, 0, -5) is the engine's (5, 5, 0); the other corners stay.
    EXPECT_FLOAT_EQ(r->positions[3 * 2], 5);
    EXPECT_FLOAT_EQ(r->positions[3 * 2 + 1], 5);
    EXPECT_FLOAT_EQ(r->positions[3 * 2 + 2], 0);
    for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(r->positions[k], base->positions[k]);

    const aliasmodel_t* eleven = Original(11);
    ASSERT_NE(eleven, nullptr) << reject.message;
    Write("models/w/arm.frames", Tool_GltfTwoBoneFrames());
    gltf_model_t bytes_joints = Tool_GltfTwoBone();
    bytes_joints.joints_type = 5121;
    const aliasmodel_t* skinned = Replace(eleven, Tool_GltfBytes(bytes_joints));
    ASSERT_NE(skinned, nullptr) << reject.message;
    ASSERT_NE(skinned->skel, nullptr);
    EXPECT_EQ(skinned->skel->vertices[9].joints[0], 1);
}

// One parse serves the loader's sizing trial and its build: both built over the opened file
// give what building from the bytes gives, and a refused file says what the build would.
TEST_F(GltfImport, OneParsedFileServesTheTrialAndTheBuild)
{
    Write("models/w/arm.frames", Tool_GltfTwoBoneFrames());
    const aliasmodel_t* original = Original(11, true);
    ASSERT_NE(original, nullptr) << reject.message;
    const std::string glb = " " + Tool_GltfBytes(Tool_GltfTwoBone());   // off an 8-byte boundary
    // Starting behind the blank puts the file at an odd address, so both ways of building, from
    // the bytes and from the opened file, also have to cope with that.
    const auto* bytes = reinterpret_cast<const uint8_t*>(glb.data()) + 1;
    const aliasmodel_t* direct = RM_ReplaceFromGltf(&ctx, kGltfModel, original, bytes, glb.size() - 1, true, &reject);
    ASSERT_NE(direct, nullptr) << reject.message;
    gltf_file_t* file = Gltf_OpenReplacement(kGltfModel, bytes, glb.size() - 1, &reject);
    ASSERT_NE(file, nullptr) << reject.message;
    // Two contexts apart from the fixture's: TearDown does not know them, so both are freed by
    // hand below.
    rmload_t trial{}, build{};
    trial.sizing_only = 1;
    trial.quiet = 1;
    // The trial comes first and must leave the opened file fit for a second use, since the build
    // reads the same parse afterwards.
    EXPECT_NE(RM_ReplaceFromGltfFile(&trial, kGltfModel, original, file, false, &reject), nullptr) << reject.message;
    const aliasmodel_t* shared = RM_ReplaceFromGltfFile(&build, kGltfModel, original, file, true, &reject);
    ASSERT_NE(shared, nullptr) << reject.message;
    rmcompare_t compare{};
    EXPECT_EQ(RM_CompareModels(direct, shared, &compare), 0);
    EXPECT_EQ(RM_LayoutDigest(direct), RM_LayoutDigest(shared));
    EXPECT_EQ(shared->num_sfx, direct->num_sfx);
    // Closed only after both builds have read it; each build's memory belongs to its own context
    // and is given back separately.
    Gltf_CloseReplacement(file);
    RM_FreeAllocs(&build);
    RM_FreeAllocs(&trial);

    std::string shifted = Tool_GltfBytes(Tool_GltfTwoBone());
    const size_t view = shifted.find("\"byteOffset\":0,");
    ASSERT_NE(view, std::string::npos);
    shifted[view + 13] = '1';
    EXPECT_EQ(Replace(original, shifted), nullptr);
    // Copied, because the next call writes its own refusal into reject.
    const std::string refusal = reject.message;
    EXPECT_EQ(Gltf_OpenReplacement(kGltfModel, reinterpret_cast<const uint8_t*>(shifted.data()), shifted.size(), &reject), nullptr);
    EXPECT_EQ(refusal, reject.message);
}

}  // namespace
