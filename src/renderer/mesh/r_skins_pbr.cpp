// The textures of a replacement's pbr materials: the base colour in sRGB, the metallic-roughness
// map and the environment, from the files its .props names or the placeholders "*pbr_white" and
// "*pbr_one", and the images embedded in a replacement (identical ones uploaded once). Each
// problem that would draw the model wrongly is counted; a replacement with any is refused.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "renderer/models/gltf/gltf_candidates.h"
#include "renderer/models/gltf/gltf_srcmaterial.h"
#include "renderer/models/r_alias.h"
#include "renderer/r_frame.h"
#include "renderer/image/r_image_table.h"
#include "renderer/r_local.h"
#include "renderer/image/r_pic.h"
#include "renderer/models/r_model.h"
#include "renderer/props/r_props_model.h"
#include "renderer/mesh/r_skins.h"

namespace {

// Grows until RM_ClearMaterialErrors resets it; nothing in the loading functions here does.
int material_errors;   // pbr texture problems of the model being loaded

// The kind is part of every image lookup here, so one path used both as colour and as linear data
// is looked up separately for each.
enum : int { PBR_COLOUR = 1, PBR_NORMAL = 2, PBR_LINEAR = 3, PBR_ENV = 4 };

// A 1 x 1 image of full bytes, made once and then found by name and kind.
image_t* Placeholder(const char* name, int kind)
{
    if (image_t* image = GL_FindLoadedImage(name, kind)) return image;
    static const uint8_t full[4] = {255, 255, 255, 255};
    return GL_LoadPbr(1, 1, kind, nullptr, name, full);
}

// A problem that would draw the model wrongly: said against its file and counted.
__attribute__((format(printf, 2, 3))) void CountedError(const char* file, const char* format, ...)
{
    // Longer messages are cut to 399 characters, but the problem is still counted.
    char text[400];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Props_Message(PROPS_MSG_ERROR, file, 0, "%s", text);
    material_errors++;
}

// 64-bit FNV-1a: identical embedded images share one upload.
uint64_t Fnv1a64(const uint8_t* bytes, size_t length)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < length; i++) {
        h ^= bytes[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

}  // namespace

image_t* RM_LoadPbrEmbedded(const char* file, const char* material, int slot, const uint8_t* bytes, size_t length,
                            int kind, const pbr_sampler_t& sampler)
{
    // Absent bytes return null without counting an error; only a failed decode or a bad normal map
    // counts here.
    if (!bytes || !length) return nullptr;
    const char* label = material && material[0] ? material : "(unnamed)";
    const uint64_t hash = Fnv1a64(bytes, length);
    char name[kImageNameSize];
    // The name is the sharing key: hash, length, kind and sampler settings. The same bytes with
    // another wrap mode get another name and thus their own upload.
    std::snprintf(name, sizeof name, "*pbrc_%08x%08x_%d_%d_%d_%d_%d_%d", static_cast<unsigned>(hash >> 32),
                  static_cast<unsigned>(hash), static_cast<int>(length), kind, sampler.wrap_s, sampler.wrap_t,
                  sampler.min_filter, sampler.mag_filter);
    // Looked up before decoding, so a repeated image costs only the hash.
    if (image_t* shared = GL_FindLoadedImage(name, kind)) {
        R_PrintArea(LOG_AREA_MODEL, PRINT_DEVELOPER,
                    "GL_LoadPbr: %s: material '%s' shares an upload of the same image (%dx%d)\n", file, label,
                    shared->width, shared->height);
        return shared;
    }
    pic_rgba_t pic;
    const char* reason = nullptr;
    if (!GL_DecodeImageMemory(bytes, length, &pic, &reason)) {
        CountedError(file, "material '%s': an image does not decode: %s", label, reason ? reason : "unknown error");
        return nullptr;
    }
    char problem[256] = "";
    // A nonzero result means the pixels are no normal map, with the reason written into problem.
    if (slot == SRC_SLOT_NORMAL && Img_CheckNormalMap(pic.rgba.data(), pic.width, pic.height, problem, sizeof problem)) {
        CountedError(file, "material '%s': normalTexture: %s", label, problem);
        return nullptr;
    }
    // Only a warning: the image is still uploaded and the error count stays as it is.
    if (slot == SRC_SLOT_MR && Img_GreenEqualsBlue(pic.rgba.data(), pic.width, pic.height))
        Props_Message(PROPS_MSG_WARNING, file, 0,
                      "material '%s': the metallicRoughnessTexture has G = B in every texel: a single-channel map? "
                      "(glTF reads roughness from G and metallic from B)",
                      label);
    return GL_LoadPbr(pic.width, pic.height, kind, &sampler, name, pic.rgba.data());
}

int RM_MaterialErrors() { return material_errors; }
void RM_ClearMaterialErrors() { material_errors = 0; }

image_t* RM_LoadPbrFile(const char* file, const char* keyword, const char* path, int kind)
{
    // The path itself is the image's name, so a file already loaded with this kind is neither
    // decoded nor checked again.
    if (image_t* image = GL_FindLoadedImage(path, kind)) return image;
    pic_rgba_t pic;
    const char* reason = nullptr;
    if (!GL_DecodeImageFile(path, &pic, &reason)) {
        CountedError(file, "%s %s: %s", keyword, path, reason ? reason : "unknown error");
        return nullptr;
    }
    if (kind == PBR_LINEAR && Img_GreenEqualsBlue(pic.rgba.data(), pic.width, pic.height))
        Props_Message(PROPS_MSG_WARNING, file, 0,
                      "mr texture %s has G = B in every texel: a single-channel map? (roughness is read from G and "
                      "metallic from B)",
                      path);
    image_t* image = GL_LoadPbr(pic.width, pic.height, kind, nullptr, path, pic.rgba.data());
    // Only colour images get their own .props, attached once when the file is first loaded.
    if (image && kind == PBR_COLOUR) image->props = Props_LoadForImage(path);
    return image;
}

namespace {

// The pbr texture of a source material's slot, made once from its embedded or file bytes.
image_t* SourcePbr(const char* file, srcmaterial_t& src, int slot, int kind, const uint8_t* bytes, size_t length)
{
    srcimage_t& s = src.slots[slot];
    // Returns the image made earlier, or null for a slot without a source. A failed load also
    // leaves null, so another call for that slot would try again.
    if (s.pbr_image || !RM_SrcSlotHasSource(s)) return s.pbr_image;
    void* allocation = nullptr;
    size_t n = 0;
    const uint8_t* b = RM_ImageSourceBytes(&src, slot, s.offset, s.length, bytes, length, &n, &allocation);
    s.pbr_image = b ? RM_LoadPbrEmbedded(file, src.name, slot, b, n, kind, s.sampler) : nullptr;
    // Freed only after decoding, because b may point into this allocation; for bytes inside the
    // replacement there is none to free.
    if (allocation) ri.Z_Free(allocation);
    return s.pbr_image;
}

}  // namespace

void RM_LoadPbrImages(rmodel_t* model, aliasmodel_t* alias, const uint8_t* bytes, size_t length)
{
    props_model_t* props = alias ? alias->props : nullptr;
    // Only replacement models with materials in their props get pbr textures.
    if (!props || !alias->is_replacement || !props->materials) return;
    char glb[MOD_REPLACEMENT_NAME];
    const char* file = Mod_GlbNameFor(model->name, glb) ? glb : model->name;
    for (int c = 0; c < props->material_count; c++) {
        propsmaterial_t& m = props->materials[c];
        if (m.shading != 1 || m.pbr_loaded) continue;
        // Set before loading, so a material that fails is not loaded, and its errors not counted,
        // a second time.
        m.pbr_loaded = 1;
        // Props material 0 has no source material; the others are shifted by one, so material 3
        // uses src_materials[2].
        srcmaterial_t* src = c > 0 && c <= alias->num_src_materials ? &alias->src_materials[c - 1] : nullptr;
        image_t* colour = nullptr;
        // A skin file named in the props wins over the embedded image. If that file fails, the
        // placeholder is used, not the embedded one, and the error is already counted.
        if (m.skin_mode == 2)
            colour = RM_LoadPbrFile(file, "skin", m.skin_path, PBR_COLOUR);
        else if (src)
            colour = SourcePbr(file, *src, SRC_SLOT_COLOUR, PBR_COLOUR, bytes, length);
        if (!colour) colour = Placeholder("*pbr_white", PBR_COLOUR);
        m.pbr_colour = m.skin_image = colour;
        // Numbered skins get no placeholder: one that fails to load keeps a null image.
        for (int k = 0; k < m.skin_n_count && k < kMaxSkinN; k++) {
            char keyword[16];
            std::snprintf(keyword, sizeof keyword, "skin %d", m.skin_n[k].number);
            m.skin_n[k].image = RM_LoadPbrFile(file, keyword, m.skin_n[k].path, PBR_COLOUR);
        }
        image_t* mr = nullptr;
        if (m.mr_mode == 2)
            mr = RM_LoadPbrFile(file, "mr texture", m.mr_path, PBR_LINEAR);
        else if (m.mr_mode == 1 && src)
            mr = SourcePbr(file, *src, SRC_SLOT_MR, PBR_LINEAR, bytes, length);
        // Reached when no map is named, when mode 1 has no source material, or after a failed
        // load; the placeholder reads as 1 in each channel.
        if (!mr) mr = Placeholder("*pbr_one", PBR_LINEAR);
        m.pbr_mr = m.mr_image = mr;
        if (src) {
            // The result is not needed here, since SourcePbr stores it in the source material's
            // slot.
            SourcePbr(file, *src, SRC_SLOT_NORMAL, PBR_NORMAL, bytes, length);
            // Occlusion packed into the metallic-roughness image reuses that slot's upload. The
            // call also makes it if it does not exist yet, as when the props named an mr file of
            // their own.
            if (src->occlusion_shares_mr)
                src->slots[SRC_SLOT_OCCLUSION].pbr_image = SourcePbr(file, *src, SRC_SLOT_MR, PBR_LINEAR, bytes, length);
            else
                SourcePbr(file, *src, SRC_SLOT_OCCLUSION, PBR_LINEAR, bytes, length);
            SourcePbr(file, *src, SRC_SLOT_EMISSIVE, PBR_COLOUR, bytes, length);
        }
        // Without an environment mode this stays null; unlike colour and mr there is no
        // placeholder.
        image_t* env = nullptr;
        if (m.env_mode == 2) env = RM_LoadPbrFile(file, "env", m.env_path, PBR_ENV);
        if (m.env_mode == 1) env = RM_LoadPbrFile(file, "env = engine:", "textures/reflmap.tga", PBR_ENV);
        // A failed load was already counted by RM_LoadPbrFile, so only an image that did load is
        // tested. A black one adds an error but is still stored.
        if (env && env->mean_luminance <= 0)
            CountedError(file, "env %s is black (its mean linear luminance is 0): it cannot shape the ambient specular term",
                         env->name);
        m.pbr_env = env;
    }
}
