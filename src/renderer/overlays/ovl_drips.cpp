// The overlay's drip emitters placed over what they land on at the end of the map load, and
// drawn each frame from their numbers alone (no state per drop).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "renderer/gl/gl_proc.h"
#include "renderer/image/r_image.h"
#include "renderer/image/r_image_table.h"
#include "renderer/overlays/r_overlay_map.h"
#include "renderer/r_frame.h"
#include "renderer/r_cvars.h"
#include "renderer/r_local.h"
#include "renderer/world/r_world.h"

namespace {
// Works in two stages that share ovl.drips. Placement runs once per map: it finds what lies below
// each emitter, derives the fall time, splash time, bounding box and leaves from that, and records
// the world it did this for. Drawing refuses to run for another world; each frame it computes from
// the clock which drops are alive, and rebuilds their streaks, droplets and rings from hashed
// numbers. Since no drop is stored, the motion constants used in drawing must agree with those
// placement used for the box and the splash time.
constexpr float kReach = 4096;
constexpr int kDropCap = 256;

// Counters for one frame; the drawn count also enforces the drop cap across all emitters together.
struct drip_frame_t {
    int drawn, culled, over;
};
drip_frame_t drip_frame;

// A null leaf counts as not liquid, so callers can pass a failed lookup straight in.
bool Liquid(const rleaf_t* leaf) { return leaf && (leaf->contents & (0x8 | 0x10 | 0x20)); }

}  // namespace

// Returns the fraction of the whole segment at which it first meets solid, or 2 when it meets
// none. f0 and f1 are the fractions that start and end stand for, so recursive calls on a part
// still answer in terms of the whole. A segment that starts in solid returns f0.
float OVL_TraceSolid(const rnode_t* node, const float start[3], float f0, const float end[3], float f1)
{
    // Contents other than -1 mark a leaf, which ends the descent.
    if (node->contents != -1) return (node->contents & 1) ? f0 : 2;
    const plane_t* p = node->plane;
    const float d0 = p->normal[0] * start[0] + p->normal[1] * start[1] + p->normal[2] * start[2] - p->dist;
    const float d1 = p->normal[0] * end[0] + p->normal[1] * end[1] + p->normal[2] * end[2] - p->dist;
    if (d0 >= 0 && d1 >= 0) return OVL_TraceSolid(node->children[0], start, f0, end, f1);
    if (d0 < 0 && d1 < 0) return OVL_TraceSolid(node->children[1], start, f0, end, f1);
    // The ends lie on different sides here, so the divisor cannot be zero. With d0 = 30 and d1 =
    // -10, k is 0.75, and a segment covering 0..1 is split at 0.75.
    const float k = d0 / (d0 - d1);
    float mid[3];
    for (int i = 0; i < 3; i++) mid[i] = start[i] + k * (end[i] - start[i]);
    const float fm = f0 + k * (f1 - f0);
    const int side = d0 < 0 ? 1 : 0;
    // The half nearer the start goes first, so the first hit found is also the nearest. The far
    // half is tried when this one returns 2.
    const float hit = OVL_TraceSolid(node->children[side], start, f0, mid, fm);
    if (hit <= 1) return hit;
    return OVL_TraceSolid(node->children[!side], mid, fm, end, f1);
}

namespace {

// The highest overlay surface below the point within the reach.
bool SurfaceBelow(const rmodel_t* world, const float p[3], float reach, float* height, bool* water, int* index)
{
    bool found = false;
    for (int i = 0; i < ovl.surface_count; i++) {
        const rsurface_t& s = world->surfaces[ovl.first_surface + i];
        // Nearly vertical surfaces are skipped: the height below is found by dividing by the
        // normal's z.
        if (!s.polys || s.polys->vertex_count < 3 || std::fabs(s.plane->normal[2]) < 0.001f) continue;
        const rpoly_t* poly = s.polys;
        int sign = 0;
        bool inside = true;
        for (int k = 0; k < poly->vertex_count && inside; k++) {
            const float* a = poly->verts[k];
            const float* b = poly->verts[(k + 1) % poly->vertex_count];
            // The cross product tells on which side of the edge the point lies, seen from above.
            // The point is inside a convex polygon when the signs agree, whichever way it winds; a
            // point on an edge line gives about 0 and is not held against it.
            const float c = (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0]);
            if (std::fabs(c) <= 1e-6f) continue;
            const int here = c > 0 ? 1 : -1;
            if (sign && here != sign) inside = false;
            sign = here;
        }
        if (!inside) continue;
        const float* n = s.plane->normal;
        // Solves the plane equation for z at the point's x and y. Heights above the point or
        // beyond the reach are dropped.
        const float z = (s.plane->dist - n[0] * p[0] - n[1] * p[1]) / n[2];
        if (z < p[2] - reach || z > p[2]) continue;
        if (!found || z > *height) {
            found = true;
            *height = z;
            *index = i;
            *water = ovl.materials[static_cast<size_t>(ovl.surfs[static_cast<size_t>(i)].material)].water;
        }
    }
    return found;
}

