// Inventory and weapon-selection commands: using and dropping items by name, the inventory
// panel, the selected slot's use and drop, stepping through the owned weapons, the last weapon,
// holstering, and the maps that keep the weapon holstered for the whole level.
#include <cstring>

#include "game/combat/c_services.h"
#include "game/player/p_cmds.h"

namespace {

// StepWeapons also uses this as the size of the ring it walks, so a step past either end wraps to
// the other. Indexes from GAME_ITEM_ROWS up have no table row and are turned away by OwnedWeapon.
constexpr int INVENTORY_SLOTS = 256;   // counts sent with the inventory panel

bool Deathmatch() { return deathmatch && deathmatch->value != 0; }
bool Teamplay() { return teamplay && teamplay->value != 0; }
// A player without a solid body, such as one who has not picked a team yet, may neither use nor
// drop items.
bool Ghost(const edict_t* ent) { return ent->solid == ENTSOLID_NONE; }

int& Count(edict_t* ent, const itemdef_t* item) { return ent->client_record->pers.inventory[G_ItemIndex(item)]; }

// A player without a pistol but with a silenced one that has shots left means that one.
itemdef_t* SilencedPistolFor(edict_t* ent, itemdef_t* item, const char* typed)
{
    // Both callers get here only after finding a zero count for the item. The result is either the
    // row to act on instead, or null once the player has been told, so callers just return on
    // null.
    game_client_t* client = ent->client_record;
    if (item->display_name && std::strcmp(item->display_name, "Pistol") == 0) {
        gi.game_log("silencer_shots: %d\n", client->pers.silencer_shots);
        itemdef_t* silenced = G_ItemByName("SPistol");
        // Shots left are not enough; the silenced pistol itself must also be in the inventory.
        if (client->pers.silencer_shots != 0 && silenced && Count(ent, silenced))
            return silenced;
    }
    gi.print_to_client(ent, PRINT_HIGH, "Out of item: %s\n", typed);
    return nullptr;
}

// Shows the weapon in the HUD's pickup slot for PICKUP_SHOW_SECONDS, in deathmatch only. A weapon
// whose icon name contains "pipe" is left out.
void ShowPickup(edict_t* ent, itemdef_t* weapon)
{
    if (!Deathmatch() || !weapon || (weapon->icon && std::strstr(weapon->icon, "pipe")))
        return;
    game_client_t* client = ent->client_record;
    client->ps.stats[STAT_PICKUP_ICON] = static_cast<short>(weapon->icon ? gi.image_index(weapon->icon) : 0);
    client->ps.stats[STAT_PICKUP_STRING] = static_cast<short>(G_ItemsBase() + G_ItemIndex(weapon));
    client->pickup_display_time = level.level_time + PICKUP_SHOW_SECONDS;
}

// The range check has to come first, because the walk in StepWeapons offers indexes up to 255
// while g_item_list ends at GAME_ITEM_ROWS.
bool OwnedWeapon(edict_t* ent, int index)
{
    if (index < 0 || index >= GAME_ITEM_ROWS)
        return false;
    const itemdef_t& row = g_item_list[index];
    return ent->client_record->pers.inventory[index] != 0 && row.use_fn && (row.item_flags & IT_WEAPON);
}

// Goes through newweapon and W_ApplyNewWeapon, so the weapon comes up without a lowering step. The
// holster is emptied last, after the weapon has been applied.
void TakeOutHolstered(edict_t* ent)
{
    game_client_t* client = ent->client_record;
    client->newweapon = client->pers.holsteredweapon;
    W_ApplyNewWeapon(ent);
    client->pers.holsteredweapon = nullptr;
}

void StepWeapons(edict_t* ent, int direction)
{
    game_client_t* client = ent->client_record;
    // With a weapon in the holster, either key only takes that weapon out. On a no-weapons level
    // the key does nothing.
    if (client->pers.holsteredweapon) {
        if (!level.no_weapons_level)
            TakeOutHolstered(ent);
        return;
    }
    if (!client->pers.weapon)
        return;
    // While a change is under way the walk starts from the weapon being changed to, so quick
    // repeated presses move on instead of choosing the same one again.
    itemdef_t* current = client->weaponstate == WEAPON_DROPPING && client->newweapon ? client->newweapon
                                                                                      : client->pers.weapon;
    int s = G_ItemIndex(current);
    // The last step, i = 256, comes back to s itself, so the starting weapon is looked at after
    // the others.
    for (int i = 1; i <= INVENTORY_SLOTS; i++) {
        // The second modulus is for negative sums: s = 3, direction -1 and i = 5 give -2, then
        // 254.
        int index = ((s + direction * i) % INVENTORY_SLOTS + INVENTORY_SLOTS) % INVENTORY_SLOTS;
        if (!OwnedWeapon(ent, index))
            continue;
        itemdef_t* row = &g_item_list[index];
        // The walk does not stop at the first owned weapon: each one is used in turn and a later
        // request replaces an earlier one. With 2, 5 and 9 owned and 5 in hand, direction -1 uses
        // 2, wraps round and uses 9, so 9 is chosen.
        if (index != s) {
            row->use_fn(ent, row);
            continue;
        }
        // Back at the start, a pending newweapon means that some other weapon accepted the change;
        // it is shown and the walk ends. Otherwise the starting weapon is used again.
        if (client->newweapon) {
            ShowPickup(ent, client->newweapon);
            return;
        }
        row->use_fn(ent, row);
    }
}

// The chase step of the selected slot's commands: an empty slot moves the chase on.
void ChaseOnEmpty(edict_t* ent)
{
    game_client_t* client = ent->client_record;
    int sel = client->pers.selected_item;
    // A selection outside the inventory counts as empty; testing the range first keeps the array
    // read in bounds.
    bool empty = sel < 0 || sel >= MAX_ITEMS || client->pers.inventory[sel] == 0;
    if (empty && client->chase_target)
        Player_ChaseNext(ent);
}

itemdef_t* SelectedRow(edict_t* ent)
{
    int sel = ent->client_record->pers.selected_item;
    return sel >= 0 && sel < GAME_ITEM_ROWS ? &g_item_list[sel] : nullptr;
}

}  // namespace

