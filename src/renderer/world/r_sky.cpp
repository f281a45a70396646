// Sky faces and warped faces as they are drawn. Visible sky polygons are projected onto the
// six sides of a cube around the viewer; after the world each side of the sky box is drawn
// only over the region they uncovered. Warped faces draw their sub-polygons with texture
// coordinates that wobble with time and, for flowing textures, scroll.
#include <algorithm>
#include <cmath>
#include <vector>

#include "renderer/gl/gl_proc.h"
#include "renderer/r_frame.h"
#include "renderer/image/r_image_table.h"
#include "renderer/r_local.h"
#include "renderer/props/r_props.h"
#include "renderer/world/r_world.h"

namespace {

// Sky works in three steps that share sky_mins and sky_maxs: R_ClearSkyBox empties the bounds,
// R_AddSkySurfaceBounds widens them for each visible face, and R_DrawSkyFaces draws what they
// enclose. Between the last two, each polygon is made relative to the viewer, split by six planes
// through the eye and projected onto the cube side it falls in. Skipping the clear would keep
// regions from an earlier view. Warped faces share none of this state; they are drawn straight
// from their polygon lists.
constexpr int kMaxClipVerts = 64;
// Measured against normals of length sqrt(2), so it is about 0.07 world units.
constexpr float kPlaneEpsilon = 0.1f;
constexpr double kTurbulence = 40.74366543152521;   // sine-table entries per radian

// Clip plane normals, one per stage.
constexpr float kClipNormals[6][3] = {{1, 1, 0}, {1, -1, 0}, {0, -1, 1}, {0, 1, 1}, {1, 0, 1}, {-1, 0, 1}};
// A value k is coordinate k - 1, -k the negated coordinate k - 1.
constexpr int kToSkyST[6][3] = {{-2, 3, 1}, {2, 3, -1}, {1, 3, 2}, {-1, 3, -2}, {-2, -1, 3}, {-2, 1, -3}};
// Inverse of kToSkyST, row by row, so both must change together. For side 0, {-2, 3, 1} reads s =
// -y, t = z, depth = x, and {3, -1, 2} restores x = depth, y = -s, z = t.
constexpr int kFromSkyST[6][3] = {{3, -1, 2}, {-3, 1, 2}, {1, 3, 2}, {-1, -3, 2}, {-2, -1, 3}, {2, -1, -3}};
// The sky image of each side, in the order rt, bk, lf, ft, up, dn.
constexpr int kSideImage[6] = {0, 2, 1, 3, 4, 5};

// The first index is 0 for s and 1 for t, the second is the cube side. A side with min above max
// is empty.
float sky_mins[2][6], sky_maxs[2][6];

// Counting from 1 lets the first coordinate carry a sign too: Axis(v, -2) is -v[1]. k must not be
// 0.
float Axis(const float* v, int k) { return k > 0 ? v[k - 1] : -v[-k - 1]; }

// Expects a polygon already clipped to one side, so the sum of its vertices is enough to tell
// which: (300, -50, 20) gives side 0. An exact tie for the largest axis falls through to up or
// down.
void ProjectSkyPolygon(int count, const float (*verts)[3])
{
    vec3_t sum = {0, 0, 0};
    for (int i = 0; i < count; i++) Vec3_Add(sum, verts[i], sum);
    const float ax = std::fabs(sum[0]), ay = std::fabs(sum[1]), az = std::fabs(sum[2]);
    int side;
    if (ax > ay && ax > az)
        side = sum[0] < 0 ? 1 : 0;
    else if (ay > az && ay > ax)
        side = sum[1] < 0 ? 3 : 2;
    else
        side = sum[2] < 0 ? 5 : 4;
    for (int i = 0; i < count; i++) {
        const float depth = Axis(verts[i], kToSkyST[side][2]);
        // A vertex at the eye or behind the side would divide by almost zero or flip its sign.
        if (depth < 0.001f) continue;
        // On side 0 the vertex (200, -100, 50) has depth 200 and lands at s = 0.5, t = 0.25; the
        // side's edges are at -1 and 1.
        const float s = Axis(verts[i], kToSkyST[side][0]) / depth, t = Axis(verts[i], kToSkyST[side][1]) / depth;
        sky_mins[0][side] = std::min(sky_mins[0][side], s);
        sky_mins[1][side] = std::min(sky_mins[1][side], t);
        sky_maxs[0][side] = std::max(sky_maxs[0][side], s);
        sky_maxs[1][side] = std::max(sky_maxs[1][side], t);
    }
}

// Splits a convex polygon at one plane per stage and sends both halves on; stage 6 means all
// planes are done.
void ClipSkyPolygon(int count, const float (*verts)[3], int stage)
{
    // The margin leaves room for the closing entry at index `count` and for the vertex a cut can
    // add to a convex half.
    if (count > kMaxClipVerts - 2) ri.VID_RefError(ERR_DROP, "ClipSkyPolygon: MAX_CLIP_VERTS");
    if (stage == 6) {
        ProjectSkyPolygon(count, verts);
        return;
    }
    const float* normal = kClipNormals[stage];
    float dists[kMaxClipVerts];
    int sides[kMaxClipVerts];
    bool front = false, back = false;
    for (int i = 0; i < count; i++) {
        dists[i] = Vec3_Dot(verts[i], normal);
        // 0 is in front, 1 behind, 2 on the plane within the epsilon.
        sides[i] = dists[i] > kPlaneEpsilon ? 0 : dists[i] < -kPlaneEpsilon ? 1 : 2;
        front |= sides[i] == 0;
        back |= sides[i] == 1;
    }
    // Nothing to cut, also when the whole polygon lies in the plane.
    if (!front || !back) {
        ClipSkyPolygon(count, verts, stage + 1);
        return;
    }
    // Repeats the first vertex's values so the last edge can read i + 1 without wrapping.
    dists[count] = dists[0];
    sides[count] = sides[0];
    float out[2][kMaxClipVerts][3];
    int n[2] = {0, 0};
    for (int i = 0; i < count; i++) {
        const float* v = verts[i];
        const float* next = verts[(i + 1) % count];
        if (sides[i] != 1) Vec3_Copy(v, out[0][n[0]++]);
        if (sides[i] != 0) Vec3_Copy(v, out[1][n[1]++]);
        // Only an edge running from strictly front to strictly back is cut. A vertex on the plane
        // has already gone into both halves.
        if (sides[i] == 2 || sides[i + 1] == 2 || sides[i + 1] == sides[i]) continue;
        // Distances 30 and -10 give d = 0.75. Both ends lie beyond the epsilon on opposite sides,
        // so the divisor cannot be near zero.
        const float d = dists[i] / (dists[i] - dists[i + 1]);
        for (int j = 0; j < 3; j++) out[0][n[0]][j] = out[1][n[1]][j] = v[j] + d * (next[j] - v[j]);
        n[0]++;
        n[1]++;
    }
    ClipSkyPolygon(n[0], out[0], stage + 1);
    ClipSkyPolygon(n[1], out[1], stage + 1);
}

void EmitSkyVertex(float s, float t, int side)
{
    const float size = R_SkyBoxSize();
    const vec3_t b = {s * size, t * size, size};
    vec3_t v;
    for (int j = 0; j < 3; j++) v[j] = Axis(b, kFromSkyST[side][j]);
    // Maps -1..1 to 0..1, so s = 0.5 becomes 0.75 before the clamp. t is then flipped, putting the
    // upper edge of the side at the low end of the image.
    s = std::clamp((s + 1) * 0.5f, rv.sky_min, rv.sky_max);
    t = 1 - std::clamp((t + 1) * 0.5f, rv.sky_min, rv.sky_max);
    gl.glTexCoord2f(s, t);
    gl.glVertex3fv(v);
}

// A sine of amplitude 4 from a table filled on the first call. A phase of pi/2 rounds to entry 64
// and gives 4; the mask wraps larger and negative phases.
float WarpSine(double phase)
{
    static float table[256];
    static bool made;
    if (!made) {
        for (int i = 0; i < 256; i++) table[i] = static_cast<float>(4 * std::sin(2 * M_PI * i / 256));
        made = true;
    }
    return table[static_cast<int>(std::nearbyint(phase * kTurbulence)) & 255];
}

}  // namespace

