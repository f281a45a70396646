// Fuzz target of the sprite reader: any bytes as an .sp2 file, converted into a block of the
// file's length as the model load does; every frame name that loads is read as a path.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "renderer/models/r_sprite.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> block(size);
    char scratch[SP2_HEADER_SIZE];
    char error[260];
    void* out = size >= SP2_HEADER_SIZE ? static_cast<void*>(block.data()) : scratch;
    if (!Sp2_Convert("sprites/fuzz.sp2", data, size, out, error, sizeof error)) {
        if (!error[0]) abort();   // a refusal always says why
        return 0;
    }
    const auto* header = static_cast<const sp2header_t*>(out);
    if (header->num_frames > SP2_MAX_FRAMES) abort();
    for (int i = 0; i < header->num_frames; i++) {
        char name[64];
        Sp2_FrameName(header->frames[i], name);
        if (std::strlen(name) > 63) abort();
    }
    return 0;
}
