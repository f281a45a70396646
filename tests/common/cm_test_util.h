// Helpers of the collision tests: loading generated maps from memory, reading and replacing
// lumps of a map file, and catching the drop errors a load raises.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/cmodel.h"
#include "common/common.h"
#include "shared/byteorder.h"
#include "tools/lib/bsp_writer.h"

namespace cmtest {

using bytes_t = std::vector<uint8_t>;

inline int LumpOffset(const bytes_t& b, int lump) { return LE_ReadS32(b.data() + 8 + lump * 8); }
inline int LumpLength(const bytes_t& b, int lump) { return LE_ReadS32(b.data() + 12 + lump * 8); }
inline uint8_t* LumpData(bytes_t& b, int lump) { return b.data() + LumpOffset(b, lump); }

// Puts new contents for a lump at the end of the file and points the header at them.
inline void ReplaceLump(bytes_t& b, int lump, const bytes_t& data)
{
    while (b.size() % 4) b.push_back(0);
    LE_WriteU32(b.data() + 8 + lump * 8, static_cast<uint32_t>(b.size()));
    LE_WriteU32(b.data() + 12 + lump * 8, static_cast<uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
}

// Runs a call that may raise an error; returns "" when it did not, else the error's text.
template <class F>
std::string ErrorOf(F&& call)
{
    try {
        call();
    } catch (...) {
        return Com_LastError();
    }
    return "";
}

inline std::string LoadError(const bytes_t& b, const char* name = "maps/test.bsp")
{
    return ErrorOf([&] { CM_LoadMapFromMemory(name, b.data(), b.size(), nullptr); });
}

inline void Load(const bytes_t& b, const char* name = "maps/test.bsp")
{
    CM_LoadMapFromMemory(name, b.data(), b.size(), nullptr);
}

inline bsp_brush_t Box(float x0, float y0, float z0, float x1, float y1, float z1, int contents = CONTENTS_SOLID)
{
    bsp_brush_t b;
    b.mins = {x0, y0, z0};
    b.maxs = {x1, y1, z1};
    b.contents = contents;
    return b;
}

// Every collision test starts with the standard limits and no map.
class CollisionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Cvar_SetString("dv_extlimits_world", "0");
        Cvar_SetString("dv_extlimits_game", "0");
        Cvar_SetString("map_noareas", "0");
        CMod_LoadBrushModel("", 0, nullptr);
    }
};

}  // namespace cmtest
