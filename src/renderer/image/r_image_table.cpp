// Image table: lookups by name and kind, allocation and freeing, texture upload with mip
// levels and filters, the binding caches, the filter mode, imagelist and the tables built at
// start (palette, gamma, intensity).
#include "r_image_table.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

#include "renderer/report/r_report.h"
#include "renderer/gl/gl_proc.h"
#include "renderer/r_entries.h"
#include "renderer/r_local.h"
#include "renderer/props/r_props.h"

image_system_t r_images;
image_load_t r_load;
image_t* r_notexture;
image_t* r_particle_image;
image_t* r_conchars;

namespace {

constexpr int kFixedUploadTexels = 65536;   // uploads up to this size use the fixed buffers
constexpr int kPlainSizeLimit = 256;
constexpr int kMinMaxTexture = 256;
constexpr int kMaxMaxTexture = 4096;
constexpr int kMinImageName = 5;            // "a.tga" and longer

struct filter_mode_t {
    const char* name;
    int minimize, maximize;
};
constexpr filter_mode_t kFilterModes[] = {
    {"GL_NEAREST", GL_NEAREST, GL_NEAREST},
    {"GL_LINEAR", GL_LINEAR, GL_LINEAR},
    {"GL_NEAREST_MIPMAP_NEAREST", GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST},
    {"GL_LINEAR_MIPMAP_NEAREST", GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR},
    {"GL_NEAREST_MIPMAP_LINEAR", GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST},
    {"GL_LINEAR_MIPMAP_LINEAR", GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR},
};

// Level 0 and, beside it, room for level 1 (a quarter).
uint8_t upload_fixed[kFixedUploadTexels * 5];
// Larger opaque uploads through a colour table go up in bands of rows about this size, made in
// the fixed buffer: small enough to stay in the cache between the copy and the driver's read.
constexpr size_t kBandBytes = 128 * 1024;
// Larger uploads share one grown block up to this size (fresh pages on every upload would
// cost more than the upload's own work); beyond it a block lives for one upload.
constexpr int64_t kKeptUploadTexels = int64_t{2048} * 2048;
std::unique_ptr<uint8_t[]> upload_kept;
int64_t upload_kept_texels;
cvar_t* cv_nobind;   // read on every bind: kept from start

// Start-up registers these with their flags; here they are only looked up (or made plain).
cvar_t* Cv(const char* name, const char* value) { return ri.Cvar_FindOrCreate(name, value, 0); }

bool IsMipmapped(int type) { return type != IK_PIC && type != IK_SKY; }

// Scale mode keywords of the image's own settings.
enum { SCALE_AUTO, SCALE_INTENSITY, SCALE_GAMMA, SCALE_RAW };

// The one table that gamma and intensity make for an upload, or null when it changes nothing.
const uint8_t* ColourTable(bool only_gamma, uint8_t combined[256])
{
    if (r_load.embedded || r_load.scale_mode == SCALE_RAW)
        return nullptr;
    bool both = r_load.scale_mode == SCALE_INTENSITY || (r_load.scale_mode == SCALE_AUTO && !only_gamma);
    bool identity = true;
    for (int i = 0; i < 256; i++) {
        combined[i] = r_images.gamma[both ? r_images.intensity[i] : i];
        identity = identity && combined[i] == i;
    }
    return identity ? nullptr : combined;
}

void UploadLevel(int level, const uint8_t* rgba, int width, int height, int components)
{
    gl.glTexImage2D(GL_TEXTURE_2D, level, components, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
}

upload_rules_t UploadRules(int size_limit)
{
    upload_rules_t rules;
    rules.size_limit = size_limit;
    rules.npot_allowed = r_load.npot_allowed;
    rules.round_down = Cv("gl_round_down", "0")->value != 0;
    rules.picmip = static_cast<int>(Cv("gl_picmip", "0")->value);
    rules.maxtexsize = static_cast<int>(Cv("gl_maxtexsize", "4096")->value);
    rules.decoded_or_replacement = r_load.decoded_upload || r_load.replacement_upload;
    rules.props_limit = r_load.props_limit != 0;
    return rules;
}

// Working buffer of one upload: fixed up to 65536 texels, else one block for the upload; either
// holds level 0 and level 1 beside it.
struct upload_buffer_t {
    std::unique_ptr<uint8_t[]> owned;
    uint8_t* data = nullptr;
};

void TakeUploadBuffer(upload_buffer_t* buffer, int width, int height, int size_limit)
{
    const int64_t texels = int64_t{width} * height;
    const size_t bytes = static_cast<size_t>(texels) * 5;   // level 1 needs at most a quarter
    if (texels <= kFixedUploadTexels) {
        buffer->data = upload_fixed;
        return;
    }
    if (size_limit <= kPlainSizeLimit)
        ri.VID_RefError(ERR_DROP, "GL_Upload32: too big");
    if (texels <= upload_kept_texels) {
        buffer->data = upload_kept.get();
        return;
    }
    if (texels <= kKeptUploadTexels) {
        upload_kept.reset(new (std::nothrow) uint8_t[bytes]);
        upload_kept_texels = upload_kept ? texels : 0;
        if (!upload_kept)
            ri.VID_RefError(ERR_DROP, "GL_Upload32: out of memory for a %ix%i texture", width, height);
        buffer->data = upload_kept.get();
        return;
    }
    buffer->owned.reset(new (std::nothrow) uint8_t[bytes]);
    if (!buffer->owned)
        ri.VID_RefError(ERR_DROP, "GL_Upload32: out of memory for a %ix%i texture", width, height);
    buffer->data = buffer->owned.get();
}

// Level 0 of an opaque picture through the table in bands that stay in the cache from the
// copy to the driver's read, with level 1 made from each band on the way: the whole copy never
// goes out to memory and back. Level 0 goes up as 3 components; false when a texel is not
// opaque, and then level 0 is to be sent again as 4.
bool UploadMappedBands(const uint8_t* rgba, int width, int height, const uint8_t* table, uint8_t* next)
{
    const size_t row = static_cast<size_t>(width) * 4;
    if (height < 2 || row * 3 > sizeof upload_fixed)
        return false;
    // Even, and one more row still fits: an odd last row joins the band before it.
    const int band = static_cast<int>(std::min(kBandBytes, sizeof upload_fixed - row) / row) & ~1;
    gl.glTexImage2D(GL_TEXTURE_2D, 0, 3, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    uint8_t alpha = 255;
    for (int y = 0, rows; y < height; y += rows) {
        rows = height - y <= band + 1 ? height - y : band;
        alpha &= GL_CopyWithNextLevel(rgba + row * static_cast<size_t>(y), upload_fixed, width, rows, table,
                                      next + static_cast<size_t>(width / 2) * 4 * static_cast<size_t>(y / 2));
        gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, width, rows, GL_RGBA, GL_UNSIGNED_BYTE, upload_fixed);
    }
    return alpha == 255;
}

bool AnyAlphaBelowOpaque(const uint8_t* rgba, size_t texels)
{
    uint8_t all = 255;   // no early exit: the loop vectorises and most pictures are opaque
    for (size_t i = 0; i < texels; i++)
        all &= rgba[i * 4 + 3];
    return all != 255;
}

void ResetLoadSettings()
{
    r_load.scale_mode = SCALE_AUTO;
    r_load.props_limit = 0;
    r_load.clarity_mode = 0;
    r_load.size_limit = kPlainSizeLimit;
    r_load.intensity_allowed = true;
}

}  // namespace

int GL_MaxTextureSize()
{
    if (!r_images.max_texture_size) {
        GLint size = 0;
        gl.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
        r_images.max_texture_size = std::clamp(static_cast<int>(size), kMinMaxTexture, kMaxMaxTexture);
    }
    return r_images.max_texture_size;
}

// The size limit of this image's upload; the permissions it implies are set on the way.
static int ChooseUploadLimit(const image_t* image)
{
    if (image->type == IK_PIC && !r_load.decoded_upload && !r_load.replacement_upload) {
        r_load.large_allowed = false;
        return r_load.size_limit;
    }
    r_load.large_allowed = true;
    const int limit = !r_load.props_limit && !r_load.decoded_upload ? GL_MaxTextureSize() : r_load.size_limit;
    cvar_t* pow2 = Cv("gl_pow2", "0");
    r_load.npot_allowed = pow2->value == 0 && r_images.gl_major >= 2;
    return limit;
}

int GL_SetUploadLimit(const image_t* image)
{
    const int previous = r_load.size_limit;
    r_load.size_limit = ChooseUploadLimit(image);
    return previous;
}

int GL_Upload32(const uint8_t* rgba, int width, int height, bool mipmap)
{
    return GL_Upload32Limited(rgba, width, height, mipmap, r_load.size_limit);
}

int GL_Upload32Limited(const uint8_t* rgba, int width, int height, bool mipmap, int size_limit)
{
    int uw, uh;
    GL_ComputeUploadSize(UploadRules(size_limit), width, height, mipmap, &uw, &uh);
    upload_buffer_t buffer;
    TakeUploadBuffer(&buffer, uw, uh, size_limit);
    const size_t texels = static_cast<size_t>(width) * static_cast<size_t>(height);
    int components = 0;   // 3 or 4 once known: the copy learns it on the way when it can

    // A specular test: the source's brightest channel becomes its alpha on world textures.
    std::vector<uint8_t> specular;
    if (r_load.world_texture && Cv("gl_test_specular", "0")->value != 0) {
        components = AnyAlphaBelowOpaque(rgba, texels) ? 4 : 3;
        if (components == 3) {
            specular.assign(rgba, rgba + texels * 4);
            for (size_t i = 0; i < texels; i++) {
                int m = std::max({specular[i * 4], specular[i * 4 + 1], specular[i * 4 + 2]});
                specular[i * 4 + 3] = static_cast<uint8_t>(std::min(255, static_cast<int>(m * m * 0.0625)));
            }
            rgba = specular.data();
            components = 4;
        }
    }

    bool levels = mipmap;
    bool level0_sent = false;
    uint8_t combined[256];
    const uint8_t* table = ColourTable(!(r_load.intensity_allowed && mipmap), combined);
    const bool clarity = r_load.clarity_mode == 2 ||
                         (r_load.clarity_mode == 1 && !r_load.decoded_upload && !r_load.replacement_upload);
    // Level 0 as it goes up, and the buffer where the levels after it are made.
    const uint8_t* level0 = buffer.data;
    uint8_t* mips = buffer.data;
    const bool pow2 = !(uw & (uw - 1)) && !(uh & (uh - 1));
    if (mipmap && uw == width && uh == height && !clarity && uw >= 2 && uh >= 2 && (pow2 || !r_load.npot_allowed)) {
        // One pass copies level 0 through the table and makes level 1 while its rows are fresh
        // in the cache; with no table to apply, level 0 goes up from the source itself. A large
        // picture taken for opaque goes up band by band as the pass makes it (the fixed buffer
        // holds the bands), and again whole should a texel prove it translucent.
        mips = table ? buffer.data + texels * 4 : buffer.data;
        if (table && !components && buffer.data != upload_fixed && UploadMappedBands(rgba, uw, uh, table, mips)) {
            components = 3;
            level0_sent = true;
        } else {
            const uint8_t alpha = GL_CopyWithNextLevel(rgba, table ? buffer.data : nullptr, uw, uh, table, mips);
            if (!table)
                level0 = rgba;
            if (!components)
                components = alpha != 255 ? 4 : 3;
        }
        table = nullptr;
    } else if (uw == width && uh == height) {
        if (!mipmap && (r_load.embedded || r_load.scale_mode == SCALE_RAW)) {
            if (!components)
                components = AnyAlphaBelowOpaque(rgba, texels) ? 4 : 3;
            UploadLevel(0, rgba, uw, uh, components);
            r_load.upload_levels = 1;
            levels = false;
            goto filters;
        }
        // Without clarity the colour tables are applied on the way into the buffer.
        if (!clarity && table) {
            uint8_t alpha = GL_CopyMapped(rgba, buffer.data, texels, table);
            if (!components)
                components = alpha != 255 ? 4 : 3;
            table = nullptr;
        } else {
            std::memcpy(buffer.data, rgba, texels * 4);
        }
    } else {
        GL_ResampleImage(rgba, width, height, buffer.data, uw, uh);
    }
    if (!components)
        components = AnyAlphaBelowOpaque(rgba, texels) ? 4 : 3;   // from the source picture
    if (clarity)
        GL_ApplyClarity(buffer.data, uw, uh, r_load.clarity);
    if (table)
        GL_MapColourTables(buffer.data, static_cast<size_t>(uw) * static_cast<size_t>(uh), table, nullptr);
    // Alpha textures under a driver library named o... go up as one GL_RGBA8 level. A level 0
    // sent in bands is opaque and up already.
    if (mipmap && components == 4 && r_images.multitexture && uw > 8 && uh > 8 &&
        (Cv("gl_driver", "opengl32")->string[0] | 0x20) == 'o') {
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, uw, uh, 0, GL_RGBA, GL_UNSIGNED_BYTE, level0);
        levels = false;
    } else if (!level0_sent) {
        UploadLevel(0, level0, uw, uh, components);
    }
    r_load.upload_levels = 1;
    if (levels) {
        int w = uw, h = uh, level = 0;
        if (mips != level0) {   // level 1 is made already
            w /= 2;
            h /= 2;
            UploadLevel(++level, mips, w, h, components);
        }
        while (w > 1 || h > 1) {
            GL_MipLevel(mips, w, h, r_load.npot_allowed);
            w = std::max(1, w / 2);
            h = std::max(1, h / 2);
            UploadLevel(++level, mips, w, h, components);
        }
        r_load.upload_levels = level + 1;
    }
filters:
    if (levels) {
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, r_images.filter_min);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, r_images.filter_max);
        GL_SetAnisotropy();
    } else {
        // Without mip levels a mipmap filter would leave the texture incomplete (drawn black).
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, r_images.filter_max);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, r_images.filter_max);
    }
    r_load.upload_width = uw;
    r_load.upload_height = uh;
    return components == 4;
}

