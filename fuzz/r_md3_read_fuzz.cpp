// MD3 reader target: any bytes as an MD3 file, read with notes. An accepted file's surface list
// lies inside the file, with every triangle index inside its surface; a refusal says why.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "renderer/models/r_md3.h"
#include "renderer/props/r_props.h"
#include "shared/byteorder.h"

void Props_Message(int, const char*, int, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    md3info_t info;
    rmreject_t reject;
    if (!MD3_Parse(data, size, "models/fuzz.md2", &info, true, &reject)) {
        if (std::strncmp(reject.reason, "MD3 REJECTED: ", 14)) abort();
        return 0;
    }
    int verts = 0;
    for (const md3surfinfo_t& s : info.surfaces) {
        if (s.num_verts < 1 || s.offset < 0 || s.offset + MD3_SURFACE_HEADER > info.ofsEnd) abort();
        if (s.ofs_xyznormals + static_cast<int64_t>(s.num_verts) * info.numFrames * MD3_XYZN_SIZE > info.ofsEnd) abort();
        for (int t = 0; t < 3 * s.num_triangles; t++) {
            const int index = LE_ReadS32(data + s.ofs_triangles + 4 * static_cast<int64_t>(t));
            if (index < 0 || index >= s.num_verts) abort();
        }
        if (s.material < 0 || s.material > static_cast<int>(info.images.size())) abort();
        verts += s.num_verts;
    }
    if (verts != info.total_verts || verts > MD3_MAX_VERTS) abort();
    return 0;
}