// The cube's corners are sqrt(3) times this far away, about 0.97 of the far clip distance, so they
// stay inside it.
float R_SkyBoxSize() { return R_FarClip() * 0.5615234375f; }

void R_ClearSkyBox()
{
    for (int side = 0; side < 6; side++) {
        // Inverted limits, so the first projected vertex replaces them and an untouched side reads
        // as empty.
        sky_mins[0][side] = sky_mins[1][side] = 9999;
        sky_maxs[0][side] = sky_maxs[1][side] = -9999;
    }
}

// Fills mins and maxs in either case; false means the side has no area to draw.
bool R_SkySideBounds(int side, float* mins, float* maxs)
{
    mins[0] = sky_mins[0][side];
    mins[1] = sky_mins[1][side];
    maxs[0] = sky_maxs[0][side];
    maxs[1] = sky_maxs[1][side];
    return mins[0] < maxs[0] && mins[1] < maxs[1];
}

void R_AddSkySurfaceBounds(const rsurface_t* surface)
{
    float verts[kMaxClipVerts][3];
    for (const rpoly_t* p = surface->polys; p; p = p->next) {
        // The map reader refused sky faces the clipper could not take.
        const int count = std::min(p->vertex_count, SKY_MAX_EDGES);
        // The clip planes pass through the origin, so the viewer has to be there.
        for (int i = 0; i < count; i++) Vec3_Subtract(p->verts[i], rv.origin, verts[i]);
        ClipSkyPolygon(count, verts, 0);
    }
}