// Integer hash that stands in for a random generator: the same key gives the same value in every
// frame, which is what keeps a drop on its path without stored state.
uint32_t Lowbias32(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}
void Colour(float r, float g, float b, float alpha) { gl.glColor4f(r / 255, g / 255, b / 255, alpha); }
// The top 24 bits fit a float exactly, so the result lies in 0..1 and never reaches 1.
float Random(uint32_t key) { return static_cast<float>(Lowbias32(key) >> 8) / 16777216.0f; }
}  // namespace

// Gives the lightmap colour of an overlay surface at a point; index counts from the overlay's
// first surface. Returns 0 and leaves colour untouched when the overlay does not belong to the
// current world or the index is out of range. A surface without samples counts as fully lit. The
// sum is not clamped and can exceed 1.
int OVL_LightAt(int index, const float point[3], float colour[3])
{
    const rmodel_t* world = r_worldmodel;
    if (!world || ovl.model != world || index < 0 || index >= ovl.surface_count) return 0;
    const rsurface_t& s = world->surfaces[ovl.first_surface + index];
    colour[0] = colour[1] = colour[2] = 1;
    if (!s.samples) return 1;
    int at[2];
    for (int k = 0; k < 2; k++) {
        const float* v = s.texinfo->vecs[k];
        const float local = point[0] * v[0] + point[1] * v[1] + point[2] * v[2] + v[3] - s.texture_mins[k];
        // One luxel covers 16 units and the nearest lower one is taken without blending: a local
        // offset of 37.5 gives luxel 2. The clamp keeps a point just off the surface within its
        // block.
        at[k] = static_cast<int>(std::clamp(local, 0.0f, static_cast<float>(s.extents[k]))) / 16;
    }
    const int smax = Mod_LightWidth(&s), tmax = Mod_LightHeight(&s);
    const float modulate = gl_modulate ? gl_modulate->value : 1;
    colour[0] = colour[1] = colour[2] = 0;
    const uint8_t* block = s.samples;
    // The blocks of a surface's light styles follow one another, each smax * tmax * 3 bytes long;
    // style 255 ends the list early.
    for (int m = 0; m < 4 && s.styles[m] != 255; m++, block += static_cast<size_t>(smax) * tmax * 3) {
        const lightstyle_t* style = rv.view.lightstyles ? &rv.view.lightstyles[s.styles[m]] : nullptr;
        const uint8_t* luxel = block + (static_cast<size_t>(at[1]) * smax + at[0]) * 3;
        for (int c = 0; c < 3; c++) colour[c] += luxel[c] * modulate * (style ? style->rgb[c] : 1) / 255;
    }
    return 1;
}

