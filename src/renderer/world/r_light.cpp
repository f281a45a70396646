// Dynamic lights and light sampling: which world faces each light of the view reaches (a
// sphere down the tree, or the faces along a segment light), additive glows instead when
// gl_flashblend asks, the light at a point for models and the view's light level, and
// burn_pickcolor, which picks the colour of the lit wall under the view.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "renderer/gl/gl_proc.h"
#include "renderer/batch/r_batch.h"
#include "renderer/r_cvars.h"
#include "renderer/r_frame.h"
#include "renderer/r_local.h"
#include "renderer/models/r_model.h"
#include "renderer/world/r_world.h"
#include "shared/bspfile.h"

// Walks the world's tree for two purposes: to mark the faces a light can reach, and to read the
// baked light where a segment first meets a lightmapped face. Marks are a bit mask per face
// stamped with rv.dlight_frame, which the lightmap code later compares with its frame number, so
// that counter must hold its value before marking starts. Point queries narrow down to TraceNode,
// which leaves the place it hit in r_lightspot; a miss keeps the place of an earlier hit. The
// glows skip the tree and are drawn straight from the view's light list.
vec3_t r_lightspot;

namespace {

// Inner nodes carry contents of -1, so any other value ends a walk; only inner nodes have a plane
// and children to follow.
bool IsLeaf(const rnode_t* node) { return node->contents != -1; }

// Where a segment whose ends lie d1 and d2 from a plane crosses it.
void Crossing(const vec3_t start, const vec3_t end, float d1, float d2, vec3_t mid)
{
    // Callers come here only when one distance is negative and the other is not, so the divisor
    // can't be 0. With d1 = 30 and d2 = -10 the fraction is 30 / 40, three quarters of the way to
    // end.
    for (int i = 0; i < 3; i++) mid[i] = start[i] + (end[i] - start[i]) * (d1 / (d1 - d2));
}

// bit is a mask, not an index: the block builder tests it against 1u << (i & 31) for light i.
void MarkSurface(rsurface_t* s, int bit)
{
    // A stamp from another frame means the bits are stale. They are dropped at the first mark, so
    // no pass over all faces is needed to clear them.
    if (s->dlight_frame != rv.dlight_frame) {
        s->dlight_bits = 0;
        s->dlight_frame = rv.dlight_frame;
    }
    s->dlight_bits |= static_cast<uint32_t>(bit);
}

void PushSegment(const dlight_t* light, int bit, rnode_t* node, const vec3_t p1, const vec3_t p2)
{
    while (!IsLeaf(node)) {
        const plane_t* plane = node->plane;
        const float d1 = Vec3_Dot(p1, plane->normal) - plane->dist;
        const float d2 = Vec3_Dot(p2, plane->normal) - plane->dist;
        // With both ends on one side the loop steps down without recursing; the comparison gives
        // 1, the back child, for a negative distance.
        if ((d1 < 0) == (d2 < 0)) {
            node = node->children[d1 < 0];
            continue;
        }
        vec3_t mid;
        Crossing(p1, p2, d1, d2, mid);
        PushSegment(light, bit, node->children[d1 < 0], p1, mid);
        rsurface_t* surfaces = r_worldmodel->surfaces + node->first_surface;
        // Every lightmapped face on the crossed plane is marked, without testing whether the
        // crossing lies inside it. Neighbours of the face really hit may therefore be marked too.
        for (int i = 0; i < node->surface_count; i++)
            if (!(surfaces[i].flags & 0x14) && !(surfaces[i].texinfo->flags & (SURF_SKY | SURF_WARP)) &&
                surfaces[i].samples)
                MarkSurface(&surfaces[i], bit);
        PushSegment(light, bit, node->children[d1 >= 0], mid, p2);
        return;
    }
}

// entity: whose light it is (a prop reads the painted samples), or null.
int TraceNode(const rnode_t* node, const vec3_t start, const vec3_t end, vec3_t colour, const render_entity_t* entity,
              const lightstyle_t* styles)
{
    // Returns -1 when nothing is hit, 0 for a face without samples and 1 for a sampled one. colour
    // is written only with 1.
    while (true) {
        if (IsLeaf(node)) return -1;
        const plane_t* plane = node->plane;
        const float d1 = Vec3_Dot(start, plane->normal) - plane->dist;
        const float d2 = Vec3_Dot(end, plane->normal) - plane->dist;
        if ((d1 < 0) == (d2 < 0)) {
            node = node->children[d1 < 0];
            continue;
        }
        vec3_t mid;
        Crossing(start, end, d1, d2, mid);
        // The half nearer to start is searched first, so the first hit returned is the closest
        // one. A result of 0 also stops the search.
        const int near = TraceNode(node->children[d1 < 0], start, mid, colour, entity, styles);
        if (near >= 0) return near;
        const rsurface_t* surfaces = r_worldmodel->surfaces + node->first_surface;
        for (int i = 0; i < node->surface_count; i++) {
            const rsurface_t* s = &surfaces[i];
            if ((s->flags & 0x14) || (s->texinfo->flags & (SURF_SKY | SURF_WARP))) continue;
            const rtexinfo_t* t = s->texinfo;
            // The crossing point in the face's texture coordinates; it counts as a hit only within
            // texture_mins and extents on both axes.
            const int ss = static_cast<int>(Vec3_Dot(mid, t->vecs[0]) + t->vecs[0][3]);
            const int st = static_cast<int>(Vec3_Dot(mid, t->vecs[1]) + t->vecs[1][3]);
            if (ss < s->texture_mins[0] || st < s->texture_mins[1]) continue;
            const int ds = ss - s->texture_mins[0], dt = st - s->texture_mins[1];
            if (ds > s->extents[0] || dt > s->extents[1]) continue;
            Vec3_Copy(mid, r_lightspot);
            if (!s->samples) return 0;
            // The pristine samples are preferred. The current ones serve when a face has no
            // pristine copy, or when the light is for a model under models/props/.
            const bool painted = !s->pristine_samples || (entity && entity->model &&
                                                          !std::strncmp(entity->model->name, "models/props/", 13));
            const int size = Mod_LightWidth(s) * Mod_LightHeight(s);
            // Samples lie 16 texture units apart, three bytes each. For ds = 37, dt = 20 and a
            // width of 5 the offset is (1 * 5 + 2) * 3 = 21 bytes.
            const uint8_t* sample = (painted ? s->samples : s->pristine_samples) + ((dt >> 4) * Mod_LightWidth(s) + (ds >> 4)) * 3;
            Vec3_Clear(colour);
            const float modulate = gl_modulate ? gl_modulate->value : 1;
            // A face stores one whole map per style, back to back, so stepping by size * 3 reaches
            // the same texel in the next style's map.
            for (int m = 0; m < Mod_StyleCount(s); m++, sample += size * 3) {
                const lightstyle_t& style = styles[s->styles[m]];
                for (int c = 0; c < 3; c++) colour[c] += sample[c] * modulate * style.rgb[c] / 255;
            }
            return 1;
        }
        return TraceNode(node->children[d1 >= 0], mid, end, colour, entity, styles);
    }
}

}  // namespace

