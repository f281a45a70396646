// The voice tables of the players and the story's characters and the saying of a line, with the
// least of the characters' talk until their idle conversations exist: a line is picked among the
// ones not spoken lately and its sound plays on the speaker.
#include <cstdio>

#include "game/ai/ai_services.h"

namespace {

constexpr float SPOKEN_LATELY = 10.0f;   // a line said this recently is passed over while others are left
constexpr float NEVER_SPOKEN = -1000.0f;

struct voice_folder_t {
    const char* folder;
    int lines;
};

constexpr voice_folder_t folders[VOICE_TABLES] = {
    {"actors/player/male/neutral/", 10},        {"actors/player/male/profanity/level1/", 11},
    {"actors/player/male/profanity/level2/", 17}, {"actors/player/male/profanity/level3/", 2},
    {"actors/player/male/hold/", 5},            {"actors/player/male/followme/", 5},
    {"actors/female/neutral/", 16},             {"actors/female/profanity/level1/", 5},
    {"actors/female/profanity/level2/", 4},     {"actors/female/profanity/level3/", 3},
    {"actors/female/story/", 7},                {"actors/male/story/", 3},
};

struct voice_store_t {
    voiceline_t lines[VOICE_TABLES][VOICE_TABLE_LINES];
    char sounds[VOICE_TABLES][VOICE_TABLE_LINES][64];
};

voice_store_t& Store()
{
    static voice_store_t store = [] {
        voice_store_t s{};
        for (int t = 0; t < VOICE_TABLES; t++)
            for (int i = 0; i < VOICE_TABLE_LINES; i++) {
                std::snprintf(s.sounds[t][i], sizeof s.sounds[t][i], "%sline%02d.wav", folders[t].folder, i + 1);
                s.lines[t][i].text = "...";
                s.lines[t][i].sound = i < folders[t].lines ? s.sounds[t][i] : nullptr;
                s.lines[t][i].last_spoken = NEVER_SPOKEN;
            }
        return s;
    }();
    return store;
}

}  // namespace

void Voice_ForgetSpoken()
{
    for (auto& table : Store().lines)
        for (voiceline_t& v : table)
            v.last_spoken = NEVER_SPOKEN;
}

voiceline_t* Voice_Line(int table, int line)
{
    if (table < 0 || table >= VOICE_TABLES || line < 0 || line >= VOICE_TABLE_LINES)
        table = line = 0;
    return &Store().lines[table][line];
}

void Voice_SayRandom(edict_t* speaker, edict_t* listener, int table, int first, int count)
{
    (void)listener;
    if (!speaker || table < 0 || table >= VOICE_TABLES || first < 0 || count <= 0)
        return;
    int last = first + count;
    if (last > folders[table].lines)
        last = folders[table].lines;
    if (first >= last)
        return;
    // A random line among those not said lately; when all were, the one said longest ago.
    voiceline_t* fresh[VOICE_TABLE_LINES];
    int fresh_count = 0;
    voiceline_t* oldest = nullptr;
    for (int i = first; i < last; i++) {
        voiceline_t* v = Voice_Line(table, i);
        if (v->last_spoken > level.level_time || level.level_time - v->last_spoken >= SPOKEN_LATELY)
            fresh[fresh_count++] = v;
        if (!oldest || v->last_spoken < oldest->last_spoken)
            oldest = v;
    }
    voiceline_t* said = fresh_count ? fresh[G_Rand() % fresh_count] : oldest;
    gi.entity_sound(speaker, CHAN_VOICE, gi.sound_index(said->sound), 1.0f, 1.0f, 0.0f);
    said->last_spoken = level.level_time;
    speaker->last_talk_line = said;
    speaker->last_talk_time = level.level_time;
}

// The characters' idle conversations are not written yet; nobody picks a partner.
void AI_FindTalkPartner(edict_t* character) { (void)character; }

// No episode marks characters yet.
void EP_CountMarkedCharacter(edict_t* player, aimemory_t* memory)
{
    (void)player;
    (void)memory;
}
