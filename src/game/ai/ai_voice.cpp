// The voice tables and the saying of a line. The tables' shape (how many lines each holds) is the
// module's; their texts, censored texts, recordings and answers are the game's data, read from
// voice/voices.txt of the game folder at every map. Saying a line plays it on the speaker (or logs
// its text while it has no recording), prints a caption, marks who talks to whom and remembers
// when it was said so that the next random choice prefers lines not heard lately.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "game/ai/ai_services.h"
#include "game/g_textfile.h"

float voice_last_talk_time;

namespace {

struct table_shape_t {
    const char* name;   // the table's name in the data file
    int lines;
    const char* folder = nullptr;   // where its recordings lie (lineNN.wav) unless the data file says otherwise
    const char* const* recordings = nullptr;   // or each line's own (null: none), unless the data file says otherwise
};

// The pain and flame-death lines keep the recordings the game's sounds are named after.
constexpr const char* female_pain_wavs[] = {
    "actors/female/pain1.wav", "actors/female/pain2.wav", "actors/female/pain3.wav", "actors/female/pain4.wav",
    nullptr, nullptr, "actors/female/f_flamedeath1.wav", "actors/female/f_flamedeath2.wav",
    "actors/female/f_flamedeath2.wav"};
constexpr const char* male_pain_wavs[] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "actors/male/flamedeath1.wav", "actors/male/flamedeath2.wav", "actors/male/flamedeath3.wav"};
constexpr const char* male_friendly_fire_wavs[] = {"actors/male/hiredguy/wounded/friendlyfire1.wav",
                                                   "actors/male/hiredguy/wounded/friendlyfire2.wav"};
constexpr const char* female_flame_death_wavs[] = {"actors/female/f_flamedeath1.wav", "actors/female/f_flamedeath2.wav"};
constexpr const char* male_flame_death_wavs[] = {"actors/male/flamedeath1.wav", "actors/male/flamedeath2.wav"};

template <size_t N>
constexpr table_shape_t Recorded(const char* name, const char* const (&wavs)[N])
{
    return {name, static_cast<int>(N), nullptr, wavs};
}

constexpr table_shape_t shapes[VOICE_TABLES] = {
    {"player_male_neutral", 10, "actors/player/male/neutral/"},
    {"player_male_insult1", 11, "actors/player/male/profanity/level1/"},
    {"player_male_insult2", 17, "actors/player/male/profanity/level2/"},
    {"player_male_insult3", 2, "actors/player/male/profanity/level3/"},
    {"player_male_hold", 5, "actors/player/male/hold/"},
    {"player_male_followme", 5, "actors/player/male/followme/"},
    {"female_neutral", 16, "actors/female/neutral/"},
    {"female_curse1", 5, "actors/female/profanity/level1/"},
    {"female_curse2", 4, "actors/female/profanity/level2/"},
    {"female_curse3", 3, "actors/female/profanity/level3/"},
    {"player_female_team", 7, "actors/female/story/"},
    {"player_male_to_female", 3, "actors/male/story/"},
    {"male_fight", 10},          {"female_fight", 8},         {"female_cuss", 3},
    {"female_warn", 4},          {"male_specific", 30},       {"male_weapon", 3},
    {"male_grunt", 5},           {"male_chat", 20},           {"male_opening", 1},
    {"female_opening", 4},       {"male_calm", 11},           {"male_rude", 17},
    {"male_insulted", 2},        {"stranger", 16},            {"male_known", 2},
    {"female_known", 5},         {"male_hurt", 2},            {"named", 22},
    Recorded("female_pain", female_pain_wavs),
    Recorded("male_pain", male_pain_wavs),
    Recorded("male_friendly_fire", male_friendly_fire_wavs),
    Recorded("female_flame_death", female_flame_death_wavs),
    Recorded("male_flame_death", male_flame_death_wavs),
};
static_assert(shapes[VOICE_TABLES - 1].name != nullptr, "a shape for every voice table");

constexpr int NAME_INDEX_OWN_FIGHT = 57;   // says its own lines instead of the fighting shouts
constexpr int PLAYER_LINE_NOT_TO_WOMEN = 4;
constexpr float ANSWER_WINDOW = 5, HEARD_RANGE = 1024, SPOKEN_TO = 2, NEVER_SAID = 0.1f;
constexpr int VOICE_CHANNEL = CHAN_VOICE | CHAN_RELIABLE;
constexpr size_t TEXT_LIMIT = 256;
constexpr const char* VOICE_FILE = "voice/voices.txt";          // a caption longer than this in the data file is cut

struct voice_store_t {
    voiceline_t lines[VOICE_TABLES][VOICE_TABLE_LINES];
    std::deque<std::string> texts;   // the data file's strings; stable addresses
};

voice_store_t& Store()
{
    static voice_store_t store;
    return store;
}

const char* Keep(voice_store_t& s, const std::string& text)
{
    s.texts.push_back(text.substr(0, TEXT_LIMIT));
    return s.texts.back().c_str();
}

