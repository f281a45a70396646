// Lightmap blocks without the driver: packing blocks into pages (column skyline), building a
// face's block from its samples, the light styles and the dynamic lights that reach it, and
// the conversion to RGBA bytes. The page uploads and the per-draw updates are r_lightmap.cpp's.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "renderer/r_lightmap.h"
#include "renderer/r_local.h"

// Fills one lightmap page at a time in memory and hands it to lm.upload when the next block finds
// no room. LM_CreateSurfaceLightmap drives this: it reserves a rectangle, records the page and
// position in the surface, remembers the style values used and has R_BuildLightMap write the
// bytes. LM_ResetPacking must come first, and lm_inputs must be set before a block is built or its
// styles are compared. The page being filled, the column heights and the float scratch block are
// shared globals, so blocks are built strictly one after another.
lm_state_t lm;
lm_inputs_t lm_inputs;

namespace {
// Holds RGB triples row after row with no gap, at the block's own width. A block may therefore
// have at most 34 * 34 texels.
float blocklights[34 * 34 * 3];   // one block's light before it becomes bytes
}

void LM_ResetPacking(int block_size)
{
    lm.block_width = lm.block_height = block_size;
    lm.heights.assign(block_size, 0);
    lm.buffer.resize(static_cast<size_t>(block_size) * block_size * 4);
    // Static pages count from 1 because LM_UploadBlock sends dynamic blocks to page 0.
    lm.current_page = 1;
}

void LM_ClearHeights() { std::fill(lm.heights.begin(), lm.heights.end(), 0); }

bool LM_AllocBlock(int w, int h, int* x, int* y)
{
    int best = lm.block_height;
    *x = *y = 0;
    // Tries each start column and rests the block on the highest column beneath it, keeping the
    // lowest such place. The comparison with best is strict, so the leftmost of equal places wins:
    // after an 18 by 10 block at 0,0, the next one goes to 18,0 rather than on top.
    for (int i = 0; i < lm.block_width - w; i++) {
        int best2 = 0, j;
        for (j = 0; j < w; j++) {
            if (lm.heights[i + j] >= best) break;
            best2 = std::max(best2, lm.heights[i + j]);
        }
        if (j == w) {
            *x = i;
            *y = best = best2;
        }
    }
    // With no place found, best is still block_height, so this test refuses that case too. A
    // refusal leaves the heights unchanged.
    if (best + h > lm.block_height) return false;
    for (int i = 0; i < w; i++) lm.heights[*x + i] = best + h;
    return true;
}

void R_AddDlightsToBlock(const rsurface_t* surface)
{
    const surface_material_t* m = surface->texinfo->material;
    if (m && (m->dlight_mode == 2 || (m->dlight_mode == 0 && lm_inputs.specular && m->specular &&
                                      (surface->texinfo->flags & 0x400))))
        return;
    const rtexinfo_t* tex = surface->texinfo;
    // Positions below are in texture units. Dividing by the axis length makes them world
    // distances: with a length of 2, a gap of 32 is 16 units.
    float len_s = std::sqrt(tex->vecs[0][0] * tex->vecs[0][0] + tex->vecs[0][1] * tex->vecs[0][1] +
                            tex->vecs[0][2] * tex->vecs[0][2]);
    float len_t = std::sqrt(tex->vecs[1][0] * tex->vecs[1][0] + tex->vecs[1][1] * tex->vecs[1][1] +
                            tex->vecs[1][2] * tex->vecs[1][2]);
    if (len_s < 0.001f) len_s = 1;
    if (len_t < 0.001f) len_t = 1;
    const int smax = Mod_LightWidth(surface), tmax = Mod_LightHeight(surface);
    for (int i = 0; i < lm_inputs.light_count; i++) {
        if (!(surface->dlight_bits & (1u << (i & 31)))) continue;
        const dlight_t* light = &lm_inputs.lights[i];
        const float d = Vec3_Dot(light->origin, surface->plane->normal) - surface->plane->dist;
        // What is left of the light's reach at the plane: intensity 200 at distance 50 leaves a
        // radius of 150.
        const float rad = static_cast<float>(static_cast<double>(light->intensity) - std::fabs(static_cast<double>(d)));
        if (rad < 0) continue;
        const bool negative = light->colour[0] < 0 || light->colour[1] < 0 || light->colour[2] < 0;
        vec3_t impact;
        Vec3_MA(light->origin, -d, surface->plane->normal, impact);
        const float local_s = Vec3_Dot(impact, tex->vecs[0]) + tex->vecs[0][3] - surface->texture_mins[0];
        const float local_t = Vec3_Dot(impact, tex->vecs[1]) + tex->vecs[1][3] - surface->texture_mins[1];
        float* bl = blocklights;
        for (int t = 0, ft = 0; t < tmax; t++, ft += 16) {
            const int td = static_cast<int>(std::fabs(local_t - ft) / len_t);
            for (int s = 0, fs = 0; s < smax; s++, fs += 16, bl += 3) {
                const int sd = static_cast<int>(std::fabs(local_s - fs) / len_s);
                // Estimates the distance without a square root as the longer side plus half the
                // shorter: 30 and 40 give 55, where the exact value is 50.
                const int dist = sd > td ? sd + (td >> 1) : td + (sd >> 1);
                // This also keeps a radius of 0 away from the division below.
                if (dist >= rad) continue;
                // Falls off with the square: halfway out, a quarter of the light remains.
                const float scale = ((rad - dist) / rad) * ((rad - dist) / rad);
                for (int c = 0; c < 3; c++) {
                    if (!negative) {
                        const float v = static_cast<float>(static_cast<int>(scale * light->colour[c] * 255 + bl[c]));
                        bl[c] = v < 255 ? v : 255;
                    } else {
                        bl[c] -= static_cast<float>(static_cast<int>(-light->colour[c] * bl[c] * scale) & 255);
                    }
                }
            }
        }
    }
}

