// dvx_mksound: writes one generated WAV sound.
//
//   dvx_mksound OUT.wav [rate] [channels] [bits] [seconds] [hz] [loop_start]
//
// A tone of hz (default 440) fading out over the given seconds (default 0.25), at rate
// (default 22050) Hz, mono or stereo, 8/16/24/32-bit PCM (or 32f for float); with a loop
// start the file carries a cue point. Test Ogg files are this output run through oggenc.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/lib/wav_writer.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: dvx_mksound OUT.wav [rate] [channels] [bits] [seconds] [hz] [loop_start]\n");
        return 2;
    }
    tool_wav_t wav;
    if (argc > 2) wav.rate = std::atoi(argv[2]);
    if (argc > 3) wav.channels = std::atoi(argv[3]);
    if (argc > 4) {
        wav.floating = std::strchr(argv[4], 'f') != nullptr;
        wav.bits = std::atoi(argv[4]);
    }
    float seconds = argc > 5 ? static_cast<float>(std::atof(argv[5])) : 0.25f;
    float hz = argc > 6 ? static_cast<float>(std::atof(argv[6])) : 440.0f;
    if (argc > 7) wav.loop_start = std::atoi(argv[7]);
    if (wav.rate < 1000 || wav.rate > 192000 || wav.channels < 1 || wav.channels > 2 || seconds <= 0 || seconds > 60) {
        std::fprintf(stderr, "dvx_mksound: rate 1000..192000, 1 or 2 channels, 0..60 seconds\n");
        return 2;
    }
    std::vector<float> tone = Tool_ToneSamples(wav.rate, seconds, hz, hz, 0);
    for (float s : tone)
        for (int c = 0; c < wav.channels; c++) wav.samples.push_back(s);
    std::vector<uint8_t> bytes = Tool_EncodeWav(wav);
    FILE* out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
        std::fprintf(stderr, "dvx_mksound: cannot write %s\n", argv[1]);
        if (out) std::fclose(out);
        return 1;
    }
    std::fclose(out);
    return 0;
}
