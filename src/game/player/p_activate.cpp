// The player's activate key and the dialogue keys: `+activate` loots a dead character's cash
// while crouched, then uses the door, button or lift in front (checking door keys, playing the
// locked sound); `key1`, `key2`, `key3` and every other key word aim at the character in front
// or, aimed at nobody, become the player's current order. Speech goes to the key speech, friends
// hear the hiring and orders dialogue. A character with no memory of the player answers nothing.
#include <cmath>
#include <cstring>
#include <strings.h>

#include "game/ai/ai_services.h"
#include "game/player/p_services.h"
#include "game/world/w_services.h"

namespace {

constexpr float ACTIVATE_RADIUS_SINGLE = 96.0f;
constexpr float ACTIVATE_RADIUS_DEATHMATCH = 192.0f;
constexpr float LOOT_RADIUS = 80.0f;
constexpr float LOOT_NEAR = 32.0f;               // a body this near wins even when found later
constexpr float LIFT_BUTTON_REACH = 16.0f;       // buttons riding a lift are found near the hit point
constexpr float KEY_AIM_DEATHMATCH = 4000.0f;
constexpr float KEY_AIM_SINGLE = 384.0f;
constexpr float KEY_REPEAT = 1.0f;               // key commands are this far apart
constexpr int MASK_VIEW = CONTENTS_SOLID | CONTENTS_WINDOW;
constexpr int MASK_LIVING = 0x2000000;
constexpr int MASK_BODIES = 0x6000003;
constexpr int NAME_INDEX_TALKER = 18;            // characters aimed at through other bodies
constexpr int GESTURE_KEY = 9;

enum : int { ORDER_NONE = 0, ORDER_MOVE_OUT = 1, ORDER_HOLD = 2, ORDER_FOLLOW = 3 };

// The items that open key numbers 1..10 (8 is the ticket, counted apart).
constexpr const char* key_items[] = {nullptr,          "StoreRoomKey", "Electrical_Room", "Chem_Plant_Key",
                                     "Bridge_Key",     "Wexmoor_Key",  "Warehouse_Key",   "Shop_Key",
                                     "Ticket",         "Office_Key",   "key10"};
constexpr int KEY_TICKET = 8;
constexpr int KEY_EPISODE = 11;
constexpr int KEY_ALWAYS_OPEN = 12;


bool Deathmatch() { return deathmatch && deathmatch->value != 0; }

void EyeOf(const edict_t* player, vec3_t eye)
{
    Vec3_Copy(player->state.origin, eye);
    eye[2] += static_cast<float>(player->eye_height);
}

trace_result_t ViewLine(edict_t* player, float length, int mask)
{
    vec3_t eye, forward, end;
    EyeOf(player, eye);
    Vec3_AnglesToAxes(player->client_record->ps.viewangles, forward, nullptr, nullptr);
    Vec3_MA(eye, length, forward, end);
    return gi.trace(eye, nullptr, nullptr, end, player, mask);
}

void BoxCentre(const edict_t* e, vec3_t out)
{
    for (int i = 0; i < 3; i++)
        out[i] = (e->world_box_min[i] + e->world_box_max[i]) * 0.5f;
}

bool Activatable(const edict_t* e)
{
    return (e->activate_flags & ACTIVATE_REQUIRED) && (!e->targetname || e->key == -1);
}

int HeldCount(edict_t* player, const char* item_name)
{
    itemdef_t* item = G_ItemByName(item_name);
    return item ? player->client_record->pers.inventory[G_ItemIndex(item)] : 0;
}

// The key check: true (and the entity used) when the player may open it.
bool TryUse(edict_t* player, edict_t* e)
{
    bool open = false;
    int key = e->key;
    if (key == 0 || key >= KEY_ALWAYS_OPEN) {
        open = true;
    } else if (key == KEY_TICKET) {
        if (itemdef_t* ticket = G_ItemByName(key_items[KEY_TICKET]);
            ticket && player->client_record->pers.inventory[G_ItemIndex(ticket)] > 0) {
            player->client_record->pers.inventory[G_ItemIndex(ticket)] = 0;
            open = true;
        }
    } else if (key > 0 && key < KEY_EPISODE) {
        open = HeldCount(player, key_items[key]) > 0;
    } else if (key == KEY_EPISODE) {
        open = EP_ActivateOverride(player) != 0;
    }
    if (!open) {
        gi.entity_sound(player, 0, gi.sound_index("world/doors/dr_locked.wav"), 1.0f, 1.0f, 0.0f);
        return false;
    }
    e->key = 0;
    e->activate_flags |= ACTIVATE_PRESSED;
    if (e->use)
        e->use(e, player, player);
    return true;
}

void ChaseToggle(edict_t* player)
{
    game_client_t* client = player->client_record;
    if (!client->chase_target) {
        Player_ChaseNext(player);
        return;
    }
    client->chase_target = nullptr;
    client->ps.move.flags &= static_cast<byte>(~MOVEFLAG_MOTORCYCLE);
    HUD_ScoreboardLayout(player, player->enemy);
    gi.send_to_client(player, 1);
}

void Loot(edict_t* player)
{
    edict_t* best = nullptr;
    float best_distance = 9999.0f;
    for (edict_t* e = nullptr; (e = G_FindInRadius(e, player->state.origin, LOOT_RADIUS));) {
        if (e == player || !G_IsCharacter(e))
            continue;
        float d = Vec3_Distance(e->state.origin, player->state.origin);
        if (d <= best_distance || d <= LOOT_NEAR) {
            best = e;
            best_distance = d;
        }
    }
    if (!best || best->currentcash <= 0 || best->health > 0)
        return;
    game_client_t* client = player->client_record;
    client->pers.cash += best->currentcash;
    client->ps.stats[STAT_CASH] = static_cast<short>(best->currentcash);
    best->currentcash = 0;
    client->pickup_flash = 0.25f;
    gi.entity_sound(player, 0, gi.sound_index("world/pickups/cash.wav"), 1.0f, 1.0f, 0.0f);
    if (itemdef_t* cash = G_ItemByName("Cash")) {
        if (cash->icon)
            client->ps.stats[STAT_PICKUP_ICON] = static_cast<short>(gi.image_index(cash->icon));
        client->ps.stats[STAT_PICKUP_STRING] = static_cast<short>(G_ItemsBase() + G_ItemIndex(cash));
    }
    client->pickup_display_time = level.level_time + PICKUP_SHOW_SECONDS;
}

// Within a radius, the entity the view line picks (a hit one at once), else the best one in
// front; locked ones play their sound and the walk goes on.
void UseInFront(edict_t* player)
{
    float radius = Deathmatch() ? ACTIVATE_RADIUS_DEATHMATCH : ACTIVATE_RADIUS_SINGLE;
    vec3_t eye;
    EyeOf(player, eye);
    edict_t* remembered = nullptr;
    float best = 10000.0f;
    for (edict_t* e = nullptr; (e = G_FindInRadius(e, player->state.origin, radius));) {
        if (!Activatable(e))
            continue;
        trace_result_t tr = ViewLine(player, radius, MASK_VIEW);
        if (tr.ent && tr.fraction < 1.0f && G_ClassIs(tr.ent, "func_lift")) {
            edict_t* button = nullptr;
            for (edict_t* b = nullptr; (b = G_FindInRadius(b, tr.endpos, LIFT_BUTTON_REACH));) {
                if (Activatable(b) && G_ClassIs(b, "func_button")) {
                    button = b;
                    break;
                }
            }
            if (button) {
                if (TryUse(player, button))
                    return;
                continue;
            }
        }
        if (tr.ent == e && tr.fraction < 1.0f) {
            edict_t* target = e;
            if ((G_ClassIs(e, "func_door") || G_ClassIs(e, "func_door_rotating")) && e->team && e->teammaster)
                target = e->teammaster;
            if (TryUse(player, target))
                return;
            continue;
        }
        vec3_t centre;
        BoxCentre(e, centre);
        if (!G_InFront(player->client_record->view_angles, eye, centre))
            continue;
        trace_result_t sight = gi.trace(eye, nullptr, nullptr, centre, player, MASK_VIEW);
        bool safe_button = G_ClassIs(e, "func_button") && e->target && strcasecmp(e->target, "safe2") == 0;
        if (sight.ent != e && !(Deathmatch() && !safe_button))
            continue;
        float d = Vec3_Distance(eye, centre);
        if (d <= best) {
            best = d;
            remembered = e;
        }
    }
    if (remembered)
        TryUse(player, remembered);
}

// The character or player a key word is aimed at; null when none.
edict_t* KeyTarget(edict_t* player)
{
    bool dm = Deathmatch();
    float reach = dm ? KEY_AIM_DEATHMATCH : KEY_AIM_SINGLE;
    auto counts = [dm](const edict_t* e) { return e && (G_IsCharacter(e) || (dm && G_IsPlayer(e))); };
    trace_result_t tr = ViewLine(player, reach, MASK_LIVING);
    if (tr.fraction < 1.0f && counts(tr.ent) && tr.ent->name_index == NAME_INDEX_TALKER)
        return tr.ent;
    tr = ViewLine(player, reach, MASK_BODIES);
    if (tr.fraction < 1.0f && counts(tr.ent))
        return tr.ent;
    return nullptr;
}

}  // namespace