int TableByName(const std::string& name)
{
    for (int t = 0; t < VOICE_TABLES; t++)
        if (name == shapes[t].name)
            return t;
    return -1;
}

// One line of voices.txt: table, line number, text, censored text, recording ("-" none), answer
// table ("-" none), answers (comma-separated line numbers), gesture. Anything malformed is passed
// over: the line keeps its "..." text.
void ReadLine(voice_store_t& s, const std::string& line)
{
    if (line.empty() || line[0] == '#')
        return;
    std::deque<std::string> f = G_TabFields(line);
    if (f.size() < 5)
        return;
    int table = TableByName(f[0]);
    char* end = nullptr;
    long index = std::strtol(f[1].c_str(), &end, 10);
    if (table < 0 || !end || *end || index < 0 || index >= shapes[table].lines)
        return;
    voiceline_t& v = s.lines[table][index];
    v.text = Keep(s, f[2]);
    v.censored_text = Keep(s, f[3].empty() ? f[2] : f[3]);
    v.wav = f[4] == "-" || f[4].empty() ? nullptr : Keep(s, f[4]);
    if (f.size() >= 7 && f[5] != "-") {
        int answers = TableByName(f[5]);
        if (answers >= 0) {
            v.response_table = answers;
            v.response_count = 0;
            const char* p = f[6].c_str();
            while (*p && v.response_count < VOICE_RESPONSES) {
                long n = std::strtol(p, &end, 10);
                if (end == p)
                    break;
                if (n >= 0 && n < shapes[answers].lines)
                    v.responses[v.response_count++] = static_cast<int32_t>(n);
                p = *end == ',' ? end + 1 : end;
            }
        }
    }
    if (f.size() >= 8)
        v.gesture = static_cast<int16_t>(std::atoi(f[7].c_str()) & 0x7fff);
}

void Reset(voice_store_t& s)
{
    s.texts.clear();
    for (int t = 0; t < VOICE_TABLES; t++)
        for (int i = 0; i < VOICE_TABLE_LINES; i++) {
            const char* wav = nullptr;
            if (shapes[t].recordings && i < shapes[t].lines) {
                wav = shapes[t].recordings[i];
            } else if (shapes[t].folder && i < shapes[t].lines) {
                char name[96];
                std::snprintf(name, sizeof name, "%sline%02d.wav", shapes[t].folder, i + 1);
                wav = Keep(s, name);
            }
            s.lines[t][i] = voiceline_t{-1, "...", "...", wav, 0, {}, 0, 0, 0, 0, 0};
        }
    G_ReadGameTextFile(VOICE_FILE, 4 * TEXT_LIMIT, [&s](const std::string& line) { ReadLine(s, line); });
}

bool Deathmatch() { return deathmatch && deathmatch->value != 0; }
bool Lock() { return cl_parental_lock && cl_parental_lock->value && !(cl_parental_override && cl_parental_override->value); }
bool IsClient(const edict_t* e) { return e && e->client_record; }

// Nobody speaks while mute or dead.
bool Silent(const edict_t* s) { return !s || (s->aiflags & AIFL_MUTE) || s->health <= 0; }

bool TableLine(int table, int index) { return table >= 0 && table < VOICE_TABLES && index >= 0 && index < shapes[table].lines; }

int TableOf(const voiceline_t* v)
{
    const voice_store_t& s = Store();
    for (int t = 0; t < VOICE_TABLES; t++)
        if (v >= s.lines[t] && v < s.lines[t] + VOICE_TABLE_LINES)
            return t;
    return -1;
}

void Say(edict_t* s, edict_t* l, voiceline_t* v, bool random)
{
    const char* text = Lock() ? v->censored_text : v->text;
    if (!v->wav) {
        gi.game_log(random ? "VOICE TODO: %s\n" : "VOICE: %s\n", text ? text : "");
    } else {
        if (v->last_spoken <= NEVER_SAID || v->last_spoken > level.level_time || v->sound_serial != g_world_spawn_count)
            v->sound_index = 0;
        edict_t* first = &g_edicts[1];
        if (Deathmatch() || Vec3_Distance(s->state.origin, first->state.origin) <= HEARD_RANGE) {
            if (!v->sound_index) {
                v->sound_index = gi.sound_index(v->wav) + 1;
                v->sound_serial = g_world_spawn_count;
            }
            float volume = IsClient(s) || IsClient(l) ? 1.0f : 0.2f;
            gi.entity_sound(s, VOICE_CHANNEL, v->sound_index - 1, volume, 1.0f, 0.0f);
            if (cl_captions && cl_captions->value && text && *text) {
                if (IsClient(s))
                    gi.game_log("player : %s\n", text);
                else if (IsClient(l))
                    gi.game_log("%s : %s\n", s->name ? s->name : "(Stranger)", text);
                // The game log is the server's: the player spoken to reads the line on his own
                // screen.
                if (IsClient(l) && l != s)
                    gi.print_to_client(l, PRINT_HIGH, "%s : %s\n", s->name ? s->name : "(Stranger)", text);
            }
        }
    }
    if (IsClient(s) || IsClient(l)) {
        voice_last_talk_time = level.level_time;
        if (IsClient(l))
            l->talk_ent = s;
        if (random)
            s->talk_ent = l;
    }
    s->last_talk_line = v;
    v->last_spoken = level.level_time;
    s->last_talk_time = level.level_time;
    if (random && IsClient(l)) {
        l->client_record->gesture_kind = v->gesture;
        l->client_record->gesture_until = level.level_time + SPOKEN_TO;
    }
}

