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

namespace {

// Where the texels begin: after the signature line, the header lines up to an empty one and
// the size line, as the decoder reads them; the length when the file ends first.
size_t TexelStart(const uint8_t* bytes, size_t length)
{
    size_t at = 0;
    auto line = [&] {   // past the next '\n'; whether the line held anything
        const size_t start = at;
        while (at < length && bytes[at] != '\n') at++;
        const bool text = at > start;
        if (at < length) at++;
        return text;
    };
    line();
    while (at < length && line()) {}
    line();
    return at;
}

// Why the texels after the header cannot be decoded whole, or null. The decoder reads past the
// end of its input without noticing (flat texels then come from memory it never wrote) and loops
// for ever on a run of 0, so both are caught here; what it refuses itself is left to it.
const char* TexelsShort(const uint8_t* bytes, size_t length, int width, int height)
{
    if (width < 1 || height < 1 || width > STBI_MAX_DIMENSIONS || height > STBI_MAX_DIMENSIONS) return nullptr;
    constexpr const char* kShort = "texel data shorter than the header's size";
    size_t at = TexelStart(bytes, length);
    const size_t flat = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;   // RGBE, a byte each
    // The decoder reads narrow and very wide pictures flat, and so the rest of any other picture
    // from a scanline that does not open with the run-length mark.
    if (width < 8 || width >= 32768) return length - at >= flat ? nullptr : kShort;
    for (int row = 0; row < height; row++) {
        if (length - at < 4) return kShort;
        const uint8_t* mark = bytes + at;
        if (mark[0] != 2 || mark[1] != 2 || (mark[2] & 0x80)) return length - at >= flat ? nullptr : kShort;
        if (((mark[2] << 8) | mark[3]) != width) return nullptr;   // the decoder refuses it
        at += 4;
        for (int channel = 0; channel < 4; channel++) {
            for (int x = 0; x < width;) {
                if (at >= length) return kShort;
                int count = bytes[at++];
                const bool run = count > 128;   // one value repeated, else that many values
                if (run) count -= 128;
                if (count > width - x) return nullptr;
                if (count == 0) return "a run of no texels in the run-length data";
                const size_t values = run ? 1 : static_cast<size_t>(count);
                if (length - at < values) return kShort;
                at += values;
                x += count;
            }
        }
    }
    return nullptr;
}

}  // namespace

bool OVL_DecodeHdr(const uint8_t* bytes, size_t length, int* width, int* height, std::vector<float>* rgb,
                   const char** reason)
{
    *reason = "file too short";
    if (!bytes || length < 11 || length > static_cast<size_t>(INT_MAX)) return false;
    int w = 0, h = 0, channels = 0;
    if (stbi_info_from_memory(bytes, static_cast<int>(length), &w, &h, &channels)) {
        if (const char* shortage = TexelsShort(bytes, length, w, h)) {
            *reason = shortage;
            return false;
        }
    }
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
