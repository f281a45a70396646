// Guard around the engine interface: wrappers over six import services (prints, the fatal
// error, cvar lookups, adding and removing commands) and stage wrappers over ten export
// slots, so the session record always says what the renderer is doing. Console commands
// run through 48 fixed stubs that record the command being run. Also the report commands
// r_bugreport and r_crashtest.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <utility>

#include "renderer/report/r_report.h"
#include "renderer/gl/glimp.h"
#include "renderer/image/r_image_table.h"
#include "renderer/models/r_model.h"
#include "renderer/r_frame.h"
#include "renderer/r_local.h"
#include "renderer/screen/r_shot.h"
#include "shared/shared.h"

namespace {

constexpr int GUARD_SLOTS = 48;
constexpr int GUARD_NAME = 40;     // a name of 40 characters or more runs unguarded
constexpr int GUARD_CVARS = 640;

// Slot i belongs to stub i. A null handler marks the slot as free, whatever its name holds.
struct guard_slot_t {
    char name[GUARD_NAME];
    cmd_handler_fn handler;
};

// The engine's services the wrappers call.
struct {
    // Filled by Guard_WrapImports before it puts the wrappers in their place. The wrappers must
    // call through here, because the entries in ri then lead back to the wrappers.
    decltype(ref_import_t::VID_RefPrint) print;
    decltype(ref_import_t::VID_RefPrintChannel) print_channel;
    decltype(ref_import_t::VID_RefError) error;
    decltype(ref_import_t::Cvar_FindOrCreate) cvar_get;
    decltype(ref_import_t::Cmd_AddCommand) add_command;
    decltype(ref_import_t::Cmd_RemoveCommand) remove_command;
} saved;

guard_slot_t slots[GUARD_SLOTS];
// The distinct cvars seen by Guard_CvarGet, kept as pointers so that r_bugreport writes their
// values as they are at that moment.
cvar_t* remembered_cvars[GUARD_CVARS];
int remembered_count;
ref_export_t inner;   // the table with the timing wrappers, called by the stage wrappers

// One level of history, as large as the stage itself so that no name is cut. Each SetStage
// overwrites it.
char previous_stage[sizeof reportsession_t::stage];
bool screenshot_wanted;
char screenshot_folder[REP_PATH + 64];

// Copies what fits, always ended.
void Copy(char* out, size_t size, const char* text)
{
    // A null text gives an empty string, and a size of 0 writes nothing at all. With size 4,
    // "abcdef" becomes "abc" and its end mark.
    if (!size) return;
    size_t n = 0;
    if (text)
        for (; n + 1 < size && text[n]; n++) out[n] = text[n];
    out[n] = '\0';
}

// To go back to an earlier stage, pass a separate copy and not previous_stage itself: the first
// line below overwrites that buffer with the current stage, so the second would only copy the
// current stage onto itself.
void SetStage(const char* stage)
{
    Copy(previous_stage, sizeof previous_stage, rep_session->stage);
    Copy(rep_session->stage, sizeof rep_session->stage, stage);
}

void Guard_RunCommand(int i)
{
    Rep_CheckCrashCapture();
    SetStage("console command");
    // A local copy, since the handler may reach other wrappers that call SetStage and replace
    // previous_stage.
    char kept[sizeof previous_stage];
    Copy(kept, sizeof kept, previous_stage);
    Copy(rep_session->command, sizeof rep_session->command, slots[i].name);
    Draw_EndCharRun();   // a command may draw or read back: it sees the usual 2D state
    if (slots[i].handler) slots[i].handler();
    // Written directly and not through SetStage, so previous_stage is not set to "console
    // command". A command run while "in game" sees "in game" from Guard_PreviousStage, unless a
    // nested wrapper changed it.
    Copy(rep_session->stage, sizeof rep_session->stage, kept);
}

// A command handler takes no argument and cannot be told which command was typed, so each slot
// needs a function of its own with the index built in.
template <int I>
void Stub() { Guard_RunCommand(I); }

template <int... I>
constexpr std::array<cmd_handler_fn, sizeof...(I)> MakeStubs(std::integer_sequence<int, I...>)
{
    // Expands to &Stub<0>, &Stub<1> and so on up to &Stub<47>, so the position in the array equals
    // the slot index.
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
    Rep_NoteConsoleLine(text);
    // The text is already formatted. It goes on as an argument of "%s" because a percent sign in
    // it would otherwise be read as a format again. Text past 4095 characters is cut.
    saved.print(kind, "%s", text);
}

void Guard_PrintChannel(int area, int kind, const char* format, ...)
{
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Rep_NoteConsoleLine(text);
    saved.print_channel(area, kind, "%s", text);
}

void Guard_SysError(int code, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Recorded for every error code; the report folder below is made only for ERR_FATAL.
    Copy(rep_session->last_error, sizeof rep_session->last_error, text);
    Rep_NoteConsoleLine("error: ");
    Rep_NoteConsoleLine(text);
    Rep_NoteConsoleLine("\n");
    char name[64], folder[REP_PATH + 64];
    if (code == ERR_FATAL && rep_ready && rep_folder[0] && Rep_MakeFolder("error", name, sizeof name, folder, sizeof folder)) {
        Rep_Clear();
        Rep_Printf("dv-refgl report: a fatal error ended the game\r\n\r\n");
        Rep_Printf("error      %s\r\n", text);
        Rep_Printf("\r\nstack at the error (code addresses, newest first; * = renderer):\r\n");
        // The stack walk starts at this function's own frame, so the callers that led to the error
        // are still on the stack and can be listed.
        const uintptr_t sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
        Rep_StackText(0, sp, Rep_StackEnd(sp), rep_stack_buffer, sizeof rep_stack_buffer);
        Rep_AppendText(rep_stack_buffer, std::strlen(rep_stack_buffer));
        Rep_Printf("\r\n");
        Rep_WriteHeader(*rep_session);
        // 16 more than the folder's buffer is enough: "/report.txt" takes 11 characters.
        char path[sizeof folder + 16];
        std::snprintf(path, sizeof path, "%s/report.txt", folder);
        size_t length = 0;
        const char* report = Rep_Text(&length);
        Rep_WriteFile(path, report, length);
    }
    // Comes last, so the session record and the report are complete before the engine acts on the
    // error.
    saved.error(code, "%s", text);
}

cvar_t* Guard_CvarGet(const char* name, const char* default_value, int flags)
{
    cvar_t* var = saved.cvar_get(name, default_value, flags);
    if (!var) return var;
    // Asking again for the same cvar returns the same pointer, which is listed once. When all 640
    // places are taken the cvar still works but is left out of the report's list.
    for (int i = 0; i < remembered_count; i++)
        if (remembered_cvars[i] == var) return var;
    if (remembered_count < GUARD_CVARS) remembered_cvars[remembered_count++] = var;
    return var;
}

void Guard_AddCommand(const char* name, cmd_handler_fn handler)
{
    int slot = -1;
    // A name already held, in any case of letters, keeps its slot and gets the new handler. Only
    // when none matches does the second loop take the first free slot.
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
    // Frees the slot for a later command. A command that ran unguarded has no slot, so the
    // engine's removal below is called either way.
    for (auto& slot : slots)
        if (slot.handler && !Com_CompareNoCase(slot.name, name)) slot = {};
    saved.remove_command(name);
}

// Export stage wrappers.

int Guard_Init(void* instance, void* window_proc)
{
    SetStage("start-up");
    const int result = inner.R_Init(instance, window_proc);
    // Only a result of 1 counts as a successful start; the value itself is passed on unchanged.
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
    Rep_CheckCrashCapture();
    SetStage("loading the map");
    Copy(rep_session->map, sizeof rep_session->map, map);
    Rep_RefreshModules();   // plug-ins and drivers loaded since are named in reports
    inner.R_MapRegistrationStart(map);
    SetStage("loading models and images");
}

rmodel_t* Guard_MapRegistrationModel(const char* name)
{
    SetStage("loading a model");
    // Loading can happen in more than one stage, so the one found here is put back afterwards
    // instead of a fixed name.
    char kept[sizeof previous_stage];
    Copy(kept, sizeof kept, previous_stage);
    Rep_NoteAsset(name);
    rmodel_t* model = inner.R_MapRegistrationModel(name);
    SetStage(kept);
    return model;
}

image_t* Guard_FindSkin(const char* name)
{
    // Notes the name without touching the stage, so a report shows the asset together with
    // whatever stage asked for it.
    Rep_NoteAsset(name);
    return inner.R_FindSkin(name);
}

image_t* Guard_LookupPic(const char* name)
{
    Rep_NoteAsset(name);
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
    // A null view is tested only to choose the stage name; it is still handed on to the renderer.
    SetStage(view && (view->rdflags & VIEW_MODEL_ONLY) ? "drawing a model view" : "drawing the world");
    char kept[sizeof previous_stage];
    Copy(kept, sizeof kept, previous_stage);
    inner.R_RenderRefdef(view);
    SetStage(kept);
}

void Guard_BeginFrame(float separation)
{
    rep_session->frames++;
    // The engine puts its own fault handlers back after a renderer start; ours go in front
    // again (here, at a map and before a renderer command), handing every fault on to it.
    Rep_CheckCrashCapture();
    inner.R_BeginFrame(separation);
}

void Guard_EndFrame()
{
    // Runs before GLimp_EndFrame, because the back buffer's content is undefined once the buffers
    // are swapped.
    if (screenshot_wanted) {
        // Cleared before the attempt, so a failed allocation is not tried again on each following
        // frame.
        screenshot_wanted = false;
        const int width = glimp.width, height = glimp.height;
        if (width > 0 && height > 0) {
            if (auto* pixels = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(width) * height * 3))) {
                // Rows must be packed without padding to match the buffer of width * height * 3.
                // At width 1366 a row is 4098 bytes; the default alignment of 4 would make it 4100
                // and write past the end.
                gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
                gl.glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels);
                char path[sizeof screenshot_folder + 32];
                std::snprintf(path, sizeof path, "%s/screenshot.tga", screenshot_folder);
                R_WriteImageFile(path, pixels, width, height, 1, IMAGE_TGA, 0);
                std::free(pixels);
            }
        }
    }
    inner.GLimp_EndFrame();
}

