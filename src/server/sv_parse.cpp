// Readers of outside data the server looks into itself: the worldspawn keys that ask for the
// extended protocol, and the header of an .mdx model's bounding-box frames.
#include <cstdlib>
#include <cstring>

#include "server/sv_parse.h"
#include "shared/byteorder.h"

bool SV_WorldspawnWantsDvx(const char* text)
{
    if (!text || !text[0]) return false;
    const char* cursor = text;
    if (std::strcmp(Com_NextToken(&cursor), "{") != 0) return false;
    while (cursor) {
        char key[256];
        Com_sprintf(key, sizeof key, "%s", Com_NextToken(&cursor));
        if (!cursor || std::strcmp(key, "}") == 0) return false;
        const char* value = Com_NextToken(&cursor);
        if (Com_CompareNoCase(key, "dvx_only") == 0 || Com_CompareNoCase(key, "dvx_require") == 0 ||
            Com_CompareNoCase(key, "dvx") == 0) {
            if (std::atoi(value) != 0) return true;
        }
    }
    return false;
}

bool SV_ReadMdxBounds(const unsigned char* file, int length, mdx_bounds_t* out)
{
    if (!file || length < MDX_HEADER_WORDS * 4) return false;
    int frames = LE_ReadS32(file + MDX_FRAMES_WORD * 4);
    int objects = LE_ReadS32(file + MDX_OBJECTS_WORD * 4);
    int boxes = LE_ReadS32(file + MDX_BOXES_WORD * 4);
    if (frames < 0 || objects < 0 || boxes < 0 || frames > length / MDX_BOX_BYTES) return false;
    int used = objects < MDX_MAX_OBJECTS ? objects : MDX_MAX_OBJECTS;
    // Every box the items copy must lie inside the file.
    long long end = static_cast<long long>(boxes) + static_cast<long long>(used) * frames * MDX_BOX_BYTES;
    if (end > length) return false;
    out->frames = frames;
    out->objects = objects;
    out->boxes = boxes;
    return true;
}
