// An empty frame through the renderer (ref_dvx.so: frame start with a clear, frame end with
// the swap) against a bare SDL2 loop that clears and swaps, both at 640x480 on the same
// display (run by scripts/bench.sh on Xvfb with llvmpipe). Prints the ratio at the end.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "bench/support/ref_bench_host.h"
#include "shared/ref_api.h"

namespace {

using benchhost::WIDTH;
using benchhost::HEIGHT;
using benchhost::CvarSet;
// Mean nanoseconds per frame, left by the two benchmarks for main to compare. Zero means that
// benchmark never reached the end of its loop.
double renderer_ns, bare_ns;


std::filesystem::path ProgramFolder()
{
    char path[4096];
    // readlink writes no terminator, so one byte is held back for it. On failure n is -1 and the
    // path becomes empty instead of being read uninitialised.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    path[n > 0 ? n : 0] = '\0';
    return std::filesystem::path(path).parent_path();
}

// Loads the renderer at run time and drives it through the function table that bind fills. Setup
// and shutdown stay outside the timed loop.
void RendererEmptyFrame(benchmark::State& state)
{
    void* library = dlopen((ProgramFolder() / "ref_dvx.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        state.SkipWithError("ref_dvx.so not found beside the program");
        return;
    }
    auto bind = reinterpret_cast<GetRefAPIEx_fn>(dlsym(library, "GetRefAPIEx"));
    benchhost::AddSamplePictures();
    ref_import_t import = benchhost::Import();
    ref_export_t re{};
    re.size = REF_EXPORT_SIZE;
    if (!bind || bind(&import, &re) != 1) {
        state.SkipWithError("binding refused");
        return;
    }
    // Both are set before R_Init, to match the bare loop, which clears each frame and swaps with
    // interval 0.
    CvarSet("gl_clear", "1");
    CvarSet("gl_swapinterval", "0");
    if (re.R_Init(nullptr, nullptr) != 1) {
        state.SkipWithError("R_Init failed");
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        re.R_BeginFrame(0);
        re.GLimp_EndFrame();
    }
    // The average over this run: 2 s for 10000 frames gives 200000 ns, printed as 200.0 us.
    renderer_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                  static_cast<double>(state.iterations());
    // The table's functions live in the library, so shutdown has to come before dlclose.
    re.R_Shutdown();
    dlclose(library);
}

void BareSdlClearSwap(benchmark::State& state)
{
    SDL_InitSubSystem(SDL_INIT_VIDEO);
    // Drops GL attributes set earlier in this process, so that only the two below differ from
    // SDL's defaults.
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_Window* window = SDL_CreateWindow("bare", 0, 0, WIDTH, HEIGHT, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    // A failed window also leaves the context null, so one check covers both.
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    SDL_GL_SetSwapInterval(0);
    using clear_fn = void (*)(unsigned);
    using colour_fn = void (*)(float, float, float, float);
    // Looked up only once a context is current, as SDL requires for GL entry points.
    auto clear = reinterpret_cast<clear_fn>(SDL_GL_GetProcAddress("glClear"));
    auto clear_colour = reinterpret_cast<colour_fn>(SDL_GL_GetProcAddress("glClearColor"));
    clear_colour(1, 0, 0.5f, 0.5f);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        clear(0x4000 | 0x100);   // colour and depth
        SDL_GL_SwapWindow(window);
    }
    bare_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
              static_cast<double>(state.iterations());
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace

// The library may call the function several times with growing iteration counts until a run lasts
// 2 s; each call overwrites the figure, so the last one stands.
BENCHMARK(RendererEmptyFrame)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BareSdlClearSwap)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A skipped or filtered-out benchmark leaves its figure at zero, so no ratio is printed and
    // nothing is divided by zero. With 130000 and 100000 ns the ratio is 1.30.
    if (renderer_ns > 0 && bare_ns > 0)
        std::printf("empty frame at %dx%d: renderer %.1f us, bare SDL2 %.1f us, ratio %.2f x (target 1.3 x)\n", WIDTH,
                    HEIGHT, renderer_ns / 1000, bare_ns / 1000, renderer_ns / bare_ns);
    return 0;
}
