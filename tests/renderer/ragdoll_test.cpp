// The ragdoll plug-in's table in the renderer: exact version and size checks of the table, the
// frame and its callbacks; which entities have pose records; the pose answers; skinning; the
// vertices of a model frame and the lerped frame handed to the plug-in.
#include <gtest/gtest.h>

#include <vector>

#include "renderer/r_frame.h"
#include "renderer/mesh/r_ragdoll.h"
#include "tests/renderer/ref_host.h"

namespace {

// What the fake callbacks below record and answer. The plug-in's table takes plain function
// pointers, so the fakes can't reach the fixture and share file-level variables instead; SetUp
// resets the counters and pose_answer, while a test sets pose_point before it relies on it.
int pose_calls, pose_answer, skin_calls;
float pose_point[3];
std::vector<float> skinned_source;

// Answers with whatever the running test stored, so one function serves as every kind of pose
// reply, and counts calls so that a cached answer can be told from a fresh one.
int Pose(const ragdoll_entity_pose_t*, const render_entity_t*, float out[3])
{
    pose_calls++;
    for (int i = 0; i < 3; i++) out[i] = pose_point[i];
    return pose_answer;
}
// The source holds four floats per vertex and the output three. The source is copied because the
// test compares it after the call has returned.
int Skin(const ragdoll_entity_pose_t*, const render_entity_t*, rmodel_t*, const void*, int, int count,
         const float* source, float* out)
{
    skin_calls++;
    skinned_source.assign(source, source + 4 * count);
    for (int i = 0; i < 3 * count; i++) out[i] = static_cast<float>(i);
    return 1;
}

// Builds a frame that is accepted as it stands, so each test changes only the field it is about.
class Ragdoll : public ::testing::Test {
protected:
    // The frame and rv.view must name the same entity list with the same count, or no record is
    // found. Bodies run from 1 to 3 because 0 is not a usable body.
    void SetUp() override
    {
        pose_calls = skin_calls = 0;
        pose_answer = 1;
        callbacks = {RAGDOLL_RENDER_VERSION, RAGDOLL_CALLBACKS_FULL, Skin, nullptr, nullptr, nullptr, Pose};
        for (int i = 0; i < 3; i++) {
            records[i] = {};
            records[i].frame_id = 77;
            records[i].body = i + 1;
            records[i].valid = 1;
        }
        frame = {RAGDOLL_RENDER_VERSION, sizeof(ragdoll_frame_t), 77, 3, sizeof(render_entity_t), entities, records,
                 &callbacks};
        rv.view.entities = entities;
        rv.view.num_entities = 3;
    }
    // The renderer's state outlives the fixture, while the entities, records and callbacks it was
    // given are members that die with it. Clearing here keeps the next test from meeting pointers
    // to them.
    void TearDown() override
    {
        R_RagdollClear();
        rv.view = {};
        rv.current_model = nullptr;
    }

    render_entity_t entities[3]{};
    ragdoll_entity_pose_t records[3];
    ragdoll_callbacks_t callbacks;
    ragdoll_frame_t frame;
};

// Goes through the loaded renderer's exported entry rather than the fixture, since only the
// handshake matters. A larger size is refused just like a smaller one, so both sides must agree
// exactly.
TEST(RagdollTable, ExactVersionAndSizeOnly)
{
    RefHost host;
    ASSERT_TRUE(host.Load());
    auto entry = reinterpret_cast<ragdoll_renderer_entry_fn>(host.Symbol(RAGDOLL_RENDER_ENTRY));
    ASSERT_NE(entry, nullptr);
    const int size = sizeof(ragdoll_renderer_api_t);
    const ragdoll_renderer_api_t* table = entry(RAGDOLL_RENDER_VERSION, size);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->version, RAGDOLL_RENDER_VERSION);
    EXPECT_EQ(table->size, size);
    EXPECT_EQ(entry(RAGDOLL_RENDER_VERSION, size + 4), nullptr);
    EXPECT_EQ(entry(RAGDOLL_RENDER_VERSION, size - 4), nullptr);
    EXPECT_EQ(entry(RAGDOLL_RENDER_VERSION - 1, size), nullptr);
}

