// The lighting of an alias draw: the directional light set with its ambient floor, and the
// blocks the model programs read: the highlight's light (direction, colour, reflection image,
// eye), the pbr programs' lights in linear light, and the model's own lighting block with the
// dynamic lights lit per vertex in the program.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "renderer/instr/r_instr.h"
#include "renderer/r_cvars.h"
#include "renderer/r_frame.h"
#include "renderer/image/r_image.h"
#include "renderer/image/r_image_table.h"
#include "renderer/r_local.h"
#include "renderer/mesh/r_mesh.h"
#include "renderer/models/r_model.h"
#include "renderer/props/r_props_model.h"
#include "renderer/world/r_world.h"

namespace {

// Equal horizontal and vertical parts of 0.7071 make a unit vector, since 0.5 + 0.5 = 1, so the
// key direction built from it needs no normalising.
constexpr float kKeyLean = 0.70710677f;   // the key light stands 45 degrees above the horizon
// Used for all three channels when the model sets neither its colour nor its ambient level. It is
// an encoded value that goes through GL_SrgbDecode before it counts as linear light.
constexpr float kPbrAmbient = 0.05f;      // ambient level of a model that gives none

// The point in the entity's own frame (axes as rows: forward, left, up).
void ToModel(const float axis[3][3], const float* d, float* out)
{
    // The dot products undo the entity's rotation only because the rows are orthonormal. out must
    // not be the same array as d, which is still read after out[0] is written.
    for (int k = 0; k < 3; k++) out[k] = Vec3_Dot(axis[k], d);
}

// The view origin in the entity's frame.
void ModelEye(const render_entity_t* e, const float axis[3][3], float* out)
{
    vec3_t d;
    Vec3_Subtract(rv.origin, e->origin, d);
    ToModel(axis, d, out);
}

// The weights add up to 1, so white (1, 1, 1) gives 1 and a pure green light counts about five
// times as much as a pure blue one.
float Luminance(const float* c) { return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]; }

}  // namespace

// A null model and a model without properties both get the shared defaults, so callers can use the
// reference without a check.
const modelprops_t& RM_ModelProps(const aliasmodel_t* a)
{
    // Built on the first call and kept for the life of the program, which is what makes it valid
    // to return by reference.
    static const modelprops_t defaults = [] {
        modelprops_t p;
        RM_PropsModelDefaults(&p);
        return p;
    }();
    return a && a->props ? a->props->props : defaults;
}

// Fills the rows as forward, left, up. The angle conversion yields a right vector, so it is
// negated to make the left axis that every transform here expects.
void RM_EntityAxes(const render_entity_t* e, float axis[3][3])
{
    vec3_t right;
    Vec3_AnglesToAxes(e->angles, axis[0], right, axis[2]);
    Vec3_Scale(right, -1, axis[1]);
}

// Writes the transpose of the entity axes times grow: dotting row r with a model-space vector
// gives world component r. With grow at 1 this is the exact inverse of ToModel for directions; the
// entity's origin is not included.
void RM_ModelToWorld(const render_entity_t* e, float grow, float rows[3][3])
{
    float axis[3][3];
    RM_EntityAxes(e, axis);
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) rows[r][c] = axis[c][r] * grow;
}

namespace {

// The engine's reflection map as this registration found it (or found it missing).
struct {
    // Tells "never looked" from "looked and found nothing", which a null image alone could not.
    bool looked;
    // The registration sequence the lookup was made in; a different current sequence makes the
    // cached pointer stale.
    int sequence;
    image_t* image;
} reflection_map;

}  // namespace

// Looks the image up at most once per registration sequence, and again after
// RM_ForgetReflectionImage. May return null.
image_t* RM_DefaultReflectionImage()
{
    if (!reflection_map.looked || reflection_map.sequence != r_images.registration_sequence) {
        char name[] = "textures/reflmap.tga";
        // A null result is cached like any other, so a missing file is not searched for again at
        // every draw.
        reflection_map.image = GL_FindImage(name, IK_SKIN);
        reflection_map.sequence = r_images.registration_sequence;
        reflection_map.looked = true;
    }
    return reflection_map.image;
}

// Clears the looked flag along with the pointer, so the next request searches again even within
// the same registration sequence. The image itself is not freed here.
void RM_ForgetReflectionImage() { reflection_map = {}; }

