// Wall textures and sky faces for generated maps: flat, striped, checkered and alpha-tested
// walls, and the six faces of a sky box, with the sample game's set of them.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "tools/lib/pak_writer.h"
#include "tools/lib/pic_writer.h"

using tool_rgb_t = std::array<uint8_t, 3>;

enum class wall_pattern_t {
    Flat,        // all `a`
    Striped,     // vertical stripes of 8 texels, `a` then `b`
    Checker,     // squares of 8 texels, `a` then `b`
    AlphaTest,   // `a` squares with fully transparent ones between (alpha 0)
};

// A size x size wall texture, opaque except the holes of AlphaTest.
tool_rgba_t Tool_WallTexture(wall_pattern_t pattern, tool_rgb_t a, tool_rgb_t b = {0, 0, 0}, int size = 64);

// The suffixes of the six sky faces in the order the renderer loads them.
constexpr const char* kSkySuffixes[6] = {"rt", "bk", "lf", "ft", "up", "dn"};
// The six faces "env/<name><suffix>.tga", each one flat colour, as (path, file bytes).
std::vector<pak_file_t> Tool_SkyFaceFiles(const std::string& name, const std::array<tool_rgb_t, 6>& colours,
                                          int size = 32);

// The sample game's wall textures (textures/dvx/wall, floor, ceiling, water, glass, crate)
// the liquids textures/*lava and textures/*water, its sky "dvxsky" and the sky "jx" of maps
// that name none, each with the picture its windows reflect (env/<sky>winrefl.tga).
std::vector<pak_file_t> Tool_SampleWorldFiles();
