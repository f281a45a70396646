// Team totals of the cash game and the names of the two gangs.
#include "game/g_local.h"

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
