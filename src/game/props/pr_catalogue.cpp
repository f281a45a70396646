// The props catalogue: every prop class with its model, box, solid, movement, material and
// render bits; the spawn pattern that applies a row; the frame loops; and the props' spawn table.
#include <cstring>

#include "game/ai/ai_services.h"
#include "game/g_save.h"
#include "game/props/pr_local.h"

namespace {

#define P(path) "models/props/" path
#define HALF(x, y, z) {-(x), -(y), -(z)}, {x, y, z}
#define NOBOX {0, 0, 0}, {0, 0, 0}

constexpr int32_t NOT_SOLID = ENTSOLID_NONE, BOX = ENTSOLID_BOX;
constexpr int32_t STATIC = ENTMOVE_STATIC, STEPPER = ENTMOVE_STEPPER, FLOAT = ENTMOVE_FLOAT;
constexpr int32_t RUG = MATERIAL_RUG, WOOD = MATERIAL_WOOD, MARBLE = MATERIAL_MARBLE;
constexpr int32_t METAL_LIGHT = MATERIAL_METAL_LIGHT, METAL_HEAVY = MATERIAL_METAL_HEAVY;
constexpr float SETTLE_DELAY = 0.2f;
constexpr float LOOP_DELAY = 0.2f;

const prop_row_t rows[] = {
    // Decorations and obstacles.
    {"props_antenna1a", nullptr, {P("antenna/antenna.mdx")}, HALF(28, 22, 22), 0, BOX, STATIC, METAL_LIGHT, 0, 0x400, 0},
    {"props_antenna1b", nullptr, {P("ant1b/antenna.mdx")}, HALF(41, 33, 32), 0, BOX, STATIC, METAL_LIGHT, 0, 0x400, 0},
    {"props_antenna1c", nullptr, {P("ant1c/antenna.mdx")}, HALF(55, 44, 43), 0, BOX, STATIC, METAL_LIGHT, 0, 0x400, 0},
    {"props_antenna2a", nullptr, {P("ant2a/antenna.mdx")}, HALF(26, 30, 22), 0, BOX, STATIC, METAL_LIGHT, 0, 0x400, 0},
    {"props_antenna2b", nullptr, {P("ant2b/antenna.mdx")}, HALF(38, 45, 32), 0, BOX, STATIC, METAL_LIGHT, 0, 0x400, 0},
    {"props_antenna2c", nullptr, {P("ant2c/antenna.mdx")}, HALF(50, 60, 43), 0, BOX, STATIC, METAL_LIGHT, 0, 0x400, 0},
    {"props_antenna3a", nullptr, {P("ant3a/antenna.mdx")}, HALF(14, 2, 22), 0, BOX, STATIC, METAL_LIGHT, 0, 0x400, 0},
    {"props_antenna3b", nullptr, {P("ant3b/antenna.mdx")}, HALF(21, 3, 33), 0, BOX, STATIC, METAL_LIGHT, 0, 0x400, 0},
    {"props_antenna3c", nullptr, {P("ant3c/antenna.mdx")}, HALF(28, 3, 44), 0, BOX, STATIC, METAL_LIGHT, 0, 0x400, 0},
    {"props_chair", nullptr, {P("chair/chair.mdx")}, HALF(11, 13, 26), PROW_SETTLES, NOT_SOLID, STATIC, WOOD, 0, 0x400, 0},
    {"props_cig_machine", P("cigmachine/tris.md2"), {}, HALF(24, 16, 32), PROW_TURNS, BOX, STATIC, METAL_LIGHT, 0, 0x2000, 0},
    {"props_cola_machine", P("vending_mach/tris.md2"), {}, HALF(24, 16, 32), PROW_TURNS, BOX, STATIC, METAL_HEAVY, 0, 0x2000, 0},
    {"props_hydrant", P("hydrant/tris.md2"), {}, HALF(10, 10, 19), 0, BOX, STATIC, METAL_HEAVY, 0, 0, 0},
    {"props_mattressA", P("mattress/matt.md2"), {}, HALF(36, 28, 38), 0, BOX, STATIC, RUG, 0, 0x2400, 0},
    {"props_mattressB", P("mattress/matt2.md2"), {}, HALF(8, 34, 38), 0, BOX, STATIC, RUG, 0, 0x2400, 0},
    {"props_mattressC", P("mattress/matt3.md2"), {}, HALF(34, 38, 8), 0, BOX, STATIC, RUG, 0, 0x2400, 0},
    {"props_shelf", nullptr,
     {P("shelf/flametank.mdx"), P("shelf/shotgun.mdx"), P("shelf/pistol.mdx"), P("shelf/sshell.mdx"), P("shelf/tomgun.mdx")},
     NOBOX, 0, NOT_SOLID, STATIC, 0, 0, 0x400, 0},
    {"props_tablesetA", nullptr, {P("tablesets/set.mdx")}, HALF(26, 27, 6), 0, NOT_SOLID, STATIC, RUG, 0, 0x2400, 0},
    {"props_trash", P("trash/tris.md2"), {}, HALF(64, 64, 4), PROW_ITEM, NOT_SOLID, STATIC, 0, 0, 0x2000, 0},
    {"props_trashbottle", P("trashbottle/tris.md2"), {}, NOBOX, 0, NOT_SOLID, STATIC, 0, 0, 0x2000, 0},
    {"props_trashbottle_vert", P("trashbottle_vert/tris.md2"), {}, NOBOX, 0, NOT_SOLID, STATIC, 0, 0, 0x2000, 0},
    {"props_trashcorner", P("trashcorner/tris.md2"), {}, NOBOX, 0, NOT_SOLID, STATIC, 0, 0, 0x2000, 0},
    {"props_trashpaper", P("trashpaper/tris.md2"), {}, NOBOX, 0, NOT_SOLID, STATIC, 0, 0, 0x2000, 0},
    {"props_trashwall", P("trashwall/tris.md2"), {}, NOBOX, 0, NOT_SOLID, STATIC, 0, 0, 0x2000, 0},
    {"props_tv", P("tv/tv.md2"), {}, HALF(8, 16, 22), 0, BOX, STATIC, METAL_HEAVY, 0, 0x2000, 0},

    // Classes with behaviour: their spawn functions start from these rows.
    {"props_aircon", P("aircon/tris.md2"), {}, HALF(16, 16, 24), 0, BOX, STATIC, METAL_LIGHT, 0, 0, 18},
    {"props_ammocrate_bust", P("crate/tris.md2"), {}, HALF(32, 16, 8), PROW_TURNS | PROW_SETTLES | PROW_ITEM, BOX, STATIC, WOOD, 0, 0, 0},
    {"props_blimp", P("blimp/tris.md2"), {}, NOBOX, 0, NOT_SOLID, FLOAT, RUG, 0, 0x2000, 0},
    {"props_crate_bust_32", nullptr, {}, HALF(16, 16, 16), PROW_SETTLES | PROW_ITEM, BOX, STEPPER, WOOD, 0, 0x400, 0},
    {"props_crate_bust_48", nullptr, {}, HALF(24.1f, 24.1f, 24.1f), PROW_SETTLES | PROW_ITEM, BOX, STEPPER, WOOD, 0, 0x400, 0},
    {"props_crate_bust_64", nullptr, {}, HALF(32, 32, 32), PROW_SETTLES | PROW_ITEM, BOX, STATIC, WOOD, 0, 0x400, 0},
    {"props_extinguisherA", "models/pu_icon/exting/ext1.md2", {}, HALF(16, 16, 16), 0, BOX, STATIC, METAL_HEAVY, RF_REFLECTIVE, 0, 0},
    {"props_extinguisherB", "models/pu_icon/exting/ext2.md2", {}, HALF(16, 16, 16), 0, BOX, STATIC, METAL_HEAVY, RF_REFLECTIVE, 0, 0},
    {"props_fan", P("fan/tris.md2"), {}, HALF(8, 12, 16), 0, BOX, STATIC, METAL_LIGHT, 0, 0, 18},
    {"props_phone", P("phone/tris.md2"), {}, HALF(8, 8, 6), 0, BOX, STATIC, METAL_LIGHT, 0, 0, 0},
    {"props_radio", P("radio/tris.md2"), {}, HALF(8, 12, 8), 0, BOX, STATIC, METAL_LIGHT, 0, 0, 0},
    {"props_roof_vent", P("roof_vent/tris.md2"), {}, HALF(32, 36, 48), 0, BOX, STATIC, METAL_LIGHT, 0, 0x2000, 11},
    {"props_shelfB_fall", nullptr, {}, HALF(78, 20, 52), PROW_TURNS, BOX, STATIC, WOOD, 0, 0x400, 0},
    {"props_shelf_fall", nullptr, {}, HALF(78, 20, 52), PROW_TURNS, BOX, STATIC, WOOD, 0, 0x400, 0},
    {"props_steam_machine", nullptr, {}, NOBOX, PROW_NO_GATE, NOT_SOLID, STATIC, 0, 0, 0, 0},
    {"props_trashcanA", P("t_can/tris.md2"), {}, HALF(16, 16, 21), PROW_SETTLES | PROW_ITEM, BOX, STEPPER, METAL_LIGHT, 0, 0, 0},
    {"props_trashcan_fall", P("t_can2/tris.md2"), {}, HALF(16, 16, 21), PROW_SETTLES | PROW_ITEM, BOX, STATIC, METAL_LIGHT, 0, 0, 0},
    {"props_wall_fall", nullptr, {P("wall/wall.mdx")}, HALF(64, 26, 48), 0, NOT_SOLID, STATIC, 0, 0, 0x2400, 0},
    {"smoke_esm", nullptr, {}, NOBOX, PROW_NO_GATE, NOT_SOLID, STATIC, 0, 0, 0, 0},
    {"smoke_sm", nullptr, {}, NOBOX, PROW_NO_GATE, NOT_SOLID, STATIC, 0, 0, 0, 0},
    {"smoke_med", nullptr, {}, NOBOX, PROW_NO_GATE, NOT_SOLID, STATIC, 0, 0, 0, 0},
    {"smoke_lg", nullptr, {}, NOBOX, PROW_NO_GATE, NOT_SOLID, STATIC, 0, 0, 0, 0},

    // Scenery: furniture, vehicles, buoys, signs and table objects.
    {"props2_ashtray", P("ashtray_set/tris.md2"), {}, HALF(12, 18, 4), 0, NOT_SOLID, STATIC, MARBLE, 0, 0, 0},
    {"props2_boatphone", P("boatphone/tris.md2"), {}, HALF(5, 9, 12), 0, BOX, STATIC, METAL_LIGHT, 0, 0, 0},
    {"props2_car_topdown", P("car/car_td.md2"), {}, HALF(50, 102, 33), PROW_TURNS, BOX, STATIC, METAL_HEAVY, 0, 0, 0},
    {"props2_car_topup", P("car/car_up.md2"), {}, HALF(50, 102, 35), PROW_TURNS, BOX, STATIC, METAL_HEAVY, 0, 0, 0},
    {"props2_clubcouch", P("clubcouch/tris.md2"), {}, HALF(32, 64, 24), PROW_TURNS, BOX, STATIC, RUG, 0, 0, 0},
    {"props2_gargoyle", P("gargoyle/tris.md2"), {}, HALF(47, 22, 50), 0, BOX, STATIC, METAL_HEAVY, 0, 0x2000, 0},
    {"props2_lunch", P("lunch_set/tris.md2"), {}, HALF(10, 7, 5), 0, BOX, STATIC, METAL_HEAVY, 0, 0, 0},
    {"props2_wall_fish", P("fish/tris.md2"), {}, HALF(2, 40, 12), PROW_TURNS, BOX, STATIC, WOOD, 0, 0x2000, 0},
    {"props2_clothesline", P("clothes/tris.md2"), {}, HALF(4, 85, 25), PROW_STILL_2, BOX, STATIC, RUG, 0, 0, 19},
    {"props2_flag", nullptr, {}, HALF(47, 6, 100), PROW_TURNS, BOX, STATIC, METAL_LIGHT, 0, 0x2000, 39},
    {"props2_buoy", nullptr, {P("buoy/buoy.mdx"), P("buoy/light.mdx")}, HALF(41, 41, 75), 0, BOX, STATIC, METAL_HEAVY, 0, 0x2400, 0},
    {"props2_buoy_side", nullptr, {P("buoyside/buoy.mdx"), P("buoyside/light.mdx")}, HALF(81, 55, 64), 0, BOX, STATIC, METAL_HEAVY, 0, 0x2400, 0},
    {"props2_buoy_animate", nullptr, {}, HALF(41, 41, 75), 0, BOX, STATIC, METAL_HEAVY, 0, 0x2400, 49},
    {"props2_sign", nullptr, {P("sign/sign.mdx"), P("sign/bar.mdx")}, HALF(4, 44, 44), PROW_TURNS, BOX, STATIC, METAL_LIGHT, 0, 0x2400, 40},
    {"props3_cash", nullptr, {P("cash/cashstack.mdx")}, HALF(12, 11, 5), 0, BOX, STATIC, RUG, 0, 0x400, 0},
    {"props3_deco_fixture", nullptr, {P("deco_fixture/deco_fixture.mdx")}, HALF(32, 8, 58), 0, BOX, STATIC, MARBLE, 0, 0x2000, 0},
    {"props2_boat", nullptr, {P("boat/boat.mdx")}, HALF(80, 160, 38), PROW_TURNS, BOX, STATIC, METAL_HEAVY, 0, 0x2400, 0},
    {"props2_boat_animate", nullptr, {P("boata/boat.mdx")}, HALF(80, 160, 38), 0, BOX, STATIC, METAL_HEAVY, 0, 0x2400, 49},
    {"props3_decanter", nullptr, {P("decanter/solid.mdx")}, HALF(3, 5, 6), 0, NOT_SOLID, STATIC, METAL_HEAVY, 0, 0x2400, 0},
    {"props3_whiskey_glass", nullptr, {P("whiskeyglass/solid.mdx")}, HALF(2, 2, 2), 0, NOT_SOLID, STATIC, METAL_HEAVY, 0, 0x2400, 0},
    {"props2_pinball_machine", nullptr, {}, HALF(42, 18, 38), PROW_TURNS, BOX, STATIC, WOOD, 0, 0x400, 0},
    {"props2_lighthouse_beam", nullptr, {P("litecone/litecone.mdx")}, NOBOX, 0, NOT_SOLID, STATIC, 0, 0, 0x3000, 0},

    // Plants and vases that burst, dead bodies, chairs and metal shelves.
    {"props2_plant_SM", P("plants/plant_sm.md2"), {}, HALF(12, 9, 20), 0, BOX, STATIC, RUG, 0, 0, 0},
    {"props2_plant_XL", P("plants/plant_xl.md2"), {}, HALF(50, 46, 53), 0, BOX, STATIC, RUG, 0, 0, 0},
    {"props2_plant_bush", P("bush/tris.md2"), {}, HALF(9, 11, 32), 0, BOX, STATIC, RUG, 0, 0, 0},
    {"props2_plant_fern", P("fern/tris.md2"), {}, HALF(50, 46, 40), 0, BOX, STATIC, RUG, 0, 0, 0},
    {"props2_vaseA", P("vase1/tris.md2"), {}, HALF(16, 16, 24), 0, BOX, STATIC, MARBLE, 0, 0, 0},
    {"props2_vaseB", P("vase2/tris.md2"), {}, HALF(16, 16, 24), 0, BOX, STATIC, MARBLE, 0, 0, 0},
    {"props2_deadgal_headless", nullptr, {P("dead_fem/body.mdx"), P("dead_fem/legs.mdx")}, HALF(32, 26, 7),
     PROW_TURNS | PROW_ITEM, BOX, STATIC, RUG, 0, 0x400, 0},
    {"props2_deadguy", nullptr, {P("deadguy/body.mdx"), P("deadguy/head.mdx"), P("deadguy/legs.mdx")}, HALF(40, 27, 9),
     PROW_TURNS | PROW_ITEM, BOX, STATIC, RUG, 0, 0x400, 0},
    {"props2_deadguy_underwater", nullptr, {P("cementguy/body.mdx"), P("cementguy/head.mdx"), P("cementguy/legs.mdx")},
     {-32, -64, 0}, {32, 64, 88}, PROW_TURNS | PROW_ITEM, BOX, STATIC, RUG, 0, 0x2400, 39},
    {"props3_dead_dorvel", nullptr, {P("dorvel/body.mdx"), P("dorvel/head.mdx"), P("dorvel/legs.mdx")}, HALF(40, 48, 14),
     PROW_ITEM, BOX, STATIC, RUG, 0, 0x400, 0},
    {"props2_chair_conf", P("confchair/tris.md2"), {}, HALF(24, 24, 32), PROW_SETTLES, BOX, STEPPER, RUG, 0, 0, 0},
    {"props2_clubchair", P("clubchair/tris.md2"), {}, HALF(32, 32, 24), PROW_SETTLES, BOX, STEPPER, RUG, 0, 0, 0},
    {"props2_chair_push", nullptr, {P("chair/chair.mdx")}, {-16, -16, -26}, {16, 16, 0}, PROW_SETTLES, BOX, STEPPER,
     METAL_HEAVY, 0, 0x400, 0},
    {"props2_shelf_metal_A_fall", nullptr, {}, {-60, -20, -56}, {60, 20, 66}, PROW_TURNS, BOX, STATIC, METAL_LIGHT, 0, 0x400, 0},
    {"props2_shelf_metal_B_fall", nullptr, {}, {-60, -20, -56}, {60, 20, 66}, PROW_TURNS, BOX, STATIC, METAL_LIGHT, 0, 0x400, 0},
};

#undef P
#undef HALF
#undef NOBOX

}  // namespace

