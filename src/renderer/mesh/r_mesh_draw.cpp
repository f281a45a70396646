// Drawing one alias entity: frame checks and culling, the shade colour and the directional light
// set, the view weapon's projection, the skin and blend state, the pose of the draw state (then
// submitted by r_mesh_submit.cpp), and the ground shadow.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "renderer/instr/r_prof_features.h"
#include "renderer/gl/gl_proc.h"
#include "renderer/models/r_anim.h"
#include "renderer/r_cvars.h"
#include "renderer/r_entries.h"
#include "renderer/world/r_flashlight.h"
#include "renderer/r_frame.h"
#include "renderer/image/r_image.h"
#include "renderer/image/r_image_table.h"
#include "renderer/instr/r_instr.h"
#include "renderer/r_local.h"
#include "renderer/mesh/r_mesh.h"
#include "renderer/models/r_model.h"
#include "renderer/props/r_props_model.h"
#include "renderer/mesh/r_ragdoll.h"
#include "renderer/mesh/r_skins.h"
#include "renderer/models/r_sidecar.h"
#include "renderer/world/r_world.h"
#include "shared/vertex_normals.h"

namespace {

constexpr float kShadeDotRowAngle = 3.14159265358979f / 8;   // 16 yaw buckets of 22.5 degrees
constexpr float kHalfRoot2 = 0.70710677f;

// One row per yaw bucket and one column per possible byte of a normal index. The table is filled
// at the first request for a row.
float shade_dots[16][256];
bool shade_dots_made;

// Brightness of a normal under the light of a yaw bucket: a light from above at 45 degrees,
// turned with the model, bright on the facing side and dim on the back.
void MakeShadeDots()
{
    for (int r = 0; r < 16; r++) {
        // The angle is negative because the normals stay in model space: turning the model one way
        // equals turning the light the other way.
        const float theta = -r * kShadeDotRowAngle;
        const float light[3] = {std::cos(theta) * kHalfRoot2, std::sin(theta) * kHalfRoot2, kHalfRoot2};
        for (int i = 0; i < 256; i++) {
            // Wrapping the index gives all 256 columns a real normal, so a byte beyond the normal
            // table still reads a defined brightness.
            const float* n = vertex_normals[i % NUM_VERTEX_NORMALS];
            const float t = Vec3_Dot(n, light);
            // The lit side rises from 1 to 2 while the far side falls only to 0.7. A dot of 0.5
            // gives 1.5, and a dot of -0.5 gives 0.85.
            const float v = t >= 0 ? 1 + t : 1 + 0.3f * t;
            shade_dots[r][i] = std::round(v * 100) / 100;
        }
    }
    shade_dots_made = true;
}

// A property counts only when its bit is set in differs. Callers supply their own default
// otherwise, so reading a field without this test can pick up a value the model never gave.
bool Given(const modelprops_t& p, int bit) { return (p.differs & bit) != 0; }

float Brightest(const float* c) { return std::max(c[0], std::max(c[1], c[2])); }

// Per-draw values shared by the steps of one draw.
struct {
    // DrawPose clears and fills this, and DrawShadow then copies it. The shadow therefore has to
    // follow its own model's draw, before another entity overwrites the record.
    alias_draw_state_t state;
    float shade[3];
    bool directional;
    bool pbr_shading;      // a normal draw whose materials may take the pbr programs
    bool vertex_dlights;   // dynamic lights lit per vertex in the program
    // True when the light sample left a ground point. A point of exactly (0, 0, 0) reads as none,
    // because zero is also the cleared value.
    bool has_spot;
    vec3_t spot;
    vec3_t light_origin;   // where the entity is lit from: its origin, or a ragdoll body's
    float glow_pulse, glow_floor;
    bool glow;
    image_t* skin;
    bool no_real_skin;
    bool shadow_switch_off;   // the frame-rate switch of gl_shadows 2 (starts on)
    float gunnear = 1.0f;
    // Counted in vertices of three floats each. The buffer grows on demand and is kept until
    // R_AliasShutdown.
    int shell_normals_capacity;
    float* shell_normals;
    draw_lights_t lights;   // what this draw is lit by
} draw;

// The material block of the model's first run (block 0 without runs), or null.
const propsmaterial_t* FirstMaterial(const aliasmodel_t* a)
{
    if (!a->props || a->props->material_count <= 0) return nullptr;
    const int slot = a->num_runs > 0 ? a->runs[0].material_slot : 0;
    // A slot outside the material list gives null instead of a neighbouring block, so callers must
    // handle a model that has properties but no usable first material.
    return slot >= 0 && slot < a->props->material_count ? &a->props->materials[slot] : nullptr;
}

// The image a reflection layer shows: the material's own, else the engine's reflection map.
image_t* ReflectionImage(const aliasmodel_t* a)
{
    const propsmaterial_t* m = FirstMaterial(a);
    if (m && m->reflection_image) return m->reflection_image;
    return RM_DefaultReflectionImage();
}

// Appends one view-weapon light sample to the log named by r_lightlevel_log, inside the game folder.
void LogLightLevel(const char* model_name, bool pbr)
{
    // Looked up each time: a kept pointer would outlive the cvar over a core restart.
    const cvar_t* log_name = ri.Cvar_FindOrCreate("r_lightlevel_log", "", 0);
    if (!log_name || !log_name->string || !log_name->string[0]) return;
    char path[512];
    if (!Diag_GamePath(log_name->string, path, sizeof path)) return;
    FILE* f = std::fopen(path, "a");
    if (!f) return;
    // One line per sample: frame number, model name, light level and shading family. The caller
    // updates r_lightlevel first, so the line carries this frame's value.
    std::fprintf(f, "%d %s %.6f %s\n", rv.frame_count, model_name, r_lightlevel ? r_lightlevel->value : 0.0f,
                 pbr ? "pbr" : "retail");
    std::fclose(f);
}

// The shade colour of the entity (sampled, fixed, shell, minimum, glow, tint).
void ShadeColour(const render_entity_t* e, const rmodel_t* model, const modelprops_t& p, const vec3_t light_origin,
                 int reflection)
{
    float* shade = draw.shade;
    draw.has_spot = false;
    // Cleared before sampling so that the ground point of the previous entity cannot be taken for
    // this one's.
    Vec3_Clear(r_lightspot);
    const int shells = e->flags & (RENDER_SHELL_RED | RENDER_SHELL_GREEN | RENDER_SHELL_BLUE);
    draw.pbr_shading = !reflection && p.has_pbr && !shells;
    draw.vertex_dlights = false;
    auto sample = [&] {
        R_LightColorFor(e, light_origin, shade, true, 256, draw.lights);
        draw.has_spot = r_lightspot[0] != 0 || r_lightspot[1] != 0 || r_lightspot[2] != 0;
        Vec3_Copy(r_lightspot, draw.spot);
    };
    const bool fixed = e->flags & (RENDER_FULL_BRIGHT | RENDER_NO_LIGHT_SAMPLE) || e->flags2 & RENDER2_NO_LIGHT_SAMPLE;
    if (shells) {
        // The three shell flags are read as consecutive bits in red, green, blue order. Red and
        // blue together give (1, 0, 1), and no light is sampled.
        for (int c = 0; c < 3; c++) shade[c] = (shells & (RENDER_SHELL_RED << c)) ? 1.0f : 0.0f;
    } else if (fixed) {
        // A fixed brightness needs no sample, but the ground shadow needs the point below the
        // entity. The sample runs for that point and its colour is thrown away.
        if (!(e->flags2 & RENDER2_NO_SHADOW) && gl_shadows && gl_shadows->value != 0) {
            vec3_t ignored;
            R_LightColorFor(e, light_origin, ignored, true, 256, draw.lights);
            draw.has_spot = r_lightspot[0] != 0 || r_lightspot[1] != 0 || r_lightspot[2] != 0;
            Vec3_Copy(r_lightspot, draw.spot);
        }
        float level;
        // The first matching rule wins: full bright, then the fixed dim level, then the level
        // packed in the low five bits of flags2, where 31 means 1.0 and 16 about 0.52.
        if (e->flags & RENDER_FULL_BRIGHT)
            level = (e->flags & RENDER_NO_DIRECTIONAL) ? 1.5f : Given(p, PD_FULLBRIGHT) ? p.fullbright : 1.0f;
        else if (e->flags & RENDER_NO_LIGHT_SAMPLE)
            level = Given(p, PD_DIM) ? p.dim : 0.8f;
        else
            level = (e->flags2 & 0x1f) / 31.0f;
        Vec3_Set(shade, level, level, level);
    } else {
        sample();
        // With the light set in use the point sample is cut back, by 0.4 unless the model gives
        // its own factor, so a sampled 0.5 becomes 0.2.
        if (draw.directional) Vec3_Scale(shade, Given(p, PD_POINT_SCALE) ? p.point_scale : 0.4f, shade);
        if (e->flags & RENDER_VIEW_WEAPON) {
            if (r_lightlevel) {
                char value[32];
                // The level is taken before the grey, minimum, glow and tint steps. A shade of
                // (0.4, 0.6, 0.2) is published as 90.
                std::snprintf(value, sizeof value, "%g", 150 * Brightest(shade));
                ri.Cvar_SetString("r_lightlevel", value);
            }
            LogLightLevel(model->name, p.has_pbr != 0);
        }
        if (gl_monolightmap && gl_monolightmap->string[0] != '0') {
            // The strongest channel goes to all three, so (0.2, 0.6, 0.4) becomes a grey of 0.6
            // rather than a darker average.
            const float b = Brightest(shade);
            Vec3_Set(shade, b, b, b);
        }
        // The model's own response to dynamic lights: a falloff of its own at the origin, or
        // per vertex in the program (the sample then leaves them out), as pbr shading always has them.
        if (Given(p, PD_DLIGHT) || draw.pbr_shading) {
            const bool at_origin = p.dlight_response == 0 && !draw.pbr_shading;
            // This second sample replaces the shade completely, which is why the scale and the
            // grey step are repeated below. The published light level and the kept ground point
            // still come from the first sample.
            R_LightColorFor(e, light_origin, shade, at_origin, at_origin ? p.dlight_divisor : 0, draw.lights);
            draw.vertex_dlights = !at_origin;
            if (draw.directional) Vec3_Scale(shade, Given(p, PD_POINT_SCALE) ? p.point_scale : 0.4f, shade);
            if (gl_monolightmap && gl_monolightmap->string[0] != '0') {
                const float b = Brightest(shade);
                Vec3_Set(shade, b, b, b);
            }
        }
    }
    if (e->flags & RENDER_MIN_LIGHT) {
        const float m = Given(p, PD_MIN) ? p.min : 0.1f;
        // The minimum applies only when no channel exceeds it. With a minimum of 0.1, (0.05, 0.02,
        // 0) becomes an even 0.1, but (0.05, 0.3, 0) is left alone and keeps its hue.
        if (shade[0] <= m && shade[1] <= m && shade[2] <= m) Vec3_Set(shade, m, m, m);
    }
    draw.glow = false;
    if (e->flags & RENDER_GLOW) {
        const bool own = Given(p, PD_GLOW);
        const float speed = own ? p.glow[1] : 7, amplitude = own ? p.glow[0] : 0.02f;
        draw.glow_pulse = std::sin(speed * rv.view.time) * amplitude;
        draw.glow_floor = own ? p.glow[2] : 0.2f;
        // The floor keeps the falling half of the pulse from taking a dark entity below zero. A
        // shade of 0.01 with a pulse of -0.02 and a floor of 0.2 ends at 0.002.
        for (int c = 0; c < 3; c++) shade[c] = std::max(shade[c] + draw.glow_pulse, shade[c] * draw.glow_floor);
        draw.glow = true;
    }
    // Shells skip the model's tint so that their flag colours stay pure.
    if (Given(p, PD_RGB) && !shells)
        for (int c = 0; c < 3; c++) shade[c] *= p.rgb[c];
    // The test light comes last so that it overrides every step above. It also decides
    // directional, which DrawPose reads afterwards to choose the shading.
    if (rm_test_hooks.light.on) {
        Vec3_Copy(rm_test_hooks.light.colour, shade);
        draw.directional = rm_test_hooks.light.kind == 1;
    }
}

// The directional light set and its ambient floor from the world below the light origin.
void LightSet(const render_entity_t* e, const modelprops_t& p, alias_draw_state_t* s)
{
    R_AliasLightFrom(e, p, draw.light_origin, draw.vertex_dlights, s, draw.lights);
    if (rm_test_hooks.light.on && rm_test_hooks.light.count > 0) {
        // The count is held to the smaller of the two array sizes. Clearing both arrays first
        // turns the unused entries into black lights that add nothing.
        const int n = std::min(rm_test_hooks.light.count, std::min(RM_TEST_LIGHTS, ALIAS_LIGHTS));
        std::memset(s->light_dir, 0, sizeof s->light_dir);
        std::memset(s->light_colour, 0, sizeof s->light_colour);
        for (int i = 0; i < n; i++) {
            Vec3_Copy(rm_test_hooks.light.dirs[i], s->light_dir[i]);
            Vec3_Copy(rm_test_hooks.light.colours[i], s->light_colour[i]);
        }
    }
    // Zeros are enough to switch these terms off: R_AliasVertexLight skips the floor, the hue step
    // and the glow when their controlling values are 0, and a zero tint adds nothing.
    if (rm_test_hooks.no_ambient) {
        std::memset(s->floor, 0, sizeof s->floor);
        std::memset(s->added, 0, sizeof s->added);
        std::memset(s->options, 0, sizeof s->options);
    } else {
        R_AliasLightAmbientFrom(e, draw.light_origin, draw.glow_pulse, draw.glow_floor, s, draw.lights);
    }
}

// The draw's lighting as the model tests read it back (the words of RM_LIGHTING_*).
void KeepLightingRecord(const alias_draw_state_t& s)
{
    uint32_t* w = rm_test_hooks.lighting;
    // Fields that do not apply to this draw are simply not written, so they must start at zero or
    // they would show the previous draw's values.
    std::memset(w, 0, sizeof rm_test_hooks.lighting);
    auto put = [w](int at, const float* v, int n) {
        for (int i = 0; i < n; i++) std::memcpy(&w[at + i], &v[i], sizeof(float));
    };
    put(RM_LIGHTING_SHADE, s.shade, 3);
    put(RM_LIGHTING_ALPHA, &s.alpha, 1);
    put(RM_LIGHTING_ORIGIN, draw.light_origin, 3);
    if (draw.has_spot) put(RM_LIGHTING_SPOT, draw.spot, 3);
    put(RM_LIGHTING_FLOOR, s.floor, 4);
    if (draw.glow) {
        put(RM_LIGHTING_GLOW, &draw.glow_pulse, 1);
        put(RM_LIGHTING_GLOW + 1, &draw.glow_floor, 1);
    }
    w[RM_LIGHTING_SKIN] = draw.skin ? draw.skin->texnum : 0;
    w[RM_LIGHTING_FLAGS] = (draw.directional ? RM_LIT_DIRECTIONAL : 0) | (draw.has_spot ? RM_LIT_SPOT : 0) |
                           (s.pbr_shading ? RM_LIT_PBR : 0) | (draw.vertex_dlights ? RM_LIT_VERTEX_DLIGHTS : 0) |
                           (draw.glow ? RM_LIT_GLOW : 0) | static_cast<uint32_t>(s.shading) << 8;
    put(RM_LIGHTING_TINT, s.added, 3);
    // Counts the lights that are not black. It is a float because put copies float bits into the
    // record.
    float lights = 0;
    for (const float* c : s.light_colour) lights += c[0] != 0 || c[1] != 0 || c[2] != 0;
    if (s.shading == 2 || lights > 0) {
        put(RM_LIGHTING_LIGHT_DIR, s.light_dir[0], 3);
        put(RM_LIGHTING_LIGHT_COLOUR, s.light_colour[0], 3);
    }
    put(RM_LIGHTING_LIGHTS, &lights, 1);
    put(RM_LIGHTING_OPTIONS, s.options, 2);
}

// The skin of the entity: its own image, the model's slot, slot 0, the fallback pattern.
image_t* EntitySkin(const render_entity_t* e, const rmodel_t* model)
{
    if (e->skin) return e->skin;
    if (e->skinnum >= 0 && e->skinnum < MAX_SKIN_SLOTS && model->skins[e->skinnum]) return model->skins[e->skinnum];
    return model->skins[0] ? model->skins[0] : RM_ActorDefaultSkin(model);
}

}  // namespace

