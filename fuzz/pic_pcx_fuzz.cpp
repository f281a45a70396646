// PCX reader target: any bytes decode or are refused without faults; a decoded picture has
// exactly its texels and a whole palette.
#include "renderer/image/r_pic.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pic_pcx_t pcx;
    if (Pic_DecodePcx(data, size, &pcx) == pic_status_t::Ok) {
        if (pcx.width < 1 || pcx.width > kPcxMaxWidth || pcx.height < 1 || pcx.height > kPcxMaxHeight)
            abort();
        if (pcx.pixels.size() != static_cast<size_t>(pcx.width) * pcx.height || pcx.palette.size() != kPcxPaletteSize)
            abort();
    }
    return 0;
}