void R_BuildLightMap(rsurface_t* surface, uint8_t* dest, int stride)
{
    const int smax = Mod_LightWidth(surface), tmax = Mod_LightHeight(surface);
    const int size = smax * tmax;
    float* bl = blocklights;
    if (!surface->samples) {
        std::fill(bl, bl + size * 3, 255.0f);
    } else {
        const int maps = Mod_StyleCount(surface);
        const uint8_t* samples = surface->samples;
        std::fill(bl, bl + size * 3, 0.0f);
        // Each style has its own full block of RGB samples, stored one after another, and their
        // scaled light adds up.
        for (int m = 0; m < maps; m++, samples += size * 3) {
            const lightstyle_t& style = lm_inputs.styles[surface->styles[m]];
            float scale[3];
            for (int c = 0; c < 3; c++) scale[c] = lm_inputs.modulate * style.rgb[c];
            for (int i = 0; i < size * 3; i++) bl[i] += samples[i] * scale[i % 3];
        }
    }
    // Dynamic lights go on after the styles, because a negative light takes away a share of what
    // is already there.
    if (surface->dlight_frame == lm_inputs.frame && lm_inputs.dynamic >= 2) R_AddDlightsToBlock(surface);

    const char mono = lm_inputs.mono;
    for (int t = 0; t < tmax; t++, dest += stride) {
        uint8_t* out = dest;
        for (int s = 0; s < smax; s++, bl += 3, out += 4) {
            int r = std::max(0, static_cast<int>(std::lrintf(bl[0])));
            int g = std::max(0, static_cast<int>(std::lrintf(bl[1])));
            int b = std::max(0, static_cast<int>(std::lrintf(bl[2])));
            int m = std::max({r, g, b});
            if (m > 255) {
                // Brighter than a byte: scaled down as a whole so the colour keeps its hue.
                const float k = 255.0f / static_cast<float>(m);
                // For 510, 255, 0 the factor is 0.5, giving 255, 127, 0. The maximum is scaled
                // too, as some formats below store it.
                r = static_cast<int>(static_cast<float>(r) * k);
                g = static_cast<int>(static_cast<float>(g) * k);
                b = static_cast<int>(static_cast<float>(b) * k);
                m = static_cast<int>(static_cast<float>(m) * k);
            }
            if (mono == '0') {
                out[0] = static_cast<uint8_t>(r);
                out[1] = static_cast<uint8_t>(g);
                out[2] = static_cast<uint8_t>(b);
                out[3] = static_cast<uint8_t>(m);
            } else if (mono == 'C') {
                // Alpha is the inverse of the average and also dims the colour: a grey of 100
                // gives alpha 155 and colour 60.
                const int v = 255 - (r + g + b) / 3;
                out[0] = static_cast<uint8_t>(r * static_cast<double>(v) / 255);
                out[1] = static_cast<uint8_t>(g * static_cast<double>(v) / 255);
                out[2] = static_cast<uint8_t>(b * static_cast<double>(v) / 255);
                out[3] = static_cast<uint8_t>(v);
            } else if (mono == 'I' || mono == 'L') {
                out[0] = static_cast<uint8_t>(m);
                out[1] = out[2] = 0;
                out[3] = static_cast<uint8_t>(m);
            } else {
                out[0] = out[1] = out[2] = 0;
                out[3] = static_cast<uint8_t>(255 - m);
            }
        }
    }
}

void LM_SetCachedStyles(rsurface_t* surface)
{
    for (int m = 0; m < Mod_StyleCount(surface); m++)
        surface->cached_light[m] = lm_inputs.styles[surface->styles[m]].white;
}

int LM_ChangedStyle(const rsurface_t* surface)
{
    int i = 0;
    // Style 255 ends the list early, and the index is tested before the array is read. Only white
    // is compared, against the value LM_SetCachedStyles stored.
    while (i < 4 && surface->styles[i] != 255 &&
           surface->cached_light[i] == lm_inputs.styles[surface->styles[i]].white)
        i++;
    return i < 4 && surface->styles[i] != 255 ? i : -1;
}

bool LM_UploadBlock(bool dynamic)
{
    if (lm.upload) lm.upload(dynamic ? 0 : lm.current_page, dynamic);
    if (dynamic) return true;
    lm.current_page++;
    return lm.current_page < MAX_LIGHTMAPS || lm.extlimits;
}

bool LM_CreateSurfaceLightmap(rsurface_t* surface)
{
    if (surface->flags & SURFACE_WARPED) return true;
    const int smax = Mod_LightWidth(surface), tmax = Mod_LightHeight(surface);
    if (!LM_AllocBlock(smax, tmax, &surface->light_s, &surface->light_t)) {
        if (!LM_UploadBlock(false)) return false;
        LM_ClearHeights();
        // The map reader refused every block that does not fit an empty page.
        if (!LM_AllocBlock(smax, tmax, &surface->light_s, &surface->light_t)) return false;
    }
    // Read after the allocation, since a full page's upload moves current_page on.
    surface->lightmap_page = lm.current_page;
    LM_SetCachedStyles(surface);
    R_BuildLightMap(surface, lm.buffer.data() + (surface->light_t * lm.block_width + surface->light_s) * 4,
                    lm.block_width * 4);
    return true;
}
