// Lightmap blocks without the driver: packing blocks into pages (column skyline), building a
// face's block from its samples, the light styles and the dynamic lights that reach it, and
// the conversion to RGBA bytes. The page uploads and the per-draw updates are r_lightmap.cpp's.
#include <algorithm>
#include <cmath>
#include <cstring>
#ifdef __SSE__
#include <xmmintrin.h>
#endif
#include <vector>

#include "renderer/world/r_lightmap.h"
#include "renderer/r_local.h"
#include "renderer/props/r_props.h"

lm_state_t lm;
lm_inputs_t lm_inputs;

namespace {
// Nearest integer in the processor's rounding mode, without a call into the maths library.
inline int RoundToInt(float v)
{
#ifdef __SSE__
    return _mm_cvtss_si32(_mm_set_ss(v));
#else
    return static_cast<int>(std::lrintf(v));
#endif
}

float blocklights[34 * 34 * 3];   // one block's light before it becomes bytes

// The skyline of the page being filled as stretches of equal column heights, in column order,
// neighbours always of different heights, closed by an end mark at the page's width that is
// taller than any column. Starts and heights apart, so a walk over heights reads them densely.
std::vector<int> stretch_start, stretch_height;
// How many of the usable columns (all but the page's last, which no block reaches) stand at
// each height, and the lowest height any of them has: no block can be placed lower.
std::vector<int> columns_at;
int lowest;
// The last lowest run found for each width: its tallest column and where it starts (-1: none
// since the page was cleared).
std::vector<int> width_level, width_start;

int StretchCount() { return static_cast<int>(stretch_start.size()) - 1; }

// The first stretch that starts at or after the column.
int FirstStretchFrom(int column)
{
    return static_cast<int>(std::lower_bound(stretch_start.begin(), stretch_start.end(), column) - stretch_start.begin());
}

// The first w columns from stretch k on that stand no taller than level: their first stretch,
// or -1.
int FirstRunNoTaller(int k, int last_start, int w, int level)
{
    const int* starts = stretch_start.data();
    const int* heights = stretch_height.data();
    const int count = StretchCount();
    for (;;) {
        // Most stretches stand taller: they are passed four at a time.
        while (k + 4 <= count && (heights[k] > level) & (heights[k + 1] > level) & (heights[k + 2] > level) &
                                     (heights[k + 3] > level))
            k += 4;
        while (heights[k] > level)
            if (++k >= count) return -1;
        const int run = starts[k], run_at = k;
        if (run > last_start) return -1;
        do {
            if (starts[++k] - run >= w) return run_at;
        } while (heights[k] <= level);
        // Stretch k is taller (the end mark is taller than any level).
        if (++k >= count) return -1;
    }
}

// Walks the runs starting at stretch starts from stretch k on, keeping the lowest run below
// `below` (the leftmost of equals): its first stretch in *best_at. That run always starts where
// the height changes. A run that meets a column at least as tall as the best so far is beaten by
// it, and so is every later run that still covers that column: the walk goes on after it. Once a
// run as low as `floor` (no run can be lower) is found, nothing can beat it.
void ScanRuns(int k, int last_start, int w, int below, int floor, int* best, int* best_at)
{
    const int* starts = stretch_start.data();
    const int* heights = stretch_height.data();
    const int count = StretchCount();
    int limit = below;
    while (k < count && starts[k] <= last_start && limit > floor) {
        const int end = starts[k] + w;
        int tallest = 0, tallest_at = k, j = k;
        while (starts[j] < end && heights[j] < limit) {
            if (heights[j] >= tallest) {
                tallest = heights[j];
                tallest_at = j;
            }
            j++;
        }
        if (starts[j] < end) {
            k = j + 1;
            continue;
        }
        limit = tallest;
        *best = tallest;
        *best_at = k;
        k = tallest_at + 1;
    }
}

void ResetSkyline()
{
    std::fill(lm.heights.begin(), lm.heights.end(), 0);
    stretch_start.assign({0, lm.block_width});
    stretch_height.assign({0, lm.block_height + 1});
    columns_at.assign(static_cast<size_t>(lm.block_height) + 1, 0);
    columns_at[0] = std::max(0, lm.block_width - 1);
    lowest = 0;
    width_level.assign(static_cast<size_t>(lm.block_width) + 1, -1);
    width_start.assign(static_cast<size_t>(lm.block_width) + 1, 0);
}

// Raises columns [x, x + w) to height, x being the start of stretch k, and mends the stretches
// around them.
void RaiseColumns(int k, int x, int w, int height)
{
    const int end = x + w;
    for (int i = x; i < end; i++) {
        columns_at[lm.heights[i]]--;
        lm.heights[i] = height;
    }
    columns_at[height] += w;
    while (lowest < lm.block_height && columns_at[lowest] == 0) lowest++;
    int keep_start[2], keep_height[2], kept = 0;
    if (x == 0 || lm.heights[x - 1] != height) {
        keep_start[kept] = x;
        keep_height[kept++] = height;
    }
    if (end < lm.block_width && lm.heights[end] != height) {
        keep_start[kept] = end;
        keep_height[kept++] = lm.heights[end];
    }
    // The stretches starting inside the block, and one starting right after it, give way to
    // the kept starts.
    int last = k;
    while (stretch_start[last] <= end) last++;
    auto replace = [&](std::vector<int>& v, const int* keep) {
        const int removed = last - k;
        if (removed >= kept) {
            std::copy(keep, keep + kept, v.begin() + k);
            v.erase(v.begin() + k + kept, v.begin() + last);
        } else {
            v.insert(v.begin() + last, keep + removed, keep + kept);
            std::copy(keep, keep + removed, v.begin() + k);
        }
    };
    replace(stretch_start, keep_start);
    replace(stretch_height, keep_height);
}
}  // namespace

