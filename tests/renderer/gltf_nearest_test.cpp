// The replacement build's nearest lookups against the scans they stand in for: the table normal
// nearest to a direction, and the original vertex nearest to each replacement vertex, on ties,
// near-ties, coincident points, points far outside the model and random input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "renderer/models/gltf/r_gltf.h"
#include "renderer/models/r_alias.h"
#include "shared/vertex_normals.h"

namespace {

void ExpectSameNormal(const float n[3])
{
    EXPECT_EQ(RM_NearestNormal(n), RM_NearestNormalScan(n)) << n[0] << " " << n[1] << " " << n[2];
}

void Normalise(float n[3])
{
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (int k = 0; k < 3; k++) n[k] /= length;
}

TEST(GltfNearest, NormalLookupChoosesWhatTheScanChoosesOnTies)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float odd[][3] = {{0, 0, 0}, {1e-30f, 0, 0}, {3, 0, 0}, {nan, 0, 1}, {inf, 0, 0}, {-inf, inf, 0},
                            {1, 1, 0}, {0.70710678f, -0.70710678f, 0}, {0.57735027f, 0.57735027f, -0.57735027f}, {0, 0, -1}};
    for (const auto& n : odd) ExpectSameNormal(n);
    for (int i = 0; i < NUM_VERTEX_NORMALS; i++) {
        ExpectSameNormal(vertex_normals[i]);
        for (int j = i + 1; j < NUM_VERTEX_NORMALS; j++) {
            // Halfway between two normals both are equally near; a step of one unit in the last
            // place either way, and the pair's scaled sum, tip it or keep it.
            float half[3], sum[3];
            for (int k = 0; k < 3; k++) sum[k] = half[k] = vertex_normals[i][k] + vertex_normals[j][k];
            Normalise(half);
            ExpectSameNormal(half);
            if (sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2] >= 0.25f) ExpectSameNormal(sum);
            for (int k = 0; k < 3; k++)
                for (float toward : {-1.0f, 1.0f}) {
                    float step[3] = {half[0], half[1], half[2]};
                    step[k] = std::nextafter(step[k], toward);
                    ExpectSameNormal(step);
                }
            for (int l = j + 1; l < NUM_VERTEX_NORMALS; l += 7) {
                float three[3];
                for (int k = 0; k < 3; k++) three[k] = vertex_normals[i][k] + vertex_normals[j][k] + vertex_normals[l][k];
                if (three[0] * three[0] + three[1] * three[1] + three[2] * three[2] < 1e-6f) continue;
                Normalise(three);
                ExpectSameNormal(three);
            }
        }
    }
}

TEST(GltfNearest, NormalLookupChoosesWhatTheScanChoosesOnRandomDirections)
{
    std::mt19937 random(89);
    std::normal_distribution<float> gauss(0, 1);
    std::uniform_real_distribution<float> length(0.4f, 2.2f);
    int differing = 0;
    for (int i = 0; i < 300000; i++) {
        float n[3] = {gauss(random), gauss(random), gauss(random)};
        if (i % 5 == 0) n[i % 3] = 0;   // on the cube's edges and faces too
        Normalise(n);
        if (i % 2) {
            const float s = length(random);
            for (float& c : n) c *= s;
        }
        differing += RM_NearestNormal(n) != RM_NearestNormalScan(n);
    }
    EXPECT_EQ(differing, 0);
}

// A model whose vertices have float positions in every frame, at unit scale.
struct frame_model_t {
    aliasmodel_t model{};
    std::vector<aliasframe_t> frames;
    std::vector<float> positions;
};

void Fill(frame_model_t& m, int vertices, int frames, const std::vector<float>& positions)
{
    m.frames.assign(static_cast<size_t>(frames), aliasframe_t{});
    for (aliasframe_t& f : m.frames) std::fill(f.scale, f.scale + 3, 1.0f);
    m.positions = positions;
    m.model.num_xyz = vertices;
    m.model.num_frames = frames;
    m.model.frames = m.frames.data();
    m.model.positions = m.positions.data();
}

std::vector<int> Matches(const frame_model_t& r, const frame_model_t& o, bool scan)
{
    std::vector<int> match(static_cast<size_t>(r.model.num_xyz), -1);
    RM_NearestOriginalVertices(&r.model, &o.model, r.model.num_xyz, scan, match.data());
    return match;
}

