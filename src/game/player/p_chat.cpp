// Chat and team membership: building a chat line, cutting it, flood protection, sending it to
// everybody or to the sender's team mates; team mates by team number, or by skin team when the
// server asks for it (the friendly-fire rule reads the same answer).
#include <cstdio>
#include <cstring>

#include "game/player/p_cmds.h"
#include "game/player/p_vote.h"

namespace {

constexpr int CHAT_LINE = 150;              // characters of address block and text
constexpr int SKIN_TEXT = 64;
constexpr float REPEAT_WINDOW = 1.0f;       // the same line again within this floods at once

bool Teamplay() { return teamplay && teamplay->value != 0; }
bool SkinTeams() { return (static_cast<int>(dmflags->value) & DMFLAG_TEAM_BY_SKIN) != 0; }

// The ring entry flood_msgs lines back; the setting is held to the ring's size, and 0 keeps
// flood protection off.
int FloodLines()
{
    int n = static_cast<int>(G_CvarValue("flood_msgs", "4"));
    return n < 0 ? 0 : n > CHAT_FLOOD_RING ? CHAT_FLOOD_RING : n;
}

// True when the line is refused; the sender has been told why.
bool Flooding(edict_t* ent, const char* line)
{
    int lines = FloodLines();
    if (lines == 0)
        return false;
    game_client_t* client = ent->client_record;
    float now = level.level_time;
    if (now < client->talk_locked_until) {
        gi.print_to_client(ent, PRINT_HIGH, "You can't talk for %d more seconds\n",
                           static_cast<int>(client->talk_locked_until - now));
        return true;
    }
    int i = client->talk_times_head - lines + 1;
    if (i < 0)
        i += CHAT_FLOOD_RING;
    float newest = client->talk_times[client->talk_times_head];
    bool flood = client->talk_times[i] != 0 && now - client->talk_times[i] < G_CvarValue("flood_persecond", "4");
    if (newest != 0 && now - newest < REPEAT_WINDOW && std::strcmp(line, client->last_said_text) == 0)
        flood = true;
    if (flood) {
        float wait = G_CvarValue("flood_waitdelay", "10");
        client->talk_locked_until = now + wait;
        gi.print_to_client(ent, PRINT_CHAT, "Flood protection:  You can't talk for %d seconds.\n", static_cast<int>(wait));
        return true;
    }
    client->talk_times_head = (client->talk_times_head + 1) % CHAT_FLOOD_RING;
    client->talk_times[client->talk_times_head] = now;
    return false;
}

bool Hears(const edict_t* sender, const edict_t* receiver, bool team_only)
{
    if (!team_only)
        return true;
    int team = sender->client_record->pers.team;
    int other = receiver->client_record->pers.team;
    if (Teamplay())
        return team != 0 && team == other;
    if ((team == 0) != (other == 0))
        return false;
    return G_SameTeam(sender, receiver) != 0;
}

}  // namespace

void PlayerCmd_Say_f(edict_t* ent, int team_only, int whole_line)
{
    if (gi.arg_count() < 2 && !whole_line)
        return;
    game_client_t* client = ent->client_record;
    // The address a vote kicked stays silenced when it comes back.
    const char* own = Info_Lookup(client->pers.userinfo, "ip");
    if (own[0] && std::strcmp(own, KickVote_LastKickedAddress()) == 0) {
        gi.print_to_client(ent, PRINT_HIGH, "You cannot talk.\n");
        return;
    }
    if (!Teamplay() && !SkinTeams())
        team_only = 0;

    char line[CHAT_LINE + 2];
    int used = team_only ? std::snprintf(line, sizeof line, ":(%s): ", client->pers.name)
                         : std::snprintf(line, sizeof line, ":%s: ", client->pers.name);
    if (used > CHAT_LINE)
        used = CHAT_LINE;
    char text[2048];
    if (whole_line) {
        std::snprintf(text, sizeof text, "%s %s", gi.arg_at(0), gi.arg_line());
    } else {
        std::snprintf(text, sizeof text, "%s", gi.arg_line());
        size_t n = std::strlen(text);
        // A quoted text loses its quotes; a single quote alone is left as it is.
        if (n >= 2 && text[0] == '"') {
            std::memmove(text, text + 1, n - 2);
            text[n - 2] = '\0';
        }
    }
    std::snprintf(line + used, sizeof line - static_cast<size_t>(used), "%.*s", CHAT_LINE - used, text);
    std::strcat(line, "\n");

    if (Flooding(ent, line))
        return;
    std::snprintf(client->last_said_text, sizeof client->last_said_text, "%s", line);

    if (dedicated && dedicated->value)
        gi.print_to_client(nullptr, PRINT_CHAT, "%s", line);
    for (int i = 1; i <= game.maxclients; i++) {
        edict_t* other = &g_edicts[i];
        if (other->in_use && other->client_record && Hears(ent, other, team_only != 0))
            gi.print_to_client(other, PRINT_CHAT, "%s", line);
    }
}

void Player_SkinTeam(const edict_t* ent, char* out, int size)
{
    out[0] = '\0';
    if (!ent || !ent->client_record)
        return;
    const char* skin = Info_Lookup(ent->client_record->pers.userinfo, "skin");
    const char* slash = std::strchr(skin, '/');
    if (slash && !SkinTeams())
        skin = slash + 1;
    std::snprintf(out, static_cast<size_t>(size), "%s", skin);
}

int G_SameTeam(const edict_t* a, const edict_t* b)
{
    if (Teamplay()) {
        if (!a || !b || !a->client_record || !b->client_record)
            return 0;
        int team = a->client_record->pers.team;
        return team != 0 && team == b->client_record->pers.team;
    }
    if (!SkinTeams())
        return 0;
    // Each text has its own copy: comparing one shared buffer with itself would make everyone a mate.
    char ta[SKIN_TEXT], tb[SKIN_TEXT];
    Player_SkinTeam(a, ta, sizeof ta);
    Player_SkinTeam(b, tb, sizeof tb);
    return std::strcmp(ta, tb) == 0;
}