int GL_UploadNearest32(const uint8_t* rgba, int width, int height, image_t* image)
{
    return GL_UploadNearest32Limited(rgba, width, height, image, r_load.size_limit);
}

int GL_UploadNearest32Limited(const uint8_t* rgba, int width, int height, image_t* image, int size_limit)
{
    int uw, uh;
    GL_ComputeUploadSize(UploadRules(size_limit), width, height, true, &uw, &uh);
    upload_buffer_t buffer;
    TakeUploadBuffer(&buffer, uw, uh, size_limit);
    const size_t texels = static_cast<size_t>(width) * static_cast<size_t>(height);
    int components = AnyAlphaBelowOpaque(rgba, texels) ? 4 : 3;
    if (uw == width && uh == height)
        std::memcpy(buffer.data, rgba, texels * 4);
    else
        GL_ResampleImage(rgba, width, height, buffer.data, uw, uh);
    uint8_t combined[256];
    if (const uint8_t* table = ColourTable(false, combined))
        GL_MapColourTables(buffer.data, static_cast<size_t>(uw) * static_cast<size_t>(uh), table, nullptr);
    UploadLevel(0, buffer.data, uw, uh, components);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, r_images.filter_max);
    GL_SetAnisotropy();
    image->min_filter = GL_NEAREST;
    r_load.upload_levels = 1;
    r_load.upload_width = uw;
    r_load.upload_height = uh;
    return components == 4;
}

