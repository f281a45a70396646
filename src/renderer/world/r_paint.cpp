// World services around the surface passes: the map set-up (fog, special images, effect
// images and properties), the reflection list and pass, and light paint: marks from the map's
// .pnt file and the view's light spots that add or remove light in the working samples.
#include "renderer/world/r_paint.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "renderer/gl/gl_proc.h"
#include "renderer/r_cvars.h"
#include "renderer/r_entries.h"
#include "renderer/r_frame.h"
#include "renderer/image/r_image_table.h"
#include "renderer/r_local.h"
#include "renderer/props/r_props.h"
#include "renderer/world/r_world.h"
#include "renderer/world/r_worldgpu.h"
#include "shared/byteorder.h"

// Gathers reflective surfaces into a growing list, draws that list as an additive second pass, and
// changes the world's light samples by marks. A mark comes from the map's file or from the view's
// light spots; it is checked and clamped first, then taken down the node tree to the surfaces in
// its reach. Their samples change in place, and the surfaces are flagged and queued so that their
// lightmaps follow. The list keeps its entries after drawing, until it is cleared or released.
image_t* r_reflection_map;

namespace {

// Serves as the cap without extended limits and as the first allocation, so the list grows past it
// only while Extended() holds.
constexpr int kReflClassicLimit = 4096;
constexpr float kReflReach = 2048;   // vertices farther than this do not move the reflected eye
// As read below: origin floats at bytes 0, 4 and 8, reach at 12, colour at 14 to 16, strength at
// 17; byte 13 is not read.
constexpr int kPntRecord = 18;

// The array is owned here, but the surfaces in it belong to the map, so the list must be emptied
// before they go.
rsurface_t** refl_list;
int refl_count, refl_capacity;

bool Extended() { return dv_extlimits_world && dv_extlimits_world->value != 0; }

// A lookup that ends in the placeholder texture counts as missing, so users of the result need
// only test for null.
image_t* Special(const char* name, int type)
{
    char path[64];
    std::snprintf(path, sizeof path, "%s", name);
    image_t* image = GL_FindImageTimed(path, type);
    return image == r_notexture ? nullptr : image;
}

bool Finite3(const float* v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

}  // namespace

void R_SetWorldFog(float density, const vec3_t colour, float density2, const vec3_t colour2)
{
    const bool voodoo = gl_config.family == GL_FAMILY_VOODOO;
    // The Voodoo family takes the second density and colour, the others the first; a null colour
    // leaves the fog black.
    const float* c = voodoo ? colour2 : colour;
    r_map_fog.density = voodoo ? density2 : density;
    for (int i = 0; i < 3; i++) r_map_fog.colour[i] = c ? c[i] : 0;
    r_reflection_map = Special("textures/reflmap.tga", IK_SKIN);
    Special("textures/specular.tga", IK_SKIN);   // kept resident only
    r_map_fog.firescreen = Special("sprites/firescreen.tga", IK_SKY);
}

// ---------------------------------------------------------------------------------------
// Reflections

void R_ClearReflections() { refl_count = 0; }
int R_ReflectionCount() { return refl_count; }

void R_AddReflSurface(rsurface_t* surface)
{
    // The negated comparison also turns away a NaN strength.
    if (!surface || !surface->texinfo || !surface->texinfo->material ||
        !(surface->texinfo->material->reflection_strength > 0))
        return;
    if (!Extended() && refl_count >= kReflClassicLimit) return;
    if (refl_count == refl_capacity) {
        const int grown = refl_capacity ? refl_capacity * 2 : kReflClassicLimit;
        void* bigger = std::realloc(refl_list, sizeof(rsurface_t*) * static_cast<size_t>(grown));
        if (!bigger) ri.VID_RefError(ERR_FATAL, "R_AddReflSurface: out of memory");
        refl_list = static_cast<rsurface_t**>(bigger);
        refl_capacity = grown;
    }
    refl_list[refl_count++] = surface;
}

// The vertex nearest the eye decides, as closeness gives the larger offset: at distance 1048 it is
// (2048 - 1048) * 0.1 = 100, at 0 it is 204.8. With no vertex in reach the result is 0 and the eye
// stays put.
float R_ReflectedEyeOffset(const rsurface_t* surface, const rpoly_t* poly, const float* eye)
{
    float offset = 0;
    bool near = false;
    for (int i = 0; i < poly->vertex_count; i++) {
        vec3_t d;
        Vec3_Subtract(poly->verts[i], eye, d);
        const float distance = Vec3_Magnitude(d);
        if (distance > kReflReach) continue;
        const float e = (kReflReach - distance) * 0.1f;
        if (!near || e > offset) offset = e;
        near = true;
    }
    // A back-side surface faces against its plane's normal, so the sign flips to move the eye away
    // from the face on its visible side.
    return (surface->flags & SURFACE_PLANE_BACK) ? -offset : offset;
}

void R_DrawReflections()
{
    if (!rv.window_reflection || refl_count == 0) return;
    GL_BindTexture(rv.window_reflection->texnum);
    gl.glEnable(GL_BLEND);
    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    GL_SetTexEnvMode(GL_MODULATE);
    gl.glDepthMask(GL_FALSE);
    // These polygons lie exactly on surfaces already in the depth buffer; the offset pulls them
    // forward so they don't flicker against them.
    gl.glEnable(GL_POLYGON_OFFSET_FILL);
    gl.glPolygonOffset(-1, -1);
    const bool voodoo = gl_config.family == GL_FAMILY_VOODOO || gl_config.family == GL_FAMILY_VOODOO_RUSH;
    for (int k = 0; k < refl_count; k++) {
        const rsurface_t* s = refl_list[k];
        float strength = s->texinfo->material->reflection_strength;
        if (!(strength > 0)) continue;
        // 0.3 becomes 0.6; GL clamps alpha at 1, so strengths from 0.5 up look alike here.
        if (!voodoo) strength *= 2;
        gl.glColor4f(1, 1, 1, strength);
        const float* n = s->plane->normal;
        for (const rpoly_t* p = s->polys; p; p = p->next) {
            const float e = R_ReflectedEyeOffset(s, p, rv.origin);
            vec3_t eye;
            Vec3_MA(rv.origin, e, n, eye);
            gl.glBegin(GL_POLYGON);
            for (int i = 0; i < p->vertex_count; i++) {
                vec3_t d, r;
                Vec3_Subtract(p->verts[i], eye, d);
                // A vertex exactly at the eye has no direction; it stays a zero vector and ends at
                // the texture's centre.
                if (Vec3_Magnitude(d) != 0) Vec3_MakeUnit(d);
                Vec3_MA(d, -2 * Vec3_Dot(n, d), n, r);
                if (Vec3_Magnitude(r) != 0) Vec3_MakeUnit(r);
                // Components from -1 to 1 map to 1 to 0: a ray along +x gives (0.5, 0), one
                // straight up or down the centre (0.5, 0.5).
                gl.glTexCoord2f(0.5f - 0.5f * r[1], 0.5f - 0.5f * r[0]);
                gl.glVertex3fv(p->verts[i]);
            }
            gl.glEnd();
        }
    }
    gl.glDisable(GL_POLYGON_OFFSET_FILL);
    gl.glDepthMask(GL_TRUE);
    gl.glDisable(GL_BLEND);
    gl.glColor4f(1, 1, 1, 1);
}

void R_ReleaseReflections()
{
    std::free(refl_list);
    refl_list = nullptr;
    refl_count = refl_capacity = 0;
    // The special images go with the image table; the next map set-up looks them up again.
    r_reflection_map = nullptr;
    r_map_fog.firescreen = nullptr;
}

// ---------------------------------------------------------------------------------------
// Light paint

void R_PaintSurface(const light_spot_t* mark, rsurface_t* s, float d)
{
    if (!s->samples || !s->texinfo) return;
    const float* vs = s->texinfo->vecs[0];
    const float* vt = s->texinfo->vecs[1];
    // The axis lengths are texels per world unit and turn texel distances back into world units:
    // at length 2, 32 texels are 16 units. A near-zero axis counts as 1 to avoid a huge quotient.
    float ls = Vec3_Magnitude(vs), lt = Vec3_Magnitude(vt);
    if (ls < 0.001f) ls = 1;
    if (lt < 0.001f) lt = 1;
    vec3_t p;
    // d must be the mark's signed distance from this same plane; stepping back by it drops the
    // mark onto the surface.
    Vec3_MA(mark->origin, -d, s->plane->normal, p);
    const float local_s = Vec3_Dot(p, vs) + vs[3] - s->texture_mins[0];
    const float local_t = Vec3_Dot(p, vt) + vt[3] - s->texture_mins[1];
    // One light sample per 16 texels, plus the closing edge: an extent of 64 gives 5.
    const int smax = s->extents[0] / 16 + 1, tmax = s->extents[1] / 16 + 1;
    const float radius = mark->radius;
    uint8_t* work = s->samples;
    const uint8_t* pristine = s->pristine_samples;
    for (int style = 0; style < 4 && s->styles[style] != 255; style++) {
        for (int row = 0; row < tmax; row++) {
            const int td = static_cast<int>(std::fabs(local_t - row * 16) / lt);
            for (int col = 0; col < smax; col++) {
                const int sd = static_cast<int>(std::fabs(local_s - col * 16) / ls);
                // A cheap length without a square root: the longer side plus half the shorter, so
                // 30 and 40 give 55 instead of 50.
                const int dist = sd > td ? sd + td / 2 : td + sd / 2;
                uint8_t* sample = work + (row * smax + col) * 3;
                if (dist < radius) {
                    // The effect falls evenly to nothing at the radius: radius 100, distance 25
                    // and strength 0.5 give 0.375.
                    const float P = (radius - dist) / radius * mark->strength;
                    for (int c = 0; c < 3; c++) {
                        const int v0 = sample[c];
                        if (P > 0) {
                            sample[c] = static_cast<uint8_t>(std::min(P * mark->colour[c] * 255 + v0, 255.0f));
                        } else {
                            // Darkening scales with the light present: 200 at colour 1 and P -0.5
                            // becomes 100. The floor is a quarter of the pristine sample, so
                            // repeated dark marks can't take a face that had light to black.
                            const int v = v0 + static_cast<int>(v0 * mark->colour[c] * P);
                            const int floor_value = pristine ? pristine[(row * smax + col) * 3 + c] >> 2 : 0;
                            sample[c] = static_cast<uint8_t>(std::min(std::max(v, floor_value), 255));
                        }
                    }
                }
            }
        }
        // Each style has its own block of samples, so both pointers must step together to stay on
        // the same style.
        work += smax * tmax * 3;
        if (pristine) pristine += smax * tmax * 3;
    }
}

// Recurses into the front child and loops on into the back one. A plane farther off than the reach
// leaves one side to search; a nearer one has its own surfaces painted and both sides searched.
void R_ApplyZedirOrazo(const light_spot_t* mark, rnode_t* node, rmodel_t* model)
{
    while (node && node->contents == -1) {
        const plane_t* plane = node->plane;
        const float d = Vec3_Dot(mark->origin, plane->normal) - plane->dist;
        if (d > mark->radius) {
            node = node->children[0];
            continue;
        }
        if (d < -mark->radius) {
            node = node->children[1];
            continue;
        }
        for (int i = 0; i < node->surface_count; i++) {
            const int index = node->first_surface + i;
            if (index < 0 || index >= model->surface_count) break;
            rsurface_t* s = &model->surfaces[index];
            const bool back = (s->flags & SURFACE_PLANE_BACK) != 0;
            // Skips faces turned away from the mark; at d = 5 back-side surfaces are passed over,
            // and d = 0 counts as the front.
            if ((d >= 0) == back) continue;
            if (!s->texinfo) continue;
            const int tf = s->texinfo->flags;
            if (tf & (0x1 | 0x4 | 0x8)) continue;
            if ((tf & (0x10 | 0x20 | 0x1000)) && !(tf & 0x10000) && !(s->samples && s->styles[0] != 255)) continue;
            R_PaintSurface(mark, s, d);
            // The flag matters even without a cache: RC_AddDirtySurface then drops the surface,
            // and RC_Build finds it by this flag.
            s->flags |= SURFACE_LIGHT_CHANGED;
            RC_AddDirtySurface(s);
            WL_UploadSurfaceStyles(s, false);
            if ((s->flags & SURFACE_OVERLAY_HIDDEN) && world_overlay.paint_hidden_face)
                world_overlay.paint_hidden_face(mark, index);
        }
        R_ApplyZedirOrazo(mark, node->children[0], model);
        node = node->children[1];
    }
}

bool R_PaintMarkUsable(light_spot_t* mark)
{
    // Must come before the clamps, which would let a NaN through unchanged.
    if (!Finite3(mark->origin) || !std::isfinite(mark->radius) || !std::isfinite(mark->strength) ||
        !Finite3(mark->colour) || !(mark->radius > 0))
        return false;
    // A huge reach would repaint the whole map for good.
    mark->radius = std::min(mark->radius, kPaintMaxRadius);
    mark->strength = std::clamp(mark->strength, -1.0f, 1.0f);
    for (float& c : mark->colour) c = std::clamp(c, 0.0f, 1.0f);
    return true;
}

void RC_MarkDirtySurfaces()
{
    if (!gl_dynamic || gl_dynamic->value < 1 || !r_worldmodel || !r_worldmodel->nodes) return;
    if (!rv.view.light_spots) return;
    for (int i = 0; i < rv.view.num_light_spots; i++) {
        // A copy, since the check clamps its mark in place. Marks build on samples already
        // painted, so a spot still present at the next call adds to its earlier effect.
        light_spot_t mark = rv.view.light_spots[i];
        if (!R_PaintMarkUsable(&mark)) continue;
        R_ApplyZedirOrazo(&mark, &r_worldmodel->nodes[r_worldmodel->first_node], r_worldmodel);
    }
}

int R_ParsePaintRecords(const uint8_t* bytes, size_t length, light_spot_t* out, int capacity)
{
    // A trailing partial record is dropped: 40 bytes hold 2 records. Unusable records count
    // towards this limit too.
    const size_t records = std::min(length / kPntRecord, static_cast<size_t>(capacity));
    int kept = 0;
    for (size_t r = 0; r < records; r++) {
        const uint8_t* b = bytes + r * kPntRecord;
        light_spot_t mark{};
        for (int i = 0; i < 3; i++) mark.origin[i] = LE_ReadFloat(b + 4 * i);
        mark.radius = b[12];
        for (int i = 0; i < 3; i++) mark.colour[i] = b[14 + i] / 255.0f;
        // Byte 127 is neutral, 0 gives -1 and 254 gives 1; 255 lands just above 1 and is clamped.
        mark.strength = (b[17] - 127) / 127.0f;
        if (!R_PaintMarkUsable(&mark)) continue;   // a NaN origin or an empty reach
        out[kept++] = mark;
    }
    return kept;
}

int R_LoadLightPaint(rmodel_t* world)
{
    if (!world || !world->nodes) return 0;
    char name[64];
    std::snprintf(name, sizeof name, "%s", world->name);
    char* bsp = std::strstr(name, ".bsp");
    if (!bsp) return 0;
    // The new ending is as long as the old, so the name still fits; a name cut short before its
    // ending has returned above.
    std::memcpy(bsp + 1, "pnt", 3);
    void* buffer = nullptr;
    const int length = ri.FS_ReadWhole(name, &buffer);
    if (length <= 0 || !buffer) return 0;
    // Static to keep this many marks off the stack.
    static light_spot_t marks[kPaintMaxRecords];
    const int count = R_ParsePaintRecords(static_cast<const uint8_t*>(buffer), static_cast<size_t>(length), marks,
                                          kPaintMaxRecords);
    ri.Z_Free(buffer);
    for (int i = 0; i < count; i++) R_ApplyZedirOrazo(&marks[i], &world->nodes[world->first_node], world);
    return count;
}
