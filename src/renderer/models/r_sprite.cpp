// Sprite models: the file's checks and conversion (no driver: the fuzz target runs it), and
// the model record: one image per frame and the sprite's own effect properties.
#include "renderer/models/r_sprite.h"

#include <cstdio>
#include <cstring>

#include "shared/byteorder.h"

// Turns a sprite file into an in-memory record, refusing files whose size, version or frame count
// does not fit. The bytes are copied whole, then the numeric fields are rewritten from
// little-endian order. Size limits are tested before the first write, so an oversized file leaves
// the output untouched; later failures leave it partly filled. Stored names may lack a terminator
// and should be read through the second function.
bool Sp2_Convert(const char* name, const uint8_t* file, size_t length, void* out, char* error, size_t error_size)
{
    if (length < SP2_HEADER_SIZE) {
        std::snprintf(error, error_size, "%s is too short for a sprite (%zu bytes)", name, length);
        return false;
    }
    if (length > SP2_BLOCK_SIZE) {
        std::snprintf(error, error_size, "%s is too large for a sprite (%zu > %zu bytes)", name, length, SP2_BLOCK_SIZE);
        return false;
    }
    auto* header = static_cast<sp2header_t*>(out);
    std::memcpy(out, file, length);
    header->ident = LE_ReadS32(file);
    header->version = LE_ReadS32(file + 4);
    header->num_frames = LE_ReadS32(file + 8);
    if (header->version != SP2_VERSION) {
        std::snprintf(error, error_size, "%s has wrong version number (%i should be %i)", name, header->version, SP2_VERSION);
        return false;
    }
    if (header->num_frames > SP2_MAX_FRAMES) {
        std::snprintf(error, error_size, "%s has too many frames (%i > %i)", name, header->num_frames, SP2_MAX_FRAMES);
        return false;
    }
    // A negative count is treated as no frames here, but the header keeps it, so readers must test
    // for it.
    const int frames = header->num_frames > 0 ? header->num_frames : 0;
    // Two frames need 12 + 2 * 80 = 172 bytes.
    if (length < SP2_HEADER_SIZE + static_cast<size_t>(frames) * SP2_FRAME_SIZE) {
        std::snprintf(error, error_size, "%s is too short for its %i frames", name, frames);
        return false;
    }
    for (int i = 0; i < frames; i++) {
        const uint8_t* in = file + SP2_HEADER_SIZE + static_cast<size_t>(i) * SP2_FRAME_SIZE;
        sp2frame_t& f = header->frames[i];
        f.width = LE_ReadS32(in);
        f.height = LE_ReadS32(in + 4);
        f.origin_x = LE_ReadS32(in + 8);
        f.origin_y = LE_ReadS32(in + 12);
        std::memcpy(f.name, in + 16, sizeof f.name);
    }
    return true;
}

void Sp2_FrameName(const sp2frame_t& frame, char out[64])
{
    std::memcpy(out, frame.name, 64);
    // A name filling all 64 bytes loses its last character.
    out[63] = '\0';
}
