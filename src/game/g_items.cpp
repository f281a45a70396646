// Items: the item list and its armour records, turning a spawned entity into a pickup,
// dropping it to the floor, touching and picking up by kind, respawning in deathmatch,
// dropping items from a player, precaching, and the item names published as configstrings.
#include <cstdint>
#include <cstring>

#include "game/ai/ai_services.h"
#include "game/combat/c_services.h"
#include "game/g_local.h"
#include "game/player/p_services.h"
#include "game/g_save.h"

namespace {

// Holds the item table and carries an item through its life in the world. G_SetupItemEntity ties
// an entity to a row and droptofloor places it; G_ItemTouch then calls the row's pickup function,
// which changes the player and returns 1 if the item was taken. In deathmatch that function may
// call G_ScheduleRespawn, whose flag tells G_ItemTouch to keep the entity instead of releasing it.
// A row's index in g_item_list serves as inventory slot, status value and configstring offset, so
// these must stay in step.
constexpr float DROPPED_ARM_SECONDS = 1.0f;
// Counted from the moment the item is armed, so with the one-second delay before it a dropped item
// lasts about 31 seconds in deathmatch.
constexpr float DROPPED_LIFE_SECONDS = 30.0f;
constexpr int64_t CASH_CEILING = 1000000000;   // no map value makes a total wrap around

// Adds in 64 bits and holds the total between 0 and the ceiling: 900,000,000 plus 200,000,000 ends
// at 1,000,000,000.
void AddCash(int32_t& total, int64_t amount)
{
    int64_t sum = static_cast<int64_t>(total) + amount;
    total = static_cast<int32_t>(sum > CASH_CEILING ? CASH_CEILING : sum < 0 ? 0 : sum);
}

armorinfo_t legs_armor = {25, 50, 0.3f, 0.0f, 1};
armorinfo_t jacket_armor = {50, 100, 0.6f, 0.3f, 2};
armorinfo_t helmet_armor = {100, 200, 0.8f, 0.6f, 3};

// Tolerates a null pointer, since the cvars exist only once InitGame has run; a missing cvar
// counts as off.
bool Deathmatch() { return deathmatch && deathmatch->value != 0; }
bool Coop() { return coop && coop->value != 0; }
int DmFlags() { return dmflags ? static_cast<int>(dmflags->value) : 0; }
bool Dropped(const edict_t* item) { return (item->spawnflags & (ITEM_DROPPED | ITEM_DROPPED_AT_DEATH)) != 0; }

// Returns a reference into the inventory, so assigning to it changes the player. The player must
// have a client record.
int& Held(edict_t* player, const itemdef_t* item) { return player->client_record->pers.inventory[G_ItemIndex(item)]; }

// Dropped items are left out, or each drop would become a permanent supply at that spot. Outside
// deathmatch this does nothing and G_ItemTouch releases the item.
void RespawnClause(edict_t* item, float delay)
{
    if (Deathmatch() && !Dropped(item))
        G_ScheduleRespawn(item, delay);
}

// ---------------------------------------------------------------------------------------
// Pickups by kind

int Pickup_Armor(edict_t* ent, edict_t* player)
{
    itemdef_t* item = ent->item;
    // The tag names the body region, and each region has a light and a heavy row. They are told
    // apart by "_heavy" in the class name, so a new armour row must follow that naming.
    int region = item->tag;
    itemdef_t* light = nullptr;
    itemdef_t* heavy = nullptr;
    for (int i = 1; i < GAME_ITEM_ROWS; i++) {
        itemdef_t* r = &g_item_list[i];
        if (!(r->item_flags & IT_ARMOR) || r->tag != region)
            continue;
        bool is_heavy = r->classname && std::strstr(r->classname, "_heavy");
        (is_heavy ? heavy : light) = r;
    }
    if (!light || !heavy)
        return 0;
    int& l = Held(player, light);
    int& h = Held(player, heavy);
    if (item == light) {
        // A return of 0 leaves the item on the floor. Either kind at 100 already covers the
        // region, so light armour is refused.
        if (l >= 100 || h >= 100)
            return 0;
        // Over existing heavy armour a light piece adds 25 to the heavy count, so 60 becomes 85
        // and 90 becomes 100. Otherwise it adds 50 to the light count, again up to 100.
        if (h > 0)
            h = h + 25 > 100 ? 100 : h + 25;
        else
            l = l + 50 > 100 ? 100 : l + 50;
    } else {
        if (h >= 100)
            return 0;
        // Heavy armour replaces light, so picking it up never leaves both counts above zero in one
        // region.
        l = 0;
        h = 100;
    }
    RespawnClause(ent, 45);
    return 1;
}

int Pickup_Ammo(edict_t* ent, edict_t* player)
{
    itemdef_t* item = ent->item;
    // An entity count set by a drop or by the map wins; zero means the amount in the row.
    int count = ent->count ? ent->count : item->amount;
    if ((item->item_flags & IT_WEAPON) && Deathmatch() && (DmFlags() & DMFLAG_INFINITE_AMMO))
        count = 1000;
    // Fails when the player is already full, so the ammunition stays where it is.
    if (!G_GiveAmmo(player, item, count))
        return 0;
    if (!Dropped(ent))
        RespawnClause(ent, 30);
    return 1;
}

int Pickup_Cylinder(edict_t* ent, edict_t* player)
{
    // Gives ordinary bullets, but takes the amount from the cylinder's own row, which is 50.
    itemdef_t* bullets = G_ItemByName("Bullets");
    if (!bullets || !G_GiveAmmo(player, bullets, ent->item->amount))
        return 0;
    RespawnClause(ent, 30);
    return 1;
}

int Pickup_Pack(edict_t* ent, edict_t* player)
{
    client_persistent_t& pers = player->client_record->pers;
    // Indexed by the ammunition tag, so bullets (0) go to 300, shells (1) to 200 and grenades (3)
    // to 15. Limits that are already higher are kept.
    static const int raised[7] = {300, 200, 100, 15, 300, 120, 100};   // ammunition kinds 0..6
    for (int k = 0; k < 7; k++) {
        if (pers.max_ammo[k] < raised[k])
            pers.max_ammo[k] = raised[k];
    }
    // Comes after the limits are raised, so a player who was full under the old limit still gains
    // ammunition. The results are ignored: the pack is taken even if nothing fits.
    for (const char* name : {"Bullets", "Shells", "Gas", "Grenades", "Rockets", "308cal"}) {
        itemdef_t* ammo = G_ItemByName(name);
        if (ammo)
            G_GiveAmmo(player, ammo, ammo->amount);
    }
    // The row's amount is used as the respawn delay in seconds, here 180. Adrenaline and the
    // jetpack use it the same way with 60.
    RespawnClause(ent, static_cast<float>(ent->item->amount));
    return 1;
}

int Pickup_Health(edict_t* ent, edict_t* player)
{
    if (player->health >= player->health_max)
        return 0;
    // The entity's class or its row can mark the large kit, worth 25; the other is worth 15. At 80
    // of 100 the large kit stops at 100.
    int gain = G_ClassIs(ent, "item_health_lg") || ent->item == G_ItemByClassname("item_health_lg") ? 25 : 15;
    player->health = player->health + gain > player->health_max ? player->health_max : player->health + gain;
    RespawnClause(ent, 30);
    return 1;
}

int Pickup_Adrenaline(edict_t* ent, edict_t* player)
{
    // Taken even at full health, unlike the health kits, and never lowers health that is above the
    // maximum.
    if (player->health < player->health_max)
        player->health = player->health_max;
    RespawnClause(ent, static_cast<float>(ent->item->amount));
    return 1;
}

int Pickup_Key(edict_t* ent, edict_t* player)
{
    int& held = Held(player, ent->item);
    // Outside cooperative play keys are simply counted. In cooperative play the key stays in the
    // world, so each player may hold an ordinary one only once and a repeated touch is refused.
    if (!Coop()) {
        held++;
        return 1;
    }
    if (!G_ClassIs(ent, "key_fuse")) {
        if (held)
            return 0;
        held = 1;
        return 1;
    }
    // Bits 8 to 15 of the spawn flags tell the fuses apart. A player can hold several fuses but
    // not the same one twice, which is why G_SetupItemEntity leaves a fuse's flags alone.
    int bits = ent->spawnflags & 0xff00;
    int& fuse_bits = player->client_record->pers.fuse_bits;
    if (fuse_bits & bits)
        return 0;
    held++;
    fuse_bits |= bits;
    return 1;
}

int Pickup_Jetpack(edict_t* ent, edict_t* player)
{
    int& held = Held(player, ent->item);
    held++;
    if (Deathmatch()) {
        RespawnClause(ent, static_cast<float>(ent->item->amount));
        // Switches the jetpack on only with the first one. G_UseJetpack toggles, so calling it for
        // a second pickup could turn a running jetpack off.
        if (held == 1)
            G_UseJetpack(player, ent->item);
    }
    player->client_record->jetpack_power = 2.5f;
    return 1;
}

int Pickup_Cash(edict_t* ent, edict_t* player)
{
    game_client_t* client = player->client_record;
    // The sign carries the kind: positive is loose cash, negative is bag money and zero is
    // counterfeit, which is still taken. The 64-bit copy makes the negation below valid for any
    // 32-bit amount.
    int64_t value = ent->currentcash;
    if (value == 0) {
        gi.print_to_client(player, PRINT_HIGH, "Counterfeit money! 0 dollars found\n");
    } else if (value > 0) {
        // Only a total above the cap is refused; a player exactly at the cap still takes the cash
        // and is cut back to the cap below.
        if (Team_CashGame() && client->pers.cash > MAX_CARRIED_CASH)
            return 0;
        // The status field is a short, so a larger sum is shown as 32767 while the player still
        // gets the full value.
        client->ps.stats[STAT_CASH] = static_cast<short>(value > 32767 ? 32767 : value);
        AddCash(client->pers.cash, value);
        if (Team_CashGame() && client->pers.cash > MAX_CARRIED_CASH)
            client->pers.cash = MAX_CARRIED_CASH;
    } else {
        AddCash(client->pers.bagcash, -value);
        if (Team_CashGame() && client->pers.bagcash > MAX_BAGGED_CASH) {
            // What exceeds the cap is dropped as a new bag with a negative amount, so it is bag
            // money again when picked up. An excess of 150 makes a large bag holding -150, and one
            // of 30 a small bag.
            int excess = client->pers.bagcash - MAX_BAGGED_CASH;
            client->pers.bagcash = MAX_BAGGED_CASH;
            // The excess goes back on the floor: never more than what was just picked up.
            edict_t* bag = G_DropDeathWeapon(player, excess > 100 ? "item_cashbaglarge" : "item_cashbagsmall");
            if (bag)
                bag->currentcash = -excess;
        }
    }
    client->cash_flash = 2;
    return 1;
}

int Pickup_PistolMods(edict_t* ent, edict_t* player)
{
    game_client_t* client = player->client_record;
    client_persistent_t& pers = client->pers;
    const char* current = pers.weapon && pers.weapon->display_name ? pers.weapon->display_name : "";
    // The entity's count, set by WeaponMod, selects the modification. Counts 1, 2, 3 and 4 set the
    // bits 1, 2, 4 and 8 in weapon_mods, so different modifications add up.
    switch (ent->count) {
    case 1:
    case 2:
    case 3:
        pers.weapon_mods |= ent->count == 1 ? 1 : ent->count == 2 ? 2 : 4;
        if (Com_CompareNoCase(current, "SPistol") == 0 || Com_CompareNoCase(current, "Pistol") == 0) {
            // Selects the weapon already in hand once more. The bit must be set before this, so
            // that W_ApplyNewWeapon runs with the new modification present.
            client->newweapon = pers.weapon;
            W_ApplyNewWeapon(player);
        }
        break;
    case 4:
        pers.weapon_mods |= 8;
        pers.hmg_cooling_shots = 30;
        if (Com_CompareNoCase(current, "Heavy machinegun") == 0) {
            client->newweapon = pers.weapon;
            W_ApplyNewWeapon(player);
        }
        break;
    default:
        gi.game_log("error in pickup pistol mods\n");
        // An unknown count is refused, so the entity stays in the world and nothing is scheduled.
        return 0;
    }
    RespawnClause(ent, 30);
    return 1;
}

// ---------------------------------------------------------------------------------------
// Dropped items

void FreeThink(edict_t* ent) { ED_Release(ent); }

// Used for the first second after a drop. It ignores the dropper, who would otherwise pick the
// item straight up again, while others may take it at once.
void DroppedItemTouch(edict_t* item, edict_t* other, plane_t* plane, cm_surface_t* surf)
{
    if (other == item->owner)
        return;
    G_ItemTouch(item, other, plane, surf);
}

// Ends the owner's exclusion by switching to the normal touch function. Only deathmatch sets a
// time to remove the item; elsewhere it stays until someone takes it.
void DroppedItemArm(edict_t* item)
{
    item->touch = G_ItemTouch;
    if (Deathmatch()) {
        item->think = FreeThink;
        item->think_time = level.level_time + DROPPED_LIFE_SECONDS;
    }
    item->nav_flags |= 1;
}

// The use callback of an item waiting for a trigger. It clears itself, so the item appears once
// and a second trigger has no effect.
void ItemAppear(edict_t* ent, edict_t* other, edict_t* activator)
{
    (void)other;
    (void)activator;
    ent->server_flags &= ~SVFLAG_NOT_SENT;
    ent->use = nullptr;
    if (ent->spawnflags & ITEM_NO_TOUCH) {
        ent->solid = ENTSOLID_BOX;
        ent->touch = nullptr;
    } else {
        ent->solid = ENTSOLID_TRIGGER;
        ent->touch = G_ItemTouch;
    }
    // Linked after solid is changed, so the engine's area lists take up the new state.
    gi.link_entity(ent);
}

// ---------------------------------------------------------------------------------------
// The list

#define ARMOR(cls, name, tag, info)                                                                            \
    {cls, Pickup_Armor, nullptr, nullptr, nullptr, "world/pickups/generic.wav", "models/pu_icon/armor/tris.md2", \
     0, nullptr, "/pics/i_armor.tga", name, 3, 0, nullptr, IT_ARMOR, info, tag, nullptr}
// A weapon row: its pickup, drop, use and weapon think, the ammo it uses and how much a shot costs.
#define WEAPON(cls, pickup, drop, use, think, name, ammo, per_shot, world, view, icon, precache)             \
    {cls, pickup, use, drop, think, "misc/w_pkup.wav", world, 0, view, icon, name, 3, per_shot, ammo, IT_WEAPON, \
     nullptr, 0, precache}
// The tag is the ammunition kind that indexes max_ammo in G_GiveAmmo, and amount is both the
// default pickup and the most one drop can hold.
#define AMMO(cls, pickup, name, amount, tag)                                                                \
    {cls, pickup, G_ItemUseNothing, G_DropAmmo, nullptr, "world/pickups/generic.wav",                       \
     "models/pu_icon/ammo/tris.md2", 0, nullptr, "/pics/a_ammo.tga", name, 3, amount, nullptr, IT_AMMO,       \
     nullptr, tag, nullptr}
// The IT_STAY_COOP flag makes G_ItemTouch leave the key in the world in cooperative play, so every
// player can collect it.
#define KEY(cls, use, name)                                                                                 \
    {cls, Pickup_Key, use, nullptr, nullptr, "world/pickups/generic.wav", "models/pu_icon/key/tris.md2", 0,   \
     nullptr, "/pics/h_key.tga", name, 2, 0, nullptr, IT_STAY_COOP, nullptr, 0, nullptr}
// The amount in the row is 0 because the value lies in the entity's currentcash, whose sign
// Pickup_Cash interprets.
#define CASH(cls, name, model)                                                                                  \
    {cls, Pickup_Cash, G_ItemUseNothing, nullptr, nullptr, "world/pickups/cash.wav", model, 0, nullptr,           \
     "/pics/h_cash.tga", name, 3, 0, nullptr, 0, nullptr, 0, nullptr}
#define HEALTH(cls, name, model)                                                                                  \
    {cls, Pickup_Health, G_ItemUseNothing, nullptr, nullptr, "world/pickups/health.wav", model, 0, nullptr,       \
     "/pics/h_health.tga", name, 3, 0, nullptr, 0, nullptr, 0, nullptr}

}  // namespace