const prop_row_t* Prop_Row(const char* classname)
{
    if (!classname)
        return nullptr;
    for (const prop_row_t& row : rows)
        if (std::strcmp(row.classname, classname) == 0)
            return &row;
    return nullptr;
}

bool Prop_Spawn(edict_t* ent, const prop_row_t& row)
{
    if (!(row.flags & PROW_NO_GATE) && !Prop_Gate(ent))
        return false;
    ent->server_flags |= SVFLAG_PROP;
    ent->solid = row.solid;
    ent->movetype = row.movetype;
    Prop_SetBox(ent, row.mins, row.maxs, row.flags & PROW_TURNS);
    if (row.md2) {
        Prop_SetModel(ent, row.md2);
    } else if (row.parts[0] || row.parts[1]) {
        Prop_ClearParts(ent);
        for (int slot = 0; slot < MAX_MODEL_PARTS; slot++)
            if (row.parts[slot])
                Prop_AddPart(ent, slot, row.parts[slot]);
    }
    ent->state.render_flags |= row.rf1;
    ent->state.render_flags2 |= row.rf2;
    ent->surface_material = row.material;
    if (row.flags & PROW_ITEM)
        Prop_ReadItem(ent);
    if (row.flags & PROW_SETTLES) {
        ent->think = AI_DropToFloor;
        ent->think_time = level.level_time + SETTLE_DELAY;
    }
    if (row.loop_last && !((row.flags & PROW_STILL_2) && (ent->spawnflags & 2))) {
        ent->think = props_loop_think;
        ent->think_time = level.level_time + LOOP_DELAY;
    }
    return true;
}

