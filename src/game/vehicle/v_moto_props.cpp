// The motorcycles of the maps that nobody rides: the parked motorcycle an episode removes when
// the player brings a battery, the looping scene of a rider running away, and the scripted ride
// that takes the parked one's place.
#include "game/g_save.h"
#include "game/props/pr_local.h"
#include "game/vehicle/v_vehicle.h"

namespace {

constexpr unsigned RF_MOTORCYCLE = 0x2000;
constexpr unsigned RF2_MOTORCYCLE = 0x400;
constexpr int RUNAWAY_LAST_FRAME = 55;
constexpr int RIDE_LAST_FRAME = 111;
constexpr float RIDE_DELAY = 2.0f;   // the ride shows its first frame this long

struct moto_part_t {
    int slot;
    const char* model;
};

template <int N>
void SetUp(edict_t* ent, const moto_part_t (&parts)[N])
{
    ent->server_flags |= SVFLAG_PROP;
    ent->solid = ENTSOLID_NONE;
    ent->movetype = ENTMOVE_STATIC;
    Prop_ClearParts(ent);
    for (const moto_part_t& part : parts)
        Prop_AddPart(ent, part.slot, part.model);
    ent->state.render_flags2 |= RF2_MOTORCYCLE;
    ent->state.render_flags |= RF_MOTORCYCLE;
}

// The parked motorcycle's chrome lies in slot 2 although it has two parts.
const moto_part_t parked_parts[] = {{0, "models/props/moto/moto.mdx"}, {2, "models/props/moto/chrome.mdx"}};
const moto_part_t runaway_parts[] = {{0, "models/props/runaway/head.mdx"},
                                     {1, "models/props/runaway/moto.mdx"},
                                     {2, "models/props/runaway/body.mdx"},
                                     {3, "models/props/runaway/legs.mdx"}};
const moto_part_t ride_parts[] = {{0, "models/props/ride/head.mdx"}, {1, "models/props/ride/moto.mdx"},
                                  {2, "models/props/ride/body.mdx"}, {3, "models/props/ride/legs.mdx"},
                                  {4, "models/props/ride/cigar.mdx"}};

}  // namespace

void props_motorcycle_runaway_think(edict_t* ent)
{
    if (ent->state.frame < RUNAWAY_LAST_FRAME) {
        ent->state.frame++;
    } else {
        ent->state.frame = 0;
        ent->count++;   // one more lap
    }
    ent->think_time = level.level_time + FRAMETIME;
}
G_SAVED_FUNCTION(props_motorcycle_runaway_think);

void props_ride_think(edict_t* ent)
{
    if (ent->state.frame >= RIDE_LAST_FRAME) {
        ED_Release(ent);
        return;
    }
    ent->state.frame++;
    ent->think_time = level.level_time + FRAMETIME;
}
G_SAVED_FUNCTION(props_ride_think);

void props_motorcycle(edict_t* ent)
{
    if (!Prop_Gate(ent))
        return;
    SetUp(ent, parked_parts);
    ent->surface_material = MATERIAL_METAL_HEAVY;
    gi.link_entity(ent);
}

void props_motorcycle_runaway(edict_t* ent)
{
    if (!Prop_Gate(ent))
        return;
    SetUp(ent, runaway_parts);
    ent->count = 0;
    ent->think = props_motorcycle_runaway_think;
    ent->think_time = level.level_time + FRAMETIME;
    gi.link_entity(ent);
}

void G_SpawnRideMotorcycle(edict_t* ent)
{
    if (!Prop_Gate(ent))
        return;
    Vec3_Set(ent->state.origin, -2352, -896, 27);
    Vec3_Set(ent->state.angles, 0, 270, 0);
    SetUp(ent, ride_parts);
    gi.link_entity(ent);
    ent->think = props_ride_think;
    ent->think_time = level.level_time + RIDE_DELAY;
}
