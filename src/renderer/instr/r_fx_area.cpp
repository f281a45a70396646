// The screen area of effect quads: what the effect statistics count as pixels drawn, and what
// the effect test checks against its known answer.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "renderer/gl/gl_mirror.h"
#include "renderer/instr/r_instr.h"
#include "renderer/r_frame.h"

namespace {

// Finds how many pixels a quad covers by taking its corners into eye space, cutting off what lies
// too near or behind the eye, projecting the rest onto the viewport, cutting it to the four edges
// and measuring the flat polygon left. FX_ClipPolygon does both kinds of cut, Shoelace the
// measuring. Nothing is kept between calls, but FX_QuadPixelArea reads the current modelview and
// view, so it must run while those of the quad are set.
constexpr int kClipMax = 16;

// The sign of the sum depends on the winding; fabs drops it, so quads facing either way count. z
// is ignored.
double Shoelace(const float (*p)[3], int n)
{
    double sum = 0;
    for (int i = 0; i < n; i++) {
        const float* a = p[i];
        const float* b = p[(i + 1) % n];
        sum += static_cast<double>(a[0]) * b[1] - static_cast<double>(b[0]) * a[1];
    }
    return std::fabs(sum) * 0.5;
}

}  // namespace

// Keeps each point on the inner side and adds one where an edge crosses the plane. `out` needs
// room for kClipMax points and must not overlap `points`, which later edges still read.
int FX_ClipPolygon(const float (*points)[3], int count, float (*out)[3], const float normal[3], float distance)
{
    int n = 0;
    for (int i = 0; i < count && n < kClipMax; i++) {
        const float* p1 = points[i];
        const float* p2 = points[(i + 1) % count];
        const float d1 = normal[0] * p1[0] + normal[1] * p1[1] + normal[2] * p1[2] + distance;
        const float d2 = normal[0] * p2[0] + normal[1] * p2[1] + normal[2] * p2[2] + distance;
        if (d1 >= 0) std::memcpy(out[n++], p1, sizeof(float) * 3);
        if ((d1 >= 0) != (d2 >= 0) && n < kClipMax) {
            // The signs differ here, so the divisor can't be 0: distances 3 and -1 give t = 3 / 4.
            const float t = d1 / (d1 - d2);
            for (int k = 0; k < 3; k++) out[n][k] = p1[k] + (p2[k] - p1[k]) * t;
            n++;
        }
    }
    return n;
}

double FX_QuadPixelAreaIn(const float* corners, int stride, const float modelview[16], float fov_y, int width,
                          int height)
{
    if (width <= 0 || height <= 0) return 0;
    float eye[4][3];
    for (int c = 0; c < 4; c++) {
        const float* p = corners + static_cast<ptrdiff_t>(c) * stride;
        for (int r = 0; r < 3; r++)
            eye[c][r] = modelview[r] * p[0] + modelview[4 + r] * p[1] + modelview[8 + r] * p[2] + modelview[12 + r];
    }
    float near[kClipMax][3];
    const float ahead[3] = {0, 0, -1};
    // Must come before the projection, which divides by the depth.
    int n = FX_ClipPolygon(eye, 4, near, ahead, -4);   // at least 4 units in front of the eye
    if (n < 3) return 0;
    const double focal = 1.0 / std::tan(fov_y * M_PI / 360.0);
    float screen[kClipMax][3];
    for (int i = 0; i < n; i++) {
        const double z = -near[i][2];
        // At 640x480 and a fov_y of 90, focal is 1: a point 4 right and 4 deep lands at (0.75 + 1)
        // * 320 = 560.
        screen[i][0] = static_cast<float>((focal * height / width * near[i][0] / z + 1) * width / 2);
        screen[i][1] = static_cast<float>((focal * near[i][1] / z + 1) * height / 2);
        screen[i][2] = 0;
    }
    const float planes[4][4] = {{1, 0, 0, 0},
                                {-1, 0, 0, static_cast<float>(width)},
                                {0, 1, 0, 0},
                                {0, -1, 0, static_cast<float>(height)}};
    float work[kClipMax][3];
    for (const auto& plane : planes) {
        n = FX_ClipPolygon(screen, n, work, plane, plane[3]);
        if (n < 3) return 0;
        std::memcpy(screen, work, sizeof(float) * 3 * static_cast<size_t>(n));
    }
    return Shoelace(screen, n);
}

double FX_QuadPixelArea(const float* corners, int stride)
{
    return FX_QuadPixelAreaIn(corners, stride, GLM_Top(GLM_MODELVIEW), rv.view.fov_y, rv.view.width, rv.view.height);
}
