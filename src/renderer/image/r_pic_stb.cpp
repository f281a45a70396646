// The renderer's one compiled copy of stb_image (Debian's libstb-dev): PNG and JPEG only, from
// memory only, with our picture size limits.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS 8192
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include "r_pic.h"

#include <climits>
#include <cstring>

static_assert(STBI_MAX_DIMENSIONS == kPicMaxSide, "stb_image's side limit is the readers' limit");

namespace {
constexpr size_t kMinEncoded = 8;  // shorter than any PNG signature or JPEG header

// The decoder sizes its buffer from each chunk's declared length before reading it, so a short
// file could make it allocate a gigabyte: every chunk must lie inside the file.
bool PngChunksInsideFile(const uint8_t* bytes, size_t length)
{
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    if (std::memcmp(bytes, signature, sizeof signature) != 0)
        return true;   // not a PNG
    size_t pos = sizeof signature;
    while (length - pos >= 8) {
        uint64_t chunk = (uint64_t{bytes[pos]} << 24) | (uint64_t{bytes[pos + 1]} << 16) |
                         (uint64_t{bytes[pos + 2]} << 8) | bytes[pos + 3];
        uint64_t room = length - pos - 8;   // after the length and type words
        if (chunk + 4 > room)               // the data and its check word
            return false;
        if (std::memcmp(bytes + pos + 4, "IEND", 4) == 0)
            return true;
        pos += 12 + static_cast<size_t>(chunk);
    }
    return true;
}

// The decoder builds each Huffman table into arrays of 256 symbols without checking the counts
// a table declares: a table of more symbols would be written past them.
bool JpegHuffmanTablesFit(const uint8_t* bytes, size_t length)
{
    // The decoder takes any run of fill bytes before the start-of-image marker.
    if (bytes[0] != 0xff)
        return true;   // not a JPEG
    size_t pos = 1;
    while (pos < length && bytes[pos] == 0xff)
        pos++;
    if (pos == length || bytes[pos] != 0xd8)
        return true;   // not a JPEG
    pos++;
    while (pos + 4 <= length) {
        if (bytes[pos] != 0xff) {
            pos++;   // entropy-coded data or junk between segments
            continue;
        }
        uint8_t marker = bytes[pos + 1];
        if (marker == 0xff || marker == 0x00 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) {
            pos += marker == 0xff ? 1 : 2;   // fill byte, stuffed zero, or a marker without a segment
            continue;
        }
        if (marker == 0xd9)
            return true;   // end of image
        size_t segment = (size_t{bytes[pos + 2]} << 8) | bytes[pos + 3];
        if (segment < 2)
            return true;   // the decoder refuses it itself
        if (marker == 0xc4) {
            // Read as the decoder reads: table after table while the segment's length lasts,
            // bytes past the end of the file counting as zero.
            auto at = [&](size_t i) -> size_t { return i < length ? bytes[i] : 0; };
            long left = static_cast<long>(segment) - 2;
            size_t p = pos + 4;
            while (left > 0) {
                uint8_t q = static_cast<uint8_t>(at(p));
                if ((q >> 4) > 1 || (q & 15) > 3)
                    return true;   // the decoder refuses the table itself
                size_t symbols = 0;
                for (int i = 1; i <= 16; i++)
                    symbols += at(p + i);
                if (symbols > 256)
                    return false;
                p += 17 + symbols;
                left -= 17 + static_cast<long>(symbols);
            }
        }
        pos += 2 + segment;
    }
    return true;
}
}  // namespace

bool GL_DecodeImageMemory(const uint8_t* bytes, size_t length, pic_rgba_t* out, const char** reason)
{
    out->rgba.clear();
    out->width = out->height = 0;
    const char* dummy;
    if (!reason)
        reason = &dummy;
    if (!bytes || length < kMinEncoded) {
        *reason = "file too short";
        return false;
    }
    if (length > INT_MAX) {
        *reason = "picture too large";
        return false;
    }
    if (!PngChunksInsideFile(bytes, length)) {
        *reason = "PNG chunk runs past the end of the file";
        return false;
    }
    if (!JpegHuffmanTablesFit(bytes, length)) {
        *reason = "JPEG Huffman table of more than 256 symbols";
        return false;
    }
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(bytes, static_cast<int>(length), &w, &h, &comp)) {
        *reason = stbi_failure_reason();
        return false;
    }
    if (int64_t{w} * h > kPicMaxTexels) {
        *reason = "picture too large";
        return false;
    }
    stbi_uc* px = stbi_load_from_memory(bytes, static_cast<int>(length), &w, &h, &comp, 4);
    if (!px) {
        *reason = stbi_failure_reason();
        return false;
    }
    out->width = w;
    out->height = h;
    out->rgba.assign(px, px + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    stbi_image_free(px);
    return true;
}
