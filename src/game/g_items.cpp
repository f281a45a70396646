// The item list as far as the items are built: its rows, turning a spawned entity into a
// pickup, and the item names published as configstrings.
#include "game/g_local.h"

// Row 0 stays empty; the rows of the pickups are filled in as the items are built.
itemdef_t g_item_list[GAME_ITEM_ROWS + 1];

void G_SetupItemEntity(edict_t* ent, itemdef_t* item)
{
    ent->item = item;
    ent->nav_flags |= 1;   // items never move: their navigation node is found once
    if (item->model_in_world)
        gi.model_index(item->model_in_world);
}

void G_PublishItemNames()
{
    int base = G_ExtendedLimits() ? static_cast<int16_t>(G_Limits().cs_items) : EXTLIMITS_CLASSIC.cs_items;
    for (int i = 0; i < GAME_ITEM_ROWS; i++) {
        if (g_item_list[i].display_name)
            gi.set_configstring(base + i, g_item_list[i].display_name);
    }
}

itemdef_t* G_ItemByName(const char* display_name)
{
    if (!display_name)
        return nullptr;
    for (int i = 0; i < GAME_ITEM_ROWS; i++) {
        itemdef_t* item = &g_item_list[i];
        if (item->display_name && Com_CompareNoCase(item->display_name, display_name) == 0)
            return item;
    }
    return nullptr;
}
