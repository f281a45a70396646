// Entry points whose owners (models, images, effects,
// flashlights, the status line) are not built yet: each does nothing and draws nothing.
// An owner that is built removes its line here and defines the entry in its own file.
#include "renderer/r_entries.h"
#include "renderer/r_frame.h"
#include "renderer/props/r_props.h"

int R_StatusLine(int, char* out, int size)
{
    if (out && size > 0) out[0] = '\0';
    return 0;
}

