// Map classification for vote lists: the title and the game modes a map's entities allow.
#include "common/vote.h"

#include "common/common.h"

#include <cstring>
#include <string>

namespace {

constexpr int kTitleChars = 96;   // title buffer, terminator included

// Mode bits each spawn class grants.
constexpr struct {
    const char* classname;
    int modes;
} kModeClasses[] = {
    {"info_player_start", VOTE_MODE_SINGLE},
    {"info_player_deathmatch", VOTE_MODE_DEATHMATCH},
    {"dm_safebag", VOTE_MODE_DEATHMATCH | VOTE_MODE_TEAM},
    {"team_cash_spawner", VOTE_MODE_DEATHMATCH | VOTE_MODE_TEAM},
    {"dm_cashspawn", VOTE_MODE_DEATHMATCH | VOTE_MODE_TEAM},
};

}  // namespace

void Vote_ClassifyMap(const char* text, int length, char* title, int /*unused*/, int* modes)
{
    if (title)
        title[0] = '\0';
    if (modes)
        *modes = 0;
    if (!text || length <= 0)
        return;
    std::string copy(text, strnlen(text, static_cast<size_t>(length)));   // the tokenizer needs an end
    const char* cursor = copy.c_str();
    while (cursor) {
        std::string token = Com_NextToken(&cursor);
        if (!cursor)
            break;
        if (token != "{")
            continue;
        std::string classname, message;
        bool closed = false;
        while (cursor) {
            std::string key = Com_NextToken(&cursor);
            if (!cursor)
                break;
            if (key == "}") {
                closed = true;
                break;
            }
            std::string value = Com_NextToken(&cursor);
            if (!cursor)
                break;
            if (key == "classname")
                classname = value;
            else if (key == "message")
                message = value;
        }
        if (!closed)
            break;   // text cut inside an entity: it counts for nothing
        if (classname == "worldspawn" && title)
            std::snprintf(title, kTitleChars, "%s", message.c_str());
        for (const auto& m : kModeClasses)
            if (modes && classname == m.classname)
                *modes |= m.modes;
    }
}
