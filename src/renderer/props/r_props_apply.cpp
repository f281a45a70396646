// What parsed property files set outside models: an image's upload settings, the material
// settings of a world or overlay surface, the drawing properties of effect targets (fx_props_t
// with its differs mask and labels), and the content checks of normal and metallic-roughness
// maps. Pure work on records, with no engine service.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "renderer/props/r_props.h"
#include "shared/shared.h"

// Lines are taken in file order, so when a key is repeated the last one wins. A null record or a
// file without image keys returns the struct's initial values, with scale_mode -1 for not given.
props_image_settings_t Props_ImageSettings(const propsfile_t* props)
{
    props_image_settings_t s;
    for (int i = 0; props && i < props->line_count; i++) {
        const propsline_t& l = props->lines[i];
        switch (l.key) {
        case PK_TEXTURE_SCALE: s.scale_mode = l.keyword; break;
        case PK_TEXTURE_MAX_SIZE: s.max_size = static_cast<int>(l.numbers[0]); break;
        case PK_TEXTURE_WRAP: s.wrap_clamp = l.keyword == 1; break;
        case PK_TEXTURE_CLARITY:
            // Any of the three clarity keys raises clarity_given, while a flag of its own tells
            // which numbers were really set. A file with only the radius key gives clarity_given
            // and radius_given true, strength_given and sharpen_given false, and clarity still 0.
            s.clarity_given = s.strength_given = true;
            s.clarity = l.numbers[0];
            break;
        case PK_TEXTURE_CLARITY_RADIUS:
            s.clarity_given = s.radius_given = true;
            s.clarity_radius = l.numbers[0];
            break;
        case PK_TEXTURE_SHARPEN:
            s.clarity_given = s.sharpen_given = true;
            s.sharpen = l.numbers[0];
            break;
        default: break;
        }
    }
    return s;
}

namespace {

// Surface flags that choose a material's defaults.
enum : uint32_t {
    SURFF_TRANS33 = 0x10,
    SURFF_TRANS66 = 0x20,
    SURFF_FLOWING = 0x40,
    SURFF_SPECULAR = 0x400,
    SURFF_ALPHATEST = 0x1000,
    SURFF_REFLECT_WEAK = 0x4000,
    SURFF_REFLECT = 0x8000,
    SURFF_FLAG28 = 0x10000000,
};

// Builds the material that the surface flags alone ask for. The memset also leaves the environment
// path empty, the image pointer null, dlight_mode at auto and differs at 0, so it has to run
// before any field is set.
void SurfaceDefaults(surfmaterial_t* m, uint32_t flags)
{
    std::memset(m, 0, sizeof *m);
    m->specular = (flags & SURFF_SPECULAR) ? 1 : 0;
    m->roughness = 1;
    m->env_mode = 1;
    m->env_strength = 0.4f;
    // With both reflection flags set the weak one is tested first and gives 0.1, not 0.3.
    m->reflection_strength = (flags & SURFF_REFLECT_WEAK) ? 0.1f : (flags & SURFF_REFLECT) ? 0.3f : 0;
    m->flag28 = (flags & SURFF_FLAG28) ? 1 : 0;
    // The order settles surfaces with several flags: alpha test wins over both translucency flags,
    // and 0x10 wins over 0x20. Flags 0x1000 and 0x20 together give mode 1 with value 0.6.
    if (flags & SURFF_ALPHATEST) {
        m->alpha_mode = 1;
        m->alpha_value = 0.6f;
    } else if (flags & SURFF_TRANS33) {
        m->alpha_mode = 2;
        m->alpha_value = 0.33f;
    } else if (flags & SURFF_TRANS66) {
        m->alpha_mode = 2;
        m->alpha_value = 0.66f;
    } else {
        m->alpha_mode = 0;
        m->alpha_value = 1;
    }
    m->flow_speed = (flags & SURFF_FLOWING) ? 32 : 0;
    m->rgb[0] = m->rgb[1] = m->rgb[2] = 1;
}

}  // namespace