// Reduces the draw's lighting to one direction and colour for the highlight. Returns false before
// writing anything to the state when no direction remains, so the caller must not use the spec
// fields then. With shading 2 the light set must already be filled by R_AliasLight.
bool RM_SpecularBlock(const render_entity_t* e, alias_draw_state_t* s)
{
    vec3_t dir = {0, 0, 0}, colour = {0, 0, 0};
    if (s->shading == 2) {
        // The light set's lights, each leaning the highlight by how bright it looks.
        for (int i = 0; i < ALIAS_LIGHTS; i++) {
            // Lights of luminance 0.8 along x and 0.2 along y sum to (0.8, 0.2, 0), which
            // normalises to about (0.97, 0.24, 0). Cleared entries of the set add nothing, so the
            // loop needs no count.
            Vec3_MA(dir, Luminance(s->light_colour[i]), s->light_dir[i], dir);
            Vec3_Add(colour, s->light_colour[i], colour);
        }
    } else {
        Vec3_Copy(s->table_light, dir);
        Vec3_Copy(s->shade, colour);
    }
    const float length = Vec3_Magnitude(dir);
    // Catches an empty set as well as lights that cancel each other out, and keeps the division
    // below from blowing up.
    if (length <= 1e-6f) return false;
    Vec3_Scale(dir, 1 / length, s->spec_dir);
    Vec3_Copy(colour, s->spec_colour);
    s->spec_env = nullptr;
    // The image stays null without multitexture or during a test capture; the highlight's light
    // itself is still valid.
    if (r_images.multitexture && !rm_test_hooks.capture) {
        s->spec_env = RM_DefaultReflectionImage();
        // Warm-up builds the variant with an environment image even before the map is there.
        if (!s->spec_env && rmg_totals.warmup) s->spec_env = r_notexture;
    }
    float axis[3][3];
    RM_EntityAxes(e, axis);
    ModelEye(e, axis, s->spec_eye);
    return true;
}

// Fills the pbr light fields in one of three ways: the light set over an ambient, a flat ambient
// alone, or a single key light. It reads light_dir and light_colour or shade from the state, so
// those must be set first. Every path writes pbr_aside, which is why it is missing from the
// clears.
void RM_PbrLights(const aliasmodel_t* a, const render_entity_t* e, bool directional, alias_draw_state_t* s)
{
    const modelprops_t& p = RM_ModelProps(a);
    // Looked up at each pbr draw: made on first use and kept by the engine.
    const cvar_t* alt_cvar = ri.Cvar_FindOrCreate("r_pbrlightalt", "0", 0);
    const bool alt = alt_cvar && alt_cvar->value != 0;
    int mode;
    // The fragment program runs through the whole light array without a count, so unused entries
    // must be zero: a zero direction gives N·L = 0 and the light is skipped.
    std::memset(s->pbr_peak, 0, sizeof s->pbr_peak);
    std::memset(s->pbr_ambient, 0, sizeof s->pbr_ambient);
    std::memset(s->pbr_key_dir, 0, sizeof s->pbr_key_dir);
    std::memset(s->pbr_light_dir, 0, sizeof s->pbr_light_dir);
    std::memset(s->pbr_radiance, 0, sizeof s->pbr_radiance);
    float axis[3][3];
    RM_EntityAxes(e, axis);
    if (s->shading == 2) {
        // The light set over the model's ambient, in linear light.
        mode = 1;
        // Setting either property is enough to use both; the one not set then comes from the
        // model's defaults.
        const bool own = (p.differs & (PD_RGB | PD_AMBIENT)) != 0;
        float amb[3];
        for (int c = 0; c < 3; c++) {
            amb[c] = own ? p.rgb[c] * p.ambient : kPbrAmbient;
            s->pbr_ambient[c] = s->pbr_aside[c] = GL_SrgbDecode(amb[c]);
        }
        for (int i = 0; i < ALIAS_LIGHTS; i++) {
            Vec3_Copy(s->light_dir[i], s->pbr_light_dir[i]);
            for (int c = 0; c < 3; c++) {
                const float l = s->light_colour[i][c];
                // Normally the light and ambient are added while encoded and the decoded ambient
                // is taken off again, so ambient plus this light equals the decoded sum. On the
                // sRGB curve, light 0.5 over ambient 0.05 gives 0.263 - 0.004 = 0.259; the
                // alternative mode decodes the light alone, 0.214.
                s->pbr_radiance[i][c] =
                    alt ? GL_SrgbDecode(l) : GL_SrgbDecode(std::min(l + amb[c], 1.0f)) - s->pbr_ambient[c];
            }
        }
    } else if (p.lighting == 2 && !directional) {
        mode = 2;
        // No directional light at all: the radiance stays cleared, and only the ambient and any
        // per-vertex dynamic lights reach the program.
        for (int c = 0; c < 3; c++) s->pbr_ambient[c] = s->pbr_aside[c] = GL_SrgbDecode(std::min(s->shade[c], 1.0f));
    } else {
        // One key light from the world's fixed table direction, its peak the shade colour doubled.
        mode = 0;
        for (int c = 0; c < 3; c++) {
            // A shade of 0.5 or more already saturates the peak at 1.
            const float peak = std::min(2 * s->shade[c], 1.0f);
            s->pbr_peak[c] = peak;
            s->pbr_aside[c] = GL_SrgbDecode(peak * 0.5f);
            // The key adds what is missing between half peak and full peak. Shade 0.4 gives peak
            // 0.8, so the aside is decode(0.4) = 0.133 and the radiance 0.604 - 0.133 = 0.471.
            s->pbr_radiance[0][c] = GL_SrgbDecode(peak) - s->pbr_aside[c];
            // This is the dot product of entity axis c with the world vector (kKeyLean, 0,
            // kKeyLean), so the light stays put in the world while the entity turns.
            s->pbr_key_dir[c] = kKeyLean * (axis[c][0] + axis[c][2]);
        }
        Vec3_Copy(s->pbr_key_dir, s->pbr_light_dir[0]);
        if (alt) {
            // Leaving mode 0 makes the program take its ambient from pbr_ambient; the peak and key
            // direction set above are then no longer read.
            mode = 1;
            for (int c = 0; c < 3; c++)
                s->pbr_ambient[c] = s->pbr_aside[c] = s->pbr_radiance[0][c] = GL_SrgbDecode(std::min(s->shade[c], 1.0f));
        }
    }
    // The program only tells mode 0 from the rest. Modes 1 and 2 look the same to it and differ
    // just in whether any radiance was filled in.
    s->pbr_lmode[0] = mode == 0 ? 1.0f : 0.0f;
    s->pbr_lmode[1] = alt ? 1.0f : 0.0f;
    s->pbr_lmode[2] = s->pbr_lmode[3] = 0;
    // Grow is 1 because the program uses these rows to turn a reflection vector, and a scale would
    // distort the lookup.
    RM_ModelToWorld(e, 1, s->axis);
    ModelEye(e, axis, s->spec_eye);
}

