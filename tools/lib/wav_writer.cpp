// WAV writer: RIFF chunks, the fmt and data chunks of every format the engine reads, loop
// points, and the sample game's generated sounds.
#include "tools/lib/wav_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, v & 0xffff);
    Put16(out, v >> 16);
}

constexpr uint8_t kSubFormatBase[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

struct sample_sound_t {
    const char* path;
    float seconds, hz, end_hz, noise;
};
// Pickups ring high, weapons crack with noise, doors rumble low, pain falls.
constexpr sample_sound_t kSampleSounds[] = {
    {"sound/world/pickups/generic.wav", 0.25f, 880, 1320, 0.0f},
    {"sound/world/pickups/health.wav", 0.3f, 660, 990, 0.0f},
    {"sound/world/pickups/cash.wav", 0.2f, 1200, 1800, 0.05f},
    {"sound/items/s_health.wav", 0.25f, 520, 780, 0.0f},
    {"sound/items/n_health.wav", 0.25f, 560, 840, 0.0f},
    {"sound/items/l_health.wav", 0.3f, 600, 900, 0.0f},
    {"sound/items/m_health.wav", 0.35f, 640, 960, 0.0f},
    {"sound/weapons/ric1.wav", 0.15f, 2400, 900, 0.5f},
    {"sound/weapons/ric2.wav", 0.15f, 2000, 800, 0.5f},
    {"sound/weapons/ric3.wav", 0.15f, 1800, 700, 0.5f},
    {"sound/weapons/bullethit_tin.wav", 0.1f, 1500, 1200, 0.6f},
    {"sound/weapons/bullethit_tin2.wav", 0.1f, 1400, 1100, 0.6f},
    {"sound/weapons/bullethit_tin3.wav", 0.1f, 1300, 1000, 0.6f},
    {"sound/weapons/pistol/fire.wav", 0.2f, 300, 80, 0.8f},
    {"sound/weapons/shotgun/fire.wav", 0.3f, 200, 60, 0.9f},
    {"sound/world/doors/dr1_strt.wav", 0.3f, 90, 110, 0.2f},
    {"sound/world/doors/dr1_mid.wav", 0.5f, 100, 100, 0.2f},
    {"sound/world/doors/dr1_end.wav", 0.3f, 110, 70, 0.3f},
    {"sound/actors/player/male/pain25_1.wav", 0.3f, 420, 260, 0.1f},
    {"sound/actors/player/male/pain50_1.wav", 0.3f, 400, 240, 0.1f},
    {"sound/actors/player/male/pain75_1.wav", 0.35f, 380, 220, 0.1f},
    {"sound/actors/player/male/pain100_1.wav", 0.4f, 360, 200, 0.1f},
    {"sound/actors/player/male/death1.wav", 0.6f, 340, 90, 0.1f},
    {"sound/actors/player/male/jump1.wav", 0.15f, 300, 420, 0.05f},
    {"sound/misc/menu1.wav", 0.05f, 1000, 1000, 0.0f},
    {"sound/misc/menu3.wav", 0.1f, 800, 500, 0.0f},
    {"sound/misc/menuamb.wav", 0.4f, 150, 150, 0.02f},
};
}  // namespace