// Null until G_PublishItemNames has run.
itemdef_t* g_item_jacket_armor;

// The order is part of the interface: G_ItemIndex turns a row into the inventory slot and the
// configstring offset, so inserting a row shifts those after it. Rows refer to one another by
// name, as a weapon's ammo text must equal the display name of an ammunition row. The table is not
// constant, since some code replaces the icon of a row.
itemdef_t g_item_list[GAME_ITEM_ROWS + 1] = {
    {},
    ARMOR("item_armor_helmet", "Helmet Armor", 2, &helmet_armor),
    ARMOR("item_armor_jacket", "Jacket Armor", 1, &jacket_armor),
    ARMOR("item_armor_legs", "Legs Armor", 3, &legs_armor),
    ARMOR("item_armor_helmet_heavy", "Helmet Armor Heavy", 2, &helmet_armor),
    ARMOR("item_armor_jacket_heavy", "Jacket Armor Heavy", 1, &jacket_armor),
    ARMOR("item_armor_legs_heavy", "Legs Armor Heavy", 3, &legs_armor),
    WEAPON("weapon_blackjack", nullptr, nullptr, W_UseSidearm, W_PipeThink, "Pipe", nullptr, 0, nullptr,
           "models/weapons/blakjak/blakjak.mdx", "h_pipe", "weapons/melee/swing.wav"),
    WEAPON("weapon_crowbar", W_PickupWeapon, W_DropWeapon, W_UseSidearm, W_CrowbarThink, "Crowbar", nullptr, 0,
           "models/weapons/g_crowbar/tris.md2", "models/weapons/crowbar/crowbar.mdx", "/pics/h_cbar.tga",
           "weapons/melee/swing.wav"),
    WEAPON("weapon_pistol", W_PickupWeapon, W_DropWeapon, W_UseSidearm, W_PistolThink, "Pistol", "Bullets", 1,
           "models/weapons/g_pistol/tris.md2", "models/weapons/v_colt/pistol.mdx", "/pics/h_pistol.tga", nullptr),
    WEAPON("weapon_spistol", W_PickupWeapon, W_DropWeapon, W_UseSidearm, W_SPistolThink, "SPistol", "Bullets", 1,
           "models/weapons/silencer_mdx/pistol.mdx", "models/weapons/silencer_mdx/pistol.mdx",
           "/pics/h_silencer.tga", "weapons/pistol/silencer.wav weapons/pistol/silencerattatch.wav"),
    WEAPON("weapon_shotgun", W_PickupWeapon, W_DropWeapon, W_UseWeapon, W_ShotgunThink, "Shotgun", "Shells", 1,
           "models/weapons/g_shotgun/tris.md2", "models/weapons/shotgun/shotgun.mdx", "/pics/h_shotgun.tga",
           "weapons/shotgun/shotgf1b.wav weapons/shotgun/shotgr1b.wav"),
    WEAPON("weapon_tommygun", W_PickupWeapon, W_DropWeapon, W_UseWeapon, W_TommygunThink, "Tommygun", "Bullets", 1,
           "models/weapons/g_tomgun/tris.md2", "models/weapons/v_tomgun/tomgun.mdx", "/pics/h_tgun.tga",
           "weapons/machinegun/machgf1b.wav"),
    WEAPON("weapon_heavymachinegun", W_PickupWeapon, W_DropWeapon, W_UseWeapon, W_HMGThink, "Heavy machinegun",
           "308cal", 1, "models/weapons/g_hmg/tris.md2", "models/weapons/v_hmg/hmg.mdx", "/pics/h_hmg.tga", nullptr),
    WEAPON("weapon_grenadelauncher", W_PickupWeapon, W_DropWeapon, W_UseWeapon, W_GrenadeLauncherThink,
           "Grenade Launcher", "Grenades", 1, "models/weapons/g_grenade_launcher/tris.md2",
           "models/weapons/v_grenade_launcher/grenade_launcher.mdx", "/pics/h_grenade_l.tga", nullptr),
    WEAPON("weapon_bazooka", W_PickupWeapon, W_DropWeapon, W_UseWeapon, W_BazookaThink, "Bazooka", "Rockets", 1,
           "models/weapons/g_rocket_launcher/tris.md2", "models/weapons/v_rocket_launcher/rlaunch.mdx",
           "/pics/h_bazooka.tga", "models/props/glass/glass2.md2"),
    WEAPON("weapon_flamethrower", W_PickupWeapon, W_DropWeapon, W_UseWeapon, W_FlamethrowerThink, "FlameThrower",
           "Gas", 2, "models/pu_icon/flame_shell/tris.md2", "models/weapons/v_flamegun/flamegun.mdx",
           "/pics/h_flamethrower.tga", nullptr),
    AMMO("ammo_grenades", Pickup_Ammo, "Grenades", 3, 3),
    AMMO("ammo_shells", Pickup_Ammo, "Shells", 10, 1),
    AMMO("ammo_bullets", Pickup_Ammo, "Bullets", 20, 0),
    AMMO("ammo_rockets", Pickup_Ammo, "Rockets", 5, 2),
    AMMO("ammo_308", Pickup_Ammo, "308cal", 30, 5),
    AMMO("ammo_cylinder", Pickup_Cylinder, "Cylinder", 50, 0),
    AMMO("ammo_flametank", Pickup_Ammo, "Gas", 50, 4),
    KEY("item_coil", G_ItemUseNothing, "Coil"),
    {"item_mirelhead", Pickup_Key, G_ItemUseNothing, nullptr, nullptr, "world/pickups/generic.wav", nullptr, 0,
     nullptr, "/pics/h_head.tga", "Mirel Head", 2, 0, nullptr, IT_STAY_COOP, nullptr, 0, nullptr},
    CASH("item_cashroll", "Cash", "models/pu_icon/cash/tris.md2"),
    CASH("item_cashbaglarge", "Large Cash Bag", "models/pu_icon/money/money_lg.md2"),
    CASH("item_cashbagsmall", "Small Cash Bag", "models/pu_icon/money/money_sm.md2"),
    KEY("item_battery", G_ItemUseNothing, "Battery"),
    {"item_jetpack", Pickup_Jetpack, G_UseJetpack, nullptr, nullptr, "world/pickups/generic.wav",
     "models/pu_icon/jetpack/tris.md2", 0, nullptr, "/pics/h_jetpack.tga", "Jet Pack", 3, 60, nullptr, 0, nullptr, 0,
     "misc/jetpack_on.wav misc/jetpack_off.wav"},
    HEALTH("item_health_sm", "Small Health", "models/pu_icon/health_s/tris.md2"),
    HEALTH("item_health_lg", "Large Health", "models/pu_icon/health/tris.md2"),
    KEY("item_flashlight", G_ItemUseNothing, "Flashlight"),
    KEY("item_watch", G_ItemUseNothing, "Watch"),
    KEY("item_whiskey", G_ItemUseNothing, "Whiskey"),
    {"item_pack", Pickup_Pack, nullptr, nullptr, nullptr, "world/pickups/generic.wav", "models/pu_icon/pack/tris.md2",
     0, nullptr, "/pics/h_pack.tga", "Ammo Pack", 3, 180, nullptr, 0, nullptr, 0, nullptr},
    {"item_adrenaline", Pickup_Adrenaline, nullptr, nullptr, nullptr, "world/pickups/health.wav",
     "models/pu_icon/adrenaline/tris.md2", 0, nullptr, "/pics/h_adrenaline.tga", "Adrenaline", 3, 60, nullptr, 0,
     nullptr, 0, nullptr},
    KEY("key_fuse", nullptr, "Fuse"),
    KEY("item_safedocs", G_ItemUseNothing, "Safe docs"),
    KEY("item_valve", G_ItemUseNothing, "Valve"),
    KEY("item_oilcan", G_ItemUseNothing, "Oil Can"),
    // The keys carry the names the activate key looks for: key 1 opens with the first, and so on.
    KEY("key_key1", G_ItemUseNothing, "StoreRoomKey"),
    KEY("key_key2", G_ItemUseNothing, "Electrical_Room"),
    KEY("key_key3", G_ItemUseNothing, "Chem_Plant_Key"),
    KEY("key_key4", G_ItemUseNothing, "Bridge_Key"),
    KEY("key_key5", G_ItemUseNothing, "Wexmoor_Key"),
    KEY("key_key6", G_ItemUseNothing, "Warehouse_Key"),
    KEY("key_key7", G_ItemUseNothing, "Shop_Key"),
    KEY("key_key8", G_ItemUseNothing, "Ticket"),
    KEY("key_key9", G_ItemUseNothing, "Office_Key"),
    KEY("key_key10", G_ItemUseNothing, "key10"),
    {nullptr, Pickup_PistolMods, nullptr, nullptr, nullptr, "world/pickups/generic.wav",
     "models/pu_icon/magmod/tris.md2", 0, nullptr, "/pics/h_pistol_mag.tga", "Pistol_Mods", 3, 0, nullptr, 0, nullptr,
     0, nullptr},
    {},
};