void R_MarkDlightSurfacesFrom(const dlight_t* light, int bit, rnode_t* node)
{
    while (!IsLeaf(node)) {
        const plane_t* plane = node->plane;
        const float d = Vec3_Dot(light->origin, plane->normal) - plane->dist;
        // The light's sphere lies wholly in front, so the back half can't be touched: an intensity
        // of 200 with d = 250 follows only the front child. Between the two limits both sides are
        // visited.
        if (d > light->intensity) {
            node = node->children[0];
            continue;
        }
        if (d < -light->intensity) {
            node = node->children[1];
            continue;
        }
        rsurface_t* surfaces = r_worldmodel->surfaces + node->first_surface;
        for (int i = 0; i < node->surface_count; i++) {
            // Only faces turned towards the light are marked; a face flagged as plane-back looks
            // against the plane's normal. A light exactly on the plane marks both kinds.
            const bool back = (surfaces[i].flags & SURFACE_PLANE_BACK) != 0;
            if ((back && d <= 0) || (!back && d >= 0)) MarkSurface(&surfaces[i], bit);
        }
        R_MarkDlightSurfacesFrom(light, bit, node->children[0]);
        node = node->children[1];
    }
}

void R_MarkDlightSurfaces(const dlight_t* light, int bit)
{
    if (r_worldmodel) R_MarkDlightSurfacesFrom(light, bit, &r_worldmodel->nodes[r_worldmodel->first_node]);
}