void LM_ResetPacking(int block_size)
{
    lm.block_width = lm.block_height = block_size;
    lm.heights.assign(block_size, 0);
    lm.buffer.resize(static_cast<size_t>(block_size) * block_size * 4);
    lm.current_page = 1;
    ResetSkyline();
}

void LM_ClearHeights() { ResetSkyline(); }

bool LM_AllocBlock(int w, int h, int* x, int* y)
{
    // The leftmost run of w columns whose tallest column is lowest (runs end one column short
    // of the page's edge).
    if (w < 1 || w >= lm.block_width) return false;
    const int last_start = lm.block_width - w - 1;
    int best = lm.block_height, best_at = -1;
    // Columns only grow, so for this width no run is lower than the last one found, and none
    // left of it is as low: a run as low right of it is the answer.
    int floor = lowest;
    if (width_level[w] >= 0) {
        best_at = FirstRunNoTaller(FirstStretchFrom(width_start[w]), last_start, w, width_level[w]);
        if (best_at >= 0) {
            best = width_level[w];
        } else {
            // None is left at that height: the next height any column has is the least there
            // can be.
            floor = std::max(floor, width_level[w] + 1);
            while (floor < lm.block_height && columns_at[floor] == 0) floor++;
        }
    }
    if (best_at < 0) ScanRuns(0, last_start, w, lm.block_height, floor, &best, &best_at);
    if (best_at < 0) return false;
    const int best_x = stretch_start[best_at];
    width_level[w] = best;
    width_start[w] = best_x;
    if (best + h > lm.block_height) return false;
    *x = best_x;
    *y = best;
    RaiseColumns(best_at, best_x, w, best + h);
    return true;
}

