// Sound output: one SDL audio device playing a looping 64 KB ring of 16-bit stereo frames that
// the mixer writes ahead of the device's play cursor. The device's callback copies from the ring
// at the cursor and advances it; painting holds the device lock, as a locked sound buffer would.
#include <SDL.h>

#include <atomic>
#include <cstring>

#include "client/sound/snd_local.h"

namespace {
constexpr int kRingBytes = 65536;
constexpr int kDeviceFrames = 512;   // the device's own buffer: its share of the latency

SDL_AudioDeviceID device = 0;
uint8_t ring[kRingBytes];
std::atomic<int> cursor{0};   // bytes played, modulo the ring
bool locked = false;
bool memory_output = false;   // no device: the ring is played by SndOut_PlayMemory
bool paused = false;

void SDLCALL Callback(void*, Uint8* stream, int len)
{
    int pos = cursor.load(std::memory_order_relaxed);
    while (len > 0) {
        int chunk = len < kRingBytes - pos ? len : kRingBytes - pos;
        std::memcpy(stream, ring + pos, chunk);
        stream += chunk;
        len -= chunk;
        pos = (pos + chunk) % kRingBytes;
    }
    cursor.store(pos, std::memory_order_release);
}
}  // namespace

int SndOut_RateForKhz(float khz)
{
    if (khz == 48) return 48000;
    if (khz == 44) return 44100;
    if (khz == 22) return 22050;
    return 11025;
}

bool SndOut_Init()
{
    Com_PrintDebug("Initializing SDL audio\n");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        Com_PrintDebug("...SDL audio: %s\n", SDL_GetError());
        return false;
    }
    SDL_AudioSpec want{}, have{};
    want.freq = SndOut_RateForKhz(s_khz ? s_khz->value : 22);
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = kDeviceFrames;
    want.callback = Callback;
    std::memset(ring, 0, sizeof ring);
    cursor.store(0);
    // SDL converts to whatever the device wants: the ring keeps the asked format.
    device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!device) {
        Com_PrintDebug("...opening the audio device: %s\n", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    dma.channels = 2;
    dma.samplebits = 16;
    dma.speed = want.freq;
    dma.samples = kRingBytes / 2;
    dma.submission_chunk = 1;
    dma.samplepos = 0;
    dma.buffer = nullptr;
    Com_PrintDebug("   %d channel(s)\n   %d bits/sample\n   %d bytes/sec\n", dma.channels, dma.samplebits,
                   dma.speed * dma.channels * dma.samplebits / 8);
    SDL_PauseAudioDevice(device, 0);
    return true;
}

void SndOut_Shutdown()
{
    Com_PrintDebug("Shutting down sound system\n");
    if (device) {
        SDL_CloseAudioDevice(device);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    device = 0;
    locked = false;
    memory_output = false;
    paused = false;
    dma.buffer = nullptr;
}

void SndOut_BeginPainting()
{
    if (memory_output) {
        dma.buffer = ring;
        return;
    }
    if (!device) return;
    SDL_LockAudioDevice(device);
    locked = true;
    dma.buffer = ring;
}

void SndOut_Submit()
{
    if (memory_output) {
        dma.buffer = nullptr;
        return;
    }
    if (!device || !locked) return;
    dma.buffer = nullptr;
    locked = false;
    SDL_UnlockAudioDevice(device);
}

int SndOut_DevicePosition() { return device || memory_output ? cursor.load(std::memory_order_acquire) : 0; }

void SndOut_InitMemory(int rate)
{
    std::memset(ring, 0, sizeof ring);
    cursor.store(0);
    memory_output = true;
    dma = {2, kRingBytes / 2, 1, 0, 16, rate, nullptr};
}

void SndOut_SetPaused(bool pause)
{
    paused = pause;
    if (device) SDL_PauseAudioDevice(device, pause ? 1 : 0);
}

void SndOut_PlayMemory(int frames, int16_t* out)
{
    if (paused) return;
    int bytes = frames * 4;
    int pos = cursor.load();
    for (int i = 0; i < bytes; i += 4) {
        if (out) std::memcpy(out + i / 2, ring + pos, 4);
        pos = (pos + 4) % kRingBytes;
    }
    cursor.store(pos);
}