std::vector<uint8_t> Tool_RiffChunk(const char id[4], const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> out(id, id + 4);
    Put32(out, static_cast<uint32_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
    if (bytes.size() & 1) out.push_back(0);
    return out;
}

std::vector<uint8_t> Tool_RiffWave(const std::vector<std::vector<uint8_t>>& chunks)
{
    std::vector<uint8_t> body = {'W', 'A', 'V', 'E'};
    for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
    Put32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<uint8_t> Tool_WavFormat(const tool_wav_t& wav)
{
    std::vector<uint8_t> f;
    int tag = wav.floating ? 3 : 1;
    int align = wav.channels * wav.bits / 8;
    Put16(f, wav.extensible ? 0xFFFE : tag);
    Put16(f, wav.channels);
    Put32(f, wav.rate);
    Put32(f, wav.rate * align);
    Put16(f, align);
    Put16(f, wav.bits);
    if (wav.extensible) {
        Put16(f, 22);
        Put16(f, wav.valid_bits ? wav.valid_bits : wav.bits);
        Put32(f, wav.channels == 2 ? 3 : 4);   // front left and right, or centre
        Put16(f, tag);
        f.insert(f.end(), kSubFormatBase, kSubFormatBase + sizeof kSubFormatBase);
    }
    return f;
}

std::vector<uint8_t> Tool_WavData(const tool_wav_t& wav)
{
    std::vector<uint8_t> d;
    for (float s : wav.samples) {
        double v = std::clamp(static_cast<double>(s), -1.0, 1.0);
        if (wav.floating) {
            float f = static_cast<float>(v);
            uint32_t u;
            std::memcpy(&u, &f, 4);
            Put32(d, u);
        } else if (wav.bits == 8) {
            d.push_back(static_cast<uint8_t>(std::clamp(std::lround(v * 128) + 128, 0L, 255L)));
        } else if (wav.bits == 16) {
            Put16(d, static_cast<uint16_t>(std::clamp(std::lround(v * 32768), -32768L, 32767L)));
        } else if (wav.bits == 24) {
            long x = std::clamp(std::lround(v * 8388608), -8388608L, 8388607L);
            d.push_back(static_cast<uint8_t>(x));
            d.push_back(static_cast<uint8_t>(x >> 8));
            d.push_back(static_cast<uint8_t>(x >> 16));
        } else {
            Put32(d, static_cast<uint32_t>(static_cast<int32_t>(std::clamp(v * 2147483648.0, -2147483648.0, 2147483647.0))));
        }
    }
    return d;
}

std::vector<uint8_t> Tool_EncodeWav(const tool_wav_t& wav)
{
    std::vector<std::vector<uint8_t>> chunks = {Tool_RiffChunk("fmt ", Tool_WavFormat(wav)),
                                                Tool_RiffChunk("data", Tool_WavData(wav))};
    if (wav.loop_start >= 0) {
        std::vector<uint8_t> cue;
        Put32(cue, 1);                // one cue point
        Put32(cue, 0);                // its id
        Put32(cue, wav.loop_start);   // position
        cue.insert(cue.end(), {'d', 'a', 't', 'a'});
        Put32(cue, 0);
        Put32(cue, 0);
        Put32(cue, wav.loop_start);   // sample offset: the loop start
        chunks.push_back(Tool_RiffChunk("cue ", cue));
        if (wav.loop_length > 0) {
            // An "adtl" list whose labelled-text entry carries the loop length and the "mark" purpose.
            std::vector<uint8_t> list = {'a', 'd', 't', 'l', 'l', 't', 'x', 't'};
            Put32(list, 20);
            Put32(list, 0);                // cue id
            Put32(list, wav.loop_length);  // sample length
            list.insert(list.end(), {'m', 'a', 'r', 'k'});
            Put32(list, 0);
            Put32(list, 0);
            chunks.push_back(Tool_RiffChunk("LIST", list));
        }
    }
    return Tool_RiffWave(chunks);
}

std::vector<float> Tool_ToneSamples(int rate, float seconds, float hz, float end_hz, float noise)
{
    int frames = static_cast<int>(rate * seconds);
    std::vector<float> out(frames);
    double phase = 0;
    uint32_t seed = 12345;
    for (int i = 0; i < frames; i++) {
        double t = static_cast<double>(i) / frames;
        phase += 2 * 3.14159265358979323846 * (hz + (end_hz - hz) * t) / rate;
        seed = seed * 1103515245 + 12345;
        double n = ((seed >> 16) & 0x7fff) / 16384.0 - 1;
        double envelope = std::min(1.0, i / (rate * 0.005)) * (1 - t);   // short attack, linear fade
        out[i] = static_cast<float>(0.6 * envelope * ((1 - noise) * std::sin(phase) + noise * n));
    }
    return out;
}

std::vector<pak_file_t> Tool_SampleSoundFiles()
{
    std::vector<pak_file_t> files;
    for (const sample_sound_t& s : kSampleSounds) {
        tool_wav_t wav;
        wav.samples = Tool_ToneSamples(wav.rate, s.seconds, s.hz, s.end_hz, s.noise);
        std::vector<uint8_t> bytes = Tool_EncodeWav(wav);
        files.push_back({s.path, std::string(bytes.begin(), bytes.end())});
    }
    // The pistol's sound set: the shot varies a little from shot to shot and a ricochet
    // follows it.
    files.push_back({"sound/weapons/pistol/fire.wav.props",
                     "# The pistol shot, a little different each time, and a ricochet after it.\n"
                     "layer shot:\n"
                     "files = weapons/pistol/fire.wav\n"
                     "volume = -2, 0\n"
                     "pitch = -40, 40\n"
                     "layer ricochet:\n"
                     "files = weapons/ric1.wav, weapons/ric2.wav, weapons/ric3.wav\n"
                     "pick = own\n"
                     "delay = 90\n"
                     "volume = -12, -8\n"});
    return files;
}