void RMG_SetLightingUniforms(const aliasmodel_t* a, const render_entity_t* e, bool reflection, bool vertex_dlights,
                             alias_draw_state_t* s)
{
    RMG_SetLightingUniformsFrom(a, e, reflection, vertex_dlights, s, R_ViewLights());
}

// Fills the model's lighting block from the given lights rather than the view's own. The dynamic
// lights are written only when they are lit in the program and the draw is not a shell; otherwise
// their arrays stay zero.
void RMG_SetLightingUniformsFrom(const aliasmodel_t* a, const render_entity_t* e, bool reflection, bool vertex_dlights,
                                 alias_draw_state_t* s, const draw_lights_t& lights)
{
    const modelprops_t& p = RM_ModelProps(a);
    // Only the first material supplies the reflection strength; a model with no materials falls
    // back to 1.
    const propsmaterial_t* first = a && a->props && a->props->material_count > 0 ? &a->props->materials[0] : nullptr;
    for (int c = 0; c < 3; c++) s->props[0][c] = p.rgb[c] * p.ambient;
    s->props[0][3] = 0;
    s->props[1][0] = p.shell_offset;
    s->props[1][1] = first ? first->reflection_strength : 1.0f;
    s->props[1][2] = p.dlight_divisor;
    s->props[1][3] = 0;
    s->env_gain = 1.4f;
    // The block is switched on only where a changed property can show: colour or ambient with
    // shading 2, the offset on a shell, the strength on a reflection.
    s->props_on = ((p.differs & (PD_RGB | PD_AMBIENT)) && s->shading == 2) || ((p.differs & PD_SHELL_OFFSET) && s->shell) ||
                  (reflection && first && (first->differs & MD_REFLECTION_STRENGTH));
    s->dlights_on = 0;
    std::memset(s->dl_pos, 0, sizeof s->dl_pos);
    std::memset(s->dl_col, 0, sizeof s->dl_col);
    if (!vertex_dlights || s->shell) return;
    float axis[3][3];
    RM_EntityAxes(e, axis);
    const float modulate = gl_modulate ? gl_modulate->value : 1;
    // Lights past the program's array size are dropped in list order, not by strength.
    const int count = lights.dlights ? std::min(lights.dlight_count, ALIAS_SHADER_DLIGHTS) : 0;
    for (int i = 0; i < count; i++) {
        const dlight_t& l = lights.dlights[i];
        vec3_t d;
        Vec3_Subtract(l.origin, e->origin, d);
        ToModel(axis, d, s->dl_pos[i]);
        s->dl_pos[i][3] = l.intensity;
        // The model's own colour tints the dynamic lights here, so the program must not apply it
        // to them a second time.
        for (int c = 0; c < 3; c++) s->dl_col[i][c] = l.colour[c] * modulate * p.rgb[c];
        // The fourth component carries the response type; the pbr program takes its plane-based
        // falloff for values above 1.5.
        s->dl_col[i][3] = p.dlight_response == 2 ? 2.0f : 1.0f;
    }
    // Set even when there are no lights, as the zeroed entries then add nothing.
    s->props_on = 1;
    s->dlights_on = 1;
}

