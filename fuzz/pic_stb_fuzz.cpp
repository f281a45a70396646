// PNG and JPEG entry target: any bytes decode within the picture limits or are refused with a
// reason, without faults.
#include "renderer/image/r_pic.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pic_rgba_t out;
    const char* reason = nullptr;
    if (GL_DecodeImageMemory(data, size, &out, &reason)) {
        if (int64_t{out.width} * out.height > kPicMaxTexels)
            abort();
        if (out.rgba.size() != static_cast<size_t>(out.width) * out.height * 4)
            abort();
    } else if (!reason || !out.rgba.empty()) {
        abort();
    }
    return 0;
}
