// The episode hooks the world entities, the items and the shop call, the lookup of a live
// character by name and the navigation debug line: until the story scripts exist, a script
// event does nothing, the motorcycle battery rule stands alone and the vendor says "...".
#include <cstring>

#include "game/ai/ai_local.h"
#include "game/g_save.h"
#include "game/vehicle/v_vehicle.h"

// No episode script answers an event yet.
void EP_Jaxmere_Script(edict_t*, const char*) {}

// The episode's battery rule: a player holding a Battery gives it up, the trigger's targets fire,
// the parked motorcycles go and the scripted ride takes their place.
int EP_MotorcycleBattery(edict_t* player, edict_t* trigger)
{
    itemdef_t* battery = G_ItemByName("Battery");
    client_persistent_t& pers = player->client_record->pers;
    if (battery && pers.inventory[G_ItemIndex(battery)] > 0) {
        pers.inventory[G_ItemIndex(battery)]--;
        G_FireTargets(trigger, player);
        edict_t* e = nullptr;
        while ((e = G_FindByField(e, offsetof(edict_t, classname), "props_motorcycle")))
            ED_Release(e);
        G_SpawnRideMotorcycle(ED_Alloc());
        return 1;
    }
    constexpr int BATTERY_TOLD = 0x8000000;   // episode flag: the player heard it once
    if (!(pers.episode_flags & BATTERY_TOLD)) {
        pers.episode_flags |= BATTERY_TOLD;
        player->episode_flags |= BATTERY_TOLD;
        gi.entity_sound(player, CHAN_VOICE, gi.sound_index("scenaric/bikenobattery.wav"), 1, 1, 0);
    }
    return 0;
}


void NAV_DebugLine(const vec3_t start, const vec3_t end)
{
    gi.msg_byte(svc_temp_entity);
    gi.msg_byte(TE_LASER_FLASH);
    gi.msg_position(start);
    gi.msg_position(end);
    gi.multicast(start, MC_ALL);
}

void EP_ItemPickup(edict_t* item, edict_t* player)
{
    (void)item;
    (void)player;
}

void EP_SetEpisodeFlags(edict_t* player, int bits)
{
    game_client_t* client = player->client_record;
    if (!client || (client->pers.episode_flags & bits))
        return;
    client->pers.episode_flags |= bits;
    player->episode_flags |= bits;
}

// Until the episodes' speech tables exist every line of the vendor is silent and says "...".
voiceline_t* EP_ShopLine(int table, int line)
{
    static voiceline_t lines[SHOP_TALK_TABLES][SHOP_TALK_LINES];
    if (table < 0 || table >= SHOP_TALK_TABLES)
        table = 0;
    if (line < 0 || line >= SHOP_TALK_LINES)
        line = 0;
    voiceline_t& v = lines[table][line];
    if (!v.text)
        v.text = "...";
    return &v;
}

edict_t* EP_GetCharacter(const char* name)
{
    for (int i = 0; name && i < MAX_CHARACTERS && level.characters[i]; i++) {
        edict_t* c = level.characters[i];
        if (c->in_use && c->health > 0 && c->name && std::strcmp(c->name, name) == 0)
            return c;
    }
    gi.game_log("EP_GetCharacter: couldn't find %s\n", name ? name : "");
    return nullptr;
}

// No episode knows its cast by name yet: every character's name index stays 0, a start-up
// raises nothing and no dead body is noticed.
void EP_SetNameIndex(edict_t* e) { (void)e; }
void EP_CastSpawned(edict_t* e) { (void)e; }

// No episode rule looks at a sighting yet.
int EP_CheckSighting(edict_t* observer, edict_t* other, aimemory_t* record)
{
    (void)observer;
    (void)other;
    (void)record;
    return 0;
}

// The first episode's ambushers are not written yet: its reset marker does nothing.
void EP_ResetAmbushers(edict_t* marker, edict_t* other)
{
    (void)marker;
    (void)other;
}

// No episode takes a speaker's turn yet.
int EP_SpeechHook(edict_t* speaker, edict_t* listener, int mode)
{
    (void)speaker;
    (void)listener;
    (void)mode;
    return 0;
}

int EP_NoticeDeadBody(edict_t* e, edict_t* other)
{
    (void)e;
    (void)other;
    return 0;
}