int Player_OrderOfWord(const char* word)
{
    if (strcasecmp(word, "key1") == 0)
        return ORDER_FOLLOW;
    if (strcasecmp(word, "key2") == 0)
        return ORDER_MOVE_OUT;
    if (strcasecmp(word, "key3") == 0)
        return ORDER_HOLD;
    return ORDER_NONE;
}

void PlayerCmd_Activate_f(edict_t* player)
{
    if (!player->client_record)
        return;
    if (player->movetype == ENTMOVE_GHOST) {
        if (game.maxclients > 1)
            ChaseToggle(player);
        return;
    }
    if (player->client_record->ps.move.flags & MOVEFLAG_DUCKED)
        Loot(player);
    UseInFront(player);
    Player_OrderFollowersAt(player);
}

void PlayerCmd_Key_f(edict_t* player)
{
    if (!player->client_record || level.level_time < level.order_block_until)
        return;
    const char* word = gi.arg_at(0);
    edict_t* target = KeyTarget(player);
    if (target && Deathmatch()) {
        Player_DeathmatchSpeech(player, target);
        return;
    }
    if (target) {
        player->client_record->gesture_kind = GESTURE_KEY;
        player->client_record->gesture_until = level.level_time + GESTURE_SHOWN;
        // A character that has no memory of the player leaves the next key free at once.
        aimemory_t* memory = AI_Memory(target, player);
        if (!memory)
            return;
        if (memory->list_kind == MEM_LIST_FRIEND) {
            Player_OrderCharacter(player, target, word);
            target->targetname = nullptr;
            target->spawnflags &= ~2;
        } else if (memory->response) {
            if (strcasecmp(word, "key1") == 0)
                memory->response(player, target, 0);
            else if (strcasecmp(word, "key3") == 0)
                memory->response(player, target, 1);
        } else {
            Player_TalkToCharacter(player, target, word);
        }
    } else {
        player->order = Player_OrderOfWord(word);
        player->order_timestamp = level.level_time;
    }
    level.order_block_until = level.level_time + KEY_REPEAT;
}