TEST_F(Ragdoll, FramesWithAWrongFieldAreRefusedAndLeaveNothing)
{
    ASSERT_EQ(R_RagdollSetFrame(&frame), 1);
    ragdoll_entity_pose_t out;
    // Shows that a record is there beforehand, so the zeros in the loop come from the refused
    // frames.
    EXPECT_EQ(R_RagdollEntityRecord(&entities[1], &out), 1);
    // Each entry spoils one field; lambdas without captures convert to the plain function pointer.
    // The stride case picks 232 if the entity is 236 bytes and 236 otherwise, so it is wrong for
    // any size.
    struct Case {
        const char* what;
        void (*spoil)(ragdoll_frame_t&, ragdoll_callbacks_t&);
    } cases[] = {
        {"version", [](ragdoll_frame_t& f, ragdoll_callbacks_t&) { f.version = 8; }},
        {"size", [](ragdoll_frame_t& f, ragdoll_callbacks_t&) { f.size += 4; }},
        {"frame id", [](ragdoll_frame_t& f, ragdoll_callbacks_t&) { f.frame_id = 0; }},
        {"stride", [](ragdoll_frame_t& f, ragdoll_callbacks_t&) { f.entity_stride = 236 == sizeof(render_entity_t) ? 232 : 236; }},
        {"callbacks", [](ragdoll_frame_t& f, ragdoll_callbacks_t&) { f.callbacks = nullptr; }},
        {"callbacks version", [](ragdoll_frame_t&, ragdoll_callbacks_t& c) { c.version = 8; }},
        {"callbacks size", [](ragdoll_frame_t&, ragdoll_callbacks_t& c) { c.size = RAGDOLL_CALLBACKS_FULL + 4; }},
        {"records", [](ragdoll_frame_t& f, ragdoll_callbacks_t&) { f.records = nullptr; }},
        {"entities", [](ragdoll_frame_t& f, ragdoll_callbacks_t&) { f.entities = nullptr; }},
        {"count", [](ragdoll_frame_t& f, ragdoll_callbacks_t&) { f.count = -1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh copies keep one case's damage out of the next. The copied frame still points at
        // the fixture's callbacks, so it is redirected to cb before spoiling; otherwise changes to
        // cb would go unseen.
        ragdoll_frame_t f = frame;
        ragdoll_callbacks_t cb = callbacks;
        f.callbacks = &cb;
        c.spoil(f, cb);
        EXPECT_EQ(R_RagdollSetFrame(&f), 0);
        EXPECT_EQ(R_RagdollEntityRecord(&entities[1], &out), 0);
    }
    EXPECT_EQ(R_RagdollSetFrame(nullptr), 0);
}

TEST_F(Ragdoll, EmptyFrameIsTakenWithoutRecords)
{
    // Null records and entities are refused when the count is 3, but with a count of 0 there is
    // nothing to read and the frame is accepted.
    frame.count = 0;
    frame.records = nullptr;
    frame.entities = nullptr;
    ASSERT_EQ(R_RagdollSetFrame(&frame), 1);
    ragdoll_entity_pose_t out;
    EXPECT_EQ(R_RagdollEntityRecord(&entities[0], &out), 0);
    float point[3];
    EXPECT_EQ(R_RagdollQueryPose(&entities[0], point), 0);
    EXPECT_EQ(pose_calls, 0);
}

TEST_F(Ragdoll, RecordsCountForValidEntriesOfTheViewsOwnList)
{
    // Three ways to be passed over: a body below the range, one above it, and a record not marked
    // valid. The frame itself is still accepted.
    records[0].body = 0;
    records[1].body = 2048;
    records[2].valid = 0;
    ASSERT_EQ(R_RagdollSetFrame(&frame), 1);
    ragdoll_entity_pose_t out;
    for (int i = 0; i < 3; i++) EXPECT_EQ(R_RagdollEntityRecord(&entities[i], &out), 0) << i;
    // The upper limit is inclusive.
    records[0].body = RAGDOLL_MAX_BODY;
    ASSERT_EQ(R_RagdollSetFrame(&frame), 1);
    EXPECT_EQ(R_RagdollEntityRecord(&entities[0], &out), 1);
    EXPECT_EQ(out.body, RAGDOLL_MAX_BODY);
    rv.view.num_entities = 2;   // the same list with another count: a different view
    EXPECT_EQ(R_RagdollEntityRecord(&entities[0], &out), 0);
    rv.view.num_entities = 3;
    // Equal contents at another address don't count; an entity is recognised by its place in the
    // view's list.
    render_entity_t elsewhere[3]{};
    EXPECT_EQ(R_RagdollEntityRecord(&elsewhere[0], &out), 0);
}

TEST_F(Ragdoll, PoseAnswersAreCachedAndTheShortCallbacksHaveNone)
{
    entities[0].origin[0] = 5;
    ASSERT_EQ(R_RagdollSetFrame(&frame), 1);
    float out[3];
    pose_point[0] = 5;
    pose_point[1] = pose_point[2] = 0;
    pose_answer = 2;
    EXPECT_EQ(R_RagdollQueryPose(&entities[0], out), 2);   // its own origin: stays 2
    EXPECT_EQ(R_RagdollQueryPose(&entities[0], out), 2);
    // The second query was answered from the cache, without calling Pose again.
    EXPECT_EQ(pose_calls, 1);
    // Pose still answers 2, but entity 1 sits at the zero origin and the point is now 6, 0, 0, so
    // the answer is lowered to 1.
    pose_point[0] = 6;
    EXPECT_EQ(R_RagdollQueryPose(&entities[1], out), 1);   // another point: 1
    EXPECT_EQ(out[0], 6);

    callbacks.size = RAGDOLL_CALLBACKS_SHORT;   // the pose pointer stays behind the short record
    ASSERT_EQ(R_RagdollSetFrame(&frame), 1);
    // Pose is still set in the struct, so a count that stays at zero shows that the declared size,
    // not the pointer, decides whether it may be called.
    pose_calls = 0;
    EXPECT_EQ(R_RagdollQueryPose(&entities[2], out), 0);
    EXPECT_EQ(pose_calls, 0);
}

TEST_F(Ragdoll, FrameVerticesNeedRoomForEveryVertex)
{
    const ragdoll_alias_frame_t frames[2] = {{{1, 1, 1}, {0, 0, 0}}, {{2, 2, 2}, {10, 20, 30}}};
    const uint8_t vertices[2 * 2 * 4] = {1, 2, 3, 0, 4, 5, 6, 0, 1, 1, 1, 0, 2, 2, 2, 0};
    const char file[4] = "MD2";
    const ragdoll_alias_t alias{2, 2, frames, vertices, file, 4, false, false, nullptr};
    float out[8];
    // A marker value that shows whether a refused call wrote anything.
    std::fill(out, out + 8, -1.0f);
    ragdoll_model_info_t info{};
    // Frame 1 exists, but there is room for one vertex and the model has two; nothing is written,
    // not even the vertex that would fit.
    EXPECT_EQ(R_RagdollFrameVerticesOf(nullptr, &alias, 1, 1, out, &info), 0);
    EXPECT_EQ(out[0], -1.0f);
    // The room suffices here, but frame 2 is past the last of two frames, numbered 0 and 1.
    EXPECT_EQ(R_RagdollFrameVerticesOf(nullptr, &alias, 2, 2, out, &info), 0);
    ASSERT_EQ(R_RagdollFrameVerticesOf(nullptr, &alias, 1, 2, out, &info), 1);
    // Each byte is scaled and then moved by its frame: the first vertex of frame 1 gives 1 * 2 +
    // 10 = 12, 1 * 2 + 20 = 22 and 1 * 2 + 30 = 32. The fourth float is 0.
    EXPECT_EQ(std::vector<float>(out, out + 8), (std::vector<float>{12, 22, 32, 0, 14, 24, 34, 0}));
    EXPECT_EQ(info.vertex_count, 2);
    EXPECT_EQ(info.file, file);
    EXPECT_EQ(R_RagdollFrameVertices(nullptr, 0, 8, out, &info), 0);
}

TEST_F(Ragdoll, SameFramesLerpToTheFrontFrameAlone)
{
    const ragdoll_alias_frame_t frames[2] = {{{1, 1, 1}, {0, 0, 0}}, {{2, 2, 2}, {10, 20, 30}}};
    const uint8_t vertices[2 * 1 * 4] = {1, 2, 3, 0, 4, 5, 6, 0};
    const char file[4] = "MD2";
    const ragdoll_alias_t alias{2, 1, frames, vertices, file, 4, false, false, nullptr};
    // Only a non-null address is wanted. It points at an int, so nothing on this path may read
    // through it as a model; Skin ignores that argument.
    int model_stand_in = 0;
    rv.current_model = reinterpret_cast<rmodel_t*>(&model_stand_in);
    ASSERT_EQ(R_RagdollSetFrame(&frame), 1);
    entities[0].frame = entities[0].oldframe = 1;
    entities[0].oldorigin[0] = 100;   // would move the back frame if it counted
    R_RagdollLerpAliasFrame(&entities[0], 0.7f, &alias);
    ASSERT_EQ(skin_calls, 1);
    // Frame 1's vertex 4, 5, 6 becomes 4 * 2 + 10 = 18, 5 * 2 + 20 = 30 and 6 * 2 + 30 = 42.
    // Neither the 0.7 nor the old origin of 100 shows in the result.
    EXPECT_EQ(skinned_source, (std::vector<float>{18, 30, 42, 0}));
    const render_entity_t* who = nullptr;
    EXPECT_NE(R_RagdollSkinned(&who), nullptr);
    EXPECT_EQ(who, &entities[0]);
    // The skinned result stays tied to its entity until it is forgotten, after which the lookup
    // gives null.
    R_RagdollForgetEntity();
    EXPECT_EQ(R_RagdollSkinned(&who), nullptr);
}

}  // namespace