image_t* GL_AllocImage(const char* tag, const char* name, int width, int height, int type)
{
    if (std::strlen(name) >= static_cast<size_t>(kImageNameSize))
        ri.VID_RefError(ERR_DROP, "%s: \"%s\" is too long", tag, name);
    image_t* image = nullptr;
    for (int i = 0; i < r_images.used; i++)
        if (!r_images.table[i].texnum) {
            image = &r_images.table[i];
            break;
        }
    if (!image) {
        if (r_images.used >= r_images.capacity)
            ri.VID_RefError(ERR_DROP, "MAX_GLTEXTURES (%d)", r_images.capacity);
        image = &r_images.table[r_images.used++];
    }
    std::memset(image, 0, sizeof *image);
    std::snprintf(image->name, sizeof image->name, "%s", name);
    image->width = width;
    image->height = height;
    image->type = type;
    image->registration_sequence = r_images.registration_sequence;
    return image;
}

image_t* Draw_LoadPic(const uint8_t* rgba, const char* name, int width, int height, int type)
{
    image_t* image = GL_AllocImage("Draw_LoadPic", name, width, height, type);
    gl.glGenTextures(1, &image->texnum);
    GL_BindTexture(image->texnum);
    const int limit = ChooseUploadLimit(image);
    if (type == IK_ALPHA_WALL)
        image->has_alpha = GL_UploadNearest32Limited(rgba, width, height, image, limit);
    else
        image->has_alpha = GL_Upload32Limited(rgba, width, height, IsMipmapped(type), limit);
    image->upload_width = r_load.upload_width;
    image->upload_height = r_load.upload_height;
    image->mip_levels = r_load.upload_levels;
    image->paletted = 0;
    image->s0 = image->t0 = 0;
    image->s1 = image->t1 = 1;
    return image;
}

