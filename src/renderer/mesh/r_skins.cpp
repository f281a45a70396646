// Model skins and materials: the images an alias model is drawn with (its skin names, the
// images its .props material lines name, an MD3 shader image), the material keys of a skin
// image's own .props laid under the model's, and the skins the engine names for player and
// character part models (character types that share skins, head variants, pain skins).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "renderer/models/gltf/gltf_srcmaterial.h"
#include "renderer/models/r_alias.h"
#include "renderer/r_cvars.h"
#include "renderer/r_entries.h"
#include "renderer/r_frame.h"
#include "renderer/image/r_image_table.h"
#include "renderer/r_local.h"
#include "renderer/mesh/r_mesh.h"
#include "renderer/models/r_model.h"
#include "renderer/props/r_props_model.h"
#include "renderer/mesh/r_skins.h"
#include "shared/log_levels.h"

namespace {

int texmr_counter;   // "*texmr%d": never reset, so each upload has a name of its own
int glbmr_counter;   // "*glbmr%d" and "*glbem%d"
int glb_counter;     // "*glb%d": tinted base colours

// The character types whose part models draw with another type's skins; the first row that
// matches wins.
struct skin_share_t {
    // Text looked for in the model path; the path is cut where it starts.
    const char* folder;
    const char* also;      // a second text the path must hold, or null
    const char* skins_of;
};
// Order matters where a folder has two rows: the "/shorty/" row that also needs "/legs" must
// precede the plain one, or legs would take the "/runt/" skins instead of the "/thug/" ones.
// "/runt/" has a row for legs only, so its other parts keep their own skins.
constexpr skin_share_t kSkinShares[] = {
    {"/punk/", nullptr, "/thug/"},     {"/thug_sit/", nullptr, "/thug/"}, {"/bitch_sit/", nullptr, "/bitch/"},
    {"/whore/", nullptr, "/bitch/"},   {"/shorty/", "/legs", "/thug/"},   {"/shorty/", nullptr, "/runt/"},
    {"/runt/", "/legs", "/thug/"},     {"/bum_sit/", nullptr, "/thug/"},
};
// Head variants share the plain head's skins.
constexpr const char* kHeadVariants[] = {"/bald_", "/ski_", "/weld_", "/pony_"};

// The fallback pattern counts as missing, so a caller can choose its own substitute instead of
// drawing the pattern.
bool Missing(const image_t* image) { return !image || image == r_notexture; }

image_t* Find(const char* name, int type)
{
    char buffer[kImageNameSize + 16];
    std::snprintf(buffer, sizeof buffer, "%s", name);
    return GL_FindImageTimed(buffer, type);
}

// A found image, or null for none and for the fallback pattern.
image_t* FindUsable(const char* name, int type)
{
    image_t* image = Find(name, type);
    return Missing(image) ? nullptr : image;
}

// An mr texture file uploaded as it is; null when it does not decode.
image_t* LoadMrTexture(const char* path, const char* name_format, int* counter)
{
    void* buffer = nullptr;
    // Without a file reader the buffer stays null and the function returns at once. An empty file
    // still has its buffer freed below.
    const int length = ri.FS_ReadWhole ? ri.FS_ReadWhole(path, &buffer) : -1;
    if (!buffer) return nullptr;
    image_t* image = nullptr;
    if (length > 0) {
        char name[32];
        std::snprintf(name, sizeof name, name_format, (*counter)++);
        // The number is used up even when decoding fails, so gaps in the names are normal.
        image = GL_LoadEmbedded(name, static_cast<const uint8_t*>(buffer), static_cast<size_t>(length));
    }
    ri.Z_Free(buffer);
    return image;
}

props_model_t* PropsOf(const rmodel_t* model)
{
    return model && model->kind == MOD_ALIAS && model->alias ? model->alias->props : nullptr;
}

// An image of a source material's slot, tinted by a colour; with no bytes a small image of the
// colour itself. Tint kinds: 0 base colour, 2 emissive, 3 metallic-roughness (raw).
image_t* TintedSlotImage(const srcmaterial_t& src, int slot, const uint8_t* bytes, size_t length, const char* format,
                         int* counter, int tint_kind, const float colour[4], bool needs_bytes)
{
    const srcimage_t& s = src.slots[slot];
    void* allocation = nullptr;
    size_t n = 0;
    // The allocation is set only when the bytes had to be read from a separate file; it must
    // outlive the upload and is freed after it.
    const uint8_t* b = RM_ImageSourceBytes(&src, slot, s.offset, s.length, bytes, length, &n, &allocation);
    image_t* image = nullptr;
    // With needs_bytes false the upload goes ahead on a null pointer and zero length, which is how
    // an untextured material still gets its colour.
    if (b || !needs_bytes) {
        embedded_material_t tint;
        for (int c = 0; c < 4; c++) tint.colour[c] = colour[c];
        tint.scale_mode = tint_kind;
        tint.sampler = s.sampler;
        char name[32];
        std::snprintf(name, sizeof name, format, (*counter)++);
        image = GL_LoadEmbeddedTinted(name, b, n, tint);
    }
    if (allocation) ri.Z_Free(allocation);
    return image;
}

// The images of a replacement's own materials: the base colour of each drawn material (the MD3
// shader image, or the glTF base colour tinted by its factor), its metallic-roughness and emissive
// maps; the materials that are not pbr take them.
void LoadSourceImages(rmodel_t* model, aliasmodel_t* alias, const uint8_t* bytes, size_t length, int type)
{
    props_model_t* props = alias->props;
    const int count = alias->num_src_materials;
    bool shader_said = false;
    for (int r = 0; r < alias->num_runs; r++) {
        const int k = alias->runs[r].source_material, slot = alias->runs[r].material_slot;
        // Source materials are numbered from 1, so 0 means the run has none, while the slot is a
        // plain index from 0.
        if (k < 1 || k > count || slot < 0 || slot >= props->material_count) continue;
        srcmaterial_t& src = alias->src_materials[k - 1];
        const propsmaterial_t& m = props->materials[slot];
        // The source's base image is wanted only if the model names no skins or this material asks
        // for a skin of its own.
        if (alias->num_skin_names == 0 || m.skin_mode != 0) {
            // Several runs can share one source material; the first makes the image and the rest
            // skip it.
            if (m.shading == 1 || src.base_image) continue;
            if (alias->is_md3) {
                if (src.shader_image[0]) src.base_image = RM_LoadShaderImage(model, src.shader_image, type);
                continue;
            }
            // The factors are linear and the image is sRGB, so the three colours are converted;
            // alpha is coverage and passes unchanged.
            const float colour[4] = {RM_LinearToSrgb(src.base_colour[0]), RM_LinearToSrgb(src.base_colour[1]),
                                     RM_LinearToSrgb(src.base_colour[2]), src.base_colour[3]};
            src.base_image = TintedSlotImage(src, SRC_SLOT_COLOUR, bytes, length, "*glb%d", &glb_counter, 0, colour, false);
        } else if (alias->is_md3 && !shader_said && src.shader_image[0] && ri.FS_FileSource(src.shader_image) >= 0) {
            // The original names a skin, which the engine draws unless the model's .props asks otherwise.
            shader_said = true;
            // Printed once per model at most, however many runs have such an image.
            R_PrintArea(LOG_AREA_MODEL, PRINT_ALL,
                        "Mod_ForName: %s: its MD3 shader image %s is not drawn: the original names a skin, which is "
                        "(write `skin = embedded` in %s.props to draw the MD3's own)\n",
                        model->name, src.shader_image, model->name);
        }
    }
    // Source material n belongs to props material n + 1; material 0 has no source of its own. This
    // loop goes by material rather than by run, so undrawn ones are covered too.
    for (int n = 0; n < count && n + 1 < props->material_count; n++) {
        srcmaterial_t& src = alias->src_materials[n];
        propsmaterial_t& m = props->materials[n + 1];
        if (!src.mr_image && RM_SrcSlotHasSource(src.slots[SRC_SLOT_MR]) && m.specular) {
            const float white[4] = {1, 1, 1, 1};
            src.mr_image = TintedSlotImage(src, SRC_SLOT_MR, bytes, length, "*glbmr%d", &glbmr_counter, 3, white, true);
        }
        // One emissive channel above zero is enough. A glowing material without a texture gets a
        // plain image of its emissive colour.
        const bool glows = src.emissive[0] > 0 || src.emissive[1] > 0 || src.emissive[2] > 0;
        if (!src.emissive_image && glows && m.shading != 1) {
            const float colour[4] = {RM_LinearToSrgb(src.emissive[0]), RM_LinearToSrgb(src.emissive[1]),
                                     RM_LinearToSrgb(src.emissive[2]), 1};
            src.emissive_image =
                TintedSlotImage(src, SRC_SLOT_EMISSIVE, bytes, length, "*glbem%d", &glbmr_counter, 2, colour, false);
        }
        if (m.shading == 1) continue;
        // This may be null. RM_LoadMaterials later drops such a material to skin_mode 0 if it
        // asked for its own skin.
        m.skin_image = src.base_image;
        if (m.mr_mode == 1) m.mr_image = src.mr_image;
    }
}

}  // namespace

