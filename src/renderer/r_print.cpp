// The renderer's prints and errors through the engine's services, with the log-area rules:
// a print in a named area goes through the channel print when the engine has one, and log
// text is formatted only when the engine records its area at that level.
#include <cstdio>

#include "renderer/r_local.h"

namespace {
constexpr int R_MESSAGE = 1024;   // at most 1023 characters
}

void R_FatalError(const char* format, ...)
{
    char text[R_MESSAGE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ri.VID_RefError(ERR_FATAL, "%s", text);
    __builtin_unreachable();   // the engine's error service does not return
}

void R_Print(const char* format, ...)
{
    char text[R_MESSAGE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ri.VID_RefPrint(PRINT_ALL, "%s", text);
}

void R_PrintArea(int area, int kind, const char* format, ...)
{
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (ri.VID_RefPrintChannel)
        ri.VID_RefPrintChannel(area, kind, "%s", text);
    else
        ri.VID_RefPrint(kind, "%s", text);
}

bool R_LogWanted(int area, int level)
{
    if (!ri.area_levels) return false;
    if (area < 0 || area >= LOG_AREA_COUNT) area = LOG_AREA_RENDER;
    return ri.area_levels[area] >= level;
}

void R_LogText(int area, int level, const char* format, ...)
{
    if (!R_LogWanted(area, level)) return;
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ri.VID_RefLogText(area, level, "%s", text);
}