image_t* GL_UploadDecoded(const char* name, const uint8_t* rgba, int width, int height, int reported_width,
                          int reported_height, int type)
{
    r_load.decoded_upload = true;
    r_load.size_limit = r_load.props_limit ? r_load.props_limit : GL_MaxTextureSize();
    image_t* image = Draw_LoadPic(rgba, name, width, height, type);
    r_load.decoded_upload = false;
    r_load.size_limit = kPlainSizeLimit;
    image->width = reported_width;
    image->height = reported_height;
    R_PrintArea(LOG_AREA_MODEL, PRINT_DEVELOPER, "GL_FindImage: %s uploaded at %ix%i, has_alpha %i\n", name,
                image->upload_width, image->upload_height, image->has_alpha);
    return image;
}

static image_t* LoadPcxImage(const char* name, int type)
{
    pic_pcx_t pcx;
    if (!GL_ReadPcx(name, &pcx))
        return nullptr;
    image_t* image = GL_AllocImage("Draw_LoadPicWithPalette", name, pcx.width, pcx.height, type);
    gl.glGenTextures(1, &image->texnum);
    GL_BindTexture(image->texnum);
    const int limit = ChooseUploadLimit(image);
    uint8_t palette[256 * 4];
    for (int i = 0; i < 256; i++) {
        std::memcpy(palette + i * 4, &pcx.palette[static_cast<size_t>(i) * 3], 3);
        palette[i * 4 + 3] = 255;
    }
    palette[255 * 4 + 3] = 0;
    std::vector<uint8_t> rgba(pcx.pixels.size() * 4);
    GL_ExpandPaletted(pcx.pixels.data(), pcx.width, pcx.height, palette, rgba.data());
    image->has_alpha = GL_Upload32Limited(rgba.data(), pcx.width, pcx.height, IsMipmapped(type), limit);
    image->upload_width = r_load.upload_width;
    image->upload_height = r_load.upload_height;
    image->mip_levels = r_load.upload_levels;
    image->s1 = image->t1 = 1;
    return image;
}

