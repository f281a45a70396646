// Shared helper library: direction and angle conversion, plane tests and lengths.
#include <gtest/gtest.h>

#include "shared/shared.h"

namespace {
// Checks the shared vector and plane helpers on small cases that can be worked out by hand. The
// tests share no state and can run in any order. Computed angles and axes are mostly compared with
// a tolerance, while plane side codes must match exactly.
TEST(SharedVector, DirectionToAngles)
{
    struct row_t {
        float dir[3];
        float angles[3];
    };
    // Yaw wraps into positive degrees, so -y gives 270. Pitch wraps the same way and is then
    // negated: {1, 0, -1} slopes 45 degrees down, which becomes 315 and is expected as -315.
    const row_t rows[] = {
        {{0, 0, -1}, {-270, 0, 0}},
        {{0, 0, 1}, {-90, 0, 0}},
        {{1, 1, 0}, {0, 45, 0}},
        {{-1, 0, 0}, {0, 180, 0}},
        {{0, -1, 0}, {0, 270, 0}},
        {{1, 0, -1}, {-315, 0, 0}},
    };
    for (const row_t& row : rows) {
        vec3_t angles;
        Vec3_DirectionToAngles(row.dir, angles);
        for (int i = 0; i < 3; i++) EXPECT_NEAR(angles[i], row.angles[i], 1e-4) << row.dir[0] << row.dir[1] << row.dir[2];
    }
}

TEST(SharedVector, AnglesToAxesIsOrthonormalAndOptional)
{
    const vec3_t angles = {30, 60, 10};
    vec3_t f, r, u;
    Vec3_AnglesToAxes(angles, f, r, u);
    EXPECT_NEAR(Vec3_Dot(f, r), 0, 1e-6);
    EXPECT_NEAR(Vec3_Dot(f, u), 0, 1e-6);
    EXPECT_NEAR(Vec3_Magnitude(f), 1, 1e-6);
    vec3_t only_up;
    Vec3_AnglesToAxes(angles, nullptr, nullptr, only_up);
    // Exact equality, because leaving out the other two outputs must not change how up is
    // computed.
    for (int i = 0; i < 3; i++) EXPECT_EQ(only_up[i], u[i]);
    const vec3_t zero = {0, 0, 0};
    Vec3_AnglesToAxes(zero, f, r, u);
    EXPECT_FLOAT_EQ(f[0], 1);
    EXPECT_FLOAT_EQ(r[1], -1);   // right points down -y at yaw 0
    EXPECT_FLOAT_EQ(u[2], 1);
}

TEST(SharedVector, PlaneClassifiesBoxes)
{
    plane_t plane{};
    plane.normal[2] = 1;
    plane.dist = 10;
    plane.type = 2;
    const vec3_t touching_min = {0, 0, 10}, touching_max = {5, 5, 20};
    // 1 means in front, 2 behind and 3 both; a face lying exactly on the plane does not make the
    // box cross it.
    EXPECT_EQ(Plane_ClassifyBox(touching_min, touching_max, &plane), 1);
    const vec3_t across_min = {0, 0, 0}, across_max = {5, 5, 20};
    EXPECT_EQ(Plane_ClassifyBox(across_min, across_max, &plane), 3);
    const vec3_t behind_min = {0, 0, 0}, behind_max = {5, 5, 9};
    EXPECT_EQ(Plane_ClassifyBox(behind_min, behind_max, &plane), 2);

    plane_t flipped{};
    flipped.normal[0] = -1;
    flipped.dist = -4;   // in front means x <= 4
    flipped.signbits = 1;
    const vec3_t front_min = {0, 0, 0}, front_max = {4, 1, 1};
    EXPECT_EQ(Plane_ClassifyBox(front_min, front_max, &flipped), 1);
}

TEST(SharedVector, MakeUnitReturnsLengthAndKeepsZero)
{
    vec3_t v = {3, 0, 4};
    EXPECT_FLOAT_EQ(Vec3_MakeUnit(v), 5);
    EXPECT_FLOAT_EQ(v[0], 0.6f);
    EXPECT_FLOAT_EQ(v[2], 0.8f);
    vec3_t zero = {0, 0, 0};
    // Dividing by a zero length would give NaN, so the vector must stay as it was.
    EXPECT_EQ(Vec3_MakeUnit(zero), 0);
    EXPECT_EQ(zero[0], 0);
}
}  // namespace