static void AddDlightsToBlock(const rsurface_t* surface, const lm_inputs_t& inputs)
{
    const surfmaterial_t* m = surface->texinfo->material;
    if (m && (m->dlight_mode == 2 || (m->dlight_mode == 0 && inputs.specular && m->specular &&
                                      (surface->texinfo->flags & 0x400))))
        return;
    const rtexinfo_t* tex = surface->texinfo;
    float len_s = std::sqrt(tex->vecs[0][0] * tex->vecs[0][0] + tex->vecs[0][1] * tex->vecs[0][1] +
                            tex->vecs[0][2] * tex->vecs[0][2]);
    float len_t = std::sqrt(tex->vecs[1][0] * tex->vecs[1][0] + tex->vecs[1][1] * tex->vecs[1][1] +
                            tex->vecs[1][2] * tex->vecs[1][2]);
    if (len_s < 0.001f) len_s = 1;
    if (len_t < 0.001f) len_t = 1;
    const int smax = Mod_LightWidth(surface), tmax = Mod_LightHeight(surface);
    for (int i = 0; i < inputs.light_count; i++) {
        if (!(surface->dlight_bits & (1u << (i & 31)))) continue;
        const dlight_t* light = &inputs.lights[i];
        const float d = Vec3_Dot(light->origin, surface->plane->normal) - surface->plane->dist;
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
                const int dist = sd > td ? sd + (td >> 1) : td + (sd >> 1);
                if (dist >= rad) continue;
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

void R_AddDlightsToBlock(const rsurface_t* surface) { AddDlightsToBlock(surface, lm_inputs); }

void R_BuildLightMap(rsurface_t* surface, uint8_t* dest, int stride)
{
    LM_BuildBlock(surface, dest, stride, lm_inputs);
}

void LM_BuildBlock(rsurface_t* surface, uint8_t* dest, int stride, const lm_inputs_t& inputs)
{
    const int smax = Mod_LightWidth(surface), tmax = Mod_LightHeight(surface);
    const int size = smax * tmax;
    // One style at full white and nothing else: the samples are the block as they are.
    if (surface->samples && inputs.mono == '0' && Mod_StyleCount(surface) == 1 &&
        !(surface->dlight_frame == inputs.frame && inputs.dynamic >= 2)) {
        const lightstyle_t& style = inputs.styles[surface->styles[0]];
        if (inputs.modulate * style.rgb[0] == 1 && inputs.modulate * style.rgb[1] == 1 &&
            inputs.modulate * style.rgb[2] == 1) {
            const uint8_t* in = surface->samples;
            for (int t = 0; t < tmax; t++, dest += stride)
                for (int s = 0; s < smax; s++, in += 3) {
                    uint8_t* out = dest + s * 4;
                    out[0] = in[0];
                    out[1] = in[1];
                    out[2] = in[2];
                    out[3] = std::max({in[0], in[1], in[2]});
                }
            return;
        }
    }
    float* bl = blocklights;
    if (!surface->samples) {
        std::fill(bl, bl + size * 3, 255.0f);
    } else {
        const int maps = Mod_StyleCount(surface);
        const uint8_t* samples = surface->samples;
        std::fill(bl, bl + size * 3, 0.0f);
        for (int m = 0; m < maps; m++, samples += size * 3) {
            const lightstyle_t& style = inputs.styles[surface->styles[m]];
            float scale[3];
            for (int c = 0; c < 3; c++) scale[c] = inputs.modulate * style.rgb[c];
            for (int i = 0; i < size * 3; i++) bl[i] += samples[i] * scale[i % 3];
        }
    }
    if (surface->dlight_frame == inputs.frame && inputs.dynamic >= 2) AddDlightsToBlock(surface, inputs);

    const char mono = inputs.mono;
    for (int t = 0; t < tmax; t++, dest += stride) {
        uint8_t* out = dest;
        for (int s = 0; s < smax; s++, bl += 3, out += 4) {
            int r = std::max(0, RoundToInt(bl[0]));
            int g = std::max(0, RoundToInt(bl[1]));
            int b = std::max(0, RoundToInt(bl[2]));
            int m = std::max({r, g, b});
            if (m > 255) {
                // Brighter than a byte: scaled down as a whole so the colour keeps its hue.
                const float k = 255.0f / static_cast<float>(m);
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
    surface->lightmap_page = lm.current_page;
    LM_SetCachedStyles(surface);
    R_BuildLightMap(surface, lm.buffer.data() + (surface->light_t * lm.block_width + surface->light_s) * 4,
                    lm.block_width * 4);
    return true;
}

bool LM_PackDynamicChain(rsurface_t* chain, void (*flush)(rsurface_t* first, rsurface_t* stop), int* failed_w,
                         int* failed_h)
{
    LM_ClearHeights();
    rsurface_t* first = chain;
    for (rsurface_t* s = chain; s; s = s->lightmap_chain) {
        const int smax = Mod_LightWidth(s), tmax = Mod_LightHeight(s);
        if (!LM_AllocBlock(smax, tmax, &s->dlight_s, &s->dlight_t)) {
            // The page is full: what is on it is drawn before it is filled again.
            flush(first, s);
            first = s;
            LM_ClearHeights();
            if (!LM_AllocBlock(smax, tmax, &s->dlight_s, &s->dlight_t)) {
                *failed_w = smax;
                *failed_h = tmax;
                return false;
            }
        }
        R_BuildLightMap(s, lm.buffer.data() + (static_cast<size_t>(s->dlight_t) * lm.block_width + s->dlight_s) * 4,
                        lm.block_width * 4);
    }
    if (first) flush(first, nullptr);
    return true;
}
