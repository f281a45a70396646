// Vote code shared by the client and the server. For now: classifying a map by its entity text.
#pragma once

constexpr int VOTE_MODE_SINGLE = 1;       // has an info_player_start
constexpr int VOTE_MODE_DEATHMATCH = 2;   // has deathmatch starts or cash spots
constexpr int VOTE_MODE_TEAM = 4;         // has the cash spots of team games

// Reads the map's title (the worldspawn "message", at most 95 characters) and game-mode bits
// from its entity text. Outputs start empty and 0; never fails.
void Vote_ClassifyMap(const char* text, int length, char* title, int unused, int* modes);
