// Pixel work of texture upload: sizes, resampling, mips, palette expansion, colour tables,
// imagelist's count, material map mips and the built-in images.
#include "renderer/image/r_builtin.h"
#include "renderer/image/r_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Each row runs one set of rules on one size. The 512x128 wall with picmip 1 still expects 256x64:
// the limit of 256 and the halving do not add up, which would have given 128x32.
TEST(UploadSize, FollowsLimitsPowersAndPicmip)
{
    struct Case {
        const char* what;
        upload_rules_t rules;
        int w, h;
        bool mipmap;
        int want_w, want_h;
    };
    upload_rules_t pic;  // a plain picture: powers of two, limit 256
    upload_rules_t decoded;
    decoded.size_limit = 4096;
    decoded.npot_allowed = true;
    decoded.decoded_or_replacement = true;
    // With the size limit at 4096, maxtexsize is the only thing that shrinks this wall. 64x1024
    // becomes 16x256: both sides are quartered, so the shape is kept.
    upload_rules_t wall;
    wall.size_limit = 4096;
    wall.maxtexsize = 256;
    upload_rules_t picmip = wall;
    picmip.picmip = 1;
    // The higher maxtexsize takes that limit out of play, leaving only the rounding: 100x60 goes
    // down to 64x32, where rounding up would give 128x64.
    upload_rules_t round = wall;
    round.round_down = true;
    round.maxtexsize = 4096;
    // A maxtexsize of zero must still leave a usable picture, so a side stops at one texel instead
    // of reaching 0.
    upload_rules_t zero = wall;
    zero.maxtexsize = 0;
    const Case cases[] = {
        {"320x200 picture", pic, 320, 200, false, 256, 256},
        {"320x200 replacement", decoded, 320, 200, false, 320, 200},
        {"512x128 wall, maxtexsize 256", wall, 512, 128, true, 256, 64},
        {"512x128 wall, picmip 1", picmip, 512, 128, true, 256, 64},
        {"100x60 round down", round, 100, 60, true, 64, 32},
        {"tall wall", wall, 64, 1024, true, 16, 256},
        {"maxtexsize 0 keeps a side", zero, 64, 64, true, 1, 1},
        {"1x1", pic, 1, 1, true, 1, 1},
    };
    for (const Case& c : cases) {
        int w = 0, h = 0;
        GL_ComputeUploadSize(c.rules, c.w, c.h, c.mipmap, &w, &h);
        EXPECT_EQ(w, c.want_w) << c.what;
        EXPECT_EQ(h, c.want_h) << c.what;
    }
}

// The first part shrinks one axis and stretches the other, since 320x200 becomes 256x256, and a
// picture of one colour must survive both unchanged.
TEST(Resample, UniformStaysUniformAndHalvingAverages)
{
    std::vector<uint8_t> in(320 * 200 * 4);
    // Four different channel values make a swapped or shifted channel show up as well as a wrong
    // sum.
    for (size_t i = 0; i < in.size(); i += 4)
        in[i] = 10, in[i + 1] = 20, in[i + 2] = 30, in[i + 3] = 40;
    std::vector<uint8_t> out(256 * 256 * 4);
    GL_ResampleImage(in.data(), 320, 200, out.data(), 256, 256);
    for (size_t i = 0; i < out.size(); i += 4)
        ASSERT_EQ(std::memcmp(&out[i], &in[0], 4), 0) << i;
    // 4x1 -> 2x1: columns (0,1) and (2,3) with quarter steps: samples 0,1 and 2,3.
    const uint8_t row[] = {0, 0, 0, 0, 100, 100, 100, 100, 200, 200, 200, 200, 40, 40, 40, 40};
    uint8_t two[8];
    GL_ResampleImage(row, 4, 1, two, 2, 1);
    // The two output texels are (0 + 100) / 2 = 50 and (200 + 40) / 2 = 120.
    EXPECT_EQ(two[0], 50);
    EXPECT_EQ(two[4], 120);
}

