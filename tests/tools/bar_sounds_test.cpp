// The sample episode's sounds: every story line and every player voice line names a recording
// that the sample makes, and none of them is silence; the bar's radio has its four crowd sounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tools/lib/episode_scene.h"
#include "tools/lib/player_voices.h"
#include "tools/lib/story_texts.h"

namespace {

std::map<std::string, std::string> ByName(const std::vector<pak_file_t>& files)
{
    std::map<std::string, std::string> out;
    for (const pak_file_t& f : files) out[f.name] = f.data;
    return out;
}

std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string f; std::getline(parts, f, '\t');) fields.push_back(f);
    return fields;
}

// The loudest 16-bit sample of a WAV the writer made (its data follows a 44-byte header).
int Peak(const std::string& wav)
{
    int peak = 0;
    for (size_t at = 44; at + 1 < wav.size(); at += 2)
        peak = std::max(peak, std::abs(static_cast<int16_t>(static_cast<uint8_t>(wav[at]) | static_cast<uint8_t>(wav[at + 1]) << 8)));
    return peak;
}

}  // namespace

TEST(BarSounds, EveryLineNamesARecordingTheSampleMakes)
{
    struct source_t {
        std::string text;
        std::vector<pak_file_t> files;
        const char* kind;       // first field of the rows that name recordings ("" any row)
        size_t recording;       // field of the recording
    };
    const source_t sources[] = {
        {Tool_StoryTexts(), Tool_StorySoundFiles(), "line", 5},
        {Tool_PlayerVoiceTexts(), Tool_PlayerVoiceSoundFiles(), "", 4},
    };
    for (const source_t& s : sources) {
        const auto made = ByName(s.files);
        std::istringstream text(s.text);
        int rows = 0;
        for (std::string line; std::getline(text, line);) {
            const std::vector<std::string> f = Fields(line);
            if (line.empty() || line[0] == '#' || (*s.kind && f[0] != s.kind)) continue;
            ASSERT_GT(f.size(), s.recording) << line;
            rows++;
            const auto found = made.find("sound/" + f[s.recording]);
            ASSERT_NE(found, made.end()) << line;
            EXPECT_GT(Peak(found->second), 3000) << line;
        }
        EXPECT_EQ(static_cast<size_t>(rows), made.size());
    }
}

TEST(BarSounds, ThePlayersTablesAreWholeUnderTheirFolders)
{
    // Table, lines, the folder the game looks in without the data file.
    const std::vector<std::tuple<std::string, int, std::string>> tables = {
        {"player_male_neutral", 10, "neutral"},     {"player_male_insult1", 11, "profanity/level1"},
        {"player_male_insult2", 17, "profanity/level2"}, {"player_male_insult3", 2, "profanity/level3"},
        {"player_male_hold", 5, "hold"},            {"player_male_followme", 5, "followme"},
    };
    const auto made = ByName(Tool_PlayerVoiceSoundFiles());
    for (const auto& [table, lines, folder] : tables)
        for (int i = 1; i <= lines; i++) {
            char name[96];
            std::snprintf(name, sizeof name, "sound/actors/player/male/%s/line%02d.wav", folder.c_str(), i);
            EXPECT_TRUE(made.count(name)) << table << " " << name;
        }
}

TEST(BarSounds, TheRadiosCrowdIsHeard)
{
    const auto made = ByName(Tool_EpisodeBarSoundFiles());
    for (const char* name : {"cheerlow", "cheerup", "cheerhigh", "cheerdown"}) {
        const auto found = made.find(std::string("sound/world/") + name + ".wav");
        ASSERT_NE(found, made.end()) << name;
        EXPECT_GT(Peak(found->second), 3000) << name;
    }
}
