// TGA reader: true-colour pictures, uncompressed (type 2) or run-length encoded (type 10),
// stored bottom row first in B, G, R(, A) order.
#include "r_pic.h"

#include "shared/byteorder.h"

#include <cctype>

namespace {

constexpr uint8_t kPacketRun = 0x80;   // bit 7: one pixel repeated
constexpr uint8_t kPacketCount = 0x7F; // count - 1
constexpr int64_t kPacketMax = 128;

inline void PutTexel(uint8_t* dst, const uint8_t* src, int bytes)
{
    dst[0] = src[2];
    dst[1] = src[1];
    dst[2] = src[0];
    dst[3] = bytes == 4 ? src[3] : 255;
}

// One uncompressed row, with the texel size known to the compiler.
template <int Bytes>
void PlainRow(uint8_t* dst, const uint8_t* src, int width)
{
    for (int x = 0; x < width; x++, src += Bytes, dst += 4) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
        dst[3] = Bytes == 4 ? src[3] : 255;
    }
}

}  // namespace

pic_status_t Pic_DecodeTga(const uint8_t* data, size_t length, pic_rgba_t* out, int* type_out)
{
    // The output is kept until the header is good: a reused picture then needs no new block.
    auto refuse = [out](pic_status_t status) {
        out->rgba.clear();
        out->width = out->height = 0;
        return status;
    };
    if (type_out)
        *type_out = 0;
    if (!data || length < kTgaHeaderSize)
        return refuse(pic_status_t::BadHeader);
    int id_length = data[0];
    int colormap_type = data[1];
    int type = data[2];
    int width = LE_ReadU16(data + 12);
    int height = LE_ReadU16(data + 14);
    int bits = data[16];
    if (type_out)
        *type_out = type;
    if (type != kTgaPlain && type != kTgaRunLength)
        return refuse(pic_status_t::BadType);
    if (colormap_type != 0 || (bits != 32 && bits != 24))
        return refuse(pic_status_t::BadDepth);
    const int64_t texels = int64_t{width} * height;
    if (width > kPicMaxSide || height > kPicMaxSide || texels > kPicMaxTexels)
        return refuse(pic_status_t::TooLarge);
    const int bytes = bits / 8;
    const int64_t start = static_cast<int64_t>(kTgaHeaderSize) + id_length;
    const int64_t available = static_cast<int64_t>(length) - start;
    // Sizes are checked against the file before the output is allocated: an uncompressed
    // picture must be all there; an encoded one needs at least one packet per 128 texels.
    if (type == kTgaPlain && available < texels * bytes)
        return refuse(pic_status_t::Corrupt);
    if (type == kTgaRunLength && available < (texels + kPacketMax - 1) / kPacketMax * (1 + bytes))
        return refuse(pic_status_t::Corrupt);

    // Every texel is written below (a cut encoded file is refused), so no clearing is needed.
    out->rgba.resize(static_cast<size_t>(texels) * 4);
    const uint8_t* p = data + start;
    const uint8_t* end = data + length;
    const size_t row_bytes = static_cast<size_t>(width) * 4;
    if (type == kTgaPlain) {
        for (int k = 0; k < height; k++, p += static_cast<ptrdiff_t>(width) * bytes) {
            uint8_t* dst = out->rgba.data() + static_cast<size_t>(height - 1 - k) * row_bytes;
            if (bytes == 4)
                PlainRow<4>(dst, p, width);
            else
                PlainRow<3>(dst, p, width);
        }
    } else {
        // Packets run on from the end of one row to the start of the row above.
        int row = height - 1, x = 0;
        while (row >= 0 && width > 0) {
            if (p >= end)
                return refuse(pic_status_t::Corrupt);
            uint8_t header = *p++;
            int count = (header & kPacketCount) + 1;
            bool run = (header & kPacketRun) != 0;
            const uint8_t* value = p;
            if (end - p < static_cast<ptrdiff_t>(run ? bytes : static_cast<ptrdiff_t>(count) * bytes))
                return refuse(pic_status_t::Corrupt);
            p += run ? bytes : count * bytes;
            for (int i = 0; i < count && row >= 0; i++) {
                PutTexel(&out->rgba[static_cast<size_t>(row) * row_bytes + static_cast<size_t>(x) * 4], value, bytes);
                if (!run)
                    value += bytes;
                if (++x == width) {
                    x = 0;
                    row--;
                }
            }
        }
    }
    out->width = width;
    out->height = height;
    return pic_status_t::Ok;
}

std::string Pic_CorruptSkinRemovalPath(const std::string& path, const std::string& game_dir)
{
    if (path.find("legs_") == std::string::npos && path.find("body_") == std::string::npos &&
        path.find("head_") == std::string::npos)
        return {};
    if (path.empty() || path[0] == '/' || path[0] == '\\')
        return {};
    if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':')
        return {};
    // No ".." component, whichever separator bounds it.
    size_t at = 0;
    while (at <= path.size()) {
        size_t next = path.find_first_of("/\\", at);
        if (next == std::string::npos)
            next = path.size();
        if (path.compare(at, next - at, "..") == 0)
            return {};
        at = next + 1;
    }
    if (path.compare(0, 7, "players") == 0)
        return "main/" + path;
    return game_dir + "/" + path;
}