void R_AliasVertexLight(const float* n, float ambient, const alias_draw_state_t& s, float* out)
{
    float c[3] = {ambient, ambient, ambient};
    for (int j = 0; j < ALIAS_LIGHTS; j++) {
        // Light from behind adds nothing, and the dot is capped at 1 so that a normal slightly
        // longer than unit length cannot brighten the vertex.
        const float k = Vec3_Dot(n, s.light_dir[j]);
        if (k >= 0) Vec3_MA(c, std::min(k, 1.0f), s.light_colour[j], c);
    }
    if (s.floor[3] > 0) {
        // Normals pointing up receive more of the floor. With a factor of 0.3, a normal straight
        // up gets 0.7 of the floor colour, and a sideways or downward one gets 0.4.
        const float floor = (std::max(n[2], 0.0f) + 1) * s.floor[3] + 0.1f;
        for (int k = 0; k < 3; k++) c[k] = std::max(c[k], floor * s.floor[k]);
    }
    // The cap comes before the tint is added, so the tint still shows on a vertex the lights have
    // already saturated.
    for (int k = 0; k < 3; k++) c[k] = std::min(c[k], 1.0f) + s.added[k];
    const float m = Brightest(c);
    // Dividing by the strongest channel keeps the hue: (1.5, 0.75, 0.3) becomes (1, 0.5, 0.2).
    // Without this option the cap below would cut the first channel alone and shift the colour.
    if (s.options[0] != 0 && m > 1)
        for (float& v : c) v /= m;
    for (int k = 0; k < 3; k++) c[k] = std::min(c[k], 1.0f);
    // The glow follows the last cap, so a bright vertex may leave here slightly above 1.
    if (s.options[1] != 0)
        for (float& v : c) v = std::max(v + s.options[2], v * s.options[3]);
    Vec3_Copy(c, out);
}

