// Mixing 32 channels into a 44.1 kHz stereo ring: each second of sound is painted in the
// update's way (spans of at most 2048 frames, every channel added, then clamped into the
// ring). Half the channels are 16-bit mono placed sounds, a quarter 8-bit mono, a quarter
// 16-bit stereo. The counter "mix_per_audio" is the mixing thread's processor time divided by
// the audio time painted: the share of one core the mixer takes (the aim is below 0.02).
#include "client/sound/snd_local.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
constexpr int kRate = 44100;

void Setup()
{
    static bool done = false;
    if (done) return;
    done = true;
    Z_Startup();
    Cbuf_Startup();
    snd_client_hooks_t hooks{};
    hooks.no_device = [] { return true; };
    S_SetClientHooks(hooks);
    S_Startup();
    Cvar_SetString("s_khz", "44");
    SndOut_InitMemory(kRate);
    S_Activate();
}

sfx_t* Sound(int index, int width, bool stereo)
{
    std::string name = "bench" + std::to_string(index) + ".wav";
    sfx_t* sfx = S_TryFindName(name.c_str());
    int frames = kRate * 3 + index * 97;   // three seconds and more, lengths apart
    std::free(sfx->samples);
    sfx->samples = S_AllocSamples(frames, stereo ? 2 : 1, width);
    int values = frames * (stereo ? 2 : 1);
    for (int i = 0; i < values; i++) {
        int v = static_cast<int>(std::sin(i * 0.01 * (index + 1)) * 12000);
        if (width == 2)
            reinterpret_cast<int16_t*>(sfx->samples->data())[i] = static_cast<int16_t>(v);
        else
            reinterpret_cast<int8_t*>(sfx->samples->data())[i] = static_cast<int8_t>(v >> 8);
    }
    sfx->samples->loop_start = 0;   // loops: every channel plays the whole time
    return sfx;
}

void StartChannels()
{
    S_StopAll();
    for (int i = 0; i < S_MAX_CHANNELS; i++) {
        bool stereo = i % 4 == 3;
        int width = i % 4 == 2 ? 1 : 2;
        const float origin[3] = {static_cast<float>(100 + i * 30), static_cast<float>(i * 17 - 200), 0};
        S_PlaySound(origin, 10 + i, 1, Sound(i, width, stereo), 0.8f, 1.0f, 0.0f);
    }
}

double ThreadSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

void BM_Mix32Channels(benchmark::State& state)
{
    Setup();
    StartChannels();
    SndOut_BeginPainting();
    double mix_seconds = 0, audio_seconds = 0;
    for (auto _ : state) {
        double t0 = ThreadSeconds();
        S_PaintUpTo(s_paintedtime + kRate);   // one second of sound
        mix_seconds += ThreadSeconds() - t0;
        audio_seconds += 1.0;
        benchmark::DoNotOptimize(dma.buffer[0]);
    }
    SndOut_Submit();
    int playing = 0;
    for (const snd_channel_t& ch : s_channels) playing += ch.sfx ? 1 : 0;
    if (playing != S_MAX_CHANNELS) state.SkipWithError("not every channel played");
    state.counters["channels"] = playing;
    state.counters["mix_per_audio"] = mix_seconds / audio_seconds;
}
BENCHMARK(BM_Mix32Channels)->Unit(benchmark::kMillisecond);

}  // namespace
