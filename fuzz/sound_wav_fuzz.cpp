// WAV reader target: any bytes are refused with a reason or read as a sound whose every sample
// lies inside the file, with a rate, channel count and loop point in range; a short sound is
// then stored at the output rate through the resampler, as the loader stores it.
#include "client/sound/snd_local.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 24) return 0;
    wav_info_t info;
    const char* reason = WAV_ParseHeader(data, static_cast<int>(size), &info);
    if (reason) return 0;
    if (info.channels < 1 || info.channels > 2 || info.rate < SND_MIN_RATE || info.rate > SND_MAX_RATE) abort();
    if (info.frames < 1 || info.frames > SND_MAX_FRAMES) abort();
    if (info.loop_start < -1 || info.loop_start >= info.frames) abort();
    size_t end = static_cast<size_t>(info.data_offset) + static_cast<size_t>(info.frames) * info.channels * info.bits / 8;
    if (end > size) abort();
    // Every sample is read, as the loader reads them.
    volatile unsigned sum = 0;
    for (size_t i = static_cast<size_t>(info.data_offset); i < end; i++) sum = sum + data[i];
    if (info.frames > 20000) return 0;
    dma.speed = 22050;
    std::vector<float> floats(static_cast<size_t>(info.frames) * info.channels);
    for (size_t i = 0; i < floats.size(); i++) floats[i] = data[(info.data_offset + i) % size] / 128.0f - 1;
    sfx_samples_t* sc = S_StoreFloatSamples(nullptr, "fuzz", floats.data(), info.frames, info.channels, info.rate,
                                            info.loop_start);
    if (!sc) abort();
    if (sc->length < 1 || sc->loop_start >= sc->length || sc->stereo != info.channels - 1) abort();
    std::free(sc);
    return 0;
}