int RM_SkinImageType(const aliasmodel_t* alias)
{
    // Only a model whose .props sets a skin texture scale other than 1 gets the separate image
    // kind; without .props it is IK_SKIN.
    return alias && alias->props && alias->props->props.skin_texture_scale != 1 ? IK_MODEL_SKIN : IK_SKIN;
}

image_t* RM_LoadShaderImage(const rmodel_t* model, const char* name, int type)
{
    const size_t n = std::strlen(name);
    // The file is read here just to inspect its header; the image itself is loaded by name further
    // down.
    if (n > 4 && !Com_CompareNoCase(name + n - 4, ".tga") && ri.FS_ReadWhole) {
        void* buffer = nullptr;
        const int length = ri.FS_ReadWhole(name, &buffer);
        if (buffer) {
            const uint8_t* b = static_cast<const uint8_t*>(buffer);
            // A TGA header is 18 bytes. Byte 2 is the image type (2 raw, 10 run-length true
            // colour), byte 16 the bits per pixel, and bit 0x20 of byte 17 marks rows stored
            // top-down. The length test comes first so a shorter file is not read past its end,
            // and both flags are taken before the buffer is freed.
            const bool readable = length >= 18 && (b[2] == 2 || b[2] == 10) && (b[16] == 24 || b[16] == 32);
            const bool top_down = readable && (b[17] & 0x20);
            ri.Z_Free(buffer);
            if (!readable) {
                R_PrintArea(LOG_AREA_MODEL, PRINT_ALL,
                            "Mod_ForName: %s: shader image %s is a TGA the engine does not read (true colour, 24 or 32 "
                            "bit, only): the engine's skin is drawn\n",
                            model->name, name);
                return nullptr;
            }
            // This only warns; the image is still looked up and returned.
            if (top_down)
                R_PrintArea(LOG_AREA_MODEL, PRINT_ALL,
                            "Mod_ForName: %s: shader image %s is stored top-down (TGA image descriptor bit 5): the "
                            "engine reads it bottom-up, so it is drawn upside down (save it bottom-up)\n",
                            model->name, name);
        }
    }
    image_t* image = FindUsable(name, type);
    if (!image)
        R_PrintArea(LOG_AREA_MODEL, PRINT_ALL, "Mod_ForName: %s: shader %s: no such image (the engine's skin is drawn)\n",
                    model->name, name);
    return image;
}