TEST(MipLevels, CountsAndBoxMeans)
{
    // The larger side decides the count, and halving drops the remainder: 320, 160, 80, 40, 20,
    // 10, 5, 2, 1 makes nine levels.
    EXPECT_EQ(GL_MipLevelCount(1, 1), 1);
    EXPECT_EQ(GL_MipLevelCount(4, 2), 3);
    EXPECT_EQ(GL_MipLevelCount(1024, 1024), 11);
    EXPECT_EQ(GL_MipLevelCount(320, 200), 9);
    // Powers of two: 2x2 -> 1x1 truncated mean.
    uint8_t px[16] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 4, 4, 4, 4};
    GL_MipLevel(px, 2, 2, false);
    // The exact mean is 1.75, so a rounding filter would give 2 here.
    EXPECT_EQ(px[0], 1);  // 7 >> 2
    // One texel wide: consecutive texels pair up, nothing read past the level.
    std::vector<uint8_t> col = {10, 10, 10, 10, 30, 30, 30, 30};
    GL_MipLevel(col.data(), 1, 2, false);
    EXPECT_EQ(col[0], 20);
    // One row: sent on unchanged.
    uint8_t line[8] = {10, 10, 10, 10, 30, 30, 30, 30};
    GL_MipLevel(line, 2, 1, false);
    // Averaging the pair would have given 20; the 10 shows that a level one row high is passed
    // through.
    EXPECT_EQ(line[0], 10);
    // Non-power-of-two 3x3 -> 1x1: texels (0,0),(1,0),(0,1),(1,1).
    std::vector<uint8_t> odd(9 * 4, 0);
    for (int i : {0, 1, 3, 4})
        odd[static_cast<size_t>(i) * 4] = 40;
    // Texel (2,0) lies in the odd third column, outside the four texels averaged. If it were taken
    // in, the result would move away from 40.
    odd[2 * 4] = 255;
    GL_MipLevel(odd.data(), 3, 3, true);
    EXPECT_EQ(odd[0], 40);
}

// Transparent texels keep alpha 0 but take a visible colour from beside them, so that filtering
// across the edge does not blend in the colour of the transparent entry.
TEST(ExpandPaletted, TransparentTexelsBorrowANeighbourColour)
{
    uint8_t pal[1024];
    for (int i = 0; i < 256; i++)
        pal[i * 4] = static_cast<uint8_t>(i), pal[i * 4 + 1] = 7, pal[i * 4 + 2] = 9, pal[i * 4 + 3] = 255;
    // Index 255 is the one transparent entry. Every entry's red equals its own index, so the red
    // of an output texel names the neighbour it was taken from.
    pal[255 * 4 + 3] = 0;
    struct Case {
        const char* what;
        std::vector<uint8_t> idx;
        int w, h;
        size_t texel;
        uint8_t want_red;
    };
    // The cases also fix the order of choice. In "below", texel 0 has 9 under it and 6 to its
    // right and must take 9, and in "above", texel 2 takes 5 rather than the 8 beside it. With no
    // opaque neighbour the red is 0, not 255.
    const Case cases[] = {
        {"above", {5, 6, 255, 8}, 2, 2, 2, 5},
        {"below", {255, 6, 9, 8}, 2, 2, 0, 9},
        {"left", {3, 255}, 2, 1, 1, 3},
        {"right", {255, 4}, 2, 1, 0, 4},
        {"all transparent", {255, 255, 255, 255}, 2, 2, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out(c.idx.size() * 4);
        GL_ExpandPaletted(c.idx.data(), c.w, c.h, pal, out.data());
        EXPECT_EQ(out[c.texel * 4], c.want_red) << c.what;
        EXPECT_EQ(out[c.texel * 4 + 3], 0) << c.what;
    }
}

TEST(ColourTables, GammaAndIntensity)
{
    uint8_t g[256], in[256];
    GL_BuildGammaTable(1.0f, g);
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(g[i], i);
    GL_BuildGammaTable(0.5f, g);
    EXPECT_EQ(g[0], 11);   // sqrt(0.5/255.5) * 255 + 0.5
    EXPECT_EQ(g[255], 255);
    // A gamma below 1 brightens the middle of the range, while 255 stays at the top.
    EXPECT_GT(g[64], 64);
    GL_BuildIntensityTable(2.0f, in);
    EXPECT_EQ(in[100], 200);
    // Twice 200 is 400, which is held at 255 instead of wrapping round to 144.
    EXPECT_EQ(in[200], 255);
    uint8_t px[4] = {100, 50, 10, 77};
    // The null second table means that only the intensity lookup is applied.
    GL_MapColourTables(px, 1, in, nullptr);
    EXPECT_EQ(px[0], 200);
    EXPECT_EQ(px[3], 77);  // alpha is never changed
}

// Random texels of every length around the sixteen-texel steps, against the texel-by-texel rule.
TEST(ColourTables, CopyAndMapInPlaceMatchTheTablePerTexel)
{
    std::mt19937 rng(7);
    uint8_t table[256];
    // The table runs downwards from 255 to 128 and maps only 170 to itself, so nearly any colour
    // byte that misses its lookup shows.
    for (int i = 0; i < 256; i++)
        table[i] = static_cast<uint8_t>(255 - i / 2);
    // 15, 16 and 17 lie around one step, 48 is three whole steps and 101 is six steps with five
    // texels left over. Zero texels must work too.
    for (size_t texels : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{48}, size_t{101}}) {
        for (bool opaque : {true, false}) {
            std::vector<uint8_t> src(texels * 4);
            for (size_t i = 0; i < src.size(); i++)
                src[i] = (i & 3) == 3 && opaque ? 255 : static_cast<uint8_t>(rng());
            // Starting from the source leaves the alpha bytes as they were, since the loop below
            // replaces only the three colour bytes.
            std::vector<uint8_t> want = src;
            uint8_t alpha = 255;
            for (size_t i = 0; i < texels; i++) {
                for (int k = 0; k < 3; k++)
                    want[i * 4 + k] = table[src[i * 4 + k]];
                // The bits of all alphas are ANDed, so the result is 255 only when every texel is
                // opaque. With no texels it stays 255, and the copy must return the same.
                alpha &= src[i * 4 + 3];
            }
            std::vector<uint8_t> copy(texels * 4);
            EXPECT_EQ(GL_CopyMapped(src.data(), copy.data(), texels, table), alpha) << texels;
            EXPECT_EQ(copy, want) << texels << (opaque ? " opaque" : " with alpha");
            // This overwrites src, so it has to come after the copy that reads it.
            GL_MapColourTables(src.data(), texels, table, nullptr);
            EXPECT_EQ(src, want) << texels;
        }
    }
}

