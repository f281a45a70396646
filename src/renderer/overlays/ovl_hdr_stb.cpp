// The overlay's own compiled copy of stb_image for its Radiance HDR lightmaps only, from memory,
// with the lightmaps' side limit.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_HDR
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS 2048   // the lightmaps' own limit: a larger file is never decoded
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include "renderer/overlays/ovl_hdr.h"

#include <climits>

bool OVL_DecodeHdr(const uint8_t* bytes, size_t length, int* width, int* height, std::vector<float>* rgb,
                   const char** reason)
{
    *reason = "file too short";
    if (!bytes || length < 11 || length > static_cast<size_t>(INT_MAX)) return false;
    int w = 0, h = 0, channels = 0;
    float* texels = stbi_loadf_from_memory(bytes, static_cast<int>(length), &w, &h, &channels, 3);
    if (!texels) {
        *reason = stbi_failure_reason() ? stbi_failure_reason() : "not a Radiance .hdr";
        return false;
    }
    *width = w;
    *height = h;
    rgb->assign(texels, texels + static_cast<size_t>(w) * h * 3);
    stbi_image_free(texels);
    return true;
}
