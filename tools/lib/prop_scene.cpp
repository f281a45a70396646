// The props room and the props' box models: see prop_scene.h.
#include "tools/lib/prop_scene.h"

#include <string>

#include "tools/lib/md2_writer.h"

namespace {

// Every model the props, their debris and the loose gibs name (the gib chunks are the sample
// models').
const char* const prop_models[] = {
    "models/objects/gibs/arm/tris.md2", "models/objects/gibs/head/tris.md2", "models/objects/gibs/leg/tris.md2",
    "models/props/aircon/tris.md2", "models/props/ant1b/antenna.mdx", "models/props/ant1c/antenna.mdx",
    "models/props/ant2a/antenna.mdx", "models/props/ant2b/antenna.mdx", "models/props/ant2c/antenna.mdx",
    "models/props/ant3a/antenna.mdx", "models/props/ant3b/antenna.mdx", "models/props/ant3c/antenna.mdx",
    "models/props/antenna/antenna.mdx", "models/props/ashtray_set/tris.md2", "models/props/blimp/tris.md2",
    "models/props/boat/boat.mdx", "models/props/boat/glass.mdx", "models/props/boata/boat.mdx",
    "models/props/boata/window.mdx", "models/props/boatphone/tris.md2", "models/props/buoy/buoy.mdx",
    "models/props/buoy/light.mdx", "models/props/buoya/buoy.mdx", "models/props/buoya/light.mdx",
    "models/props/buoyside/buoy.mdx", "models/props/buoyside/light.mdx", "models/props/bush/tris.md2",
    "models/props/car/car_td.md2", "models/props/car/car_up.md2", "models/props/cash/cashstack.mdx",
    "models/props/cementguy/body.mdx", "models/props/cementguy/head.mdx", "models/props/cementguy/legs.mdx",
    "models/props/chair/chair.mdx", "models/props/cigmachine/tris.md2", "models/props/clothes/tris.md2",
    "models/props/clubchair/tris.md2", "models/props/clubcouch/tris.md2", "models/props/confchair/tris.md2",
    "models/props/crate/cardboard32.mdx", "models/props/crate/cardboard48.mdx",
    "models/props/crate/cardboard64.mdx", "models/props/crate/crate32_1.mdx", "models/props/crate/crate32_2.mdx",
    "models/props/crate/crate48_1.mdx", "models/props/crate/crate48_2.mdx", "models/props/crate/crate64_1.mdx",
    "models/props/crate/crate64_2.mdx", "models/props/crate/exp.md2", "models/props/crate/stillcard32.mdx",
    "models/props/crate/stillcard48.mdx", "models/props/crate/stillcard64.mdx",
    "models/props/crate/stillcrate32.mdx", "models/props/crate/stillcrate32_1.mdx",
    "models/props/crate/stillcrate32_2.mdx", "models/props/crate/stillcrate48.mdx",
    "models/props/crate/stillcrate48_1.mdx", "models/props/crate/stillcrate48_2.mdx",
    "models/props/crate/stillcrate64.mdx", "models/props/crate/stillcrate64_1.mdx",
    "models/props/crate/stillcrate64_2.mdx", "models/props/crate/tris.md2", "models/props/dead_fem/body.mdx",
    "models/props/dead_fem/legs.mdx", "models/props/deadguy/body.mdx", "models/props/deadguy/head.mdx",
    "models/props/deadguy/legs.mdx", "models/props/decanter/glass.mdx", "models/props/decanter/solid.mdx",
    "models/props/deco_fixture/deco_fixture.mdx", "models/props/dorvel/body.mdx", "models/props/dorvel/head.mdx",
    "models/props/dorvel/legs.mdx", "models/props/fan/tris.md2", "models/props/fern/tris.md2",
    "models/props/fish/tris.md2", "models/props/flag/flag1.md2", "models/props/flag/flag2.md2",
    "models/props/flag/flag3.md2", "models/props/gargoyle/tris.md2",
    "models/props/glass/glass1.md2", "models/props/glass/glass2.md2", "models/props/hydrant/tris.md2",
    "models/props/litecone/litecone.mdx", "models/props/lunch_set/tris.md2", "models/props/mattress/matt.md2",
    "models/props/mattress/matt2.md2", "models/props/mattress/matt3.md2", "models/props/metal/metal1.md2",
    "models/props/metal/metal2.md2", "models/props/metal/metal3.md2", "models/props/metal/metal4.md2",
    "models/props/metal/metal5.md2", "models/props/phone/tris.md2", "models/props/pin1/pinball_m.mdx",
    "models/props/pin2/pinball_m.mdx", "models/props/pin3/pinball_m.mdx", "models/props/pinball/ball.mdx",
    "models/props/pinball/glass.mdx", "models/props/plants/plant_sm.md2", "models/props/plants/plant_xl.md2",
    "models/props/radio/tris.md2", "models/props/roof_vent/tris.md2", "models/props/shelf/barre0.mdx",
    "models/props/shelf/barre1.mdx", "models/props/shelf/barre10.mdx", "models/props/shelf/barre2.mdx",
    "models/props/shelf/barre3.mdx", "models/props/shelf/barre4.mdx", "models/props/shelf/barre5.mdx",
    "models/props/shelf/barre6.mdx", "models/props/shelf/barre7.mdx", "models/props/shelf/barre8.mdx",
    "models/props/shelf/barre9.mdx", "models/props/shelf/flametank.mdx", "models/props/shelf/pistol.mdx",
    "models/props/shelf/shelf.mdx", "models/props/shelf/shotgun.mdx", "models/props/shelf/sshell.mdx",
    "models/props/shelf/tomgun.mdx", "models/props/shelf/tops.mdx", "models/props/shelfmetal1/barre1.mdx",
    "models/props/shelfmetal1/barre2.mdx", "models/props/shelfmetal1/barre3.mdx",
    "models/props/shelfmetal1/barre4.mdx", "models/props/shelfmetal1/barreltops.mdx",
    "models/props/shelfmetal1/shelf1.mdx", "models/props/shelfmetal1/shelf2.mdx",
    "models/props/shelfmetal1/tank_lg1.mdx", "models/props/shelfmetal1/tank_lg2.mdx",
    "models/props/shelfmetal1/tank_lg3.mdx", "models/props/shelfmetal1/tank_sm.mdx",
    "models/props/shelfmetal1/tank_sm1.mdx", "models/props/shelfmetal1/tank_sm2.mdx",
    "models/props/shelfmetal1/tanktops.mdx", "models/props/shelfmetal2/barre1.mdx",
    "models/props/shelfmetal2/barre2.mdx", "models/props/shelfmetal2/barre3.mdx",
    "models/props/shelfmetal2/barre4.mdx", "models/props/shelfmetal2/barreltops.mdx",
    "models/props/shelfmetal2/cartboard1.mdx", "models/props/shelfmetal2/cartboard2.mdx",
    "models/props/shelfmetal2/shelf1.mdx", "models/props/shelfmetal2/shelf2.mdx",
    "models/props/shelfmetal2/tank_lg1.mdx", "models/props/shelfmetal2/tank_lg2.mdx",
    "models/props/shelfmetal2/tank_sm.mdx", "models/props/shelfmetal2/tank_sm1.mdx",
    "models/props/shelfmetal2/tank_sm2.mdx", "models/props/shelfmetal2/tanktops.mdx",
    "models/props/shelftwo/barre0.mdx", "models/props/shelftwo/barre1.mdx", "models/props/shelftwo/barre2.mdx",
    "models/props/shelftwo/barre3.mdx", "models/props/shelftwo/barre4.mdx", "models/props/shelftwo/barre6.mdx",
    "models/props/shelftwo/barre8.mdx", "models/props/shelftwo/barreltops.mdx", "models/props/shelftwo/shelf.mdx",
    "models/props/shelftwo/tank_lg.mdx", "models/props/shelftwo/tank_lg1.mdx", "models/props/shelftwo/tank_lg2.mdx",
    "models/props/shelftwo/tank_lg3.mdx", "models/props/shelftwo/tank_sm.mdx", "models/props/shelftwo/tank_sm1.mdx",
    "models/props/shelftwo/tank_sm2.mdx", "models/props/shelftwo/tanktops.mdx", "models/props/sign/bar.mdx",
    "models/props/sign/sign.mdx", "models/props/stuff/piece1.md2", "models/props/stuff/piece2.md2",
    "models/props/stuff/piece3.md2", "models/props/t_can/tris.md2", "models/props/t_can2/tris.md2",
    "models/props/tablesets/set.mdx", "models/props/trash/tris.md2", "models/props/trashbottle/tris.md2",
    "models/props/trashbottle_vert/tris.md2", "models/props/trashcorner/tris.md2",
    "models/props/trashpaper/tris.md2", "models/props/trashwall/tris.md2", "models/props/tv/tv.md2",
    "models/props/vase1/tris.md2", "models/props/vase2/tris.md2", "models/props/vending_mach/tris.md2",
    "models/props/ventbroke/tris.md2", "models/props/wall/wall.mdx", "models/props/whiskeyglass/glass.mdx",
    "models/props/whiskeyglass/solid.mdx", "models/props/wood/wood1.md2", "models/props/wood/wood2.md2",
    "models/pu_icon/exting/ext1.md2", "models/pu_icon/exting/ext2.md2", "models/weapons/sshell_md2/tris.md2",
};

// Classes placed in rows across the room, away from the line of fire.
const char* const prop_classes[] = {
    "props_antenna1a", "props_antenna1b", "props_antenna1c", "props_antenna2a", "props_antenna2b",
    "props_antenna2c", "props_antenna3a", "props_antenna3b", "props_antenna3c", "props_chair", "props_cig_machine",
    "props_cola_machine", "props_hydrant", "props_mattressA", "props_mattressB", "props_mattressC", "props_shelf",
    "props_tablesetA", "props_trash", "props_trashbottle", "props_trashbottle_vert", "props_trashcorner",
    "props_trashpaper", "props_trashwall", "props_tv", "props_aircon", "props_fan", "props_phone", "props_radio",
    "props_roof_vent", "props_extinguisherA", "props_extinguisherB", "smoke_esm", "smoke_sm", "smoke_med",
    "smoke_lg", "props_steam_machine", "props_ammocrate_bust", "props_crate_bust_32", "props_crate_bust_48",
    "props_crate_bust_64", "props_trashcanA", "props_trashcan_fall", "props_shelf_fall", "props_shelfB_fall",
    "props_wall_fall", "props2_ashtray", "props2_boatphone", "props2_car_topdown", "props2_car_topup",
    "props2_clubcouch", "props2_gargoyle", "props2_lunch", "props2_wall_fish", "props2_clothesline", "props2_flag",
    "props2_buoy", "props2_buoy_side", "props2_buoy_animate", "props2_sign", "props3_cash", "props3_deco_fixture",
    "props2_boat", "props2_boat_animate", "props3_decanter", "props3_whiskey_glass", "props2_pinball_machine",
    "props2_lighthouse_beam", "props2_plant_SM", "props2_plant_bush", "props2_plant_fern", "props2_vaseA",
    "props2_vaseB", "props2_deadgal_headless", "props2_deadguy", "props2_deadguy_underwater", "props3_dead_dorvel",
    "props2_chair_conf", "props2_clubchair", "props2_chair_push", "props2_shelf_metal_A_fall",
    "props2_shelf_metal_B_fall", "misc_explobox", "misc_gib_arm", "misc_gib_head", "misc_gib_leg",
};

// Compares only the last characters of the string, as many as the tail has, and heeds case.
// BoxModel picks the file form by it, so a model name's extension alone decides how its bytes are
// built.
bool EndsWith(const std::string& s, const char* tail)
{
    std::string t = tail;
    // The size check has to come first: with a string shorter than the tail, the unsigned
    // subtraction would wrap round and compare would throw std::out_of_range. For
    // models/props/tv/tv.md2 against .mdx, the comparison starts at character 18 of 22, finds .md2
    // and gives false.
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// Frames enough for every prop's animation (the longest, the boat's, runs to frame 49).
constexpr int kPropFrames = 64;

// A 16-unit box in every frame; as MDX one object with its box per frame, so the props'
// object bounds load.
std::string BoxModel(const std::string& name)
{
    // The box reaches 8 units each way from the model's own origin, so half of it lies below the
    // point it is drawn at.
    const float mins[3] = {-8, -8, -8}, maxs[3] = {8, 8, 8};
    md2_model_t m = Tool_Md2Box(mins, maxs, 1, "");
    // Starts at 1 because the box already brings frame 0; the copies fill indices 1 to 63. A prop
    // animation that runs past frame 63 needs a larger kPropFrames, and the bounds loop further
    // down follows the same constant.
    for (int i = 1; i < kPropFrames; i++) {
        // A copy rather than a reference, since push_back can move the vector's storage while it
        // grows. Only the name is changed, so the prop looks the same in whichever frame is shown.
        md2_frame_t f = m.frames[0];
        // Names count from one while indices count from zero: index 1 is frame2 and index 63 is
        // frame64.
        f.name = "frame" + std::to_string(i + 1);
        m.frames.push_back(f);
    }
    // A name with any other ending is finished here, frames and all. What follows fills in the
    // fields for MDX, and it must all be done before the last call, which turns the model into
    // bytes.
    if (!EndsWith(name, ".mdx"))
        return Tool_Md2Bytes(m);
    m.mdx = true;
    m.texcoords.clear();
    m.num_objects = 1;
    // Puts every vertex in object 1, the only object declared. The length comes from num_xyz, so
    // there is still one entry for each vertex if the box's shape changes.
    m.vertex_objects.assign(static_cast<size_t>(m.num_xyz), 1);
    // Appends six floats a frame, the three mins and then the three maxs: 64 frames give 384
    // floats. The same six repeat because the box never moves. A prop that did move would need its
    // bounds worked out from each frame, as BoxBytes in sample_models.cpp does.
    for (int i = 0; i < kPropFrames; i++) {
        for (float v : mins) m.bbox.push_back(v);
        for (float v : maxs) m.bbox.push_back(v);
    }
    return Tool_Md2Bytes(m);
}

}  // namespace

// Builds the scene in memory from the room outwards: walls, light, the one brush model, the
// entities with fixed places, then the listed classes on a grid. Each call makes a fresh scene
// with the same contents.
bsp_scene_t Tool_PropRoomScene()
{
    bsp_scene_t scene;
    // The floor is at z 0 and the room is 1024 units square and 256 high, so everything placed
    // below has to keep x and y within 512 of the centre.
    Tool_AddRoom(scene, {-512, -512, 0}, {512, 512, 256});
    scene.lights = {{{150, 150, 150}, 0}};
    bsp_brush_t pane;
    // The pane is 16 units thick, 80 wide and 96 high, standing on the floor. Its y runs from 400
    // to 480, far from the line of fire at y 0.
    pane.mins = {400, 400, 0};
    pane.maxs = {416, 480, 96};
    pane.texture = "dvx/crate";
    // The number in *1 comes from the order of this list, and the func_explosive below refers to
    // it by that name. A brush model added ahead of the pane would take *1 and push the pane to
    // *2.
    scene.models.push_back({pane});   // *1 a window that shatters
    // The cast to int keeps the origin text short, "-448 0 25" rather than "-448.000000 0 25"; it
    // would also drop any fraction given to the constant in the header.
    const std::string spot = std::to_string(static_cast<int>(PROPS_SPOT_X)) + " 0 25";
    // Shares y 0 with the spot and stands 128 units further along +x (-448 to -320), which puts it
    // straight in front of a player who faces angle 0.
    const std::string plant = std::to_string(static_cast<int>(PROPS_PLANT_X)) + " 0 54";
    // This assignment replaces the whole list, so the props must be appended after it, and
    // worldspawn has to stay first, as Quake-style maps expect. Both kinds of player start share
    // one origin and angle, so the view is the same in either mode. The blimp begins on corner
    // blimp1, and the two corners target each other, giving it an endless path 200 units long and
    // back.
    scene.entities = {
        {{"classname", "worldspawn"}, {"message", "Props room"}},
        {{"classname", "info_player_deathmatch"}, {"origin", spot}, {"angle", "0"}},
        {{"classname", "info_player_start"}, {"origin", spot}, {"angle", "0"}},
        {{"classname", "props2_plant_XL"}, {"origin", plant}},
        {{"classname", "func_explosive"}, {"model", "*1"}, {"type", "wood"}, {"mass", "200"}},
        {{"classname", "props_blimp"}, {"origin", "0 400 200"}, {"target", "blimp1"}, {"targetname", "blimp"}},
        {{"classname", "path_corner"}, {"origin", "0 400 200"}, {"targetname", "blimp1"}, {"target", "blimp2"}},
        {{"classname", "path_corner"}, {"origin", "200 400 200"}, {"targetname", "blimp2"}, {"target", "blimp1"}},
    };
    // Two rows on either side of the line of fire, 96 units apart.
    int i = 0;
    for (const char* classname : prop_classes) {
        // Classes go down in pairs that share a column, the even index at negative y and the odd
        // one at positive y. Indices 0 and 1 land at x -200, with y -160 and 160.
        int column = i / 2, side = i % 2 ? 1 : -1;
        // Twelve columns 64 units apart run from x -200 to 504, then start again at -200.
        int x = -200 + (column % 12) * 64;
        // Every twelve columns move 96 units further out, and the nearest row is 160 from the line
        // of fire. Index 24 is column 12, so it lands at x -200, y -256. Four rows a side hold 96
        // classes; index 96 would get y -544, outside the room, so a longer list needs a new
        // layout.
        int y = side * (160 + (column / 12) * 96);
        // The targetname follows the place in prop_classes: the first is p0, the next p1. Adding a
        // class in the middle renames and moves all those after it, so anything that fires a prop
        // by its number has to change too; adding at the end leaves the others alone.
        scene.entities.push_back({{"classname", classname},
                                  {"origin", std::to_string(x) + " " + std::to_string(y) + " 40"},
                                  {"targetname", std::string("p") + std::to_string(i)}});
        i++;
    }
    return scene;
}

// Gives one file for each entry of prop_models, in that order. No skin files are made here, only
// the models.
std::vector<pak_file_t> Tool_PropModelFiles()
{
    std::vector<pak_file_t> files;
    // The table's entry serves both as the path in the pak and as the name whose ending picks MD2
    // or MDX, so the two cannot disagree.
    for (const char* name : prop_models)
        files.push_back({name, BoxModel(name)});
    return files;
}
