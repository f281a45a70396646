// The server console's game commands ("sv" and a word) and the save entries, as far as they
// are built.
#include "game/g_ipfilter.h"
#include "game/g_local.h"

namespace {

void Test_f() { gi.print_to_client(nullptr, PRINT_HIGH, "Svcmd_Test_f()\n"); }

struct svcmd_t {
    const char* name;
    void (*run)();
};

constexpr svcmd_t svcmds[] = {
    {"test", Test_f},
    {"addip", G_AddIpFilter},
    {"removeip", G_RemoveIpFilter},
    {"listip", G_ListIpFilters},
    {"writeip", G_WriteIpFilters},
};

}  // namespace

void G_ServerConsoleCommand()
{
    const char* word = gi.arg_at(1);
    for (const svcmd_t& c : svcmds) {
        if (Com_CompareNoCase(word, c.name) == 0) {
            c.run();
            return;
        }
    }
    gi.print_to_client(nullptr, PRINT_HIGH, "Unknown server command \"%s\"\n", word);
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
