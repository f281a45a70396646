/*
 * Turns one table of male player lines into two matching outputs: tab-separated rows of text, and
 * the spoken recordings those rows name. Both public functions walk kTables in the same order and
 * build their paths through Recording, so a row and its file agree on the name. A row's path
 * starts at actors/, while the recording's file name puts sound/ in front of the same path.
 * Nothing is kept between calls.
 */
#include "tools/lib/player_voices.h"

#include <cstdio>
#include <sstream>

#include "tools/lib/voice_texts.h"

namespace {

struct player_table_t {
    const char* table;
    const char* folder;   // under actors/player/male/
    std::vector<const char*> lines;
};

constexpr float kPlayerPitch = 200;   // as the player's answers in the story lines

// As many lines as each table holds; the neutral table's fifth is the one never said to women.
const std::vector<player_table_t> kTables = {
    {"player_male_neutral", "neutral",
     {"Hey.", "How's it going?", "What's up?", "Nice night.", "How's the wife?", "Got a minute?", "Take it easy.",
      "What's the word?", "Any work around?", "Later."}},
    {"player_male_insult1", "profanity/level1",
     {"Get lost.", "Beat it.", "Scram.", "Buzz off.", "Take a hike.", "Go home.", "Move it.", "Shove off.",
      "Get out of here.", "Nobody asked you.", "Keep walking."}},
    {"player_male_insult2", "profanity/level2",
     {"You're a joke.", "Nice face.", "Who dressed you?", "You smell funny.", "Go cry to mama.", "You talk too much.",
      "Big mouth.", "Nobody likes you.", "You're nothing.", "Out of my sight.", "Tough guy, huh?", "Pathetic.",
      "What a clown.", "You're finished.", "You want trouble?", "Try me.", "Make my day."}},
    {"player_male_insult3", "profanity/level3", {"You're dead meat.", "Last warning, punk."}},
    {"player_male_hold", "hold", {"Wait here.", "Hold it.", "Stay put.", "Hold this spot.", "Don't move."}},
    {"player_male_followme", "followme", {"Follow me.", "This way.", "Come on.", "Stay close.", "With me."}},
};

std::string Recording(const player_table_t& t, size_t line)
{
    char name[32];
    // File names count from 01 although the rows count from 0: the neutral table's last line,
    // index 9, becomes /line10.wav.
    std::snprintf(name, sizeof name, "/line%02zu.wav", line + 1);
    return std::string("actors/player/male/") + t.folder + name;
}

}  // namespace

std::string Tool_PlayerVoiceTexts()
{
    std::ostringstream out;
    for (const player_table_t& t : kTables)
        for (size_t i = 0; i < t.lines.size(); i++)
            out << t.table << "\t" << i << "\t" << t.lines[i] << "\t" << t.lines[i] << "\t" << Recording(t, i) << "\t-\t\t0\n";
    return out.str();
}

std::vector<pak_file_t> Tool_PlayerVoiceSoundFiles()
{
    std::vector<tool_speech_t> speech;
    // One request for each line, in table order; the third value is 200 / 4 = 50.
    for (const player_table_t& t : kTables)
        for (const char* line : t.lines) speech.push_back({line, false, static_cast<int>(kPlayerPitch) / 4, kPlayerPitch});
    std::vector<std::string> spoken = Tool_Speak(speech);
    std::vector<pak_file_t> files;
    // Runs on across the tables without restarting, since spoken is one flat list in the order of
    // the requests above. Both loops must keep the same nesting, or lines get each other's sound.
    size_t n = 0;
    for (const player_table_t& t : kTables)
        for (size_t i = 0; i < t.lines.size(); i++) files.push_back({"sound/" + Recording(t, i), std::move(spoken[n++])});
    return files;
}