#undef ARMOR
#undef WEAPON
#undef AMMO
#undef KEY
#undef CASH
#undef HEALTH

// ---------------------------------------------------------------------------------------
// Lookups and registration

itemdef_t* G_ItemByName(const char* name)
{
    // Compares the display name without regard to case and returns the first match. A null name or
    // an unknown one gives null, which callers have to handle; blank rows are passed over.
    if (!name)
        return nullptr;
    for (int i = 0; i < GAME_ITEM_ROWS; i++) {
        if (g_item_list[i].display_name && Com_CompareNoCase(g_item_list[i].display_name, name) == 0)
            return &g_item_list[i];
    }
    return nullptr;
}

// Rows without a class name, such as Pistol_Mods, cannot be found this way and need G_ItemByName.
itemdef_t* G_ItemByClassname(const char* classname)
{
    if (!classname)
        return nullptr;
    for (int i = 0; i < GAME_ITEM_ROWS; i++) {
        if (g_item_list[i].classname && Com_CompareNoCase(g_item_list[i].classname, classname) == 0)
            return &g_item_list[i];
    }
    return nullptr;
}

// Must give the same base to G_PublishItemNames and G_ItemTouch, or the pickup text on screen
// would belong to a different item.
int G_ItemsBase()
{
    return G_ExtendedLimits() ? G_Limits().cs_items : EXTLIMITS_CLASSIC.cs_items;
}