void PlayerCmd_Use_f(edict_t* ent)
{
    game_client_t* client = ent->client_record;
    const char* name = gi.arg_line();
    // A player without a team picks one with the weapon keys: "pipe" joins team 1, "pistol" team
    // 2. Other names are ignored until then.
    if (Teamplay() && client->pers.team == 0) {
        if (std::strcmp(name, "pipe") == 0)
            PlayerCmd_Join_f(ent, team_names[1]);
        else if (std::strcmp(name, "pistol") == 0)
            PlayerCmd_Join_f(ent, team_names[2]);
        return;
    }
    // For a spectator outside teamplay, a use command with whatever name means joining the game.
    if (Deathmatch() && !Teamplay() && client->spectator) {
        PlayerCmd_Join_f(ent, "");
        return;
    }
    if (Ghost(ent))
        return;
    itemdef_t* item = G_ItemByName(name);
    if (!item) {
        gi.print_to_client(ent, PRINT_HIGH, "not a valid item: %s\n", name);
        return;
    }
    if (!item->use_fn) {
        gi.print_to_client(ent, PRINT_HIGH, "Item is not usable.\n");
        return;
    }
    // The assignment inside the condition may swap item for the silenced pistol, and the lines
    // below then act on that row.
    if (Count(ent, item) == 0 && !(item = SilencedPistolFor(ent, item, name)))
        return;
    if (client->pers.holsteredweapon) {
        if (level.no_weapons_level)
            return;
        if (client->pers.holsteredweapon == item) {
            TakeOutHolstered(ent);
            return;
        }
        // Choosing another weapon first makes the holstered one current again, so that use_fn
        // starts its change from a real weapon.
        client->pers.weapon = client->pers.holsteredweapon;
        client->pers.holsteredweapon = nullptr;
    }
    item->use_fn(ent, item);
    // With no weapon in hand there is nothing to lower, so the requested weapon is applied at
    // once.
    if (!client->pers.holsteredweapon && !client->pers.weapon && client->newweapon)
        W_ApplyNewWeapon(ent);
}

void PlayerCmd_Drop_f(edict_t* ent)
{
    if (Ghost(ent))
        return;
    const char* name = gi.arg_line();
    itemdef_t* item = G_ItemByName(name);
    if (!item) {
        gi.print_to_client(ent, PRINT_HIGH, "not a valid item: %s\n", name);
        return;
    }
    if (!item->drop_fn) {
        gi.print_to_client(ent, PRINT_HIGH, "Item is not dropable.\n");
        return;
    }
    if (Count(ent, item) == 0 && !(item = SilencedPistolFor(ent, item, name)))
        return;
    // Tested again because item may now be the silenced pistol, whose drop_fn was not covered by
    // the check above.
    if (item->drop_fn)
        item->drop_fn(ent, item);
}

