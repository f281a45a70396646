// Guard around the engine interface: wrappers over six import services (prints, the fatal
// error, cvar lookups, adding and removing commands) and stage wrappers over ten export
// slots, so the session record always says what the renderer is doing. Console commands
// run through 48 fixed stubs that record the command being run.
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

#include "renderer/r_local.h"
#include "shared/shared.h"

guard_session_t guard_session;

namespace {

constexpr int GUARD_SLOTS = 48;
constexpr int GUARD_NAME = 40;     // a name of 40 characters or more runs unguarded
constexpr int GUARD_CVARS = 640;

struct guard_slot_t {
    char name[GUARD_NAME];
    cmd_handler_fn handler;
};

// The engine's services the wrappers call.
struct {
    decltype(ref_import_t::VID_RefPrint) print;
    decltype(ref_import_t::VID_RefPrintChannel) print_channel;
    decltype(ref_import_t::VID_RefError) error;
    decltype(ref_import_t::Cvar_FindOrCreate) cvar_get;
    decltype(ref_import_t::Cmd_AddCommand) add_command;
    decltype(ref_import_t::Cmd_RemoveCommand) remove_command;
} saved;

guard_slot_t slots[GUARD_SLOTS];
cvar_t* remembered_cvars[GUARD_CVARS];
int remembered_count;
ref_export_t inner;   // the table with the timing wrappers, called by the stage wrappers

void Copy(char* out, size_t size, const char* text) { std::snprintf(out, size, "%s", text ? text : ""); }

void SetStage(const char* stage)
{
    Copy(guard_session.previous_stage, sizeof guard_session.previous_stage, guard_session.stage);
    Copy(guard_session.stage, sizeof guard_session.stage, stage);
}

void Guard_RunCommand(int i)
{
    char kept[sizeof guard_session.stage];
    Copy(kept, sizeof kept, guard_session.stage);
    SetStage("console command");
    Copy(guard_session.command, sizeof guard_session.command, slots[i].name);
    if (slots[i].handler) slots[i].handler();
    Copy(guard_session.stage, sizeof guard_session.stage, kept);
}

template <int I>
void Stub() { Guard_RunCommand(I); }

template <int... I>
constexpr std::array<cmd_handler_fn, sizeof...(I)> MakeStubs(std::integer_sequence<int, I...>)
{
    return {&Stub<I>...};
}
constexpr auto stubs = MakeStubs(std::make_integer_sequence<int, GUARD_SLOTS>{});

bool probe_reached;
void Probe() { probe_reached = true; }

// Import wrappers.

void Guard_ConPrintf(int kind, const char* format, ...)
{
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    saved.print(kind, "%s", text);
}

void Guard_PrintChannel(int area, int kind, const char* format, ...)
{
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    saved.print_channel(area, kind, "%s", text);
}

void Guard_SysError(int code, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Copy(guard_session.last_error, sizeof guard_session.last_error, text);
    saved.error(code, "%s", text);
}

cvar_t* Guard_CvarGet(const char* name, const char* default_value, int flags)
{
    cvar_t* var = saved.cvar_get(name, default_value, flags);
    if (!var) return var;
    for (int i = 0; i < remembered_count; i++)
        if (remembered_cvars[i] == var) return var;
    if (remembered_count < GUARD_CVARS) remembered_cvars[remembered_count++] = var;
    return var;
}

void Guard_AddCommand(const char* name, cmd_handler_fn handler)
{
    int slot = -1;
    for (int i = 0; i < GUARD_SLOTS && slot < 0; i++)
        if (slots[i].handler && !Com_CompareNoCase(slots[i].name, name)) slot = i;
    for (int i = 0; i < GUARD_SLOTS && slot < 0; i++)
        if (!slots[i].handler) slot = i;
    if (slot < 0 || std::strlen(name) >= GUARD_NAME) {
        saved.add_command(name, handler);   // runs unguarded
        return;
    }
    Copy(slots[slot].name, sizeof slots[slot].name, name);
    slots[slot].handler = handler;
    saved.add_command(name, stubs[slot]);
}

void Guard_RemoveCommand(const char* name)
{
    for (auto& slot : slots)
        if (slot.handler && !Com_CompareNoCase(slot.name, name)) slot = {};
    saved.remove_command(name);
}

// Export stage wrappers.

int Guard_Init(void* instance, void* window_proc)
{
    SetStage("start-up");
    const int result = inner.R_Init(instance, window_proc);
    SetStage(result == 1 ? "menu or console" : "start-up failed");
    return result;
}

void Guard_Shutdown()
{
    SetStage("shutdown");
    inner.R_Shutdown();
}

void Guard_MapRegistrationStart(const char* map)
{
    SetStage("loading the map");
    Copy(guard_session.map, sizeof guard_session.map, map);
    inner.R_MapRegistrationStart(map);
    SetStage("loading models and images");
}

rmodel_t* Guard_MapRegistrationModel(const char* name)
{
    char kept[sizeof guard_session.stage];
    Copy(kept, sizeof kept, guard_session.stage);
    SetStage("loading a model");
    Copy(guard_session.asset, sizeof guard_session.asset, name);
    rmodel_t* model = inner.R_MapRegistrationModel(name);
    SetStage(kept);
    return model;
}

image_t* Guard_FindSkin(const char* name)
{
    Copy(guard_session.asset, sizeof guard_session.asset, name);
    return inner.R_FindSkin(name);
}

image_t* Guard_LookupPic(const char* name)
{
    Copy(guard_session.asset, sizeof guard_session.asset, name);
    return inner.Draw_LookupPic(name);
}

void Guard_MapRegistrationEnd()
{
    SetStage("ending registration");
    inner.R_MapRegistrationEnd();
    SetStage("in game");
}

void Guard_RenderRefdef(const refdef_t* view)
{
    char kept[sizeof guard_session.stage];
    Copy(kept, sizeof kept, guard_session.stage);
    SetStage(view && (view->rdflags & VIEW_MODEL_ONLY) ? "drawing a model view" : "drawing the world");
    inner.R_RenderRefdef(view);
    SetStage(kept);
}

void Guard_BeginFrame(float separation)
{
    guard_session.frames++;
    inner.R_BeginFrame(separation);
}

void Guard_EndFrame() { inner.GLimp_EndFrame(); }

}  // namespace