// Lays the file's lines over the flag defaults and returns how many lines took effect. That count
// is separate from the differs mask: a line that repeats a default, such as roughness 1, is
// counted but sets no bit. With null props the defaults stand, differs stays 0 and the result is
// 0.
int Props_BuildSurfaceMaterial(surfmaterial_t* out, uint32_t texinfo_flags, const propsfile_t* props)
{
    SurfaceDefaults(out, texinfo_flags);
    if (!props) return 0;
    // This copy must be taken before the first line is applied, because the mask at the end is
    // found by comparing against it.
    const surfmaterial_t defaults = *out;
    int applied = 0;
    for (int i = 0; i < props->line_count; i++) {
        const propsline_t& l = props->lines[i];
        switch (l.key) {
        case PK_LIGHTING_RGB:
            // The file gives colours on a 0..255 scale and the material holds factors, so 255
            // becomes 1 and 51 becomes 0.2.
            for (int c = 0; c < 3; c++) out->rgb[c] = l.numbers[c] / 255;
            break;
        case PK_ALPHA:
            // opaque 1, mask 2, blend 3 in the line; auto keeps the flags' choice
            if (l.keyword == 1) {
                out->alpha_mode = 0;
                out->alpha_value = 1;
            } else if (l.keyword == 2 || l.keyword == 3) {
                // The file's keywords are one above the material's modes: mask 2 becomes mode 1
                // (alpha-tested) and blend 3 becomes mode 2.
                out->alpha_mode = l.keyword - 1;
                out->alpha_value = l.numbers[0];
            }
            break;
        case PK_REFLECTION_STRENGTH: out->reflection_strength = l.numbers[0]; break;
        // Kept as a switch and not as a strength, so 0.5 is stored as 1.
        case PK_SPECULAR: out->specular = l.numbers[0] != 0; break;
        case PK_ROUGHNESS: out->roughness = l.numbers[0]; break;
        case PK_ENV:
            out->env_mode = l.keyword;
            // The path is rewritten for each env line, so a later line with another keyword clears
            // the path an earlier one left.
            std::snprintf(out->env_path, sizeof out->env_path, "%s", l.keyword == 2 ? l.file : "");
            break;
        case PK_ENV_STRENGTH: out->env_strength = l.numbers[0]; break;
        case PK_FLOW_SPEED: out->flow_speed = l.numbers[0]; break;
        case PK_DLIGHT: out->dlight_mode = l.keyword; break;
        // Inside the switch, continue moves on to the next line of the file and so skips the count
        // below.
        default: continue;   // the image loader's, a model's or an effect's
        }
        applied++;
    }
    // One bit for each group of settings. Colour and dlight mode are compared with constants
    // because their defaults are the same for every set of flags; the rest depend on the flags or
    // share a bit with such a field.
    int d = 0;
    if (out->specular != defaults.specular || out->roughness != defaults.roughness) d |= 0x1;
    if (out->env_mode != defaults.env_mode || out->env_path[0] || out->env_strength != defaults.env_strength) d |= 0x2;
    if (out->rgb[0] != 1 || out->rgb[1] != 1 || out->rgb[2] != 1) d |= 0x4;
    if (out->alpha_mode != defaults.alpha_mode || out->alpha_value != defaults.alpha_value) d |= 0x8;
    if (out->reflection_strength != defaults.reflection_strength) d |= 0x10;
    if (out->flow_speed != defaults.flow_speed) d |= 0x20;
    if (out->dlight_mode != 0) d |= 0x40;
    out->differs = d;
    return applied;
}

// Normal map checks.

namespace {

// Maps a byte to -1..1: 0 gives -1 and 255 gives 1. No byte gives exactly 0, as 127 and 128 fall
// just either side of it, so a flat normal of 128, 128, 255 has a length very slightly above 1.
float Unpack(uint8_t v) { return v / 255.0f * 2 - 1; }

}  // namespace

