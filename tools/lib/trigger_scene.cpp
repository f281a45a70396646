// The trigger room: see trigger_scene.h.
#include "tools/lib/trigger_scene.h"

#include <array>
#include <string>

namespace {

// A volume as a brush model about the world origin; its entity stays at the origin.
std::vector<bsp_brush_t> Volume(float x0, float x1)
{
    // One box across the walk line: x runs from x0 to x1, y reaches 96 units to each side and z
    // goes from 0 to 128. x0 must be the smaller value, since it goes straight into mins.
    bsp_brush_t b;
    b.mins = {x0, -96, 0};
    b.maxs = {x1, 96, 128};
    b.texture = "dvx/floor";
    // The single brush goes back as a list, because a model is a list of brushes.
    return {b};
}

}  // namespace

// Starts from the box room, adds two trigger volumes as models and puts its own entity list in
// place. A player starting at x -128 with angle 0 looks along +x and walks first through the
// welcome volume, then through the hurting one.
bsp_scene_t Tool_TriggerRoomScene()
{
    bsp_scene_t scene = Tool_BoxRoomScene();
    // Entities name a brush model by its place in this list, counted from 1, so the order of these
    // two pushes matters: the welcome volume is *1 and the hurting one *2. Swapping them would put
    // the damage where the greeting belongs.
    scene.models.push_back(Volume(TRIGGER_WELCOME_X, TRIGGER_WELCOME_X + 64));
    // Spans x 160 to 240, which leaves 32 free units after the welcome volume's end at 128.
    scene.models.push_back(Volume(TRIGGER_HURT_X, TRIGGER_HURT_X + 80));
    // Entity values are text, so the damage constant is turned into a string.
    const std::string dmg = std::to_string(TRIGGER_HURT_DAMAGE);
    // This assignment drops any entities the box room came with. The welcome trigger's target,
    // lamp, is the targetname of the last light, and that match is their only link: renaming one
    // without the other leaves the trigger with no lamp to act on.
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

namespace {

// A box with free bounds on all three axes. Unlike Volume it returns a bare brush, which the
// caller puts in braces to make a one-brush model. Each value of mins must be below its partner in
// maxs.
bsp_brush_t Block(std::array<float, 3> mins, std::array<float, 3> maxs)
{
    bsp_brush_t b;
    b.mins = mins;
    b.maxs = maxs;
    b.texture = "dvx/floor";
    return b;
}

}  // namespace

// Replaces both the models and the entities of the box room. The models are listed first, and the
// entities then refer to them by number. The entities are wired together by matching target and
// targetname; several of them go through relay, whose own target is the speaker ding.
bsp_scene_t Tool_FamilyRoomScene()
{
    // The list assigned next replaces the box room's models, so *1 is its first row. A row added
    // in the middle shifts the numbers after it, and the model keys in the entities must then
    // follow; a row added at the end disturbs nothing. Two blocks lie on the walk line, at x 64 to
    // 128 and 160 to 192. The others stand within y 160 to 240 or y -240 to -200, with 20 units
    // between neighbours.
    bsp_scene_t scene = Tool_BoxRoomScene();
    // Volumes off the walk line (y -96..96) unless they are meant to be walked through.
    scene.models = {
        {Block({TRIGGER_WELCOME_X, -96, 0}, {TRIGGER_WELCOME_X + 64, 96, 128})},   // *1 trigger_once
        {Block({160, -96, 0}, {192, 96, 128})},     // *2 trigger_multiple
        {Block({-240, 160, 0}, {-200, 240, 64})},   // *3 trigger_hurt
        {Block({-180, 160, 0}, {-140, 240, 64})},   // *4 trigger_hurt_electric
        {Block({-120, 160, 0}, {-80, 240, 64})},    // *5 trigger_hurt_fire
        {Block({-60, 160, 0}, {-20, 240, 64})},     // *6 trigger_push
        {Block({0, 160, 0}, {40, 240, 64})},        // *7 trigger_gravity
        {Block({60, 160, 0}, {100, 240, 64})},      // *8 trigger_monsterjump
        {Block({120, 160, 0}, {160, 240, 64})},     // *9 trigger_unlock
        {Block({180, 160, 0}, {220, 240, 64})},     // *10 trigger_motorcycle
        {Block({-240, -240, 0}, {-200, -200, 64})}, // *11 func_wall
        {Block({-180, -240, 0}, {-140, -200, 64})}, // *12 func_object
        {Block({-120, -240, 0}, {-100, -220, 16})}, // *13 target_character
    };
    // The world and the two player starts open the list, and the rest is appended after them, so
    // the world stays the first entity.
    scene.entities = {
        {{"classname", "worldspawn"}, {"message", "Family room"}},
        {{"classname", "info_player_deathmatch"}, {"origin", "-128 0 25"}, {"angle", "0"}},
        {{"classname", "info_player_start"}, {"origin", "-128 0 25"}, {"angle", "0"}},
    };
    // Some chains to keep intact when a name changes: the counter's target is relay and relay's is
    // ding; trigger_multiple leads to ramp, whose target is the lamp; the clock's target is
    // display, which shares the team digits with the character on *13. The laser and the
    // flamethrower both have spot as their target. Nothing in the list has leave as its target, so
    // no trigger in this room sets off the level change.
    const std::vector<bsp_entity_t> more = {
        // Triggers.
        {{"classname", "trigger_once"}, {"model", "*1"}, {"message", "Welcome to the family room"}, {"target", "ding"}},
        {{"classname", "trigger_multiple"}, {"model", "*2"}, {"target", "ramp"}, {"wait", "1"}},
        {{"classname", "trigger_relay"}, {"targetname", "relay"}, {"target", "ding"}},
        {{"classname", "trigger_counter"}, {"targetname", "count"}, {"count", "3"}, {"target", "relay"}},
        {{"classname", "trigger_always"}, {"target", "lamp"}},
        {{"classname", "trigger_key"}, {"targetname", "lock"}, {"item", "key_key1"}, {"target", "relay"}},
        {{"classname", "trigger_hurt"}, {"model", "*3"}, {"dmg", "5"}},
        {{"classname", "trigger_hurt_electric"}, {"model", "*4"}, {"dmg", "5"}},
        {{"classname", "trigger_hurt_fire"}, {"model", "*5"}, {"dmg", "5"}},
        {{"classname", "trigger_push"}, {"model", "*6"}, {"speed", "100"}, {"angle", "90"}},
        {{"classname", "trigger_gravity"}, {"model", "*7"}, {"gravity", "400"}},
        {{"classname", "trigger_monsterjump"}, {"model", "*8"}, {"angle", "90"}},
        {{"classname", "trigger_unlock"}, {"model", "*9"}, {"target", "relay"}},
        {{"classname", "trigger_motorcycle"}, {"model", "*10"}, {"target", "relay"}},
        // Brush, marker and clock entities.
        {{"classname", "func_areaportal"}, {"targetname", "portal"}, {"style", "0"}},
        {{"classname", "func_wall"}, {"model", "*11"}},
        {{"classname", "func_object"}, {"model", "*12"}},
        {{"classname", "func_clock"}, {"origin", "0 -200 64"}, {"target", "display"}, {"style", "1"}, {"health", "65"}},
        {{"classname", "target_string"}, {"targetname", "display"}, {"team", "digits"}},
        {{"classname", "target_character"}, {"model", "*13"}, {"team", "digits"}, {"count", "1"}},
        {{"classname", "info_null"}, {"targetname", "aim"}, {"origin", "0 0 200"}},
        {{"classname", "func_group"}},
        {{"classname", "info_notnull"}, {"targetname", "spot"}, {"origin", "32 -200 64"}},
        {{"classname", "path_corner"}, {"targetname", "c1"}, {"target", "c2"}, {"origin", "-200 -100 32"}},
        {{"classname", "path_corner"}, {"targetname", "c2"}, {"origin", "-200 -150 32"}},
        {{"classname", "path_corner_cast"}, {"targetname", "w1"}, {"origin", "-160 -100 32"}},
        {{"classname", "misc_teleporter"}, {"target", "arrive"}, {"origin", "200 -200 16"}},
        {{"classname", "misc_teleporter_dest"}, {"targetname", "arrive"}, {"origin", "200 200 16"}},
        {{"classname", "misc_alarm"}, {"targetname", "alarm"}, {"origin", "-32 -200 96"}},
        // Targets of level flow, sounds and effects.
        {{"classname", "target_changelevel"}, {"targetname", "leave"}, {"map", "box"}},
        {{"classname", "target_crosslevel_trigger"}, {"targetname", "cross"}, {"spawnflags", "1"}},
        {{"classname", "target_crosslevel_target"}, {"spawnflags", "1"}, {"target", "relay"}},
        {{"classname", "target_secret"}, {"targetname", "secret"}},
        {{"classname", "target_goal"}, {"targetname", "goal"}},
        {{"classname", "target_speaker"}, {"targetname", "ding"}, {"noise", "world/amb10.wav"}, {"origin", "96 0 64"}},
        {{"classname", "target_temp_entity"}, {"targetname", "fx"}, {"style", "10"}},
        {{"classname", "target_splash"}, {"targetname", "splash"}, {"origin", "0 0 32"}},
        {{"classname", "target_explosion"}, {"targetname", "boom"}, {"origin", "0 -128 32"}},
        {{"classname", "target_earthquake"}, {"targetname", "quake"}},
        {{"classname", "target_blaster"}, {"targetname", "blast"}, {"origin", "0 240 64"}},
        {{"classname", "target_spawner"}, {"targetname", "spawn"}, {"target", "info_notnull"}},
        {{"classname", "target_timer"}, {"targetname", "clockwork"}, {"team", "1"}},
        // Light sources and flares.
        {{"classname", "light"}, {"origin", "-10.7 3.9 64"}, {"_color", "1 0.5 0.3"}, {"light", "200"}, {"style", "33"},
         {"spawnflags", "8"}},
        {{"classname", "lightflare"}, {"origin", "0 0 200"}, {"style", "200"}, {"spawnflags", "6"}},
        {{"classname", "junior"}, {"origin", "64 64 128"}},
        {{"classname", "light_bulb"}, {"origin", "-64 64 200"}, {"targetname", "lamp"}, {"style", "34"}},
        {{"classname", "light_chandelier"}, {"origin", "-96 64 200"}},
        {{"classname", "light_deco_sconce"}, {"origin", "-128 64 200"}},
        {{"classname", "light_pendant"}, {"origin", "-160 64 200"}},
        {{"classname", "light_sconce"}, {"origin", "-192 64 200"}, {"spawnflags", "16"}},
        {{"classname", "light_mine1"}, {"origin", "-224 64 200"}},
        {{"classname", "light_mine2"}, {"origin", "-224 96 200"}},
        // Laser, light-ramp, fire and flamethrower targets.
        {{"classname", "target_laser"}, {"origin", "240 -240 100"}, {"target", "spot"}},
        {{"classname", "target_mal_laser"}, {"origin", "240 -200 100"}, {"angle", "180"}},
        {{"classname", "target_lightramp"}, {"targetname", "ramp"}, {"message", "az"}, {"speed", "2"}, {"target", "lamp"}},
        {{"classname", "target_fire"}, {"targetname", "fire"}, {"origin", "-240 0 16"}},
        {{"classname", "target_flamethrower"}, {"targetname", "flame"}, {"origin", "-240 -40 16"}, {"target", "spot"}},
    };
    // Goes behind the first list; inserting at the front would push the world out of its first
    // place.
    scene.entities.insert(scene.entities.end(), more.begin(), more.end());
    return scene;
}