const float* R_ShadeDotRow(int row)
{
    if (!shade_dots_made) MakeShadeDots();
    // The mask wraps any row number, including negative ones: 16 gives row 0 and -1 gives row 15.
    return shade_dots[row & 15];
}

// The fraction is dropped towards zero and the mask wraps the result. A yaw of 90 gives row 4, 100
// also gives 4, and -90 gives 12.
int R_ShadeDotRowForYaw(float yaw) { return static_cast<int>(yaw * 16 / 360) & 15; }

float R_AliasShadowAlpha(float h, bool warmup)
{
    if (!warmup && (h > 192 || h < -16)) return 0;
    // Full strength holds up to 48 units, then fades out evenly by 192. At a height of 120 the
    // fade is 0.5 and the alpha 0.225.
    const float fade = h <= 48 ? 1 : std::clamp((192 - h) / 144, 0.0f, 1.0f);
    return fade * 0.45f;
}

void R_CheckAliasFrames(render_entity_t* e, int n)
{
    const char* name = e->model ? e->model->name : "?";
    const bool wrap = (e->flags2 & RENDER2_WRAP_FRAMES) != 0;
    // The second modulo brings negative frames into range: with 10 frames, -1 becomes 9. The count
    // must be above zero, which the draw checks before calling.
    auto remainder = [n](int f) { return ((f % n) + n) % n; };
    // A bad number wraps both frames, or is said and sends both to frame 0.
    auto repair = [&](int value, const char* field) {
        if (value >= 0 && value < n) return;
        if (wrap) {
            e->frame = remainder(e->frame);
            e->oldframe = remainder(e->oldframe);
            return;
        }
        R_PrintArea(LOG_AREA_MODEL, PRINT_ALL, "R_DrawAliasModel (%s): no such %s %d\n", name, field, value);
        e->frame = e->oldframe = 0;
    };
    // Either repair fixes both frames, so when the first one acts the second finds valid numbers
    // and prints no further message. The entity keeps the repaired values.
    repair(e->frame, "frame");
    repair(e->oldframe, "oldframe");
}

int R_ClampAliasFrame(const char* function, const char* field, int frame, int count, int flags2)
{
    // Unlike R_CheckAliasFrames this repairs one number and leaves its partner alone. The count
    // must be positive for the wrap to work.
    if (frame >= 0 && frame < count) return frame;
    if (flags2 & RENDER2_WRAP_FRAMES) return ((frame % count) + count) % count;
    R_PrintArea(LOG_AREA_MODEL, PRINT_ALL, "%s (%s): no such %s %d\n", function,
                rv.current_model ? rv.current_model->name : "?", field, frame);
    return 0;
}

// The eight world corners of the boxes of the frames the pose may blend.
static void AliasCorners(const aliasmodel_t* a, const render_entity_t* e, float corners[8][3]);

int R_CullAliasModel(const aliasmodel_t* a, render_entity_t* e)
{
    if (a->num_frames <= 0) return 0;
    const char* function = a->is_mdx ? "R_CullAliasModel_MDX" : "R_CullAliasModel";
    // The repaired frames are written back into the entity before AliasCorners uses them as array
    // indexes.
    e->frame = R_ClampAliasFrame(function, "frame", e->frame, a->num_frames, e->flags2);
    e->oldframe = R_ClampAliasFrame(function, "oldframe", e->oldframe, a->num_frames, e->flags2);
    // A ragdoll body may bring its own corners.
    float corners[8][3];
    if (!R_RagdollBounds(e, corners)) AliasCorners(a, e, corners);
    // One bit per frustum plane. A bit survives only if all eight corners lie behind that plane,
    // so a box whose corners are behind different planes is kept and drawn.
    int all = 0xf;
    for (const float* w : corners) {
        int behind = 0;
        for (int p = 0; p < 4; p++)
            if (Vec3_Dot(rv.frustum[p].normal, w) - rv.frustum[p].dist < 0) behind |= 1 << p;
        all &= behind;
    }
    // The plug-in may still want the vertices of a body it is not shown.
    ragdoll_alias_t alias;
    if (all && a->mdx_file && rv.current_model && R_RagdollWantsCulled(e, rv.current_model) &&
        RM_AliasForRagdoll(rv.current_model, &alias))
        R_RagdollLerpAliasFrame(e, e->backlerp, &alias);
    return all != 0;
}

static void AliasCorners(const aliasmodel_t* a, const render_entity_t* e, float corners[8][3])
{
    vec3_t mins, maxs;
    const aliasframe_t& f = a->frames[e->frame];
    Vec3_Copy(f.mins, mins);
    Vec3_Copy(f.maxs, maxs);
    // While two frames are blended a vertex can lie anywhere between them, so the box must enclose
    // both frames' bounds.
    if (e->oldframe != e->frame) {
        const aliasframe_t& o = a->frames[e->oldframe];
        for (int k = 0; k < 3; k++) {
            mins[k] = std::min(mins[k], o.mins[k]);
            maxs[k] = std::max(maxs[k], o.maxs[k]);
        }
    }
    // The dot products below apply the inverse of these axes. Negating the yaw here and the right
    // axis there turns that into the model-to-world rotation.
    vec3_t angles = {e->angles[0], -e->angles[1], e->angles[2]}, forward, right, up;
    Vec3_AnglesToAxes(angles, forward, right, up);
    for (int k = 0; k < 8; k++) {
        // The three low bits of k choose the minimum or maximum on x, y and z, so counting from 0
        // to 7 visits each corner once.
        const vec3_t c = {(k & 1) ? mins[0] : maxs[0], (k & 2) ? mins[1] : maxs[1], (k & 4) ? mins[2] : maxs[2]};
        const vec3_t w = {Vec3_Dot(c, forward), -Vec3_Dot(c, right), Vec3_Dot(c, up)};
        Vec3_Add(w, e->origin, corners[k]);
    }
}

