// Picture file readers over bytes in memory: PCX (8-bit with palette), TGA (types 2 and 10),
// and PNG / JPEG through our own compiled stb_image. They never print or raise errors: each
// returns a status that the image table turns into its messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Largest picture any reader accepts: a side and a texel count. Checked from the header,
// before anything is allocated.
constexpr int64_t kPicMaxSide = 8192;
constexpr int64_t kPicMaxTexels = int64_t{4096} * 4096;

enum class pic_status_t {
    Ok,
    BadHeader,    // PCX: "Bad pcx file"; TGA: too short for its header
    Malformed,    // PCX: pixel data runs past the end of the file
    BadType,      // TGA: image type other than 2 or 10
    BadDepth,     // TGA: colour map, or pixel size other than 24 or 32
    Corrupt,      // TGA: pixel data runs past the end of the file
    TooLarge,     // a side or the texel count above the limits
};

struct pic_pcx_t {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;   // width * height palette indices, row 0 at the top
    std::vector<uint8_t> palette;  // 768 bytes of RGB (set whenever the header was good)
};

struct pic_rgba_t {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4, row 0 at the top
};

// PCX layout.
constexpr size_t kPcxHeaderSize = 128;
constexpr size_t kPcxPaletteSize = 768;
constexpr int kPcxMaxWidth = 640;   // xmax must stay below
constexpr int kPcxMaxHeight = 480;  // ymax must stay below

pic_status_t Pic_DecodePcx(const uint8_t* data, size_t length, pic_pcx_t* out);

// TGA layout.
constexpr size_t kTgaHeaderSize = 18;
constexpr int kTgaPlain = 2;
constexpr int kTgaRunLength = 10;

// type_out receives the header's image type (for the refusal text).
pic_status_t Pic_DecodeTga(const uint8_t* data, size_t length, pic_rgba_t* out, int* type_out);

// A corrupt uncompressed player-skin part (legs_, body_, head_ in the path) is removed so that
// it can be fetched again. Returns the file to remove, relative to the base folder: "main/" +
// path under players, else game_dir + "/" + path; empty when the path is not a skin part or
// not a plain relative game path (no "..", no leading slash or backslash, no drive letter).
std::string Pic_CorruptSkinRemovalPath(const std::string& path, const std::string& game_dir);

// PNG and JPEG through stb_image, always 4 channels of 8 bits. On failure returns false and
// sets *reason to the decoder's text ("file too short" below 8 bytes, "picture too large"
// beyond the limits).
bool GL_DecodeImageMemory(const uint8_t* bytes, size_t length, pic_rgba_t* out, const char** reason);
