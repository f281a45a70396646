// The renderer's own effects (puffs, blood, smoke, fire, coronas, muzzle sprites, explosions,
// flame jets): pooled records linked per kind, spawned by R_SpawnEffect and aged, faded and
// drawn through the batcher by the effect pass; the per-kind images; the particle passes.
#pragma once

#include <cstdint>

struct image_t;
struct rleaf_t;

constexpr int kFxKinds = 256;
// The colour ramps of particle kinds 50, 51 and 52 (r_particles.cpp).
extern const float kBuiltinRamps[3][10];
constexpr int kFxBlock = 4096;   // records per allocation; the first links the blocks
// Live effects are capped: a spawn beyond this many is dropped, so a runaway emitter cannot grow
// the pool for ever.
constexpr int kFxMaxLive = 32768;

enum : int {
    FX_FALL = 0x1,
    FX_ORIENTED = 0x2,
    FX_NO_FLIP = 0x4,
    FX_GLOW = 0x8,
    FX_NEAR_DEPTH = 0x10,
    FX_UPRIGHT = 0x20,
    FX_ANGLES = 0x40,
    FX_ADDITIVE = 0x80,
    FX_FRAME_BY_ALPHA = 0x100,
    FX_TINTED = 0x200,
    FX_HIDE_NEAR = 0x400,
};

struct fx_effect_t {
    image_t* image;
    int32_t kind;
    int32_t flags;
    float origin[3];
    float vector[3];
    float fall_speed;
    float spawn_time;
    float lifetime;
    float alpha_start, alpha_end;
    float fade;
    float width_start, width_end, height_start, height_end;
    int32_t random_flip;
    int32_t vertical_flip;
    float age;
    double last_update;
    float right[3], up[3];
    fx_effect_t* next;
    fx_effect_t* previous;
    rleaf_t* leaf;
    int32_t leaf_stamp;
};

using fx_spawn_hook_t = void (*)(unsigned kind, int flags, const float* origin, const float* vector, int extra,
                                 float lifetime, float alpha_start, float alpha_end, float fade, float width_start,
                                 float width_end, float height_start, float height_end);
extern fx_spawn_hook_t fx_spawn_hook;

// The newest live effect of a kind (null when none), and the live count over every kind.
fx_effect_t* FX_KindList(int kind);
int FX_LiveCount();
// Exchanges the 256 list heads and the live count with the ones given (a test puts the game's
// effects aside and back).
void FX_SwapLists(fx_effect_t* heads[256], int* live_count);
void FX_FreeEffect(fx_effect_t* effect);
// Moves every live effect to the free list (map set-up).
void FX_ClearEffects();
// Rebuilds the per-kind images from the built-in list; kinds without one get r_notexture.
void FX_LoadKindImages();
image_t* FX_KindImage(int kind);
void FX_SetKindImage(int kind, image_t* image);
// Frees every block (renderer shutdown).
void FX_Shutdown();

// The four particle passes (each skips the kinds the others draw).
struct particle_t;
void FX_DrawParticleTriangles(int count, const particle_t* particles);
void FX_DrawParticleSprites(int count, const particle_t* particles);
void FX_DrawWeatherTriangles(int count, const particle_t* particles);
void FX_DrawWeatherSprites(int count, const particle_t* particles);

// What the effect pass did in the last view.
struct fx_stats_t {
    int drawn;          // effects that reached the batch
    int sprites;        // sprite particles drawn
    float last_alpha;   // alpha of the last effect drawn
};
extern fx_stats_t fx_stats;