// Fills in the landing and the derived numbers of every emitter. The first emitter that cannot be
// placed stops the work with its reason in failure; drip_world is then not set, so drawing does
// not take the list as placed for this world.
bool OVL_PlaceDrips(const rmodel_t* world, char* failure, size_t size)
{
    if (ovl.drips.empty()) return true;
    if (!world->nodes || world->node_count <= 0) {
        std::snprintf(failure, size, "the map has no nodes for the drips");
        return false;
    }
    const rnode_t* root = &world->nodes[world->first_node];
    for (ovldrip_t& d : ovl.drips) {
        const float* p = d.position;
        const double px = p[0], py = p[1], pz = p[2];
        const rleaf_t* leaf = Mod_PointInLeaf(p, world);
        if (!leaf || (leaf->contents & 1)) {
            std::snprintf(failure, size, "drip '%s' at (%g %g %g) is inside the map's solid", d.name, px, py, pz);
            return false;
        }
        if (Liquid(leaf)) {
            std::snprintf(failure, size, "drip '%s' at (%g %g %g) is under water", d.name, px, py, pz);
            return false;
        }
        d.leaf = static_cast<int>(leaf - world->leaves);
        // The fall time and the splash below divide by gravity.
        if (d.gravity <= 0) d.gravity = 800;
        bool landed = false;
        d.surface = -1;
        const float down[3] = {p[0], p[1], p[2] - kReach};
        // The fraction counts over the 4096 units of the reach, so a hit of 0.03125 means a floor
        // 128 units down.
        const float hit = OVL_TraceSolid(root, p, 0, down, 1);
        bool on_map = false;
        if (hit <= 1) {
            d.landing = p[2] - hit * kReach;
            std::snprintf(d.landing_text, sizeof d.landing_text, "the map");
            landed = on_map = true;
        }
        // Water between the drip and the floor.
        const float stop = landed ? d.landing + 1 : p[2] - kReach;
        // The solid trace passes through water, so the column is sampled every unit from the top
        // down and the first wet sample wins.
        for (float z = p[2] - 1; z > stop; z -= 1) {
            const float at[3] = {p[0], p[1], z};
            if (!Liquid(Mod_PointInLeaf(at, world))) continue;
            // The sample above was dry, so the water's surface lies between lo and hi. Six
            // halvings narrow that unit to 1/64, and the middle of what remains is used.
            float lo = z, hi = z + 1;
            for (int k = 0; k < 6; k++) {
                const float mid[3] = {p[0], p[1], (lo + hi) / 2};
                if (Liquid(Mod_PointInLeaf(mid, world)))
                    lo = mid[2];
                else
                    hi = mid[2];
            }
            d.landing = (lo + hi) / 2;
            d.on_water = true;
            landed = true;
            on_map = false;
            std::snprintf(d.landing_text, sizeof d.landing_text, "the map's water");
            break;
        }
        float height = 0;
        bool water = false;
        int index = -1;
        // An overlay surface wins when it is higher than the map's landing. Over solid ground it
        // also wins when it lies up to 8.5 units lower: with the floor at 64, a piece at 56 is
        // taken. Over the map's water it has to be higher.
        if (SurfaceBelow(world, p, kReach, &height, &water, &index) &&
            (!landed || height > d.landing || (on_map && !d.on_water && height >= d.landing - 8.5f))) {
            d.landing = height;
            d.surface = index;
            d.on_water = water;
            landed = true;
            const ovlpiece_t& piece = ovl.pieces[static_cast<size_t>(ovl.surfs[static_cast<size_t>(index)].piece)];
            std::snprintf(d.landing_text, sizeof d.landing_text, "overlay piece '%s'%s", piece.name, water ? " (water)" : "");
        }
        // A given fall sets the landing height whatever was found, and also works where nothing
        // lies below. If the found landing is within 1 unit, its surface and its water still
        // count: a fall of 72 from 200 ends at 128, so a piece found at 127.5 goes on lighting the
        // drop. Otherwise the surface is dropped, and a liquid sample half a unit below the
        // landing decides about water.
        if (d.fall_given) {
            const float landing = p[2] - d.fall;
            const float below[3] = {p[0], p[1], landing - 0.5f};
            const bool near = landed && std::fabs(d.landing - landing) <= 1;
            d.on_water = Liquid(Mod_PointInLeaf(below, world)) || (near && d.on_water);
            if (landed && !near) d.surface = -1;
            d.landing = landing;
            landed = true;
            std::snprintf(d.landing_text, sizeof d.landing_text, "a fixed fall%s", d.on_water ? " onto water" : "");
        }
        if (!landed) {
            std::snprintf(failure, size,
                          "drip '%s' at (%g %g %g): nothing below it within %d units (give extras.drovack.drip.fall)",
                          d.name, px, py, pz, static_cast<int>(kReach));
            return false;
        }
        d.fall_height = p[2] - d.landing;
        // A minimum fall keeps the impact speed above zero, which drawing divides by.
        if (d.fall_height < 1) {
            std::snprintf(failure, size, "drip '%s' at (%g %g %g) is %.2f units above what it lands on (at least 1)",
                          d.name, px, py, pz, static_cast<double>(d.fall_height));
            return false;
        }
        // Free fall from rest: 100 units at gravity 800 take 0.5 s and end at 400 units per
        // second.
        d.fall_time = std::sqrt(2 * d.fall_height / d.gravity);
        d.impact_speed = d.gravity * d.fall_time;
        // The strongest launch and longest flight a droplet can have, using the same 0.14 and 0.1
        // as the drawing. At an impact of 400 with splash_speed 1, k is 56, u is 0.14 s, and the
        // droplets travel up to 5.6 units sideways.
        const float k = d.impact_speed * 0.14f * d.splash_speed;
        const float u = d.splash > 0 ? 2 * k / d.gravity : 0;
        float reach = d.impact_speed * 0.1f * d.splash_speed * u + d.size;
        if (d.on_water && d.ring) {
            // The second ring starts 0.15 s late and lives 0.8 s, hence 0.95. A ring's outer edge
            // ends at 11.5 units plus half the drop's size, which 11.8 covers; changing the ring's
            // numbers in the drawing means changing these.
            d.splash_time = std::max(u, 0.95f);
            reach = std::max(reach, d.size * 0.5f + 11.8f);
        } else {
            d.splash_time = std::max(u, 0.0f);
        }
        for (int i = 0; i < 2; i++) {
            d.mins[i] = p[i] - (reach + 1);
            d.maxs[i] = p[i] + (reach + 1);
        }
        d.mins[2] = d.landing - 1;
        // The second value is the top of the highest droplet's arc: 56 * 56 / 1600 is about 2
        // units above the landing.
        d.maxs[2] = std::max(p[2] + d.size + 1, d.landing + k * k / (2 * d.gravity) + d.size + 1);
        // Half a unit up, so that the lookup does not fall on the very boundary of the floor or
        // the water.
        const float landing_point[3] = {p[0], p[1], d.landing + 0.5f};
        const rleaf_t* landing_leaf = Mod_PointInLeaf(landing_point, world);
        d.landing_leaf = landing_leaf ? static_cast<int>(landing_leaf - world->leaves) : d.leaf;
        R_PrintArea(LOG_AREA_MAP, PRINT_DEVELOPER,
                    "map overlay: %s: drip '%s' at (%g %g %g): %.1f drops/s, falls %.1f units in %.2f s onto %s\n",
                    ovl.file_name, d.name, px, py, pz, static_cast<double>(d.rate), static_cast<double>(d.fall_height),
                    static_cast<double>(d.fall_time), d.landing_text);
    }
    // Set once all emitters have passed; drawing compares it with the current world.
    ovl.drip_world = world;
    return true;
}

