// Structured log: areas, levels, the record ring, the log file and the console sink.
// Every print and every event of the engine becomes a record here.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "shared/log_levels.h"   // log_area_t, log_level_t

enum log_flags_t : unsigned {
    LOG_FLAG_CHAT = 1,
    LOG_FLAG_HIGHLIGHT = 2,
    LOG_FLAG_EVENT = 4,
    LOG_FLAG_FORCE = 8,
    LOG_FLAG_OBITUARY = 16,
};

constexpr int LOG_RING_RECORDS = 16384;
constexpr int LOG_RING_TEXT = 1048576;        // bytes of record text kept
constexpr int LOG_MAX_LINE = 4095;            // characters of one printed line or event
constexpr int LOG_MAX_FILE_LINE = 4351;       // bytes of one file line, newline included
constexpr int LOG_MAX_QUOTED = 1024;          // bytes of a Log_QuoteText result, terminator included
constexpr int LOG_MAX_PATH = 128;             // the log file's path, terminator included
constexpr int LOG_FILE_BUFFER = 65536;

// Per area, the highest level any destination accepts; tested before formatting.
extern unsigned char log_gate[LOG_AREA_COUNT];
// The three level tables the gate is built from: file (log_level), console (con_loglevel)
// and ring (log_keep).
extern unsigned char log_file_levels[LOG_AREA_COUNT];
extern unsigned char log_console_levels[LOG_AREA_COUNT];
extern unsigned char log_keep_levels[LOG_AREA_COUNT];

inline bool Log_Passes(int area, int level)
{
    if (area < 0 || area >= LOG_AREA_COUNT) area = LOG_AREA_CORE;
    return level <= log_gate[area];
}

// Console sink: (area, level, flags, text, record index); set by the client console.
using log_sink_fn = void (*)(int area, int level, unsigned flags, const char* text, unsigned index);
extern log_sink_fn log_console_sink;

const char* Log_AreaName(int area);     // "core" for an area out of range
const char* Log_LevelName(int level);   // "trace" above, "off" below the range

void Log_Init();
bool Log_IsInitialised();
void Log_AddPrint(int area, int level, unsigned flags, const char* text);
void Log_EventV(int area, int level, unsigned flags, const char* name, const char* format, va_list args);
void Log_Event(int area, int level, const char* name, const char* format, ...) __attribute__((format(printf, 4, 5)));
void Log_ForcedEvent(const char* name, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Level specifications ("info,render=debug,net=off"): 1 on success, 0 on a bad one.
int Log_ParseLevels(const char* setting, unsigned char table[LOG_AREA_COUNT]);
// Parses the named cvar's value into table; a bad value is warned about and the fallback used.
void Log_ApplyLevels(const char* cvar_name, const char* fallback, unsigned char table[LOG_AREA_COUNT]);
// The same for a given value (the cvar's name only names it in the warning).
void Log_ApplyLevelText(const char* cvar_name, const char* value, const char* fallback,
                        unsigned char table[LOG_AREA_COUNT]);
void Log_UpdateGate();
void Log_ReadConsoleLevels();
// End-of-frame re-application of changed log cvars (log_file, log_level, log_keep,
// con_loglevel, developer, verbose). Returns true when the console levels were applied
// again, so the console rebuilds its text from the ring.
bool Log_ReapplySettings();

// Opens the file log_file names (under the game folder unless absolute).
void Log_OpenFile();
// Opens the log file at a host path: header line, replay of the kept records.
void Log_OpenPath(const char* path);
void Log_CloseFile();
void Log_CloseFileLocked();
void Log_FlushFile();
bool Log_FileIsOpen();
const char* Log_FilePath();   // "" when no file is open

// The re-entrant lock guarding the ring and the file.
void Log_Lock();
void Log_Unlock();
bool Log_TryLock();

double Log_Seconds();
int Log_GetFrame();
void Log_AdvanceFrame();
const char* Log_QuoteText(const char* text);
// One file line into buffer (at least LOG_MAX_FILE_LINE + 1 bytes); returns its length.
int Log_FormatLine(int frame, int area, int level, unsigned flags, const char* text, char* buffer, double time);
// Counts of records per level (the start-up record reports warnings and errors).
unsigned Log_CountAtLevel(int level);
unsigned Log_RecordCount();

// Reading the ring.
struct log_record_copy_t {
    unsigned index;
    double time;
    int frame;
    int ms;
    int level;
    int area;
    unsigned flags;
    int length;    // at most LOG_MAX_LINE
    char* text;    // the caller's buffer, terminated
};
unsigned Log_OldestRecord();
// Fills out (text into text_buffer, LOG_MAX_LINE + 1 bytes); 0 when the record is gone.
int Log_GetRecord(unsigned index, log_record_copy_t* out, char* text_buffer);
// Copies up to size - 1 bytes of a record's text; returns the count, -1 when it is gone.
int Log_CopyText(unsigned index, char* buffer, int size);
// Appends a record as is (no console, no masking), writing the file at once for errors and
// warnings. The caller holds the lock; safe inside a fault handler.
void Log_AppendLocked(int area, int level, unsigned flags, const char* text);
// Writes every kept record, oldest first, as file lines to fd. The caller holds the lock.
void Log_WriteRing(int fd);

// Secrets: values of password cvars never reach the ring, the file or the console in the
// clear. Masks, in place, every whole-word occurrence of a secret value in text.
bool Log_IsSecretName(const char* name);
void Log_MaskSecrets(char* text, int size);

// Start-up records: the process, the system, the compatibility layer and the program module.
void Log_FileSha256(const char* path, char out[65]);
const char* Log_ShimDllList();
// A module record for the loaded module holding address (the program itself when null).
void Log_ModuleRecord(const char* name, const void* address_or_null);
void Log_StartupRecords();
// The program's command line as one text, with the values of password settings masked.
void Log_MaskedCommandLine(char* out, int size);
// Joins arguments with spaces, the value after any argument naming a password masked.
void Log_JoinMaskedArgs(const char* const* args, int count, char* out, int size);
