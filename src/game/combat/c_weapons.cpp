// The least of the weapons that the items and the shop need until the weapons are built:
// picking a weapon up with a first load of its ammunition, choosing, dropping and holding it,
// the clip kinds and the change to another weapon when ammunition runs out.
#include <cstring>

#include "game/combat/c_services.h"

namespace {

constexpr int DMFLAG_WEAPONS_STAY = 0x4;

struct clip_name_t {
    const char* weapon;
    clipindex_t clip;
};
const clip_name_t clip_names[] = {
    {"Pistol", CLIP_PISTOL},          {"SPistol", CLIP_PISTOL},
    {"Shotgun", CLIP_SHOTGUN},        {"Tommygun", CLIP_TOMMYGUN},
    {"Heavy machinegun", CLIP_HMG},   {"Grenade Launcher", CLIP_GRENADE_LAUNCHER},
    {"Bazooka", CLIP_BAZOOKA},        {"FlameThrower", CLIP_FLAMETHROWER},
};
const int clip_sizes[CLIP_KINDS] = {0, 10, 8, 50, 30, 3, 5, 0};

// The weapons to fall back on when one runs dry, best first, with the ammunition each needs.
struct fallback_t {
    const char* ammo;
    const char* weapon;
};
const fallback_t fallbacks[] = {
    {"grenades", "grenade launcher"}, {"308cal", "heavy machinegun"}, {"gas", "flamethrower"},
    {"rockets", "Bazooka"},           {"bullets", "tommygun"},        {"shells", "shotgun"},
    {"bullets", "pistol"},
};

int Held(const game_client_t* client, const itemdef_t* item)
{
    return item ? client->pers.inventory[G_ItemIndex(item)] : 0;
}

}  // namespace

clipindex_t W_ClipIndex(const itemdef_t* weapon)
{
    if (weapon && weapon->display_name)
        for (const clip_name_t& c : clip_names)
            if (std::strcmp(weapon->display_name, c.weapon) == 0)
                return c.clip;
    return CLIP_NONE;
}

int W_ClipSize(clipindex_t clip) { return clip >= 0 && clip < CLIP_KINDS ? clip_sizes[clip] : 0; }

void W_NoAmmoWeaponChange(edict_t* player)
{
    game_client_t* client = player->client_record;
    if (!client)
        return;
    for (const fallback_t& f : fallbacks) {
        itemdef_t* weapon = G_ItemByName(f.weapon);
        if (Held(client, G_ItemByName(f.ammo)) && Held(client, weapon)) {
            client->newweapon = weapon;
            return;
        }
    }
    itemdef_t* crowbar = G_ItemByName("Crowbar");
    client->newweapon = Held(client, crowbar) ? crowbar : G_ItemByName("Pipe");
}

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
    if (!client || (static_cast<int>(dmflags->value) & DMFLAG_WEAPONS_STAY) ||
        client->pers.inventory[G_ItemIndex(item)] <= 0)
        return;
    if ((client->pers.weapon == item || client->newweapon == item) && client->pers.inventory[G_ItemIndex(item)] == 1) {
        gi.print_to_client(player, PRINT_HIGH, "Can't drop current weapon\n");
        return;
    }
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
