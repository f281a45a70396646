// Team totals of the cash game, the names of the two gangs and joining a team.
#include "game/g_local.h"
#include "game/player/p_services.h"

int team_cash[TEAM_COUNT];
const char* const team_names[TEAM_COUNT] = {"(spectator)", "Vipers", "Ravens"};

namespace {
float team_deposit_time[TEAM_COUNT];
float team_robbery_time[TEAM_COUNT];
int cash_pieces;
}  // namespace

void Team_ResetTotals()
{
    for (int t = 0; t < TEAM_COUNT; t++) {
        team_cash[t] = 0;
        team_deposit_time[t] = 0;
        team_robbery_time[t] = 0;
    }
    cash_pieces = 0;
}

// Joining a team puts the player back into the game as a fresh arrival of that team.
int Team_Join(edict_t* ent, int team)
{
    game_client_t* client = ent->client_record;
    if (!client)
        return 1;
    ent->server_flags &= ~SVFLAG_NOT_SENT;
    ent->movetype = ENTMOVE_PLAYER;
    ent->solid = ENTSOLID_BOX;
    client->pers.team = team;
    ent->health = 0;
    client->resp.enter_frame = level.frame_number;
    Player_SavePersistent(client);
    Player_Respawn(ent);
    gi.print_to_all(PRINT_HIGH, "%s joined %s\n", client->pers.name,
                    team >= 0 && team < TEAM_COUNT ? team_names[team] : "");
    return 1;
}

void Team_AutoJoin(edict_t* ent)
{
    int members[TEAM_COUNT] = {};
    for (int i = 1; i <= game.maxclients; i++) {
        const edict_t* e = &g_edicts[i];
        if (e != ent && e->in_use && e->client_record) {
            int t = e->client_record->pers.team;
            if (t > 0 && t < TEAM_COUNT)
                members[t]++;
        }
    }
    Team_Join(ent, members[2] < members[1] ? 2 : 1);
}
