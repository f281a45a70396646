// The story data of the episodes: the cast keys the rules leave open, the help pages and the
// story characters' lines. The game folder's episodes/story.txt holds them, one record a line,
// fields split at tabs:
//   cast <index> <key>
//   help <episode> <row> <text, "|" between lines>
//   line <owner> <role> <n> <text> <recording or -> [censored text]
// Anything malformed is passed over; a line the file does not give says "...". The file is read
// at the first need and again on EP_ReadStory.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>

#include "game/episode/ep_local.h"
#include "game/g_textfile.h"

namespace {

constexpr const char* STORY_FILE = "episodes/story.txt";
constexpr size_t FIELD_LIMIT = 512;
constexpr int HELP_ROWS = 16;
constexpr int HELP_LINES = 8, HELP_COLUMNS = 26;

struct story_t {
    bool read = false;
    std::deque<std::string> texts;
    const char* cast[EP_CAST_SLOTS] = {};
    const char* help[EP_EPISODES + 1][HELP_ROWS] = {};
    std::map<std::string, voiceline_t> lines;
};

story_t& Story()
{
    static story_t s;
    return s;
}

const char* Keep(story_t& s, const std::string& text)
{
    s.texts.push_back(text.substr(0, FIELD_LIMIT));
    return s.texts.back().c_str();
}

bool Number(const std::string& text, long low, long high, long& out)
{
    char* end = nullptr;
    out = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && end && !*end && out >= low && out <= high;
}

// A help page fits the note picture: at most 8 lines of 26 characters; the rest is cut.
std::string HelpPage(const std::string& text)
{
    std::string out, row;
    int rows = 0;
    for (size_t i = 0; i <= text.size() && rows < HELP_LINES; i++) {
        if (i == text.size() || text[i] == '|') {
            if (rows)
                out += '\n';
            out += row.substr(0, HELP_COLUMNS);
            row.clear();
            rows++;
        } else if (text[i] != '"' && static_cast<unsigned char>(text[i]) >= ' ') {
            row += text[i];
        }
    }
    return out;
}

std::string Key(const char* owner, const char* role, int n)
{
    return std::string(owner ? owner : "") + "/" + (role ? role : "") + "/" + std::to_string(n);
}

void ReadRecord(story_t& s, const std::string& text)
{
    if (text.empty() || text[0] == '#')
        return;
    std::deque<std::string> f = G_TabFields(text);
    long a = 0, b = 0;
    if (f[0] == "cast" && f.size() >= 3 && Number(f[1], 1, EP_CAST_SLOTS - 1, a) && !f[2].empty()) {
        s.cast[a] = Keep(s, f[2]);
    } else if (f[0] == "help" && f.size() >= 4 && Number(f[1], 1, EP_EPISODES, a) && Number(f[2], 0, HELP_ROWS - 1, b)) {
        s.help[a][b] = Keep(s, HelpPage(f[3]));
    } else if (f[0] == "line" && f.size() >= 6 && Number(f[3], 0, 99, a)) {
        voiceline_t& v = s.lines[Key(f[1].c_str(), f[2].c_str(), static_cast<int>(a))];
        float spoken = v.last_spoken;
        v = voiceline_t{-1, Keep(s, f[4]), nullptr, nullptr, 0, {}, 0, 0, 0, 0, 0};
        v.last_spoken = spoken;
        v.censored_text = f.size() >= 7 && !f[6].empty() ? Keep(s, f[6]) : v.text;
        v.wav = f[5].empty() || f[5] == "-" ? nullptr : Keep(s, f[5]);
    }
}

// Lines are updated in place: speakers and the shop keep pointers to them.
void Read(story_t& s)
{
    for (auto& [key, v] : s.lines) {
        float spoken = v.last_spoken;
        v = voiceline_t{-1, "...", "...", nullptr, 0, {}, 0, 0, 0, 0, 0};
        v.last_spoken = spoken;
    }
    std::memset(s.cast, 0, sizeof s.cast);
    std::memset(s.help, 0, sizeof s.help);
    s.read = true;
    G_ReadGameTextFile(STORY_FILE, 4 * FIELD_LIMIT, [&s](const std::string& line) { ReadRecord(s, line); });
}

story_t& Current()
{
    story_t& s = Story();
    if (!s.read)
        Read(s);
    return s;
}

}  // namespace

void EP_ReadStory() { Read(Story()); }

const char* EP_StoryCastKey(int index)
{
    return index > 0 && index < EP_CAST_SLOTS ? Current().cast[index] : nullptr;
}

const char* EP_StoryHelp(int episode, int row)
{
    if (episode < 1 || episode > EP_EPISODES || row < 0 || row >= HELP_ROWS)
        return "";
    const char* text = Current().help[episode][row];
    return text ? text : "";
}

voiceline_t* EP_Line(const char* owner, const char* role, int n)
{
    story_t& s = Current();
    auto [it, fresh] = s.lines.try_emplace(Key(owner, role, n));
    if (fresh)
        it->second = voiceline_t{-1, "...", "...", nullptr, 0, {}, 0, 0, 0, 0, 0};
    return &it->second;
}

namespace {
std::string OwnerOf(const edict_t* speaker) { return std::to_string(speaker ? speaker->name_index : -1); }
}  // namespace

voiceline_t* EP_SayAs(const char* owner, edict_t* speaker, edict_t* listener, const char* role, int n)
{
    voiceline_t* v = EP_Line(owner, role, n);
    Voice_Say(speaker, listener, v, 0);
    return v;
}

voiceline_t* EP_SayRandomAs(const char* owner, edict_t* speaker, edict_t* listener, const char* role, int count)
{
    if (count < 1)
        count = 1;
    int at = G_Rand() % count;
    voiceline_t* best = nullptr;
    for (int k = 0; k < count; k++, at = (at + 1) % count) {
        voiceline_t* v = EP_Line(owner, role, at);
        if (v->last_spoken > level.level_time)
            v->last_spoken = 0;   // said on an earlier game
        if (!best || v->last_spoken < best->last_spoken)
            best = v;
    }
    Voice_Say(speaker, listener, best, 1);
    return best;
}

voiceline_t* EP_Say(edict_t* speaker, edict_t* listener, const char* role, int n)
{
    return EP_SayAs(OwnerOf(speaker).c_str(), speaker, listener, role, n);
}

voiceline_t* EP_SayRandom(edict_t* speaker, edict_t* listener, const char* role, int count)
{
    return EP_SayRandomAs(OwnerOf(speaker).c_str(), speaker, listener, role, count);
}

bool EP_SaidNow(const voiceline_t* v) { return v && v->last_spoken == level.level_time && level.level_time > 0; }

void EP_ForgiveChat(edict_t* speaker, edict_t* listener, aimemory_t* r)
{
    if (r)
        r->flags &= ~MEM_ABUSED;
    EP_SayRandom(speaker, listener, "chat", 3);
}

void EP_AnswerGesture(edict_t* speaker, edict_t* listener, aimemory_t* r)
{
    if (listener->client_record->gesture_kind == 3)
        EP_SayRandom(speaker, listener, "abused", 3);
    else
        EP_ForgiveChat(speaker, listener, r);
}
