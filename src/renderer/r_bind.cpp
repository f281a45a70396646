// Renderer binding: the exported entry points GetRefAPIEx, GetRefAPI and GetRefVersion,
// the import copy with its fallbacks, and the export table both paths build.
#include <cstdio>
#include <cstring>

#include "renderer/r_entries.h"
#include "renderer/r_local.h"

// Both binding calls fill the shared import record ri, plug its gaps with local fallbacks, wrap
// the imports, and then build an export table in a local variable. That order matters: the
// fallbacks must be in place when Guard_WrapImports runs, and they print through ri themselves.
// GetRefAPIEx works with sized records and copies only what both sides know, while GetRefAPI takes
// loose function pointers and returns just the classic run of entries by value.
ref_import_t ri;
// True after GetRefAPI, false after an accepted GetRefAPIEx; a refused call leaves it as it was.
bool r_classic_binding;
// Taken after R_FillEntries but before the profiler and guard wrappers, so calls through it skip
// both layers yet still end a character run.
ref_export_t r_unwrapped_exports;

namespace {

// Every area at info when the engine offers no level array.
uint8_t fallback_levels[LOG_AREA_COUNT] = {
    LOG_LEVEL_INFO, LOG_LEVEL_INFO, LOG_LEVEL_INFO, LOG_LEVEL_INFO, LOG_LEVEL_INFO,
    LOG_LEVEL_INFO, LOG_LEVEL_INFO, LOG_LEVEL_INFO, LOG_LEVEL_INFO, LOG_LEVEL_INFO,
    LOG_LEVEL_INFO, LOG_LEVEL_INFO, LOG_LEVEL_INFO,
};

constexpr int FALLBACK_TEXT = 2048;

// Asks for the file with no buffer; a result of -1 stays -1, and anything else, a length of 0
// included, becomes 0.
int R_FileSourceFallback(const char* path)
{
    return ri.FS_ReadWhole(path, nullptr) == -1 ? -1 : 0;
}

// LOG_LEVEL_WARN itself still prints to everyone; only values above it become developer output.
int FallbackPrintKind(int level) { return level > LOG_LEVEL_WARN ? PRINT_DEVELOPER : PRINT_ALL; }

// The area is ignored. The message is formatted first, cut at 2047 characters, and then passed as
// a %s argument, so percent signs in it are not expanded again.
void R_LogEventFallback(int, int level, const char* event, const char* format, ...)
{
    char text[FALLBACK_TEXT];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ri.VID_RefPrint(FallbackPrintKind(level), "%s %s\n", event, text);
}

void R_LogTextFallback(int, int level, const char* format, ...)
{
    char text[FALLBACK_TEXT];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ri.VID_RefPrint(FallbackPrintKind(level), "%s", text);
}

// Binds the export table into a zeroed whole table and hands it to the phase wrappers.
void BuildWrappedTable(ref_export_t* table)
{
    // Slots that nothing fills stay null instead of holding stack contents.
    std::memset(table, 0, sizeof *table);
    R_BuildExportTable(table);
    // Runs after R_BuildExportTable has applied the profiler wrappers, so the guard is the outer
    // layer.
    Guard_WrapExports(table);
    table->version = REF_EXPORT_VERSION;
    table->reserved = 0;
}

}  // namespace

void R_InstallImportFallbacks()
{
    // The helper library compiled in reports through the engine's console.
    Shared_Print = [](const char* text) { ri.VID_RefPrint(PRINT_ALL, "%s", text); };
    if (!ri.FS_FileSource) ri.FS_FileSource = R_FileSourceFallback;
    // The level array and the two log services go together: one without the others is unusable.
    if (!ri.Log_Event || !ri.VID_RefLogText || !ri.area_levels) {
        ri.area_levels = fallback_levels;
        ri.Log_Event = R_LogEventFallback;
        ri.VID_RefLogText = R_LogTextFallback;
    }
    // Raises a zero or too small size to the classic one; a larger size is kept.
    if (ri.refdef_size < REFDEF_CLASSIC_SIZE) ri.refdef_size = REFDEF_CLASSIC_SIZE;
}

void R_EffectHook(const float*, float) {}

void R_BuildExportTable(ref_export_t* table)
{
    R_FillEntries(table);
    r_unwrapped_exports = *table;
    Prof_WrapExports(table);
}