// Registers the sounds, models and images a row names, then those of its ammunition row through
// one further call. Comparing with item stops a row that names itself from recursing forever.
void PrecacheItem(itemdef_t* item)
{
    if (!item)
        return;
    if (item->sound_on_pickup)
        gi.sound_index(item->sound_on_pickup);
    if (item->model_in_world)
        gi.model_index(item->model_in_world);
    if (item->model_in_view)
        gi.model_index(item->model_in_view);
    if (item->icon)
        gi.image_index(item->icon);
    if (item->ammo_name) {
        itemdef_t* ammo = G_ItemByName(item->ammo_name);
        if (ammo && ammo != item)
            PrecacheItem(ammo);
    }
    const char* s = item->precache_list;
    // Splits the list at spaces. "weapons/shotgun/shotgf1b.wav weapons/shotgun/shotgr1b.wav" gives
    // two words, each registered according to its last three letters.
    while (s && *s) {
        while (*s == ' ')
            s++;
        const char* start = s;
        while (*s && *s != ' ')
            s++;
        int len = static_cast<int>(s - start);
        // Reached when the list ends in spaces: nothing is left to copy.
        if (len == 0)
            break;
        // The upper bound matches the buffer below: 63 characters and the terminator fill its 64
        // bytes. The lower bound keeps the extension lookup inside the word.
        if (len < 5 || len > 63)
            gi.game_error("PrecacheItem: %s has bad precache string", item->classname ? item->classname : "");
        char word[64];
        std::memcpy(word, start, static_cast<size_t>(len));
        word[len] = 0;
        // For a word of 9 characters such as "swing.wav" this points at index 6, "wav". The
        // comparison is case sensitive, and other endings are ignored.
        const char* ext = word + len - 3;
        if (!std::strcmp(ext, "md2") || !std::strcmp(ext, "mdx") || !std::strcmp(ext, "sp2"))
            gi.model_index(word);
        else if (!std::strcmp(ext, "wav"))
            gi.sound_index(word);
        else if (!std::strcmp(ext, "pcx"))
            gi.image_index(word);
    }
}