float RM_LinearToSrgb(float v)
{
    // Negative input gives 0, but there is no upper limit, so values above 1 stay above 1. The low
    // part is a straight line (0.002 gives about 0.026) and the rest a power curve (0.5 gives
    // about 0.735).
    if (v <= 0) return 0;
    if (v <= 0.0031308f) return 12.92f * v;
    return 1.055f * static_cast<float>(std::pow(static_cast<double>(v), 1 / 2.4)) - 0.055f;
}

const uint8_t* RM_ImageSourceBytes(const srcmaterial_t* source, int slot, int64_t offset, int64_t length,
                                   const uint8_t* bytes, size_t bytes_length, size_t* out_length, void** allocation)
{
    *out_length = 0;
    *allocation = nullptr;
    // A non-negative offset means the image lies inside the caller's bytes. The length is compared
    // with what is left after the offset rather than with a sum that could overflow: offset 90 and
    // length 20 in 100 bytes fail because only 10 remain.
    if (offset >= 0 && bytes) {
        // The offsets come from the file: a range outside its bytes gives nothing.
        if (length <= 0 || static_cast<uint64_t>(offset) > bytes_length ||
            static_cast<uint64_t>(length) > bytes_length - static_cast<uint64_t>(offset))
            return nullptr;
        *out_length = static_cast<size_t>(length);
        // Points into the caller's memory, so allocation stays null and there is nothing to free.
        return bytes + offset;
    }
    if (!source || slot < 0 || slot >= SRC_SLOTS) return nullptr;
    const srcimage_t& s = source->slots[slot];
    // Bytes already held by the material win over its external file, and they too stay owned by
    // the source.
    if (s.data) {
        *out_length = s.data_length;
        return s.data;
    }
    if (!s.file[0] || !ri.FS_ReadWhole) return nullptr;
    void* buffer = nullptr;
    const int n = ri.FS_ReadWhole(s.file, &buffer);
    // An empty file counts as a failure, and its buffer is released here because the caller gets
    // no allocation to free.
    if (!buffer || n <= 0) {
        if (buffer) ri.Z_Free(buffer);
        R_PrintArea(LOG_AREA_MODEL, PRINT_ALL, "Mod_ForName: %s can no longer be read\n", s.file);
        return nullptr;
    }
    *allocation = buffer;
    *out_length = static_cast<size_t>(n);
    // The caller owns this buffer through allocation and frees it with Z_Free when done with the
    // bytes.
    return static_cast<const uint8_t*>(buffer);
}