extern "C" {

__attribute__((visibility("default"))) int GetRefAPIEx(ref_import_t* import, ref_export_t* exports)
{
    // The version must match exactly, while the sizes only have to reach a minimum. Refusal comes
    // before ri or the caller's table is touched.
    if (!import || !exports || import->version != REF_IMPORT_VERSION || import->size < REF_IMPORT_MIN_SIZE ||
        exports->size < REF_EXPORT_MIN_SIZE)
        return 0;

    r_classic_binding = false;
    // With an import of, say, 200 bytes against a REF_IMPORT_SIZE of 240, 200 are copied and the
    // last 40 stay zero, which the fallback code reads as absent.
    const int copied = import->size < REF_IMPORT_SIZE ? import->size : REF_IMPORT_SIZE;
    std::memset(&ri, 0, sizeof ri);
    std::memcpy(&ri, import, copied);
    ri.size = copied;
    R_InstallImportFallbacks();
    Guard_WrapImports();

    ref_export_t table;
    BuildWrappedTable(&table);
    const int area = exports->size < REF_EXPORT_SIZE ? exports->size : REF_EXPORT_SIZE;
    // Tells the caller how many bytes are valid; anything in its record past that stays untouched.
    table.size = area;
    std::memcpy(exports, &table, area);
    return 1;
}

__attribute__((visibility("default"))) ref_classic_export_t GetRefAPI(
    decltype(ref_import_t::VID_RefError) error, decltype(ref_import_t::Cmd_AddCommand) add_command,
    decltype(ref_import_t::Cmd_RemoveCommand) remove_command, decltype(ref_import_t::Cmd_ArgCount) arg_count,
    decltype(ref_import_t::Cmd_ArgAt) arg_at, decltype(ref_import_t::Cbuf_ExecuteText) execute_text,
    decltype(ref_import_t::VID_RefPrint) print, decltype(ref_import_t::FS_ReadWhole) read_whole,
    decltype(ref_import_t::Z_Free) free_file, decltype(ref_import_t::FS_GameDirName) game_dir,
    decltype(ref_import_t::Cvar_FindOrCreate) cvar_get, decltype(ref_import_t::Cvar_SetString) cvar_set,
    decltype(ref_import_t::Cvar_SetNumber) cvar_set_number, decltype(ref_import_t::VID_GetModeSize) mode_size,
    decltype(ref_import_t::VID_BuildMenu) build_menu, decltype(ref_import_t::VID_SetWindowSize) window_size,
    decltype(ref_import_t::Com_GetServerState) server_state)
{
    r_classic_binding = true;
    std::memset(&ri, 0, sizeof ri);
    ri.VID_RefError = error;
    ri.Cmd_AddCommand = add_command;
    ri.Cmd_RemoveCommand = remove_command;
    ri.Cmd_ArgCount = arg_count;
    ri.Cmd_ArgAt = arg_at;
    ri.Cbuf_ExecuteText = execute_text;
    ri.VID_RefPrint = print;
    ri.FS_ReadWhole = read_whole;
    ri.Z_Free = free_file;
    ri.FS_GameDirName = game_dir;
    ri.Cvar_FindOrCreate = cvar_get;
    ri.Cvar_SetString = cvar_set;
    ri.Cvar_SetNumber = cvar_set_number;
    ri.VID_GetModeSize = mode_size;
    ri.VID_BuildMenu = build_menu;
    ri.VID_SetWindowSize = window_size;
    ri.Com_GetServerState = server_state;
    ri.size = REF_IMPORT_MIN_SIZE;
    ri.refdef_size = REFDEF_CLASSIC_SIZE;
    R_InstallImportFallbacks();
    Guard_WrapImports();

    ref_export_t table;
    BuildWrappedTable(&table);
    ref_classic_export_t classic;
    classic.api_version = REF_API_VERSION;
    // The classic entries are the extended table's R_Init .. R_EffectHook, in order.
    static_assert(offsetof(ref_export_t, R_Set2DScale) - offsetof(ref_export_t, R_Init) ==
                  sizeof(ref_classic_export_t) - offsetof(ref_classic_export_t, R_Init));
    // The static_assert compares only the span, not the order, so swapping two slots in one of the
    // structs would still compile and bind the wrong functions.
    std::memcpy(&classic.R_Init, &table.R_Init, REF_CLASSIC_ENTRIES * sizeof(void*));
    return classic;
}

// Needs no earlier binding, and name may be null when only the number is wanted.
__attribute__((visibility("default"))) int GetRefVersion(const char** name)
{
    if (name) *name = REF_VERSION_TEXT;
    return REF_VERSION_NUMBER;
}

}  // extern "C"
