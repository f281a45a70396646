// The effect property table: one drawing-properties record per effect target (sprite effect
// types, particle kinds, weather, beams), rebuilt from sprites/effects.props at each map, and
// what the beams take from their record.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "renderer/gl_layer.h"
#include "renderer/gl_proc.h"
#include "renderer/r_batch.h"
#include "renderer/r_effects.h"
#include "renderer/r_image_table.h"
#include "renderer/r_local.h"
#include "renderer/r_props.h"

namespace {

// One load pass turns the parsed props file into a record per target, then uses the bits marking
// what differs from the defaults to pick images, programs and console lines. The lookups below
// read the state that pass leaves, so they change only when it runs again or the images are
// forgotten. Sprite models take a separate path that fills the caller's record and leaves the
// table alone.
constexpr const char* kEffectsFile = "sprites/effects.props";
constexpr int kListEachUpTo = 12;   // more differing targets are counted, not listed

fx_props_t fx_table[FXT_COUNT];
image_t* fx_textures[FXT_COUNT];
// OR of the differs bits of all targets at the last load, so one test tells whether any target
// needs a feature.
uint32_t fx_union;
bool fx_alpha_mask;
// Also set by the first lookup, so the built-in defaults are filled in once and never over loaded
// records.
bool fx_loaded;

// Each target that names a texture loads it; an effect kind draws with it from now on.
void LoadTargetTextures()
{
    for (int target = 0; target < FXT_COUNT; target++) {
        // Cleared first, so a target without a texture, or whose image is missing, keeps no
        // pointer from an earlier load.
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
        if (target < kFxKinds) FX_SetKindImage(target, image);
    }
}

void BuildPrograms()
{
    if (!(fx_union & (FXD_INTENSITY | FXD_SOFT | FXD_COLOR_OVER)) || !gl_layer.buffers) return;
    // Odd indices are the textured variants and the soft ones start at 2: intensity alone builds 0
    // and 1, while soft builds all four.
    const int count = (fx_union & FXD_SOFT) ? 4 : 2;
    static const char* const names[4] = {"fx PROPS NOTEX", "fx PROPS", "fx PROPS NOTEX SOFT", "fx PROPS SOFT"};
    for (int i = 0; i < count; i++)
        if (FX_GetProgram(i)) R_Print("fx: program %s built (an effect's .props asks for it)\n", names[i]);
}

}  // namespace

void FX_LoadEffectProps()
{
    props_sink = Props_ConsoleSink;
    std::unique_ptr<propsfile_t> file;
    char* text = nullptr;
    char path[kPropsFoundPathSize];
    if (Props_Load(kEffectsFile, PROPS_FIND_AS_IS, nullptr, &text, path)) {
        file.reset(new (std::nothrow) propsfile_t);
        if (file) {
            const int errors = Props_Parse(text, path, PROPS_EFFECTS, file.get());
            if (errors) Props_PrintRejected(path, errors);
            // A single error drops the whole file, good lines included.
            if (errors || file->line_count == 0) file.reset();
        }
        // The parsed file is still read below, so it must not point back into this text.
        delete[] text;
    }
    // Both are accumulated over the loop and would otherwise carry over bits from the previous
    // map.
    fx_union = 0;
    fx_alpha_mask = false;
    int differing = 0;
    for (int target = 0; target < FXT_COUNT; target++) {
        fx_props_t* fx = &fx_table[target];
        Props_EffectDefaults(fx);
        Props_SfxTypeDefaults(fx, target, nullptr, false, nullptr);
        // Taken after the target's own type defaults and before the file's lines, so only what the
        // file changes counts as a difference.
        const fx_props_t defaults = *fx;
        Props_ApplyEffectLines(fx, target, file.get(), 5, kEffectsFile);
        Props_EffectDiffers(fx, &defaults);
        fx_union |= fx->differs;
        if ((fx->differs & FXD_ALPHA) && fx->alpha_mode == 2) fx_alpha_mask = true;
        if (fx->differs) differing++;
    }
    fx_loaded = true;
    // Images and programs wait for the loop to end, because they read the finished differs bits
    // and their union.
    LoadTargetTextures();
    BuildPrograms();
    // Twelve differing targets get a line each; thirteen get just this total.
    if (differing > kListEachUpTo) {
        R_Print("effects: %i effects differ from their defaults (.props; r_fxdigest lists them)\n", differing);
        return;
    }
    for (int target = 0; target < FXT_COUNT && differing; target++) {
        const fx_props_t& fx = fx_table[target];
        if (!fx.differs) continue;
        char label[kPropsNameSize];
        R_Print("effect %s: %i .props line(s) apply (differs %x)\n", Props_EffectName(target, label), fx.lines_applied,
                fx.differs);
    }
}

// Returns a pointer into the table, whose contents the next load rewrites, or null for a target
// out of range.
const fx_props_t* FX_EffectProps(int target)
{
    if (!fx_loaded) {
        fx_loaded = true;   // built-in settings until a map loads the file
        for (fx_props_t& fx : fx_table) Props_EffectDefaults(&fx);
    }
    return target >= 0 && target < FXT_COUNT ? &fx_table[target] : nullptr;
}

uint32_t FX_EffectDiffersUnion() { return fx_union; }
bool FX_UsesAlphaMask() { return fx_alpha_mask; }
// Drops the pointers without freeing the images; lookups give null until the next load.
void FX_ForgetTargetImages()
{
    for (image_t*& image : fx_textures) image = nullptr;
}
image_t* FX_TargetImage(int target) { return target >= 0 && target < FXT_COUNT ? fx_textures[target] : nullptr; }

// True only when the sprite's file changed something. On false the record still holds usable
// defaults, including the first frame's image.
bool Props_ResolveSprite(fx_props_t* fx, const char* model_name, const char* first_frame_image)
{
    Props_EffectDefaults(fx);
    if (first_frame_image) std::snprintf(fx->texture, sizeof fx->texture, "%s", first_frame_image);
    // The first frame's image is already in the snapshot, so it counts as a default.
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
    Props_EffectDiffers(fx, &defaults);
    return fx->differs != 0;
}

// Adjusts the caller's values in place; whatever the record leaves at its default stays as passed.
void FX_BeamSettings(float* radius, float colour[4], unsigned* source_blend, unsigned* dest_blend)
{
    const fx_props_t* fx = FX_EffectProps(FXT_BEAM);
    if (!fx->differs) return;
    if (fx->differs & FXD_WIDTH) *radius *= fx->width;
    // Colour and intensity, above 255 too: the effect programs' tint multiplies the vertex colour,
    // which for an untextured beam is the same product (the framebuffer clamps either way).
    for (int c = 0; c < 3; c++) {
        // The factors stack: 0.5 with a record colour of 510 and intensity 2 becomes 0.5 * 2 * 2 =
        // 2.
        if (fx->differs & FXD_COLOR) colour[c] *= fx->color[c] / 255;
        if (fx->differs & FXD_INTENSITY) colour[c] *= fx->intensity;
    }
    if ((fx->differs & FXD_ALPHA) && fx->alpha_mode == 1) colour[3] *= fx->alpha_value;
    if (fx->differs & FXD_BLEND) {
        // 2 adds the alpha-weighted source, 3 multiplies what is drawn by the source colour (0.8
        // under 0.5 gives 0.4), and any other value is ordinary alpha blending.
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