// Returns true when the map looks wrong, with the reason in message, and false when nothing was
// found or the map has no texels. The texels are counted in one pass, and the first test that
// fires supplies the text, so the most specific cause is tested first.
bool Img_CheckNormalMap(const uint8_t* rgba, int width, int height, char* message, size_t capacity)
{
    // A capacity of 0 is allowed: nothing is written then, and the return value still holds.
    if (capacity) message[0] = '\0';
    // Widened before the product so that a large map can't overflow an int. A negative side counts
    // as 0.
    const int64_t texels = int64_t{std::max(width, 0)} * std::max(height, 0);
    if (texels == 0) return false;
    int64_t bad_length = 0, low_blue = 0, grey = 0;
    for (int64_t i = 0; i < texels; i++) {
        const uint8_t* t = rgba + i * 4;
        const float x = Unpack(t[0]), y = Unpack(t[1]), z = Unpack(t[2]);
        const float length = std::sqrt(x * x + y * y + z * z);
        if (length < 0.75f || length > 1.25f) bad_length++;
        if (t[2] < 128) low_blue++;
        if (t[0] == t[1] && t[1] == t[2]) grey++;
    }
    // Tested before the others because grey maps can trip them too. A map of 128, 128, 128 has
    // vectors of almost no length and would otherwise get the message about lengths.
    if (grey == texels) {
        std::snprintf(message, capacity, "every texel is grey (R = G = B): a height map, not a tangent-space normal map "
                                         "(bake a normal map, OpenGL / +Y)");
        return true;
    }
    // Whole-number form of "more than 1 %", so exactly 1 % passes. Of 4096 texels, 40 give 4000
    // and pass, 41 give 4100 and fail.
    if (low_blue * 100 > texels) {
        std::snprintf(message, capacity,
                      "%.1f %% of the texels have blue below 128 (the limit is 1 %%): not a tangent-space normal map",
                      100.0 * static_cast<double>(low_blue) / static_cast<double>(texels));
        return true;
    }
    // The same form for "more than 10 %": of 4096 texels, 409 bad ones pass and 410 don't.
    if (bad_length * 10 > texels) {
        std::snprintf(message, capacity,
                      "%.1f %% of the texels are vectors whose length is outside 1 +- 0.25 (the limit is 10 %%): an "
                      "sRGB-converted or two-channel map? (save the normal map as linear data, RGB)",
                      100.0 * static_cast<double>(bad_length) / static_cast<double>(texels));
        return true;
    }
    return false;
}

// Tells the direction of green from the slopes. In a height field the change of the x slope along
// y must match the change of the y slope along x, and flipping green turns the sign of one side.
// The sum that stays small shows which convention fits. The message buffer must hold 256
// characters.
bool Img_CheckNormalGreen(const uint8_t* rgba, int width, int height, char* message)
{
    message[0] = '\0';
    if (width < 8 || height < 8) return false;
    int step = 1;
    while (int64_t{width / step} * (height / step) > 4000000) step++;
    // Slopes are x/z and y/z of the normal. Coordinates wrap at the edges, so -1 reads the last
    // column or row, as on a tiling texture. The floor of 0.1 under z avoids division by zero and
    // keeps steep or broken texels from swamping the sums.
    auto slope = [&](int i, int j, float* p, float* q) {
        i = (i % width + width) % width;
        j = (j % height + height) % height;
        const uint8_t* t = rgba + (int64_t{j} * width + i) * 4;
        const float z = std::max(Unpack(t[2]), 0.1f);
        *p = Unpack(t[0]) / z;
        *q = Unpack(t[1]) / z;
    };
    double curl = 0, opposite = 0;
    int64_t samples = 0;
    for (int j = 0; j < height; j += step)
        for (int i = 0; i < width; i += step) {
            // The neighbours are one texel away whatever the step is; the step only thins out the
            // places that are sampled.
            float p_up, q_unused, p_down, q_right, q_left, p_unused;
            slope(i, j + 1, &p_up, &q_unused);
            slope(i, j - 1, &p_down, &q_unused);
            slope(i + 1, j, &p_unused, &q_right);
            slope(i - 1, j, &p_unused, &q_left);
            const double g = -0.5 * (p_up - p_down);
            const double l = 0.5 * (q_right - q_left);
            // For +Y up, g and l agree and curl stays near 0; for -Y up they are opposite and the
            // other sum does. With g = l = 0.1, curl gains 0 and opposite gains 0.04.
            curl += (g - l) * (g - l);
            opposite += (g + l) * (g + l);
            samples++;
        }
    // An almost flat map has too little slope to judge and is passed. Otherwise curl must be more
    // than twice the other sum, so a map that fits neither reading clearly isn't reported.
    if (!samples || (curl + opposite) / static_cast<double>(samples) < 1e-5 || !(curl > 2 * opposite)) return false;
    std::snprintf(message, 256,
                  "the map's slopes are not a height field read with +Y up but are one read with -Y up (curl %.2g "
                  "against %.2g): DirectX convention (green down)? Flip the green channel (OpenGL / +Y up, as glTF "
                  "specifies)",
                  curl / static_cast<double>(samples), opposite / static_cast<double>(samples));
    return true;
}

// Stops at the first texel whose green and blue differ. An empty image returns false, since
// equality over no texels says nothing.
bool Img_GreenEqualsBlue(const uint8_t* rgba, int width, int height)
{
    const int64_t texels = int64_t{std::max(width, 0)} * std::max(height, 0);
    for (int64_t i = 0; i < texels; i++)
        if (rgba[i * 4 + 1] != rgba[i * 4 + 2]) return false;
    return texels > 0;
}

// Effect properties.

