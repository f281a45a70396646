// The episode hooks the world entities call, the floor drop of placed entities and the
// navigation debug line: until the story scripts exist, a script event does nothing and the
// motorcycle battery rule stands alone.
#include <cstring>

#include "game/ai/ai_services.h"
#include "game/g_save.h"
#include "game/vehicle/v_vehicle.h"

void AI_DropToFloor(edict_t* ent)
{
    ent->state.origin[2] += 1;
    vec3_t end;
    Vec3_Copy(ent->state.origin, end);
    end[2] -= 256;
    trace_result_t tr = gi.trace(ent->state.origin, ent->mins, ent->maxs, end, ent, 0x2020003);
    if (tr.allsolid || tr.fraction >= 1.0f)
        return;
    Vec3_Copy(tr.endpos, ent->state.origin);
    if (ent->solid == ENTSOLID_TRIGGER)
        return;
    gi.link_entity(ent);
    AI_CheckGround(ent);
}
G_SAVED_FUNCTION(AI_DropToFloor);   // the think that settles placed props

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