namespace {

// A posed vertex of the draw in model space (frames blended, origin delta moved).
void PoseVertex(const alias_draw_state_t& s, int v, float* out)
{
    const aliasmodel_t* a = s.model;
    // Ragdoll positions are already blended and placed in model space, so applying the frame
    // scales and the move again would distort them.
    if (s.ragdoll_skinned && s.skinned_positions) {
        Vec3_Copy(s.skinned_positions + 3 * static_cast<size_t>(v), out);
        return;
    }
    // A model has either float positions, three per vertex, or packed vertices of four bytes,
    // whose last byte is a normal index. Both are stored frame after frame.
    auto at = [&](int frame, int k) {
        const size_t p = static_cast<size_t>(frame) * a->num_xyz + v;
        return a->positions ? a->positions[3 * p + k] : static_cast<float>(a->verts[4 * p + k]);
    };
    // The scales already contain the blend weights, and the move holds the weighted translations.
    // Bytes 100 and 120 with scales of 0.05 each and a move of -3 give 5 + 6 - 3 = 8.
    for (int k = 0; k < 3; k++) out[k] = s.front[k] * at(s.frame, k) + s.back[k] * at(s.oldframe, k) + s.move[k];
    if (s.three_frame)
        for (int k = 0; k < 3; k++) out[k] += s.third_scale[k] * at(s.third_frame, k);
}

float WordFloat(int32_t word)
{
    float f;
    std::memcpy(&f, &word, sizeof f);
    return f;
}

// Draws of the generator's classic range 0..32767.
int Rand15() { return std::rand() & 0x7fff; }
// Both ends can occur, so a strict comparison with a chance of 0 never passes.
float Unit() { return Rand15() / 32767.0f; }
float Signed() { return Rand15() * 2 / 32767.0f - 1; }

// The entity's axes from its yaw, pitch and roll (rows applied as dot products).
void EmitterAxes(const render_entity_t* e, float axis[3][3])
{
    constexpr float kRad = 3.14159265358979f / 180;
    const float a = e->angles[1] * kRad, b = -e->angles[0] * kRad, c = -e->angles[2] * kRad;
    const float sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b), sc = std::sin(c), cc = std::cos(c);
    // With all angles zero the rows are the identity. A yaw of 90 degrees turns the model point
    // (1, 0, 0) into (0, 1, 0).
    const float rows[3][3] = {{sc * sb * sa + cc * ca, sc * sb * ca - cc * sa, sc * cb},
                              {cb * sa, cb * ca, -sb},
                              {cc * sb * sa - sc * ca, cc * sb * ca - sc * sa, cc * cb}};
    std::memcpy(axis, rows, sizeof rows);
}

void WorldPoint(const alias_draw_state_t& s, const render_entity_t* e, const float axis[3][3], int v, float* out)
{
    float p[3];
    PoseVertex(s, v, p);
    // This transform belongs to model space, so it comes before the entity's rotation and origin.
    // The copy is needed because p is overwritten while all three of its old values are still
    // being read.
    if (anim_transform.on) {
        const float q[3] = {p[0], p[1], p[2]};
        for (int k = 0; k < 3; k++) p[k] = Vec3_Dot(anim_transform.rotation[k], q) + anim_transform.offset[k];
    }
    for (int k = 0; k < 3; k++) out[k] = Vec3_Dot(axis[k], p) + e->origin[k];
}

// The MDX effect emitters of the drawn frame: each entry whose frame bit is set, whose object
// is shown, and whose rate and chance allow, spawns its effect at its vertex or triangle.
void AliasEmitters(const render_entity_t* e, const alias_draw_state_t& s, int mask)
{
    const aliasmodel_t* a = s.model;
    const int f = e->frame;
    // The frame number indexes a bit table, and the upper limit keeps the byte index at 127 or
    // below.
    if (f >= 1024 || f < 0 || a->num_sfx <= 0) return;
    float axis[3][3];
    EmitterAxes(e, axis);
    const bool weapon = (e->flags & RENDER_VIEW_WEAPON) != 0;
    for (int i = 0; i < a->num_sfx; i++) {
        const sfxentry_t& x = a->sfx[i];
        // Bits run from the highest down: frame 10 is byte 1, mask 0x20.
        if (!(x.data[f / 8] & (0x80 >> (f % 8)))) continue;
        if (x.define < 0 || x.define >= a->num_sfx_defines_kept || (x.object & mask)) continue;
        const int32_t* w = a->sfx_defines[x.define];
        const int type = w[0];
        // A rate of 0 fires on every drawn frame. Otherwise the emitter fires when its rate shares
        // a bit with the view's current tick mask.
        const bool rate = w[5] == 0 || (w[5] & rv.tick_mask);
        const int speed = w[3];
        const float distance = WordFloat(w[4]);
        const bool offset = !(w[1] & 1) && distance > 0;
        // The default direction is straight up at the emitter's speed. It is replaced by the
        // surface normal when word 2 is 1.
        float pos[3], dir[3] = {0, 0, static_cast<float>(speed)}, sizes[4];
        if (x.kind == 0) {
            // Flashes leave before the rate and chance tests, so a flash is queued on each drawn
            // frame whose bit is set. The define is passed on as writable because the flash type
            // may be chosen in it.
            if (weapon && R_IsMuzzleFlashType(type)) {   // drawn later with the weapon's own matrix
                R_QueueMuzzleFlash(s, e, x.vert0, a->sfx_defines[x.define]);
                continue;
            }
            // The rate is tested first, so an emitter that is not due uses up no random number
            // here.
            if (!rate || !(Unit() < WordFloat(w[6]))) continue;
            if (x.vert0 < 0 || x.vert0 >= a->num_xyz) continue;
            WorldPoint(s, e, axis, x.vert0, pos);
            float n[3] = {0, 0, 0};
            const int index = a->verts[4 * (static_cast<size_t>(f) * a->num_xyz + x.vert0) + 3];
            if (index < NUM_VERTEX_NORMALS) Vec3_Copy(vertex_normals[index], n);
            if (w[2] == 1) Vec3_Scale(n, static_cast<float>(speed), dir);
            if (offset) {
                if (w[2] == 0)
                    pos[2] += distance;
                else
                    Vec3_MA(pos, distance, n, pos);
            }
            // Each of the four sizes has its own draw, limited to 30 percent of the spread. A size
            // of 10 with a spread of 0.5 lands between 8.5 and 11.5.
            for (int k = 0; k < 4; k++) sizes[k] = WordFloat(w[12 + k]) * (1 + 0.3f * Signed() * WordFloat(w[16]));
        } else {
            // Triangle emitters have no chance test, so the rate alone decides.
            if (!rate) continue;
            const int verts[3] = {x.vert0, x.vert1, x.vert2};
            float p[3][3];
            bool inside = true;
            for (int k = 0; k < 3; k++) {
                // Once one corner is out of range the flag stays false. The remaining corners are
                // then not posed, and the entry is dropped below.
                inside &= verts[k] >= 0 && verts[k] < a->num_xyz;
                if (inside) WorldPoint(s, e, axis, verts[k], p[k]);
            }
            if (!inside) continue;
            vec3_t e1, e2, n;
            Vec3_Subtract(p[1], p[0], e1);
            Vec3_Subtract(p[2], p[0], e2);
            Vec3_MakeUnit(e1);
            Vec3_MakeUnit(e2);
            Vec3_Cross(e1, e2, n);
            Vec3_MakeUnit(n);
            // The cross product is turned round, so corners at (0,0,0), (1,0,0) and (0,1,0) give a
            // normal along negative z.
            Vec3_Scale(n, -1, n);
            if (w[2] == 1) Vec3_Scale(n, static_cast<float>(speed), dir);
            for (int k = 0; k < 3; k++) pos[k] = (p[0][k] + p[1][k] + p[2][k]) / 3;
            if (offset) {
                if (w[2] == 0)
                    pos[2] += distance;
                else
                    Vec3_MA(pos, distance, n, pos);
            }
            // Triangle emitters use the whole spread: a size of 10 with a spread of 0.5 lands
            // between 5 and 15.
            for (int k = 0; k < 4; k++) sizes[k] = WordFloat(w[12 + k]) * (1 + Signed() * WordFloat(w[16]));
        }
        const float spread = WordFloat(w[11]);
        // Life and fade share one spread but take separate draws, so a long-lived effect does not
        // necessarily fade in proportion.
        const float life = WordFloat(w[10]) * (1 + Signed() * spread);
        const float fade = WordFloat(w[9]) * (1 + Signed() * spread);
        R_SpawnEffect(static_cast<unsigned>(type), w[1], pos, dir, static_cast<int>(distance), life, WordFloat(w[7]),
                      WordFloat(w[8]), fade, sizes[0], sizes[1], sizes[2], sizes[3]);
        rmg_totals.emitter_spawns++;
        Prof_CountModelFeature(PMF_EMITTER_SPAWN);
    }
}

