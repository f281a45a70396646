// Upload of physically based material maps: colour, normal, data and environment maps with
// mip levels filtered for their kind, and the samplers their materials give.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "renderer/gl/gl_proc.h"
#include "renderer/r_local.h"
#include "r_image_table.h"

namespace {

// How a kind is uploaded: the text goes to the log only, the format applies to every mip level.
// With the sRGB formats GL decodes colour to linear when sampling, which matches the linear-light
// means of those kinds' mips.
struct pbr_kind_t {
    const char* text;
    GLint internal_format;
};
// By kind 0..7; 0 uploads as data.
constexpr pbr_kind_t kPbrKinds[] = {
    {"data", GL_RGBA8},
    {"colour (sRGB, vid_gamma only)", GL_SRGB8_ALPHA8},
    {"normal", GL_RGBA8},
    {"data", GL_RGBA8},
    {"environment", GL_SRGB8_ALPHA8},
    {"water ripple normal (Toksvig mips)", GL_RGBA8},
    {"overlay relief normal (linear mips)", GL_RGBA8},
    {"overlay detail colour (linear mips)", GL_RGBA8},
};
constexpr int kPbrKindCount = sizeof kPbrKinds / sizeof kPbrKinds[0];

}  // namespace

// Sets parameters on whatever texture is bound to GL_TEXTURE_2D, so the image's texture must be
// bound first. A null sampler changes nothing.
void GL_ApplySampler(image_t* image, const pbr_sampler_t* sampler)
{
    if (!sampler)
        return;
    // Other wrap values are passed over, which leaves a newly created texture at GL's default,
    // repeat.
    for (auto [name, value] : {std::pair{GL_TEXTURE_WRAP_S, sampler->wrap_s}, std::pair{GL_TEXTURE_WRAP_T, sampler->wrap_t}})
        if (value == GL_CLAMP_TO_EDGE || value == GL_MIRRORED_REPEAT)
            gl.glTexParameteri(GL_TEXTURE_2D, name, value);
    // Only nearest filters are kept; the rest follow gl_texturemode.
    int m = sampler->min_filter;
    if (m == GL_NEAREST || m == GL_NEAREST_MIPMAP_NEAREST || m == GL_NEAREST_MIPMAP_LINEAR) {
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, m);
        // The image records the filter it was given, alongside the GL state.
        image->min_filter = m;
    }
    if (sampler->mag_filter == GL_NEAREST) {
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        image->mag_filter = GL_NEAREST;
    }
}

// Returns null on bad arguments or lack of memory. The caller's pixels are only read; all changes
// are made in a copy.
image_t* GL_LoadPbr(int width, int height, int kind, const pbr_sampler_t* sampler, const char* name, const uint8_t* rgba)
{
    const int limit = GL_MaxTextureSize();
    if (!name || std::strlen(name) >= static_cast<size_t>(kImageNameSize) || width <= 0 || height <= 0 || !rgba)
        return nullptr;
    // Must come before kind indexes kPbrKinds below; an unknown kind is treated as plain data.
    if (kind < 0 || kind >= kPbrKindCount)
        kind = 3;
    int w = width, h = height;
    if (w > limit || h > limit) {
        // Fit the longer side to the limit, keeping the aspect.
        if (w >= h) {
            // The product is taken in 64 bits so it cannot overflow. With a limit of 4096,
            // 8192x2048 becomes 4096x1024, and 10000x1 would come to height 0 without the floor of
            // 1.
            h = std::max(1, static_cast<int>(int64_t{limit} * h / w));
            w = limit;
        } else {
            w = std::max(1, static_cast<int>(int64_t{limit} * w / h));
            h = limit;
        }
    }
    const size_t texels = static_cast<size_t>(w) * static_cast<size_t>(h);
    // Two buffers of the full level size, since the mip loop reads one and writes the other. Both
    // are obtained before the image is allocated, so running out of memory leaves no half-made
    // image behind.
    std::unique_ptr<uint8_t[]> a(new (std::nothrow) uint8_t[texels * 4]);
    std::unique_ptr<uint8_t[]> b(new (std::nothrow) uint8_t[texels * 4]);
    if (!a || !b) {
        R_PrintArea(LOG_AREA_MODEL, PRINT_ALL, "GL_LoadPbr: out of memory for %s (%ix%i)\n", name, w, h);
        return nullptr;
    }
    if (w != width || h != height)
        GL_ResampleImage(rgba, width, height, a.get(), w, h);
    else
        std::memcpy(a.get(), rgba, texels * 4);
    bool has_alpha = false;
    for (size_t i = 0; i < texels; i++) {
        // Done before any mip is made, so every level derives from the adjusted texels. Kinds 5 to
        // 7 start opaque, which gives each water normal full weight in the first downsample;
        // colour maps take the gamma table in R, G and B only.
        uint8_t* p = a.get() + i * 4;
        if (kind >= 5)
            p[3] = 255;
        else if (kind == 1)
            for (int k = 0; k < 3; k++)
                p[k] = r_images.gamma[p[k]];
        has_alpha = has_alpha || p[3] < 255;
    }

    // The image is allocated with the source size; the size after fitting to the limit is kept
    // apart in the upload fields.
    image_t* image = GL_AllocImage("GL_LoadPbr", name, width, height, IK_SKIN);
    image->upload_width = w;
    image->upload_height = h;
    image->s1 = image->t1 = 1;
    image->has_alpha = has_alpha;
    image->upload_kind = kind;
    // Measured while the buffer still holds the top level; the mip loop overwrites it.
    if (kind == 4)
        image->mean_luminance = GL_MeanLuminance(a.get(), w, h);
    gl.glGenTextures(1, &image->texnum);
    GL_BindTexture(image->texnum);

    const GLint format = kPbrKinds[kind].internal_format;
    gl.glTexImage2D(GL_TEXTURE_2D, 0, format, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, a.get());
    int levels = 1;
    // Each level is filtered from the one before, not from the top. 8x2 goes to 4x1, 2x1 and 1x1,
    // so levels ends at 4.
    while (w > 1 || h > 1) {
        GL_PbrDownsample(a.get(), w, h, b.get(), kind);
        w = std::max(1, w / 2);
        h = std::max(1, h / 2);
        gl.glTexImage2D(GL_TEXTURE_2D, levels++, format, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, b.get());
        // Swaps only the pointers: the level just uploaded becomes the source of the next.
        std::swap(a, b);
    }
    image->mip_levels = levels;
    // Levels always run down to 1x1, so the mode's mipmap filters find a complete texture.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, r_images.filter_min);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, r_images.filter_max);
    GL_SetAnisotropy();
    // Comes after the general filters so that a material's nearest filters override them.
    GL_ApplySampler(image, sampler);
    R_PrintArea(LOG_AREA_MODEL, PRINT_DEVELOPER, "GL_LoadPbr: %s uploaded as a pbr %s image at %ix%i, %i mip levels%s\n",
                name, kPbrKinds[kind].text, image->upload_width, image->upload_height, levels,
                name[0] == '*' ? "" : " (an upload of the same file for retail shading is a separate image)");
    return image;
}