void G_PublishItemNames()
{
    int base = G_ItemsBase();
    for (int i = 0; i < GAME_ITEM_ROWS; i++) {
        // The offset is the row index, so rows without a name leave a gap and do not shift the
        // ones behind them.
        if (g_item_list[i].display_name)
            gi.set_configstring(base + i, g_item_list[i].display_name);
    }
    // Of the rows the status bar asks for, only the jacket exists in this list.
    g_item_jacket_armor = G_ItemByName("Jacket Armor");
}

int G_ArmorShieldKind(edict_t* ent)
{
    (void)ent;
    return 0;
}

int G_ZeroStub() { return 0; }

// Not the same as having no use function: a row with any use function becomes the player's
// selected item in G_ItemTouch.
void G_ItemUseNothing(edict_t* player, itemdef_t* item)
{
    (void)player;
    (void)item;
}

// Returns 1 only if the count went up. Callers use this to leave ammunition on the floor when the
// player is full.
int G_GiveAmmo(edict_t* player, itemdef_t* item, int count)
{
    if (!player->client_record || !item || count <= 0)
        return 0;
    int kind = item->tag;
    if (kind < 0 || kind >= AMMO_KINDS)
        return 0;
    int max = player->client_record->pers.max_ammo[kind];
    int& held = Held(player, item);
    if (held >= max)
        return 0;
    // Compares with the room left and does not add first, so a huge count cannot overflow. With
    // 290 of 300 held, a count of 20 exceeds the room of 10 and gives 300.
    held = count > max - held ? max : held + count;
    return 1;
}

void G_UseJetpack(edict_t* player, itemdef_t* item)
{
    (void)item;
    // Flips the flag, so the same call switches the jetpack on and off; the new state then picks
    // the sound.
    player->flags ^= ENTFLAG_JETPACK;
    bool on = (player->flags & ENTFLAG_JETPACK) != 0;
    gi.game_log(on ? "SOUND TODO: JetPack enabled\n" : "SOUND TODO: JetPack disabled\n");
    gi.entity_sound(player, 0, gi.sound_index(on ? "misc/jetpack_on.wav" : "misc/jetpack_off.wav"), 1.0f, 1.0f, 0.0f);
}

