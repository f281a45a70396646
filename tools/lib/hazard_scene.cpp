// The hazard room: see hazard_scene.h.
#include "tools/lib/hazard_scene.h"

#include <string>

namespace {
constexpr int LAVA_CONTENTS = 8;
constexpr int WATER_CONTENTS = 0x20;
}  // namespace

bsp_scene_t Tool_HazardRoomScene()
{
    bsp_scene_t scene;
    // The ceiling height follows the drop constant: 2400 + 160 leaves the drop spot 160 units of
    // room overhead.
    Tool_AddRoom(scene, {-256, -256, 0}, {768, 256, HAZARD_DROP_HEIGHT + 160});
    // The pool spans x 384 to 640 and y -128 to 128, so the spot at 512 0 160 hangs over its
    // middle, 64 units above the surface at 96.
    bsp_brush_t lava;
    lava.mins = {384, -128, 0};
    lava.maxs = {640, 128, HAZARD_LAVA_DEPTH};
    lava.contents = LAVA_CONTENTS;
    lava.texture = "*lava";
    scene.brushes.push_back(lava);
    // The cast to int matters: std::to_string on the float would give "2400.000000" in place of
    // "2400".
    const std::string drop = "0 0 " + std::to_string(static_cast<int>(HAZARD_DROP_HEIGHT));
    scene.entities = {
        {{"classname", "worldspawn"}, {"message", "Hazard room"}},
        {{"classname", "info_player_start"}, {"origin", "0 0 25"}},
        {{"classname", "info_player_deathmatch"}, {"origin", drop}, {"angle", "0"}},
        {{"classname", "info_player_deathmatch"}, {"origin", "512 0 160"}, {"angle", "180"}},
    };
    return scene;
}

bsp_scene_t Tool_FloodedRoomScene()
{
    bsp_scene_t scene;
    Tool_AddRoom(scene, {-256, -256, 0}, {256, 256, 512});
    // The water has the room's own floor bounds, so no dry strip is left, and fills the lower 256
    // of its 512 units. The spot at height 25 is therefore 231 units below the surface.
    bsp_brush_t water;
    water.mins = {-256, -256, 0};
    water.maxs = {256, 256, HAZARD_FLOOD_DEPTH};
    water.contents = WATER_CONTENTS;
    water.texture = "*water";
    scene.brushes.push_back(water);
    scene.entities = {
        {{"classname", "worldspawn"}, {"message", "Flooded room"}},
        {{"classname", "info_player_start"}, {"origin", "0 0 25"}},
        {{"classname", "info_player_deathmatch"}, {"origin", "0 0 25"}},
    };
    return scene;
}
