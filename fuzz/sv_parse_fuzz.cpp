// Fuzzes the server's own readers of outside data: worldspawn keys and .mdx box headers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "server/sv_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    SV_WorldspawnWantsDvx(text.c_str());
    mdx_bounds_t header;
    if (SV_ReadMdxBounds(data, static_cast<int>(size), &header)) {
        // Every box frame the server would copy lies inside the input.
        int used = header.objects < MDX_MAX_OBJECTS ? header.objects : MDX_MAX_OBJECTS;
        volatile unsigned char sink = 0;
        for (int o = 0; o < used; o++)
            for (int b = 0; b < header.frames * MDX_BOX_BYTES; b++)
                sink = sink ^ data[header.boxes + static_cast<size_t>(o) * header.frames * MDX_BOX_BYTES + b];
    }
    return 0;
}
