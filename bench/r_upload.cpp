// Upload of a 1024x1024 wall texture with its mip levels through the image table (copy,
// colour tables, box mips, level uploads) against bare glTexImage2D calls of the same levels:
// on the processor's own vector paths, and on the AVX-512 BW, AVX2 and scalar paths forced, as
// a processor without AVX-512 VBMI (without AVX-512, without AVX2) runs them; and the median of
// rounds of one upload of each kind back to back, which a loaded machine moves less.
// Needs a display: scripts/bench.sh runs it on a private Xvfb with llvmpipe.
#include "renderer/gl/gl_proc.h"
#include "renderer/image/r_image_table.h"
#include "renderer/r_local.h"

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kSide = 1024;

// The few engine services the upload reads: cvars with their defaults, prints, errors.
cvar_t* BenchCvar(const char* name, const char* value, int)
{
    static std::map<std::string, std::unique_ptr<cvar_t>> cvars;
    auto& v = cvars[name];
    if (!v) {
        v = std::make_unique<cvar_t>();
        v->name = strdup(name);
        v->string = strdup(value);
        v->value = static_cast<float>(std::atof(value));
    }
    return v.get();
}
void BenchPrint(int, const char*, ...) {}
void BenchError(int, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::abort();
}

struct context_t {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    bool ok = false;
    context_t()
    {
        ri.Cvar_FindOrCreate = BenchCvar;
        ri.VID_RefPrint = BenchPrint;
        ri.VID_RefError = BenchError;
        if (!GLProc_LoadDriver("opengl32"))
            return;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
        window = SDL_CreateWindow("bench", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!window || !(context = SDL_GL_CreateContext(window)))
            return;
        r_images.table = new image_t[kMaxGlTextures]();
        r_images.capacity = kMaxGlTextures;
        r_images.filter_min = GL_LINEAR_MIPMAP_NEAREST;
        r_images.filter_max = GL_LINEAR;
        GL_BuildGammaTable(1.0f, r_images.gamma);
        GL_BuildIntensityTable(2.0f, r_images.intensity);
        const char* version = reinterpret_cast<const char*>(gl.glGetString(GL_VERSION));
        r_images.gl_major = version ? std::atoi(version) : 0;
        gl.glGenTextures(1, &texture);
        ok = true;
    }
    uint32_t texture = 0;
};

context_t& Context()
{
    static context_t c;
    return c;
}

const std::vector<uint8_t>& Picture()
{
    static std::vector<uint8_t> px = [] {
        std::mt19937 rng(5);
        std::vector<uint8_t> p(static_cast<size_t>(kSide) * kSide * 4);
        for (size_t i = 0; i < p.size(); i++)
            p[i] = (i & 3) == 3 ? 255 : static_cast<uint8_t>(rng());
        return p;
    }();
    return px;
}

std::map<std::string, double>& Seconds()
{
    static std::map<std::string, double> s;
    return s;
}

// Each arm may run a few times; its fastest run stands for it (the display is shared).
void Keep(const char* arm, double seconds)
{
    auto [slot, fresh] = Seconds().try_emplace(arm, seconds);
    if (!fresh && seconds < slot->second)
        slot->second = seconds;
}

const char* PathName(int path)
{
    return path == TEXEL_AVX2       ? "table avx2"
           : path == TEXEL_AVX512BW ? "table avx512bw"
           : path == TEXEL_SCALAR   ? "table scalar"
                                    : "table";
}

// Skips the benchmark without a context or when the processor lacks the forced path.
bool CanRun(benchmark::State& state, const context_t& c, int path)
{
    if (!c.ok) {
        state.SkipWithError("no OpenGL context (run under scripts/with_display.sh)");
        return false;
    }
    if (path >= 0 && !GL_TexelPathAvailable(static_cast<texel_path_t>(path))) {
        state.SkipWithError("this processor lacks the path");
        return false;
    }
    return true;
}

void BM_ImageTableUpload(benchmark::State& state)
{
    context_t& c = Context();
    const int path = static_cast<int>(state.range(0));
    if (!CanRun(state, c, path))
        return;
    GL_ForceTexelPath(path);
    const std::vector<uint8_t>& px = Picture();
    gl.glBindTexture(GL_TEXTURE_2D, c.texture);
    r_load = image_load_t{};
    r_load.size_limit = GL_MaxTextureSize();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        GL_Upload32(px.data(), kSide, kSide, true);
        gl.glFinish();
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    GL_ForceTexelPath(-1);
    Keep(PathName(path), took.count() / static_cast<double>(state.iterations()));
    if (r_load.upload_levels != 11)
        state.SkipWithError("expected 11 levels");
}