TEST(GltfNearest, VertexMatchingChoosesWhatTheScanChooses)
{
    struct Case {
        const char* what;
        int originals, replacements, frames;
        float lattice;   // originals on a lattice of this many steps a side: coincident points, exact ties
        float spread;    // replacement points around the model, in model units
    };
    const Case cases[] = {
        {"one original", 1, 40, 2, 4, 3},
        {"two originals", 2, 40, 3, 1, 2},
        {"coincident originals", 60, 80, 3, 2, 1},
        {"a lattice", 300, 300, 4, 6, 1},
        {"a flat model", 200, 200, 2, 0, 1},
        {"scattered", 500, 400, 3, 0, 1},
        {"replacement far outside", 100, 100, 2, 4, 50},
    };
    std::mt19937 random(90);
    for (const Case& c : cases) {
        std::uniform_int_distribution<int> step(0, std::max(1, static_cast<int>(c.lattice)));
        std::uniform_real_distribution<float> unit(0, 1), around(-c.spread, 1 + c.spread);
        std::vector<float> op(3 * static_cast<size_t>(c.originals) * c.frames);
        for (int f = 0; f < c.frames; f++)
            for (int v = 0; v < c.originals; v++)
                for (int k = 0; k < 3; k++) {
                    float& x = op[(static_cast<size_t>(f) * c.originals + v) * 3 + k];
                    if (f > 0) x = op[static_cast<size_t>(v) * 3 + k] + unit(random) - 0.5f;   // frames break ties
                    else if (k == 2 && !std::strcmp(c.what, "a flat model")) x = 0;
                    else x = c.lattice > 0 ? static_cast<float>(step(random)) / c.lattice : unit(random);
                }
        frame_model_t o, r;
        Fill(o, c.originals, c.frames, op);
        std::vector<float> rp(3 * static_cast<size_t>(c.replacements) * c.frames);
        for (int v = 0; v < c.replacements; v++) {
            const int a = v % c.originals, b = (v * 7 + 3) % c.originals;
            for (int k = 0; k < 3; k++) {
                float x;
                switch (v % 4) {
                case 0: x = op[static_cast<size_t>(a) * 3 + k]; break;                                          // on an original
                case 1: x = (op[static_cast<size_t>(a) * 3 + k] + op[static_cast<size_t>(b) * 3 + k]) / 2; break;   // halfway
                default: x = around(random); break;
                }
                for (int f = 0; f < c.frames; f++) rp[(static_cast<size_t>(f) * c.replacements + v) * 3 + k] = x + 0.25f * f * unit(random);
            }
        }
        Fill(r, c.replacements, c.frames, rp);
        EXPECT_EQ(Matches(r, o, false), Matches(r, o, true)) << c.what;
    }
}

// Squared distances a little under the tie margin apart form a chain the scan walks through in
// vertex order; the grid must end on the same vertex wherever the chain starts.
TEST(GltfNearest, VertexMatchingFollowsChainsOfNearTies)
{
    // In vertex order: a point the scan starts on, one that only ties it, one that improves on
    // it by more than the margin, and the nearest, which only ties that one. The scan keeps the
    // third (nearest through the frames); a walk that left out the first would keep the fourth.
    {
        const float u = std::nextafter(1.0f, 2.0f) - 1.0f;
        const float x[4] = {1 + 11 * u, 1 + 8 * u, 1 + 5 * u, 1 + u};
        std::vector<float> op(3 * 5 * 2, 0);
        for (int v = 0; v < 4; v++) {
            op[3 * static_cast<size_t>(v)] = x[v];
            op[3 * (5 + static_cast<size_t>(v))] = v == 2 ? 5.0f : 6.0f;
        }
        op[3 * 4] = op[3 * 9] = 9;   // far away
        frame_model_t o, r;
        Fill(o, 5, 2, op);
        Fill(r, 1, 2, {0, 0, 0, 5, 0, 0});
        EXPECT_EQ(Matches(r, o, true), std::vector<int>{2});
        EXPECT_EQ(Matches(r, o, false), std::vector<int>{2});
    }
    std::mt19937 random(91);
    for (int trial = 0; trial < 40; trial++) {
        const int chain = 24, far = 30, n = chain + far;
        std::vector<int> slot(static_cast<size_t>(n));
        for (int i = 0; i < n; i++) slot[static_cast<size_t>(i)] = i;
        std::shuffle(slot.begin(), slot.end(), random);
        std::vector<float> op(3 * static_cast<size_t>(n) * 2, 0);
        std::uniform_real_distribution<float> gap(0.3e-6f, 1.9e-6f), wide(1.5f, 4.0f);
        double dd = 1;
        for (int i = 0; i < n; i++) {
            const size_t v = static_cast<size_t>(slot[static_cast<size_t>(i)]);
            dd += i < chain ? gap(random) : 0;
            op[3 * v] = i < chain ? static_cast<float>(std::sqrt(dd)) : wide(random);
            op[3 * v + 1] = i < chain ? 0 : wide(random);
            op[3 * (n + v)] = op[3 * v] + static_cast<float>(i % 5) * 0.1f;   // the second frame
            op[3 * (n + v) + 1] = op[3 * v + 1];
        }
        frame_model_t o, r;
        Fill(o, n, 2, op);
        Fill(r, 3, 2, {0, 0, 0, 0.001f, 0, 0, -1, 0, 0, 0.2f, 0, 0, 0.3f, 0, 0, -1, 0, 0});
        EXPECT_EQ(Matches(r, o, false), Matches(r, o, true)) << "trial " << trial;
    }
}

}  // namespace