void G_DropAmmo(edict_t* player, itemdef_t* item)
{
    game_client_t* client = player->client_record;
    if (!client)
        return;
    int& held = Held(player, item);
    if (held <= 0)
        return;
    // Drops one pickup's worth or whatever is left: a player with 12 bullets drops 12, one with 50
    // drops 20.
    int amount = held < item->amount ? held : item->amount;
    edict_t* dropped = G_DropItemEntity(player, item);
    // Stored on the entity so that Pickup_Ammo returns this amount and not the row's default.
    dropped->count = amount;
    itemdef_t* weapon = client->pers.weapon;
    // Thrown weapons are their own ammunition: the last of them stays in hand.
    if (weapon && weapon->tag == 3 && item->tag == 3 && held - amount <= 0) {
        gi.print_to_client(player, PRINT_HIGH, "Can't drop current weapon\n");
        ED_Release(dropped);
        return;
    }
    // Subtracted only once the drop is certain; the refusal above releases the entity and leaves
    // the inventory as it was. The selected item is checked afterwards because the count may now
    // be zero.
    held -= amount;
    Player_CheckSelectedItem(player);
}

// ---------------------------------------------------------------------------------------
// Spawning and the floor

void G_SetupItemEntity(edict_t* ent, itemdef_t* item)
{
    // Turns a spawned entity into an item, or releases it if the deathmatch rules forbid its kind.
    // Callers must therefore not assume that the entity still exists afterwards. Position, bounds
    // and touch are left to droptofloor, which runs later as a think.
    if (!item)
        return;
    PrecacheItem(item);
    // Map flags on other items are dropped, since the same field holds marks such as ITEM_DROPPED
    // that change pickup and respawn. The fuse needs its flags to identify itself.
    if (ent->spawnflags && !G_ClassIs(ent, "key_fuse")) {
        ent->spawnflags = 0;
        gi.game_log("%s at %s has invalid spawnflags set\n", ent->classname, G_VecToText(ent->state.origin));
    }
    if (Deathmatch()) {
        int flags = DmFlags();
        bool health = item->pickup_fn == Pickup_Health || item->pickup_fn == Pickup_Adrenaline;
        // The cylinder is tested by class name as well as by kind, so infinite ammunition removes
        // it along with the other ammunition.
        if (((flags & DMFLAG_NO_ARMOR) && item->pickup_fn == Pickup_Armor) || ((flags & DMFLAG_NO_HEALTH) && health) ||
            ((flags & DMFLAG_INFINITE_AMMO) && (item->item_flags == IT_AMMO || G_ClassIs(ent, "ammo_cylinder")))) {
            ED_Release(ent);
            return;
        }
        // In this mode weapons that use neither bullets nor shells are exchanged, other ammunition
        // becomes bullets or shells, and armour is removed. The crowbar stays because it has no
        // ammunition name.
        if (dm_realmode && dm_realmode->value != 0 && item->classname) {
            if (item->pickup_fn == W_PickupWeapon && item->ammo_name &&
                Com_CompareNoCase(item->ammo_name, "Bullets") != 0 && Com_CompareNoCase(item->ammo_name, "Shells") != 0) {
                static const char* const swaps[3] = {"Shotgun", "Tommygun", "Pistol_Mods"};
                // Index 7 is the first letter after "weapon_", so the exchange is the same on
                // every load. For the bazooka 'b' is 98, and 98 % 3 = 2 gives Pistol_Mods; for the
                // grenade launcher 'g' is 103 and gives the Tommygun.
                int pick = static_cast<unsigned char>(item->classname[7]) % 3;
                item = G_ItemByName(swaps[pick]);
                if (pick == 2) {
                    ent->model = const_cast<char*>("models/pu_icon/magmod/tris.md2");
                    // Selects the third case in Pickup_PistolMods, matching the model set here.
                    ent->count = 3;
                }
            } else if (item->pickup_fn == Pickup_Ammo && item->tag != 0 && item->tag != 1) {
                // Index 5 is the first letter after "ammo_", and its lowest bit decides. For
                // rockets 'r' is 114, even, so they become shells; for grenades 'g' is 103, odd,
                // so they become bullets.
                item = G_ItemByName((static_cast<unsigned char>(item->classname[5]) & 1) ? "Bullets" : "Shells");
            }
            if (item && item->classname && std::strncmp(item->classname, "item_armor", 10) == 0) {
                ED_Release(ent);
                return;
            }
            if (!item)
                return;
            // The call at the top registered the original row, so a replacement has to be
            // registered here.
            PrecacheItem(item);
        }
    }

    ent->item = item;
    ent->think = droptofloor;
    // The delay lets the rest of the map's entities spawn first, so the drop can land on them.
    ent->think_time = level.level_time + 0.2f;
    ent->state.effects = item->model_effects;
    ent->state.render_flags = 0x200;
    ent->state.render_flags2 = 0x2000;

    // This row has no world model; its model is set up as a part of the entity instead, with the
    // old part data cleared first.
    if (G_ClassIs(ent, "item_mirelhead")) {
        std::memset(ent->state.parts, 0, sizeof ent->state.parts);
        mdxpart_t& part = ent->state.parts[1];
        const char* model = "models/pu_icon/head/head.mdx";
        part.model_index = gi.model_index(model);
        ent->state.part_count++;
        gi.get_object_bounds(model, &part);
    } else if (ent->model) {
        gi.model_index(ent->model);
    }
    ent->nav_flags |= 1;   // items keep their navigation node
}

