// Pixel work of texture upload: resampling, mip levels, palette expansion, colour tables,
// upload sizes and imagelist's counting.
#include "r_image.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

// Works out sizes and pixel bytes for texture upload on the processor, with no driver calls.
// GL_ComputeUploadSize gives the target size, GL_ExpandPaletted makes RGBA from indices,
// GL_ResampleImage scales RGBA, and GL_MipLevel halves an image inside its own buffer, one level a
// call. The table builders fill 256-entry lookups that the mapping functions apply to colour
// bytes, leaving alpha alone. Nothing is kept between calls: the caller owns the buffers and must
// size them to match the dimensions passed.
char Image_KindLetter(int kind)
{
    switch (kind) {
    case IK_SKIN: return 'M';
    case IK_SPRITE: return 'S';
    case IK_WALL: return 'W';
    case IK_PIC: return 'P';
    default: return ' ';
    }
}

int64_t Image_ListTexels(int kind, int upload_width, int upload_height)
{
    int64_t texels = int64_t{upload_width} * upload_height;
    // Walls count as their texels times 4 times 1.3, cut to a whole number: 64 by 64 gives 4096 *
    // 5.2 = 21299.
    if (kind == IK_WALL)
        return static_cast<int64_t>(static_cast<double>(texels) * 4 * 1.3);
    return texels;
}

void GL_ResampleImage(const uint8_t* in, int in_width, int in_height, uint8_t* out, int out_width, int out_height)
{
    assert(out_width > 0 && out_width <= kResampleMaxWidth && out_height > 0);
    int col1[kResampleMaxWidth], col2[kResampleMaxWidth];
    // Source texels per output texel in 16.16 fixed point. Each output column samples at one and
    // three quarters of its span: going from 4 to 2 texels, step is 131072 and column 1 reads
    // source texels 2 and 3, kept as byte offsets 8 and 12.
    uint32_t step = static_cast<uint32_t>(static_cast<uint64_t>(in_width) * 65536 / static_cast<uint64_t>(out_width));
    uint32_t quarter = step >> 2;
    for (int i = 0; i < out_width; i++) {
        uint64_t base = uint64_t{static_cast<uint32_t>(i)} * step;
        col1[i] = static_cast<int>((base + quarter) >> 16) * 4;
        col2[i] = static_cast<int>((base + 3 * uint64_t{quarter}) >> 16) * 4;
    }
    const size_t in_row = static_cast<size_t>(in_width) * 4;
    for (int j = 0; j < out_height; j++) {
        // Rows use the same quarter points, so four rows made into two pair up as 0 with 1 and 2
        // with 3.
        const uint8_t* row1 = in + in_row * static_cast<size_t>((j + 0.25) * in_height / out_height);
        const uint8_t* row2 = in + in_row * static_cast<size_t>((j + 0.75) * in_height / out_height);
        uint8_t* o = out + static_cast<size_t>(j) * static_cast<size_t>(out_width) * 4;
        for (int i = 0; i < out_width; i++, o += 4) {
            const uint8_t* a = row1 + col1[i];
            const uint8_t* b = row1 + col2[i];
            const uint8_t* c = row2 + col1[i];
            const uint8_t* d = row2 + col2[i];
            for (int k = 0; k < 4; k++)
                o[k] = static_cast<uint8_t>((a[k] + b[k] + c[k] + d[k]) >> 2);
        }
    }
}

void GL_MipLevel(uint8_t* data, int width, int height, bool npot)
{
    const int ow = std::max(1, width / 2), oh = std::max(1, height / 2);
    auto at = [&](int x, int y) { return data + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4; };
    if (npot && ((width & (width - 1)) || (height & (height - 1)))) {
        // Rows are written in order over rows already read, so one buffer serves.
        for (int y = 0; y < oh; y++) {
            // Clamping lets a side of 1 average a texel with itself. An odd side loses its last
            // line: 5 by 3 becomes 2 by 1, made from columns 0 to 3 and rows 0 and 1.
            int y0 = std::min(2 * y, height - 1), y1 = std::min(y0 + 1, height - 1);
            for (int x = 0; x < ow; x++) {
                int x0 = std::min(2 * x, width - 1), x1 = std::min(x0 + 1, width - 1);
                uint8_t px[4];
                for (int k = 0; k < 4; k++)
                    px[k] = static_cast<uint8_t>((at(x0, y0)[k] + at(x1, y0)[k] + at(x0, y1)[k] + at(x1, y1)[k]) >> 2);
                std::memcpy(data + (static_cast<size_t>(y) * static_cast<size_t>(ow) + static_cast<size_t>(x)) * 4, px, 4);
            }
        }
        return;
    }
    if (height == 1)
        return;  // no row pairs: the single row goes on as it is
    uint8_t* out = data;
    if (width == 1) {
        // One texel wide: the pairs are consecutive texels.
        for (int r = 0; r < oh; r++, out += 4)
            for (int k = 0; k < 4; k++)
                out[k] = static_cast<uint8_t>((2 * at(0, 2 * r)[k] + 2 * at(0, 2 * r + 1)[k]) >> 2);
        return;
    }
    // Writes advance four bytes for every eight read, so they stay behind the texels still to be
    // read.
    for (int r = 0; r < oh; r++) {
        const uint8_t* a = at(0, 2 * r);
        const uint8_t* b = at(0, 2 * r + 1);
        for (int x = 0; x < ow; x++, out += 4, a += 8, b += 8)
            for (int k = 0; k < 4; k++)
                out[k] = static_cast<uint8_t>((a[k] + a[k + 4] + b[k] + b[k + 4]) >> 2);
    }
}

