// Pixels of the built-in images: a soft dot for particles and a red-dot tiling that stands in
// for every missing texture.
#include "r_builtin.h"

namespace {

constexpr uint8_t kDot[kBuiltinSize][kBuiltinSize] = {
    {0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 1, 1, 0, 0, 0, 0},
    {0, 1, 1, 1, 1, 0, 0, 0},
    {0, 1, 1, 1, 1, 0, 0, 0},
    {0, 0, 1, 1, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0},
};

}  // namespace

void R_BuildParticlePixels(uint8_t out[kBuiltinSize * kBuiltinSize * 4])
{
    for (int y = 0; y < kBuiltinSize; y++)
        for (int x = 0; x < kBuiltinSize; x++) {
            uint8_t* p = out + (y * kBuiltinSize + x) * 4;
            p[0] = p[1] = p[2] = 255;
            p[3] = kDot[x][y] ? 255 : 0;
        }
}

void R_BuildNoTexturePixels(uint8_t out[kBuiltinSize * kBuiltinSize * 4])
{
    for (int y = 0; y < kBuiltinSize; y++)
        for (int x = 0; x < kBuiltinSize; x++) {
            uint8_t* p = out + (y * kBuiltinSize + x) * 4;
            bool set = kDot[x & 3][y & 3] != 0;
            p[0] = set ? 255 : 0;
            p[1] = p[2] = 0;
            p[3] = 255;
        }
}