image_t* GL_FindImage(char* name, int type)
{
    if (!name || std::strlen(name) < static_cast<size_t>(kMinImageName))
        return nullptr;
    for (char* c = name; *c; c++)
        if (*c >= 'A' && *c <= 'Z')
            *c = static_cast<char>(*c - 'A' + 'a');
    for (int i = 0; i < r_images.used; i++) {
        image_t* image = &r_images.table[i];
        if (image->texnum && image->upload_kind == 0 && !strcasecmp(image->name, name)) {
            image->registration_sequence = r_images.registration_sequence;
            return image;
        }
    }
    Rep_NoteAsset(name);
    // A lookup that an error cut short left its settings behind: start from the defaults.
    bool world_texture = r_load.world_texture;
    r_load = image_load_t{};
    r_load.world_texture = world_texture;
    if (type == IK_MODEL_SKIN)
        r_load.intensity_allowed = false;
    // Its own scale, size limit and clarity; an error that cuts the lookup short frees them.
    std::unique_ptr<propsfile_t> props(GL_LoadImageProps(name, type));

    image_t* image = nullptr;
    const size_t len = std::strlen(name);
    const char* ext = name + len - 4;
    if (!strcmp(ext, ".pcx") || !strcmp(ext, ".tga")) {
        pic_rgba_t pic;
        int rw = 0, rh = 0;
        if (GL_FindSameFolderReplacement(name, &pic, &rw, &rh))
            image = GL_UploadDecoded(name, pic.rgba.data(), pic.width, pic.height, rw, rh, type);
        if (!image)
            image = GL_FindHiresReplacement(name, type);
        if (!image && !strcmp(ext, ".tga")) {
            if (LoadTGA(name, &pic))
                image = Draw_LoadPic(pic.rgba.data(), name, pic.width, pic.height, type);
        } else if (!image) {
            image = LoadPcxImage(name, type);
        }
    } else if (!strcmp(ext, ".png") || !strcmp(ext, ".jpg")) {
        pic_rgba_t pic;
        if (GL_DecodeFile(name, &pic))
            image = GL_UploadDecoded(name, pic.rgba.data(), pic.width, pic.height, pic.width, pic.height, type);
    }
    GL_KeepImageProps(image, props.release());
    ResetLoadSettings();
    return image;
}