// The same levels as the upload makes, made beforehand: the reference sends them as they are.
const std::vector<std::vector<uint8_t>>& BareLevels()
{
    static std::vector<std::vector<uint8_t>> levels = [] {
        std::vector<std::vector<uint8_t>> made;
        std::vector<uint8_t> work = Picture();
        int w = kSide, h = kSide;
        for (;;) {
            made.emplace_back(work.begin(), work.begin() + static_cast<long>(w) * h * 4);
            if (w == 1 && h == 1)
                break;
            GL_MipLevel(work.data(), w, h, false);
            w = std::max(1, w / 2);
            h = std::max(1, h / 2);
        }
        return made;
    }();
    return levels;
}

void BareUpload()
{
    const std::vector<std::vector<uint8_t>>& levels = BareLevels();
    int side = kSide;
    for (size_t level = 0; level < levels.size(); level++, side = std::max(1, side / 2))
        gl.glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), 3, side, side, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                        levels[level].data());
    gl.glFinish();
}

void BM_BareTexImage(benchmark::State& state)
{
    context_t& c = Context();
    if (!c.ok) {
        state.SkipWithError("no OpenGL context (run under scripts/with_display.sh)");
        return;
    }
    BareLevels();
    gl.glBindTexture(GL_TEXTURE_2D, c.texture);
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        BareUpload();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    Keep("bare", took.count() / static_cast<double>(state.iterations()));
}

std::map<std::string, double>& Medians()
{
    static std::map<std::string, double> m;
    return m;
}

// Rounds of one upload through the image table and one bare upload, back to back: on a loaded
// machine the median of the rounds' ratios moves less than the ratio of two arms run apart. Each
// upload starts with the cache the other left, so the table's picture comes from memory more
// often than in its own arm, where it stays cached from one upload to the next.
void BM_InterleavedRounds(benchmark::State& state)
{
    context_t& c = Context();
    const int path = static_cast<int>(state.range(0));
    if (!CanRun(state, c, path))
        return;
    const std::vector<uint8_t>& px = Picture();
    BareLevels();
    gl.glBindTexture(GL_TEXTURE_2D, c.texture);
    r_load = image_load_t{};
    r_load.size_limit = GL_MaxTextureSize();
    std::vector<double> ratios;
    for (auto _ : state) {
        for (int round = 0; round < 200; round++) {
            GL_ForceTexelPath(path);
            auto start = std::chrono::steady_clock::now();
            GL_Upload32(px.data(), kSide, kSide, true);
            gl.glFinish();
            auto middle = std::chrono::steady_clock::now();
            GL_ForceTexelPath(-1);
            BareUpload();
            auto end = std::chrono::steady_clock::now();
            ratios.push_back(std::chrono::duration<double>(middle - start).count() /
                             std::chrono::duration<double>(end - middle).count());
        }
    }
    std::nth_element(ratios.begin(), ratios.begin() + static_cast<long>(ratios.size() / 2), ratios.end());
    Medians()[PathName(path)] = ratios[ratios.size() / 2];
    state.counters["x_bare_median"] = ratios[ratios.size() / 2];
}

BENCHMARK(BM_ImageTableUpload)->Arg(-1)->Arg(TEXEL_AVX512BW)->Arg(TEXEL_AVX2)->Arg(TEXEL_SCALAR)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareTexImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterleavedRounds)->Arg(-1)->Arg(TEXEL_AVX512BW)->Iterations(1)->Unit(benchmark::kMillisecond);

struct summary_t {
    summary_t()
    {
        Seconds();
        Medians();
    }
    ~summary_t()
    {
        auto& s = Seconds();
        if (!s.count("bare") || s["bare"] <= 0)
            return;
        std::printf("\n1024x1024 with mips: image table / bare glTexImage2D (target 1.5x)\n");
        for (const char* arm : {"table", "table avx512bw", "table avx2", "table scalar"})
            if (s.count(arm))
                std::printf("  %-28s %.2fx\n", arm[5] ? arm + 6 : "the processor's paths", s[arm] / s["bare"]);
        std::printf("by the median of interleaved rounds (one of each, back to back)\n");
        for (const char* arm : {"table", "table avx512bw"})
            if (Medians().count(arm))
                std::printf("  %-28s %.2fx\n", arm[5] ? arm + 6 : "the processor's paths", Medians()[arm]);
    }
} summary;

}  // namespace
