#include "tools/lib/fight_scene.h"

#include <cmath>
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
    // Six gunmen in a row across the line to the player, out of each other's way; the dog and
    // the pipe thug to the sides, out of the line of fire.
    static const std::vector<fight_member_t> gang = {
        {"cast_runt", 0, 0, -210, "models/weapons/e_pistol/tris.md2"},
        {"cast_bitch", 0, 0, -140, "models/weapons/e_pistol/tris.md2"},
        {"cast_punk", 64, 0, -70, "models/weapons/e_tomgun/tris.md2"},
        {"cast_shorty", 0, 0, 0, "models/weapons/e_shotgun/tris.md2"},
        {"cast_whore", 16, 0, 70, "models/weapons/e_hmg/tris.md2"},
        {"cast_thug_sit", 0, 0, 140, "models/weapons/e_pistol/tris.md2"},
        {"cast_dog", 0, -250, 250, nullptr},
        {"cast_thug", 64, -250, -250, nullptr},
    };
    return gang;
}

std::vector<bsp_entity_t> Tool_FightGangEntities(float x, float y, float z, int yaw, float ahead, float across)
{
    std::vector<bsp_entity_t> out;
    // The places are given for a gang facing west (yaw 180): turn them to its own facing.
    const double turn = (yaw - 180) * 3.14159265358979 / 180;
    const float c = static_cast<float>(std::cos(turn)), s = static_cast<float>(std::sin(turn));
    for (const fight_member_t& m : Tool_FightGang()) {
        const float mx = m.x * ahead, my = m.y * across;
        float px = std::round(x + mx * c - my * s), py = std::round(y + mx * s + my * c);
        bsp_entity_t e = {{"classname", m.classname}, {"origin", Point(px, py, z)},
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
