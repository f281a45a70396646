// The spawn steps the scenery's prop families share: the deathmatch gate of the props and the
// model parts with the entity's skin and their object bounds.
#include "game/scenery/sc_local.h"

bool Props_DeathmatchGate(edict_t* ent)
{
    if (deathmatch->value == 0)
        return false;
    if (G_CvarValue("dm_props", "1") != 0 && G_CvarValue("props", "1") != 0)
        return false;
    ED_Release(ent);
    return true;
}

void Props_ClearParts(edict_t* ent)
{
    ent->state.skin = static_cast<unsigned>(ent->skin);
    for (mdxpart_t& part : ent->state.parts)
        part = {};
    ent->state.part_count = 0;
}

void Props_AddPart(edict_t* ent, int slot, const char* path)
{
    mdxpart_t& part = ent->state.parts[slot];
    ent->state.part_count++;
    part.model_index = gi.model_index(path);
    for (byte& s : part.skins)
        s = static_cast<byte>(ent->skin & 0xff);
    gi.get_object_bounds(path, &part);
}