void RM_LoadMaterials(rmodel_t* model, aliasmodel_t* alias, const uint8_t* bytes, size_t length)
{
    props_model_t* props = alias->props;
    RM_ClearMaterialErrors();
    const int type = RM_SkinImageType(alias);
    // This has to run before the skin_mode checks below, which look at the skin_image it stores in
    // each material.
    if (props && alias->is_replacement && alias->num_src_materials > 0 && bytes) LoadSourceImages(model, alias, bytes, length, type);
    // Find is used rather than FindUsable, so a fallback pattern it returns is kept in the slot.
    // An empty name leaves the slot null.
    for (int i = 0; i < alias->num_skin_names && i < ALIAS_MAX_SKINS; i++)
        model->skins[i] = alias->skin_names[i][0] ? Find(alias->skin_names[i], type) : nullptr;
    // A model without .props ends here with just its named skins.
    if (!props) return;
    RM_LoadPbrImages(model, alias, bytes, length);

    for (int i = 0; i < props->material_count; i++) {
        propsmaterial_t& m = props->materials[i];
        if (m.shading == 1) continue;
        // Mode 2 names an image by path. When that fails the mode drops to 1, so later code does
        // not meet mode 2 with a null image.
        if (m.env_mode == 2) {
            m.env_image = FindUsable(m.env_path, IK_SKIN);
            if (!m.env_image) {
                R_PrintArea(LOG_AREA_MODEL, PRINT_ALL,
                            "Mod_ForName: %s: env %s: no such image (the engine's reflection map is used)\n", model->name,
                            m.env_path);
                m.env_mode = 1;
            }
        }
        // Mode 0 uses no map, mode 1 keeps the glTF map set by LoadSourceImages, and mode 2 loads
        // the file named in the .props.
        if (m.mr_mode == 0) m.mr_image = nullptr;
        if (m.mr_mode == 2 && m.specular) {
            m.mr_image = LoadMrTexture(m.mr_path, "*glbmr%d", &glbmr_counter);
            if (!m.mr_image) {
                R_PrintArea(LOG_AREA_MODEL, PRINT_ALL,
                            "Mod_ForName: %s: mr texture %s: no such PNG / JPEG image (the factors are used)\n",
                            model->name, m.mr_path);
                m.mr_mode = 0;
            }
        }
    }

    // Materials that ask for a skin of their own.
    bool asked = false;
    for (int i = 0; i < props->material_count; i++) {
        propsmaterial_t& m = props->materials[i];
        if (m.shading == 1 || m.skin_mode == 0) continue;
        asked = true;
        if (m.skin_mode == 2) {
            m.skin_image = FindUsable(m.skin_path, type);
            if (!m.skin_image)
                R_PrintArea(LOG_AREA_MODEL, PRINT_ALL,
                            "Mod_ForName: %s: skin %s: no such image (the embedded image is used)\n", model->name,
                            m.skin_path);
        }
        // Without an image the material goes back to mode 0, and RM_ApplyModelProps then takes the
        // model's first skin as its source.
        if (!m.skin_image) m.skin_mode = 0;
    }
    if (asked) {
        int runs = 0;
        for (int r = 0; r < alias->num_runs; r++) {
            const int slot = alias->runs[r].material_slot;
            if (slot < 0 || slot >= props->material_count) continue;
            const propsmaterial_t& m = props->materials[slot];
            if (!m.skin_image || m.shading == 1) continue;
            // The increment stands first so that each run with its own skin is counted, whatever
            // the later tests give; the alpha comparison is made for the first such run only.
            if (runs++ == 0 && model->skins[0] && (model->skins[0]->has_alpha != 0) != (m.skin_image->has_alpha != 0))
                R_PrintArea(LOG_AREA_MODEL, PRINT_DEVELOPER,
                            "Mod_ForName: %s: the own skin %s alpha, the original's skin %s: the two-pass reflection "
                            "follows the own skin (reflection = auto)\n",
                            model->name, m.skin_image->has_alpha ? "has" : "has no",
                            model->skins[0]->has_alpha ? "has" : "has none");
        }
        // Materials may ask for a skin and still reach no drawn run, in which case the other
        // message is printed.
        if (runs)
            R_PrintArea(LOG_AREA_MODEL, PRINT_ALL, "Mod_ForName: %s uses its own skin (%i meshes)\n", model->name, runs);
        else
            R_PrintArea(LOG_AREA_MODEL, PRINT_ALL,
                        "Mod_ForName: %s: skin = embedded / PATH, but no material has a base-colour image (embedded "
                        "PNG / JPEG) and no usable PATH: the original's skin is used\n",
                        model->name);
    }

    for (int i = 0; i < props->material_count; i++) {
        propsmaterial_t& m = props->materials[i];
        if (m.shading == 1) continue;
        // Bounded by the array size as well as the stored count. A skin that is not found keeps a
        // null image.
        for (int k = 0; k < m.skin_n_count && k < kMaxSkinN; k++) {
            propsskin_t& s = m.skin_n[k];
            s.image = FindUsable(s.path, type);
            if (!s.image)
                R_PrintArea(LOG_AREA_MODEL, PRINT_ALL,
                            "Mod_ForName: %s: skin %i %s: no such image (the engine's skin is used)\n", model->name,
                            s.number, s.path);
        }
        if (m.reflection_mode == 2 && m.reflection_path[0]) {
            m.reflection_image = FindUsable(m.reflection_path, IK_SKIN);
            if (!m.reflection_image)
                R_PrintArea(LOG_AREA_MODEL, PRINT_ALL,
                            "Mod_ForName: %s: reflection %s: no such image (the engine's reflection map is used)\n",
                            model->name, m.reflection_path);
        }
    }
    // The defaults and difference flags are settled before the skin's .props is laid under;
    // RM_ApplyModelProps repeats both after its own changes.
    RM_PropsPbrDefaults(props);
    RM_PropsDiffers(props);
    RM_ApplyModelProps(model);
    RM_LoadPbrImages(model, alias, bytes, length);   // what the first pass did not make
}

