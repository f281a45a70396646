// ZedirOrazo: the light marks a map author paints on the level's surfaces, kept in one list for
// all players until "burn_save" appends them to the map's .pnt file beside the map.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "game/g_ipfilter.h"
#include "game/player/p_services.h"

namespace {

constexpr size_t PATH_LIMIT = 128;   // the engine's file path limit, terminator included
constexpr size_t MARK_BYTES = 18;

void* marks[MAX_MARKS];
int mark_count;

}  // namespace

void G_ClearMarks() { mark_count = 0; }

void G_FreeMarks()
{
    for (int i = 0; i < mark_count; i++)
        std::free(marks[i]);
    mark_count = 0;
}

int G_MarkCount() { return mark_count; }

void G_AddMark(void* mark)
{
    if (mark_count >= MAX_MARKS) {
        std::free(mark);
        return;
    }
    marks[mark_count++] = mark;
}

int G_MarkByte(float value)
{
    if (!(value >= 0.0f))
        return 0;   // NaN too
    return value >= 255.0f ? 255 : static_cast<int>(value);
}

void PlayerCmd_BurnSave_f(edict_t* player)
{
    if (G_CvarValue("deathmatch", "0") != 0.0f) {
        gi.print_to_client(player, PRINT_HIGH, "This command only available when deathmatch = 0\n");
        return;
    }
    const char* base = gi.cvar_find_or_create("basedir", ".", 0)->string;
    std::string path = std::string(base && base[0] ? base : ".") + "/" + G_GameFolder() + "/maps/" + level.mapname + ".pnt";
    std::FILE* f = path.size() < PATH_LIMIT ? std::fopen(path.c_str(), "ab") : nullptr;
    if (!f) {
        gi.print_to_client(player, PRINT_HIGH, "Couldn't open %s for writing.\n", path.c_str());
        return;
    }
    bool written = true;
    for (int i = 0; i < mark_count && written; i++)
        written = std::fwrite(marks[i], MARK_BYTES, 1, f) == 1;
    written = std::fclose(f) == 0 && written;
    if (!written) {   // the marks stay for another try
        gi.print_to_client(player, PRINT_HIGH, "Couldn't write ZedirOrazo to %s.\n", path.c_str());
        return;
    }
    G_FreeMarks();
    gi.print_to_client(player, PRINT_HIGH, "Saved ZedirOrazo to %s.\n", path.c_str());
}
