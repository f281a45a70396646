// Texture clarity: cvar ranges and refusals, blur radius, and texels it must leave alone.
#include "renderer/image/r_clarity.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ClarityCvars, RangesAndRefusalText)
{
    struct Case {
        // Index into kClarityCvars, which also supplies the name the refusal must quote.
        int which;
        const char* text;
        bool ok;
    };
    // A trailing space is accepted ("1.5 ") but a trailing letter is not ("1x"). "nan" needs its
    // own case because it compares false against both ends of a range.
    const Case cases[] = {
        {0, "1.4", true}, {0, "4", true}, {0, "5", false}, {0, "-0.1", false}, {1, "1.5 ", true},
        {1, "wide", false}, {1, "0.4", false}, {2, "0", true}, {3, "0.009", false}, {3, "1", true},
        {0, "", false}, {0, "nan", false}, {0, "1x", false},
    };
    for (const Case& c : cases) {
        // A refusal must leave this value untouched. 0.25 is exact in binary, so it can be
        // compared with == and prints as "0.25" in the message.
        float value = 0.25f;
        std::string message;
        EXPECT_EQ(Clarity_CheckValue(c.which, c.text, &value, &message), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_EQ(value, 0.25f);
            EXPECT_NE(message.find(std::string(kClarityCvars[c.which].name) + " \"" + c.text + "\" rejected: "), std::string::npos);
            EXPECT_NE(message.find("; keeping 0.25\n"), std::string::npos) << message;
        }
    }
    float kept = 0;
    std::string message;
    EXPECT_FALSE(Clarity_CheckValue(0, "5", &kept, &message));
    EXPECT_EQ(message, "gl_tex_clarity \"5\" rejected: a number from 0 (off) to 4 (the strength of the local "
                       "contrast; 1.4 is the preset); keeping 0\n");
}

TEST(ClarityFilter, BlurRadiusHasAMinimum)
{
    // The third argument is a floor. The results fit a sixteenth of the longer side: 16 / 16 = 1
    // is raised to 2, and 256 x 64 gives 16, where the shorter side would give only 8.
    EXPECT_EQ(Clarity_BlurRadius(16, 16, 2), 2);
    EXPECT_EQ(Clarity_BlurRadius(256, 256, 2), 16);
    EXPECT_EQ(Clarity_BlurRadius(256, 64, 8), 16);
}

TEST(ClarityFilter, BlurWrapsAndKeepsTheMean)
{
    std::vector<float> v(5 * 3, 0);
    // All the weight sits in a corner, so a blur that dropped or clamped samples at the border
    // would change the sum.
    v[0] = 15;
    std::vector<float> line(5);
    GL_BoxBlur3(v.data(), 5, 3, 7, line.data());  // radius above the side: wrapped repeats
    double sum = 0;
    for (float f : v)
        sum += f;
    EXPECT_NEAR(sum, 15.0, 1e-4);
}

TEST(ClarityFilter, LeavesUniformAndTransparentTexels)
{
    // The first field is 4, the top of the range gl_tex_clarity accepts, so texels that must hold
    // still are tried at full strength.
    clarity_settings_t strong{4, 2, 4, 0.06f};
    std::vector<uint8_t> flat(32 * 32 * 4);
    for (size_t i = 0; i < flat.size(); i += 4)
        flat[i] = 90, flat[i + 1] = 140, flat[i + 2] = 30, flat[i + 3] = 255;
    std::vector<uint8_t> pic = flat;
    // The result is 1 although no texel changes: it doesn't report a difference in the picture.
    EXPECT_EQ(GL_ApplyClarity(pic.data(), 32, 32, strong), 1);
    EXPECT_EQ(pic, flat);

    // A checker with transparent holes: the holes keep their colour; black and white stay put.
    std::vector<uint8_t> ck(16 * 16 * 4);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            uint8_t* p = &ck[(static_cast<size_t>(y) * 16 + x) * 4];
            uint8_t v = ((x + y) & 1) ? 255 : 0;
            p[0] = p[1] = p[2] = v;
            // Columns 0, 5, 10 and 15 become holes, in a colour found nowhere else in the picture.
            p[3] = (x % 5 == 0) ? 0 : 255;
            if (p[3] == 0)
                p[0] = 77, p[1] = 66, p[2] = 55;
        }
    std::vector<uint8_t> before = ck;
    EXPECT_EQ(GL_ApplyClarity(ck.data(), 16, 16, strong), 1);
    for (size_t i = 0; i < ck.size(); i += 4) {
        EXPECT_EQ(ck[i + 3], before[i + 3]);
        // Holes match by alpha and opaque texels by a red of 0 or 255, so the whole picture is
        // compared.
        if (before[i + 3] == 0 || before[i] == 0 || before[i] == 255) {
            EXPECT_EQ(std::vector<uint8_t>(ck.begin() + i, ck.begin() + i + 3),
                      std::vector<uint8_t>(before.begin() + i, before.begin() + i + 3)) << i / 4;
        }
    }

    // A soft edge gains contrast.
    std::vector<uint8_t> edge(16 * 16 * 4);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            uint8_t* p = &edge[(static_cast<size_t>(y) * 16 + x) * 4];
            // Mid greys leave room to move both ways: column 7 must fall below 100 and column 8
            // rise above 140.
            p[0] = p[1] = p[2] = x < 8 ? 100 : 140;
            p[3] = 255;
        }
    clarity_settings_t preset{1.4f, 2, 0.5f, 0.06f};
    EXPECT_EQ(GL_ApplyClarity(edge.data(), 16, 16, preset), 1);
    EXPECT_LT(edge[(8 * 16 + 7) * 4], 100);
    EXPECT_GT(edge[(8 * 16 + 8) * 4], 140);
    // Strength 0 makes the call return 0 instead of 1.
    clarity_settings_t off{0, 2, 0.5f, 0.06f};
    EXPECT_EQ(GL_ApplyClarity(edge.data(), 16, 16, off), 0);
}

}  // namespace