// Each vector path the processor may be given, forced, against the scalar path on random
// texels of lengths around every vector step: colour tables (copied and in place) and mip means.
struct texel_path_case_t {
    texel_path_t path;
    const char* name;
};

// The forced path is state shared by the whole process. TearDown gives the choice back with -1,
// even when a failed assertion leaves a test early with a path still forced.
class TexelPaths : public testing::TestWithParam<texel_path_case_t> {
protected:
    void TearDown() override { GL_ForceTexelPath(-1); }
};

TEST_P(TexelPaths, MatchTheScalarPath)
{
    const texel_path_case_t& p = GetParam();
    // Forcing a path the processor lacks would run instructions it does not know, so such a case
    // is skipped and not failed.
    if (!GL_TexelPathAvailable(p.path))
        GTEST_SKIP() << "this processor has no " << p.name << ": its path cannot run here";
    uint8_t table[256];
    std::mt19937 rng(23);
    for (uint8_t& v : table)
        v = static_cast<uint8_t>(rng());
    // What one run produces on one path. The fields are compared one by one, so a failure tells
    // which operation went wrong.
    struct result_t {
        std::vector<uint8_t> copy, mapped, mips;
        uint8_t alpha;
    };
    // The texels depend only on the seed, so two calls with equal arguments under different forced
    // paths work on identical input.
    auto run = [&](size_t texels, bool opaque, unsigned seed) {
        std::mt19937 fill(seed);
        std::vector<uint8_t> src(texels * 4);
        for (size_t i = 0; i < src.size(); i++)
            src[i] = (i & 3) == 3 && opaque ? 255 : static_cast<uint8_t>(fill());
        result_t r;
        r.copy.resize(src.size());
        r.alpha = GL_CopyMapped(src.data(), r.copy.data(), texels, table);
        r.mapped = src;
        GL_MapColourTables(r.mapped.data(), texels, table, nullptr);
        // The same texels as a picture two rows high, and its mip level.
        r.mips = src;
        // An even count is treated as two rows: 40 texels become 20x2, whose next level is 10x1.
        // Odd counts skip the mip step, and r.mips stays a plain copy of the source that compares
        // equal.
        if (texels >= 2 && texels % 2 == 0) {
            GL_MipLevel(r.mips.data(), static_cast<int>(texels / 2), 2, false);
            // The level is written over the front of its own source, so what follows it is cut off
            // before the comparison: 40 texels leave 10 texels, or 40 bytes.
            r.mips.resize(texels / 4 * 4);
        }
        return r;
    };
    // The lengths sit on and beside several step widths, so whole steps, leftover texels and
    // inputs shorter than one step are all met.
    for (size_t texels : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{16}, size_t{17}, size_t{40},
                          size_t{64}, size_t{132}, size_t{1000}, size_t{4096}}) {
        for (bool opaque : {true, false}) {
            // Doubling the length and adding the flag gives each combination its own seed.
            unsigned seed = static_cast<unsigned>(texels * 2 + opaque);
            GL_ForceTexelPath(TEXEL_SCALAR);
            result_t plain = run(texels, opaque, seed);
            GL_ForceTexelPath(p.path);
            result_t vector = run(texels, opaque, seed);
            // The normal choice is restored before the expectations, so nothing after this point
            // depends on the forced path.
            GL_ForceTexelPath(-1);
            EXPECT_EQ(vector.alpha, plain.alpha) << texels;
            EXPECT_EQ(vector.copy, plain.copy) << texels;
            EXPECT_EQ(vector.mapped, plain.mapped) << texels;
            EXPECT_EQ(vector.mips, plain.mips) << texels;
        }
    }
}

