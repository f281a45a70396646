// Vector, angle and text helpers that only the game module has.
#include <cmath>
#include <cstring>

#include "game/g_local.h"

// The two tests are independent, so a first point can set both sides of an inverted box: mins 999
// and maxs -999 with point 5 become 5 and 5.
void Vec3_GrowBounds(const vec3_t point, vec3_t mins, vec3_t maxs)
{
    for (int i = 0; i < 3; i++) {
        if (point[i] < mins[i])
            mins[i] = point[i];
        if (point[i] > maxs[i])
            maxs[i] = point[i];
    }
}

// Signed shortest turn from a to b: 350 to 10 gives -340, b becomes 370 and the result is 20. It
// wraps once, so the inputs must not be several turns apart.
float Angle_Difference(float a, float b)
{
    if (b - a > 180.0f)
        b -= 360.0f;
    else if (b - a < -180.0f)
        b += 360.0f;
    return b - a;
}

// Takes the axis along which v is smallest, removes the part lying along v and normalises the
// rest: (0,0,1) gives (1,0,0).
void Vec3_AnyPerpendicular(vec3_t out, const vec3_t v)
{
    int pos = 0;
    float smallest = 1.0f;
    for (int i = 0; i < 3; i++) {
        if (std::fabs(v[i]) < smallest) {
            pos = i;
            smallest = std::fabs(v[i]);
        }
    }
    vec3_t axis = {0, 0, 0};
    axis[pos] = 1.0f;
    float denom = Vec3_Dot(v, v);
    // A zero vector would divide by zero below; the x axis is returned instead.
    if (denom == 0.0f) {
        Vec3_Copy(axis, out);
        return;
    }
    float d = Vec3_Dot(v, axis) / denom;
    for (int i = 0; i < 3; i++)
        out[i] = axis[i] - d * v[i];
    Vec3_MakeUnit(out);
}

// Writes out while still reading the inputs, so out must not be a or b.
void Mat3_Multiply(const float a[3][3], const float b[3][3], float out[3][3])
{
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
}

// The axis must have unit length. Building in a temporary lets out be the same vector as point.
void Vec3_RotateAboutAxis(vec3_t out, const vec3_t axis, const vec3_t point, float degrees)
{
    double r = degrees * M_PI / 180.0;
    float c = static_cast<float>(std::cos(r));
    float s = static_cast<float>(std::sin(r));
    vec3_t cross;
    Vec3_Cross(axis, point, cross);
    float along = Vec3_Dot(axis, point) * (1.0f - c);
    vec3_t result;
    for (int i = 0; i < 3; i++)
        result[i] = point[i] * c + cross[i] * s + axis[i] * along;
    Vec3_Copy(result, out);
}

int Vec3_Equal(const vec3_t a, const vec3_t b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

float Vec3_Distance(const vec3_t a, const vec3_t b)
{
    vec3_t d;
    Vec3_Subtract(a, b, d);
    return Vec3_Magnitude(d);
}

void Vec3_AddScaled(const vec3_t a, float scale, const vec3_t b, vec3_t out) { Vec3_MA(a, scale, b, out); }

// With a zero-length source dst is not written; callers can tell by the returned 0.
float Vec3_UnitCopy(const vec3_t src, vec3_t dst)
{
    float length = Vec3_Magnitude(src);
    if (length != 0.0f) {
        float inv = 1.0f / length;
        Vec3_Scale(src, inv, dst);
    }
    return length;
}

// The mask wraps whole turns and negatives: -90 becomes step 49152, which is 270.
float Angle_Quantize16(float angle)
{
    auto steps = static_cast<uint16_t>(static_cast<int64_t>(angle * 65536.0f / 360.0f) & 0xffff);
    return steps * (360.0f / 65536.0f);
}

int Info_UserinfoValid(const char* userinfo)
{
    if (std::strchr(userinfo, '"') || std::strchr(userinfo, ';'))
        return 0;
    const char* skin = Info_Lookup(userinfo, "skin");
    // The skin needs a non-empty part before its last slash and exactly 11 characters after it.
    const char* slash = std::strrchr(skin, '/');
    if (!slash || slash == skin)
        return 0;
    return std::strlen(slash + 1) == 11;
}
