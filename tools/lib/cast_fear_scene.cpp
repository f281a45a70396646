/*
 * Builds a room split by a wall and, in a second function, the chain of navigation nodes that
 * leads round it. Both take the gunman's position from the header, so his entity and the first
 * node move together.
 */
#include "tools/lib/cast_fear_scene.h"

#include "tools/lib/nav_writer.h"

namespace {

// The wall between the players' spot and the hidden spot, from the north side down to y = 40.
constexpr float WALL_X0 = -40, WALL_X1 = -8, WALL_Y0 = 40;

}  // namespace

bsp_scene_t Tool_FearRoomScene()
{
    bsp_scene_t scene;
    Tool_AddRoom(scene, {-512, -512, 0}, {512, 512, 256});
    bsp_brush_t wall;
    wall.mins = {WALL_X0, WALL_Y0, 0};
    wall.maxs = {WALL_X1, 512, 256};
    scene.brushes.push_back(wall);
    const std::string probe = std::to_string(FEAR_PROBE_X) + " 0 25";
    const std::string gunman = std::to_string(FEAR_GUNMAN_X) + " 0 25";
    scene.entities = {
        {{"classname", "worldspawn"}, {"message", "Fear"}},
        {{"classname", "info_player_start"}, {"origin", probe}, {"angle", "0"}},
        {{"classname", "info_player_deathmatch"}, {"origin", probe}, {"angle", "0"}},
        {{"classname", "light"}, {"origin", "-200 -200 200"}, {"light", "600"}},
        {{"classname", "cast_thug"}, {"origin", gunman}, {"angle", "180"}, {"cast_group", std::to_string(FEAR_GANG)},
         {"moral", "3"}, {"health", "60"}, {"name", "Lefty"}},
    };
    return scene;
}

std::string Tool_FearRoomNodes()
{
    // The corner node is needed because the wall blocks the straight way: a line from (-100, 0) to
    // (60, 110) would be at y = 41 where x = -40, past the wall's end at 40.
    return Tool_NavChainFile({{FEAR_GUNMAN_X, 0, 25}, {FEAR_COVER_X, 0, 25}, {FEAR_COVER_X, FEAR_COVER_Y, 25}}, FEAR_GANG);
}