// Random texels through the table on the path, copied and in place, against the scalar copy.
void ExpectTableLikeTheScalarPath(texel_path_t path, const uint8_t* table, size_t texels)
{
    // Seeding with the length makes a failure repeatable from the texel count in the trace alone.
    std::mt19937 fill(static_cast<unsigned>(texels));
    std::vector<uint8_t> src(texels * 4);
    for (uint8_t& v : src)
        v = static_cast<uint8_t>(fill());
    std::vector<uint8_t> plain(src.size()), vector(src.size());
    GL_ForceTexelPath(TEXEL_SCALAR);
    const uint8_t plain_alpha = GL_CopyMapped(src.data(), plain.data(), texels, table);
    GL_ForceTexelPath(path);
    const uint8_t vector_alpha = GL_CopyMapped(src.data(), vector.data(), texels, table);
    // The in-place call needs its own copy of the untouched source. Its result is held against the
    // scalar copy, so one reference serves both ways of mapping.
    std::vector<uint8_t> in_place = src;
    GL_MapColourTables(in_place.data(), texels, table, nullptr);
    GL_ForceTexelPath(-1);
    EXPECT_EQ(vector_alpha, plain_alpha);
    EXPECT_EQ(vector, plain);
    EXPECT_EQ(in_place, plain);
}

// Intensity tables of whole factors take their own way on some paths: each such table, and
// ones that differ from it in one entry, give what the scalar path gives.
TEST_P(TexelPaths, WholeFactorIntensityTablesMatchTheScalarPath)
{
    const texel_path_case_t& p = GetParam();
    if (!GL_TexelPathAvailable(p.path))
        GTEST_SKIP() << "this processor has no " << p.name << ": its path cannot run here";
    struct table_case_t {
        float intensity;
        int changed;   // entry set one below its value, or -1
    };
    // Entry 200 at factor 2 is already held at 255 and drops to 254; entry 40 at factor 3 drops
    // from 120 to 119. A path that took such a table for a plain multiplication would get those
    // bytes wrong.
    for (table_case_t t : {table_case_t{2, -1}, {3, -1}, {5, -1}, {8, -1}, {16, -1}, {2, 200}, {3, 40}, {1.5f, -1}}) {
        uint8_t table[256];
        GL_BuildIntensityTable(t.intensity, table);
        // The entry must not be 0, because an unsigned byte would wrap to 255 instead of going one
        // lower.
        if (t.changed >= 0)
            table[t.changed]--;
        for (size_t texels : {size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{33}, size_t{1000}}) {
            SCOPED_TRACE(testing::Message() << "intensity " << t.intensity << " changed " << t.changed << ", " << texels
                                            << " texels");
            ExpectTableLikeTheScalarPath(p.path, table, texels);
        }
    }
}

