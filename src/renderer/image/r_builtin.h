// The two images the renderer makes itself: the particle dot and the missing-texture pattern.
#pragma once

#include <cstdint>

constexpr int kBuiltinSize = 8;
constexpr const char* kParticleImageName = "***particle***";
constexpr const char* kNoTextureImageName = "***r_notexture***";

// 8 x 8 RGBA each (256 bytes).
void R_BuildParticlePixels(uint8_t out[kBuiltinSize * kBuiltinSize * 4]);
void R_BuildNoTexturePixels(uint8_t out[kBuiltinSize * kBuiltinSize * 4]);
