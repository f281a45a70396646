// The sizing trial of a glTF replacement against its build: the trial skips the work that
// refuses nothing (posing skinned frames, filling tangent frames), so both must still agree on
// every size and on every refusal.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "renderer/models/gltf/r_gltf.h"
#include "renderer/models/r_alias.h"
#include "renderer/models/r_skel.h"
#include "tests/renderer/gl_context.h"
#include "tools/lib/gltf_writer.h"
#include "tools/lib/md2_writer.h"

namespace {

// The tests write their frame mapping to models/w/arm.frames, the same path with another ending,
// so the name and that path must change together.
constexpr const char* kTrialModel = "models/w/arm.md2";

// Holds three separate loads: base for the original MD2, trial for the sizing pass and build for
// the real one. Both() refills the last two on each call, so sized, built and the two rejects
// describe only the latest pair.
class GltfTrial : public ::testing::Test {
protected:
    void SetUp() override { BindObjects(host); }
    void TearDown() override
    {
        RM_FreeAllocs(&base);
        RM_FreeAllocs(&trial);
        RM_FreeAllocs(&build);
    }
    const aliasmodel_t* Original(int frames)
    {
        const float mins[3] = {-16, -16, 0}, maxs[3] = {16, 16, 32};
        const std::string bytes = Tool_Md2Bytes(Tool_Md2Box(mins, maxs, frames, "models/w/skin.tga"));
        return RM_Load(&base, kTrialModel, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), false, &reject);
    }
    // The trial as the model loader runs it, then the build on the heap.
    void Both(const aliasmodel_t* original, const std::string& glb)
    {
        // The previous pair is freed before the records are overwritten below; a fresh rmload_t
        // would forget what the old one had allocated.
        RM_FreeAllocs(&trial);
        RM_FreeAllocs(&build);
        trial = rmload_t{};
        trial.sizing_only = 1;
        trial.quiet = 1;
        build = rmload_t{};
        const auto* b = reinterpret_cast<const uint8_t*>(glb.data());
        // Both calls get the same name, original and bytes. They differ in the load record, the
        // flag before the reject and the reject itself, so a differing outcome comes from the
        // sizing mode.
        sized = RM_ReplaceFromGltf(&trial, kTrialModel, original, b, glb.size(), false, &trial_reject);
        built = RM_ReplaceFromGltf(&build, kTrialModel, original, b, glb.size(), true, &reject);
    }
    RefHost host;
    rmload_t base{}, trial{}, build{};
    rmreject_t reject{}, trial_reject{};
    const aliasmodel_t *sized = nullptr, *built = nullptr;
};

// A still mesh made from the two-bone model: with the skin flag off and no clips left, nothing is
// there to pose.
gltf_model_t TrialPlain()
{
    gltf_model_t m = Tool_GltfTwoBone();
    m.skinned = false;
    m.clips.clear();
    return m;
}

// Three targets, each moving all vertices by 1 along z. The case table pairs it with an original
// of three frames, one for each target.
gltf_model_t TrialMorphed()
{
    gltf_model_t m = Tool_GltfSquare(2);
    m.targets.assign(3, std::vector<std::array<float, 3>>(m.vertices.size(), {0, 0, 1}));
    return m;
}

// The position deltas are all zero, so only the tangents differ between targets: the first carries
// (-1, 0, 1) for each vertex, the second an empty list.
gltf_model_t TrialMorphedTangents()
{
    gltf_model_t m = Tool_GltfSquare(2);
    m.tangents = true;
    m.has_material = true;
    m.material.shading = "pbr";
    m.targets.assign(2, std::vector<std::array<float, 3>>(m.vertices.size(), {0, 0, 0}));
    m.target_tangents = {std::vector<std::array<float, 3>>(m.vertices.size(), {-1, 0, 1}), {}};
    return m;
}

