#include "tools/lib/episode_scene.h"

#include <cstring>
#include <string>

namespace {

bsp_brush_t Block(std::array<float, 3> mins, std::array<float, 3> maxs)
{
    bsp_brush_t b;
    b.mins = mins;
    b.maxs = maxs;
    return b;
}

std::string At(int x, int y, int z) { return std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z); }

}  // namespace

bsp_scene_t Tool_EpisodeBarScene()
{
    bsp_scene_t scene;
    Tool_AddRoom(scene, {-640, -384, 0}, {896, 384, 256});
    // The wall between the street and the bar, with the doorway the bar door fills.
    scene.brushes.push_back(Block({-16, -384, 0}, {16, -96, 256}));
    scene.brushes.push_back(Block({-16, 96, 0}, {16, 384, 256}));
    scene.brushes.push_back(Block({-16, -96, 128}, {16, 96, 256}));
    scene.models = {
        {Block({-12, -96, 0}, {12, 96, 128})},                                   // *1 the bar door
        {Block({448, 192, 0}, {576, 320, 16})},                                  // *2 a plat
        {Block({600, -320, 0}, {680, -240, 64})},                                // *3 the motorcycle trigger
        {Block({-600, -128, 0}, {-560, 128, 96})},                               // *4 the district's flag
    };
    for (auto& model : scene.models)
        for (bsp_brush_t& b : model)
            b.texture = "dvx/floor";
    scene.entities = {
        {{"classname", "worldspawn"}, {"message", "The bar"}, {"episode", "1"}},
        {{"classname", "info_player_start"}, {"origin", At(EPISODE_PLAYER_X, 0, 25)}, {"angle", "0"}},
        {{"classname", "info_player_coop"}, {"origin", At(EPISODE_PLAYER_X, 96, 25)}, {"angle", "0"}},
        {{"classname", "light"}, {"origin", "-300 0 200"}, {"light", "600"}},
        {{"classname", "light"}, {"origin", "400 0 200"}, {"light", "600"}},
        {{"classname", "item_cashroll"}, {"origin", At(EPISODE_PLAYER_X, 0, 25)},
         {"currentcash", std::to_string(EPISODE_START_CASH)}},
        {{"classname", "func_door"}, {"model", "*1"}, {"angle", "-1"}, {"targetname", "bardoor_jx"}, {"key", "-1"},
         {"wait", "-1"}},
        {{"classname", "cast_thug"}, {"origin", At(EPISODE_GUARD_X, 0, 25)}, {"angle", "180"}, {"name", "Hurlo"},
         {"cast_group", "2"}},
        {{"classname", "cast_thug"}, {"origin", At(EPISODE_HAND_X, 0, 25)}, {"angle", "180"}, {"cast_group", "1"}, {"name", "Arbo"},
         {"currentcash", std::to_string(EPISODE_HAND_PRICE)}},
        {{"classname", "func_plat"}, {"model", "*2"}, {"height", "96"}},
        {{"classname", "props_motorcycle"}, {"origin", "640 -200 25"}, {"angle", "90"}},
        {{"classname", "trigger_motorcycle"}, {"model", "*3"}},
        {{"classname", "ep_jaxmere_flag"}, {"model", "*4"}},
        // The set pieces: the radio draws the ambushers from their posts; the alarm sends them
        // to their marker.
        {{"classname", "misc_jaxmere_radio"}, {"origin", "700 200 25"}, {"delay", "1"}, {"wait", "6"},
         {"speed", "4"}},
        {{"classname", "misc_jaxmere_ambush"}, {"origin", "400 -200 25"}},
        {{"classname", "cast_runt"}, {"origin", "800 -100 25"}, {"angle", "180"}, {"name", "Kesper"},
         {"cast_group", "3"}},
        {{"classname", "cast_runt"}, {"origin", "800 100 25"}, {"angle", "180"}, {"name", "Wendt"},
         {"cast_group", "3"}},
    };
    return scene;
}

namespace {

void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(std::vector<uint8_t>& out, size_t at, int v)
{
    out[at] = static_cast<uint8_t>(v & 0xff);
    out[at + 1] = static_cast<uint8_t>((v >> 8) & 0xff);
}
void PutFloat(std::vector<uint8_t>& out, size_t at, float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    Put32(out, at, u);
}

}  // namespace

std::vector<uint8_t> Tool_EpisodeBarNav()
{
    // Version 4: the version, the node count, then one record a node: creation time, origin,
    // jump velocity, flags, link, water level, yaw, group, 15 visible nodes and their count,
    // and a nibble a node naming the visible node that leads toward it (0 none).
    const float xs[EPISODE_NAV_NODES] = {-400, -250, -100, 60, 200, 400};
    constexpr int kFixed = 68;
    const size_t record = kFixed + (EPISODE_NAV_NODES + 1) / 2;
    std::vector<uint8_t> out(6 + record * EPISODE_NAV_NODES, 0);
    Put32(out, 0, 4);
    Put16(out, 4, EPISODE_NAV_NODES);
    for (int i = 0; i < EPISODE_NAV_NODES; i++) {
        size_t r = 6 + record * static_cast<size_t>(i);
        PutFloat(out, r + 4, xs[i]);
        PutFloat(out, r + 8, 0);
        PutFloat(out, r + 12, 25);
        Put16(out, r + 30, -1);   // no jump link
        int vis = 0, back = 0, ahead = 0;
        if (i > 0) {
            Put16(out, r + 36 + 2 * vis, i - 1);
            back = ++vis;
        }
        if (i + 1 < EPISODE_NAV_NODES) {
            Put16(out, r + 36 + 2 * vis, i + 1);
            ahead = ++vis;
        }
        Put16(out, r + 66, vis);
        for (int d = 0; d < EPISODE_NAV_NODES; d++) {
            int k = d < i ? back : d > i ? ahead : 0;
            uint8_t& nib = out[r + kFixed + d / 2];
            nib = static_cast<uint8_t>(d % 2 ? (nib & 0xf0) | k : (nib & 0x0f) | (k << 4));
        }
    }
    return out;
}