// The three-frame pose checked three ways on its first vertices: the program's per-frame
// scales, the CPU pose, and the frames' own scales and translates with the weights.
void AnimCheck(const alias_draw_state_t& s, const render_entity_t* e)
{
    const aliasmodel_t* a = s.model;
    const int count = std::min(16, a->num_xyz);
    const int frames[3] = {s.frame, s.oldframe, s.third_frame};
    const bool shell = (e->flags & (RENDER_SHELL_RED | RENDER_SHELL_GREEN | RENDER_SHELL_BLUE)) != 0;
    float worst = 0;
    for (int v = 0; v < count; v++) {
        float streams[3], cpu[3], direct[3] = {0, 0, 0};
        for (int k = 0; k < 3; k++) {
            const float scales[3] = {s.front[k], s.back[k], s.third_scale[k]};
            streams[k] = s.move[k];
            for (int f = 0; f < 3; f++) {
                const size_t p = static_cast<size_t>(frames[f]) * a->num_xyz + v;
                const float raw = a->positions ? a->positions[3 * p + k] : static_cast<float>(a->verts[4 * p + k]);
                const aliasframe_t& fr = a->frames[frames[f]];
                // The scales here already include the weights and the move holds the translations;
                // the line below builds the same value from raw frame data. For byte 100, weight
                // 0.5, scale 0.1 and translation -4, this adds 5 to a move of -2, and the other
                // route gives 0.5 * (10 - 4) = 3.
                streams[k] += scales[f] * raw;
                direct[k] += s.weights[f] * (raw * fr.scale[k] + fr.translate[k]);
            }
        }
        PoseVertex(s, v, cpu);
        for (int k = 0; k < 3; k++) {
            worst = std::max(worst, std::fabs(streams[k] - direct[k]));
            // The CPU pose is left out for shells, so only the program's scales are compared for
            // them.
            if (!shell) worst = std::max(worst, std::fabs(cpu[k] - direct[k]));
        }
    }
    R_PrintArea(LOG_AREA_MODEL, PRINT_ALL,
                "animcheck h=%i frames=%i,%i,%i weights=%.5f,%.5f,%.5f: pose of the first %i vertices (streams / CPU / "
                "frame data) differs by at most %g\n",
                e->anim_request, frames[0], frames[1], frames[2], s.weights[0], s.weights[1], s.weights[2], count,
                static_cast<double>(worst));
}

// Frames, weights and the lighting part of the draw state; then submission.
// record: the entity as its pass holds it (e may be a copy with the requested frames).
void DrawPose(const rmodel_t* model, render_entity_t* e, int reflection, int mask, const anim_frames_t* picked,
              float entity_backlerp, const render_entity_t* record)
{
    const aliasmodel_t* a = model->alias;
    const modelprops_t& p = RM_ModelProps(a);
    alias_draw_state_t& s = draw.state;
    const float lerp = e->backlerp;
    // Equal frames need no blend, and the entity can also ask for one frame by flag. The shell
    // normals below depend on this as well.
    const bool single = e->frame == e->oldframe || (e->flags2 & RENDER2_SAME_FRAME);
    // The steps below fill in only what applies to this draw, so everything else must read as zero
    // or null and not as the previous entity's data.
    std::memset(&s, 0, sizeof s);
    s.model = a;
    s.frame = e->frame;
    s.oldframe = e->oldframe;
    s.lerp = lerp;
    RM_PoseTwoFrames(a, e, lerp, single, &s);
    // This replaces the two-frame pose set just above. Two-frame requests need nothing more, since
    // e is then the copy that carries the requested frames.
    if (picked && picked->count == 3) {
        // Three frames of a request: each frame's scale and translate weighted by its share.
        vec3_t d, forward, right, up;
        Vec3_Subtract(e->oldorigin, e->origin, d);
        Vec3_AnglesToAxes(e->angles, forward, right, up);
        const vec3_t delta = {Vec3_Dot(d, forward), -Vec3_Dot(d, right), Vec3_Dot(d, up)};
        const float* w = picked->weights;
        const aliasframe_t* fr[3] = {&a->frames[picked->frames[0]], &a->frames[picked->frames[1]], &a->frames[picked->frames[2]]};
        s.three_frame = 1;
        s.third_frame = picked->frames[2];
        s.lerp = w[1];
        for (int k = 0; k < 3; k++) {
            s.weights[k] = w[k];
            // The step from the old origin uses the entity's own backlerp, while the frame weights
            // come from the request: animation and movement blend at separate rates.
            s.move[k] = delta[k] * entity_backlerp + w[0] * fr[0]->translate[k] + w[1] * fr[1]->translate[k] +
                        w[2] * fr[2]->translate[k];
            s.front[k] = w[0] * fr[0]->scale[k];
            s.back[k] = w[1] * fr[1]->scale[k];
            s.third_scale[k] = w[2] * fr[2]->scale[k];
        }
    }
    if (a->skel) R_PoseSkeletal(a, e, lerp, single, &s);
    // A body the ragdoll plug-in poses is drawn as it skins it (the entity pass's own record).
    if (!reflection) RM_RagdollPose(const_cast<rmodel_t*>(model), record, &s);
    if (picked) {
        const int frames[3] = {s.frame, s.oldframe, s.three_frame ? s.third_frame : 0};
        const float first_only[3] = {1, 0, 0};
        Anim_TraceDraw(e->anim_request, frames, s.three_frame != 0, s.three_frame ? s.weights : first_only, s.lerp,
                       R_AnimRequestFor(e));
        if (s.three_frame && !a->skel && Anim_DebugLevel() >= 2) AnimCheck(s, e);
    }
    s.alpha = (e->flags & RENDER_TRANSLUCENT) ? e->alpha : 1.0f;
    if (a->props && a->num_runs > 0) {
        const int slot = a->runs[0].material_slot;
        if (slot >= 0 && slot < a->props->material_count) {
            const propsmaterial_t& m = a->props->materials[slot];
            // The first run's material scales the alpha of the whole draw: an entity alpha of 0.5
            // with a material value of 0.5 gives 0.25.
            if (m.alpha_mode == 3 && m.alpha_value != 1) s.alpha *= m.alpha_value;
        }
    }
    s.debug_lighting = r_debug_lighting && r_debug_lighting->value != 0;
    s.weapon = (e->flags & RENDER_VIEW_WEAPON) != 0;
    s.reflection = reflection;
    Vec3_Copy(draw.shade, s.shade);
    s.dots_row = R_ShadeDotRowForYaw(e->angles[1]);
    // The same angle and height as the light of this row in MakeShadeDots, so shading by light
    // vector agrees with shading from the table.
    const float theta = -(s.dots_row) * kShadeDotRowAngle;
    Vec3_Set(s.table_light, std::cos(theta) * kHalfRoot2, std::sin(theta) * kHalfRoot2, kHalfRoot2);
    const bool shell = (e->flags & (RENDER_SHELL_RED | RENDER_SHELL_GREEN | RENDER_SHELL_BLUE)) != 0;
    if (shell) {
        s.shell = 1;
        s.shading = 1;
        // Needs a single frame with packed vertices. In the other cases shell_normals stays null.
        if (single && p.shell_normals == 0 && !a->skel && a->verts) {
            // Retail shells push vertex i along the normal stored with vertex 2i.
            const int nv = a->num_render_verts;
            // Starting with room for 4096 vertices avoids reallocating for each slightly larger
            // model. The capacity is recorded only after the buffer has grown.
            if (draw.shell_normals_capacity < nv) {
                draw.shell_normals =
                    static_cast<float*>(R_Realloc(draw.shell_normals, sizeof(float) * 3 * std::max(nv, 4096), "shell normals"));
                draw.shell_normals_capacity = std::max(nv, 4096);
            }
            for (int i = 0; i < nv; i++) {
                const int pi = a->render_verts[i].xyz;
                float* n = draw.shell_normals + 3 * i;
                Vec3_Clear(n);
                // The doubled index can run past the frame's vertices. With 100 of them, vertex 60
                // would ask for 120, so it gets a zero normal and is not pushed outwards.
                if (2 * pi < a->num_xyz) {
                    const int index = a->verts[4 * (static_cast<size_t>(e->frame) * a->num_xyz + 2 * pi) + 3];
                    if (index < NUM_VERTEX_NORMALS) Vec3_Copy(vertex_normals[index], n);
                }
            }
            s.shell_normals = draw.shell_normals;
        }
    } else if (!draw.directional) {
        // Flat light wins for full bright entities and models that ask for it. Models with normals
        // of their own and skeletal ones use the light vector, and the rest read the table.
        s.shading = (p.lighting == 2 || (e->flags & RENDER_FULL_BRIGHT)) ? 1 : p.normals != 0 || a->skel ? 3 : 0;
    } else if (p.directional == 0) {
        s.shading = 2;
        LightSet(e, p, &s);
        // The tint in ShadeColour reached only the shade colour, so the separate lights of the set
        // must be tinted here.
        if (Given(p, PD_RGB))
            for (int i = 0; i < ALIAS_LIGHTS; i++)
                for (int c = 0; c < 3; c++) s.light_colour[i][c] *= p.rgb[c];
    } else {
        // One vertex lit on the CPU gives the whole model its colour.
        s.shading = 1;
        if (a->num_xyz > 0 && a->verts) {
            LightSet(e, p, &s);
            // Vertex 3 stands for the whole model, or vertex 0 when there are three or fewer.
            const int v = a->num_xyz > 3 ? 3 : 0;
            auto normal = [&](int frame) {
                const int index = a->verts[4 * (static_cast<size_t>(frame) * a->num_xyz + v) + 3];
                return index < NUM_VERTEX_NORMALS ? vertex_normals[index] : nullptr;
            };
            vec3_t n = {0, 0, 0};
            // The two frames' normals are weighted like the pose. An index outside the normal
            // table contributes nothing, and the result is made unit length again because a blend
            // of unit vectors is shorter.
            if (const float* nf = normal(e->frame)) Vec3_MA(n, 1 - lerp, nf, n);
            if (const float* no = normal(e->oldframe)) Vec3_MA(n, lerp, no, n);
            Vec3_MakeUnit(n);
            // This overwrites the shade copied earlier, together with the tint it carried, which
            // is why the tint is applied once more below.
            R_AliasVertexLight(n, p.ambient, s, s.shade);
            // glTF materials may show back faces: they take the same vertex turned away.
            const bool gltf = a->props && a->props->replacement == RMR_GLTF;
            if (gltf) {
                const vec3_t back = {-n[0], -n[1], -n[2]};
                R_AliasVertexLight(back, p.ambient, s, s.back_shade);
            }
            if (Given(p, PD_RGB))
                for (int c = 0; c < 3; c++) {
                    s.shade[c] *= p.rgb[c];
                    if (gltf) s.back_shade[c] *= p.rgb[c];
                }
            Vec3_Copy(s.shade, draw.shade);
        }
    }
    // The highlight of a specular material takes its light from this draw's lighting.
    const bool specular = !reflection && !shell && p.has_specular && RM_SpecularBlock(e, &s);
    if (reflection || s.shading == 2 || (!s.weapon && FL_LightCount() > 0)) {
        // The entity's frame with its scale, as its transform scales and raises the model.
        float axis[3][3];
        RM_EntityAxes(e, axis);
        Vec3_MA(e->origin, e->scale * 24, axis[2], s.origin);
        RM_ModelToWorld(e, 1 + e->scale, s.axis);
        Vec3_Copy(rv.origin, s.vieworg);
        vec3_t v;
        Vec3_Subtract(e->origin, rv.origin, v);
        Vec3_MakeUnit(v);
        Vec3_Copy(v, s.view_dir);
        vec3_t dv;
        Vec3_Subtract(rv.origin, e->origin, dv);
        // Set when a reflection is seen from closer than the model's own distance, or 196 units
        // when it gives none.
        s.near_view = reflection && Vec3_Magnitude(dv) < (Given(p, PD_REFLECTION_LOS) ? p.reflection_los : 196);
    }
    s.pbr_shading = draw.pbr_shading && !shell;
    if (s.pbr_shading) RM_PbrLights(a, e, draw.directional, &s);
    RMG_SetLightingUniformsFrom(a, e, reflection != 0, draw.vertex_dlights, &s, draw.lights);
    KeepLightingRecord(s);
    R_SubmitAliasDraw(model, e, &s, a->mdx_layout && !reflection && e->has_parts, a->mdx_layout != 0,
                      a->mdx_layout ? mask : 0, !reflection, specular);
    // Emitters run after submission and skip the reflection pass, so a model drawn in two passes
    // does not spawn its effects twice. Pausing and warm-up also hold them back.
    if (!reflection && a->num_sfx > 0 && !(rv.view.rdflags & VIEW_PAUSED) && !(r_sfx_pause && r_sfx_pause->value != 0) &&
        !rmg_totals.warmup)
        AliasEmitters(e, s, a->mdx_layout ? mask : 0);
}