// Gamma tables, alone and after intensity as an upload combines them, and tables whose last
// entry repeats from some index on (the rows a lookup may leave out), whatever row that index
// falls in: every path gives the scalar path's texels.
TEST_P(TexelPaths, GammaTablesAndSaturatedTailsMatchTheScalarPath)
{
    const texel_path_case_t& p = GetParam();
    if (!GL_TexelPathAvailable(p.path))
        GTEST_SKIP() << "this processor has no " << p.name << ": its path cannot run here";
    struct table_case_t {
        std::string name;
        std::array<uint8_t, 256> table;
    };
    // Four gammas with seven intensities give 28 combined tables, and the made-up tails follow
    // them.
    std::vector<table_case_t> cases;
    for (float gamma : {0.5f, 0.8f, 1.3f, 2.2f}) {
        uint8_t g[256];
        GL_BuildGammaTable(gamma, g);
        // Higher factors reach 255 earlier and so leave longer constant tails: at 2 the tail
        // starts at index 128, at 17 already at index 15, since 15 * 17 = 255.
        for (float intensity : {1.0f, 1.5f, 2.0f, 3.0f, 4.0f, 9.0f, 17.0f}) {
            uint8_t in[256];
            GL_BuildIntensityTable(intensity, in);
            table_case_t c{"gamma " + std::to_string(gamma) + " intensity " + std::to_string(intensity), {}};
            // Intensity is looked up first and gamma is applied to its result. The other order
            // would give different tables.
            for (int i = 0; i < 256; i++)
                c.table[static_cast<size_t>(i)] = g[in[i]];
            cases.push_back(c);
        }
    }
    std::mt19937 rng(41);
    // Most starts lie on or beside a multiple of 16, where a row of the table could be dropped one
    // entry too early or too late. A start of 0 makes the whole table one value, and 255 leaves a
    // tail of a single entry.
    for (int tail : {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 200, 254, 255}) {
        table_case_t c{"tail from " + std::to_string(tail), {}};
        for (uint8_t& v : c.table)
            v = static_cast<uint8_t>(rng());
        for (int i = tail; i < 256; i++)
            c.table[static_cast<size_t>(i)] = c.table[255];
        // XOR with a value other than zero always changes the byte, so the entry before the tail
        // surely differs from it. Random filling alone could match by chance and start the run
        // earlier. A tail from 0 has no entry before it.
        if (tail > 0)   // the run starts exactly there
            c.table[static_cast<size_t>(tail - 1)] = static_cast<uint8_t>(c.table[255] ^ 0x5A);
        cases.push_back(c);
    }
    for (const table_case_t& c : cases) {
        for (size_t texels : {size_t{7}, size_t{8}, size_t{9}, size_t{33}, size_t{1000}}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << texels << " texels");
            ExpectTableLikeTheScalarPath(p.path, c.table.data(), texels);
        }
    }
}

// The scalar path is not listed because it is the reference for the others.
INSTANTIATE_TEST_SUITE_P(Forced, TexelPaths,
                         testing::Values(texel_path_case_t{TEXEL_SSE2, "SSE2"}, texel_path_case_t{TEXEL_AVX2, "AVX2"},
                                         texel_path_case_t{TEXEL_VBMI, "AVX-512 VBMI"},
                                         texel_path_case_t{TEXEL_AVX512BW, "AVX-512 BW"}),
                         [](const testing::TestParamInfo<texel_path_case_t>& info) {
                             // Test names may hold only letters and digits, so the display names
                             // with their hyphens and spaces cannot serve here. The last branch
                             // catches every other path, so a newly listed one needs its own
                             // branch or its name would clash with "Vbmi".
                             return std::string(info.param.path == TEXEL_SSE2       ? "Sse2"
                                                : info.param.path == TEXEL_AVX2     ? "Avx2"
                                                : info.param.path == TEXEL_AVX512BW ? "Avx512bw"
                                                                                    : "Vbmi");
                         });