void PlayerCmd_Inven_f(edict_t* ent)
{
    game_client_t* client = ent->client_record;
    client->show_scores = 0;
    client->show_help = 0;
    if (client->show_inventory) {
        client->show_inventory = 0;
        return;
    }
    client->show_inventory = 1;
    gi.msg_byte(svc_inventory);
    // The message carries no length, so the number of counts written here is fixed by the format
    // that the client reads.
    for (int i = 0; i < INVENTORY_SLOTS; i++)
        gi.msg_short(client->pers.inventory[i]);
    gi.send_to_client(ent, 1);
}

void PlayerCmd_InvUse_f(edict_t* ent)
{
    if (Ghost(ent))
        return;
    ChaseOnEmpty(ent);
    itemdef_t* item = SelectedRow(ent);
    if (!item) {
        gi.print_to_client(ent, PRINT_HIGH, "No item to use.\n");
        return;
    }
    if (!item->use_fn) {
        gi.print_to_client(ent, PRINT_HIGH, "Item is not usable.\n");
        return;
    }
    item->use_fn(ent, item);
}

void PlayerCmd_InvDrop_f(edict_t* ent)
{
    if (Ghost(ent))
        return;
    ChaseOnEmpty(ent);
    itemdef_t* item = SelectedRow(ent);
    if (!item) {
        gi.print_to_client(ent, PRINT_HIGH, "No item to drop.\n");
        return;
    }
    if (!item->drop_fn) {
        gi.print_to_client(ent, PRINT_HIGH, "Item is not dropable.\n");
        return;
    }
    if (Count(ent, item) == 0) {
        gi.print_to_client(ent, PRINT_HIGH, "Out of item: %s\n", gi.arg_line());
        return;
    }
    item->drop_fn(ent, item);
}

// weapnext walks down the item indexes and so ends on the nearest owned weapon above.
void PlayerCmd_WeapNext_f(edict_t* ent) { StepWeapons(ent, -1); }
// The mirror of weapnext: with 2, 5 and 9 owned and 5 in hand it uses 9, then 2, and ends on 2.
void PlayerCmd_WeapPrev_f(edict_t* ent) { StepWeapons(ent, 1); }

void PlayerCmd_WeapLast_f(edict_t* ent)
{
    game_client_t* client = ent->client_record;
    itemdef_t* last = client->pers.lastweapon;
    if (!client->pers.weapon || !last || !OwnedWeapon(ent, G_ItemIndex(last)))
        return;
    last->use_fn(ent, last);
    ShowPickup(ent, last);
}

void PlayerCmd_Holster_f(edict_t* ent)
{
    if (Deathmatch())
        return;
    game_client_t* client = ent->client_record;
    if (level.no_weapons_level) {
        gi.game_log("no weapons on this level\n");
        return;
    }
    // Holstering runs through the normal lowering: WEAPON_DROPPING with no newweapon puts the gun
    // away and brings nothing up.
    if (!client->pers.holsteredweapon) {
        if (!client->pers.weapon)
            return;
        client->pers.holsteredweapon = client->pers.weapon;
        client->newweapon = nullptr;
        client->weaponstate = WEAPON_DROPPING;
        ent->state.render_flags2 &= ~RF2_FLAMING;
        return;
    }
    // A second press counts only once the view model is gone; during the lowering it is ignored.
    if (client->ps.gunindex == 0)
        TakeOutHolstered(ent);
}

void Player_HolsterInSafeMap(edict_t* ent)
{
    if (Deathmatch() || !ent || !ent->client_record)
        return;
    game_client_t* client = ent->client_record;
    if (level.no_weapons_level) {
        // A weapon already in the holster is kept. Otherwise the current one goes in and its view
        // model is removed at once, without lowering.
        if (!client->pers.holsteredweapon && client->pers.weapon) {
            client->pers.holsteredweapon = client->pers.weapon;
            client->ps.gunindex = 0;
        }
        level.holster_in_safe_map = 1;
        return;
    }
    if (client->ps.gunindex == 0)
        TakeOutHolstered(ent);
    level.holster_in_safe_map = 0;
}

void Player_CheckSelectedItem(edict_t* ent)
{
    game_client_t* client = ent->client_record;
    if (!client)
        return;
    int sel = client->pers.selected_item;
    // Unlike ChaseOnEmpty, a selection outside the inventory does not move the chase here.
    if (sel >= 0 && sel < MAX_ITEMS && client->pers.inventory[sel] == 0 && client->chase_target)
        Player_ChaseNext(ent);
}
