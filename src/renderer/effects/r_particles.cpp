// The particle pass of a view: the client's particles as palette-coloured triangles, sprite
// particles that borrow an effect kind's image and properties, ramp-coloured sparks, and the
// weather (flakes, rain, splashes), all through the batcher. Nothing is kept between views.
#include <algorithm>
#include <cmath>

#include "renderer/gl/gl_mirror.h"
#include "renderer/gl/gl_proc.h"
#include "renderer/batch/r_batch.h"
#include "renderer/effects/r_effects.h"
#include "renderer/instr/r_prof_features.h"
#include "renderer/r_frame.h"
#include "renderer/image/r_image_table.h"
#include "renderer/r_local.h"
#include "renderer/props/r_props.h"

// Per channel the value at alpha 1, at the threshold and at alpha 0; then the threshold.
const float kBuiltinRamps[3][10] = {
    {255, 255, 255, 255, 255, 135, 255, 144, 0, 0.25f},
    {255, 180, 0, 255, 180, 0, 255, 255, 128, 0.5f},
    {244, 215, 80, 244, 173, 11, 244, 63, 0, 0.5f},
};

namespace {

// Properties that need a batch state change between particles. Plain colour, alpha and size are
// not here, because they go straight into the vertices and let many particles share one primitive.
constexpr uint32_t kPerParticleState = FXD_BLEND | FXD_INTENSITY | FXD_FOG | FXD_TEXTURE | FXD_COLOR_OVER;

// ramp[0..2] at alpha 1, ramp[3..5] at the threshold, ramp[6..8] at alpha 0: channel c reads
// ramp[c], ramp[3 + c], ramp[6 + c].
uint8_t RampChannel(const float* ramp, int c, float a)
{
    // For the second built-in ramp, green is 180 at alpha 1 and at the threshold 0.5, and 255 at
    // alpha 0. At alpha 0.25 that gives 180 - (1 - 0.5) * (180 - 255) = 217.5, stored as 217.
    const float T = ramp[9], c1 = ramp[c], cT = ramp[3 + c], c0 = ramp[6 + c];
    float v;
    // Below the threshold the value runs from c0 to cT, above it from cT to c1. The T < 1 test in
    // the other branch avoids dividing by zero when the threshold is 1.
    if (a < T)
        v = cT - (1 - a / T) * (cT - c0);
    else
        v = T < 1 ? cT + (c1 - cT) * (a - T) / (1 - T) : c1;
    return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

float DepthScale(const float* origin, float per_unit)
{
    vec3_t d;
    Vec3_Subtract(origin, rv.origin, d);
    // Distance along the view direction, not straight-line distance, so particles at the same
    // depth grow alike across the screen.
    const float depth = Vec3_Dot(d, rv.forward);
    // Growth offsets the shrinking with distance: at depth 100 and 0.002 per unit the scale is
    // 1.2. Anything nearer than 20, or behind the viewer, stays at 1.
    return depth < 20 ? 1 : 1 + depth * per_unit;
}

void Triangle(const float* origin, const float* up, const float* right, float scale)
{
    // The particle's origin is one corner of the triangle, not its centre; the other two lie 1.5 *
    // scale away along up and right.
    Batch_TexCoord(0.0625f, 0.0625f);
    Batch_Vertex(origin[0], origin[1], origin[2]);
    const float k = 1.5f * scale;
    Batch_TexCoord(1.0625f, 0.0625f);
    Batch_Vertex(origin[0] + up[0] * k, origin[1] + up[1] * k, origin[2] + up[2] * k);
    Batch_TexCoord(0.0625f, 1.0625f);
    Batch_Vertex(origin[0] + right[0] * k, origin[1] + right[1] * k, origin[2] + right[2] * k);
}

void EndPass(bool triangles)
{
    // The open primitive must be closed before the state calls that follow, which undo what the
    // pass set.
    Batch_EndPrimitive();
    Batch_SetFlag(BS_BLEND, false);
    Batch_SetFlag(BS_DEPTH_WRITE, true);
    Batch_SetTexEnv(GL_REPLACE);
    // Triangle passes leave a vertex colour behind and reset it to white. Sprite passes turn
    // culling back on, since FX_DrawWeatherSprites switches it off for splashes.
    if (triangles)
        Batch_Colour4f(1, 1, 1, 1);
    else
        Batch_SetFlag(BS_CULL, true);
    Batch_Finish();
}

void BaseState()
{
    // The blend function is left alone here, so the triangle passes draw with the one in force
    // unless a property replaces it.
    Batch_SetTexture(r_particle_image->texnum);
    Batch_SetFlag(BS_BLEND, true);
    Batch_SetFlag(BS_DEPTH_WRITE, false);
    Batch_SetTexEnv(GL_MODULATE);
}

// One sprite quad of half extents along up and right, with the effect kind's image and properties.
void Sprite(const particle_t& p, int kind, float s, const float colour[4], const float* up, const float* right)
{
    const fx_props_t* P = FX_EffectProps(kind);
    Batch_Colour4f(colour[0], colour[1], colour[2], colour[3]);
    float along_up = s, along_right = s;
    if (P->differs) {
        Batch_ApplyEffectColor(P);
        if (P->differs & FXD_SIZE) {
            along_up = s * P->size[0];
            along_right = s * P->size[1];
        }
        // The else branch matters: an earlier sprite of another kind may have set its own blend
        // mode, so a kind without one must put alpha blending back.
        if (P->differs & FXD_BLEND)
            Batch_SetBlendMode(P->blend);
        else
            Batch_SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        Batch_SetEffectShader(P);
    } else if (FX_EffectDiffersUnion() & (FXD_BLEND | FXD_INTENSITY | FXD_FOG | FXD_COLOR_OVER)) {
        // This kind has no changes, but another effect does, so the blend and shader a previous
        // sprite may have left are reset. When no effect touches them, the calls are skipped.
        Batch_SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        Batch_SetEffectShader(nullptr);
    }
    image_t* image = FX_KindImage(kind);
    Batch_SetTexture((image ? image : r_notexture)->texnum);
    Batch_SetTexEnv(GL_MODULATE);
    // Each sprite is its own primitive, because image, blend and shader can change from one to the
    // next.
    Batch_Begin(BATCH_QUADS, BATCH_FLOAT_COLOUR);
    // Scaled copies, since up and right may point at the view's axes, which must not change. The
    // quad extends this far to both sides, so its full side is twice the half extent.
    vec3_t u, r;
    Vec3_Scale(up, along_up, u);
    Vec3_Scale(right, along_right, r);
    const float* o = p.origin;
    Batch_TexCoord(1, 0);
    Batch_Vertex(o[0] - u[0] - r[0], o[1] - u[1] - r[1], o[2] - u[2] - r[2]);
    Batch_TexCoord(1, 1);
    Batch_Vertex(o[0] + u[0] - r[0], o[1] + u[1] - r[1], o[2] + u[2] - r[2]);
    Batch_TexCoord(0, 1);
    Batch_Vertex(o[0] + u[0] + r[0], o[1] + u[1] + r[1], o[2] + u[2] + r[2]);
    Batch_TexCoord(0, 0);
    Batch_Vertex(o[0] - u[0] + r[0], o[1] - u[1] + r[1], o[2] - u[2] + r[2]);
    Batch_EndPrimitive();
    fx_stats.sprites++;
}

}  // namespace

void FX_DrawParticleTriangles(int count, const particle_t* particles)
{
    // Geometry batched earlier is sent out before the reset, so it draws with its own state.
    Batch_Flush();
    Batch_Reset("part");
    uint32_t U = 0;
    // The combined differences of the triangle kinds; zero lets the loop below skip all property
    // work.
    for (int t = FXT_PARTICLE_0; t <= FXT_PARTICLE_52; t++) U |= FX_EffectProps(t)->differs;
    const float* ramps[3];
    for (int k = 0; k < 3; k++) {
        const fx_props_t* P = FX_EffectProps(FXT_PARTICLE_50 + k);
        // A ramp from .props replaces the built-in one only for the kind that changed it.
        ramps[k] = (U & FXD_RAMP) && (P->differs & FXD_RAMP) ? P->ramp : kBuiltinRamps[k];
    }
    const bool per_particle = (U & kPerParticleState) != 0;
    // Remembered because a particle with its own blend mode changes the function, and the next one
    // without must go back to this.
    const int default_src = static_cast<int>(glm.blend_src), default_dst = static_cast<int>(glm.blend_dst);
    BaseState();
    Batch_Begin(BATCH_TRIANGLES, BATCH_BYTE_COLOUR);
    for (int i = 0; i < count; i++) {
        const particle_t& p = particles[i];
        // Types 1 to 49 are drawn by FX_DrawParticleSprites from the same list.
        if (p.type >= 1 && p.type <= 49) continue;
        float scale = DepthScale(p.origin, 0.002f);
        // The mask keeps the index within 256 palette entries of four bytes each.
        const uint8_t* pal = &r_images.palette[(p.colour & 255) * 4];
        // Clamped before the conversion, because an alpha outside 0 to 1 would not fit in a byte.
        uint8_t c[4] = {pal[0], pal[1], pal[2], static_cast<uint8_t>(std::clamp(p.alpha, 0.0f, 1.0f) * 255)};
        if (p.type >= 50 && p.type <= 52) {
            const float* ramp = ramps[p.type - 50];
            for (int ch = 0; ch < 3; ch++) c[ch] = RampChannel(ramp, ch, p.alpha);
            if (p.type == 52) scale *= 2;
            // With the built-in threshold of 0.5 the factor falls from 2.25 at alpha 0 to 0.75 at
            // alpha 0.5 and stays there, so the spark swells as it fades.
            if (p.type == 51) scale *= p.alpha < ramp[9] ? 0.75f * (3 - 4 * p.alpha) : 0.75f;
        }
        if (U && p.type <= 52) {
            const int target = p.type == 0 ? FXT_PARTICLE_0 : FXT_PARTICLE_50 + (p.type - 50);
            const fx_props_t* P = FX_EffectProps(target);
            // Rounded to the nearest byte: 200 with a property of 128 gives 100. Over-range colour
            // is not multiplied in here; it is one of the kPerParticleState bits and goes through
            // the effect shader.
            if ((P->differs & FXD_COLOR) && !(P->differs & FXD_COLOR_OVER))
                for (int ch = 0; ch < 3; ch++) c[ch] = static_cast<uint8_t>(c[ch] * P->color[ch] / 255 + 0.5f);
            if ((P->differs & FXD_ALPHA) && P->alpha_mode == 1)
                c[3] = static_cast<uint8_t>(c[3] * P->alpha_value + 0.5f);
            if (P->differs & FXD_SIZE) scale *= P->size[0];
            if (per_particle) {
                // State may not change inside an open primitive, so it is closed here and reopened
                // below. This also happens for a kind without changes, since the particle before
                // it may have left other state.
                Batch_EndPrimitive();
                if (P->differs & FXD_BLEND)
                    Batch_SetBlendMode(P->blend);
                else if (default_src != 0)
                    Batch_SetBlendFunc(default_src, default_dst);
                Batch_SetEffectShader(P);
                image_t* own = (P->differs & FXD_TEXTURE) ? FX_TargetImage(target) : nullptr;
                // Set for each of these particles, so one without its own texture returns to the
                // shared particle image.
                Batch_SetTexture((own ? own : r_particle_image)->texnum);
                Batch_Begin(BATCH_TRIANGLES, BATCH_BYTE_COLOUR);
            }
        }
        Batch_Colour4ub(c[0], c[1], c[2], c[3]);
        Triangle(p.origin, rv.up, rv.right, scale);
    }
    EndPass(true);
}

void FX_DrawParticleSprites(int count, const particle_t* particles)
{
    Batch_Flush();
    Batch_Reset("part2");
    Batch_SetFlag(BS_BLEND, true);
    Batch_SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    Batch_SetFlag(BS_ALPHA_TEST, false);
    Batch_SetFlag(BS_DEPTH_WRITE, false);
    for (int i = 0; i < count; i++) {
        const particle_t& p = particles[i];
        if (p.type < 1 || p.type > 49) continue;
        float s = 8;
        float colour[4] = {1, 1, 1, p.alpha};
        const float* up = rv.up;
        const float* right = rv.right;
        // Axes without a z part, so the quad lies flat in the world instead of facing the viewer.
        static const vec3_t flat_up = {1, 0, 0}, flat_right = {0, -1, 0};
        if (p.type == 5) {
            // aux is divided by 1000 to compare with the view time. The half extent grows evenly
            // over four units of that time: 12 at age 2, then 24 from age 4 on.
            const float age = rv.time - p.aux / 1000.0f;
            s = age < 4 ? 24 * age / 4 : 24;
            colour[0] = colour[1] = colour[2] = colour[3] = 0.5f;
            up = flat_up;
            right = flat_right;
        } else if (p.type == 7) {
            s = 0.5f;
        }
        Sprite(p, p.type, s, colour, up, right);
    }
    EndPass(false);
}

void FX_DrawWeatherTriangles(int count, const particle_t* particles)
{
    Batch_Flush();
    Batch_Reset("weather");
    BaseState();
    const fx_props_t* P = FX_EffectProps(FXT_WEATHER);
    if (P->differs & FXD_BLEND) Batch_SetBlendMode(P->blend);
    if (P->differs) {
        // All weather triangles share one record, so blend, shader and texture are set once,
        // before the primitive opens.
        Batch_SetEffectShader(P);
        image_t* own = (P->differs & FXD_TEXTURE) ? FX_TargetImage(FXT_WEATHER) : nullptr;
        if (own) Batch_SetTexture(own->texnum);
    }
    Batch_Begin(BATCH_TRIANGLES, BATCH_FLOAT_COLOUR);
    for (int i = 0; i < count; i++) {
        const particle_t& p = particles[i];
        if (p.type != 0) continue;
        float scale = DepthScale(p.origin, 0.004f);
        Batch_Colour4f(0.5f, 0.5f, 0.5f, p.alpha);
        if (P->differs) {
            // Repeated for each particle, because the colour set just above, with the particle's
            // own alpha, replaces the previous tinted one.
            Batch_ApplyEffectColor(P);
            if (P->differs & FXD_SIZE) scale *= P->size[0];
        }
        Triangle(p.origin, rv.up, rv.right, scale);
    }
    EndPass(true);
}

void FX_DrawWeatherSprites(int count, const particle_t* particles)
{
    Batch_Flush();
    Batch_Reset("weather2");
    Batch_SetFlag(BS_BLEND, true);
    Batch_SetBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    Batch_SetFlag(BS_ALPHA_TEST, false);
    Batch_SetFlag(BS_DEPTH_WRITE, false);
    Batch_SetTexEnv(GL_MODULATE);
    vec3_t entity_up, entity_right;
    bool entity_axes = false;
    // The axes come from the current entity's angles; without an entity, splashes face the viewer
    // like the other sprites.
    if (rv.current_entity) {
        vec3_t forward;
        Vec3_AnglesToAxes(rv.current_entity->angles, forward, entity_right, entity_up);
        entity_axes = true;
    }
    for (int i = 0; i < count; i++) {
        const particle_t& p = particles[i];
        if (p.type < 1 || p.type > 255) continue;
        const bool splash = p.type == 21 || (p.type >= 124 && p.type <= 127);
        float s = 8;
        const float* up = rv.up;
        const float* right = rv.right;
        if (splash) {
            Batch_SetFlag(BS_CULL, false);   // for the rest of the pass
            s = p.type == 21 ? 1 : 6;
            if (entity_axes) {
                up = entity_up;
                right = entity_right;
            }
        }
        const float colour[4] = {1, 1, 1, p.alpha};
        // The particle type is used directly as the effect kind that supplies image and
        // properties.
        Sprite(p, p.type, s, colour, up, right);
    }
    EndPass(false);
}

void FX_DrawParticles()
{
    Prof_Begin(PZ_PARTICLES_NORMAL);
    if (rv.view.particles && rv.view.num_particles > 0) {
        Prof_Count(PC_PARTICLES, rv.view.num_particles);
        // Both passes walk the same list, each skipping the types that belong to the other, so all
        // triangles are drawn before any sprite.
        FX_DrawParticleTriangles(rv.view.num_particles, rv.view.particles);
        FX_DrawParticleSprites(rv.view.num_particles, rv.view.particles);
    }
    // The zone is closed outside the test, so begin and end stay paired when there are no
    // particles.
    Prof_End(PZ_PARTICLES_NORMAL);
    Prof_Begin(PZ_PARTICLES_WEATHER);
    if (rv.view.weather && rv.view.num_weather > 0) {
        Prof_Count(PC_WEATHER, rv.view.num_weather);
        FX_DrawWeatherTriangles(rv.view.num_weather, rv.view.weather);
        FX_DrawWeatherSprites(rv.view.num_weather, rv.view.weather);
    }
    Prof_End(PZ_PARTICLES_WEATHER);
}
