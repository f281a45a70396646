// The cut-scene room: see cutscene_scene.h.
#include "tools/lib/cutscene_scene.h"

#include <string>

namespace {

// Wraps one box in a list, because an entry of scene.models is a list of brushes. An entity refers
// to such an entry by its place in that list, as "*1" or "*2".
std::vector<bsp_brush_t> Volume(std::array<float, 3> mins, std::array<float, 3> maxs)
{
    bsp_brush_t b;
    b.mins = mins;
    b.maxs = maxs;
    b.texture = "dvx/floor";
    return {b};
}

}  // namespace

bsp_scene_t Tool_CutsceneRoomScene()
{
    // The room comes first and the two volumes are appended after it. The entities call them *1
    // and *2, which holds only while the box room brings no models of its own.
    bsp_scene_t scene = Tool_BoxRoomScene();
    // With the spot at -128 this box runs from -176 to -80 in x and y and from 0 to 96 in z, so a
    // player placed at height 25 starts inside it.
    scene.models.push_back(Volume({CUTSCENE_SPOT_X - 48, CUTSCENE_SPOT_Y - 48, 0}, {CUTSCENE_SPOT_X + 48, CUTSCENE_SPOT_Y + 48, 96}));
    scene.models.push_back(Volume({64, 64, 128}, {194, 130, 162}));
    // The spot constants are floats, so std::to_string writes six decimals: "-128.000000
    // -128.000000 25".
    const std::string spot = std::to_string(CUTSCENE_SPOT_X) + " " + std::to_string(CUTSCENE_SPOT_Y) + " 25";
    // The 40 is added here because the camera height is its cameraorigin less 40: 64 becomes
    // "104.000000".
    const std::string z = std::to_string(CUTSCENE_CAMERA_Z + 40);
    // The assignment drops any entities the box room had, so the worldspawn and the player spots
    // are given anew. Entities find each other by matching names, so a target and its targetname
    // must change together: cam1, cam2, bum, ratnest and school.
    scene.entities = {
        {{"classname", "worldspawn"}, {"message", "Cut-scene room"}},
        {{"classname", "info_player_deathmatch"}, {"origin", spot}, {"angle", "45"}},
        {{"classname", "info_player_start"}, {"origin", spot}, {"angle", "45"}},
        {{"classname", "misc_cutscene_trigger"}, {"model", "*1"}, {"target", "cam1"}},
        {{"classname", "misc_cutscene_camera"}, {"targetname", "cam1"}, {"target", "cam2"}, {"wait", "1"},
         {"cameraorigin", "0 0 " + z}, {"cameravel", "50 0 0"}, {"accel", "10"}, {"target2", "bum"}},
        {{"classname", "misc_cutscene_camera"}, {"targetname", "cam2"}, {"wait", "1"}, {"cameraorigin", "100 100 " + z},
         {"rotate", "0 20 0"}, {"speed", "1"}, {"accel", "5"}},
        {{"classname", "light_fire_sm"}, {"origin", "200 -200 8"}, {"alphalevel", "6"}},
        {{"classname", "light_fire_lg"}, {"origin", "200 -160 8"}, {"spawnflags", "8"}, {"light", "150"}},
        {{"classname", "elements_raincloud"}, {"model", "*2"}, {"fxdensity", "300"}},
        {{"classname", "cast_buma"}, {"targetname", "bum"}, {"origin", "200 200 26"}},
        {{"classname", "props_rat"}, {"origin", "-200 200 1"}},
        {{"classname", "props_rat_spawner"}, {"target", "ratnest"}, {"deadticks", "2"}, {"origin", "0 -200 8"}},
        {{"classname", "props_rat_spawner_node"}, {"targetname", "ratnest"}, {"origin", "-200 -200 16"}},
        {{"classname", "props2_fish_spawner"}, {"target", "school"}, {"deadticks", "1"}, {"origin", "0 200 8"}},
        {{"classname", "props2_fish_spawner_node"}, {"targetname", "school"}, {"origin", "0 200 64"}},
        {{"classname", "misc_amb4"}, {"origin", "0 0 200"}},
    };
    return scene;
}