void Props_EffectDefaults(fx_props_t* fx)
{
    // Clears the whole record, including differs and lines_applied, so this must come before the
    // type defaults and the file lines. The zeros left behind mean auto or off for the modes; the
    // fields set below are those whose neutral value isn't 0.
    std::memset(fx, 0, sizeof *fx);
    fx->color[0] = fx->color[1] = fx->color[2] = 255;
    fx->intensity = 1;
    fx->alpha_value = 1;
    fx->size[0] = fx->size[1] = 1;
    fx->lifetime = 1;
    fx->frames[0] = fx->frames[1] = 1;
    fx->width = 1;
}

// Adds what depends on the target to a record that already holds the plain defaults. Targets
// outside 0..255 keep their default_blend and frames, and ramp, when given, must point to ten
// floats.
void Props_SfxTypeDefaults(fx_props_t* fx, int target, const char* image, bool additive_type8, const float* ramp)
{
    if (target >= 0 && target <= 255) {
        const bool additive = target == 9 || target == 16 || target == 110 || target == 111 || target == 128 ||
                              (target == 8 && additive_type8);
        fx->default_blend = additive ? 2 : 1;
        if (target == 110 || target == 111 || target == 116) fx->frames[0] = fx->frames[1] = 4;
    }
    // A name too long for the field is left out whole and not cut, since a cut name would be a
    // different file. With 64 bytes, 63 characters still fit.
    if (image && *image && std::strlen(image) < sizeof fx->texture)
        std::snprintf(fx->texture, sizeof fx->texture, "%s", image);
    if (ramp && target >= FXT_PARTICLE_50 && target <= FXT_PARTICLE_52) std::copy(ramp, ramp + 10, fx->ramp);
}

namespace {

// Works as a range because the four particle targets have consecutive ids, 256 to 259.
bool IsParticle(int target) { return target >= FXT_PARTICLE_0 && target <= FXT_PARTICLE_52; }

// A line before any block header reaches every target, the same as one under "effect *:".
bool LineReaches(const propsline_t& l, int target)
{
    if (!l.in_block || l.block == FXT_EVERY) return true;
    if (l.block == FXT_EVERY_PARTICLE) return IsParticle(target);
    return l.block == target;
}

}  // namespace

// Applies the lines that reach this target in file order. A later line overrides an earlier one
// even when the earlier block names the target and the later one is general. The priority only
// decides whether ignored lines are reported.
int Props_ApplyEffectLines(fx_props_t* fx, int target, const propsfile_t* file, int priority, const char* file_name)
{
    int applied = 0;
    for (int i = 0; file && i < file->line_count; i++) {
        const propsline_t& l = file->lines[i];
        if (!Props_IsEffectKey(l.key) || !LineReaches(l, target)) continue;
        // Limits the reports to blocks that name this very target. A lifetime under "effect *:" is
        // skipped quietly for the targets it can't apply to.
        const bool named_here = l.in_block && l.block == target;
        if (l.key == PK_LIFETIME && target >= 256) {
            if (priority == 5 && named_here)
                Props_Print(props_sink, "%s line %i: lifetime applies to SFX sprite types only (line ignored here)",
                            file_name, l.line);
            continue;
        }
        if (l.key == PK_RAMP && !(target >= FXT_PARTICLE_50 && target <= FXT_PARTICLE_52)) {
            if (priority == 5 && named_here)
                Props_Print(props_sink, "%s line %i: ramp applies to particle 50, 51 and 52 only (line ignored here)",
                            file_name, l.line);
            continue;
        }
        switch (l.key) {
        case PK_ALPHA:
            if (l.keyword == 1) continue;   // opaque: only an image's file can say it, and it is no effect's
            // The effect's modes are numbered the other way round from the file's keywords: blend
            // 3 becomes 1, mask 2 stays 2, and auto becomes 0.
            fx->alpha_mode = l.keyword == 3 ? 1 : l.keyword == 2 ? 2 : 0;
            fx->alpha_value = l.numbers[0];
            break;
        case PK_BLEND: fx->blend = l.keyword; break;
        case PK_FOG: fx->fog_mode = l.keyword; break;
        case PK_FLIP: fx->flip = l.keyword; break;
        case PK_FADE_NEAR:
            fx->fade_near_mode = l.keyword;
            // The distances are copied only for the keyword that carries them; with auto or off
            // the mode changes and the old distances stay unused.
            if (l.keyword == 2) std::copy(l.numbers, l.numbers + 2, fx->fade_near);
            break;
        case PK_FADE_FAR:
            fx->fade_far_mode = l.keyword == 2 ? 2 : 0;
            if (l.keyword == 2) std::copy(l.numbers, l.numbers + 2, fx->fade_far);
            break;
        case PK_COLOR: std::copy(l.numbers, l.numbers + 3, fx->color); break;
        case PK_INTENSITY: fx->intensity = l.numbers[0]; break;
        case PK_SOFT: fx->soft = l.numbers[0]; break;
        case PK_WIDTH: fx->width = l.numbers[0]; break;
        case PK_SIZE:
            // One number sets both sides, a second replaces the second side: "2" gives 2 by 2, "2
            // 3" gives 2 by 3.
            fx->size[0] = fx->size[1] = l.numbers[0];
            if (l.count > 1) fx->size[1] = l.numbers[1];
            break;
        case PK_LIFETIME: fx->lifetime = l.numbers[0]; break;
        case PK_FRAMES:
            fx->frames[0] = static_cast<int32_t>(l.numbers[0]);
            fx->frames[1] = static_cast<int32_t>(l.numbers[1]);
            break;
        case PK_TEXTURE: std::snprintf(fx->texture, sizeof fx->texture, "%s", l.file); break;
        case PK_RAMP: std::copy(l.numbers, l.numbers + 10, fx->ramp); break;
        default: continue;
        }
        applied++;
    }
    // The record adds up the lines over several calls, while the return value covers this file
    // alone.
    fx->lines_applied += applied;
    return applied;
}

