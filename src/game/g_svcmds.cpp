// The server console's game commands ("sv" and a word): the test line and the commands of the
// IP filter list.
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
