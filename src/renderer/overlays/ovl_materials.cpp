// The overlay's materials: each glTF material's extras.drovack keys and the core properties the
// overlay can draw (colour, unlit or emissive, water, alpha test); the first error refuses the
// whole overlay.
#include <cgltf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "renderer/overlays/ovl_json.h"
#include "renderer/overlays/r_overlay_map.h"

namespace {
// Turns a linear colour value into its sRGB-encoded one by the standard two-part curve, so linear
// 0.5 comes out at about 0.735. The inverted first test also sends NaN to 0. Values from 1 up
// return exactly 1, and the white test near the end of OVL_Materials, which compares with 1
// exactly, relies on that.
float SrgbEncode(float v)
{
    if (!(v > 0)) return 0;
    if (v >= 1) return 1;
    if (v <= 0.0031308f) return v * 12.92f;
    return 1.055f * std::pow(v, 1 / 2.4f) - 0.055f;
}

// A number, or [r, g, b], each within 0..maximum.
bool NumberOrTriple(const char* value, float out[3], float maximum)
{
    float one = 0;
    // The plain number is tried first and spreads to all three channels, so 2 means [2, 2, 2].
    // Anything else has to pass as an array of exactly three numbers in the same range.
    if (OVL_JsonNumber(value, &one, 0, maximum)) {
        out[0] = out[1] = out[2] = one;
        return true;
    }
    return OVL_JsonNumbers(value, out, 0, 3, maximum) != 0;
}

// Reads the water key in both its forms, a boolean or an object, into the material. The two flags
// report that specular or ripple was written at all: the material's fields hold defaults by then,
// so their values could not tell the caller. Returns 0 once OVL_Fail has been called, otherwise 1.
int Water(ovlmaterial_t& m, const char* name, const char* value, bool* specular_given, bool* ripple_given)
{
    int flag = 0;
    if (Gltf_JsonBool(value, &flag)) {
        // A plain false is accepted and leaves the material an ordinary one, so the alphaMode rule
        // for water in OVL_Materials does not apply to it.
        m.water = flag != 0;
        return 1;
    }
    if (*value != '{') return OVL_Fail("material '%s': water is not true or an object {flow, warp}", name);
    // The object form turns water on by being there; an empty {} is water with the defaults.
    m.water = true;
    const char* cursor = value;
    char key[64];
    const char* v = nullptr;
    while (OVL_JsonNextMember(&cursor, key, sizeof key, &v)) {
        if (!std::strcmp(key, "flow")) {
            if (!OVL_JsonNumber(v, &m.flow, -4096, 4096))
                return OVL_Fail("material '%s': water.flow is not a number -4096..4096 (texels per second)", name);
            m.flow_given = true;
        } else if (!std::strcmp(key, "warp")) {
            int warp = 0;
            if (!Gltf_JsonBool(v, &warp)) return OVL_Fail("material '%s': water.warp is not a boolean", name);
            m.warp = warp != 0;
        } else if (!std::strcmp(key, "specular")) {
            if (!NumberOrTriple(v, m.water_specular, 10000))
                return OVL_Fail("material '%s': water.specular is not a number or [r, g, b] 0..10000", name);
            *specular_given = true;
        } else if (!std::strcmp(key, "ripple")) {
            if (*v != '{') return OVL_Fail("material '%s': water.ripple is not an object {scroll, tiling}", name);
            *ripple_given = true;
            const char* inner = v;
            char k[64];
            const char* rv = nullptr;
            while (OVL_JsonNextMember(&inner, k, sizeof k, &rv)) {
                if (!std::strcmp(k, "scroll")) {
                    // A reference to the material's own 2 x 2 array, so the pairs are parsed
                    // straight into place.
                    float (&pairs)[2][2] = m.ripple_scroll;
                    const char* c = rv;
                    const char* e = nullptr;
                    int n = 0;
                    // The loop tests n < 2 before it indexes pairs, so a third pair clears good
                    // instead of writing past the array. The count check after the loop then
                    // catches the short cases: [[1, 0]] ends with n = 1 and [] with n = 0, and
                    // both are refused.
                    bool good = *rv == '[';
                    while (good && Gltf_JsonNextElement(&c, &e)) good = n < 2 && OVL_JsonNumbers(e, pairs[n++], -64, 2, 64);
                    if (!good || n != 2)
                        return OVL_Fail("material '%s': water.ripple.scroll is not [[u, v], [u, v]] (TEXCOORD_0 units "
                                        "per second, -64..64)",
                                        name);
                    // Scroll alone sets this flag. A ripple object with just a tiling changes the
                    // tiling and leaves m.ripple as it was, though the caller still sees
                    // ripple_given.
                    m.ripple = true;
                } else if (!std::strcmp(k, "tiling")) {
                    if (!OVL_JsonNumbers(rv, m.ripple_tiling, 0.001f, 2, 1024))
                        return OVL_Fail("material '%s': water.ripple.tiling is not [a, b] (repeats per TEXCOORD_0 unit, "
                                        "0.001..1024)",
                                        name);
                } else {
                    return OVL_Fail("material '%s': unknown key extras.drovack.water.ripple.%s", name, k);
                }
            }
        } else {
            return OVL_Fail("material '%s': unknown key extras.drovack.water.%s", name, key);
        }
    }
    return 1;
}

// Reads the relief object. The material's flag goes up before any key is read, so {} asks for
// relief with the defaults. Whether there is a normal map for it to work on is checked later in
// OVL_Materials, once the glTF properties and the detail key are known.
int Relief(ovlmaterial_t& m, const char* name, const char* value, float* direct)
{
    if (*value != '{') return OVL_Fail("material '%s': relief is not an object {direct, specular}", name);
    m.relief = true;
    const char* cursor = value;
    char key[64];
    const char* v = nullptr;
    while (OVL_JsonNextMember(&cursor, key, sizeof key, &v)) {
        float number = 0;
        if (!std::strcmp(key, "direct")) {
            if (!OVL_JsonNumber(v, &number, 0, 4))
                return OVL_Fail("material '%s': relief.direct is not a number 0..4 (the share of the lightmap that is "
                                "the lamps' direct light)",
                                name);
            *direct = number;
        } else if (!std::strcmp(key, "specular")) {
            if (!NumberOrTriple(v, m.relief_specular_colour, 10000))
                return OVL_Fail("material '%s': relief.specular is not a number or [r, g, b] 0..10000", name);
            // One channel above zero is enough to switch the highlight on. A specular of 0 or [0,
            // 0, 0] is valid input and leaves it off.
            m.relief_specular = m.relief_specular_colour[0] > 0 || m.relief_specular_colour[1] > 0 ||
                                m.relief_specular_colour[2] > 0;
        } else {
            return OVL_Fail("material '%s': unknown key extras.drovack.relief.%s", name, key);
        }
    }
    return 1;
}

// Reads one textureInfo object of the detail key and resolves it from texture index to image
// index. With normal false a scale key falls through to the unknown-key error, which is why the
// caller may pass a null scale_out for the colour texture. image and given are written last, after
// all checks have passed.
int DetailTexture(const cgltf_data* data, const char* name, const char* which, const char* value, bool normal,
                  bool* given, int* image, float* scale_out)
{
    if (*value != '{')
        return OVL_Fail("material '%s': detail.%s is not an object {\"index\": n%s} (a glTF textureInfo)", name, which,
                        normal ? ", \"scale\": s" : "");
    const char* cursor = value;
    char key[64];
    const char* v = nullptr;
    float index = -1;
    bool has_index = false;
    while (OVL_JsonNextMember(&cursor, key, sizeof key, &v)) {
        float scale = 0;
        if (!std::strcmp(key, "index")) {
            // An index of the wrong type does not fail here; it leaves has_index false and is
            // reported below as missing.
            has_index = OVL_JsonNumber(v, &index, -1e8f, 1e8f) != 0;
        } else if (normal && !std::strcmp(key, "scale")) {
            if (!OVL_JsonNumber(v, &scale, 0, 10))
                return OVL_Fail("material '%s': detail.normal.scale is not a number 0..10", name);
            *scale_out = scale;
        } else {
            return OVL_Fail("material '%s': unknown key extras.drovack.detail.%s.%s", name, which, key);
        }
    }
    if (!has_index) return OVL_Fail("material '%s': detail.%s has no index", name, which);
    const int n = static_cast<int>(data->textures_count);
    // The number was parsed as a float, so it must be shown to be whole and in range before it is
    // cast and used as an array index: with 3 textures, 2 passes while 2.5, 3 and -1 are refused.
    // A file without textures refuses every index.
    if (index < 0 || index >= n || index != std::floor(index))
        return OVL_Fail("material '%s': detail.%s.index is not a texture of the file (0..%d)", name, which, n - 1);
    // glTF allows a texture without a source image, and the pointer subtraction below needs one
    // from data->images.
    if (!data->textures[static_cast<int>(index)].image)
        return OVL_Fail("material '%s': detail.%s: texture %d has no image", name, which, static_cast<int>(index));
    *image = static_cast<int>(data->textures[static_cast<int>(index)].image - data->images);
    *given = true;
    return 1;
}

// Reads the detail object: a colour layer, a normal layer or both, with tiling, strength and fade
// shared between them. has_normal goes back to OVL_Materials, which accepts a detail normal in
// place of a normalTexture when the material also asks for relief.
int Detail(const cgltf_data* data, ovlmaterial_t& m, const char* name, const char* value, bool* has_normal)
{
    if (*value != '{')
        return OVL_Fail("material '%s': detail is not an object {texture, normal, tiling, strength, fade}", name);
    bool texture = false, normal = false;
    const char* cursor = value;
    char key[64];
    const char* v = nullptr;
    while (OVL_JsonNextMember(&cursor, key, sizeof key, &v)) {
        float pair[2], one = 0;
        if (!std::strcmp(key, "texture")) {
            if (!DetailTexture(data, name, "texture", v, false, &texture, &m.detail_image, nullptr)) return 0;
        } else if (!std::strcmp(key, "normal")) {
            if (!DetailTexture(data, name, "normal", v, true, &normal, &m.detail_normal_image, &m.detail_normal_scale))
                return 0;
        } else if (!std::strcmp(key, "tiling")) {
            // One number tiles both directions alike; a pair sets s and t apart. The lower bound
            // of 0.01 keeps zero and negative tilings out.
            if (OVL_JsonNumber(v, &one, 0.01f, 4096)) {
                m.detail_tiling[0] = m.detail_tiling[1] = one;
            } else if (OVL_JsonNumbers(v, pair, 0.01f, 2, 4096)) {
                m.detail_tiling[0] = pair[0];
                m.detail_tiling[1] = pair[1];
            } else {
                return OVL_Fail("material '%s': detail.tiling is not a number or [s, t] 0.01..4096 (repeats per "
                                "TEXCOORD_0 unit)",
                                name);
            }
        } else if (!std::strcmp(key, "strength")) {
            // One number sets both layers; a pair is [colour, normal]. The strength of a layer
            // that turns out to be absent is cleared after the walk, since the keys may come in
            // any order.
            if (OVL_JsonNumber(v, &one, 0, 4)) {
                m.detail_strength[0] = m.detail_strength[1] = one;
            } else if (OVL_JsonNumbers(v, pair, 0, 2, 4)) {
                m.detail_strength[0] = pair[0];
                m.detail_strength[1] = pair[1];
            } else {
                return OVL_Fail("material '%s': detail.strength is not a number or [colour, normal] 0..4", name);
            }
        } else if (!std::strcmp(key, "fade")) {
            // The comparison is strict, so the fade range always has a width: [96, 256] passes and
            // [96, 96] is refused.
            if (!OVL_JsonNumbers(v, pair, 0, 2, 65536) || !(pair[0] < pair[1]))
                return OVL_Fail("material '%s': detail.fade is not [start, end] with 0 <= start < end <= 65536 (game "
                                "units from the eye)",
                                name);
            m.detail_fade[0] = pair[0];
            m.detail_fade[1] = pair[1];
        } else {
            return OVL_Fail("material '%s': unknown key extras.drovack.detail.%s", name, key);
        }
    }
    if (!texture && !normal) return OVL_Fail("material '%s': detail needs a texture or a normal (or both)", name);
    m.detail = true;
    // A layer that was not given gets strength 0, whatever the strength key or the default of 1
    // said. With just a texture and strength 2 the result is [2, 0].
    if (!texture) m.detail_strength[0] = 0;
    if (!normal) m.detail_strength[1] = 0;
    *has_normal = normal;
    return 1;
}
}  // namespace