void RM_ApplyModelProps(rmodel_t* model)
{
    props_model_t* props = PropsOf(model);
    if (!props) return;
    const aliasmodel_t* alias = model->alias;
    for (int i = 0; i < props->material_count; i++) {
        propsmaterial_t& m = props->materials[i];
        // Each material takes the .props of the image it is really drawn with: its own skin if it
        // has one, otherwise the model's first skin. The skins must therefore be resolved before
        // this runs.
        const bool own = m.skin_mode != 0 && m.skin_image;
        const image_t* source = own ? m.skin_image : model->skins[0];
        if (!source || !source->props) continue;
        const propsfile_t* file = source->props;
        int pbr_line = 0;
        // The whole file is searched for shading = pbr before any line is applied, so a refused
        // file leaves the material untouched instead of half changed.
        for (int l = 0; l < file->line_count && !pbr_line; l++)
            if (file->lines[l].key == PK_SHADING && file->lines[l].keyword == 1) pbr_line = file->lines[l].line;
        if (pbr_line && !own && alias->is_replacement) {
            R_PrintArea(LOG_AREA_MODEL, PRINT_ALL,
                        "%s.props line %i: shading = pbr in the .props of a 1999 skin (skin = engine): write shading = "
                        "pbr in %s.props with skin = embedded or skin = PATH; the file is not applied to %s\n",
                        source->name, pbr_line, model->name, model->name);
            continue;
        }
        // Only a glTF replacement can take pbr shading, so original art and MD3 replacements both
        // refuse the file.
        if (pbr_line && (!alias->is_replacement || alias->is_md3)) {
            if (alias->is_md3)
                Props_Print(props_sink,
                            "the .props of this model's image line %i: shading = pbr needs a glTF model (X.glb / "
                            "X.gltf); this model is an MD3 replacement (no pbr for MD3 yet); the file is not applied",
                            pbr_line);
            else
                Props_Print(props_sink,
                            "the .props of this model's image line %i: shading = pbr needs a glTF model; the file is "
                            "not applied to the original MD2 / MDX art",
                            pbr_line);
            continue;
        }
        int applied = 0;
        for (int l = 0; l < file->line_count; l++) {
            // Keys that do not belong to a material are passed over and not counted, so a file
            // holding only such keys changes nothing.
            if (!Props_IsMaterialKey(file->lines[l].key)) continue;
            RM_PropsApplyMaterialLine(&m, &file->lines[l], 4);
            applied++;
        }
        if (!applied) continue;
        RM_PropsDiffers(props);
        R_PrintArea(LOG_AREA_MODEL, PRINT_DEVELOPER, "Mod_ForName: %s: material %s takes the properties of %s\n",
                    model->name, m.name, source->name);
        // The lines just applied may have brought in new paths. Only images still missing are
        // looked up, so those found by RM_LoadMaterials stay, and a miss falls back without a
        // message.
        if (m.env_mode == 2 && !m.env_image) {
            m.env_image = FindUsable(m.env_path, IK_SKIN);
            if (!m.env_image) m.env_mode = 1;
        }
        if (m.reflection_mode == 2 && m.reflection_path[0] && !m.reflection_image)
            m.reflection_image = FindUsable(m.reflection_path, IK_SKIN);
        if (m.mr_mode == 2 && m.specular && !m.mr_image) {
            m.mr_image = LoadMrTexture(m.mr_path, "*texmr%d", &texmr_counter);
            if (!m.mr_image) m.mr_mode = 0;
        }
    }
    // Run even when no file was applied, so the materials are left settled on each path through
    // the loop.
    RM_PropsPbrDefaults(props);
    RM_PropsDiffers(props);
}

