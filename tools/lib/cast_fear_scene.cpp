#include "tools/lib/cast_fear_scene.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The wall between the players' spot and the hidden spot, from the north side down to y = 40.
constexpr float WALL_X0 = -40, WALL_X1 = -8, WALL_Y0 = 40;

void PutU16(std::string& out, size_t at, uint16_t v)
{
    out[at] = static_cast<char>(v & 0xff);
    out[at + 1] = static_cast<char>(v >> 8);
}

void PutFloat(std::string& out, size_t at, float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    for (int i = 0; i < 4; i++)
        out[at + i] = static_cast<char>((bits >> (8 * i)) & 0xff);
}

}  // namespace

bsp_scene_t Tool_FearRoomScene()
{
    bsp_scene_t scene;
    Tool_AddRoom(scene, {-512, -512, 0}, {512, 512, 256});
    bsp_brush_t wall;
    wall.mins = {WALL_X0, WALL_Y0, 0};
    wall.maxs = {WALL_X1, 512, 256};
    scene.brushes.push_back(wall);
    const std::string probe = std::to_string(FEAR_PROBE_X) + " 0 25";
    const std::string gunman = std::to_string(FEAR_GUNMAN_X) + " 0 25";
    scene.entities = {
        {{"classname", "worldspawn"}, {"message", "Fear"}},
        {{"classname", "info_player_start"}, {"origin", probe}, {"angle", "0"}},
        {{"classname", "info_player_deathmatch"}, {"origin", probe}, {"angle", "0"}},
        {{"classname", "light"}, {"origin", "-200 -200 200"}, {"light", "600"}},
        {{"classname", "cast_thug"}, {"origin", gunman}, {"angle", "180"}, {"cast_group", std::to_string(FEAR_GANG)},
         {"moral", "3"}, {"health", "60"}, {"name", "Lefty"}},
    };
    return scene;
}

std::string Tool_FearRoomNodes()
{
    // Node records as the game keeps them (version 4): creation time, origin, jump velocity, flags,
    // link, water level, yaw, gang group, the directly reachable nodes and their count, then a
    // nibble per destination: the place in that list of the next node, 0 for none.
    constexpr int kVisSlots = 15, kFixed = 68;
    const std::array<std::array<float, 3>, 3> origins = {{{FEAR_GUNMAN_X, 0, 25}, {FEAR_COVER_X, 0, 25},
                                                          {FEAR_COVER_X, FEAR_COVER_Y, 25}}};
    const std::vector<std::vector<int>> vis = {{1}, {0, 2}, {1}};
    const int count = static_cast<int>(origins.size());
    // next[i][d]: the node after i on the way to d (the row is a line: one step toward d).
    auto next = [](int i, int d) { return d == i ? -1 : d > i ? i + 1 : i - 1; };
    const size_t record = kFixed + static_cast<size_t>(count + 1) / 2;
    std::string out(6 + record * count, '\0');
    out[0] = 4;   // version, 32-bit
    PutU16(out, 4, static_cast<uint16_t>(count));
    for (int i = 0; i < count; i++) {
        size_t r = 6 + record * i;
        for (int a = 0; a < 3; a++)
            PutFloat(out, r + 4 + 4 * a, origins[i][a]);
        PutU16(out, r + 30, 0xffff);   // no link
        out[r + 35] = static_cast<char>(FEAR_GANG);   // the gang's own turf
        for (int k = 0; k < kVisSlots; k++)
            PutU16(out, r + 36 + 2 * k, k < static_cast<int>(vis[i].size()) ? vis[i][k] : 0xffff);
        PutU16(out, r + 66, static_cast<uint16_t>(vis[i].size()));
        for (int d = 0; d < count; d++) {
            int hop = next(i, d), k = 0;
            for (size_t s = 0; s < vis[i].size(); s++)
                if (vis[i][s] == hop)
                    k = static_cast<int>(s) + 1;
            out[r + kFixed + d / 2] = static_cast<char>(out[r + kFixed + d / 2] | (d % 2 ? k : k << 4));
        }
    }
    return out;
}
