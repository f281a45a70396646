// TGA reader target: any bytes decode or are refused without faults; a decoded picture has
// exactly its texels and stays within the picture limits.
#include "renderer/image/r_pic.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pic_rgba_t out;
    int type = 0;
    if (Pic_DecodeTga(data, size, &out, &type) == pic_status_t::Ok) {
        if (type != kTgaPlain && type != kTgaRunLength)
            abort();
        if (out.width > kPicMaxSide || out.height > kPicMaxSide)
            abort();
        if (out.rgba.size() != static_cast<size_t>(out.width) * out.height * 4)
            abort();
    } else if (!out.rgba.empty()) {
        abort();
    }
    return 0;
}
