// The renderer's status line for log records. Nothing is reported yet: the line is empty.
#include "renderer/r_entries.h"

int R_StatusLine(int, char* out, int size)
{
    if (out && size > 0) out[0] = '\0';
    return 0;
}

