// PCX reader: 8-bit run-length pictures with their 256-colour palette at the end of the file.
#include "r_pic.h"

#include "shared/byteorder.h"

namespace {

constexpr uint8_t kManufacturer = 10;
constexpr uint8_t kVersion = 5;
constexpr uint8_t kEncoding = 1;
constexpr uint8_t kBitsPerPixel = 8;
constexpr uint8_t kRunFlag = 0xC0;  // a byte of 192 or more starts a run
constexpr uint8_t kRunCount = 0x3F;

}  // namespace

pic_status_t Pic_DecodePcx(const uint8_t* data, size_t length, pic_pcx_t* out)
{
    out->pixels.clear();
    out->palette.clear();
    out->width = out->height = 0;
    // A file must hold its header and its palette before anything else is believed.
    if (!data || length < kPcxHeaderSize + kPcxPaletteSize)
        return pic_status_t::BadHeader;
    int xmax = LE_ReadU16(data + 8);
    int ymax = LE_ReadU16(data + 10);
    int bytes_per_line = LE_ReadU16(data + 66);
    if (data[0] != kManufacturer || data[1] != kVersion || data[2] != kEncoding || data[3] != kBitsPerPixel ||
        xmax >= kPcxMaxWidth || ymax >= kPcxMaxHeight)
        return pic_status_t::BadHeader;
    int width = xmax + 1, height = ymax + 1;
    // Rows are bytes-per-line long (even for odd widths); a line shorter than the picture is bad.
    if (bytes_per_line < width)
        return pic_status_t::BadHeader;

    out->palette.assign(data + length - kPcxPaletteSize, data + length);
    out->pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    const uint8_t* p = data + kPcxHeaderSize;
    const uint8_t* end = data + length;
    for (int y = 0; y < height; y++) {
        uint8_t* row = &out->pixels[static_cast<size_t>(y) * static_cast<size_t>(width)];
        for (int x = 0; x < bytes_per_line;) {
            if (p >= end) {
                out->pixels.clear();
                return pic_status_t::Malformed;
            }
            uint8_t b = *p++;
            int run = 1;
            if (b >= kRunFlag) {
                run = b & kRunCount;
                if (p >= end) {
                    out->pixels.clear();
                    return pic_status_t::Malformed;
                }
                b = *p++;
            }
            for (; run > 0 && x < bytes_per_line; run--, x++)  // a run past the row end is cut
                if (x < width)
                    row[x] = b;
        }
    }
    out->width = width;
    out->height = height;
    return pic_status_t::Ok;
}