// The one-pass copy with the next level on every path the processor has, the scalar one
// included, against the scalar copy and then its mip level: pictures with odd sides, with and
// without a table, opaque and not.
TEST(MipLevels, CopyWithNextLevelMatchesCopyThenMipLevel)
{
    uint8_t table[256];
    std::mt19937 rng(31);
    for (uint8_t& v : table)
        v = static_cast<uint8_t>(rng());
    // Both sides are at least 2, so the next level always has texels. Odd sides check that the
    // last column or row is left out: 17x5 gives 8x2.
    const int sizes[][2] = {{2, 2}, {3, 2}, {2, 3}, {17, 5}, {33, 4}, {64, 64}, {100, 7}, {130, 3}};
    for (texel_path_t path : {TEXEL_SCALAR, TEXEL_SSE2, TEXEL_AVX2, TEXEL_VBMI, TEXEL_AVX512BW}) {
        if (!GL_TexelPathAvailable(path))
            continue;
        for (const auto& size : sizes) {
            const int w = size[0], h = size[1];
            const size_t texels = static_cast<size_t>(w) * h, next = static_cast<size_t>(w / 2) * (h / 2) * 4;
            for (bool opaque : {true, false}) {
                std::vector<uint8_t> src(texels * 4);
                for (size_t i = 0; i < src.size(); i++)
                    src[i] = (i & 3) == 3 && opaque ? 255 : static_cast<uint8_t>(rng());
                // The null entry stands for a copy without a table. The casts give both entries
                // one type, which the list needs.
                for (const uint8_t* t : {static_cast<const uint8_t*>(table), static_cast<const uint8_t*>(nullptr)}) {
                    GL_ForceTexelPath(TEXEL_SCALAR);
                    std::vector<uint8_t> want = src;
                    // The expected alpha is worked out here and not taken from GL_CopyMapped,
                    // which is not called when there is no table.
                    uint8_t want_alpha = 255;
                    for (size_t i = 0; i < texels; i++)
                        want_alpha &= src[i * 4 + 3];
                    if (t)
                        GL_CopyMapped(src.data(), want.data(), texels, t);
                    // The next level is made from the mapped texels, not from the source: the
                    // lookup comes first and the averaging second. Doing it the other way round
                    // would change the rounding.
                    std::vector<uint8_t> want_next = want;
                    GL_MipLevel(want_next.data(), w, h, false);
                    want_next.resize(next);
                    GL_ForceTexelPath(path);
                    // Without a table no copy is asked for: the vector stays empty and null is
                    // passed for it, while the alpha and the next level are still checked.
                    std::vector<uint8_t> copy(t ? texels * 4 : 0), level(next);
                    const uint8_t alpha = GL_CopyWithNextLevel(src.data(), t ? copy.data() : nullptr, w, h, t, level.data());
                    GL_ForceTexelPath(-1);
                    const std::string what =
                        std::to_string(path) + ": " + std::to_string(w) + "x" + std::to_string(h) + (t ? " mapped" : " plain");
                    EXPECT_EQ(alpha, want_alpha) << what;
                    if (t) {
                        EXPECT_EQ(copy, want) << what;
                    }
                    EXPECT_EQ(level, want_next) << what;
                }
            }
        }
    }
}

TEST(MipLevels, PowerOfTwoLevelsAreExactMeansOfRandomTexels)
{
    std::mt19937 rng(11);
    // All sides are powers of two and at least 2, so each output texel has a full block of four
    // below it.
    const int sizes[][2] = {{2, 2}, {4, 4}, {8, 2}, {16, 16}, {64, 8}, {2, 64}, {128, 4}};
    for (const auto& size : sizes) {
        const int w = size[0], h = size[1];
        std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
        for (uint8_t& v : px)
            v = static_cast<uint8_t>(rng());
        // The expected level is computed in full before GL_MipLevel runs, because that call
        // overwrites px.
        std::vector<uint8_t> want(static_cast<size_t>(w / 2) * (h / 2) * 4);
        auto at = [&](int x, int y, int k) { return px[(static_cast<size_t>(y) * w + x) * 4 + k]; };
        for (int y = 0; y < h / 2; y++)
            for (int x = 0; x < w / 2; x++)
                for (int k = 0; k < 4; k++)
                    want[(static_cast<size_t>(y) * (w / 2) + x) * 4 + k] = static_cast<uint8_t>(
                        (at(2 * x, 2 * y, k) + at(2 * x + 1, 2 * y, k) + at(2 * x, 2 * y + 1, k) + at(2 * x + 1, 2 * y + 1, k)) >> 2);
        GL_MipLevel(px.data(), w, h, false);
        // Only the front of px holds the new level, so the comparison covers just as many bytes as
        // the expected one has.
        EXPECT_TRUE(std::equal(want.begin(), want.end(), px.begin())) << w << "x" << h;
    }
}

