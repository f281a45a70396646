// GL matrix mirror: the exact right-angle rotations, the stack limits, the blend and fog
// state, and random matrix sequences checked against the driver (llvmpipe).
#include <gtest/gtest.h>

#include <random>

#include "tests/renderer/gl_context.h"

namespace {

// Compares with ==, so no tolerance is allowed, though -0 still passes for 0. It reads as many
// floats from got as the list holds, so got must point to at least that many; for a matrix the
// index printed on a failure is the column-major element.
void ExpectExact(const float* got, std::initializer_list<float> want)
{
    int i = 0;
    for (float w : want) {
        EXPECT_EQ(got[i], w) << "element " << i;
        i++;
    }
}

}  // namespace

TEST(GLMirrorMath, RightAnglesAreExact)
{
    struct Case {
        double angle, x, y, z;
        std::initializer_list<float> expect;
    };
    // Column-major matrices: for 90 degrees about z the first column is (0, 1, 0, 0), so x goes to
    // y. 450 must come out exactly as 90 does, -90 checks the sign, and the axis (0, 2, 0) has to
    // be brought to unit length first, or the 180-degree matrix would not hold plain -1 and 1.
    const Case cases[] = {
        {90, 0, 0, 1, {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {450, 0, 0, 1, {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {-90, 1, 0, 0, {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1}},
        {180, 0, 2, 0, {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1}},
        {33, 0, 0, 0, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},   // zero axis: unchanged
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.angle);
        float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        GLM_RotateMatrix(m, c.angle, c.x, c.y, c.z);
        ExpectExact(m, c.expect);
    }
}

TEST_F(GLTest, MirrorFollowsModesStacksBlendAndFog)
{
    gl.glMatrixMode(GL_TEXTURE);
    gl.glTranslatef(1, 2, 3);
    ExpectExact(GLM_Top(GLM_TEXTURE), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1});
    ExpectExact(GLM_Top(GLM_MODELVIEW), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    gl.glMatrixMode(GL_COLOR);   // any other mode selects the modelview stack
    EXPECT_EQ(glm.mode, GLM_MODELVIEW);
    gl.glMatrixMode(GL_MODELVIEW);

    // GLM_STACK_DEPTH - 1 is the deepest index, since the depth counts from 0. The 33 pushes reach
    // it only while GLM_STACK_DEPTH is at most 34, and the 40 pops outnumber them so that the
    // mirror has to stop at 0.
    for (int i = 0; i < 33; i++) gl.glPushMatrix();
    EXPECT_EQ(glm.depth[GLM_MODELVIEW], GLM_STACK_DEPTH - 1);
    for (int i = 0; i < 40; i++) gl.glPopMatrix();
    EXPECT_EQ(glm.depth[GLM_MODELVIEW], 0);
    while (gl.glGetError() != GL_NO_ERROR) {}   // the driver reports its own stack errors

    gl.glEnable(GL_FOG);
    gl.glEnable(GL_BLEND);
    EXPECT_EQ(glm.fog, 1);
    gl.glDisable(GL_BLEND);
    EXPECT_EQ(glm.fog, 1);
    gl.glDisable(GL_FOG);
    EXPECT_EQ(glm.fog, 0);
    const float colour[4] = {0.25f, 0.5f, 0.75f, 1};
    const float density = 0.3f;
    // A density is a single float. Were the parameter name not looked at first, four floats would
    // be read through this pointer and the colour would change.
    gl.glFogfv(GL_FOG_DENSITY, &density);
    ExpectExact(glm.fog_colour, {0, 0, 0, 0});
    gl.glFogfv(GL_FOG_COLOR, colour);
    ExpectExact(glm.fog_colour, {0.25f, 0.5f, 0.75f, 1});
    EXPECT_EQ(glm.blend_src, static_cast<GLenum>(GL_ONE));
    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(glm.blend_src, static_cast<GLenum>(GL_SRC_ALPHA));
    EXPECT_EQ(glm.blend_dst, static_cast<GLenum>(GL_ONE_MINUS_SRC_ALPHA));
    GLint src = 0;
    gl.glGetIntegerv(GL_BLEND_SRC, &src);
    EXPECT_EQ(src, GL_SRC_ALPHA);   // and the driver got the call
}

TEST_F(GLTest, MirrorAgreesWithTheDriverAfterRandomSequences)
{
    std::mt19937 random(24);
    std::uniform_real_distribution<double> value(-2, 2);
    std::uniform_real_distribution<double> angle(-720, 720);
    // These two lists follow the mirror's own stack numbers: the same index picks the GL mode, the
    // driver query, glm.depth and GLM_Top, so all of them have to stay in one order.
    const GLenum modes[] = {GL_MODELVIEW, GL_PROJECTION, GL_TEXTURE};
    const GLenum queries[] = {GL_MODELVIEW_MATRIX, GL_PROJECTION_MATRIX, GL_TEXTURE_MATRIX};
    GLint limits[3];
    gl.glGetIntegerv(GL_MAX_MODELVIEW_STACK_DEPTH, &limits[0]);
    gl.glGetIntegerv(GL_MAX_PROJECTION_STACK_DEPTH, &limits[1]);
    gl.glGetIntegerv(GL_MAX_TEXTURE_STACK_DEPTH, &limits[2]);

    for (int round = 0; round < 40; round++) {
        for (int step = 0; step < 60; step++) {
            const int mode = static_cast<int>(random() % 3);
            gl.glMatrixMode(modes[mode]);
            double m[16];
            for (double& e : m) e = value(random);
            switch (random() % 13) {
            case 0: gl.glLoadIdentity(); break;
            case 1: gl.glTranslatef(static_cast<float>(value(random)), static_cast<float>(value(random)), 1); break;
            case 2: gl.glTranslated(value(random), value(random), value(random)); break;
            case 3: gl.glRotatef(static_cast<float>(angle(random)), 0.3f, -0.4f, 0.8f); break;
            case 4: gl.glRotated(90.0 * static_cast<int>(random() % 8), 0, 0, 1); break;
            case 5: gl.glScalef(1.5f, static_cast<float>(value(random)), 0.5f); break;
            case 6: gl.glScaled(value(random), 0.75, 1.25); break;
            case 7: gl.glFrustum(-1, 1, -0.75, 0.75, 4, 4096); break;
            case 8: gl.glOrtho(0, 640, 480, 0, -99999, 99999); break;
            case 9:
                // A push goes through only when driver and mirror both have room. If one took it
                // and the other did not, the two stacks would hold different matrices from then
                // on.
                if (glm.depth[mode] < limits[mode] - 1 && glm.depth[mode] < GLM_STACK_DEPTH - 1) gl.glPushMatrix();
                break;
            case 10:
                if (glm.depth[mode] > 0) gl.glPopMatrix();
                break;
            case 11: gl.glMultMatrixd(m); break;
            case 12: {
                float f[16];
                for (int i = 0; i < 16; i++) f[i] = static_cast<float>(m[i] * 0.5);
                if (random() % 2)
                    gl.glLoadMatrixf(f);
                else
                    gl.glMultMatrixf(f);
                break;
            }
            }
            // Keep the numbers in a range where float rounding stays far below the tolerance.
            for (int i = 0; i < 3; i++) {
                float* top = GLM_Top(i);
                float largest = 0;
                for (int e = 0; e < 16; e++) largest = std::max(largest, std::abs(top[e]));
                // The reset goes through gl, so mirror and driver both get it. It leaves another
                // matrix mode selected, which does no harm because each step sets its mode first.
                if (largest > 8) {
                    gl.glMatrixMode(modes[i]);
                    gl.glLoadIdentity();
                }
            }
        }
        // The stacks carry over from round to round, so a difference would spread into the later
        // rounds; the assertion ends the test at the first one.
        for (int i = 0; i < 3; i++) {
            float driver[16];
            gl.glGetFloatv(queries[i], driver);
            for (int e = 0; e < 16; e++)
                ASSERT_NEAR(GLM_Top(i)[e], driver[e], 1e-5) << "round " << round << " stack " << i << " element " << e;
        }
        ASSERT_EQ(gl.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}
