// 2000 console characters a frame through the renderer's entry against the same quads drawn
// straight through OpenGL, and a whole frame (clear, a 3D view, a screen of console text, the
// swap) with bloom against the same frame without, at 640x480 on the same display (run by
// scripts/bench.sh on Xvfb with llvmpipe). Prints both ratios of the fastest runs at the end.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "renderer/gl_proc.h"
#include "renderer/glimp.h"
#include "renderer/r_frame.h"
#include "renderer/r_image_table.h"
#include "renderer/r_local.h"
#include "shared/log_levels.h"
#include "tools/lib/pic_writer.h"

namespace {

constexpr int WIDTH = 640, HEIGHT = 480, CHARS = 2000;
double chars_renderer_ns, chars_direct_ns, frame_bloom_ns, frame_plain_ns;

// Each benchmark runs a few times; the fastest run stands for it (the display is shared).
void Keep(double* slot, std::chrono::steady_clock::time_point start, benchmark::State& state)
{
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                      static_cast<double>(state.iterations());
    if (*slot == 0 || ns < *slot) *slot = ns;
}

struct BenchCvar {
    cvar_t var{};
    std::string name, string;
};
std::map<std::string, std::unique_ptr<BenchCvar>> cvars;
std::map<std::string, std::vector<uint8_t>> files;
uint8_t levels[LOG_AREA_COUNT];

cvar_t* CvarGet(const char* name, const char* value, int flags)
{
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
void CvarSet(const char* name, const char* value)
{
    cvar_t* var = CvarGet(name, value, 0);
    auto& slot = cvars[name];
    slot->string = value;
    var->string = slot->string.data();
    var->value = static_cast<float>(std::atof(value));
    var->modified = 1;
}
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

ref_export_t re;
int stand_in_world;

bool Start()
{
    static bool started, ok;
    if (started) return ok;
    started = true;
    files["pics/colormap.pcx"] = Tool_SampleColormapPcx();
    files["pics/conchars.tga"] = Tool_EncodeTga(Tool_ConsoleFont(), 32, tga_kind_t::Plain);
    std::memset(levels, LOG_LEVEL_INFO, sizeof levels);
    ref_import_t import{REF_IMPORT_SIZE, REF_IMPORT_VERSION, REF_CAP_ANIM_REQUESTS, REFDEF_SIZE, Error, AddCommand,
                        RemoveCommand, ArgCount, ArgAt, ExecuteText, Print, ReadWhole, FreeFile, GameDir, CvarGet,
                        CvarSet, CvarSetNumber, ModeSize, BuildMenu, WindowSize, ServerState, FileSource, LogEvent,
                        LogText, levels, PrintChannel};
    re.size = REF_EXPORT_SIZE;
    if (GetRefAPIEx(&import, &re) != 1) return false;
    CvarSet("gl_clear", "1");
    CvarSet("gl_swapinterval", "0");
    ok = re.R_Init(nullptr, nullptr) == 1;
    return ok;
}

void ConsoleScreen()
{
    for (int i = 0; i < CHARS; i++) re.Draw_ConChar((i % 80) * 8, (i / 80) * 8, 33 + i % 90);
}

void ConCharsRenderer(benchmark::State& state)
{
    if (!Start()) {
        state.SkipWithError("renderer did not start");
        return;
    }
    re.R_BeginFrame(0);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        ConsoleScreen();
        gl.glFinish();
    }
    Keep(&chars_renderer_ns, start, state);
    re.GLimp_EndFrame();
}

// The same quads with the font bound once and nothing else changed between them.
void ConCharsDirect(benchmark::State& state)
{
    if (!Start()) {
        state.SkipWithError("renderer did not start");
        return;
    }
    re.R_BeginFrame(0);
    gl.glBindTexture(GL_TEXTURE_2D, draw_fonts.console->texnum);
    r_images.bound[r_images.current_unit] = draw_fonts.console->texnum;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int i = 0; i < CHARS; i++) {
            const int c = 33 + i % 90;
            const float x = static_cast<float>((i % 80) * 8), y = static_cast<float>((i / 80) * 8);
            const float s = (c & 15) * 0.0625f, t = (c >> 4) * 0.0625f;
            gl.glBegin(GL_QUADS);
            gl.glTexCoord2f(s, t);
            gl.glVertex2f(x, y);
            gl.glTexCoord2f(s + 0.0625f, t);
            gl.glVertex2f(x + 8, y);
            gl.glTexCoord2f(s + 0.0625f, t + 0.0625f);
            gl.glVertex2f(x + 8, y + 8);
            gl.glTexCoord2f(s, t + 0.0625f);
            gl.glVertex2f(x, y + 8);
            gl.glEnd();
        }
        gl.glFinish();
    }
    Keep(&chars_direct_ns, start, state);
    re.GLimp_EndFrame();
}

void Frame(benchmark::State& state, bool bloom, double* ns)
{
    if (!Start()) {
        state.SkipWithError("renderer did not start");
        return;
    }
    r_worldmodel = reinterpret_cast<rmodel_t*>(&stand_in_world);
    CvarSet("r_post", bloom ? "1" : "0");
    CvarSet("r_bloom", bloom ? "2" : "0");
    refdef_t view{};
    view.width = WIDTH;
    view.height = HEIGHT;
    view.fov_x = 90;
    view.fov_y = 73.74f;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        re.R_BeginFrame(0);
        re.R_RenderRefdef(&view);
        ConsoleScreen();
        re.GLimp_EndFrame();
    }
    Keep(ns, start, state);
    if (bloom && !Post_LastViewBloomed()) state.SkipWithError("the view was not bloomed");
    r_worldmodel = nullptr;
}

void FrameWithBloom(benchmark::State& state) { Frame(state, true, &frame_bloom_ns); }
void FrameWithoutBloom(benchmark::State& state) { Frame(state, false, &frame_plain_ns); }

}  // namespace

BENCHMARK(ConCharsRenderer)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->Repetitions(3);
BENCHMARK(ConCharsDirect)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->Repetitions(3);
BENCHMARK(FrameWithBloom)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->Repetitions(3);
BENCHMARK(FrameWithoutBloom)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->Repetitions(3);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (chars_renderer_ns > 0 && chars_direct_ns > 0)
        std::printf("%d console characters: renderer %.1f us, direct %.1f us, ratio %.2f x (target 1.15 x)\n", CHARS,
                    chars_renderer_ns / 1000, chars_direct_ns / 1000, chars_renderer_ns / chars_direct_ns);
    if (frame_bloom_ns > 0 && frame_plain_ns > 0)
        std::printf("frame at %dx%d: with bloom %.1f us, without %.1f us, ratio %.2f x (target 2.5 x)\n", WIDTH, HEIGHT,
                    frame_bloom_ns / 1000, frame_plain_ns / 1000, frame_bloom_ns / frame_plain_ns);
    if (re.R_Shutdown) re.R_Shutdown();
    return 0;
}
