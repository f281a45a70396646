// The map's light flares: each frame, before the scene is rebuilt, every flare the server
// announced is tested against the view of the last rebuild (distance, facing, visibility and
// traces through see-through brushes) and spawned as a short glow effect of its colour; the
// sun (colour 1) also throws four ghosts across the view. Visible flares add a flare point.
#include <algorithm>
#include <cmath>

#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/scene/scene.h"
#include "common/cmodel.h"

namespace {

// Walks the announced flares against cl_refdef in CL_AddLightFlares, which hands colour 1 to Sun
// and traces the others itself; both draw through Spawn. Bit 1 of a flare's flags means hidden and
// is kept between calls, so a flare that disappears can fade out once. Flare points pile up until
// CL_ClearFlarePoints resets the count, so that call has to come before a new round of adding.
constexpr int kMaxFlarePoints = 64;
constexpr float kSunDistance = 9999;
constexpr int kSeeThrough = 0x80;               // a window: the trace goes on through it
constexpr int kPassOver = 0x80 | 0x20010000;    // contents a flare's trace steps over
constexpr int kSkySurface = 4;

dlight_t flare_points[kMaxFlarePoints];
int flare_point_count;
// Lives outside the loop because an unlisted colour reuses the kind chosen before it, even one
// from an earlier call.
int last_kind = 10;

void Spawn(int kind, const vec3_t at, const vec3_t second, float life, float alpha_start, float alpha_end, float size)
{
    if (re().R_SpawnEffect)
        re().R_SpawnEffect(static_cast<unsigned>(kind), 12, at, second, 0, life, alpha_start, alpha_end, 0, size, size,
                           size, size);
}

bool SkySurface(const trace_result_t& t) { return t.surface && (t.surface->flags & kSkySurface); }

void Sun(cl_lightflare_t& flare, const vec3_t origin, const vec3_t forward, const vec3_t right, const vec3_t up,
         float facing)
{
    vec3_t f, d;
    for (int i = 0; i < 3; i++) {
        f[i] = origin[i] + flare.origin[i] * kSunDistance;
        d[i] = flare.origin[i];
    }
    // Zero length is left alone so the division cannot fail.
    if (const float length = std::sqrt(Vec3_Dot(d, d)); length != 0)
        for (float& x : d) x /= length;
    const vec3_t box_min = {-8, -8, -8}, box_max = {8, 8, 8};
    trace_result_t t = CL_TraceBox(origin, box_min, box_max, f);
    // Each pass restarts 12 units past the last hit, which carries the box out of the window it
    // stopped at.
    while (t.contents & kSeeThrough) {
        vec3_t from;
        for (int i = 0; i < 3; i++) from[i] = t.endpos[i] + d[i] * 12;
        t = CL_TraceBox(from, box_min, box_max, f);
    }
    float factor = 1;
    if (t.fraction < 1 && !SkySurface(t)) {
        // Partly hidden: the share of 25 rays across the sun's face that end on the sky.
        const vec3_t zero = {0, 0, 0};
        int sky = 0;
        // Both offsets take the values -8, -4, 0, 4 and 8, giving 5 x 5 = 25 rays. One shifts the
        // start along right, the other shifts the end along up.
        for (int s = -8; s <= 8; s += 4)
            for (int u = -8; u <= 8; u += 4) {
                vec3_t from, to;
                for (int i = 0; i < 3; i++) {
                    from[i] = origin[i] + right[i] * static_cast<float>(s);
                    to[i] = f[i] + up[i] * static_cast<float>(u);
                }
                const trace_result_t ray = CL_TraceBox(from, zero, zero, to);
                // A ray that reaches its end without a hit does not count; it has to strike a sky
                // surface.
                if (ray.fraction != 1 && SkySurface(ray)) sky++;
            }
        factor = static_cast<float>(sky) / 25.0f;
    }
    // Works out as 1.2 - facing, capped at 1: looking straight at the sun gives 0.2, and a facing
    // of 0.2 or less gives full strength.
    const float g = std::min(1.0f, (0.7f - facing) - 0.5f + 1) * factor;
    // Facing 1 gives 5 times the flare's size, facing 0 gives 10 times.
    const float u = ((1 - facing) + 1) * 0.5f * flare.size * 10;
    vec3_t c, p, l;
    // The ghosts lie on the line from c, 320 units down the view axis, to p, 640 units towards the
    // sun. A positive share lies on the sun's side of c, a negative one on the opposite side.
    for (int i = 0; i < 3; i++) {
        c[i] = origin[i] + forward[i] * 320;
        p[i] = origin[i] + d[i] * 640;
        l[i] = p[i] - c[i];
    }
    const float len = std::sqrt(Vec3_Dot(l, l));
    if (len != 0)
        for (float& x : l) x /= len;
    struct ghost_t {
        int kind;
        float along;
        vec3_t tint;
        float intensity, size;
    };
    const ghost_t ghosts[4] = {{15, 0.5f, {0.3f, 1.0f, 0.6f}, 0.3f, 0.2f},
                               {14, 0.25f, {0.6f, 0.8f, 1.0f}, 0.2f, 0.2f},
                               {13, -0.25f, {0.8f, 1.0f, 0.5f}, 0.1f, 0.4f},
                               {11, -0.75f, {1, 1, 1}, 2.0f, 1.0f}};
    for (const ghost_t& gh : ghosts) {
        vec3_t at;
        for (int i = 0; i < 3; i++) at[i] = c[i] + l[i] * (len * gh.along);
        Spawn(gh.kind, at, gh.tint, 0.01f, g * gh.intensity, g * gh.intensity, u * gh.size);
    }
    float size = u;
    if (facing < 0.3f) {
        // Runs from 0 at facing 0.3, so the size does not jump there, to 1 at facing 0, where full
        // strength g = 1 makes the glow 6 times u.
        const float k = (0.3f - facing) * 3.3333333f;
        size = (k * k * g * 5 + 1) * u;
    }
    const vec3_t zero = {0, 0, 0};
    Spawn(last_kind, p, zero, 0.01f, g, g, size);
    flare.flags &= ~1;   // the sun always counts as visible
}

}  // namespace

