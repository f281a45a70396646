// The weapon in a player's hand: the per-frame weapon run, the generic state machine every
// weapon think drives with its own frames, putting a new weapon in hand with its view parts,
// choosing, picking up and dropping weapons, clips and reloads, the change to another weapon
// when the ammunition runs out, the noise record the characters hear, and the flashlight spot.
#include <cstring>

#include "game/combat/c_services.h"
#include "game/player/p_services.h"
#include "game/g_save.h"

namespace {

constexpr int DMFLAG_WEAPONS_STAY = 0x4;
constexpr int SILENCED_RELOAD_END = 43;
constexpr unsigned RF_LIGHT_SPOT = 0x80;       // with the effect bit below: the client draws the spot
constexpr int EF_LIGHT_SPOT = 0x200000;
constexpr float FLASHLIGHT_REACH = 8194.0f;
constexpr float NOISE_LIFE = 2.0f;
constexpr float WEAPON_RESPAWN = 30.0f;

// Pistol and SPistol share one clip kind, so the rounds loaded in one are there when the other is
// drawn.
struct clip_name_t {
    const char* weapon;
    clipindex_t clip;
};
// Compared with strcmp, so case counts. A weapon without a row, such as the pipe, gets CLIP_NONE.
const clip_name_t clip_names[] = {
    {"Pistol", CLIP_PISTOL},          {"SPistol", CLIP_PISTOL},
    {"Shotgun", CLIP_SHOTGUN},        {"Tommygun", CLIP_TOMMYGUN},
    {"Heavy machinegun", CLIP_HMG},   {"Grenade Launcher", CLIP_GRENADE_LAUNCHER},
    {"Bazooka", CLIP_BAZOOKA},        {"FlameThrower", CLIP_FLAMETHROWER},
};
// Indexed by clipindex_t. The flamethrower's 0 makes W_FillEmptyClip move nothing for it.
const int clip_sizes[CLIP_KINDS] = {0, 10, 8, 50, 30, 3, 5, 0};

// The weapons to fall back on when one runs dry, best first, with the ammunition each needs.
struct fallback_t {
    const char* ammo;
    const char* weapon;
};
// W_NoAmmoWeaponChange takes the first row whose ammunition and weapon are both held, so the order
// of the rows is the preference. With bullets alone and both guns held, the tommygun wins over the
// pistol.
const fallback_t fallbacks[] = {
    {"grenades", "grenade launcher"}, {"308cal", "heavy machinegun"}, {"gas", "flamethrower"},
    {"rockets", "Bazooka"},           {"bullets", "tommygun"},        {"shells", "shotgun"},
    {"bullets", "pistol"},
};

// View models that a weapon modification puts in place of the item's own.
struct view_swap_t {
    const char* weapon;
    int mod;   // 0: always
    const char* model;
};
const view_swap_t view_swaps[] = {
    {"SPistol", MOD_PISTOL_DAMAGE, "models/weapons/silencer_mdx/magnum.mdx"},
    {"Pistol", MOD_PISTOL_DAMAGE, "models/weapons/v_colt/magnum.mdx"},
    {"Shotgun", 0, "models/weapons/shotgun/shotgun.mdx"},
    {"Heavy machinegun", MOD_HMG_COOLING, "models/weapons/v_hmgcool/hmgcool.mdx"},
};

bool Deathmatch() { return deathmatch->value != 0; }
bool Coop() { return coop && coop->value != 0; }
int DmFlags() { return static_cast<int>(dmflags->value); }

// A null item counts as none held, so the result of a lookup can be passed in directly.
int Held(const game_client_t* client, const itemdef_t* item)
{
    return item ? client->pers.inventory[G_ItemIndex(item)] : 0;
}

bool Named(const itemdef_t* item, const char* name)
{
    return item && item->display_name && std::strcmp(item->display_name, name) == 0;
}

// Null means that the weapon needs no ammunition; the callers let such a weapon fire and be chosen
// freely.
itemdef_t* AmmoOf(const itemdef_t* weapon)
{
    return weapon && weapon->ammo_name ? G_ItemByName(weapon->ammo_name) : nullptr;
}

// 0 ends the list, so frame 0 can't be listed. A null list matches nothing.
bool InList(const int* list, int frame)
{
    for (; list && *list; list++)
        if (*list == frame)
            return true;
    return false;
}

// Frames a clip kind must wait between two shots, in level frames.
int FireDelay(int clip, int mods)
{
    // The result is added to the current level frame: a pistol fired at frame 100 may fire again
    // at 105, or at 103 with the rate modification. 0, as for the tommygun, sets no wait.
    switch (clip) {
    case CLIP_PISTOL: return (mods & MOD_PISTOL_RATE) ? 3 : 5;
    case CLIP_SHOTGUN: return 11;
    case CLIP_HMG: return (mods & MOD_HMG_COOLING) ? 8 : 15;
    case CLIP_GRENADE_LAUNCHER: return 12;
    case CLIP_BAZOOKA: return 8;
    default: return 0;
    }
}

bool ValidClip(int clip) { return clip > CLIP_NONE && clip < CLIP_KINDS; }
// Index 0 is what W_ApplyNewWeapon stores for a weapon without ammunition, so it is no valid row
// here.
bool ValidAmmo(int index) { return index > 0 && index < GAME_ITEM_ROWS; }

// A change of weapon while a raise or a reload runs cuts it short under the cancel rule.
bool CancelForNewWeapon(edict_t* ent)
{
    game_client_t* client = ent->client_record;
    if (!client->newweapon || !W_ReloadCancel())
        return false;
    // Under the cancel rule the rounds of a reload have not moved yet, so forgetting the record
    // leaves clip and spare rounds as they were.
    for (int& v : client->pending_reload)
        v = 0;
    client->reload_request = 0;
    // The new weapon comes at once, without the lower animation of the old one.
    W_ApplyNewWeapon(ent);
    return true;
}

void FreeSpot(edict_t* ent) { ED_Release(ent); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Clip kinds

clipindex_t W_ClipIndex(const itemdef_t* weapon)
{
    if (weapon && weapon->display_name)
        for (const clip_name_t& c : clip_names)
            if (std::strcmp(weapon->display_name, c.weapon) == 0)
                return c.clip;
    return CLIP_NONE;
}

int W_ClipSize(clipindex_t clip) { return clip >= 0 && clip < CLIP_KINDS ? clip_sizes[clip] : 0; }

// Read at each call, so the rule may change while a reload runs. W_FinishReload therefore goes by
// pending_reload and not by this.
bool W_ReloadCancel() { return G_CvarValue("g_weapon_cancel", "1") != 0; }

void W_FillEmptyClip(game_client_t* client, itemdef_t* weapon, itemdef_t* ammo)
{
    clipindex_t clip = W_ClipIndex(weapon);
    // Only a clip at exactly 0 is filled; one with rounds left stays as it is.
    if (!client || clip == CLIP_NONE || !ammo || client->clips[clip] != 0)
        return;
    int& spare = client->pers.inventory[G_ItemIndex(ammo)];
    // Takes a full clip or whatever is left. For the shotgun, 20 spare shells give a clip of 8 and
    // leave 12; 5 give a clip of 5 and leave none.
    int take = spare < W_ClipSize(clip) ? spare : W_ClipSize(clip);
    // A negative spare count must not turn into a negative clip.
    if (take < 0)
        take = 0;
    client->clips[clip] = take;
    spare -= take;
}

void W_StartReload(edict_t* ent, int frame, int state, int size)
{
    game_client_t* client = ent->client_record;
    client->ps.gunframe = frame;
    client->weaponstate = state;
    // Only the order is noted here, with the clip and ammunition kinds of the weapon being
    // reloaded. W_FinishReload moves the rounds, so a change of weapon before then costs nothing.
    if (W_ReloadCancel()) {
        client->pending_reload[0] = size;
        client->pending_reload[1] = client->clip_index;
        client->pending_reload[2] = client->ammo_index;
        return;
    }
    if (!ValidClip(client->clip_index) || !ValidAmmo(client->ammo_index))
        return;
    int& clip = client->clips[client->clip_index];
    int& spare = client->pers.inventory[client->ammo_index];
    // The rounds left in the clip go back to the spare ones before the clip is filled. With 3 in a
    // clip of 10 and 12 spare, the pool is 15: the clip gets 10 and 5 stay spare.
    spare += clip;
    clip = spare < size ? spare : size;
    spare -= clip;
}

void W_FinishReload(game_client_t* client)
{
    // Size 0 means that nothing is pending. That is the case after a reload without the cancel
    // rule, whose rounds moved at its start and must not move twice.
    int size = client->pending_reload[0], clip_kind = client->pending_reload[1], ammo = client->pending_reload[2];
    if (size <= 0 || !ValidClip(clip_kind) || !ValidAmmo(ammo))
        return;
    for (int& v : client->pending_reload)
        v = 0;
    // Counted at the end of the animation, so ammunition picked up meanwhile is included. With 4
    // in a clip of 8 and 3 spare, the clip gets 7 and no spare rounds remain.
    int pool = client->clips[clip_kind] + client->pers.inventory[ammo];
    client->clips[clip_kind] = pool < size ? pool : size;
    client->pers.inventory[ammo] = pool - client->clips[clip_kind];
}

void W_NoAmmoClick(edict_t* ent)
{
    // pain_until serves as the timer of the click: while it lies ahead, no click sounds.
    if (ent->pain_until > level.level_time)
        return;
    gi.entity_sound(ent, CHAN_VOICE, gi.sound_index("weapons/noammo.wav"), 1.0f, 1.0f, 0.0f);
    ent->pain_until = level.level_time + 1.0f;
}

void W_NoAmmoWeaponChange(edict_t* player)
{
    game_client_t* client = player->client_record;
    if (!client)
        return;
    // Only spare ammunition counts here; rounds still in a clip do not make a weapon eligible.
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

// ---------------------------------------------------------------------------------------
// The weapon run and the state machine

void W_RunWeaponFrame(edict_t* ent)
{
    game_client_t* client = ent->client_record;
    if (!client)
        return;
    // Cleared on every run, so the flag lasts only while something sets it again each frame.
    ent->state.render_flags2 &= ~RF2_FLAMING;
    // Applying a null weapon empties the hand at once, so no weapon think runs for a dead player
    // below.
    if (ent->health < 1) {
        client->newweapon = nullptr;
        W_ApplyNewWeapon(ent);
    }
    if (level.no_weapons_level)
        return;
    itemdef_t* weapon = client->pers.weapon;
    if (weapon && weapon->weapon_frame_fn) {
        weapon->weapon_frame_fn(ent);
        return;
    }
    // With an empty hand no think runs that could carry out a change, so an attack press brings
    // the holstered weapon back by applying it directly.
    if (!weapon && client->pers.holsteredweapon && ((client->buttons | client->latched_buttons) & MOVEBTN_ATTACK)) {
        client->newweapon = client->pers.holsteredweapon;
        W_ApplyNewWeapon(ent);
        client->pers.holsteredweapon = nullptr;
    }
}

void W_WeaponGeneric(edict_t* ent, int a, int b, int d, int e, const int* pause, const int* fire,
                     void (*fire_fn)(edict_t* ent))
{
    game_client_t* client = ent->client_record;
    // A reference into the player state: each assignment below moves the view animation. Raising
    // uses frames 0 to a, firing a + 1 to b, idling b + 1 to d and lowering d + 1 to e.
    int& frame = client->ps.gunframe;
    const bool dm = Deathmatch();
    const bool pressed = ((client->buttons | client->latched_buttons) & MOVEBTN_ATTACK) != 0;

    switch (client->weaponstate) {
    case WEAPON_RELOAD_SILENCED:
    case WEAPON_RELOADING: {
        // Tested before the end of the reload, so a change of weapon asked for on the last frame
        // still discards it.
        if (CancelForNewWeapon(ent))
            return;
        // The reload ends (and its rounds move) at its last frame.
        const int last = client->weaponstate == WEAPON_RELOADING ? b : SILENCED_RELOAD_END;
        if (frame == last) {
            W_FinishReload(client);
            client->weaponstate = WEAPON_READY;
            frame = b + 1;
        } else {
            frame++;
        }
        return;
    }
    case WEAPON_RELOAD_LOOP:
        if (!CancelForNewWeapon(ent))
            frame++;
        return;
    case WEAPON_DROPPING:
        // The SPistol changes hands at e, or when a call finds it at frame 70 with silencer_shots
        // not zero. Unlike the others, it is not moved up to d + 1 here.
        if (Named(client->pers.weapon, "SPistol")) {
            if ((frame == 70 && client->pers.silencer_shots != 0) || frame == e) {
                W_ApplyNewWeapon(ent);
                return;
            }
        } else {
            if (frame == e) {
                W_ApplyNewWeapon(ent);
                return;
            }
            if (frame < d + 1) {
                frame = d + 1;
                return;
            }
        }
        frame++;
        // The end is tested for equality, so the second step is taken only short of e. From e - 1
        // the frame goes to e and stops there.
        if (dm && frame < e)
            frame++;   // lowering runs at double speed
        return;
    case WEAPON_ACTIVATING:
        if (CancelForNewWeapon(ent))
            return;
        if (frame == a) {
            client->weaponstate = WEAPON_READY;
            frame = b + 1;
            return;
        }
        frame++;
        // The same guard as for lowering: the second step must not carry the frame past a, where
        // the raise ends.
        if (dm && frame < a)
            frame++;
        return;
    default:
        break;
    }

    // Reached when ready and also while firing, so a pending weapon cuts a firing animation short.
    if (client->newweapon) {
        client->weaponstate = WEAPON_DROPPING;
        frame = d + 1;
        return;
    }

    if (client->weaponstate == WEAPON_READY) {
        // The wait between shots holds only under the cancel rule. Weapons of clip kind 0, such as
        // the pipe, have none.
        const int clip = client->clip_index;
        const bool gated = W_ReloadCancel() && clip >= 1 && clip < WEAPON_FIRE_GATES &&
                           level.frame_number < client->next_fire_frame[clip];
        if (!pressed || gated) {
            // Idle frames run from b + 1 to d and start over. On a pause frame the animation moves
            // on with a chance of 1 in 16 per call, which makes the rests vary in length.
            if (frame == d)
                frame = b + 1;
            else if (!(InList(pause, frame) && (G_Rand() & 15)))
                frame++;
            return;
        }
        // Uses up the latched press, so one tap gives one shot; a button still held counts through
        // buttons. A press made during the wait is not cleared here.
        client->latched_buttons &= ~MOVEBTN_ATTACK;
        // Set before the ammunition is checked, so a dry trigger starts the wait too.
        if (clip >= 1 && clip < WEAPON_FIRE_GATES)
            if (int delay = FireDelay(clip, client->pers.weapon_mods))
                client->next_fire_frame[clip] = level.frame_number + delay;
        itemdef_t* ammo = AmmoOf(client->pers.weapon);
        // The flamethrower is left out, as it burns its ammunition straight from the inventory
        // count. An empty clip alone does not stop the shot: enough spare rounds also pass the
        // test below.
        const bool loaded = clip >= CLIP_PISTOL && clip <= CLIP_BAZOOKA && client->clips[clip] > 0;
        if (loaded || !ammo || Held(client, ammo) >= client->pers.weapon->amount) {
            // Control goes on into the firing block in this same call, so a weapon with a + 1 in
            // its fire list shoots without a frame's delay.
            frame = a + 1;
            client->weaponstate = WEAPON_FIRING;
        } else {
            // The change only sets newweapon; the next call finds it and starts lowering.
            W_NoAmmoClick(ent);
            W_NoAmmoWeaponChange(ent);
            return;
        }
    }

    if (client->weaponstate == WEAPON_FIRING) {
        // On a fire frame the machine does not advance the frame. fire_fn must do that itself, or
        // it is called again on the next run.
        if (InList(fire, frame)) {
            if (fire_fn)
                fire_fn(ent);
        } else {
            frame++;
        }
        const bool swing = Named(client->pers.weapon, "Pipe") || Named(client->pers.weapon, "Crowbar");
        // A blow ends early at frame 9 once attack is released. The buttons are read anew because
        // the latched press may have been cleared above.
        if (swing && frame == 9 && !((client->buttons | client->latched_buttons) & MOVEBTN_ATTACK)) {
            frame = b + 2;
            client->weaponstate = WEAPON_READY;
        }
        // Firing ends one frame past the first idle frame. Tested after fire_fn, so a frame it has
        // set counts as well.
        if (frame == b + 2)
            client->weaponstate = WEAPON_READY;
    }
}

void W_ApplyNewWeapon(edict_t* ent)
{
    game_client_t* client = ent->client_record;
    if (!client)
        return;
    // newweapon may be null, which leaves the hand empty.
    client->pers.lastweapon = client->pers.weapon;
    client->pers.weapon = client->newweapon;
    client->newweapon = nullptr;
    // The request and the pending reload belong to the old weapon and must not act on the new one.
    client->reload_request = 0;
    for (int& v : client->pending_reload)
        v = 0;
    itemdef_t* weapon = client->pers.weapon;

    // The weapon byte of a player's skin names the model the others draw in the player's hand.
    if (ent->state.model_index == PLAYER_MODEL_INDEX) {
        // The second byte is the clip kind plus 1, the low bits the entity number less 1. Entity 3
        // with a pistol gets 2 | 0x200 = 0x202; a weapon without a clip kind gives 0x100, an empty
        // hand 0.
        unsigned byte2 = weapon ? (static_cast<unsigned>(W_ClipIndex(weapon)) + 1) * 256 & 0xff00 : 0;
        ent->state.skin = static_cast<unsigned>(G_EntityNumber(ent) - 1) | byte2;
    }
    itemdef_t* ammo = AmmoOf(weapon);
    client->ammo_index = ammo ? G_ItemIndex(ammo) : 0;
    // An empty hand loses its view model, but weaponstate, gunframe and clip_index keep their old
    // values.
    if (!weapon) {
        client->ps.gunindex = 0;
        return;
    }
    client->weaponstate = WEAPON_ACTIVATING;
    client->ps.gunframe = 0;
    client->fired_this_frame = 0;
    client->clip_index = W_ClipIndex(weapon);

    const char* view = weapon->model_in_view;
    for (const view_swap_t& s : view_swaps)
        if (Named(weapon, s.weapon) && (!s.mod || (client->pers.weapon_mods & s.mod)))
            view = s.model;
    client->ps.gunindex = view ? gi.model_index(view) : 0;

    // Cleared first, so that no part of the former weapon stays in view.
    for (mdxpart_t& part : client->ps.gun_parts)
        part = {};
    // Part 0 is the view model itself; the catalogue's parts come on top of it.
    client->ps.gun_parts[0].model_index = client->ps.gunindex;
    client->ps.gun_part_count = 1;
    if (const weapon_def_t* def = W_WeaponDef(weapon)) {
        for (const weapon_view_part_t& p : def->parts) {
            if (!p.model)
                break;
            // The slot is a direct index into gun_parts and must lie within it. The part count
            // grows by one per entry, whatever the slot.
            mdxpart_t& part = client->ps.gun_parts[p.slot];
            part.model_index = gi.model_index(p.model);
            part.hidden_objects = static_cast<byte>(p.hidden);
            client->ps.gun_part_count++;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Choosing, picking up and dropping

namespace {

// The weapon a choice falls on may be refused for want of ammunition.
bool RefusedEmpty(edict_t* player, itemdef_t* weapon)
{
    game_client_t* client = player->client_record;
    itemdef_t* ammo = AmmoOf(weapon);
    // Never refused: a weapon without ammunition, one that is itself ammunition, or any choice
    // while g_select_empty is set.
    if (!ammo || G_CvarValue("g_select_empty", "0") != 0 || (weapon->item_flags & IT_AMMO))
        return false;
    // One round in the clip is enough, even with no spare ones.
    if (Held(client, ammo) != 0 || client->clips[W_ClipIndex(weapon)] != 0)
        return false;
    gi.print_to_client(player, PRINT_HIGH, "No %s for %s.\n", ammo->display_name, weapon->display_name);
    return true;
}

}  // namespace

void W_UseWeapon(edict_t* player, itemdef_t* item)
{
    game_client_t* client = player->client_record;
    if (!client || !item || item == client->pers.weapon || Held(client, item) <= 0)
        return;
    // Only names the next weapon. W_WeaponGeneric lowers the current one, then W_ApplyNewWeapon
    // makes the change.
    if (!RefusedEmpty(player, item))
        client->newweapon = item;
}

void W_UseSidearm(edict_t* player, itemdef_t* item)
{
    game_client_t* client = player->client_record;
    if (!client || !item)
        return;
    itemdef_t* choice = item;
    // Asking for the pipe gives the crowbar if it is held and not in hand, else the pipe, so
    // repeated requests alternate between the two. The pistol does the same with the SPistol, but
    // only when the pistol is already in hand.
    if (Named(item, "Pipe")) {
        itemdef_t* crowbar = G_ItemByName("Crowbar");
        choice = Held(client, crowbar) && client->pers.weapon != crowbar ? crowbar : item;
    } else if (Named(item, "Pistol") && client->pers.weapon == item) {
        itemdef_t* silenced = G_ItemByName("SPistol");
        if (Held(client, silenced))
            choice = silenced;
    }
    // Also catches a choice that isn't held, such as the pipe asked for with the crowbar in hand.
    if (choice == client->pers.weapon || Held(client, choice) <= 0)
        return;
    if (!RefusedEmpty(player, choice))
        client->newweapon = choice;
}

void W_DropWeapon(edict_t* player, itemdef_t* item)
{
    game_client_t* client = player->client_record;
    if (!client || (DmFlags() & DMFLAG_WEAPONS_STAY) || client->pers.inventory[G_ItemIndex(item)] <= 0)
        return;
    // The last copy of a weapon in hand, or about to be, must stay; with a second copy one can be
    // dropped.
    if ((client->pers.weapon == item || client->newweapon == item) && client->pers.inventory[G_ItemIndex(item)] == 1) {
        gi.print_to_client(player, PRINT_HIGH, "Can't drop current weapon\n");
        return;
    }
    G_DropItemEntity(player, item);
    client->pers.inventory[G_ItemIndex(item)]--;
}

int W_PickupWeapon(edict_t* ent, edict_t* player)
{
    game_client_t* client = player->client_record;
    itemdef_t* weapon = ent->item;
    if (!client || !weapon)
        return 0;
    const bool dropped = (ent->spawnflags & (ITEM_DROPPED | ITEM_DROPPED_AT_DEATH)) != 0;
    // Read before the count is set to 1 below, since later steps depend on whether the weapon is
    // new to the player.
    const bool owned = Held(client, weapon) != 0;
    if (((DmFlags() & DMFLAG_WEAPONS_STAY) || Coop()) && owned && !dropped)
        return 0;
    // Set and not added to: a second pickup leaves one weapon but can still give ammunition.
    client->pers.inventory[G_ItemIndex(weapon)] = 1;

    itemdef_t* ammo = AmmoOf(weapon);
    bool respawns = true;
    // A weapon marked ITEM_DROPPED brings no ammunition; one dropped at death does.
    if (ammo && !(ent->spawnflags & ITEM_DROPPED)) {
        int count = Deathmatch() && (DmFlags() & DMFLAG_INFINITE_AMMO) ? 1000 : ammo->amount;
        G_GiveAmmo(player, ammo, count);
        // Comes after G_GiveAmmo, so the rounds just received can load the clip of a new weapon.
        if (!owned)
            W_FillEmptyClip(client, weapon, ammo);
    } else {
        respawns = ent->classname && std::strcmp(ent->classname, "weapon_crowbar") == 0;
    }
    if (respawns && !(ent->spawnflags & ITEM_DROPPED_AT_DEATH)) {
        if (Deathmatch()) {
            if (DmFlags() & DMFLAG_WEAPONS_STAY)
                ent->flags |= ENTFLAG_RESPAWNING;   // stays for the others
            else
                G_ScheduleRespawn(ent, WEAPON_RESPAWN);
        } else if (Coop()) {
            ent->flags |= ENTFLAG_RESPAWNING;
        }
    }
    if (Named(client->pers.weapon, "SPistol"))
        client->pers.silencer_shots = SILENCER_SHOTS;

    // Only a weapon new to the player is drawn by itself, and in deathmatch only when the Pistol
    // or the Pipe is in hand.
    if (client->pers.weapon != weapon && !owned) {
        const bool from_sidearm = Named(client->pers.weapon, "Pistol") || Named(client->pers.weapon, "Pipe");
        if (!Deathmatch() || from_sidearm)
            client->newweapon = weapon;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------
// Noise and the flashlight

void G_EmitNoise(edict_t* who, int kind)
{
    // In deathmatch only noises of kind 1 are recorded.
    if (!who || (Deathmatch() && kind != 1))
        return;
    Vec3_Copy(who->state.origin, who->noise_origin);
    Vec3_Copy(who->state.angles, who->noise_angles);
    // Holds the time the noise ends, not when it was made. Each entity has one record, so a newer
    // noise replaces the last.
    who->noise_time = level.level_time + NOISE_LIFE;
    who->noise_kind = kind;
}

void Player_FlashlightSpot(edict_t* ent)
{
    game_client_t* client = ent->client_record;
    if (!client || !client->flashlight_on || ent->health < 1)
        return;
    vec3_t forward, right, up, end;
    Vec3_AnglesToAxes(client->view_angles, forward, right, up);
    Vec3_MA(ent->state.origin, FLASHLIGHT_REACH, forward, end);
    const vec3_t mins = {-8, -8, -8}, maxs = {8, 8, 8};
    trace_result_t tr = gi.trace(ent->state.origin, mins, maxs, end, ent, MASK_SHOT);
    // The light passes one permeable surface only: the second trace starts 8 units beyond the
    // first hit, and its result stands whatever it meets.
    if ((tr.ent && (tr.ent->state.render_flags2 & RF2_SHOT_PERMEABLE)) || (tr.contents & CONTENTS_SHOT_PERMEABLE)) {
        vec3_t beyond;
        Vec3_MA(tr.endpos, 8.0f, forward, beyond);
        tr = gi.trace(beyond, mins, maxs, end, ent, MASK_SHOT);
    }
    // Each call makes a new spot that frees itself one frame later, so the light follows the view
    // only while this runs every frame.
    edict_t* spot = ED_Alloc();
    spot->classname = const_cast<char*>("flashlight_spot");
    Vec3_Copy(tr.endpos, spot->state.origin);
    spot->state.render_flags |= RF_LIGHT_SPOT;
    spot->state.effects |= EF_LIGHT_SPOT;
    spot->think = FreeSpot;
    spot->think_time = level.level_time + FRAMETIME;
    // Linked last, since linking places the entity by the origin set above.
    gi.link_entity(spot);
}

G_SAVED_FUNCTION(FreeSpot);