void Guard_WrapImports()
{
    saved.print = ri.VID_RefPrint;
    ri.VID_RefPrint = Guard_ConPrintf;
    saved.print_channel = ri.VID_RefPrintChannel;
    if (ri.VID_RefPrintChannel) ri.VID_RefPrintChannel = Guard_PrintChannel;
    saved.error = ri.VID_RefError;
    ri.VID_RefError = Guard_SysError;
    saved.cvar_get = ri.Cvar_FindOrCreate;
    ri.Cvar_FindOrCreate = Guard_CvarGet;
    saved.add_command = ri.Cmd_AddCommand;
    ri.Cmd_AddCommand = Guard_AddCommand;
    saved.remove_command = ri.Cmd_RemoveCommand;
    ri.Cmd_RemoveCommand = Guard_RemoveCommand;

    remembered_count = 0;
    std::memset(slots, 0, sizeof slots);
    for (int i = 0; i < GUARD_SLOTS; i++) {
        slots[i].handler = Probe;
        probe_reached = false;
        stubs[i]();
        slots[i] = {};
        if (!probe_reached) saved.print(PRINT_ALL, "ref_gl: command stub %d does not reach its slot\n", i);
    }
    guard_session.stage[0] = guard_session.command[0] = '\0';
    Copy(guard_session.host, sizeof guard_session.host,
         r_classic_binding ? "retail engine (GetRefAPI)" : "extended engine (GetRefAPIEx)");
}

void Guard_WrapExports(ref_export_t* table)
{
    inner = *table;
    table->R_Init = Guard_Init;
    table->R_Shutdown = Guard_Shutdown;
    table->R_MapRegistrationStart = Guard_MapRegistrationStart;
    table->R_MapRegistrationModel = Guard_MapRegistrationModel;
    table->R_FindSkin = Guard_FindSkin;
    table->Draw_LookupPic = Guard_LookupPic;
    table->R_MapRegistrationEnd = Guard_MapRegistrationEnd;
    table->R_RenderRefdef = Guard_RenderRefdef;
    table->R_BeginFrame = Guard_BeginFrame;
    table->GLimp_EndFrame = Guard_EndFrame;
}