TEST_F(GltfTrial, TrialMeasuresWhatTheBuildTakes)
{
    const struct {
        const char* what;
        std::function<gltf_model_t()> model;
        std::string frames;   // the frame mapping beside a skinned model
        int original_frames;
    } cases[] = {
        {"skinned two bones", Tool_GltfTwoBone, Tool_GltfTwoBoneFrames(), 11},
        {"skinned chain", [] { return Tool_GltfChain(12, 1, 0.5f); }, Tool_GltfChainFrames(), 11},
        {"still bar", TrialPlain, "", 1},
        {"square", [] { return Tool_GltfSquare(2); }, "", 1},
        {"morph targets", TrialMorphed, "", 3},
        {"morph tangent deltas", TrialMorphedTangents, "", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The mapping has to be on disk before Both() runs. The second skinned case overwrites the
        // first one's file.
        if (!c.frames.empty()) {
            ASSERT_TRUE(host.WriteGameFile("models/w/arm.frames", c.frames));
        }
        const aliasmodel_t* original = Original(c.original_frames);
        ASSERT_NE(original, nullptr) << reject.message;
        Both(original, Tool_GltfBytes(c.model()));
        ASSERT_NE(built, nullptr) << reject.message;
        ASSERT_NE(sized, nullptr) << trial_reject.message;
        EXPECT_GT(trial.total, 0);
        EXPECT_EQ(trial.total, build.total) << "the hunk block is reserved at the trial's size";
        EXPECT_EQ(sized->num_frames, built->num_frames);
        EXPECT_EQ(sized->num_xyz, built->num_xyz);
        EXPECT_EQ(sized->num_render_verts, built->num_render_verts);
        EXPECT_EQ(sized->num_indices, built->num_indices);
        EXPECT_EQ(sized->num_runs, built->num_runs);
        EXPECT_EQ(sized->num_tangent_frames, built->num_tangent_frames);
        EXPECT_EQ(sized->skel != nullptr, built->skel != nullptr);
        // The expectation above does not stop the test, so both pointers are checked again before
        // they are followed.
        if (sized->skel && built->skel) {
            EXPECT_EQ(sized->skel->num_frames, built->skel->num_frames);
            EXPECT_EQ(sized->skel->num_palette_sets, built->skel->num_palette_sets);
        }
    }
}

// Every fault the build refuses, the trial refuses first, for the same reason.
TEST_F(GltfTrial, RefusalAtSizingIsTheBuildsRefusal)
{
    ASSERT_TRUE(host.WriteGameFile("models/w/arm.frames", Tool_GltfTwoBoneFrames()));
    const aliasmodel_t* original = Original(11);
    ASSERT_NE(original, nullptr) << reject.message;
    // Each entry breaks one thing in a good two-bone model. Two bones give joints 0 and 1, so
    // joint 2 is the first one outside, and key times of 1 then 0 run backwards.
    const struct {
        const char* what;
        std::function<void(gltf_model_t&)> damage;
    } cases[] = {
        {"joint outside the skin", [](gltf_model_t& m) { m.vertices[3].joints[1] = 2; }},
        {"index outside the vertices", [](gltf_model_t& m) { m.indices[0] = 99; }},
        {"keyframes out of order", [](gltf_model_t& m) { m.clips[0].channels[0].times = {1, 0}; }},
        {"vertex far out", [](gltf_model_t& m) { m.vertices[0].position[0] = 1e30f; }},
        {"still vertex far out",
         [](gltf_model_t& m) {
             m.skinned = false;
             m.clips.clear();
             m.vertices[0].position[1] = 1e30f;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh model in each round keeps the damages from adding up, so a refusal belongs to
        // the one fault named in the trace.
        gltf_model_t model = Tool_GltfTwoBone();
        c.damage(model);
        Both(original, Tool_GltfBytes(model));
        EXPECT_EQ(built, nullptr);
        EXPECT_EQ(sized, nullptr) << "the trial lets through what the build refuses";
        // Without this check two empty reasons would compare equal below and the test would pass
        // with no reason given.
        EXPECT_NE(reject.reason[0], '\0');
        EXPECT_STREQ(trial_reject.reason, reject.reason);
    }
}

}  // namespace
