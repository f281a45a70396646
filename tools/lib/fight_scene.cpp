#include "tools/lib/fight_scene.h"

#include <cstdio>

namespace {

std::string Point(float x, float y, float z)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g %g %g", x, y, z);
    return text;
}

}  // namespace

const std::vector<fight_member_t>& Tool_FightGang()
{
    static const std::vector<fight_member_t> gang = {
        {"cast_runt", 0, 0, -150, "models/weapons/e_pistol/tris.md2"},
        {"cast_thug", 64, -40, 60, nullptr},
        {"cast_bitch", 0, 40, 120, "models/weapons/e_pistol/tris.md2"},
        {"cast_punk", 64, 60, -40, "models/weapons/e_tomgun/tris.md2"},
        {"cast_shorty", 0, 120, 80, "models/weapons/e_shotgun/tris.md2"},
        {"cast_whore", 16, 140, -130, "models/weapons/e_hmg/tris.md2"},
        {"cast_thug_sit", 0, 200, 0, "models/weapons/e_pistol/tris.md2"},
        {"cast_dog", 0, -80, -40, nullptr},
    };
    return gang;
}

std::vector<bsp_entity_t> Tool_FightGangEntities(float x, float y, float z, int yaw)
{
    std::vector<bsp_entity_t> out;
    for (const fight_member_t& m : Tool_FightGang()) {
        bsp_entity_t e = {{"classname", m.classname}, {"origin", Point(x + m.x, y + m.y, z)},
                          {"angle", std::to_string(yaw)}, {"cast_group", "3"}};
        if (m.spawnflags)
            e.push_back({"spawnflags", std::to_string(m.spawnflags)});
        out.push_back(e);
    }
    return out;
}

bsp_scene_t Tool_FightRoomScene()
{
    bsp_scene_t scene;
    Tool_AddRoom(scene, {-512, -384, 0}, {512, 384, 256});
    const std::string player = Point(FIGHT_PLAYER_X, 0, 25);
    scene.entities = {
        {{"classname", "worldspawn"}, {"message", "Fight room"}},
        {{"classname", "info_player_start"}, {"origin", player}, {"angle", "0"}},
        {{"classname", "info_player_deathmatch"}, {"origin", player}, {"angle", "0"}},
        {{"classname", "light"}, {"origin", "0 0 200"}, {"light", "600"}},
    };
    // The gang stands some 250 units east of the player, facing him.
    for (bsp_entity_t& e : Tool_FightGangEntities(FIGHT_PLAYER_X + 250, 0, 25, 180))
        scene.entities.push_back(e);
    return scene;
}
