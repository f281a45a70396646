// The effect property table: one drawing-properties record per effect target (sprite effect
// types, particle kinds, weather, beams), rebuilt at each map from the effect images' own .props
// and sprites/effects.props; what the beams take from their record; and the table's lines in the
// effect digest file.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>

#include "renderer/gl/gl_layer.h"
#include "renderer/gl/gl_proc.h"
#include "renderer/batch/r_batch.h"
#include "renderer/r_cvars.h"
#include "renderer/effects/r_effects.h"
#include "renderer/image/r_image_table.h"
#include "renderer/r_local.h"
#include "renderer/instr/r_instr.h"
#include "renderer/props/r_props.h"

namespace {

// An optional file: when it does not load, or any line of it is rejected, the table is built from
// the defaults and the effect images' own .props alone.
constexpr const char* kEffectsFile = "sprites/effects.props";
// Exactly 12 differing targets still get a line each; the 13th turns the listing into a single
// count.
constexpr int kListEachUpTo = 12;   // more differing targets are counted, not listed

// Indexed by effect target. Read it through FX_EffectProps, which fills in the built-in defaults
// if no map has been loaded yet.
fx_props_t fx_table[FXT_COUNT];
// Null where the target names no texture or its image was not found. The table holds plain
// pointers and frees nothing.
image_t* fx_textures[FXT_COUNT];
// The OR of every target's differs bits, so a draw pass can tell with one test whether any effect
// needs extra state.
uint32_t fx_union;
bool fx_alpha_mask;
// Set by the map load or by the first FX_EffectProps call, whichever comes first; once true,
// FX_EffectProps leaves the table alone.
bool fx_loaded;

// Each target that names a texture loads it; an effect kind draws with it from now on.
void LoadTargetTextures()
{
    for (int target = 0; target < FXT_COUNT; target++) {
        // Cleared before the tests below, so a target that no longer names a texture does not keep
        // the previous map's pointer.
        fx_textures[target] = nullptr;
        const fx_props_t& fx = fx_table[target];
        if (!(fx.differs & FXD_TEXTURE) || !fx.texture[0]) continue;
        char name[kPropsPathSize];
        std::snprintf(name, sizeof name, "%s", fx.texture);
        image_t* image = GL_FindImageTimed(name, IK_SKIN);
        if (!image) {
            char label[kPropsNameSize];
            R_Print("effect %s: texture %s not found (the original stays)\n", Props_EffectName(target, label),
                    fx.texture);
            continue;
        }
        fx_textures[target] = image;
        // Only targets below kFxKinds have a kind image to replace; the others are reached through
        // FX_TargetImage.
        if (target < kFxKinds) FX_SetKindImage(target, image);
    }
}

void BuildPrograms()
{
    // No program is built unless some effect changes intensity, softness or over-range colour, and
    // none without the buffer entry points.
    if (!(fx_union & (FXD_INTENSITY | FXD_SOFT | FXD_COLOR_OVER)) || !gl_layer.buffers) return;
    // Programs 0 and 1 are the plain pair and 2 and 3 the soft pair, so the soft ones are asked
    // for only when some target is soft. The names follow the same order.
    const int count = (fx_union & FXD_SOFT) ? 4 : 2;
    static const char* const names[4] = {"fx PROPS NOTEX", "fx PROPS", "fx PROPS NOTEX SOFT", "fx PROPS SOFT"};
    for (int i = 0; i < count; i++)
        if (FX_GetProgram(i)) R_Print("fx: program %s built (an effect's .props asks for it)\n", names[i]);
}

}  // namespace