void WriteLines(const char* path, const std::string& text)
{
    if (FILE* f = std::fopen(path, "w")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

// Ends the game on purpose so that the reports can be seen. Kept out of line so the fault
// lies in the renderer's own code.
__attribute__((noinline, no_sanitize("address", "undefined"))) void WriteToNull()
{
    // The pointer itself is volatile too, so the compiler cannot assume its value is null and drop
    // or replace the store.
    volatile int* volatile target = nullptr;
    *target = 1;
}

__attribute__((noinline, no_sanitize("address", "undefined"))) int Overflow(int depth)
{
    static volatile bool deeper = true;   // never cleared: the stack runs out first
    // Volatile, so each call really uses its 4096 bytes: a stack of 8 MiB is used up within about
    // 2048 calls.
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (!deeper) return frame[0];
    // Adding frame[0] after the call returns keeps this from being a tail call, which could be
    // turned into a loop that uses no more stack.
    return Overflow(depth + 1) + frame[0];
}

void DriverFault()
{
    // A pixel read into memory that cannot be written faults inside the driver.
    void* page = mmap(nullptr, 64 * 64 * 4, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return;
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.glReadPixels(0, 0, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE, page);
    // Waits for the read to complete, so the memory is not unmapped while it is still pending.
    gl.glFinish();
    munmap(page, 64 * 64 * 4);
}

}  // namespace

const char* Guard_PreviousStage() { return previous_stage; }

// Needs rep_session in place, since the stubs tried below write to it, and ri holding the engine's
// own functions. A second call on the same ri would save the wrappers as the originals, and they
// would then call themselves.
void Guard_WrapImports()
{
    saved.print = ri.VID_RefPrint;
    ri.VID_RefPrint = Guard_ConPrintf;
    saved.print_channel = ri.VID_RefPrintChannel;
    // The channel print may be absent. The entry then stays null, so callers can still test for
    // it.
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
        // Tries each stub with only its own slot filled. A stub that led to another index would
        // find no handler there, and probe_reached would stay false.
        slots[i].handler = Probe;
        probe_reached = false;
        stubs[i]();
        slots[i] = {};
        if (!probe_reached) saved.print(PRINT_ALL, "ref_gl: command stub %d does not reach its slot\n", i);
    }
    rep_session->stage[0] = rep_session->command[0] = '\0';
    Copy(rep_session->host, sizeof rep_session->host,
         r_classic_binding ? "retail engine (GetRefAPI)" : "extended engine (GetRefAPIEx)");
}

void Guard_WrapExports(ref_export_t* table)
{
    // Copied before the slots are replaced. Wrapping the same table twice would put the wrappers
    // into inner and make them call themselves.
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

void R_BugReport_f()
{
    char name[64], folder[REP_PATH + 64];
    if (!rep_folder[0] || !Rep_MakeFolder("bug", name, sizeof name, folder, sizeof folder)) {
        ri.VID_RefPrint(PRINT_ALL, "r_bugreport: cannot create a report folder\n");
        return;
    }
    Rep_Clear();
    Rep_Printf("dv-refgl problem report (r_bugreport)\r\n\r\n");
    const int count = ri.Cmd_ArgCount();
    if (count > 1) {
        Rep_Printf("note      ");
        for (int i = 1; i < count; i++) Rep_Printf(" %s", ri.Cmd_ArgAt(i));
        Rep_Printf("\r\n");
    }
    Rep_Printf("video      %d x %d\r\n", glimp.width, glimp.height);
    Rep_WriteHeader(*rep_session);
    char path[sizeof folder + 32];
    std::snprintf(path, sizeof path, "%s/report.txt", folder);
    size_t length = 0;
    const char* report = Rep_Text(&length);
    Rep_WriteFile(path, report, length);

    std::string text;
    for (int i = 0; i < remembered_count; i++)
        text += std::string(remembered_cvars[i]->name) + " \"" + remembered_cvars[i]->string + "\"\n";
    std::snprintf(path, sizeof path, "%s/cvars.txt", folder);
    WriteLines(path, text);
    text.clear();
    // The lambda captures nothing, so it can serve as a plain callback; the string to append to
    // travels through the void pointer.
    Mod_ForEachName([](const char* model, void* out) { *static_cast<std::string*>(out) += std::string(model) + "\n"; },
                    &text);
    std::snprintf(path, sizeof path, "%s/models.txt", folder);
    WriteLines(path, text);
    text.clear();
    for (int i = 0; i < r_images.used; i++) {
        const image_t& image = r_images.table[i];
        if (!image.name[0]) continue;
        char line[sizeof image.name + 32];
        std::snprintf(line, sizeof line, "%s %dx%d\n", image.name, image.width, image.height);
        text += line;
    }
    std::snprintf(path, sizeof path, "%s/images.txt", folder);
    WriteLines(path, text);

    // The picture is taken by the next Guard_EndFrame, after this function's folder buffer is
    // gone, so the path is copied. The message below therefore appears before the screenshot
    // exists.
    Copy(screenshot_folder, sizeof screenshot_folder, folder);
    screenshot_wanted = true;
    ri.VID_RefPrint(PRINT_ALL, "Problem report written to %s/%s\n", rep_folder, name);
}

void R_CrashTest_f()
{
    const char* mode = ri.Cmd_ArgCount() > 1 ? ri.Cmd_ArgAt(1) : "";
    if (!std::strcmp(mode, "null")) {
        WriteToNull();
    } else if (!std::strcmp(mode, "driver")) {
        DriverFault();
    } else if (!std::strcmp(mode, "stack")) {
        Overflow(0);
    } else if (!std::strcmp(mode, "exit")) {
        // std::exit runs the exit handlers and static destructors, while _exit in the next mode
        // ends the process without them.
        std::exit(3);
    } else if (!std::strcmp(mode, "kill")) {
        _exit(4);
    } else if (!std::strcmp(mode, "error")) {
        // Goes through ri, so once the imports are wrapped it reaches Guard_SysError and writes a
        // real error report.
        ri.VID_RefError(ERR_FATAL, "r_crashtest: a fatal error on purpose");
    } else {
        ri.VID_RefPrint(PRINT_ALL, "usage: r_crashtest null|driver|stack|exit|kill|error\n  ends the game on purpose "
                                   "to check the problem reports (see dv-refgl-reports)\n");
    }
}
