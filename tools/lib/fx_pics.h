// Effect content: the corona picture (a soft white disc on black alpha), a rain streak, blood, the
// light-paint file (.pnt, 18 bytes a mark) beside a map, and the sample game's set of them.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/lib/pak_writer.h"
#include "tools/lib/pic_writer.h"

// A size x size corona: white, alpha 255 inside `solid` (0..1 of the radius), falling to 0 at
// the rim; `solid` 1 gives a disc of full alpha.
tool_rgba_t Tool_CoronaPicture(int size = 64, float solid = 0.35f);
// A thin vertical rain streak, bluish white, fading at both ends.
tool_rgba_t Tool_RainPicture(int width = 8, int height = 32);
// A size x size splash of blood: dark red, opaque in the middle, fading to clear at a lobed
// rim well inside the corners; the variant turns and counts the lobes.
tool_rgba_t Tool_BloodPicture(int size = 32, int variant = 0);

// One light-paint mark as the game writes it.
struct pnt_mark_t {
    float origin[3];
    uint8_t radius;       // units
    uint8_t colour[3];    // 0..255
    uint8_t strength;     // 127 + 127 x (-1..1): 0 darkens fully, 254 lights fully
};
std::vector<uint8_t> Tool_EncodePnt(const std::vector<pnt_mark_t>& marks);

// sprites/corona.tga, sprites/rain.tga and the blood sprites for the sample game.
std::vector<pak_file_t> Tool_SampleEffectFiles();