// Draws the drops alive at the view's time. It needs a finished placement for the current world
// and the current frame's visibility marks, since emitters are culled by leaf.
void OVL_DrawDrips()
{
    drip_frame = {};
    const rmodel_t* world = r_worldmodel;
    if (ovl.drips.empty() || !world || ovl.drip_world != world || !ovl.ready) return;
    if (world->overlay_surface_count > 0 && !ovl.in_use) return;
    const cvar_t* stats = ri.Cvar_FindOrCreate("r_dripstats", "0", 0);
    const int stamp = R_VisCounter();
    const byte* areas = rv.view.areabits;
    // A leaf is visible when the current visibility pass marked it and its area's bit is set: area
    // 10 is bit 2 of byte 1. Without area bits, or with a negative area, the mark alone decides.
    auto visible = [&](int index) {
        if (index < 0 || index >= world->leaf_count) return false;
        const rleaf_t& leaf = world->leaves[index];
        if (leaf.visible_frame != stamp) return false;
        return !(areas && leaf.area >= 0 && !(areas[leaf.area >> 3] & (1 << (leaf.area & 7))));
    };
    bool begun = false;
    GLboolean culling = GL_FALSE;
    const double now = rv.view.time;
    for (const ovldrip_t& d : ovl.drips) {
        // Either end is enough: a drip whose source is hidden still shows its splash in a visible
        // room.
        if (!(visible(d.leaf) || visible(d.landing_leaf)) || R_BoxOutsideFrustum(d.mins, d.maxs)) {
            drip_frame.culled++;
            continue;
        }
        float colour[3] = {d.colour[0], d.colour[1], d.colour[2]};
        if (d.lit) {
            // Without an overlay surface the light comes from the map, sought from 1 unit above
            // the landing downwards. Where none is found the colour turns black, which adds
            // nothing under the additive blend.
            vec3_t start = {d.position[0], d.position[1], d.landing + 1}, end = {start[0], start[1], start[2] - 2048};
            vec3_t light = {0, 0, 0};
            // A drop that lands on a piece glints in the piece's own light.
            if (d.surface >= 0) {
                if (!OVL_LightAt(d.surface, start, light)) light[0] = light[1] = light[2] = 0;
            } else if (!world->light_samples || R_TraceLightSample(start, end, light) != 1) {
                light[0] = light[1] = light[2] = 0;
            }
            // The light scales the emitter's own colour: 0.6 at brightness 4 and light 0.25 stays
            // 0.6. Larger results are clamped below.
            for (int c = 0; c < 3; c++) colour[c] *= d.brightness * light[c];
        }
        uint8_t rgb[3];
        for (int c = 0; c < 3; c++) rgb[c] = static_cast<uint8_t>(std::clamp(colour[c], 0.0f, 1.0f) * 255);
        if (stats && stats->value == 2)
            R_Print("drip '%s': colour %.3f %.3f %.3f\n", d.name, static_cast<double>(rgb[0] / 255.0f),
                    static_cast<double>(rgb[1] / 255.0f), static_cast<double>(rgb[2] / 255.0f));
        const double life = d.fall_time + d.splash_time;
        // Drop i is born within the interval from i / rate to (i + 1) / rate, so the living ones
        // can be counted out from the clock, with one to spare at each end. At rate 2, life 1.5
        // and time 10 the loop runs from 16 to 21, and the age test drops the rest.
        const long first = static_cast<long>(std::floor((now - life) * d.rate)) - 1;
        const long last = static_cast<long>(std::floor(now * d.rate)) + 1;
        for (long i = first; i <= last; i++) {
            const uint32_t key = static_cast<uint32_t>(i) * 0x85ebca77u;
            // Jitter 0 puts each birth in the middle of its interval; jitter 1 spreads it over the
            // whole interval.
            const double birth = (static_cast<double>(i) + 0.5 + (Random(d.seed ^ key) - 0.5) * d.jitter) / d.rate;
            const double a = now - birth;
            if (a < 0 || a >= life) continue;
            // The cap holds for the whole frame, so emitters early in the list are served first;
            // the rest are just counted for the statistics.
            if (drip_frame.drawn >= kDropCap) {
                drip_frame.over++;
                continue;
            }
            drip_frame.drawn++;
            // GL state is changed at the first drop drawn, so a frame without drops leaves it
            // alone. Additive blending without depth writes makes the order of the drops
            // irrelevant.
            if (!begun) {
                begun = true;
                culling = gl.glIsEnabled(GL_CULL_FACE);
                gl.glDisable(GL_CULL_FACE);
                gl.glEnable(GL_BLEND);
                gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE);
                gl.glDepthMask(GL_FALSE);
                GL_BindTexture(r_particle_image->texnum);
                GL_SetTexEnvMode(GL_MODULATE);
            }
            const float alpha = d.alpha;
            if (a < d.fall_time) {
                const float af = static_cast<float>(a);
                const float bottom = d.position[2] - d.gravity * af * af / 2 - d.size / 2;
                // The streak grows with the speed: the quad is size long at birth and streak +
                // size at impact. With streak 4 and size 0.5 it is 2.5 long halfway through the
                // fall time.
                const float length = d.gravity * af / d.impact_speed * d.streak + d.size;
                // A horizontal vector at right angles to the line from the viewer, so the quad
                // stays upright and turns towards the eye. From straight above or below it has no
                // length, and the view's right vector replaces it.
                float side[3] = {rv.origin[1] - d.position[1], d.position[0] - rv.origin[0], 0};
                const float len = std::sqrt(side[0] * side[0] + side[1] * side[1]);
                if (len < 0.001f) {
                    side[0] = rv.right[0];
                    side[1] = rv.right[1];
                    side[2] = rv.right[2];
                } else {
                    side[0] /= len;
                    side[1] /= len;
                }
                const float h = d.size / 2;
                Colour(rgb[0], rgb[1], rgb[2], alpha);
                gl.glBegin(GL_QUADS);
                gl.glTexCoord2f(0.0625f, 0.0625f);
                gl.glVertex3f(d.position[0] - side[0] * h, d.position[1] - side[1] * h, bottom - side[2] * h);
                gl.glTexCoord2f(0.6875f, 0.0625f);
                gl.glVertex3f(d.position[0] + side[0] * h, d.position[1] + side[1] * h, bottom + side[2] * h);
                gl.glTexCoord2f(0.6875f, 0.6875f);
                gl.glVertex3f(d.position[0] + side[0] * h, d.position[1] + side[1] * h, bottom + length + side[2] * h);
                gl.glTexCoord2f(0.0625f, 0.6875f);
                gl.glVertex3f(d.position[0] - side[0] * h, d.position[1] - side[1] * h, bottom + length - side[2] * h);
                gl.glEnd();
                continue;
            }
            const float b = static_cast<float>(a - d.fall_time);
            for (int j = 0; j < d.splash; j++) {
                const uint32_t k = 0x85655c7au + static_cast<uint32_t>(j) * 0x48180ab7u;
                const float r1 = Random(d.seed ^ (k + 0x3d4d51c3u) ^ key), r2 = Random(d.seed ^ k ^ key),
                            r3 = Random(d.seed ^ (k + 0xc2b2ae3du) ^ key);
                // Each droplet gets 60 to 100 percent of the full launch speed and 50 to 100
                // percent of the sideways speed. Those upper limits are what the placement's box
                // and splash time rest on.
                const float launch = (0.6f + 0.4f * r1) * d.impact_speed * 0.14f * d.splash_speed;
                const float speed = (0.5f + 0.5f * r2) * d.impact_speed * 0.1f * d.splash_speed;
                const float angle = r3 * 2 * 3.14159265f;
                const float flight = 2 * launch / d.gravity;
                // The droplet is back at the landing height; weaker launches end sooner than
                // others of the same drop.
                if (b >= flight) continue;
                const float c[3] = {d.position[0] + std::cos(angle) * speed * b, d.position[1] + std::sin(angle) * speed * b,
                                    d.landing + launch * b - d.gravity * b * b / 2 + 0.2f};
                const float r = 0.45f * d.size;
                // Opacity falls to half by the end of the flight, where the droplet vanishes.
                Colour(rgb[0], rgb[1], rgb[2], std::clamp((1 - b / 2 / flight) * alpha, 0.0f, 1.0f));
                gl.glBegin(GL_QUADS);
                const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
                for (const auto& q : corners) {
                    gl.glTexCoord2f(q[0] < 0 ? 0.0625f : 0.6875f, q[1] < 0 ? 0.0625f : 0.6875f);
                    gl.glVertex3f(c[0] + (rv.right[0] * q[0] + rv.up[0] * q[1]) * r, c[1] + (rv.right[1] * q[0] + rv.up[1] * q[1]) * r,
                                  c[2] + (rv.right[2] * q[0] + rv.up[2] * q[1]) * r);
                }
                gl.glEnd();
            }
            if (d.on_water && d.ring) {
                for (int ring = 0; ring < 2; ring++) {
                    // The second ring starts 0.15 s after the first, grows at 0.7 of its speed and
                    // is fainter.
                    const float age = b - ring * 0.15f;
                    if (age < 0 || age >= 0.8f) continue;
                    // Squared, so the ring fades fast at first: halfway through its life a quarter
                    // of its strength is left.
                    const float fade = (1 - age / 0.8f) * (1 - age / 0.8f) * (ring ? 0.35f : 0.6f) * alpha;
                    const float radius = (ring ? 0.7f : 1.0f) * 14 * age + d.size / 2;
                    const float inner = std::max(0.0f, radius - 0.3f), outer = radius + 0.3f;
                    Colour(std::min(255.0f, rgb[0] * 1.3f), std::min(255.0f, rgb[1] * 1.3f), std::min(255.0f, rgb[2] * 1.3f), fade);
                    gl.glBegin(GL_QUAD_STRIP);
                    // 24 steps of 15 degrees; the 25th pair repeats the first position and closes
                    // the ring.
                    for (int s = 0; s <= 24; s++) {
                        const float t = s * 3.14159265f / 12;
                        const float along = 0.0625f + 0.625f * s / 24;
                        gl.glTexCoord2f(0.375f, along);
                        gl.glVertex3f(d.position[0] + std::cos(t) * inner, d.position[1] + std::sin(t) * inner, d.landing + 0.15f);
                        gl.glTexCoord2f(0.375f, along);
                        gl.glVertex3f(d.position[0] + std::cos(t) * outer, d.position[1] + std::sin(t) * outer, d.landing + 0.15f);
                    }
                    gl.glEnd();
                }
            }
        }
    }
    // Puts back the blend function, texture mode, colour and depth writes that the following
    // drawing expects; face culling returns only if it was on before.
    if (begun) {
        gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        GL_SetTexEnvMode(GL_REPLACE);
        gl.glColor4f(1, 1, 1, 1);
        gl.glDepthMask(GL_TRUE);
        gl.glDisable(GL_BLEND);
        if (culling) gl.glEnable(GL_CULL_FACE);
    }
    if (stats && stats->value != 0)
        R_Print("drips: %d emitters, %d culled, %d drops drawn, %d over the cap of %d\n", static_cast<int>(ovl.drips.size()),
                drip_frame.culled, drip_frame.drawn, drip_frame.over, kDropCap);
}