void R_DrawSkyFaces()
{
    gl.glPushMatrix();
    // EmitSkyVertex builds the cube around zero; this centres it on the viewer, so the sky never
    // comes nearer as they move.
    gl.glTranslatef(rv.origin[0], rv.origin[1], rv.origin[2]);
    for (int side = 0; side < 6; side++) {
        float mins[2], maxs[2];
        if (!R_SkySideBounds(side, mins, maxs)) continue;
        const image_t* image = rv.sky_images[kSideImage[side]] ? rv.sky_images[kSideImage[side]] : r_notexture;
        GL_BindTexture(image->texnum);
        gl.glBegin(GL_QUADS);
        EmitSkyVertex(mins[0], mins[1], side);
        EmitSkyVertex(mins[0], maxs[1], side);
        EmitSkyVertex(maxs[0], maxs[1], side);
        EmitSkyVertex(maxs[0], mins[1], side);
        gl.glEnd();
    }
    gl.glPopMatrix();
}

void R_DrawWarpPolys(const rsurface_t* surface)
{
    const surfmaterial_t* m = surface->texinfo->material;
    const double time = rv.view.time;
    double scroll = 0;
    // With the bit set, flow_speed sets the rate: 32 at time 5 gives f = 2.5 and a scroll of -32.
    // Otherwise any nonzero speed scrolls one repeat every two seconds.
    if (m && (m->differs & 0x20)) {
        const double f = time * m->flow_speed / 64;
        // Keeping only the fraction holds the offset within one 64-texel repeat, so it stays
        // precise at large times and its jump back to zero does not show on a repeating texture.
        scroll = (f - std::trunc(f)) * -64;
    } else if (m && m->flow_speed != 0) {
        const double h = time * 0.5;
        scroll = (h - std::trunc(h)) * -64;
    }
    for (const rpoly_t* p = surface->polys; p; p = p->next) {
        gl.glBegin(GL_TRIANGLE_FAN);
        for (int i = 0; i < p->vertex_count; i++) {
            const float os = p->verts[i][3], ot = p->verts[i][4];
            // Each coordinate wobbles by the other one and by time. Vertices shared by
            // neighbouring polygons have the same os and ot, so they shift alike and no seam
            // opens.
            const float s = static_cast<float>((os + WarpSine(ot * 0.125 + time) + scroll) / 64);
            const float t = static_cast<float>((ot + WarpSine(os * 0.125 + time)) / 64);
            gl.glTexCoord2f(s, t);
            gl.glVertex3fv(p->verts[i]);
        }
        gl.glEnd();
    }
}
