// The cut-scene room: the box room whose deathmatch spot stands inside a cut-scene trigger of
// two cameras, with fires, a rain cloud, a seated bum, a placed rat, and rat and fish spawners.
#pragma once

#include "tools/lib/bsp_writer.h"

constexpr float CUTSCENE_SPOT_X = -128;     // the deathmatch spot, inside the trigger
constexpr float CUTSCENE_SPOT_Y = -128;
constexpr float CUTSCENE_CAMERA_Z = 64;     // both cameras' height (their cameraorigin less 40)

bsp_scene_t Tool_CutsceneRoomScene();