void DrawShadow(const rmodel_t* model, const render_entity_t* e)
{
    const aliasmodel_t* a = model->alias;
    const modelprops_t& p = RM_ModelProps(a);
    const float h = e->origin[2] - draw.spot[2];
    const float alpha = R_AliasShadowAlpha(h, rmg_totals.warmup != 0);
    if (alpha <= 0) return;
    // Working on a copy keeps the pose just drawn while the shadow changes the lighting fields.
    alias_draw_state_t s = draw.state;
    const bool mdx = p.shadow == 2;
    if (mdx && draw.directional) {
        int nearest = -1;
        float best = 0;
        for (int i = 0; i < draw.lights.dlight_count && draw.lights.dlights; i++) {
            vec3_t d;
            Vec3_Subtract(draw.lights.dlights[i].origin, e->origin, d);
            const float dist = Vec3_Magnitude(d);
            if (nearest < 0 || dist < best) {
                nearest = i;
                best = dist;
            }
        }
        // This kind of shadow is cast by a dynamic light, so with none in view there is no shadow.
        if (nearest < 0) return;
        vec3_t v;
        Vec3_Subtract(e->origin, draw.lights.dlights[nearest].origin, v);
        Vec3_MakeUnit(v);
        // A light level with the entity would stretch the shadow without end. A direction of (1,
        // 0, 0) becomes (1, 0, -0.5) and, at unit length, about (0.89, 0, -0.45).
        if (v[2] > -0.5f) {
            v[2] = -0.5f;
            Vec3_MakeUnit(v);
        }
        Vec3_Copy(v, s.shadow_vec);
        s.shadow = 3;
        // The caller applies no entity transform in this case, so the rotation and origin travel
        // in the state instead.
        RM_ModelToWorld(e, 1, s.axis);
        Vec3_Copy(e->origin, s.origin);
    } else {
        const float yaw = e->angles[1] * 3.14159265f / 180;
        // The shadow is drawn inside the entity's rotation. Turning the vector by the opposite yaw
        // keeps the shadow's direction fixed in the world while the entity turns.
        vec3_t v = {std::cos(-yaw), std::sin(-yaw), 1};
        Vec3_MakeUnit(v);
        Vec3_Copy(v, s.shadow_vec);
        s.shadow = mdx ? 2 : 1;
    }
    s.alpha = alpha;
    s.light_height = h;
    // In model space the ground lies h below the origin. Adding 1 lifts the shadow a unit above
    // it: at a height of 24 the plane is at -23.
    s.shadow_height = 1 - h;
    // The copied fields of the normal draw are reset so that the shadow does not pick up its
    // lighting, reflection or material properties.
    s.shading = 0;
    s.reflection = 0;
    s.near_view = 0;
    s.props_on = 0;
    R_SubmitAliasDraw(model, e, &s, false, a->mdx_layout != 0, a->mdx_layout ? e->object_mask : 0, false, false);
}

bool ShadowSwitch()
{
    if (!gl_shadows || gl_shadows->value == 1 || rmg_totals.warmup) return true;
    // Two thresholds stop the shadows from flickering: they go off at 20 frames per second or less
    // and return only above 40, so at 30 they stay as they were.
    if (!draw.shadow_switch_off && rv.fps <= 20) draw.shadow_switch_off = true;
    if (draw.shadow_switch_off && rv.fps > 40) draw.shadow_switch_off = false;
    return !draw.shadow_switch_off;
}

// The kept weapon near plane: r_gunnear when it reads as a number from 0.1 to 4.
float WeaponNear()
{
    if (r_gunnear && r_gunnear->modified) {
        r_gunnear->modified = false;
        char* end = nullptr;
        const float v = std::strtof(r_gunnear->string, &end);
        // The whole text must be a number, so "2" is taken while "2x", an empty text and 5 are
        // refused.
        if (end != r_gunnear->string && *end == '\0' && v >= 0.1f && v <= 4) {
            draw.gunnear = v;
        } else {
            R_Print("r_gunnear \"%s\" rejected: a number of units from 0.1 to 4 (1999: 4); keeping %g\n",
                    r_gunnear->string, draw.gunnear);
            char kept[32];
            std::snprintf(kept, sizeof kept, "%g", draw.gunnear);
            ri.Cvar_SetString("r_gunnear", kept);
            // Cleared once more because writing the kept value back may mark the cvar as changed,
            // and it would then be parsed again at the next draw.
            r_gunnear->modified = false;
        }
    }
    return draw.gunnear;
}