void R_PushDlight(const dlight_t* light, int bit)
{
    if (!r_worldmodel) return;
    vec3_t far;
    // The light's origin is the middle of the segment, so the far end mirrors from: with 0 and 100
    // on an axis it is 200.
    for (int i = 0; i < 3; i++) far[i] = 2 * light->origin[i] - light->from[i];
    PushSegment(light, bit, &r_worldmodel->nodes[r_worldmodel->first_node], light->from, far);
}

int R_TraceLightSample(const vec3_t start, const vec3_t end, vec3_t colour)
{
    return R_TraceLightSampleFor(rv.current_entity, rv.view.lightstyles, start, end, colour);
}

int R_TraceLightSampleFor(const render_entity_t* entity, const lightstyle_t* styles, const vec3_t start,
                          const vec3_t end, vec3_t colour)
{
    // A missing world or style table reads as a miss, which lets callers handle it like a trace
    // that hit nothing.
    if (!r_worldmodel || !styles) return -1;
    return TraceNode(&r_worldmodel->nodes[r_worldmodel->first_node], start, end, colour, entity, styles);
}

draw_lights_t R_ViewLights()
{
    return {rv.view.lightstyles, rv.view.dlights, rv.view.num_dlights,
            r_directional_lighting ? r_directional_lighting->value : 0};
}

void R_LightColorAt(const vec3_t point, vec3_t out) { R_LightColorAtWith(point, out, true, 256); }

void R_LightColorAtWith(const vec3_t point, vec3_t out, bool dynamic, float divisor)
{
    R_LightColorFor(rv.current_entity, point, out, dynamic, divisor, R_ViewLights());
}

void R_LightColorFor(const render_entity_t* entity, const vec3_t point, vec3_t out, bool dynamic, float divisor,
                     const draw_lights_t& lights)
{
    // Without baked light to read, the result is plain white, and neither dynamic lights nor
    // gl_modulate are applied.
    if (!r_worldmodel || !r_worldmodel->light_samples || (rv.view.rdflags & VIEW_MODEL_ONLY) || !lights.styles) {
        Vec3_Set(out, 1, 1, 1);
        return;
    }
    // The floor below supplies the light: the trace goes 2048 units straight down, and a miss
    // starts from black before dynamic lights are added.
    const vec3_t end = {point[0], point[1], point[2] - 2048};
    vec3_t colour;
    if (TraceNode(&r_worldmodel->nodes[r_worldmodel->first_node], point, end, colour, entity, lights.styles) == -1)
        Vec3_Clear(out);
    else
        Vec3_Copy(colour, out);
    if (divisor <= 0) divisor = 256;
    if (dynamic && gl_dynamic && gl_dynamic->value >= 2 && lights.dlights) {
        // Distance is measured from the entity's origin when there is one, even if the sampled
        // point differs.
        const float* at = entity ? entity->origin : point;
        for (int i = 0; i < lights.dlight_count; i++) {
            const dlight_t& light = lights.dlights[i];
            vec3_t d;
            Vec3_Subtract(at, light.origin, d);
            // Falls off linearly: intensity 300 at distance 172 with a divisor of 256 adds 0.5 of
            // the light's colour. Beyond the intensity the value is negative and skipped, or
            // distant lights would subtract.
            const float add = (light.intensity - Vec3_Magnitude(d)) / divisor;
            if (add > 0) Vec3_MA(out, add, light.colour, out);
        }
    }
    Vec3_Scale(out, gl_modulate ? gl_modulate->value : 1, out);
}