image_t* R_PlayerSkinImage(const rmodel_t* model, const char* skin_name)
{
    if (!model || !skin_name || !skin_name[0]) return nullptr;
    // Other players name their skins: a name that could leave the model's folder is refused.
    if (!Props_IsGamePath(skin_name) || std::strchr(skin_name, '/') || std::strchr(skin_name, '\\')) return nullptr;
    char path[kImageNameSize];
    std::snprintf(path, sizeof path, "%s", model->name);
    const size_t path_length = std::strlen(path);
    // Drops the last four characters as the extension, whatever they are: "head.mdx" becomes
    // "head".
    if (path_length >= 4) path[path_length - 4] = '\0';
    char skin[32];
    std::snprintf(skin, sizeof skin, "%s", skin_name);
    size_t n = std::strlen(skin);

    // A name ending in p1 or p2 is a pain skin, for example "001p1".
    bool pain = n >= 2 && skin[n - 2] == 'p' && (skin[n - 1] == '1' || skin[n - 1] == '2');
    if (pain) {
        // With the setting at 0 or below "001p1" becomes "001"; between 0 and 2 it becomes
        // "001p2"; from 2 up it stays as named. A missing cvar counts as 1.
        const float painskins = r_painskins ? r_painskins->value : 1;
        if (painskins > 0 && painskins < 2) {
            skin[n - 1] = '2';
        } else if (painskins <= 0) {
            skin[n - 2] = '\0';
            n -= 2;
            pain = false;
        }
    }

    const char* slash = std::strrchr(path, '/');
    char file_part[kImageNameSize];
    // Copied before the loops below, which cut the path in place and would lose the file name.
    std::snprintf(file_part, sizeof file_part, "%s", slash ? slash + 1 : path);
    for (const skin_share_t& row : kSkinShares) {
        // For "models/actors/runt/legs_a" the path is cut to "models/actors" and rebuilt as
        // "models/actors/thug/legs_a". Only the last path part is carried over, and one row at
        // most is applied.
        char* at = std::strstr(path, row.folder);
        if (!at || (row.also && !std::strstr(path, row.also))) continue;
        *at = '\0';
        // The shared folder is never longer than the one it replaces: the path still fits.
        char shared[2 * kImageNameSize + 8];
        const int length = std::snprintf(shared, sizeof shared, "%s%s%s", path, row.skins_of, file_part);
        if (length >= 0 && length < static_cast<int>(sizeof path)) std::memcpy(path, shared, static_cast<size_t>(length) + 1);
        break;
    }
    // Runs after the folder sharing, so both can apply: "models/actors/thug_sit/ski_a" first
    // becomes "models/actors/thug/ski_a" and then "models/actors/thug/head". Everything from the
    // variant on is replaced.
    for (const char* variant : kHeadVariants) {
        char* at = std::strstr(path, variant);
        if (!at) continue;
        *at = '\0';
        // "/head" is shorter than the variant's folder it replaces: the path still fits.
        char head[kImageNameSize + 8];
        const int length = std::snprintf(head, sizeof head, "%s/head", path);
        if (length >= 0 && length < static_cast<int>(sizeof path)) std::memcpy(path, head, static_cast<size_t>(length) + 1);
        break;
    }

    char name[kImageNameSize + 40];
    std::snprintf(name, sizeof name, "%s_%s.tga", path, skin);
    image_t* image = GL_FindImageTimed(name, IK_MODEL_SKIN);
    // A pain skin that is not found falls back to the plain one, so "001p1" ends up as "001". The
    // n > 2 test keeps a bare "p1" from giving an empty skin name.
    if (!image && pain && n > 2) {
        std::snprintf(name, sizeof name, "%s_%.*s.tga", path, static_cast<int>(std::strlen(skin_name) - 2), skin_name);
        image = GL_FindImageTimed(name, IK_MODEL_SKIN);
    }
    return image;
}