void FX_LoadEffectProps()
{
    // Set before anything is loaded, so that messages from the loading and parsing below go to the
    // console.
    props_sink = Props_ConsoleSink;
    std::unique_ptr<propsfile_t> file;
    char* text = nullptr;
    char path[kPropsFoundPathSize];
    if (Props_Load(kEffectsFile, PROPS_FIND_AS_IS, nullptr, &text, path)) {
        file.reset(new (std::nothrow) propsfile_t);
        if (file) {
            const int errors = Props_Parse(text, path, PROPS_EFFECTS, file.get());
            if (errors) Props_PrintRejected(path, errors);
            // One rejected line discards the whole file, so a half-valid file never applies in
            // part.
            if (errors || file->line_count == 0) file.reset();
        }
        delete[] text;
    }
    fx_union = 0;
    fx_alpha_mask = false;
    int differing = 0;
    for (int target = 0; target < FXT_COUNT; target++) {
        fx_props_t* fx = &fx_table[target];
        Props_EffectDefaults(fx);
        // An effect type's image is its default texture, and its own .props lies under the file's.
        const image_t* image = target < kFxKinds ? FX_KindImage(target) : nullptr;
        // The placeholder image is not an effect's own texture, so its name must not become the
        // default.
        if (image == r_notexture) image = nullptr;
        // Only particle kinds 50 to 52 have a built-in ramp; target FXT_PARTICLE_51, for example,
        // takes row 1.
        const float* ramp = target >= FXT_PARTICLE_50 && target <= FXT_PARTICLE_52 ? kBuiltinRamps[target - FXT_PARTICLE_50]
                                                                                   : nullptr;
        Props_SfxTypeDefaults(fx, target, image ? image->name : nullptr, false, ramp);
        // The snapshot is taken after the defaults and before any .props line, so differs reports
        // only what the .props changed.
        const fx_props_t defaults = *fx;
        if (image && image->props) Props_ApplyEffectLines(fx, target, image->props, 4, image->name);
        Props_ApplyEffectLines(fx, target, file.get(), 5, kEffectsFile);
        Props_EffectDiffers(fx, &defaults);
        fx_union |= fx->differs;
        // Mode 2 is "mask" in the digest line's word list.
        if ((fx->differs & FXD_ALPHA) && fx->alpha_mode == 2) fx_alpha_mask = true;
        if (fx->differs) differing++;
    }
    // Must be set before FX_WriteEffectTable below, which reads through FX_EffectProps: with the
    // flag still false, that call would overwrite the new table with built-in defaults.
    fx_loaded = true;
    // Runs after the loop above, which still reads the kind images as the source of the default
    // textures.
    LoadTargetTextures();
    BuildPrograms();
    if (differing > kListEachUpTo) {
        R_Print("effects: %i effects differ from their defaults (.props; r_fxdigest lists them)\n", differing);
    } else {
        for (int target = 0; target < FXT_COUNT && differing; target++) {
            const fx_props_t& fx = fx_table[target];
            if (!fx.differs) continue;
            char label[kPropsNameSize];
            R_Print("effect %s: %i .props line(s) apply (differs %x)\n", Props_EffectName(target, label),
                    fx.lines_applied, fx.differs);
        }
    }
    FX_WriteEffectTable();
}

void FX_EffectTableLine(int target, char* out, size_t size)
{
    const fx_props_t* fx = FX_EffectProps(target);
    if (!fx) {
        // A target outside the table yields an empty string, and a buffer of size 0 is not
        // touched.
        if (size) out[0] = '\0';
        return;
    }
    // Maps a mode number to its word; a number outside the list prints "?" instead of reading past
    // it.
    auto word = [](int value, std::initializer_list<const char*> names) {
        return value >= 0 && value < static_cast<int>(names.size()) ? names.begin()[value] : "?";
    };
    char label[kPropsNameSize];
    std::snprintf(out, size,
                  "effect %s: blend=%s(%s) color=%g,%g,%g intensity=%g alpha=%s,%g size=%g,%g lifetime=%g "
                  "near=%s,%g,%g far=%s,%g,%g fog=%s soft=%g texture=%s frames=%i,%i flip=%s width=%g",
                  Props_EffectName(target, label), word(fx->blend, {"auto", "alpha", "add", "modulate"}),
                  word(fx->default_blend, {"inherit", "alpha", "additive"}), fx->color[0], fx->color[1], fx->color[2],
                  fx->intensity, word(fx->alpha_mode, {"auto", "blend", "mask"}), fx->alpha_value, fx->size[0],
                  fx->size[1], fx->lifetime, word(fx->fade_near_mode, {"auto", "off", "range"}), fx->fade_near[0],
                  fx->fade_near[1], word(fx->fade_far_mode, {"off", "?", "range"}), fx->fade_far[0], fx->fade_far[1],
                  word(fx->fog_mode, {"auto", "off", "fade"}), fx->soft, fx->texture[0] ? fx->texture : "-",
                  fx->frames[0], fx->frames[1], word(fx->flip, {"auto", "off"}), fx->width);
    if (target >= FXT_PARTICLE_50 && target <= FXT_PARTICLE_52) {
        const float* r = fx->ramp;
        Str_Appendf(out, size, " ramp=%g,%g,%g,%g,%g,%g,%g,%g,%g,%g", r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7],
                    r[8], r[9]);
    }
    Str_Appendf(out, size, " lines=%i differs=%x", fx->lines_applied, fx->differs);
}

