// A test renderer library: binds as the build's case asks (extended table of a given size, a
// refusal, a classic table of a given version, a start that fails) and says through the
// engine's services what it was given, so the tests read the binding from the output.
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "shared/ref_api.h"

#ifndef REF_TAKES_FAULTS
#define REF_TAKES_FAULTS 0
#endif

namespace {

// Bound by GetRefAPIEx or GetRefAPI before the engine can reach any callback in the table. The
// extended path copies the whole import struct; the classic path fills in just the functions it is
// passed.
ref_import_t engine;
ref_export_t table;
bool classic_bound;

// A renderer that puts a fault handler of its own in front while it starts; "testref_fault"
// then faults on purpose.
void OwnFaultHandler(int)
{
    // Only write and _exit are called here, as both are async-signal-safe, unlike stdio or exit.
    // The count drops the string's terminating null, and the empty if consumes write's result.
    const char text[] = "test renderer fault handler\n";
    if (write(2, text, sizeof text - 1) < 0) {}
    _exit(3);
}
// If OwnFaultHandler is still installed when this runs, the process ends with status 3.
void Fault_f() { raise(SIGSEGV); }

int TestInit(void*, void* window_proc)
{
    if (REF_TAKES_FAULTS) {
        struct sigaction action {};
        action.sa_handler = OwnFaultHandler;
        sigemptyset(&action.sa_mask);
        sigaction(SIGSEGV, &action, nullptr);
        engine.Cmd_AddCommand("testref_fault", Fault_f);
    }
    engine.VID_RefPrint(PRINT_ALL, "test renderer start %s window_proc=%d\n", classic_bound ? "classic" : "extended",
                        window_proc ? 1 : 0);
    int width = 0, height = 0;
    // The window is sized only when the lookup of mode 3 succeeds, so the zeros above never reach
    // the engine.
    if (engine.VID_GetModeSize(&width, &height, 3)) engine.VID_SetWindowSize(width, height);
    return REF_INIT_RESULT;
}

void TestShutdown() { engine.VID_RefPrint(PRINT_ALL, "test renderer shutdown\n"); }
void TestBeginFrame(float) {}
void TestEndFrame() {}

void Fill(ref_export_t* t)
{
    // Entries not assigned below stay null.
    std::memset(t, 0, sizeof *t);
    t->version = REF_EXPORT_VERSION;
    t->R_Init = TestInit;
    t->R_Shutdown = TestShutdown;
    t->R_BeginFrame = TestBeginFrame;
    t->GLimp_EndFrame = TestEndFrame;
}

}  // namespace

extern "C" {

#if REF_EXTENDED
__attribute__((visibility("default"))) int GetRefAPIEx(ref_import_t* import, ref_export_t* exports)
{
    std::memcpy(&engine, import, sizeof engine);
    classic_bound = false;
    // This must print before exports is written, because exports->size still holds the caller's
    // room, which the reply overwrites.
    engine.VID_RefPrint(PRINT_ALL, "test renderer import size=%d version=%d flags=%d refdef=%d levels=%d area=%d\n",
                        import->size, import->version, import->capability_flags, import->refdef_size,
                        import->area_levels ? 1 : 0, exports->size);
    Fill(&table);
    table.size = REF_EX_SIZE;
    // The caller's room caps the copy, so a shorter table is not overrun. With room for 40 bytes
    // and a REF_EXPORT_SIZE of 100, 40 bytes are copied, yet exports->size still comes back as
    // REF_EX_SIZE.
    const int copied = exports->size < REF_EXPORT_SIZE ? exports->size : REF_EXPORT_SIZE;
    const int size = table.size;
    std::memcpy(exports, &table, copied);
    exports->size = size;
    return REF_EX_RESULT;
}
#endif

#if REF_CLASSIC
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
    // Clears whatever an earlier bind left, so import members that have no parameter here are
    // null.
    std::memset(&engine, 0, sizeof engine);
    engine.VID_RefError = error;
    engine.Cmd_AddCommand = add_command;
    engine.Cmd_RemoveCommand = remove_command;
    engine.Cmd_ArgCount = arg_count;
    engine.Cmd_ArgAt = arg_at;
    engine.Cbuf_ExecuteText = execute_text;
    engine.VID_RefPrint = print;
    engine.FS_ReadWhole = read_whole;
    engine.Z_Free = free_file;
    engine.FS_GameDirName = game_dir;
    engine.Cvar_FindOrCreate = cvar_get;
    engine.Cvar_SetString = cvar_set;
    engine.Cvar_SetNumber = cvar_set_number;
    engine.VID_GetModeSize = mode_size;
    engine.VID_BuildMenu = build_menu;
    engine.VID_SetWindowSize = window_size;
    engine.Com_GetServerState = server_state;
    classic_bound = true;
    Fill(&table);
    ref_classic_export_t classic;
    classic.api_version = REF_CLASSIC_VERSION;
    // Copies a run of REF_CLASSIC_ENTRIES pointers in one go, so from R_Init on both structs must
    // list the same entries in the same order without gaps. At 8 bytes a pointer, 10 entries would
    // be 80 bytes.
    std::memcpy(&classic.R_Init, &table.R_Init, REF_CLASSIC_ENTRIES * sizeof(void*));
    return classic;
}
#endif
}
