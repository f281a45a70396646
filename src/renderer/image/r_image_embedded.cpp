// Images from memory: pictures embedded in glTF models (plain or tinted by their material)
// and the grey copies that tinted 2D drawing uses.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "renderer/gl/gl_proc.h"
#include "renderer/r_local.h"
#include "r_image_table.h"

namespace {
// 58 characters, the 5 of "#tint" and the terminator fill the 64 bytes of an image name exactly.
constexpr int kTintNameLimit = 58;    // room for "#tint"
constexpr int kReadBackMax = 8192;
constexpr int kBlankSide = 4;         // the white picture a material without bytes starts from
}  // namespace

// The embedded flag is shared loader state, raised for this one upload and lowered at once so that
// later images are not affected. A picture that does not decode returns null before the flag is
// touched.
image_t* GL_LoadEmbedded(const char* name, const uint8_t* bytes, size_t length)
{
    pic_rgba_t pic;
    const char* reason = nullptr;
    if (!GL_DecodeImageMemory(bytes, length, &pic, &reason)) {
        R_PrintArea(LOG_AREA_MODEL, PRINT_ALL, "GL_LoadEmbedded: can't decode %s: %s\n", name,
                    reason ? reason : "unknown error");
        return nullptr;
    }
    r_load.embedded = true;   // no gamma, no intensity
    image_t* image = GL_UploadDecoded(name, pic.rgba.data(), pic.width, pic.height, pic.width, pic.height, IK_SKIN);
    r_load.embedded = false;
    return image;
}

// The material's colour is multiplied into the texels before upload. Null bytes mean a material
// without a picture, which becomes a small image of the plain colour.
image_t* GL_LoadEmbeddedTinted(const char* name, const uint8_t* bytes, size_t length, const embedded_material_t& material)
{
    pic_rgba_t pic;
    if (bytes) {
        const char* reason = nullptr;
        if (!GL_DecodeImageMemory(bytes, length, &pic, &reason)) {
            R_PrintArea(LOG_AREA_MODEL, PRINT_ALL, "GL_LoadEmbedded: can't decode %s: %s\n", name,
                        reason ? reason : "unknown error");
            return nullptr;
        }
    } else {
        pic.width = pic.height = kBlankSide;
        pic.rgba.assign(kBlankSide * kBlankSide * 4, 255);
    }
    const float* f = material.colour;
    // Texels are stored R, G, B, A, so i & 3 selects the matching factor. A byte of 200 becomes
    // 100 at factor 0.5 and is held at 255 at factor 2. Factors of 1 skip the loop.
    if (f[0] != 1 || f[1] != 1 || f[2] != 1 || f[3] != 1)
        for (size_t i = 0; i < pic.rgba.size(); i++)
            pic.rgba[i] = static_cast<uint8_t>(std::clamp(std::lround(pic.rgba[i] * f[i & 3]), 0L, 255L));
    // Like the embedded flag, the scale mode is in force for a single upload and goes back to 0.
    r_load.scale_mode = std::clamp(material.scale_mode, 0, 3);
    image_t* image = GL_UploadDecoded(name, pic.rgba.data(), pic.width, pic.height, pic.width, pic.height, IK_SKIN);
    r_load.scale_mode = 0;
    GL_ApplySampler(image, &material.sampler);
    return image;
}

// Reads level 0 back from the driver. An empty result means no such level or a side over max_side,
// and then *width and *height are not written. The texture stays bound afterwards.
std::vector<uint8_t> GL_ReadTexturePixels(uint32_t texnum, int max_side, int* width, int* height)
{
    GL_BindTexture(texnum);
    GLint w = 0, h = 0;
    gl.glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    gl.glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    if (w < 1 || h < 1 || w > max_side || h > max_side)
        return {};
    std::vector<uint8_t> px(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    // The buffer has no padding between rows, so packing is set to match and then returned to GL's
    // default of 4.
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    *width = w;
    *height = h;
    return px;
}

// The grey copy is made once and linked to its source; later calls return the link.
image_t* GL_FindTintImage(image_t* image)
{
    if (!image)
        return nullptr;
    // A texnum of 0 marks a freed record, so the copy is then made again. Stamping the current
    // sequence marks the copy as used in this registration.
    if (image->tinted && image->tinted->texnum) {
        image->tinted->registration_sequence = r_images.registration_sequence;
        return image->tinted;
    }
    // Cutting a longer name could give two images the same tint name.
    if (std::strlen(image->name) >= static_cast<size_t>(kTintNameLimit))
        return nullptr;
    int w = 0, h = 0;
    std::vector<uint8_t> px = GL_ReadTexturePixels(image->texnum, kReadBackMax, &w, &h);
    if (px.empty())
        return nullptr;
    // The brightest channel becomes the grey, so (200, 50, 0) turns into 200, 200, 200. Alpha is
    // kept.
    for (size_t i = 0; i < px.size(); i += 4)
        px[i] = px[i + 1] = px[i + 2] = std::max({px[i], px[i + 1], px[i + 2]});
    char name[kImageNameSize];
    std::snprintf(name, sizeof name, "%.*s#tint", kTintNameLimit, image->name);   // longer names were refused above
    r_load.embedded = true;
    image_t* copy = Draw_LoadPic(px.data(), name, w, h, IK_PIC);
    r_load.embedded = false;
    // The copy reports its source's size, which may differ from the size read back, so it is drawn
    // at the same dimensions.
    copy->width = image->width;
    copy->height = image->height;
    copy->tint_source = image;
    image->tinted = copy;
    return copy;
}
