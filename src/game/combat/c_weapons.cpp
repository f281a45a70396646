// The least of the weapons that the items and the shop need until the weapons are built:
// picking a weapon up with a first load of its ammunition, choosing, dropping and holding it.
#include "game/combat/c_services.h"

int W_PickupWeapon(edict_t* item, edict_t* player)
{
    game_client_t* client = player->client_record;
    if (!client || !item->item)
        return 0;
    itemdef_t* weapon = item->item;
    client->pers.inventory[G_ItemIndex(weapon)]++;
    if (itemdef_t* ammo = G_ItemByName(weapon->ammo_name))
        G_GiveAmmo(player, ammo, ammo->amount);
    if (!client->pers.weapon)
        client->newweapon = weapon;
    return 1;
}

void W_UseWeapon(edict_t* player, itemdef_t* item)
{
    game_client_t* client = player->client_record;
    if (client && client->pers.inventory[G_ItemIndex(item)] > 0)
        client->newweapon = item;
}

void W_DropWeapon(edict_t* player, itemdef_t* item)
{
    game_client_t* client = player->client_record;
    if (!client || client->pers.inventory[G_ItemIndex(item)] <= 0 || client->pers.weapon == item)
        return;
    G_DropItemEntity(player, item);
    client->pers.inventory[G_ItemIndex(item)]--;
}

void W_WeaponFrame(edict_t* player) { (void)player; }

void W_ApplyNewWeapon(edict_t* player)
{
    game_client_t* client = player->client_record;
    if (!client || !client->newweapon)
        return;
    client->pers.lastweapon = client->pers.weapon;
    client->pers.weapon = client->newweapon;
    client->newweapon = nullptr;
}
