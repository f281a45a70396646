// The least of the player code the team rules and the items need until spawning is built:
// the respawn copy of the persistent part, putting a player into the world, and the
// selected item after the inventory changed.
#include "game/player/p_services.h"

void Player_SavePersistent(game_client_t* client)
{
    client->resp.enter_frame = level.frame_number;
}

void Player_Spawn(edict_t* ent)
{
    ent->in_use = 1;
    ent->movetype = ENTMOVE_PLAYER;
    ent->solid = ENTSOLID_BOX;
    ent->health = ent->health_max > 0 ? ent->health_max : 100;
    Vec3_Set(ent->mins, -16, -16, -24);
    Vec3_Set(ent->maxs, 16, 16, 48);
    gi.link_entity(ent);
}

void Player_CheckSelectedItem(edict_t* ent)
{
    game_client_t* client = ent->client_record;
    if (!client)
        return;
    int sel = client->pers.selected_item;
    if (sel > 0 && sel < MAX_ITEMS && client->pers.inventory[sel] <= 0)
        client->pers.selected_item = 0;
}
