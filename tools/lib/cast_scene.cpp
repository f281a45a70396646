#include "tools/lib/cast_scene.h"

#include <string>

bsp_scene_t Tool_CastRoomScene()
{
    static const char* const kClasses[] = {"cast_bitch", "cast_bum_sit", "cast_dog", "cast_punk", "cast_runt",
                                           "cast_shorty", "cast_thug", "cast_thug_sit", "cast_whore"};
    bsp_scene_t scene;
    Tool_AddRoom(scene, {-512, -512, 0}, {512, 512, 256});
    // Two rings of blasts: each one, when it goes off, sets the other ring off half a second later.
    const std::string blast = std::to_string(CAST_ROOM_BLAST_DAMAGE);
    scene.entities = {
        {{"classname", "worldspawn"}, {"message", "Cast room"}},
        {{"classname", "info_player_start"}, {"origin", "-400 0 25"}},
        {{"classname", "info_player_deathmatch"}, {"origin", "-400 -64 25"}, {"angle", "0"}},
        {{"classname", "info_player_deathmatch"}, {"origin", "-400 64 25"}, {"angle", "0"}},
        {{"classname", "trigger_always"}, {"target", "blast_a"}, {"delay", std::to_string(CAST_ROOM_CALM_SECONDS)}},
    };
    for (int i = 0; i < 9; i++) {
        const std::string at = "0 " + std::to_string(-400 + 100 * i);
        scene.entities.push_back({{"classname", kClasses[i]}, {"origin", at + " 25"}, {"angle", "180"}});
        scene.entities.push_back({{"classname", "target_explosion"}, {"origin", at + " 24"}, {"targetname", "blast_a"},
                                  {"target", "blast_b"}, {"delay", "0.5"}, {"dmg", blast}});
        scene.entities.push_back({{"classname", "target_explosion"}, {"origin", at + " 24"}, {"targetname", "blast_b"},
                                  {"target", "blast_a"}, {"delay", "0.5"}, {"dmg", blast}});
    }
    return scene;
}

bsp_scene_t Tool_TurfRoomScene()
{
    bsp_scene_t scene;
    Tool_AddRoom(scene, {-512, -256, 0}, {512, 256, 256});
    bsp_brush_t turf;
    turf.mins = {-480, -224, 0};
    turf.maxs = {-40, 224, 128};
    turf.texture = "dvx/floor";
    scene.models.push_back({turf});   // *1 the territory, open toward the west
    const std::string player = std::to_string(TURF_PLAYER_X) + " 0 25";
    const std::string gang = std::to_string(TURF_PLAYER_X + TURF_GANG_DISTANCE) + " 0 25";
    scene.entities = {
        {{"classname", "worldspawn"}, {"message", "Turf"}},
        {{"classname", "info_player_start"}, {"origin", player}},
        {{"classname", "info_player_deathmatch"}, {"origin", player}, {"angle", "0"}},
        {{"classname", "light"}, {"origin", "0 0 200"}, {"light", "600"}},
        {{"classname", "ai_territory"}, {"model", "*1"}, {"cast_group", "2"}, {"moral", "5"}, {"angle", "180"}},
        {{"classname", "cast_thug"}, {"origin", gang}, {"angle", "180"}, {"cast_group", "2"}, {"moral", "5"},
         {"name", "Moe"}},
    };
    return scene;
}

bsp_scene_t Tool_NavWallScene()
{
    bsp_scene_t scene;
    Tool_AddRoom(scene, {-512, -512, 0}, {512, 512, 256});
    bsp_brush_t wall;
    wall.mins = {-16, -512, 0};
    wall.maxs = {16, static_cast<float>(NAVWALL_GAP_Y), 256};
    scene.brushes.push_back(wall);
    const std::string start = std::to_string(NAVWALL_START_X) + " " + std::to_string(NAVWALL_START_Y) + " 25";
    scene.entities = {
        {{"classname", "worldspawn"}, {"message", "Wall"}},
        {{"classname", "info_player_start"}, {"origin", start}, {"angle", "0"}},
        {{"classname", "light"}, {"origin", "0 400 200"}, {"light", "600"}},
    };
    return scene;
}
