// WAV reader target: any bytes are refused with a reason or read as a sound whose every sample
// lies inside the file, with a rate, channel count and loop point in range.
#include "client/sound/snd_local.h"

#include <cstdlib>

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
    return 0;
}
