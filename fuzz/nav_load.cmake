# The game module's navigation node files: the whole-file check and the graph built from them.
dvx_fuzz(nav_load nav_load_fuzz.cpp dvx_game)