// The answer to the listener's last line when it was said from this table lately; -1 none.
int ChooseAnswer(edict_t* l, int table)
{
    if (Deathmatch() || !l || l->last_talk_time <= level.level_time - ANSWER_WINDOW || !l->last_talk_line)
        return -1;
    const voiceline_t* heard = l->last_talk_line;
    if (TableOf(heard) < 0 || heard->response_table != table || heard->response_count <= 0)
        return -1;
    int count = heard->response_count > VOICE_RESPONSES ? VOICE_RESPONSES : heard->response_count;
    int at = static_cast<int>(G_Random() * static_cast<float>(count)) % count;
    int best = -1;
    for (int k = 0; k <= count; k++, at = (at + 1) % count) {
        int index = heard->responses[at];
        if (!TableLine(table, index))
            continue;
        voiceline_t* v = &Store().lines[table][index];
        if (best < 0 || v->last_spoken < Store().lines[table][best].last_spoken)
            best = index;
        else if (v->last_spoken > level.level_time)
            v->last_spoken = 0;
        if (v->last_spoken <= NEVER_SAID)
            break;
    }
    return best;
}

int ChooseRandom(edict_t* s, int table, int n)
{
    int at = static_cast<int>(G_Random() * static_cast<float>(n)) % n;
    int best = -1;
    for (int k = 0; k < n; k++, at = (at + 1) % n) {
        voiceline_t* v = &Store().lines[table][at];
        bool passed = v->disabled || v == s->last_talk_line;
        if (!passed && (best < 0 || v->last_spoken < Store().lines[table][best].last_spoken)) {
            if (best >= 0 && Store().lines[table][best].last_spoken > level.level_time)
                Store().lines[table][best].last_spoken = 0;
            best = at;
        } else if (v->last_spoken > level.level_time) {
            v->last_spoken = 0;
        }
    }
    // Every line passed over: any of them, never past the table's end.
    return best >= 0 ? best : G_Rand() % n;
}

}  // namespace

int Voice_TableLines(int table) { return table >= 0 && table < VOICE_TABLES ? shapes[table].lines : 0; }

void Voice_ForgetSpoken() { Reset(Store()); }

voiceline_t* Voice_Line(int table, int line)
{
    if (!TableLine(table, line))
        table = line = 0;
    voice_store_t& s = Store();
    if (!s.lines[0][0].text)
        Reset(s);
    return &s.lines[table][line];
}

void Voice_SayRandom(edict_t* s, edict_t* l, int table, int count)
{
    if (Silent(s) || table < 0 || table >= VOICE_TABLES || count <= 0)
        return;
    Voice_Line(0, 0);   // the tables are read
    int n = count < shapes[table].lines ? count : shapes[table].lines;
    int index = ChooseAnswer(l, table);
    if (index < 0)
        index = ChooseRandom(s, table, n);
    // The player's one line never said to a woman is chosen once more, once.
    if (table == VOICE_PLAYER_NEUTRAL && index == PLAYER_LINE_NOT_TO_WOMEN && IsClient(s) && l && l->voice_kind == 2) {
        Store().lines[table][index].last_spoken = level.level_time;
        index = ChooseRandom(s, table, n);
        if (index == PLAYER_LINE_NOT_TO_WOMEN)
            return;
    }
    if (s->name_index == NAME_INDEX_OWN_FIGHT &&
        (table == VOICE_MALE_FIGHT || table == VOICE_MALE_GRUNT || table == VOICE_MALE_WEAPON)) {
        table = VOICE_NAMED;
        index = 19 + G_Rand() % 3;
    }
    Say(s, l, &Store().lines[table][index], true);
}

void Voice_SayLine(edict_t* s, edict_t* l, int table, int index)
{
    if (Silent(s) || !TableLine(table, index))
        return;
    voiceline_t* v = Voice_Line(table, index);
    if (IsClient(l)) {
        l->client_record->gesture_kind = v->gesture;
        l->client_record->gesture_until = level.level_time + SPOKEN_TO;
    }
    Say(s, l, v, false);
}

void Voice_MarkTalking(edict_t* e, int gesture)
{
    if (!e || e->health <= 0)
        return;
    if (IsClient(e)) {
        e->client_record->gesture_kind = gesture;
        e->client_record->gesture_until = level.level_time + SPOKEN_TO;
    }
    voice_last_talk_time = level.level_time;
    e->last_talk_time = level.level_time;
}


void Voice_Say(edict_t* s, edict_t* l, voiceline_t* v, int random)
{
    if (Silent(s) || !v)
        return;
    Say(s, l, v, random != 0);
}