// Call this after the last file has been applied. Most fields are compared with their fixed
// neutral values, but texture, frames and ramp are compared with the given defaults, because those
// vary by target. The defaults record must therefore be this target's own, without any file lines.
void Props_EffectDiffers(fx_props_t* fx, const fx_props_t* defaults)
{
    uint32_t d = 0;
    if (fx->blend != 0) d |= FXD_BLEND;
    if (fx->color[0] != 255 || fx->color[1] != 255 || fx->color[2] != 255) d |= FXD_COLOR;
    if (fx->intensity != 1) d |= FXD_INTENSITY;
    // Blending at full alpha changes nothing and isn't marked; a mask is marked at any value.
    if (fx->alpha_mode != 0 && !(fx->alpha_mode == 1 && fx->alpha_value == 1)) d |= FXD_ALPHA;
    if (fx->size[0] != 1 || fx->size[1] != 1) d |= FXD_SIZE;
    if (fx->lifetime != 1) d |= FXD_LIFETIME;
    if (fx->fade_near_mode != 0) d |= FXD_FADE_NEAR;
    if (fx->fade_far_mode != 0) d |= FXD_FADE_FAR;
    if (fx->fog_mode != 0) d |= FXD_FOG;
    if (fx->soft != 0) d |= FXD_SOFT;
    if (Com_CompareNoCase(fx->texture, defaults->texture) != 0) d |= FXD_TEXTURE;
    if (fx->frames[0] != defaults->frames[0] || fx->frames[1] != defaults->frames[1]) d |= FXD_FRAMES;
    if (fx->flip != 0) d |= FXD_FLIP;
    if (!std::equal(fx->ramp, fx->ramp + 9, defaults->ramp)) d |= FXD_RAMP;
    if (fx->width != 1) d |= FXD_WIDTH;
    // Set in addition to the plain colour bit: a colour of 300, 255, 255 gives both, 0x20002.
    if (fx->color[0] > 255 || fx->color[1] > 255 || fx->color[2] > 255) d |= FXD_COLOR_OVER;
    fx->differs = d;
}

// Writes the label into the caller's buffer of kPropsNameSize characters and returns that buffer,
// so the call can stand directly among print arguments. For target 258 the sum is 50 + 258 - 257,
// giving "particle 51". The negative block targets get "?".
const char* Props_EffectName(int target, char* out)
{
    if (target >= 0 && target <= 255)
        std::snprintf(out, kPropsNameSize, "%i", target);
    else if (target == FXT_PARTICLE_0)
        std::snprintf(out, kPropsNameSize, "particle 0");
    else if (target >= FXT_PARTICLE_50 && target <= FXT_PARTICLE_52)
        std::snprintf(out, kPropsNameSize, "particle %i", 50 + target - FXT_PARTICLE_50);
    else if (target == FXT_WEATHER)
        std::snprintf(out, kPropsNameSize, "weather");
    else if (target == FXT_BEAM)
        std::snprintf(out, kPropsNameSize, "beam");
    else
        std::snprintf(out, kPropsNameSize, "?");
    return out;
}
