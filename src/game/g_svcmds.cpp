// The server console's game commands and the save entries, as far as they are built.
#include "game/g_local.h"

void G_ServerConsoleCommand()
{
    gi.print_to_client(nullptr, PRINT_HIGH, "Unknown server command \"%s\"\n", gi.arg_at(1));
}

// The filter list is kept by the "sv addip" commands; until they are built the list is empty,
// so only filterban decides: 0 admits only listed addresses, that is none.
int SV_CheckAddressFilter(const char* address)
{
    (void)address;
    return gi.cvar_find_or_create("filterban", "1", 0)->value == 0 ? 1 : 0;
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