image_t* R_FindSkin(const char* name)
{
    char buffer[kImageNameSize * 2];
    if (!name)
        return nullptr;
    std::snprintf(buffer, sizeof buffer, "%s", name);
    return GL_FindImageTimed(buffer, IK_MODEL_SKIN);
}

image_t* GL_FindLoadedImage(const char* name, int upload_kind)
{
    for (int i = 0; i < r_images.used; i++) {
        image_t* image = &r_images.table[i];
        if (image->texnum && image->upload_kind == upload_kind && !strcmp(image->name, name)) {
            image->registration_sequence = r_images.registration_sequence;
            return image;
        }
    }
    return nullptr;
}

void GL_FreeImage(image_t* image)
{
    if (image->tint_source && image->tint_source->tinted == image)
        image->tint_source->tinted = nullptr;
    if (image->tinted) {
        image_t* copy = image->tinted;
        copy->tint_source = nullptr;
        image->tinted = nullptr;
        GL_FreeImage(copy);
    }
    delete image->props;
    if (image->texnum > 0)
        gl.glDeleteTextures(1, &image->texnum);
    for (int unit = 0; unit < 2; unit++)
        if (r_images.bound[unit] == image->texnum)
            r_images.bound[unit] = 0;
    std::memset(image, 0, sizeof *image);
}

void GL_FreeUnusedImages()
{
    if (r_notexture)
        r_notexture->registration_sequence = r_images.registration_sequence;
    if (r_particle_image)
        r_particle_image->registration_sequence = r_images.registration_sequence;
    for (int i = 0; i < r_images.used; i++) {
        image_t* image = &r_images.table[i];
        std::memset(image->map_words, 0, sizeof image->map_words);
        // A variant freed here may come back as another image: look it up again.
        std::memset(image->pain_looked_up, 0, sizeof image->pain_looked_up);
        std::memset(image->pain_variant, 0, sizeof image->pain_variant);
        if (!image->texnum || image->registration_sequence == r_images.registration_sequence ||
            image->registration_sequence == 0 || image->type == IK_PIC)
            continue;
        GL_FreeImage(image);
    }
}

void GL_ActivateTextureUnit(int unit)
{
    if (!r_images.multitexture)
        return;
    const unsigned unit0 = gl_config.texture_units[0] ? gl_config.texture_units[0] : GL_TEXTURE0;
    int index = static_cast<unsigned>(unit) == unit0 ? 0 : 1;
    if (index == r_images.current_unit)
        return;
    r_images.current_unit = index;
    glproc.glActiveTexture(index ? GL_TEXTURE1 : GL_TEXTURE0);   // the ARB units; SGIS ones are not taken
}