void droptofloor(edict_t* ent)
{
    // Gives the item its size, model and touch function, then moves it down to the floor. The
    // blocks that follow override solid in a fixed order: team, then no-touch, then trigger spawn,
    // so a later one wins.
    Vec3_Set(ent->mins, -15, -15, -15);
    Vec3_Set(ent->maxs, 15, 15, 15);
    // The entity's own model comes first, which is how the weapon modifications share one row but
    // look different.
    const char* model = ent->model ? ent->model : ent->item ? ent->item->model_in_world : nullptr;
    if (model)
        gi.set_model(ent, model);
    ent->solid = ENTSOLID_TRIGGER;
    ent->movetype = ENTMOVE_FALL;
    ent->touch = G_ItemTouch;

    // Looks at most 128 units down. With nothing in between, the item ends up at the full 128
    // units below its start.
    vec3_t dest = {ent->state.origin[0], ent->state.origin[1], ent->state.origin[2] - 128.0f};
    trace_result_t tr = gi.trace(ent->state.origin, ent->mins, ent->maxs, dest, ent, 3);
    // The box already touches something solid. A foodcube stays where it is, a fuse gets a
    // narrower box and is fixed in place one unit higher, and anything else is logged and
    // released.
    if (tr.startsolid) {
        if (G_ClassIs(ent, "foodcube")) {
            ent->velocity[2] = 0;
        } else if (G_ClassIs(ent, "key_fuse")) {
            Vec3_Set(ent->mins, -7, -7, -16);
            Vec3_Set(ent->maxs, 7, 7, 16);
            ent->movetype = ENTMOVE_STATIC;
            ent->velocity[2] = 0;
            ent->state.origin[2] += 1;
        } else {
            gi.game_log("droptofloor: %s startsolid at %s\n", ent->classname, G_VecToText(ent->state.origin));
            ED_Release(ent);
            return;
        }
    } else {
        Vec3_Copy(tr.endpos, ent->state.origin);
    }

    // Members of a team share one place, so all are hidden here and linked through chain. Only the
    // master thinks, and one frame later it shows a random member.
    if (ent->team) {
        ent->flags &= ~ENTFLAG_TEAM_SLAVE;
        ent->server_flags |= SVFLAG_NOT_SENT;
        ent->chain = ent->teamchain;
        ent->teamchain = nullptr;
        ent->solid = ENTSOLID_NONE;
        if (ent == ent->teammaster) {
            ent->think = G_RespawnItemThink;
            ent->think_time = level.level_time + FRAMETIME;
        }
    }
    if (ent->spawnflags & ITEM_NO_TOUCH) {
        ent->state.effects &= ~1;
        ent->state.render_flags &= ~0x200u;
        ent->solid = ENTSOLID_BOX;
        ent->touch = nullptr;
    }
    if (ent->spawnflags & ITEM_TRIGGER_SPAWN) {
        ent->server_flags |= SVFLAG_NOT_SENT;
        // Hidden and not solid, the item can be neither seen nor touched until ItemAppear is
        // called through use.
        ent->solid = ENTSOLID_NONE;
        ent->use = ItemAppear;
    }
    // Comes last, after bounds, origin and solid are final, because linking records them for
    // collision.
    gi.link_entity(ent);
}

// ---------------------------------------------------------------------------------------
// Touching, respawning and dropping

void G_ItemTouch(edict_t* item, edict_t* other, plane_t* plane, cm_surface_t* surf)
{
    (void)plane;
    (void)surf;
    // Only living players with a client record can take items; other entities that touch the item
    // are ignored.
    if (!other->client_record || other->health <= 0 || !item->item || !item->item->pickup_fn)
        return;
    itemdef_t* row = item->item;
    // The pickup function decides and applies the effect. In deathmatch it may also have scheduled
    // a respawn by now, which the end of this function relies on.
    int taken = row->pickup_fn(item, other);
    EP_ItemPickup(item, other);
    // The item may have been released during the calls above, in which case nothing of it may be
    // used any more.
    if (!item->in_use)
        return;

    if (taken) {
        game_client_t* client = other->client_record;
        client->pickup_flash = 0.25f;
        if (row->display_name && std::strcmp(row->display_name, "Pistol_Mods") == 0) {
            static const char* const icons[] = {"/pics/h_pistol_rof.tga", "/pics/h_pistol_rl.tga", "/pics/h_pistol_mag.tga"};
            // The three pistol modifications share one row, so its icon is set to the one just
            // taken before the status bar reads it.
            if (item->count >= 1 && item->count <= 3)
                row->icon = icons[item->count - 1];
        }
        client->ps.stats[STAT_PICKUP_ICON] = static_cast<short>(gi.image_index(row->icon));
        // The client looks the text up by configstring number, so this must match what
        // G_PublishItemNames stored.
        client->ps.stats[STAT_PICKUP_STRING] = static_cast<short>(G_ItemsBase() + G_ItemIndex(row));
        client->pickup_display_time = level.level_time + PICKUP_SHOW_SECONDS;
        // Makes the new item the selected one, but only if its row has a use function.
        if (row->use_fn) {
            client->ps.stats[STAT_SELECTED_ITEM] = static_cast<short>(G_ItemIndex(row));
            client->pers.selected_item = G_ItemIndex(row);
        }
        if (row->sound_on_pickup)
            gi.entity_sound(other, CHAN_ITEM, gi.sound_index(row->sound_on_pickup), 1.0f, 1.0f, 0.0f);
    }

    // Targets fire on the first touch by a living player, even if the pickup was refused, and the
    // flag prevents a second firing. A target may release the item, hence the check after it.
    if (!(item->spawnflags & ITEM_TARGETS_USED)) {
        G_FireTargets(item, other);
        item->spawnflags |= ITEM_TARGETS_USED;
        if (!item->in_use)
            return;
    }

    // A taken item is released unless its pickup function scheduled a respawn, in which case only
    // the mark is cleared and the hidden entity waits for its think. Keys stay in cooperative play
    // unless a player dropped them.
    if (taken && (!Coop() || !(row->item_flags & IT_STAY_COOP) || Dropped(item))) {
        if (item->flags & ENTFLAG_RESPAWNING)
            item->flags &= ~ENTFLAG_RESPAWNING;
        else
            ED_Release(item);
    }
}

// Hides the item and makes it untouchable until the delay is over. The flag tells G_ItemTouch,
// which is still running, not to release the entity.
void G_ScheduleRespawn(edict_t* item, float delay)
{
    item->flags |= ENTFLAG_RESPAWNING;
    item->server_flags |= SVFLAG_NOT_SENT;
    item->solid = ENTSOLID_NONE;
    item->think_time = level.level_time + delay;
    item->think = G_RespawnItemThink;
    gi.link_entity(item);
}

void G_RespawnItemThink(edict_t* ent)
{
    // For a team the entity shown need not be the one whose think ran: any member of the chain can
    // be picked, the previous one included. With three members choice is 0 to 2 steps from the
    // master.
    if (ent->team && ent->teammaster) {
        edict_t* master = ent->teammaster;
        int count = 0;
        for (edict_t* e = master; e; e = e->chain)
            count++;
        int choice = count ? G_Rand() % count : 0;
        ent = master;
        for (int i = 0; i < choice && ent->chain; i++)
            ent = ent->chain;
    }
    ent->server_flags &= ~SVFLAG_NOT_SENT;
    ent->solid = ENTSOLID_TRIGGER;
    gi.link_entity(ent);
    ent->state.event = 1;   // item respawn
}

