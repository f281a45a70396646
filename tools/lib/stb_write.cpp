// The one compiled copy of stb_image_write (Debian's libstb-dev) for the tools: PNG and JPEG only.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include "tools/lib/pic_writer.h"

namespace {

// The write callback given to stb. One picture may arrive in several pieces, so each call adds to
// the end of the vector passed as user.
void Append(void* user, void* data, int size)
{
    auto* out = static_cast<std::vector<uint8_t>*>(user);
    const auto* b = static_cast<const uint8_t*>(data);
    out->insert(out->end(), b, b + size);
}

// Keeps the first channels bytes of each four-byte pixel, so 3 drops the alpha. The rows come out
// packed, without padding.
std::vector<uint8_t> Channels(const tool_rgba_t& pic, int channels)
{
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(pic.width) * pic.height * channels);
    for (size_t i = 0; i + 3 < pic.rgba.size(); i += 4)
        out.insert(out.end(), pic.rgba.begin() + static_cast<long>(i), pic.rgba.begin() + static_cast<long>(i) + channels);
    return out;
}

}  // namespace

std::vector<uint8_t> Tool_EncodePng(const tool_rgba_t& pic, int channels)
{
    std::vector<uint8_t> out;
    std::vector<uint8_t> px = Channels(pic, channels);
    // The last argument is the length of a row in bytes, which must match the packed rows from
    // Channels: 4 pixels of 3 channels make 12.
    stbi_write_png_to_func(Append, &out, pic.width, pic.height, channels, px.data(), pic.width * channels);
    return out;
}

std::vector<uint8_t> Tool_EncodeJpeg(const tool_rgba_t& pic, int quality)
{
    std::vector<uint8_t> out;
    // JPEG has no alpha, so three channels are fixed here.
    std::vector<uint8_t> px = Channels(pic, 3);
    stbi_write_jpg_to_func(Append, &out, pic.width, pic.height, 3, px.data(), quality);
    return out;
}