image_t* RM_ActorDefaultSkin(const rmodel_t* model)
{
    // Applies only to models under "models/actors/", whose 14 characters are compared, and not
    // during warmup.
    if (!model || rmg_totals.warmup || std::strncmp(model->name, "models/actors/", 14)) return nullptr;
    // The search runs once per registration sequence. A miss is stored as r_notexture, so it is
    // not repeated for each request until the sequence changes.
    if (!model->actor_skin || model->actor_skin_sequence != r_images.registration_sequence) {
        image_t* found = R_PlayerSkinImage(model, "001");
        model->actor_skin = found ? found : r_notexture;
        model->actor_skin_sequence = r_images.registration_sequence;
    }
    // A cached hit skips the image lookup, so the image is stamped here to count as used in the
    // current registration. The fallback is left unstamped.
    if (model->actor_skin && model->actor_skin != r_notexture)
        model->actor_skin->registration_sequence = r_images.registration_sequence;
    return model->actor_skin;
}

void R_ModelAddSkin(rmodel_t* model, const char* skin_name)
{
    if (!model || !skin_name || !skin_name[0]) return;
    image_t* image = R_PlayerSkinImage(model, skin_name);
    // A skin that is not found still takes a slot, so the skins added after it keep their expected
    // numbers.
    if (!image) image = r_notexture;
    // The first empty slot is filled; when all are taken the skin is dropped.
    for (int slot = 0; slot < ALIAS_MAX_SKINS; slot++) {
        if (model->skins[slot]) continue;
        model->skins[slot] = image;
        // Slot 0 is the skin whose .props RM_ApplyModelProps reads for materials without their
        // own, so later slots need no new pass.
        if (slot == 0) RM_ApplyModelProps(model);
        return;
    }
}