constexpr int kProfHighFrame = 511;
constexpr int kProfManyObjects = 8;

// The model features of one alias draw, counted while the profiler runs.
void CountAliasDraw(const aliasmodel_t* a, const render_entity_t* e, int reflection, bool directional)
{
    if (!Prof_Running() || rmg_totals.warmup || !a || !e) return;
    // The rows are not exclusive: one draw adds to every feature it matches.
    const struct {
        profmodelfeature_t feature;
        bool counted;
    } rows[] = {
        {a->is_mdx ? PMF_MDX : PMF_MD2, true},
        {PMF_HAS_PARTS, e->has_parts != 0},
        {PMF_OBJECT_MASK, a->is_mdx && e->object_mask != 0},
        {PMF_OBJECT_8, a->is_mdx && a->stats.max_object >= kProfManyObjects},
        {PMF_REFLECTION, reflection != 0},
        {PMF_DIRECTIONAL, directional},
        {PMF_SHELL, (e->flags & (RENDER_SHELL_RED | RENDER_SHELL_GREEN | RENDER_SHELL_BLUE)) != 0},
        {PMF_TRANSLUCENT, (e->flags & RENDER_TRANSLUCENT) != 0},
        {PMF_SCALED, e->scale != 0},
        {PMF_WEAPON, (e->flags & RENDER_VIEW_WEAPON) != 0},
        {PMF_SAME_FRAME, e->frame == e->oldframe || (e->flags2 & RENDER2_SAME_FRAME)},
        {PMF_FRAME_511, e->frame > kProfHighFrame || e->oldframe > kProfHighFrame},
        {PMF_MDX_EMITTERS, a->is_mdx && !reflection && a->num_sfx > 0},
    };
    for (const auto& row : rows)
        if (row.counted) Prof_CountModelFeature(row.feature);
}

}  // namespace

void RM_PoseVertex(const alias_draw_state_t& s, int v, float* out) { PoseVertex(s, v, out); }

const image_t* RM_EntityBoundSkin(bool* no_real_skin)
{
    *no_real_skin = draw.no_real_skin;
    // Holds the skin of the latest draw, so it is meaningful only until the next entity is drawn.
    return draw.skin;
}