void FX_WriteEffectTable()
{
    FILE* digest = FX_DigestFile();
    // Without an open digest file there is nothing to do, so callers need not check first.
    if (!digest) return;
    for (int target = 0; target < FXT_COUNT; target++) {
        char line[1024];
        FX_EffectTableLine(target, line, sizeof line);
        std::fprintf(digest, "props %s\n", line);
    }
    std::fflush(digest);
}

void FX_InstallHooks()
{
    // Hands the table writer to the digest code as a callback, so the table can also be written
    // from there and not just at map load.
    trace_digest_head = FX_WriteEffectTable;
    lag_kind_image = FX_KindImage;
}

const fx_props_t* FX_EffectProps(int target)
{
    // Makes the table usable before the first map load. The flag is set first, and the records get
    // the general defaults without the per-type ones.
    if (!fx_loaded) {
        fx_loaded = true;   // built-in settings until a map loads the file
        for (fx_props_t& fx : fx_table) Props_EffectDefaults(&fx);
    }
    // Null for a target out of range; FX_EffectTableLine checks for it, while callers passing a
    // fixed target do not.
    return target >= 0 && target < FXT_COUNT ? &fx_table[target] : nullptr;
}

uint32_t FX_EffectDiffersUnion() { return fx_union; }
bool FX_UsesAlphaMask() { return fx_alpha_mask; }
void FX_ForgetTargetImages()
{
    // Drops the pointers only; the property records keep their texture names.
    for (image_t*& image : fx_textures) image = nullptr;
}
image_t* FX_TargetImage(int target) { return target >= 0 && target < FXT_COUNT ? fx_textures[target] : nullptr; }

bool Props_ResolveSprite(fx_props_t* fx, const char* model_name, const char* first_frame_image)
{
    // The record is filled even when the function returns false, so the caller has valid defaults
    // either way.
    Props_EffectDefaults(fx);
    // Written before the snapshot, so the model's own first frame does not count as a changed
    // texture.
    if (first_frame_image) std::snprintf(fx->texture, sizeof fx->texture, "%s", first_frame_image);
    const fx_props_t defaults = *fx;
    char* text = nullptr;
    char path[kPropsFoundPathSize];
    if (!Props_Load(model_name, PROPS_FIND_MODEL, model_name, &text, path)) return false;
    std::unique_ptr<propsfile_t> file(new (std::nothrow) propsfile_t);
    if (file) {
        const int errors = Props_Parse(text, path, PROPS_SPRITE, file.get());
        if (errors)
            Props_PrintRejected(path, errors);
        else
            Props_ApplyEffectLines(fx, FXT_SPRITE_MODEL, file.get(), 5, path);
    }
    delete[] text;
    // Compared even after a rejected file or a failed allocation; no line was applied then, so the
    // record still equals its defaults.
    Props_EffectDiffers(fx, &defaults);
    return fx->differs != 0;
}

void FX_BeamSettings(float* radius, float colour[4], unsigned* source_blend, unsigned* dest_blend)
{
    const fx_props_t* fx = FX_EffectProps(FXT_BEAM);
    if (!fx->differs) return;
    // The arguments are both input and output: a radius of 4 with a width of 1.5 becomes 6, and
    // whatever the record does not change stays as the caller set it.
    if (fx->differs & FXD_WIDTH) *radius *= fx->width;
    // Colour and intensity, above 255 too: the effect programs' tint multiplies the vertex colour,
    // which for an untextured beam is the same product (the framebuffer clamps either way).
    for (int c = 0; c < 3; c++) {
        // The property counts in 0 to 255 steps: a channel of 1 with a property value of 510
        // becomes 2.
        if (fx->differs & FXD_COLOR) colour[c] *= fx->color[c] / 255;
        if (fx->differs & FXD_INTENSITY) colour[c] *= fx->intensity;
    }
    if ((fx->differs & FXD_ALPHA) && fx->alpha_mode == 1) colour[3] *= fx->alpha_value;
    if (fx->differs & FXD_BLEND) {
        // The numbers follow the digest's word list: 2 is additive, 3 is modulate, and anything
        // else falls back to ordinary alpha blending.
        if (fx->blend == 2) {
            *source_blend = GL_SRC_ALPHA;
            *dest_blend = GL_ONE;
        } else if (fx->blend == 3) {
            *source_blend = GL_ZERO;
            *dest_blend = GL_SRC_COLOR;
        } else {
            *source_blend = GL_SRC_ALPHA;
            *dest_blend = GL_ONE_MINUS_SRC_ALPHA;
        }
    }
}
