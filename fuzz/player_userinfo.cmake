# A client's userinfo and movement commands through the game module's player entry points.
dvx_fuzz(player_userinfo player_userinfo_fuzz.cpp dvx_game)