// The draw under the lights given: the view's, or those a warm-up lends.
static void DrawAliasModelLit(const render_entity_t* entity, int reflection, const draw_lights_t& lights)
{
    draw.lights = lights;
    // The entity is const to callers, yet its flags, frames and backlerp can be changed below, and
    // those changes remain after the draw.
    render_entity_t* e = const_cast<render_entity_t*>(entity);
    rmodel_t* model = e->model;
    if (!model || !model->alias || model->alias->num_frames <= 0) return;
    const aliasmodel_t* a = model->alias;
    const modelprops_t& p = RM_ModelProps(a);
    const bool weapon = (e->flags & RENDER_VIEW_WEAPON) != 0;
    const bool left = weapon && hand && hand->value == 1;
    rv.current_model = model;
    // A posed ragdoll body takes its light where the plug-in put it.
    R_RagdollForgetEntity();
    vec3_t light_origin;
    if (R_RagdollQueryPose(e, light_origin) != 1) Vec3_Copy(e->origin, light_origin);
    Vec3_Copy(light_origin, draw.light_origin);
    if (e->flags2 & RENDER2_FORCE_TRANSLUCENT) e->flags |= RENDER_TRANSLUCENT;
    if (!weapon) {
        // Culling also repairs the frame numbers. The view weapon never takes this path and relies
        // on the check before posing.
        if (!rmg_totals.warmup && R_CullAliasModel(a, e)) return;
    } else if (hand && hand->value == 2) {
        return;
    }
    const bool dir_on = draw.lights.directional != 0;
    // A model that sets its own lighting decides for itself; otherwise the entity's flag does.
    // Either way the lights must have directional lighting on, and the entity's refusal below
    // overrides both.
    draw.directional = (p.differs & PD_LIGHTING) ? p.lighting == 1 && dir_on : dir_on && (e->flags2 & RENDER2_DIRECTIONAL);
    if (e->flags & RENDER_NO_DIRECTIONAL) draw.directional = false;
    // Must follow the choice of directional, which changes how the sampled colour is scaled.
    ShadeColour(e, model, p, light_origin, reflection);
    rv.entity_polys += a->num_tris_drawn;

    float depth[2] = {0, 1};
    if (e->flags & RENDER_DEPTH_HACK) {
        gl.glGetFloatv(GL_DEPTH_RANGE, depth);
        // The nearest 30 percent of the range, so 0 to 1 becomes 0 to 0.3. This keeps the model in
        // front of walls it pokes into; the old range is put back after the draw.
        gl.glDepthRange(depth[0], depth[0] + 0.3 * (depth[1] - depth[0]));
    }
    if (weapon) {
        gl.glMatrixMode(GL_PROJECTION);
        gl.glPushMatrix();
        gl.glLoadIdentity();
        // Mirroring x reverses the winding of the faces, so the culled side is switched below and
        // switched back after the draw.
        if (left) gl.glScalef(-1, 1, 1);
        const float fov = rv.view.gun_fov_y > 0 ? rv.view.gun_fov_y : rv.view.fov_y;
        const float near_plane = WeaponNear();
        float far_plane = 4096;
        if (gl_config.extlimits_world && dv_zfar) far_plane = std::clamp(dv_zfar->value, 4096.0f, 65536.0f);
        R_SetPerspective(fov, static_cast<double>(rv.view.width) / std::max(rv.view.height, 1), near_plane, far_plane, 0);
        gl.glMatrixMode(GL_MODELVIEW);
        if (left) gl.glCullFace(GL_BACK);
    }
    gl.glPushMatrix();
    // The transform takes the pitch with the opposite sign. The change is made on a copy, which
    // the ground shadow uses again later.
    render_entity_t turned = *e;
    turned.angles[0] = -turned.angles[0];
    R_ApplyEntityTransform(&turned);
    R_ApplyAnimRequestTransform(R_AnimRequestFor(e));

    if (reflection) {
        draw.skin = ReflectionImage(a);
        draw.no_real_skin = !draw.skin || draw.skin == r_notexture;
    } else {
        draw.skin = EntitySkin(e, model);
        draw.no_real_skin = !draw.skin || draw.skin == r_notexture;
    }
    RM_BindSkin(draw.skin);
    gl.glShadeModel(GL_SMOOTH);
    GL_SetTexEnvMode(GL_MODULATE);

    // An entity drawn in two passes blends its normal pass and not its reflection. Any other
    // entity blends when it is translucent.
    const bool blend = (e->flags & RENDER_EXTRA_PASS) ? !reflection : (e->flags & RENDER_TRANSLUCENT) != 0;
    if (blend) {
        gl.glEnable(GL_BLEND);
        gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    // Must come before the frames index the model's arrays. It is the first check for the view
    // weapon, which is not culled.
    R_CheckAliasFrames(e, a->num_frames);
    if (r_lerpmodels && r_lerpmodels->value == 0) e->backlerp = 0;
    const bool debug_lighting = r_debug_lighting && r_debug_lighting->value != 0;
    if (debug_lighting) gl.glDisable(GL_TEXTURE_2D);
    if (e->scale != 0) {
        gl.glPushMatrix();
        gl.glScalef(1 + e->scale, 1 + e->scale, 1 + e->scale);
        gl.glTranslatef(0, 0, e->scale * 24);
    }
    CountAliasDraw(a, e, reflection, draw.directional);
    render_entity_t requested;
    anim_frames_t picked{};
    // The request goes into a copy, so the entity keeps its own frames. Its own backlerp is passed
    // separately because it still governs the origin movement.
    const bool by_request = Anim_RequestedFrames(a, e, &requested, &picked);
    DrawPose(model, by_request ? &requested : e, reflection, e->object_mask, by_request ? &picked : nullptr, e->backlerp,
             entity);
    if (r_showbbox && r_showbbox->value != 0 && a->bbox_frames && !rmg_totals.warmup)
        R_DrawObjectBoxes(a, by_request ? &requested : e);

    // The matrices come off in reverse order: the scale, then the entity's transform, then the
    // weapon's projection.
    if (e->scale != 0) gl.glPopMatrix();
    if (debug_lighting) gl.glEnable(GL_TEXTURE_2D);
    GL_SetTexEnvMode(GL_REPLACE);
    gl.glShadeModel(GL_FLAT);
    gl.glPopMatrix();
    if (weapon) {
        gl.glMatrixMode(GL_PROJECTION);
        gl.glPopMatrix();
        gl.glMatrixMode(GL_MODELVIEW);
        if (left) gl.glCullFace(GL_FRONT);
    }
    if (e->flags & RENDER_DEPTH_HACK) gl.glDepthRange(depth[0], depth[1]);

    // Outside a warm-up, a shadow also needs the ground point found by ShadeColour, and neither
    // the view weapon nor translucent entities cast one.
    const bool shadow_wanted =
        p.shadow != 0 && !reflection &&
        (rmg_totals.warmup || (!(e->flags2 & RENDER2_NO_SHADOW) && draw.has_spot && gl_shadows && gl_shadows->value >= 1 &&
                               !(e->flags & (RENDER_VIEW_WEAPON | RENDER_TRANSLUCENT))));
    if (shadow_wanted && ShadowSwitch()) {
        // The same test as in DrawShadow. There the vertices are placed in the world by the state
        // itself, so the entity transform must not be applied a second time.
        const bool world_frame = p.shadow == 2 && draw.directional;
        if (!world_frame) {
            gl.glPushMatrix();
            R_ApplyEntityTransform(&turned);
        }
        gl.glEnable(GL_BLEND);
        gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        // Depth writes are off while the shadow blends, so it is tested against the scene without
        // hiding what is drawn later.
        gl.glDepthMask(GL_FALSE);
        gl.glDisable(GL_TEXTURE_2D);
        gl.glDisable(GL_ALPHA_TEST);
        gl.glColor4f(0, 0, 0, 1);
        Prof_CountModelFeature(PMF_SHADOW);
        DrawShadow(model, e);
        gl.glDepthMask(GL_TRUE);
        gl.glEnable(GL_TEXTURE_2D);
        gl.glDisable(GL_BLEND);
        if (!world_frame) gl.glPopMatrix();
    }
    gl.glDisable(GL_BLEND);
    gl.glColor4f(1, 1, 1, 1);
}

void R_DrawAliasModel(const render_entity_t* entity, int reflection)
{
    DrawAliasModelLit(entity, reflection, R_ViewLights());
}

void R_WarmAliasModel(rmodel_t* model)
{
    if (!model || !model->alias || !model->alias->gpu || !r_worldmodel) return;
    // The view may still point at an earlier frame's lights: the warm-up's draws are lit by none.
    static const lightstyle_t dark[256] = {};
    // Kept as a counter and lowered again at the end. While it is above zero culling, emitters and
    // profiling counts are skipped.
    rmg_totals.warmup++;
    // Eight draws cover the combinations of directional or plain light, shell or none, and blended
    // or still pose, so the programs they need are prepared before play.
    for (int d = 0; d < 2; d++)
        for (int s = 0; s < 2; s++)
            for (int l = 0; l < 2; l++) {
                const draw_lights_t lights = {dark, nullptr, 0, r_directional_lighting ? static_cast<float>(d) : 0};
                render_entity_t e{};
                e.model = model;
                e.flags = s ? RENDER_SHELL_RED : 0;
                e.flags2 = d ? RENDER2_DIRECTIONAL : 0;
                // With oldframe at 0, frame 1 forces a real two-frame blend. A model with one
                // frame can only be warmed in its still pose.
                e.frame = l && model->alias->num_frames >= 2 ? 1 : 0;
                e.backlerp = l ? 0.5f : 0;
                Vec3_Copy(rv.origin, e.origin);
                Vec3_Copy(rv.origin, e.oldorigin);
                Prof_Begin(PZ_ALIAS_MODELS);
                DrawAliasModelLit(&e, 0, lights);
                Prof_End(PZ_ALIAS_MODELS);
            }
    rmg_totals.warmup--;
}

int RM_DrawsWithAlpha(const rmodel_t* model)
{
    if (!model || model->kind != MOD_ALIAS || !model->alias) return 0;
    const propsmaterial_t* m = FirstMaterial(model->alias);
    if (!m) return model->skins[0] && model->skins[0]->has_alpha;
    // A reflecting first material decides alone, and only mode 2 counts as drawn with alpha.
    if (m->reflection_mode != 0) return m->reflection_mode == 2;
    if (m->alpha_mode != 0) return 0;
    // The material's image counts only when its skin mode asks for it; otherwise the model's first
    // skin is judged.
    const image_t* image = m->skin_mode != 0 && m->skin_image ? m->skin_image : model->skins[0];
    return image && image->has_alpha;
}

void R_AliasShutdown()
{
    RMG_Shutdown();
    RM_SubmitShutdown();
    RM_ForgetReflectionImage();
    RM_FreePoseScratch();
    // Must be freed before the reset below, which clears the pointer. The reset also returns the
    // weapon's near plane to its default of 1.
    std::free(draw.shell_normals);
    draw = {};
}

void RM_AliasRelease(aliasmodel_t* a)
{
    if (!a) return;
    RMG_Release(a);
    Sidecar_Free(a->sidecar);
    a->sidecar = nullptr;
    if (a->props) {
        // What the properties hold is released first, while the arrays are still there. The
        // pointers are set to null afterwards, so a repeated call finds nothing left to free.
        RM_PropsRelease(a->props);
        delete[] a->props->sources;
        delete[] a->props->run_keys;
        delete[] a->props->run_slots;
        delete a->props;
        a->props = nullptr;
    }
}

int R_ModelFrameZRange(rmodel_t* model, int frame, float* anchor, float* top)
{
    if (!model || model->kind != MOD_ALIAS || !model->alias) return 0;
    const aliasmodel_t* a = model->alias;
    // On failure neither output is written, so callers must test the result before using them.
    if (a->num_frames < 1 || a->num_xyz < 1 || (!a->positions && !a->verts)) return 0;
    frame = std::clamp(frame, 0, a->num_frames - 1);
    const aliasframe_t& f = a->frames[frame];
    auto position = [&](int v, float* out) {
        const size_t p = static_cast<size_t>(frame) * a->num_xyz + v;
        for (int k = 0; k < 3; k++)
            out[k] = (a->positions ? a->positions[3 * p + k] : a->verts[4 * p + k]) * f.scale[k] + f.translate[k];
    };
    auto considered = [&](int v) { return !a->vertex_objects || (a->vertex_objects[v] & 1); };
    // Object bit 0 selects the vertices that count. If no vertex has it, all of them are used, so
    // the range never stays at its starting values.
    bool any = false;
    for (int v = 0; v < a->num_xyz && !any; v++) any = considered(v);
    auto take = [&](int v) { return !any || considered(v); };
    float low = 1e9f, high = -1e9f;
    for (int v = 0; v < a->num_xyz; v++) {
        if (!take(v)) continue;
        float p[3];
        position(v, p);
        low = std::min(low, p[2]);
        high = std::max(high, p[2]);
    }
    if (anchor) {
        static const int k238[] = {49, 51, 52, 57, 61, 62, 64, 66, 73, 74};
        static const int k262[] = {35, 44, 49, 53, 66, 67, 76};
        static const int k277[] = {46, 72, 77, 82, 105, 110, 119, 120, 132};
        const int* list = nullptr;
        int list_size = 0;
        // The lists are chosen by the exact vertex count and need per-vertex object data. Any
        // other model takes the fallback below.
        if (a->vertex_objects && a->num_xyz == 238) list = k238, list_size = 10;
        if (a->vertex_objects && a->num_xyz == 262) list = k262, list_size = 7;
        if (a->vertex_objects && a->num_xyz == 277) list = k277, list_size = 9;
        float sum[3] = {0, 0, 0};
        int n = 0;
        for (int i = 0; i < list_size; i++)
            if (list[i] < a->num_xyz && (a->vertex_objects[list[i]] & 1)) {
                float p[3];
                position(list[i], p);
                for (int k = 0; k < 3; k++) sum[k] += p[k];
                n++;
            }
        // Without listed vertices the anchor is the average of those within 4.5 units of the
        // lowest one: with a bottom at -24, everything up to -19.5 counts.
        if (n == 0)
            for (int v = 0; v < a->num_xyz; v++) {
                float p[3];
                position(v, p);
                if (!take(v) || p[2] > low + 4.5f) continue;
                for (int k = 0; k < 3; k++) sum[k] += p[k];
                n++;
            }
        if (n)
            for (int k = 0; k < 3; k++) anchor[k] = sum[k] / n;
        else
            Vec3_Set(anchor, 0, 0, low);
    }
    if (top) *top = high;
    return 1;
}
