# The game module's game and level files: the whole-file checks and the readers behind them.
dvx_fuzz(g_save g_save_fuzz.cpp dvx_game)