int R_AliasLight(const render_entity_t* e, const modelprops_t& p, const vec3_t light_origin, bool vertex_dlights,
                 alias_draw_state_t* s)
{
    return R_AliasLightFrom(e, p, light_origin, vertex_dlights, s, R_ViewLights());
}

// Fills the light set with the entity's strongest static lights, then dynamic lights while there
// is room, and returns how many were added. Directions are stored in the entity's frame. With
// p.lights at zero or less the set comes out empty.
int R_AliasLightFrom(const render_entity_t* e, const modelprops_t& p, const vec3_t light_origin, bool vertex_dlights,
                     alias_draw_state_t* s, const draw_lights_t& sources)
{
    float axis[3][3];
    RM_EntityAxes(e, axis);
    const int wanted = std::min(p.lights, ALIAS_LIGHTS);
    int count = 0;
    // Does not check for room: each caller tests count against wanted first, and wanted never
    // exceeds ALIAS_LIGHTS.
    auto add = [&](const vec3_t world_dir, const vec3_t colour) {
        for (int a = 0; a < 3; a++) s->light_dir[count][a] = Vec3_Dot(world_dir, axis[a]);
        Vec3_Copy(colour, s->light_colour[count]);
        count++;
    };
    if (wanted >= 1) {
        int best[3] = {-1, -1, -1};
        float strength[3] = {0, 0, 0};
        const int lights = std::clamp(e->light_count, 0, 3);
        for (int i = 0; i < lights; i++) {
            vec3_t d;
            Vec3_Subtract(e->light_origin[i], e->origin, d);
            // A light of radius 300 at distance 45 has strength 1. One beyond its radius is
            // negative and never beats the initial zeros, so it is not ranked.
            const float st = (e->light_radius[i] - Vec3_Magnitude(d)) / 255;
            // Insertion into a list sorted strongest first. Strengths 0.2, 0.6, 0.4 for lights 0,
            // 1, 2 end as best = {1, 2, 0}; on a tie the earlier light keeps its place.
            for (int k = 0; k < 3; k++)
                if (st > strength[k]) {
                    // Runs from the tail down so that no entry is overwritten before it has been
                    // moved.
                    for (int j = 2; j > k; j--) {
                        best[j] = best[j - 1];
                        strength[j] = strength[j - 1];
                    }
                    best[k] = i;
                    strength[k] = st;
                    break;
                }
        }
        for (int k = 0; k < std::min(p.static_lights, 3) && count < wanted; k++) {
            if (best[k] < 0) continue;
            const int i = best[k];
            vec3_t colour, dir;
            Vec3_Copy(e->light_colour[i], colour);
            // The style table scales the colour only when a world is loaded and the caller
            // supplied styles; otherwise the light keeps its plain colour.
            if (r_worldmodel && sources.styles)
                for (int c = 0; c < 3; c++) colour[c] *= sources.styles[e->light_style[i]].rgb[c];
            Vec3_Scale(colour, strength[k], colour);
            Vec3_Subtract(e->light_origin[i], e->origin, dir);
            Vec3_MakeUnit(dir);
            add(dir, colour);
        }
        // Lights the program adds per vertex are not in the set as well.
        if (!vertex_dlights && gl_dynamic && gl_dynamic->value >= 2 && sources.dlights) {
            float sum = 0;
            for (int i = 0; i < sources.dlight_count && count < wanted; i++) {
                const dlight_t& l = sources.dlights[i];
                vec3_t dir;
                Vec3_Subtract(l.origin, light_origin, dir);
                const float d = Vec3_Magnitude(dir);
                // Reach is 0.6 of the intensity, measured from light_origin and not from the
                // entity's origin as above. Intensity 300 at distance 52 gives (180 - 52) / 256 =
                // 0.5.
                const float st = (l.intensity * 0.6f - d) / 256;
                if (st <= 0) continue;
                // A light practically on the origin has no usable direction, so the division is
                // skipped.
                if (d > 0.001f) Vec3_Scale(dir, 1 / d, dir);
                sum += std::max({l.colour[0], l.colour[1], l.colour[2]});
                vec3_t colour;
                Vec3_Scale(l.colour, st * sum, colour);
                add(dir, colour);
            }
        }
    }
    // Users of the set loop over all ALIAS_LIGHTS entries and ignore the count, so leftovers from
    // an earlier draw would still light this one.
    for (int i = count; i < ALIAS_LIGHTS; i++) {
        Vec3_Clear(s->light_dir[i]);
        Vec3_Clear(s->light_colour[i]);
    }
    return count;
}

