// Upload of a 1024x1024 wall texture with its mip levels through the image table (copy,
// colour tables, box mips, level uploads) against bare glTexImage2D calls of the same levels:
// on the processor's own vector paths, and on the AVX-512 BW, AVX2 and scalar paths forced, as
// a processor without AVX-512 VBMI (without AVX-512, without AVX2) runs them. The figures are
// the medians of interleaved rounds of each path against the bare upload, which a loaded
// machine moves less than a best of runs.
// Needs a display: scripts/bench.sh runs it on a private Xvfb with llvmpipe.
#include "renderer/gl/gl_proc.h"
#include "renderer/image/r_image_table.h"
#include "renderer/r_local.h"

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/support/rounds.h"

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
    for (auto _ : state) {
        GL_Upload32(px.data(), kSide, kSide, true);
        gl.glFinish();
    }
    GL_ForceTexelPath(-1);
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
    for (auto _ : state)
        BareUpload();
}

std::map<std::string, benchrounds::spread_t>& Medians()
{
    static std::map<std::string, benchrounds::spread_t> m;
    return m;
}

// Rounds of uploads through the image table and bare uploads, table, bare, bare, table: on a
// loaded machine the median of the rounds' ratios moves less than the ratio of two arms run
// apart. Each upload starts with the cache the other left, so the table's picture comes from
// memory more often than in its own arm, where it stays cached from one upload to the next.
void BM_InterleavedRounds(benchmark::State& state)
{
    context_t& c = Context();
    const int path = static_cast<int>(state.range(0));
    const bool gamma = state.range(1) != 0;
    if (!CanRun(state, c, path))
        return;
    const std::vector<uint8_t>& px = Picture();
    BareLevels();
    gl.glBindTexture(GL_TEXTURE_2D, c.texture);
    r_load = image_load_t{};
    r_load.size_limit = GL_MaxTextureSize();
    // With a gamma table too the colour table is no whole-number scale: the general lookup.
    GL_BuildGammaTable(gamma ? 0.8f : 1.0f, r_images.gamma);
    auto table = [&] {
        GL_ForceTexelPath(path);
        GL_Upload32(px.data(), kSide, kSide, true);
        gl.glFinish();
        GL_ForceTexelPath(-1);
    };
    benchrounds::spread_t spread;
    for (auto _ : state)
        spread = benchrounds::Interleaved(61, table, BareUpload, 1.5);
    GL_BuildGammaTable(1.0f, r_images.gamma);
    Medians()[std::string(PathName(path)) + (gamma ? " gamma" : "")] = spread;
    state.counters["x_bare_median"] = spread.median;
}

BENCHMARK(BM_ImageTableUpload)->Arg(-1)->Arg(TEXEL_AVX512BW)->Arg(TEXEL_AVX2)->Arg(TEXEL_SCALAR)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareTexImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterleavedRounds)
    ->Args({-1, 0})
    ->Args({TEXEL_AVX512BW, 0})
    ->Args({TEXEL_AVX2, 0})
    ->Args({TEXEL_SCALAR, 0})
    ->Args({-1, 1})
    ->Args({TEXEL_AVX2, 1})
    ->Args({TEXEL_SCALAR, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

struct summary_t {
    summary_t() { Medians(); }
    ~summary_t()
    {
        if (Medians().empty())
            return;
        std::printf("\n1024x1024 with mips: image table / bare glTexImage2D, median of interleaved rounds "
                    "(table, bare, bare, table), goal 1.5x; intensity 2 (the default), and with gamma 0.8\n");
        for (const char* arm : {"table", "table avx512bw", "table avx2", "table scalar", "table gamma",
                                "table avx2 gamma", "table scalar gamma"}) {
            if (!Medians().count(arm))
                continue;
            const benchrounds::spread_t& m = Medians()[arm];
            std::printf("  %-30s %.2fx (%.2f-%.2f), %d of %d rounds above 1.5x\n",
                        arm[5] ? arm + 6 : "the processor's paths", m.median, m.min, m.max, m.above, m.rounds);
        }
    }
} summary;

}  // namespace
