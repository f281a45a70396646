// Structured log: areas, levels, the record ring, the log file and the console sink.
// Every print and every event of the engine becomes a record here.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

enum log_area_t : int {
    LOG_AREA_CORE = 0,
    LOG_AREA_FS,
    LOG_AREA_NET,
    LOG_AREA_SERVER,
    LOG_AREA_CLIENT,
    LOG_AREA_GAME,
    LOG_AREA_SOUND,
    LOG_AREA_INPUT,
    LOG_AREA_VIDEO,
    LOG_AREA_RENDER,
    LOG_AREA_MODEL,
    LOG_AREA_MAP,
    LOG_AREA_PERF,
    LOG_AREA_COUNT   // an area number at or above this counts as core
};

enum log_level_t : int {
    LOG_LEVEL_OFF = 0,
    LOG_LEVEL_ERROR = 1,
    LOG_LEVEL_WARN = 2,
    LOG_LEVEL_INFO = 3,
    LOG_LEVEL_DEBUG = 4,
    LOG_LEVEL_TRACE = 5,
};

enum log_flags_t : unsigned {
    LOG_FLAG_CHAT = 1,
    LOG_FLAG_HIGHLIGHT = 2,
    LOG_FLAG_EVENT = 4,
    LOG_FLAG_FORCE = 8,
    LOG_FLAG_OBITUARY = 16,
};

// Per area, the highest level any destination accepts; tested before formatting.
extern unsigned char log_gate[LOG_AREA_COUNT];

inline bool Log_Passes(int area, int level)
{
    if (area < 0 || area >= LOG_AREA_COUNT) area = LOG_AREA_CORE;
    return level <= log_gate[area];
}

// Console sink: (area, level, flags, text, record index); set by the client console.
using log_sink_fn = void (*)(int area, int level, unsigned flags, const char* text, unsigned index);
extern log_sink_fn log_console_sink;

void Log_Init();
void Log_AddPrint(int area, int level, unsigned flags, const char* text);
void Log_EventV(int area, int level, unsigned flags, const char* name, const char* format, va_list args);
void Log_Event(int area, int level, const char* name, const char* format, ...) __attribute__((format(printf, 4, 5)));
void Log_ForcedEvent(const char* name, const char* format, ...) __attribute__((format(printf, 2, 3)));
int Log_ParseLevels(const char* spec, unsigned char table[LOG_AREA_COUNT]);
void Log_UpdateGate();
void Log_ReadConsoleLevels();
void Log_OpenFile();
void Log_CloseFile();
void Log_FlushFile();
double Log_Seconds();
int Log_GetFrame();
void Log_AdvanceFrame();
const char* Log_QuoteText(const char* text);
// Counts of printed lines per level (the start-up record reports warnings and errors).
unsigned Log_CountAtLevel(int level);