void R_DrawDlightGlows()
{
    if (!gl_flashblend || gl_flashblend->value == 0 || !rv.view.dlights) return;
    // Faces marked after this carry the number one above the present frame count, and the lightmap
    // update takes them as lit only when rv.frame_count equals it.
    rv.dlight_frame = rv.frame_count + 1;
    Batch_Flush();
    Batch_Reset("flash");
    // Glows overlap and are summed, so none may write depth and hide another behind it.
    Batch_SetFlag(BS_DEPTH_WRITE, false);
    Batch_SetFlag(BS_TEXTURE_2D, false);
    batch_request.mask |= BS_SHADE;
    batch_request.shade = GL_SMOOTH;
    Batch_SetFlag(BS_BLEND, true);
    Batch_SetBlendFunc(GL_ONE, GL_ONE);
    // Each glow is a fan of 16 triangles, bright at the centre and black at the rim: all of
    // them go out in one draw.
    Batch_Begin(BATCH_TRIANGLES, BATCH_FLOAT_COLOUR);
    for (int i = 0; i < rv.view.num_dlights; i++) {
        const dlight_t& light = rv.view.dlights[i];
        const float radius = light.intensity * 0.35f;
        vec3_t centre, rim[17];
        // The centre is pulled towards the viewer by the radius, making the fan a cone that points
        // at the eye. An intensity of 200 gives a radius of 70.
        for (int j = 0; j < 3; j++) centre[j] = light.origin[j] - rv.forward[j] * radius;
        // 17 points close the circle: the first and last are the same place, so triangle k can use
        // rim k and k + 1 without wrapping.
        for (int k = 16; k >= 0; k--) {
            const double a = k / 16.0 * M_PI * 2;
            for (int j = 0; j < 3; j++)
                rim[16 - k][j] = static_cast<float>(light.origin[j] + rv.right[j] * std::cos(a) * radius +
                                                    rv.up[j] * std::sin(a) * radius);
        }
        for (int k = 0; k < 16; k++) {
            Batch_Colour4f(light.colour[0] * 0.2f, light.colour[1] * 0.2f, light.colour[2] * 0.2f, 1);
            Batch_Vertex(centre[0], centre[1], centre[2]);
            // Black adds nothing under GL_ONE, GL_ONE, so smooth shading fades the glow out
            // without a visible edge.
            Batch_Colour4f(0, 0, 0, 1);
            Batch_Vertex(rim[k][0], rim[k][1], rim[k][2]);
            Batch_Vertex(rim[k + 1][0], rim[k + 1][1], rim[k + 1][2]);
        }
    }
    Batch_EndPrimitive();
    // Puts back the blending, texturing, depth writes and white colour changed above, so that
    // later draws don't inherit the glow state.
    Batch_SetFlag(BS_BLEND, false);
    Batch_SetFlag(BS_TEXTURE_2D, true);
    Batch_SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    Batch_SetFlag(BS_DEPTH_WRITE, true);
    Batch_Colour4f(1, 1, 1, 1);
    Batch_Finish();
}

void R_BurnPickColor_f()
{
    vec3_t forward, right, up, end, colour;
    Vec3_AnglesToAxes(rv.view.viewangles, forward, right, up);
    Vec3_MA(rv.view.vieworg, 8000, forward, end);
    // The trace runs up to 8000 units along the view direction; on a miss the burn cvars keep
    // their values.
    if (R_TraceLightSample(rv.view.vieworg, end, colour) == -1) {
        ri.VID_RefPrint(PRINT_ALL, "Couldn't find a color\n");
        return;
    }
    // Several styles and gl_modulate can add up to more than 1, so each channel is limited before
    // it is stored.
    ri.Cvar_SetNumber("burn_r", std::clamp(colour[0], 0.0f, 1.0f));
    ri.Cvar_SetNumber("burn_g", std::clamp(colour[1], 0.0f, 1.0f));
    ri.Cvar_SetNumber("burn_b", std::clamp(colour[2], 0.0f, 1.0f));
}