void GL_BindTexture(uint32_t texnum)
{
    if (cv_nobind && cv_nobind->value != 0 && r_conchars)
        texnum = r_conchars->texnum;
    if (r_images.bound[r_images.current_unit] == texnum)
        return;
    r_images.bound[r_images.current_unit] = texnum;
    gl.glBindTexture(GL_TEXTURE_2D, texnum);
}

void GL_BindTextureOnUnit(int unit, uint32_t texnum)
{
    GL_ActivateTextureUnit(unit);
    GL_BindTexture(texnum);
}

void GL_SetTexEnvMode(int mode)
{
    if (r_images.env_mode[r_images.current_unit] == mode)
        return;
    gl.glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, mode);
    r_images.env_mode[r_images.current_unit] = mode;
}

void GL_ToggleMultitexture(bool on)
{
    if (!r_images.multitexture)
        return;
    GL_ActivateTextureUnit(GL_TEXTURE1);
    if (on)
        gl.glEnable(GL_TEXTURE_2D);
    else
        gl.glDisable(GL_TEXTURE_2D);
    GL_SetTexEnvMode(GL_REPLACE);
    GL_ActivateTextureUnit(gl_config.texture_units[0] ? static_cast<int>(gl_config.texture_units[0]) : GL_TEXTURE0);
    GL_SetTexEnvMode(GL_REPLACE);
}

void GL_LoadSharedPalette(const uint8_t* palette_rgba)
{
    if (!glproc.glColorTableEXT || Cv("gl_ext_palettedtexture", "0")->value == 0)
        return;
    uint8_t rgb[256 * 3];
    for (int i = 0; i < 256; i++)
        std::memcpy(rgb + i * 3, palette_rgba + i * 4, 3);
    glproc.glColorTableEXT(GL_SHARED_TEXTURE_PALETTE_EXT, GL_RGB, 256, GL_RGB, GL_UNSIGNED_BYTE, rgb);
}

void GL_SetTextureFilterMode(const char* name)
{
    const filter_mode_t* mode = nullptr;
    for (const filter_mode_t& m : kFilterModes)
        if (name && !strcasecmp(m.name, name))
            mode = &m;
    if (!mode) {
        R_PrintArea(LOG_AREA_MODEL, PRINT_ALL, "bad filter name\n");
        return;
    }
    r_images.filter_min = mode->minimize;
    r_images.filter_max = mode->maximize;
    for (int i = 0; i < r_images.used; i++) {
        image_t* image = &r_images.table[i];
        if (!image->texnum || image->type == IK_PIC || image->type == IK_SKY)
            continue;
        GL_BindTexture(image->texnum);
        // Images uploaded without levels keep a filter that needs none.
        int minimize = image->min_filter ? image->min_filter : mode->minimize;
        if (image->mip_levels == 1 && !image->min_filter)
            minimize = mode->maximize;
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minimize);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, image->mag_filter ? image->mag_filter : mode->maximize);
    }
}

void GL_SetAnisotropy()
{
    if (r_images.max_anisotropy > 0) {
        const float wanted = std::max(1.0f, Cv("gl_anisotropy", "16")->value);
        gl.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, std::min(r_images.max_anisotropy, wanted));
    }
}

void GL_ApplyAnisotropy()
{
    if (r_images.max_anisotropy <= 0)
        return;
    for (int i = 0; i < r_images.used; i++) {
        const image_t* image = &r_images.table[i];
        if (!image->texnum || image->type == IK_PIC || image->type == IK_SKY)
            continue;
        GL_BindTexture(image->texnum);
        GL_SetAnisotropy();
    }
}

void GL_ListImages_f()
{
    R_PrintArea(LOG_AREA_MODEL, PRINT_ALL, "------------------\n");
    int64_t total = 0;
    for (int i = 0; i < r_images.used; i++) {
        const image_t* image = &r_images.table[i];
        if (!image->texnum)
            continue;
        total += Image_ListTexels(image->type, image->upload_width, image->upload_height);
        R_PrintArea(LOG_AREA_MODEL, PRINT_ALL, "%c %3i %3i %s: %s\n", Image_KindLetter(image->type),
                    image->upload_width, image->upload_height, image->paletted ? "PAL" : "RGB", image->name);
    }
    R_PrintArea(LOG_AREA_MODEL, PRINT_ALL, "Total texel count (counting mipmaps aprox): %i\n",
                static_cast<int>(std::min<int64_t>(total, INT32_MAX)));
}

