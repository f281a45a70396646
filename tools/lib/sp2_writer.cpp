/*
 * Builds the whole sprite file in one zero-filled string: a 12-byte header, then 80 bytes per
 * frame, with the numbers written little-endian at fixed offsets.
 */
#include "tools/lib/sp2_writer.h"

#include "shared/byteorder.h"

std::string Tool_Sp2Bytes(const std::vector<sp2_frame_desc_t>& frames, int32_t version)
{
    std::string out(12 + 80 * frames.size(), '\0');
    out.replace(0, 4, "IDS2");
    LE_WriteU32(&out[4], static_cast<uint32_t>(version));
    LE_WriteU32(&out[8], static_cast<uint32_t>(frames.size()));
    for (size_t i = 0; i < frames.size(); i++) {
        char* f = &out[12 + 80 * i];
        const sp2_frame_desc_t& d = frames[i];
        LE_WriteU32(f, static_cast<uint32_t>(d.width));
        LE_WriteU32(f + 4, static_cast<uint32_t>(d.height));
        LE_WriteU32(f + 8, static_cast<uint32_t>(d.origin_x));
        LE_WriteU32(f + 12, static_cast<uint32_t>(d.origin_y));
        // At most 63 of the 64 name bytes are filled, so a zero still ends the path.
        d.name.copy(f + 16, 63);
    }
    return out;
}
