// What the world entities, the items and the shop ask of the episodes outside the hook set: the
// motorcycle battery rule, the navigation debug line and the vendor's lines.
#include <cstring>

#include "game/episode/ep_local.h"
#include "game/g_save.h"
#include "game/vehicle/v_vehicle.h"

// A player holding a Battery gives it up, the trigger's targets fire, the parked motorcycles go
// and the scripted ride takes their place; without one the hint plays once.
int EP_MotorcycleBattery(edict_t* player, edict_t* trigger)
{
    if (!player || !player->client_record)
        return 0;
    itemdef_t* battery = G_ItemByName("Battery");
    client_persistent_t& pers = player->client_record->pers;
    if (battery && pers.inventory[G_ItemIndex(battery)] > 0) {
        pers.inventory[G_ItemIndex(battery)] = 0;
        G_FireTargets(trigger, player);
        edict_t* e = nullptr;
        while ((e = G_FindByField(e, offsetof(edict_t, classname), "props_motorcycle")))
            ED_Release(e);
        G_SpawnRideMotorcycle(ED_Alloc());
        return 1;
    }
    constexpr int BATTERY_TOLD = first_district::BATTERY_HINT;
    if (player->episode_flags & BATTERY_TOLD)
        return 0;
    EP_ScenarioSound(player, "scenaric/bikenobattery.wav");
    bool fresh = !(pers.episode_flags & BATTERY_TOLD);
    pers.episode_flags |= BATTERY_TOLD;
    player->episode_flags |= BATTERY_TOLD;
    if (fresh)
        EP_FlagsChanged(player, BATTERY_TOLD);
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

// The vendor's lines are the story data's ("shop" lines by table and number).
voiceline_t* EP_ShopLine(int table, int line)
{
    if (table < 0 || table >= SHOP_TALK_TABLES)
        table = 0;
    if (line < 0 || line >= SHOP_TALK_LINES)
        line = 0;
    char owner[16];
    std::snprintf(owner, sizeof owner, "shop%d", table);
    return EP_Line(owner, "line", line);
}
