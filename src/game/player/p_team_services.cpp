// The least of the player code the items need until the inventory commands are built: the
// selected item after the inventory changed.
#include "game/player/p_services.h"

void Player_CheckSelectedItem(edict_t* ent)
{
    game_client_t* client = ent->client_record;
    if (!client)
        return;
    int sel = client->pers.selected_item;
    if (sel > 0 && sel < MAX_ITEMS && client->pers.inventory[sel] <= 0)
        client->pers.selected_item = 0;
}
