/*
 * Fakes an engine for a renderer running in a benchmark program. A caller first fills the file
 * table, then StartRenderer hands the renderer a table of the functions below and initialises it;
 * the renderer's later calls come back here for cvars and file contents. Cvars, files and log
 * levels are globals of the process, so they outlast a single start. Services a benchmark has no
 * use for are empty stubs or return fixed values.
 */
#include "bench/support/ref_bench_host.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "shared/log_levels.h"
#include "tools/lib/pic_writer.h"
#include "tools/lib/wall_pics.h"

namespace benchhost {

std::map<std::string, std::vector<uint8_t>> files;

namespace {

// Owns the text that var.name and var.string point into, so var is usable only while this entry
// lives.
struct BenchCvar {
    cvar_t var{};
    std::string name, string;
};
std::map<std::string, std::unique_ptr<BenchCvar>> cvars;
uint8_t levels[LOG_AREA_COUNT];

cvar_t* CvarGet(const char* name, const char* value, int flags)
{
    // The first call for a name fixes its value; later calls ignore their value argument and only
    // add flags.
    auto& slot = cvars[name];
    if (!slot) {
        slot = std::make_unique<BenchCvar>();
        slot->name = name;
        slot->string = value;
        slot->var.name = slot->name.data();
        slot->var.string = slot->string.data();
        slot->var.value = static_cast<float>(std::atof(value));
        slot->var.modified = 1;
    }
    slot->var.flags |= flags;
    return &slot->var;
}
// The text carries six decimals: 0.5 is stored as "0.500000".
void CvarSetNumber(const char* name, float value) { CvarSet(name, std::to_string(value).c_str()); }
void Error(int, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::exit(1);
}
void Print(int, const char*, ...) {}
void PrintChannel(int, int, const char*, ...) {}
void LogEvent(int, int, const char*, const char*, ...) {}
void LogText(int, int, const char*, ...) {}
void AddCommand(const char*, cmd_handler_fn) {}
void RemoveCommand(const char*) {}
int ArgCount() { return 0; }
const char* ArgAt(int) { return ""; }
void ExecuteText(int, const char*) {}
// Returns the size, or -1 for an unknown path with *buffer set to null. A null buffer asks for the
// size alone. The copy comes from malloc, to be released through FreeFile.
int ReadWhole(const char* path, void** buffer)
{
    if (buffer) *buffer = nullptr;
    auto found = files.find(path);
    if (found == files.end()) return -1;
    if (buffer) {
        *buffer = std::malloc(found->second.size());
        std::memcpy(*buffer, found->second.data(), found->second.size());
    }
    return static_cast<int>(found->second.size());
}
void FreeFile(void* block) { std::free(block); }
const char* GameDir() { return "/tmp"; }
int ModeSize(int* width, int* height, int)
{
    *width = WIDTH;
    *height = HEIGHT;
    return 1;
}
void BuildMenu() {}
void WindowSize(int, int) {}
int ServerState() { return 0; }
int FileSource(const char* path) { return files.count(path) ? 1 : -1; }

}  // namespace

void AddSamplePictures()
{
    for (const pak_file_t& pic : Tool_SamplePictureFiles()) files[pic.name].assign(pic.data.begin(), pic.data.end());
}

void AddSampleWorld()
{
    AddSamplePictures();
    for (const pak_file_t& f : Tool_SampleWorldFiles()) files[f.name].assign(f.data.begin(), f.data.end());
}

void CvarSet(const char* name, const char* value)
{
    cvar_t* var = CvarGet(name, value, 0);
    auto& slot = cvars[name];
    slot->string = value;
    // Assigning the string may move its storage, so the pointer is taken again.
    var->string = slot->string.data();
    var->value = static_cast<float>(std::atof(value));
    var->modified = 1;
}

ref_import_t Import()
{
    // memset sets bytes, which fits because each level is one uint8_t.
    std::memset(levels, LOG_LEVEL_INFO, sizeof levels);
    return ref_import_t{REF_IMPORT_SIZE, REF_IMPORT_VERSION, REF_CAP_ANIM_REQUESTS, REFDEF_SIZE, Error, AddCommand,
                        RemoveCommand, ArgCount, ArgAt, ExecuteText, Print, ReadWhole, FreeFile, GameDir, CvarGet,
                        CvarSet, CvarSetNumber, ModeSize, BuildMenu, WindowSize, ServerState, FileSource, LogEvent,
                        LogText, levels, PrintChannel};
}

bool StartRenderer(GetRefAPIEx_fn bind, ref_export_t& re)
{
    ref_import_t import = Import();
    re.size = REF_EXPORT_SIZE;
    if (bind(&import, &re) != 1) return false;
    // Set before R_Init, so that defaults the renderer registers through CvarGet don't replace
    // these values.
    CvarSet("gl_clear", "1");
    CvarSet("gl_swapinterval", "0");
    return re.R_Init(nullptr, nullptr) == 1;
}

// The bests must start above any real time: from 1.0, rounds of 0.004 and 0.003 leave 0.003, but a
// start of 0 would stay 0.
void BestOfInterleaved(int rounds, const std::function<double()>& a, const std::function<double()>& b, double* best_a,
                       double* best_b)
{
    for (int round = 0; round < rounds; round++) {
        *best_a = std::min(*best_a, a());
        *best_b = std::min(*best_b, b());
    }
}

}  // namespace benchhost