void CL_ClearFlarePoints() { flare_point_count = 0; }
const dlight_t* CL_FlarePoints(int* count)
{
    *count = flare_point_count;
    return flare_points;
}

void CL_AddLightFlares()
{
    const float* origin = cl_refdef.vieworg;
    vec3_t forward, right, up;
    Vec3_AnglesToAxes(cl_refdef.viewangles, forward, right, up);
    for (int n = 0; n < cl.num_flares && n < static_cast<int>(cl.flares.size()); n++) {
        cl_lightflare_t& flare = cl.flares[static_cast<size_t>(n)];
        const bool sun = flare.color == 1;
        vec3_t f, d;
        float distance = kSunDistance;
        if (sun) {
            for (int i = 0; i < 3; i++) {
                // For the sun, the origin field is a direction, so the target moves along with the
                // viewer.
                f[i] = origin[i] + flare.origin[i] * kSunDistance;
                d[i] = flare.origin[i];
            }
        } else {
            for (int i = 0; i < 3; i++) {
                f[i] = flare.origin[i];
                d[i] = f[i] - origin[i];
            }
            distance = std::sqrt(Vec3_Dot(d, d));
            if (distance != 0)
                for (float& x : d) x /= distance;
            distance = std::max(distance, 0.1f);
            if (distance > 2000) {
                // Marked hidden without a fade effect; the flag clears when the flare is next
                // seen.
                flare.flags |= 1;
                continue;
            }
            // This comes before the facing test, so a flare behind the viewer still adds its
            // point. Once 64 are stored, further flares are drawn but add none.
            if (flare_point_count < kMaxFlarePoints && CM_PointsConnected(origin, f, false)) {
                dlight_t& point = flare_points[flare_point_count++];
                point = {};
                Vec3_Copy(f, point.origin);
                point.colour[0] = point.colour[1] = point.colour[2] = 1;
                point.intensity = 64;
            }
        }
        const float facing = Vec3_Dot(d, forward);
        if (sun) {
            // The sun is kept until it is slightly behind the view, since its ghosts and widened
            // glow still matter there.
            if (facing < -0.2f) continue;
        } else if (facing < 0.1f || !CM_PointsConnected(origin, f, false)) {
            flare.flags |= 1;
            continue;
        }
        switch (flare.color) {
        case 0:
        case 1: last_kind = 10; break;
        case 2: last_kind = 17; break;
        case 3: last_kind = 18; break;
        case 4: last_kind = 20; break;
        case 5: last_kind = 19; break;
        default: break;   // keeps the kind of the flare before
        }
        if (sun) {
            Sun(flare, origin, forward, right, up, facing);
            continue;
        }
        // Through windows and other see-through brushes; a solid start hides the flare.
        const vec3_t zero = {0, 0, 0};
        trace_result_t t = CL_TraceBox(origin, zero, zero, f);
        while ((t.contents & kPassOver) && !(t.contents & 1) && t.fraction < 1) {
            vec3_t from;
            for (int i = 0; i < 3; i++) from[i] = t.endpos[i] + d[i] * 6;
            t = CL_TraceBox(from, zero, zero, f);
        }
        const bool hidden = t.fraction < 1 || t.startsolid;
        // Fades near flares: at 128 units the strength is 0.25, and it reaches the 0.8 cap at
        // about 229.
        const float g = distance > 256 ? 0.8f : std::min(0.8f, (distance / 256) * (distance / 256));
        float size = (flare.flags & 2) ? flare.size : ((1 - facing) + 1) * 0.5f * flare.size;
        // Grows with distance to hold the size on screen: 192 units halves it, 768 doubles it.
        if (distance > 64) size *= distance / 384;
        if (hidden) {
            // Only the change from visible to hidden spawns the fade from g to 0; after that the
            // flag keeps the flare silent.
            if (flare.flags & 1) continue;
            flare.flags |= 1;
            Spawn(last_kind, f, zero, 0.1f, g, 0, size);
        } else {
            flare.flags &= ~1;
            Spawn(last_kind, f, zero, 0.01f, g, g, size);
        }
    }
}