// Fills ovl.materials from the parsed file in ovl.gltf. For each material it sets defaults, reads
// the extras keys, checks them against the glTF properties, and then settles colour, normal map
// and page. It has to run before OVL_Pieces, which looks materials up there while it reads the
// mesh nodes. Returns 1, or 0 after the first failure.
int OVL_Materials()
{
    const cgltf_data* data = static_cast<const cgltf_data*>(ovl.gltf);
    // One entry per glTF material in the same order, so a pointer's offset from data->materials is
    // also the index here. The vector gets its full size at once, which keeps the reference m
    // valid through the loop body.
    ovl.materials.assign(data->materials_count, ovlmaterial_t{});
    for (cgltf_size i = 0; i < data->materials_count; i++) {
        const cgltf_material& g = data->materials[i];
        ovlmaterial_t& m = ovl.materials[i];
        // In the image and map fields -1 means none, because 0 is a valid index. These defaults
        // must be in place before the extras walk, which overwrites just the keys it finds.
        m.colour_image = m.relief_image = m.relief_map = -1;
        m.relief_scale = 1;
        m.relief_direct = 0.6f;
        m.water_normal_image = -1;
        m.water_specular[0] = m.water_specular[1] = m.water_specular[2] = 1;
        m.ripple_tiling[0] = 1;
        m.ripple_tiling[1] = 1.7f;
        m.detail_image = m.detail_normal_image = m.detail_tile = m.detail_normal_map = -1;
        m.detail_normal_scale = 1;
        m.detail_tiling[0] = m.detail_tiling[1] = 1;
        m.detail_strength[0] = m.detail_strength[1] = 1;
        m.detail_fade[0] = 96;
        m.detail_fade[1] = 256;
        m.relief_roughness = g.pbr_metallic_roughness.roughness_factor;
        std::snprintf(m.name, sizeof m.name, "%s", g.name && g.name[0] ? g.name : "(unnamed)");
        const char* name = m.name;
        // Without the emissive strength extension the factor counts as it is, hence 1.
        const float strength = g.has_emissive_strength ? g.emissive_strength.emissive_strength : 1;
        int unlit_flag = 0;
        bool material_normal = false, detail_normal = false;
        const float roughness = g.pbr_metallic_roughness.roughness_factor;
        bool specular_given = false, ripple_given = false;
        bool not_object = false;
        const char* object = OVL_ExtrasObject(g.extras.data, &not_object);
        if (not_object) return OVL_Fail("material '%s': extras.drovack is not an object", name);
        const char* cursor = object;
        char key[64];
        const char* v = nullptr;
        // object is null when the material has no drovack member; the walk is then skipped and the
        // defaults stand.
        while (object && OVL_JsonNextMember(&cursor, key, sizeof key, &v)) {
            if (!std::strcmp(key, "texture")) {
                // Fewer than one character covers both a failed unescape and an empty string. An
                // empty name must not pass, since m.texture[0] serves below as the sign that a
                // game texture was given.
                const int n = Gltf_JsonUnescape(v, m.texture, sizeof m.texture);
                if (n < 1 || !OVL_IsGamePath(m.texture))
                    return OVL_Fail("material '%s': texture is not a texture name", name);
            } else if (!std::strcmp(key, "unlit")) {
                if (!Gltf_JsonBool(v, &unlit_flag)) return OVL_Fail("material '%s': unlit is not a boolean", name);
            } else if (!std::strcmp(key, "water")) {
                if (!Water(m, name, v, &specular_given, &ripple_given)) return 0;
            } else if (!std::strcmp(key, "relief")) {
                if (!Relief(m, name, v, &m.relief_direct)) return 0;
            } else if (!std::strcmp(key, "detail")) {
                if (!Detail(data, m, name, v, &detail_normal)) return 0;
            } else {
                return OVL_Fail("material '%s': unknown key extras.drovack.%s", name, key);
            }
        }
        // This test and the next tie BLEND and water together in both directions, and both must
        // wait for the whole extras walk. With water excluded from the rest, what remains is
        // OPAQUE or MASK.
        if (g.alpha_mode == cgltf_alpha_mode_blend && !m.water)
            return OVL_Fail("material '%s': alphaMode BLEND is not supported on an overlay (opaque or MASK; BLEND only "
                            "with extras.drovack.water)",
                            name);
        if (m.water && g.alpha_mode != cgltf_alpha_mode_blend)
            return OVL_Fail("material '%s': extras.drovack.water needs alphaMode BLEND (its opacity is the "
                            "baseColorFactor alpha)",
                            name);
        if (g.alpha_mode == cgltf_alpha_mode_mask) {
            m.alpha_test = true;
            m.alpha_cutoff = g.alpha_cutoff;
        }
        const float* base = g.pbr_metallic_roughness.base_color_factor;
        // Written as a negated range test so that NaN, which fails every comparison, is refused as
        // well. The other range checks in this function take the same form.
        for (int c = 0; c < 4; c++)
            if (!(base[c] >= 0 && base[c] <= 1))
                return OVL_Fail("material '%s': baseColorFactor[%d] = %g is outside 0..1", name, c,
                                static_cast<double>(base[c]));
        if (!(strength >= 0 && strength < 1000000))
            return OVL_Fail("material '%s': emissiveStrength %g is not a number >= 0", name, static_cast<double>(strength));
        // e becomes the brightest channel of factor times strength. It decides below whether the
        // material is emissive and scales its colour.
        float e = 0;
        for (int c = 0; c < 3; c++) {
            if (!(g.emissive_factor[c] >= 0 && g.emissive_factor[c] <= 1))
                return OVL_Fail("material '%s': emissiveFactor[%d] = %g is outside 0..1", name, c,
                                static_cast<double>(g.emissive_factor[c]));
            m.emission[c] = g.emissive_factor[c] * strength;
            e = std::max(e, m.emission[c]);
        }
        // Emission that reaches 1 makes a material unlit without the flag: a factor of 0.5 with
        // strength 4 gives 2. Below 1 it counts only when unlit is set in the extras; otherwise it
        // is passed to OVL_Ignore and the base colour is used.
        m.unlit = unlit_flag || e >= 1;
        if (e > 0 && e < 1 && !m.unlit) OVL_Ignore("emission below 1");
        if (m.unlit && e > 0) {
            m.emissive = true;
            if (m.alpha_test)
                return OVL_Fail("material '%s': alphaMode MASK on an emissive material is not supported (the colour is "
                                "the emission)",
                                name);
            // Splits the emission into a colour of at most 1 and a brightness. For (4, 2, 0), e is
            // 4: the linear colour (1, 0.5, 0) encodes to about (1, 0.735, 0), and emission
            // becomes that times 4, about (4, 2.94, 0). The max with 1 keeps a weaker emission
            // from being scaled up to full brightness.
            for (int c = 0; c < 3; c++) {
                m.colour[c] = SrgbEncode(m.emission[c] / std::max(e, 1.0f));
                m.emission[c] = m.colour[c] * e;
            }
            m.colour[3] = 1;
        } else {
            for (int c = 0; c < 3; c++) m.colour[c] = SrgbEncode(base[c]);
            m.colour[3] = base[3];
        }
        if (m.water) {
            if (m.unlit || m.emissive)
                return OVL_Fail("material '%s': water is lit by the piece's lightmap; it cannot be unlit or emissive",
                                name);
            // For water the base colour's alpha moves into opacity and the colour's own alpha
            // returns to 1. This also keeps a translucent water from failing the white test for
            // game textures below.
            m.opacity = base[3];
            m.colour[3] = 1;
            // Here the flags from Water are needed: the default specular of 1 is harmless without
            // a normal map, but one written by hand would have nothing to act on and is refused.
            if (!g.normal_texture.texture && (specular_given || ripple_given))
                return OVL_Fail("material '%s': water.%s needs a normalTexture on the material (the highlights are "
                                "drawn on its ripples)",
                                name, specular_given ? "specular" : "ripple");
            if (g.normal_texture.texture) {
                const cgltf_texture_view& n = g.normal_texture;
                if (!n.texture->image) return OVL_Fail("material '%s': normalTexture has no image", name);
                if (n.texcoord != 0)
                    return OVL_Fail("material '%s': the normal texture uses TEXCOORD_%d (it must use TEXCOORD_0)", name,
                                    n.texcoord);
                // Water has its own tiling under ripple, so a transform on the texture is an error
                // here rather than something to skip.
                if (n.has_transform)
                    return OVL_Fail("material '%s': KHR_texture_transform on a water normalTexture is not supported (use "
                                    "extras.drovack.water.ripple.tiling)",
                                    name);
                if (!(n.scale >= 0 && n.scale <= 100))
                    return OVL_Fail("material '%s': normalTexture.scale %g is not 0..100", name, static_cast<double>(n.scale));
                if (!(roughness >= 0 && roughness <= 1))
                    return OVL_Fail("material '%s': roughnessFactor %g is outside 0..1", name, static_cast<double>(roughness));
                if (g.pbr_metallic_roughness.metallic_roughness_texture.texture) OVL_Ignore("metallicRoughnessTexture on water");
                m.water_normal = true;
                m.water_normal_image = static_cast<int>(n.texture->image - data->images);
                m.water_normal_scale = n.scale;
                m.water_roughness = roughness;
            }
        } else if (g.normal_texture.texture) {
            const cgltf_texture_view& n = g.normal_texture;
            // An unlit material takes no normal map, so it is skipped before its checks, and even
            // a normalTexture without an image does not refuse the overlay. material_normal stays
            // false, so a relief key on such a material fails below.
            if (m.unlit) {
                OVL_Ignore("normal map on an unlit material");
            } else {
                if (!n.texture->image) return OVL_Fail("material '%s': normalTexture has no image", name);
                if (n.texcoord != 0)
                    return OVL_Fail("material '%s': the normal texture uses TEXCOORD_%d (it must use TEXCOORD_0, the base "
                                    "colour's)",
                                    name, n.texcoord);
                if (n.has_transform)
                    return OVL_Fail("material '%s': KHR_texture_transform on a normalTexture is not supported (put the "
                                    "tiling into TEXCOORD_0, as for the base colour)",
                                    name);
                if (!(n.scale >= 0 && n.scale <= 10))
                    return OVL_Fail("material '%s': normalTexture.scale %g is not 0..10", name, static_cast<double>(n.scale));
                if (!(roughness >= 0 && roughness <= 1))
                    return OVL_Fail("material '%s': roughnessFactor %g is outside 0..1", name, static_cast<double>(roughness));
                // A normalTexture by itself does not turn relief on; the relief or detail key does
                // that. This records that relief has a map to use.
                material_normal = true;
                m.relief_image = static_cast<int>(n.texture->image - data->images);
                m.relief_scale = n.scale;
                if (g.pbr_metallic_roughness.metallic_roughness_texture.texture || g.occlusion_texture.texture)
                    OVL_Ignore("metallicRoughnessTexture and occlusionTexture on relief materials");
            }
        }
        // Must come after the unlit decision, which strong emission can bring about without any
        // flag.
        if (m.detail && (m.water || m.unlit))
            return OVL_Fail("material '%s': extras.drovack.detail is for lit opaque or MASK materials (not water, not "
                            "unlit or emissive)",
                            name);
        // Relief needs a source of normals. This test covers a material with neither normalTexture
        // nor detail; the next covers a detail that brings just a colour texture.
        if (m.relief && !material_normal && !m.detail)
            return OVL_Fail("material '%s': extras.drovack.relief needs a normalTexture on the material (an opaque or "
                            "MASK lit material, not water)",
                            name);
        if (m.relief && !material_normal && !detail_normal)
            return OVL_Fail("material '%s': extras.drovack.relief needs a normalTexture or a detail.normal on the material",
                            name);
        // An emissive material draws its emissive texture in place of the base colour one. A
        // missing texture or image is no error and leaves colour_image at -1.
        const cgltf_texture_view& view = m.emissive ? g.emissive_texture : g.pbr_metallic_roughness.base_color_texture;
        if (view.texture && view.texture->image) {
            if (view.texcoord != 0)
                return OVL_Fail("material '%s': the %s texture uses TEXCOORD_%d (it must use TEXCOORD_0)", name,
                                m.emissive ? "emissive" : "base colour", view.texcoord);
            m.colour_image = static_cast<int>(view.texture->image - data->images);
            // The transform is reported only when the file's own image is to be drawn; with a game
            // texture named in the extras this view does not supply the picture.
            if (!m.texture[0] && view.has_transform) OVL_Ignore("KHR_texture_transform");
        }
        // Exact comparison works because SrgbEncode returns 1 itself for full channels, and an
        // even emission such as (3, 3, 3) divides to exactly 1. Alpha counts too, so a MASK
        // material with a game texture needs a baseColorFactor alpha of 1.
        if (m.texture[0] && (m.colour[0] != 1 || m.colour[1] != 1 || m.colour[2] != 1 || m.colour[3] != 1))
            return OVL_Fail("material '%s': a %s other than white with extras.drovack.texture (the game texture is drawn "
                            "as it is; tint it in a texture of its own)",
                            name, m.emissive ? "emissive colour" : "baseColorFactor");
        if (m.relief && m.unlit) m.relief = false;
        // A detail layer is drawn by the relief pass, with the relief's defaults when not given.
        if (m.detail) m.relief = true;
        // Unlit materials share one full-bright page, made when the first of them turns up. It has
        // no files, so all four slots are -1, and OVL_LightmapPage returns the same page later for
        // pieces without a lightmap.
        if (m.unlit && ovl.full_bright_page < 0) {
            const int none[4] = {-1, -1, -1, -1};
            ovl.full_bright_page = OVL_LightmapPage(none, true);
            if (ovl.full_bright_page < 0) return 0;
        }
    }
    return 1;
}
