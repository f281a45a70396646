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
