// Tangents of glTF models: the ones the import makes for a normal map from positions, normals and
// texture coordinates, and how the tangent stream packs and finds them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "renderer/models/gltf/r_gltf.h"
#include "renderer/mesh/r_mesh.h"

namespace {

// The square (-1..1 on x and y) of two triangles facing +z; s and t given per corner.
struct square_t {
    float positions[12] = {-1, -1, 0, 1, -1, 0, -1, 1, 0, 1, 1, 0};
    float normals[12];
    float st[8];
    int32_t indices[6] = {0, 1, 3, 0, 3, 2};
};

}  // namespace

// s rising along +x gives the tangent +x; the handedness says whether falling t (up the picture)
// lies along cross(normal, tangent); a tilted normal bends the tangent off it, not the other way.
TEST(GltfTangents, MadeAlongRisingSPerpendicularToTheNormalWithTheMirrorInW)
{
    struct Case {
        const char* what;
        std::array<float, 3> normal;
        std::array<float, 8> st;   // corners (-1,-1), (1,-1), (-1,1), (1,1)
        std::array<float, 4> want;
    } const cases[] = {
        {"upright picture", {0, 0, 1}, {0, 1, 1, 1, 0, 0, 1, 0}, {1, 0, 0, 1}},
        {"mirrored left to right", {0, 0, 1}, {1, 1, 0, 1, 1, 0, 0, 0}, {-1, 0, 0, -1}},
        {"upside down", {0, 0, 1}, {0, 0, 1, 0, 0, 1, 1, 1}, {1, 0, 0, -1}},
        {"turned a quarter", {0, 0, 1}, {0, 0, 0, 1, 1, 0, 1, 1}, {0, 1, 0, 1}},
        {"normal tilted toward +x", {0.6f, 0, 0.8f}, {0, 1, 1, 1, 0, 0, 1, 0}, {0.8f, 0, -0.6f, 1}},
    };
    for (const Case& c : cases) {
        square_t q;
        for (int v = 0; v < 4; v++)
            for (int k = 0; k < 3; k++) q.normals[3 * v + k] = c.normal[k];
        std::copy(c.st.begin(), c.st.end(), q.st);
        float tangents[16];
        EXPECT_EQ(RM_GenerateTangents(4, q.positions, q.normals, q.st, 6, q.indices, tangents), 0) << c.what;
        for (int v = 0; v < 4; v++)
            for (int k = 0; k < 4; k++) EXPECT_NEAR(tangents[4 * v + k], c.want[k], 1e-5f) << c.what << " vertex " << v;
    }
}

// A triangle without texture area adds nothing and is counted; its vertices keep a unit
// tangent perpendicular to their normal.
TEST(GltfTangents, TrianglesWithoutTextureAreaAreCountedAndAddNothing)
{
    square_t q;
    for (int v = 0; v < 4; v++) {
        q.normals[3 * v] = q.normals[3 * v + 1] = 0;
        q.normals[3 * v + 2] = 1;
    }
    const float flat[8] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    std::copy(flat, flat + 8, q.st);
    float tangents[16];
    EXPECT_EQ(RM_GenerateTangents(4, q.positions, q.normals, q.st, 6, q.indices, tangents), 2);
    for (int v = 0; v < 4; v++) {
        const float* t = &tangents[4 * v];
        EXPECT_NEAR(t[0] * t[0] + t[1] * t[1] + t[2] * t[2], 1, 1e-5f) << v;
        EXPECT_NEAR(t[2], 0, 1e-5f) << v;
        EXPECT_EQ(std::abs(t[3]), 1) << v;
    }
}

// The stream keeps the handedness as +-32767 (never -32768) and each axis rounded half away
// from zero; a stream of one tangent frame is read at its start for every frame.
TEST(GltfTangents, PackedWithTheirHandednessAndOneFrameServesEveryFrame)
{
    struct Case {
        std::array<float, 4> tangent;
        std::array<int16_t, 4> want;
    } const cases[] = {
        {{1, 0, 0, 1}, {32767, 0, 0, 32767}},
        {{0, -1, 0, -1}, {0, -32767, 0, -32767}},
        {{0.5f, -0.5f, 0, -0.25f}, {16384, -16384, 0, -32767}},
        {{0, 0, 1, 0}, {0, 0, 32767, 32767}},
    };
    for (const Case& c : cases) {
        int16_t out[4];
        RMG_PackTangent(c.tangent.data(), out);
        for (int k = 0; k < 4; k++) EXPECT_EQ(out[k], c.want[k]) << c.tangent[0] << " " << k;
    }
    rmgbuffers_t one{};
    one.vertices = 100;
    one.tangent_frames = 1;
    rmgbuffers_t three = one;
    three.tangent_frames = 3;
    for (int frame : {0, 1, 7}) EXPECT_EQ(RMG_TangentOffset(&one, frame), 0) << frame;
    EXPECT_EQ(RMG_TangentOffset(&three, 0), 0);
    EXPECT_EQ(RMG_TangentOffset(&three, 2), 2 * 100 * 8);
}
