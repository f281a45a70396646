// Vector helpers of the shared library: direction and angle conversion, the box-against-plane
// test, lengths and normalisation.
#include <cmath>

#include "shared/shared.h"

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr float kDegToRad = static_cast<float>(kPi / 180.0);
constexpr float kRadToDeg = static_cast<float>(180.0 / kPi);

// Sines and cosines of the last angles turned into axes; main thread only.
float sin_pitch, cos_pitch, sin_yaw, cos_yaw, sin_roll, cos_roll;
}  // namespace

// Writes pitch, yaw and roll in degrees. Pitch is negated, so looking up is negative: (0, 0, 1)
// gives -90 and (0, 0, -1) gives -270. Roll cannot be told from a direction and is always 0.
void Vec3_DirectionToAngles(const vec3_t d, vec3_t angles)
{
    float yaw;
    float pitch;
    // A vertical direction has no heading, so yaw is set to 0; the zero vector also lands here and
    // gets a pitch of -270.
    if (d[0] == 0 && d[1] == 0) {
        yaw = 0;
        pitch = d[2] > 0 ? 90.0f : 270.0f;
    } else {
        yaw = std::atan2(d[1], d[0]) * kRadToDeg;
        // atan2 yields -180 to 180; this moves yaw to the range from 0 up, so (0, -1, 0) gives 270
        // rather than -90.
        if (yaw < 0) yaw += 360;
        float forward = std::sqrt(d[0] * d[0] + d[1] * d[1]);
        pitch = std::atan2(d[2], forward) * kRadToDeg;
        if (pitch < 0) pitch += 360;
    }
    angles[0] = -pitch;
    angles[1] = yaw;
    angles[2] = 0;
}

// An axis the caller does not need may be null. All angles are read before anything is written.
// Zero angles give forward (1, 0, 0), right (0, -1, 0) and up (0, 0, 1).
void Vec3_AnglesToAxes(const vec3_t angles, vec3_t forward, vec3_t right, vec3_t up)
{
    float a = angles[1] * kDegToRad;
    sin_yaw = std::sin(a);
    cos_yaw = std::cos(a);
    a = angles[0] * kDegToRad;
    sin_pitch = std::sin(a);
    cos_pitch = std::cos(a);
    a = angles[2] * kDegToRad;
    sin_roll = std::sin(a);
    cos_roll = std::cos(a);

    if (forward) {
        forward[0] = cos_pitch * cos_yaw;
        forward[1] = cos_pitch * sin_yaw;
        forward[2] = -sin_pitch;
    }
    if (right) {
        right[0] = -sin_roll * sin_pitch * cos_yaw + cos_roll * sin_yaw;
        right[1] = -sin_roll * sin_pitch * sin_yaw - cos_roll * cos_yaw;
        right[2] = -sin_roll * cos_pitch;
    }
    if (up) {
        up[0] = cos_roll * sin_pitch * cos_yaw + sin_roll * sin_yaw;
        up[1] = cos_roll * sin_pitch * sin_yaw - sin_roll * cos_yaw;
        up[2] = cos_roll * cos_pitch;
    }
}

// Returns 1 for a box in front, 2 for one behind and 3 for one that the plane cuts. Bit i of
// signbits must be set when normal[i] is negative, or the wrong corners are picked.
int Plane_ClassifyBox(const vec3_t mins, const vec3_t maxs, const plane_t* plane)
{
    // Corner 1 lies farthest along the normal, corner 2 nearest.
    vec3_t far_corner;
    vec3_t near_corner;
    for (int i = 0; i < 3; i++) {
        if (plane->signbits & (1 << i)) {
            far_corner[i] = mins[i];
            near_corner[i] = maxs[i];
        } else {
            far_corner[i] = maxs[i];
            near_corner[i] = mins[i];
        }
    }
    float dist1 = Vec3_Dot(plane->normal, far_corner);
    float dist2 = Vec3_Dot(plane->normal, near_corner);
    int sides = 0;
    // With normal (0, 0, 1), dist 0 and a box from z -8 to 24, the distances are 24 and -8 and the
    // result is 3. A box that only touches the plane counts as 1 from the front but 3 from behind.
    if (dist1 >= plane->dist) sides = 1;
    if (dist2 < plane->dist) sides |= 2;
    return sides;
}

// Scales v in place and returns its former length: (3, 4, 0) becomes (0.6, 0.8, 0) and returns 5.
// A zero vector stays as it is and returns 0.
vec_t Vec3_MakeUnit(vec3_t v)
{
    float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length != 0) {
        float inverse = 1.0f / length;
        v[0] *= inverse;
        v[1] *= inverse;
        v[2] *= inverse;
    }
    return length;
}

vec_t Vec3_Magnitude(const vec3_t v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
