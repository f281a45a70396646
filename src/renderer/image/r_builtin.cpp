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

// --- The images in the table, and the driver services of start-up ---

#include "renderer/gl/gl_proc.h"
#include "renderer/r_local.h"
#include "r_image_table.h"

void R_MakeBuiltinTextures()
{
    uint8_t pixels[kBuiltinSize * kBuiltinSize * 4];
    R_BuildParticlePixels(pixels);
    r_particle_image = Draw_LoadPic(pixels, kParticleImageName, kBuiltinSize, kBuiltinSize, IK_SPRITE);
    R_BuildNoTexturePixels(pixels);
    r_notexture = Draw_LoadPic(pixels, kNoTextureImageName, kBuiltinSize, kBuiltinSize, IK_WALL);
}

void GL_PrintStrings_f()
{
    // The strings as the driver reported them at start.
    const char* extensions = GL_ExtensionString();
    ri.VID_RefPrint(PRINT_ALL, "GL_VENDOR: %s\n", gl_config.vendor_string);
    ri.VID_RefPrint(PRINT_ALL, "GL_RENDERER: %s\n", gl_config.renderer_string);
    ri.VID_RefPrint(PRINT_ALL, "GL_VERSION: %s\n", gl_config.version_string);
    ri.VID_RefPrint(PRINT_ALL, "GL_EXTENSIONS: %s\n", extensions ? extensions : "");
}