void GL_ValidateClarityCvars()
{
    for (int i = 0; i < kClarityCvarCount; i++) {
        const clarity_cvar_t& c = kClarityCvars[i];
        cvar_t* var = Cv(c.name, c.default_value);
        clarity_settings_t& kept = r_images.clarity_cvars;
        float* value = i == 0 ? &kept.strength : i == 1 ? &kept.radius : i == 2 ? &kept.sharpen : &kept.limit;
        if (!var->modified)
            continue;
        var->modified = 0;
        std::string message;
        if (!Clarity_CheckValue(i, var->string, value, &message)) {
            R_Print("%s", message.c_str());
            char kept[32];
            std::snprintf(kept, sizeof kept, "%g", static_cast<double>(*value));
            ri.Cvar_SetString(c.name, kept);
            var->modified = 0;
        }
    }
}

void GL_InitImages()
{
    GL_ShutdownImages();
    r_images.registration_sequence = 1;
    bool extended = gl_config.extlimits_world;   // read once at start
    r_images.capacity = extended ? kMaxGlTexturesExtended : kMaxGlTextures;
    r_images.table = new (std::nothrow) image_t[static_cast<size_t>(r_images.capacity)]();
    if (!r_images.table)
        R_FatalError("GL_InitImages: out of memory");
    r_images.used = 0;
    if (r_images.filter_min == 0) {
        r_images.filter_min = GL_LINEAR_MIPMAP_NEAREST;
        r_images.filter_max = GL_LINEAR;
    }
    GL_ValidateClarityCvars();
    r_images.clarity = r_images.clarity_cvars;
    cv_nobind = Cv("gl_nobind", "0");

    cvar_t* intensity = Cv("intensity", "2");
    if (intensity->value <= 1)
        ri.Cvar_SetString("intensity", "1");
    float scale = std::max(1.0f, intensity->value);
    r_images.inverse_intensity = 1 / scale;

    pic_pcx_t pcx;
    if (!GL_ReadPcx("pics/colormap.pcx", &pcx))
        R_FatalError("Couldn't load pics/colormap.pcx");
    for (int i = 0; i < 256; i++) {
        std::memcpy(r_images.palette + i * 4, &pcx.palette[static_cast<size_t>(i) * 3], 3);
        r_images.palette[i * 4 + 3] = 255;
    }
    r_images.palette[255 * 4 + 3] = 0;

    float gamma = Cv("vid_gamma", "1.0")->value;
    if (!strcasecmp(Cv("gl_driver", "opengl32")->string, "3dfxgl"))
        gamma = 1;
    GL_BuildGammaTable(gamma, r_images.gamma);
    GL_BuildIntensityTable(scale, r_images.intensity);

    // Driver facts the uploads need.
    const char* version = reinterpret_cast<const char*>(gl.glGetString(GL_VERSION));
    r_images.gl_major = version ? std::atoi(version) : 0;
    r_images.multitexture = glproc.glActiveTexture != nullptr;
    r_images.max_anisotropy = 0;
    if (GL_HasExtension("GL_EXT_texture_filter_anisotropic") || GL_HasExtension("GL_ARB_texture_filter_anisotropic"))
        gl.glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &r_images.max_anisotropy);
    r_images.max_texture_size = 0;
    r_images.bound[0] = r_images.bound[1] = ~0u;   // nothing known to be bound
    r_images.current_unit = 0;
    r_images.env_mode[0] = r_images.env_mode[1] = 0;
    ResetLoadSettings();
}

void GL_ShutdownImages()
{
    if (r_images.table) {
        for (int i = 0; i < r_images.used; i++)
            if (r_images.table[i].texnum)
                GL_FreeImage(&r_images.table[i]);
        delete[] r_images.table;
    }
    r_images.table = nullptr;
    r_images.used = 0;
    upload_kept.reset();
    upload_kept_texels = 0;
    r_notexture = r_particle_image = r_conchars = nullptr;
    cv_nobind = nullptr;
}
