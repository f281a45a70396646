/*
 * Composes four rooms as scene data. Each function starts with an empty scene, lets Tool_AddRoom
 * append the enclosing walls, adds brushes or brush models where the room has them, and then
 * assigns the entity list. Entities refer to brush models by number, so the order of pushes to
 * scene.models fixes what *1, *2 and *3 mean. Many positions come from the header's constants, and
 * players and characters are put at z = 25 above a floor at 0.
 */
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
    // The list is assigned here and extended in the loop below, so this assignment has to stay
    // first. The calm time is a float, which std::to_string writes as 3.000000.
    scene.entities = {
        {{"classname", "worldspawn"}, {"message", "Cast room"}},
        {{"classname", "info_player_start"}, {"origin", "-400 0 25"}},
        {{"classname", "info_player_deathmatch"}, {"origin", "-400 -64 25"}, {"angle", "0"}},
        {{"classname", "info_player_deathmatch"}, {"origin", "-400 64 25"}, {"angle", "0"}},
        {{"classname", "trigger_always"}, {"target", "blast_a"}, {"delay", std::to_string(CAST_ROOM_CALM_SECONDS)}},
    };
    // The bound 9 is the length of kClasses and has to change with it; the row runs from y = -400
    // to 400 in steps of 100.
    for (int i = 0; i < 9; i++) {
        // Holds x and y without the height, since the character stands at z = 25 and its two
        // blasts sit at 24.
        const std::string at = "0 " + std::to_string(-400 + 100 * i);
        scene.entities.push_back({{"classname", kClasses[i]}, {"origin", at + " 25"}, {"angle", "180"}});
        // The trigger names blast_a, so this ring starts the cycle; it targets blast_b, whose
        // entities name blast_a again, and the two keep each other going.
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
    // Leaves 32 units to the west, north and south walls and covers both the player at x = -400
    // and the gang member at -400 + 300 = -100.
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
    // The wall fills the room from the south side up to y = 256 and leaves a passage of 256 units
    // to the north wall at 512.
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

bsp_scene_t Tool_NavPlatScene()
{
    bsp_scene_t scene;
    Tool_AddRoom(scene, {-1024, -512, 0}, {1024, 512, 512});
    const float top = NAVPLAT_LEDGE_Z, half = NAVPLAT_PLAT_HALF;
    bsp_brush_t ledge;
    ledge.mins = {static_cast<float>(NAVPLAT_LEDGE_X), -512, 0};
    ledge.maxs = {1024, 512, top};
    scene.brushes.push_back(ledge);
    bsp_brush_t plat;
    // The plat's top is level with the ledge, and its east face at 254 stays 2 units short of the
    // ledge at 256.
    plat.mins = {static_cast<float>(NAVPLAT_PLAT_X0), -half, top - 16};
    plat.maxs = {static_cast<float>(NAVPLAT_PLAT_X1), half, top};
    plat.texture = "dvx/crate";
    scene.models.push_back({plat});   // *1
    bsp_brush_t button;
    // The button is 16 thick and sits against the ledge's west face. Its south edge at y = 284 is
    // 220 units north of the plat's edge at 64.
    button.mins = {static_cast<float>(NAVPLAT_BUTTON_X), NAVPLAT_START_Y - 16.0f, 8};
    button.maxs = {static_cast<float>(NAVPLAT_LEDGE_X), NAVPLAT_START_Y + 16.0f, 56};
    button.texture = "dvx/crate";
    scene.models.push_back({button});   // *2
    bsp_brush_t hire;
    // A box of 200 by 200 centred on the players' spot, so y spans 200 to 400; the thug at y = 300
    // - 200 = 100 starts 100 units outside it.
    hire.mins = {NAVPLAT_START_X - 100.0f, NAVPLAT_START_Y - 100.0f, 0};
    hire.maxs = {NAVPLAT_START_X + 100.0f, NAVPLAT_START_Y + 100.0f, 100};
    hire.texture = "dvx/floor";
    scene.models.push_back({hire});   // *3
    const std::string start = std::to_string(NAVPLAT_START_X) + " " + std::to_string(NAVPLAT_START_Y) + " 25";
    const std::string thug = std::to_string(NAVPLAT_START_X) + " " + std::to_string(NAVPLAT_START_Y - 200) + " 25";
    scene.entities = {
        {{"classname", "worldspawn"}, {"message", "Plat"}},
        {{"classname", "info_player_start"}, {"origin", start}, {"angle", "0"}},
        {{"classname", "light"}, {"origin", "0 0 400"}, {"light", "800"}},
        {{"classname", "func_plat"}, {"model", "*1"}, {"targetname", "lift"}, {"height", std::to_string(NAVPLAT_LEDGE_Z)}},
        {{"classname", "func_button"}, {"model", "*2"}, {"target", "lift"}, {"angle", "90"}, {"spawnflags", "1"}},
        {{"classname", "ai_event_follow"}, {"model", "*3"}, {"cast_group", "1"}},
        {{"classname", "cast_thug"}, {"origin", thug}, {"angle", "0"}, {"cast_group", "1"}, {"name", "Hired"}},
    };
    return scene;
}
