// Ogg path target: any bytes are refused with a reason or decode to the frames announced, in
// mono or stereo at a rate in range; the decoder only sees files whose pages check out. Each
// input is tried as it is and again with its page checksums made right, so that mutations
// reach the Vorbis decoder instead of stopping at the checksum.
#include "client/sound/snd_local.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
void Decode(const uint8_t* data, size_t size)
{
    float* samples = nullptr;
    int frames = 0, channels = 0, rate = 0;
    const char* reason = OGG_DecodeAll(data, static_cast<int>(size), &samples, &frames, &channels, &rate);
    if (reason) {
        if (samples) abort();
        return;
    }
    if (!samples || frames < 1 || frames > SND_MAX_FRAMES || (channels != 1 && channels != 2)) abort();
    if (rate < SND_MIN_RATE || rate > SND_MAX_RATE) abort();
    volatile float last = samples[static_cast<size_t>(frames) * channels - 1];
    (void)last;
    std::free(samples);
}

void FixChecksums(std::vector<uint8_t>& b)
{
    size_t pos = 0;
    while (pos + 27 <= b.size() && std::memcmp(b.data() + pos, "OggS", 4) == 0) {
        size_t segments = b[pos + 26];
        if (pos + 27 + segments > b.size()) return;
        size_t length = 27 + segments;
        for (size_t i = 0; i < segments; i++) length += b[pos + 27 + i];
        if (pos + length > b.size()) return;
        std::memset(b.data() + pos + 22, 0, 4);
        uint32_t crc = OGG_Crc(b.data() + pos, length);
        for (int i = 0; i < 4; i++) b[pos + 22 + i] = static_cast<uint8_t>(crc >> (8 * i));
        pos += length;
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20) return 0;
    Decode(data, size);
    std::vector<uint8_t> fixed(data, data + size);
    FixChecksums(fixed);
    Decode(fixed.data(), fixed.size());
    return 0;
}