void props_catalogued(edict_t* ent)
{
    const prop_row_t* row = Prop_Row(ent->classname);
    if (row && Prop_Spawn(ent, *row))
        gi.link_entity(ent);
}

void props_loop_think(edict_t* self)
{
    const prop_row_t* row = Prop_Row(self->classname);
    int last = row ? row->loop_last : 0;
    bool wrap = self->state.frame >= last;
    self->state.frame = wrap ? 0 : self->state.frame + 1;
    if (edict_t* glass = self->handle)
        glass->state.frame = wrap ? 0 : glass->state.frame + 1;
    self->think_time = level.level_time + FRAMETIME;
}

G_SAVED_FUNCTION(props_loop_think);

const spawnentry_t g_props_spawn_table[] = {
    {"props_antenna1a", props_catalogued},
    {"props_antenna1b", props_catalogued},
    {"props_antenna1c", props_catalogued},
    {"props_antenna2a", props_catalogued},
    {"props_antenna2b", props_catalogued},
    {"props_antenna2c", props_catalogued},
    {"props_antenna3a", props_catalogued},
    {"props_antenna3b", props_catalogued},
    {"props_antenna3c", props_catalogued},
    {"props_chair", props_catalogued},
    {"props_cig_machine", props_catalogued},
    {"props_cola_machine", props_catalogued},
    {"props_hydrant", props_catalogued},
    {"props_mattressA", props_catalogued},
    {"props_mattressB", props_catalogued},
    {"props_mattressC", props_catalogued},
    {"props_shelf", props_catalogued},
    {"props_tablesetA", props_catalogued},
    {"props_trash", props_catalogued},
    {"props_trashbottle", props_catalogued},
    {"props_trashbottle_vert", props_catalogued},
    {"props_trashcorner", props_catalogued},
    {"props_trashpaper", props_catalogued},
    {"props_trashwall", props_catalogued},
    {"props_tv", props_catalogued},
    {"props_aircon", props_machine},
    {"props_fan", props_machine},
    {"props_phone", props_small_breakable},
    {"props_radio", props_small_breakable},
    {"props_roof_vent", props_roof_vent},
    {"props_extinguisherA", props_extinguisher},
    {"props_extinguisherB", props_extinguisher},
    {"props_blimp", props_blimp},
    {"smoke_esm", props_smoke},
    {"smoke_sm", props_smoke},
    {"smoke_med", props_smoke},
    {"smoke_lg", props_smoke},
    {"props_steam_machine", props_steam_machine},
    {"props_ammocrate_bust", props_ammocrate_bust},
    {"props_crate_bust_32", props_crate_bust_32},
    {"props_crate_bust_48", props_crate_bust_48},
    {"props_crate_bust_64", props_crate_bust_64},
    {"props_trashcanA", props_trashcanA},
    {"props_trashcan_fall", props_trashcan_fall},
    {"props_shelf_fall", props_shelf_fall},
    {"props_shelfB_fall", props_shelfB_fall},
    {"props_wall_fall", props_wall_fall},
    {"props2_ashtray", props_catalogued},
    {"props2_boatphone", props_catalogued},
    {"props2_car_topdown", props_catalogued},
    {"props2_car_topup", props_catalogued},
    {"props2_clubcouch", props_catalogued},
    {"props2_gargoyle", props_catalogued},
    {"props2_lunch", props_catalogued},
    {"props2_wall_fish", props_catalogued},
    {"props2_clothesline", props_catalogued},
    {"props2_flag", props2_flag},
    {"props2_buoy", props_catalogued},
    {"props2_buoy_side", props_catalogued},
    {"props2_buoy_animate", props2_buoy_animate},
    {"props2_sign", props_catalogued},
    {"props3_cash", props_catalogued},
    {"props3_deco_fixture", props_catalogued},
    {"props2_boat", props2_glassed},
    {"props2_boat_animate", props2_glassed},
    {"props3_decanter", props2_glassed},
    {"props3_whiskey_glass", props2_glassed},
    {"props2_pinball_machine", props2_pinball_machine},
    {"props2_lighthouse_beam", props2_lighthouse_beam},
    {"props2_plant_SM", props2_breakable},
    {"props2_plant_XL", props2_breakable},
    {"props2_plant_bush", props2_breakable},
    {"props2_plant_fern", props2_breakable},
    {"props2_vaseA", props2_breakable},
    {"props2_vaseB", props2_breakable},
    {"props2_deadgal_headless", props2_dead_body},
    {"props2_deadguy", props2_dead_body},
    {"props2_deadguy_underwater", props2_dead_body},
    {"props3_dead_dorvel", props2_dead_body},
    {"props2_chair_conf", props2_chair},
    {"props2_clubchair", props2_chair},
    {"props2_chair_push", props2_chair},
    {"props2_shelf_metal_A_fall", props2_shelf_metal_A_fall},
    {"props2_shelf_metal_B_fall", props2_shelf_metal_B_fall},
    {"misc_explobox", props_trashcanA},
    {nullptr, nullptr},
};