void R_AliasLightAmbient(const render_entity_t* e, const vec3_t light_origin, float glow_pulse, float glow_floor,
                         alias_draw_state_t* s)
{
    R_AliasLightAmbientFrom(e, light_origin, glow_pulse, glow_floor, s, R_ViewLights());
}

// Fills the ambient floor, the light added by muzzle flashes and the program's option flags. All
// three are cleared first, so a draw that takes no floor still leaves defined values.
void R_AliasLightAmbientFrom(const render_entity_t* e, const vec3_t light_origin, float glow_pulse, float glow_floor,
                             alias_draw_state_t* s, const draw_lights_t& lights)
{
    std::memset(s->floor, 0, sizeof s->floor);
    std::memset(s->added, 0, sizeof s->added);
    std::memset(s->options, 0, sizeof s->options);
    // The viewer's own model and unlerped entities take no floor.
    if (!(e->flags & (RENDER_VIEWER_MODEL | RENDER_UNLERPED)) && lights.directional >= 2) {
        if (e->flags & RENDER_FULL_BRIGHT) {
            Vec3_Set(s->floor, 1, 1, 1);
            s->floor[3] = 0.9f;
        } else if (rm_test_hooks.model_test) {
            // A model test takes no light from the world: the floor stays cleared.
        } else {
            const vec3_t end = {light_origin[0], light_origin[1], light_origin[2] - 1024};
            vec3_t c;
            // The trace shares the global r_lightspot with other code, so its value is saved here
            // and put back afterwards.
            const vec3_t keep = {r_lightspot[0], r_lightspot[1], r_lightspot[2]};
            // The order matters: the trace is the last operand, so it runs only once the world,
            // its light samples and the styles are known to exist. Any failed test, or a trace
            // result of -1, gives a white floor.
            if (!r_worldmodel || !r_worldmodel->light_samples || (rv.view.rdflags & VIEW_MODEL_ONLY) ||
                !lights.styles || R_TraceLightSampleFor(e, lights.styles, light_origin, end, c) == -1)
                Vec3_Set(c, 1, 1, 1);
            Vec3_Copy(keep, r_lightspot);
            Vec3_Copy(c, s->floor);
            s->floor[3] = 0.5f;
        }
        if (r_gunflashlight && r_gunflashlight->value != 0 && lights.dlights)
            for (int i = 0; i < lights.dlight_count; i++) {
                const dlight_t& l = lights.dlights[i];
                vec3_t d;
                Vec3_Subtract(l.origin, e->origin, d);
                // Two kinds of light count: one exactly at the entity's origin, or, for the view
                // weapon, one within 60 units whose colour equals these constants exactly. A light
                // created with even slightly different colour values would not match.
                const bool at_origin = d[0] == 0 && d[1] == 0 && d[2] == 0;
                const bool flash = (e->flags & RENDER_VIEW_WEAPON) && l.colour[0] == 1.0f && l.colour[1] == 0.6f &&
                                   l.colour[2] == 0.23f && Vec3_Magnitude(d) <= 60;
                // Matching lights accumulate without a clamp; intensity 128 adds half of the
                // light's colour.
                if (at_origin || flash) Vec3_MA(s->added, l.intensity / 256, l.colour, s->added);
            }
        s->options[0] = r_lightkeephue && r_lightkeephue->value != 0 ? 1.0f : 0.0f;
        // The pulse and its floor are passed on only for glowing entities with the cvar on;
        // otherwise the three options stay 0.
        if ((e->flags & RENDER_GLOW) && r_glowpulse && r_glowpulse->value != 0) {
            s->options[1] = 1;
            s->options[2] = glow_pulse;
            s->options[3] = glow_floor;
        }
    }
}
