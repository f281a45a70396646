// The trigger room: see trigger_scene.h.
#include "tools/lib/trigger_scene.h"

#include <string>

namespace {

// A volume as a brush model about the world origin; its entity stays at the origin.
std::vector<bsp_brush_t> Volume(float x0, float x1)
{
    bsp_brush_t b;
    b.mins = {x0, -96, 0};
    b.maxs = {x1, 96, 128};
    b.texture = "dvx/floor";
    return {b};
}

}  // namespace

bsp_scene_t Tool_TriggerRoomScene()
{
    bsp_scene_t scene = Tool_BoxRoomScene();
    scene.models.push_back(Volume(TRIGGER_WELCOME_X, TRIGGER_WELCOME_X + 64));
    scene.models.push_back(Volume(TRIGGER_HURT_X, TRIGGER_HURT_X + 80));
    const std::string dmg = std::to_string(TRIGGER_HURT_DAMAGE);
    scene.entities = {
        {{"classname", "worldspawn"}, {"message", "Trigger room"}},
        {{"classname", "info_player_deathmatch"}, {"origin", "-128 0 25"}, {"angle", "0"}},
        {{"classname", "info_player_start"}, {"origin", "-128 0 25"}, {"angle", "0"}},
        {{"classname", "trigger_once"}, {"model", "*1"}, {"message", "Welcome to the trigger room"}, {"target", "lamp"}},
        {{"classname", "trigger_hurt"}, {"model", "*2"}, {"dmg", dmg}},
        {{"classname", "light"}, {"origin", "-10.7 3.9 64"}, {"_color", "1 0.5 0.3"}, {"light", "200"},
         {"style", "33"}, {"spawnflags", "8"}},
        {{"classname", "light"}, {"origin", "0 0 200"}, {"style", "200"}, {"spawnflags", "6"}},
        {{"classname", "light"}, {"origin", "0 128 200"}, {"targetname", "lamp"}, {"style", "34"}},
    };
    return scene;
}
