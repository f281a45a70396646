// The sample game's voice lines: every line its characters can say names a recording, every
// recording named is made, and the spoken ones are speech of some length, not silence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/lib/voice_texts.h"

namespace {

std::vector<std::vector<std::string>> VoiceRows()
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream text(Tool_VoiceTexts());
    for (std::string line; std::getline(text, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string f; std::getline(parts, f, '\t');) fields.push_back(f);
        rows.push_back(fields);
    }
    return rows;
}

uint32_t Le32(const std::string& b, size_t at)
{
    return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 | static_cast<uint8_t>(b[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

struct pcm_t {
    int rate = 0, bits = 0, channels = 0;
    std::vector<int16_t> samples;
};

// The 16-bit PCM of a RIFF WAVE file; rate 0 when it is none.
pcm_t ReadPcm(const std::string& b)
{
    pcm_t out;
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return out;
    for (size_t at = 12; at + 8 <= b.size();) {
        const std::string id = b.substr(at, 4);
        const uint32_t size = Le32(b, at + 4);
        const size_t body = at + 8;
        if (body + size > b.size()) break;
        if (id == "fmt " && size >= 16) {
            out.channels = static_cast<uint8_t>(b[body + 2]);
            out.rate = static_cast<int>(Le32(b, body + 4));
            out.bits = static_cast<uint8_t>(b[body + 14]);
        } else if (id == "data" && out.bits == 16) {
            out.samples.resize(size / 2);
            std::memcpy(out.samples.data(), b.data() + body, out.samples.size() * 2);
        }
        at = body + size + (size & 1);
    }
    return out;
}

}  // namespace

TEST(VoiceTexts, EveryLineOfTheSampleNamesARecordingOfItsOwnTable)
{
    std::map<std::string, int> lines_of;
    for (const auto& f : VoiceRows()) {
        ASSERT_GE(f.size(), 8u);
        lines_of[f[0]]++;
        EXPECT_NE(f[4], "-") << f[0] << " " << f[1] << ": " << f[2];
        EXPECT_FALSE(f[2].empty()) << f[0] << " " << f[1];
    }
    // The shouts of a gang defending its turf are among them.
    EXPECT_EQ(lines_of["female_cuss"], 3);
    EXPECT_EQ(lines_of["female_fight"], 8);
    EXPECT_EQ(lines_of["female_warn"], 4);
}

TEST(VoiceTexts, EveryRecordingNamedIsMadeAndTheSpokenOnesAreSpeech)
{
    std::map<std::string, std::string> made;
    for (pak_file_t& f : Tool_VoiceSoundFiles()) {
        EXPECT_EQ(made.count(f.name), 0u) << f.name << " made twice";
        made[f.name] = f.data;
    }
    const bool speaking = std::system("espeak-ng --version >/dev/null 2>&1") == 0;
    for (const auto& f : VoiceRows()) {
        const std::string name = "sound/" + f[4];
        ASSERT_EQ(made.count(name), 1u) << name;
        const pcm_t pcm = ReadPcm(made[name]);
        ASSERT_GT(pcm.rate, 0) << name;
        EXPECT_EQ(pcm.channels, 1) << name;
        const double seconds = static_cast<double>(pcm.samples.size()) / pcm.rate;
        double energy = 0;
        for (int16_t s : pcm.samples) energy += static_cast<double>(s) * s;
        const double rms = pcm.samples.empty() ? 0 : std::sqrt(energy / static_cast<double>(pcm.samples.size()));
        EXPECT_GT(seconds, 0.2) << name;
        EXPECT_GT(rms, 300) << name << ": silent";
        // A spoken sentence of several words lasts longer than the tone a missing voice leaves.
        if (speaking && f[4].rfind("actors/voice/", 0) == 0 && f[2].find(' ') != std::string::npos) {
            EXPECT_GT(seconds, 0.6) << name << ": " << f[2];
        }
    }
}
