# Entity text of a map through the game module's spawn export.
dvx_fuzz(entities entities_fuzz.cpp dvx_game)