int GL_MipLevelCount(int width, int height)
{
    // The full-size image counts as the first level: 8 by 2 goes on to 4 by 1, 2 by 1 and 1 by 1,
    // which makes 4.
    int levels = 1;
    while (width > 1 || height > 1) {
        width = std::max(1, width / 2);
        height = std::max(1, height / 2);
        levels++;
    }
    return levels;
}

void GL_ExpandPaletted(const uint8_t* indices, int width, int height, const uint8_t* palette_rgba, uint8_t* out)
{
    constexpr uint8_t kTransparent = 255;
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (size_t i = 0; i < n; i++) {
        uint8_t* o = out + i * 4;
        uint8_t index = indices[i];
        if (index != kTransparent) {
            std::memcpy(o, palette_rgba + index * 4, 4);
            continue;
        }
        // Transparent texels borrow a neighbour's colour so that filtering does not bleed the key.
        int source;
        // Neighbours are looked up in the indices, not in the output, so a borrowed colour travels
        // one texel at most. With no usable neighbour, entry 0 gives the colour.
        if (i >= static_cast<size_t>(width) && indices[i - static_cast<size_t>(width)] != kTransparent)
            source = indices[i - static_cast<size_t>(width)];
        else if (i + static_cast<size_t>(width) < n && indices[i + static_cast<size_t>(width)] != kTransparent)
            source = indices[i + static_cast<size_t>(width)];
        else if (i > 0 && indices[i - 1] != kTransparent)
            source = indices[i - 1];
        else if (i + 1 < n && indices[i + 1] != kTransparent)
            source = indices[i + 1];
        else
            source = 0;
        // Three bytes only: alpha still comes from palette entry 255.
        std::memcpy(o, palette_rgba + source * 4, 3);
        o[3] = palette_rgba[kTransparent * 4 + 3];
    }
}

void GL_BuildGammaTable(float gamma, uint8_t table[256])
{
    for (int i = 0; i < 256; i++) {
        if (gamma == 1.0f) {
            table[i] = static_cast<uint8_t>(i);
            continue;
        }
        // The half added to i keeps the base above zero. A gamma of 0.5 takes 64 to sqrt(64.5 /
        // 255.5) * 255 + 0.5, about 128.6, stored as 128.
        float v = static_cast<float>(std::pow((i + 0.5) / 255.5, static_cast<double>(gamma)) * 255 + 0.5);
        table[i] = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
    }
}

void GL_BuildIntensityTable(float intensity, uint8_t table[256])
{
    for (int i = 0; i < 256; i++) {
        float v = static_cast<float>(i) * intensity;
        // Clamped before the cast, since converting a float beyond the byte range is undefined. An
        // intensity of 2 takes 128 to 255.
        table[i] = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
    }
}

void GL_MapColourTables(uint8_t* rgba, size_t texels, const uint8_t* first, const uint8_t* second)
{
    for (size_t i = 0; i < texels; i++, rgba += 4)
        for (int k = 0; k < 3; k++) {
            uint8_t v = rgba[k];
            if (first)
                v = first[v];
            if (second)
                v = second[v];
            rgba[k] = v;
        }
}

void GL_CopyMapped(const uint8_t* __restrict src, uint8_t* __restrict dst, size_t texels, const uint8_t* __restrict table)
{
    // A texel at a time as one word: little-endian R, G, B, A.
    for (size_t i = 0; i < texels; i++) {
        // Going through memcpy means neither buffer has to be aligned, but __restrict requires
        // that they do not overlap.
        uint32_t w;
        std::memcpy(&w, src + i * 4, 4);
        w = table[w & 0xFF] | (uint32_t{table[(w >> 8) & 0xFF]} << 8) | (uint32_t{table[(w >> 16) & 0xFF]} << 16) |
            (w & 0xFF000000u);
        std::memcpy(dst + i * 4, &w, 4);
    }
}

void GL_ComputeUploadSize(const upload_rules_t& rules, int width, int height, bool mipmap, int* out_width, int* out_height)
{
    // The first power of two not below the side, or the one before it when rounding down with
    // mipmaps: 300 gives 512 or 256, and 256 stays. The 1 << 30 bound keeps the shift inside an
    // int.
    auto pow2 = [&](int side) {
        int p = 1;
        while (p < side && p < (1 << 30))
            p <<= 1;
        if (rules.round_down && mipmap && p > side)
            p >>= 1;
        return p;
    };
    int w = width, h = height;
    if (!rules.npot_allowed) {
        w = pow2(w);
        h = pow2(h);
    }
    if (mipmap) {
        // A shift by a negative count or by 32 and more is undefined. Sides shifted down to 0 come
        // back as 1 at the end.
        int shift = std::clamp(rules.picmip, 0, 30);
        w >>= shift;
        h >>= shift;
    }
    w = std::min(w, rules.size_limit);
    h = std::min(h, rules.size_limit);
    if (mipmap && !rules.decoded_or_replacement && !rules.props_limit) {
        int m = std::max(1, rules.maxtexsize);
        if (w > m) {
            // Unlike size_limit, which caps each side alone, maxtexsize shrinks both together. h
            // must be computed before w is overwritten: 1024 by 512 with m at 256 gives 256 by
            // 128.
            h = static_cast<int>(int64_t{m} * h / w);
            w = m;
        }
        if (h > m) {
            w = static_cast<int>(int64_t{w} * m / h);
            h = m;
        }
    }
    *out_width = std::max(1, w);
    *out_height = std::max(1, h);
}