// Creates the item in front of the dropper and tosses it. The inventory is not touched here;
// callers set the count or cash on the returned entity and take the amount from the player
// themselves.
edict_t* G_DropItemEntity(edict_t* dropper, itemdef_t* item)
{
    edict_t* drop = ED_Alloc();
    drop->classname = const_cast<char*>(item->classname ? item->classname : "item");
    drop->item = item;
    // Marks the entity so that it does not respawn after being taken and does not stay behind in
    // cooperative play.
    drop->spawnflags = ITEM_DROPPED;
    drop->state.effects = item->model_effects;
    drop->state.render_flags = 0x200;
    drop->state.render_flags2 = 0x2000;
    Vec3_Set(drop->mins, -15, -15, -15);
    Vec3_Set(drop->maxs, 15, 15, 15);
    if (item->model_in_world)
        gi.set_model(drop, item->model_in_world);
    drop->solid = ENTSOLID_TRIGGER;
    drop->movetype = ENTMOVE_FALL;
    drop->touch = DroppedItemTouch;
    // DroppedItemTouch compares against this to keep the dropper from taking the item back at
    // once.
    drop->owner = dropper;

    vec3_t forward;
    if (dropper->client_record) {
        Vec3_AnglesToAxes(dropper->client_record->ps.viewangles, forward, nullptr, nullptr);
        vec3_t want;
        Vec3_MA(dropper->state.origin, 24.0f, forward, want);
        want[2] -= 16.0f;
        // Traces from the dropper to a point 24 units ahead and 16 down, and uses where the box
        // stops, so an item dropped against a wall does not start inside it.
        trace_result_t tr = gi.trace(dropper->state.origin, drop->mins, drop->maxs, want, dropper, 1);
        Vec3_Copy(tr.endpos, drop->state.origin);
    } else {
        Vec3_AnglesToAxes(dropper->state.angles, forward, nullptr, nullptr);
        Vec3_Copy(dropper->state.origin, drop->state.origin);
    }
    // From a prop the item pops straight up at 200 from a slightly higher start; from others it
    // flies 100 forward and 300 up.
    if (dropper->server_flags & SVFLAG_PROP) {
        drop->state.origin[2] += 8.0f;
        Vec3_Set(drop->velocity, 0, 0, 200);
    } else {
        Vec3_Scale(forward, 100.0f, drop->velocity);
        drop->velocity[2] = 300.0f;
    }
    // After one second DroppedItemArm lets the dropper pick the item up too.
    drop->think = DroppedItemArm;
    drop->think_time = level.level_time + DROPPED_ARM_SECONDS;
    gi.link_entity(drop);
    return drop;
}

// ---------------------------------------------------------------------------------------
// Spawn functions of the health boxes, weapon modifications and the food cube

namespace {

// Releases the entity when the deathmatch flags forbid health, so callers must not use it
// afterwards. Otherwise it only stores the model, count and style and registers the sound.
void HealthBox(edict_t* ent, int count, int style, const char* model, const char* sound)
{
    if (Deathmatch() && (DmFlags() & DMFLAG_NO_HEALTH)) {
        ED_Release(ent);
        return;
    }
    ent->model = const_cast<char*>(model);
    ent->count = count;
    ent->style = style;
    G_ItemByName("Health");   // no such row: the box carries no item behaviour
    gi.sound_index(sound);
}

// The model and count must be set before the setup call: that call registers the entity's model,
// and count is the only thing that tells the modifications apart in Pickup_PistolMods.
void WeaponMod(edict_t* ent, const char* model, int count)
{
    ent->model = const_cast<char*>(model);
    ent->count = count;
    G_SetupItemEntity(ent, G_ItemByName("Pistol_Mods"));
}

}  // namespace

void item_health(edict_t* ent) { HealthBox(ent, 10, 0, "models/items/healing/medium/tris.md2", "items/n_health.wav"); }
void item_health_small(edict_t* ent) { HealthBox(ent, 2, 1, "models/items/healing/stimpack/tris.md2", "items/s_health.wav"); }
void item_health_large(edict_t* ent) { HealthBox(ent, 25, 0, "models/items/healing/large/tris.md2", "items/l_health.wav"); }
void item_health_mega(edict_t* ent) { HealthBox(ent, 100, 3, "models/items/mega_h/tris.md2", "items/m_health.wav"); }
// The last argument of these three is the modification number, which also picks the icon in
// G_ItemTouch.
void pistol_mod_rof(edict_t* ent) { WeaponMod(ent, "models/pu_icon/ro_fire_mod/tris.md2", 1); }
void pistol_mod_reload(edict_t* ent) { WeaponMod(ent, "models/pu_icon/reload_mod/tris.md2", 2); }
void pistol_mod_damage(edict_t* ent) { WeaponMod(ent, "models/pu_icon/magmod/tris.md2", 3); }

void hmg_mod_cooling(edict_t* ent)
{
    WeaponMod(ent, "models/pu_icon/coolmod/tris.md2", 4);
    // The icon belongs to the shared row and not to this entity, so the change applies to the row
    // as a whole.
    if (itemdef_t* mods = G_ItemByName("Pistol_Mods"))
        mods->icon = "/pics/h_heavymachinegun_cooling.tga";
}

// ITEM_DROPPED keeps the cube from respawning, and the class name set at the end is what
// droptofloor tests to let it stay when it starts in a solid. The entity may be released here if
// health is forbidden.
void G_SpawnFoodcube(edict_t* ent)
{
    if (Deathmatch() && (DmFlags() & DMFLAG_NO_HEALTH)) {
        ED_Release(ent);
        return;
    }
    gi.set_model(ent, "models/objects/trapfx/tris.md2");
    ent->spawnflags |= ITEM_DROPPED;
    ent->style = 1;
    gi.sound_index("items/s_health.wav");
    ent->classname = const_cast<char*>("foodcube");
}

// Callbacks a saved entity may hold.
G_SAVED_FUNCTION(G_ItemTouch);
// Each function this code stores in a think, touch or use field is listed here; a new callback
// needs its own line, or a saved entity holding it cannot be matched to a function.
G_SAVED_FUNCTION(G_RespawnItemThink);
G_SAVED_FUNCTION(droptofloor);
G_SAVED_FUNCTION(ItemAppear);
G_SAVED_FUNCTION(FreeThink);
G_SAVED_FUNCTION(DroppedItemTouch);
G_SAVED_FUNCTION(DroppedItemArm);