TEST(ImageList, WallsCountTheirMipsAsFivePointTwo)
{
    // 64 * 64 * 5.2 is 21299.2, cut to 21299 for the wall. The picture has no mips and counts its
    // plain 1024 texels.
    EXPECT_EQ(Image_ListTexels(IK_WALL, 64, 64) + Image_ListTexels(IK_PIC, 32, 32), 21299 + 1024);
    EXPECT_EQ(Image_KindLetter(IK_SKIN), 'M');
    EXPECT_EQ(Image_KindLetter(IK_SPRITE), 'S');
    EXPECT_EQ(Image_KindLetter(IK_WALL), 'W');
    EXPECT_EQ(Image_KindLetter(IK_PIC), 'P');
    // Kinds without a letter of their own, such as the sky, show a blank.
    EXPECT_EQ(Image_KindLetter(IK_SKY), ' ');
}

// The last argument of GL_PbrDownsample picks the filter. The same 2x2 input can therefore give
// different results, as the data and detail cases show.
TEST(MaterialMaps, MipFiltersPerKind)
{
    // Water normals pointing opposite ways: the mean vanishes and alpha keeps 1.
    const uint8_t up = 255, down = 0;
    uint8_t water[16] = {128, 128, up, 255, 128, 128, down, 255, 128, 128, up, 255, 128, 128, down, 255};
    uint8_t out[4];
    GL_PbrDownsample(water, 2, 2, out, 5);
    EXPECT_EQ(out[3], 1);
    // Colour: the sRGB-correct mean of black and white is brighter than the byte mean.
    uint8_t colour[16] = {0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255};
    GL_PbrDownsample(colour, 2, 2, out, 1);
    // Half of full light is about 0.735 in sRGB, and 0.735 * 255 rounds to 188. Averaging the
    // bytes directly would give about 127.
    EXPECT_EQ(out[0], 188);
    // Data: rounded box mean.
    uint8_t data[16] = {1, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0};
    GL_PbrDownsample(data, 2, 2, out, 3);
    // The mean of 1, 2, 2 and 2 is 1.75, rounded to 2.
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[3], 0);
    // Detail: dithered mean, alpha 255.
    GL_PbrDownsample(data, 2, 2, out, 7);
    // These are the same texels that the data filter rounds to 2; here the dither leaves 1 for
    // this position.
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[3], 255);
    // Normal: equal normals keep their direction.
    uint8_t normal[16] = {128, 128, 255, 0, 128, 128, 255, 0, 128, 128, 255, 0, 128, 128, 255, 0};
    GL_PbrDownsample(normal, 2, 2, out, 2);
    EXPECT_EQ(out[2], 255);
    // Two black and two white texels average to one half.
    EXPECT_NEAR(GL_MeanLuminance(colour, 2, 2), 0.5f, 1e-6);
}

TEST(BuiltinImages, NoTextureTilesItsCornerAndParticleIsADot)
{
    // Both pictures are 8x8 texels of four bytes, which makes 256.
    uint8_t nt[256], pt[256];
    R_BuildNoTexturePixels(nt);
    R_BuildParticlePixels(pt);
    auto texel = [](const uint8_t* p, int row, int col) { return p + (row * 8 + col) * 4; };
    for (int row = 0; row < 8; row++)
        for (int col = 0; col < 8; col++) {
            // Masking with 3 folds the position into the top left 4x4 corner, so the picture must
            // be that corner repeated four times.
            EXPECT_EQ(std::memcmp(texel(nt, row, col), texel(nt, row & 3, col & 3), 4), 0) << row << "," << col;
            EXPECT_EQ(texel(nt, row, col)[3], 255);
            // The particle is full red everywhere, even where it is transparent, so its shape lies
            // in the alpha alone and no dark rim is filtered in.
            EXPECT_EQ(texel(pt, row, col)[0], 255);
        }
    EXPECT_EQ(texel(nt, 2, 1)[0], 255);  // set cells: (1, 2..3), (2, 1..3), (3, 1..3)
    EXPECT_EQ(texel(nt, 1, 1)[0], 0);
    EXPECT_EQ(texel(nt, 0, 0)[0], 0);
    for (auto [r, c] : {std::pair{0, 0}, {0, 7}, {7, 0}, {7, 7}})
        EXPECT_EQ(texel(pt, r, c)[3], 0);
    EXPECT_EQ(texel(pt, 2, 2)[3], 255);
}

}  // namespace
