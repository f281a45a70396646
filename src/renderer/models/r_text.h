// Small text helpers of the renderer's readers of authored files (declarations, MD3 names).
#pragma once

#include <cstring>

#include "shared/shared.h"

// Whether `text` ends in `tail`, without regard to case.
inline bool R_EndsWithNoCase(const char* text, const char* tail)
{
    const size_t n = std::strlen(text), m = std::strlen(tail);
    return n >= m && !Com_CompareNoCase(text + n - m, tail);
}
