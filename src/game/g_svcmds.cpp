// The server console's game commands and the save entries, as far as they are built.
#include "game/g_local.h"

void G_ServerConsoleCommand()
{
    gi.print_to_client(nullptr, PRINT_HIGH, "Unknown server command \"%s\"\n", gi.arg_at(1));
}

// Games and levels cannot be saved yet: say so instead of writing a file that cannot be read.
void G_SaveGameState(const char* file_name, int autosave)
{
    (void)autosave;
    gi.game_log("WARNING: saving games is not available (%s)\n", file_name);
}

void G_LoadGameState(const char* file_name)
{
    gi.game_log("WARNING: loading games is not available (%s)\n", file_name);
}

void G_SaveLevelState(const char* file_name)
{
    gi.game_log("WARNING: saving levels is not available (%s)\n", file_name);
}

void ReadLevel(const char* file_name)
{
    gi.game_log("WARNING: loading levels is not available (%s)\n", file_name);
}
