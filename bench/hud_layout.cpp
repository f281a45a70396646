// The HUD layout interpreter against the tokeniser alone: layouts of the longest text the
// configstrings carry (1407 characters), a status bar (the single-player bar over and over) and a
// scoreboard (the bar and score lines), every branch taken, drawn through a renderer whose
// drawing calls do nothing. x_tokenise is the draw time of a text drawn frame after frame over the
// time of only reading the same text's tokens (at most 3); x_tokenise_first that of its first
// draw, when the interpreter reads its tokens too.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/hud/hud.h"
#include "client/scene/scene.h"

namespace {

constexpr size_t kLayoutChars = 1407;
constexpr int kEngineCvars = 500;

// The game's single-player bar, then more of the same (a status bar) or score lines, names and
// pictures (a scoreboard) until the text is full; blanks fill the rest.
std::string LongLayout(bool scoreboard)
{
    const std::string bar =
        "yb -24 xv 0 hnum xv 50 pic 0 if 2 xv 100 anum 2 xv 150 pic 2 endif if 2 xv 160 wanum endif "
        "xv 350 cnum xv 400 pic 0 talk hire if 4 xv 200 rnum xv 250 pic 4 endif if 6 xv 296 pic 6 endif "
        "yb -50 if 17 xv 0 pic 7 xv 26 yb -42 stat_string 8 7 yb -50 endif if 9 xv 262 num 2 10 xv 296 "
        "pic 9 endif if 11 xv 148 pic 11 endif ";
    const std::string score = "xv 0 yv 40 yi 12 ds 990 3 10 20 300 dt 909 4 \"on the roof\" picn /pics/h_bat.tga "
                              "xr -60 yt 8 num 3 16 string \"the docks\" cstring2 \"round over\" ";
    const std::string& more = scoreboard ? score : bar;
    std::string text = bar;
    while (text.size() + more.size() <= kLayoutChars) text += more;
    text.resize(kLayoutChars, ' ');
    return text;
}

void NoPic(int, int, const char*, float) {}
void NoScaled(int, int, int, int, const char*, float) {}
void NoChar(int, int, int) {}
void NoHigh(int, int, int, const float*, float, float) {}
void PicSize(int* w, int* h, const char*) { *w = *h = 24; }

void SetUp()
{
    static bool ready = false;
    if (ready) return;
    ready = true;
    cls.state = CA_ACTIVE;
    cl_level_prepared = true;
    MSG_ClassicServerCaps(&cl.caps);
    cl.configstrings.assign(static_cast<size_t>(cl.caps.cs_total) * MAX_CS_CHARS, 0);
    std::snprintf(CL_ConfigString(cl.caps.cs_images + 5), MAX_CS_CHARS, "/pics/i_icon.tga");
    std::snprintf(CL_ConfigString(cl.caps.cs_playerskins + 3), MAX_CS_CHARS, "Ann\\male/001");
    std::snprintf(CL_ConfigString(cl.caps.cs_playerskins + 4), MAX_CS_CHARS, "Bob\\male/002");
    viddef = {1024, 768};
    // The running engine has several hundred cvars, created before the HUD's own.
    for (int i = 0; i < kEngineCvars; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "bench_cvar%d", i);
        Cvar_FindOrCreate(name, "0", 0);
    }
    Cvar_FindOrCreate("hudsize", "5", CVAR_SAVED);
    Cvar_FindOrCreate("hudguys", "1", CVAR_SAVED);
    Cvar_FindOrCreate("hudtalk", "1", CVAR_SAVED);
    // Every conditional true, a full body figure, ammunition, cash and carried items.
    short* stats = cl.frame.playerinfo.stats;
    for (int i : {2, 4, 6, 11, 17}) stats[i] = 1;
    stats[1] = 100;   // health
    stats[2] = 5;     // the ammunition icon
    stats[3] = 40;    // ammunition
    stats[5] = 60;
    stats[7] = 5;
    stats[8] = 5;
    stats[16] = 1234;
    stats[18] = 7;
    stats[20] = 0x3ff;
    ref_export_t& re = vid_ref_state.re;
    re.Draw_PicAtAlpha = NoPic;
    re.Draw_PicScaledAlpha = NoScaled;
    re.Draw_ConChar = NoChar;
    re.Draw_HighCharColored = NoHigh;
    re.Draw_PicSize = PicSize;
}

double Seconds(void (*run)(const std::string&), const std::string& text, int repeats)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < repeats; i++) run(text);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / repeats;
}

void Draw(const std::string& text) { SCR_RunLayout(text.c_str(), 2); }
// A text drawn for the first time: its tokens are read as well.
void DrawFirst(const std::string& text)
{
    SCR_ResetLayoutState();
    SCR_RunLayout(text.c_str(), 2);
}

void Tokenise(const std::string& text)
{
    const char* cursor = text.c_str();
    while (cursor) benchmark::DoNotOptimize(Com_NextToken(&cursor));
}

void BM_LayoutAgainstTokens(benchmark::State& state)
{
    SetUp();
    const bool scoreboard = state.range(0) != 0;
    const std::string text = LongLayout(scoreboard);
    constexpr int kRepeats = 200;
    double best_draw = 1e9, best_first = 1e9, best_tokens = 1e9;
    for (auto _ : state)
        for (int round = 0; round < 30; round++) {
            best_draw = std::min(best_draw, Seconds(Draw, text, kRepeats));
            best_first = std::min(best_first, Seconds(DrawFirst, text, kRepeats));
            best_tokens = std::min(best_tokens, Seconds(Tokenise, text, kRepeats));
        }
    state.counters["draw_us"] = best_draw * 1e6;
    state.counters["first_draw_us"] = best_first * 1e6;
    state.counters["tokenise_us"] = best_tokens * 1e6;
    state.counters["x_tokenise"] = best_draw / best_tokens;
    state.counters["x_tokenise_first"] = best_first / best_tokens;
    std::printf("a %zu-character %s: drawn in %.2f us (%.2f us the first time), tokenised in %.2f us: %.2fx (%.2fx)\n",
                text.size(), scoreboard ? "scoreboard" : "status bar", best_draw * 1e6, best_first * 1e6,
                best_tokens * 1e6, best_draw / best_tokens, best_first / best_tokens);
}
BENCHMARK(BM_LayoutAgainstTokens)->Arg(0)->Arg(1)->Iterations(1);

}  // namespace
