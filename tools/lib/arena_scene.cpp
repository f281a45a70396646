// The death-match arena: see arena_scene.h. The world is carved: a solid block with the rooms,
// corridors, pits and openings cut out of it and the stairs and crates put back, cut on every
// boundary into cells and the solid cells merged again into as few boxes as they make.
#include "tools/lib/arena_scene.h"

#include <algorithm>
#include <set>
#include <string>

#include "shared/bspfile.h"
#include "shared/collision.h"
#include "tools/lib/fight_scene.h"

namespace {

using vec_t3 = std::array<float, 3>;

struct box_t {
    vec_t3 mins, maxs;
};

constexpr float kUpper = 224;      // the upper floor's height
constexpr float kStepRise = 16, kStepRun = 24;
constexpr int kSteps = 13;         // then the landing, at the upper floor
constexpr float kStairsFoot = -520;

const box_t kOuter = {{-960, -448, -64}, {960, 448, 480}};
// The middle room's pool, and the open square inside each ring of its steps with the ring's top.
const box_t kPool = {{-112, -112, -48}, {112, 112, 0}};
const box_t kPoolSteps[] = {{{-64, -64, -48}, {64, 64, -32}}, {{-88, -88, -48}, {88, 88, -16}}};

// What is cut out of the block.
const box_t kOpen[] = {
    {{-896, -384, 0}, {-384, 384, 192}},       // west hall
    {{-384, -64, 0}, {-192, 64, 128}},         // west corridor
    {{-192, -256, 0}, {192, 256, 192}},        // middle room
    kPool,                                     // its pool
    {{192, -64, 0}, {384, 64, 128}},           // east corridor
    {{384, -384, 0}, {896, 384, 192}},         // east hall
    {{768, 256, -16}, {896, 384, 0}},          // the lift's pit
    {{768, 256, 192}, {896, 384, kUpper}},     // and its shaft to the upper east hall
    {{-896, 256, 192}, {kStairsFoot, 384, kUpper}},   // the stairwell
    {{-896, -384, kUpper}, {-384, 384, 416}},  // upper west hall
    {{-384, 192, kUpper}, {384, 320, 352}},    // upper corridor
    {{384, -384, kUpper}, {896, 384, 416}},    // upper east hall
    {{-704, -64, 416}, {-576, 64, 448}},       // the window to the sky
};

// The sky above the window.
const box_t kSky = {{-704, -64, 448}, {-576, 64, 480}};

// Put back into what is open: the stairway's steps and landing, the pool's steps out, crates
// and a pillar to hide behind.
std::vector<box_t> Fill()
{
    std::vector<box_t> fill;
    for (int i = 0; i < kSteps; i++)
        fill.push_back({{kStairsFoot - kStepRun * (i + 1), 256, 0}, {kStairsFoot - kStepRun * i, 384, kStepRise * (i + 1)}});
    fill.push_back({{-896, 256, 0}, {kStairsFoot - kStepRun * kSteps, 384, kUpper}});
    // The pool's steps: two rings of 16-unit rises, 24 deep, so that a walker gets out on any side.
    for (const box_t& ring : kPoolSteps)
        for (const box_t& side : {box_t{kPool.mins, {kPool.maxs[0], ring.mins[1], ring.maxs[2]}},
                                  box_t{{kPool.mins[0], ring.maxs[1], kPool.mins[2]}, {kPool.maxs[0], kPool.maxs[1], ring.maxs[2]}},
                                  box_t{kPool.mins, {ring.mins[0], kPool.maxs[1], ring.maxs[2]}},
                                  box_t{{ring.maxs[0], kPool.mins[1], kPool.mins[2]}, {kPool.maxs[0], kPool.maxs[1], ring.maxs[2]}}})
            fill.push_back(side);
    fill.push_back({{-640, -256, 0}, {-576, -192, 64}});
    fill.push_back({{576, 160, 0}, {640, 224, 64}});
    fill.push_back({{512, -256, 0}, {576, -192, 48}});
    fill.push_back({{608, -32, kUpper}, {672, 32, 416}});
    // Nooks walled off from the gangs' halls, open at one end, where a player comes back in.
    fill.push_back({{768, -384, 0}, {784, -256, 192}});
    fill.push_back({{784, -272, 0}, {848, -256, 192}});
    fill.push_back({{-784, -384, kUpper}, {-768, -256, 416}});
    fill.push_back({{-848, -272, kUpper}, {-784, -256, 416}});
    return fill;
}

// The floor patches the lamps light: x and y bounds on a floor's height.
struct patch_t {
    float x0, y0, x1, y1, z;
};
const patch_t kPatches[] = {
    {-704, -64, -576, 64, 0},     {-64, 128, 64, 256, 0},          {576, -64, 704, 64, 0},
    {-704, -320, -576, -192, kUpper}, {-64, 192, 64, 320, kUpper}, {576, 192, 704, 320, kUpper},
};
// The lamps hang 16 units under each ceiling over their patches.
constexpr float kLampHeights[] = {176, 176, 176, 400, 336, 400};

bool Inside(const box_t& b, const vec_t3& p)
{
    for (int a = 0; a < 3; a++)
        if (p[a] <= b.mins[a] || p[a] >= b.maxs[a]) return false;
    return true;
}

enum cell_kind_t { OPEN, WALL, FLOOR, LIT_FLOOR, CEILING, SKY };

struct grid_t {
    std::vector<float> cuts[3];
    std::vector<int> kinds;
    int count(int a) const { return static_cast<int>(cuts[a].size()) - 1; }
    int& at(int i, int j, int k) { return kinds[(static_cast<size_t>(k) * count(1) + j) * count(0) + i]; }
};

grid_t Carve()
{
    const std::vector<box_t> fill = Fill();
    std::set<float> cuts[3];
    auto add = [&cuts](const box_t& b) {
        for (int a = 0; a < 3; a++) cuts[a].insert({b.mins[a], b.maxs[a]});
    };
    add(kOuter);
    for (const box_t& b : kOpen) add(b);
    for (const box_t& b : fill) add(b);
    add(kSky);
    // The upper floor's slab in two: the floor above, the ceiling below.
    cuts[2].insert(kUpper - 16);
    for (const patch_t& p : kPatches) {
        cuts[0].insert({p.x0, p.x1});
        cuts[1].insert({p.y0, p.y1});
    }
    grid_t g;
    for (int a = 0; a < 3; a++) g.cuts[a].assign(cuts[a].begin(), cuts[a].end());
    g.kinds.assign(static_cast<size_t>(g.count(0)) * g.count(1) * g.count(2), WALL);
    auto centre = [&g](int i, int j, int k) {
        return vec_t3{(g.cuts[0][i] + g.cuts[0][i + 1]) / 2, (g.cuts[1][j] + g.cuts[1][j + 1]) / 2,
                      (g.cuts[2][k] + g.cuts[2][k + 1]) / 2};
    };
    auto open = [&](const vec_t3& p) {
        bool cut = false;
        for (const box_t& b : kOpen) cut = cut || Inside(b, p);
        for (const box_t& b : fill) cut = cut && !Inside(b, p);
        return cut;
    };
    for (int k = 0; k < g.count(2); k++)
        for (int j = 0; j < g.count(1); j++)
            for (int i = 0; i < g.count(0); i++) {
                const vec_t3 c = centre(i, j, k);
                if (open(c)) {
                    g.at(i, j, k) = OPEN;
                    continue;
                }
                const bool open_above = k + 1 < g.count(2) && open(centre(i, j, k + 1));
                const bool open_below = k > 0 && open(centre(i, j, k - 1));
                int kind = WALL;
                if (Inside(kSky, c)) {
                    kind = SKY;
                } else if (open_above) {
                    kind = FLOOR;
                    for (const patch_t& p : kPatches)
                        if (c[0] > p.x0 && c[0] < p.x1 && c[1] > p.y0 && c[1] < p.y1 && g.cuts[2][k + 1] == p.z)
                            kind = LIT_FLOOR;
                } else if (open_below) {
                    kind = CEILING;
                }
                g.at(i, j, k) = kind;
            }
    return g;
}

// The solid cells merged into boxes of one kind: runs along x, then rows of equal runs along
// y, then layers of equal rows along z.
std::vector<bsp_brush_t> Merge(grid_t& g)
{
    std::vector<bsp_brush_t> brushes;
    std::vector<char> used(g.kinds.size(), 0);
    auto index = [&g](int i, int j, int k) { return (static_cast<size_t>(k) * g.count(1) + j) * g.count(0) + i; };
    auto free_run = [&](int kind, int i0, int i1, int j, int k) {
        for (int i = i0; i < i1; i++)
            if (g.at(i, j, k) != kind || used[index(i, j, k)]) return false;
        return true;
    };
    for (int k = 0; k < g.count(2); k++)
        for (int j = 0; j < g.count(1); j++)
            for (int i = 0; i < g.count(0); i++) {
                const int kind = g.at(i, j, k);
                if (kind == OPEN || used[index(i, j, k)]) continue;
                int i1 = i + 1;
                while (i1 < g.count(0) && free_run(kind, i1, i1 + 1, j, k)) i1++;
                int j1 = j + 1;
                while (j1 < g.count(1) && free_run(kind, i, i1, j1, k)) j1++;
                int k1 = k + 1;
                for (bool whole = true; k1 < g.count(2) && whole;) {
                    for (int jj = j; jj < j1 && whole; jj++) whole = free_run(kind, i, i1, jj, k1);
                    if (whole) k1++;
                }
                for (int kk = k; kk < k1; kk++)
                    for (int jj = j; jj < j1; jj++)
                        for (int ii = i; ii < i1; ii++) used[index(ii, jj, kk)] = 1;
                bsp_brush_t b;
                b.mins = {g.cuts[0][i], g.cuts[1][j], g.cuts[2][k]};
                b.maxs = {g.cuts[0][i1], g.cuts[1][j1], g.cuts[2][k1]};
                b.texture = kind == FLOOR || kind == LIT_FLOOR ? "dvx/floor" : kind == CEILING ? "dvx/ceiling" : kind == SKY ? "dvx/sky" : "dvx/wall";
                if (kind == SKY) b.surface_flags = SURF_SKY;
                if (kind == LIT_FLOOR) {
                    b.own_light = true;
                    b.light = {kArenaLampLight, kArenaLampLight * 0.95f, kArenaLampLight * 0.85f};
                }
                brushes.push_back(b);
            }
    return brushes;
}

std::string Origin(float x, float y, float z)
{
    auto f = [](float v) { return std::to_string(static_cast<int>(v)); };
    return f(x) + " " + f(y) + " " + f(z);
}

}  // namespace

const std::vector<arena_room_t>& Tool_ArenaRooms()
{
    static const std::vector<arena_room_t> rooms = {
        {"west hall", kOpen[0].mins, kOpen[0].maxs},          {"middle room", kOpen[2].mins, kOpen[2].maxs},
        {"east hall", kOpen[5].mins, kOpen[5].maxs},          {"upper west hall", kOpen[9].mins, kOpen[9].maxs},
        {"upper corridor", kOpen[10].mins, kOpen[10].maxs},   {"upper east hall", kOpen[11].mins, kOpen[11].maxs},
    };
    return rooms;
}

const std::vector<arena_waypoint_t>& Tool_ArenaRoute()
{
    // Out along the ground floor to the east hall and back, up the stairway, along the upper
    // floor to the upper east hall and back, and down the stairway again.
    static const std::vector<arena_waypoint_t> route = {
        {-640, 0, 0, "west hall"},       {-288, 0, 0, nullptr},          {-160, 0, 0, "middle room"},
        {-160, 192, 0, "middle room"},   {160, 192, 0, "middle room"},   {160, 0, 0, "middle room"},
        {288, 0, 0, nullptr},            {640, 0, 0, "east hall"},       {288, 0, 0, nullptr},
        {160, 0, 0, "middle room"},      {160, 192, 0, "middle room"},   {-160, 192, 0, "middle room"},
        {-160, 0, 0, "middle room"},     {-288, 0, 0, nullptr},          {-640, 0, 0, "west hall"},
        {-480, 320, 0, "west hall"},     {-864, 320, kUpper, nullptr},   {-864, 200, kUpper, "upper west hall"},
        {-640, 0, kUpper, "upper west hall"}, {-500, 256, kUpper, "upper west hall"},
        {-300, 256, kUpper, "upper corridor"}, {300, 256, kUpper, "upper corridor"},
        {500, 200, kUpper, "upper east hall"}, {540, -100, kUpper, "upper east hall"},
        {500, 200, kUpper, "upper east hall"}, {300, 256, kUpper, "upper corridor"},
        {-300, 256, kUpper, "upper corridor"}, {-500, 256, kUpper, "upper west hall"},
        {-640, 0, kUpper, "upper west hall"}, {-864, 200, kUpper, "upper west hall"},
        {-864, 320, kUpper, nullptr},    {-480, 320, 0, "west hall"},    {-640, 0, 0, "west hall"},
    };
    return route;
}

const std::vector<std::array<float, 3>>& Tool_ArenaLamps()
{
    static const std::vector<std::array<float, 3>> lamps = [] {
        std::vector<std::array<float, 3>> out;
        for (size_t i = 0; i < std::size(kPatches); i++)
            out.push_back({(kPatches[i].x0 + kPatches[i].x1) / 2, (kPatches[i].y0 + kPatches[i].y1) / 2, kLampHeights[i]});
        return out;
    }();
    return lamps;
}

bsp_scene_t Tool_ArenaScene()
{
    bsp_scene_t scene;
    grid_t grid = Carve();
    scene.brushes = Merge(grid);
    // The pool's water, over its steps: a layer over each ring's open square up to the ring's
    // top, the last over the whole pool up to 8 under the rim.
    auto layer = [](const box_t& square, float bottom, float top) {
        return box_t{{square.mins[0], square.mins[1], bottom}, {square.maxs[0], square.maxs[1], top}};
    };
    const float first = kPoolSteps[0].maxs[2], second = kPoolSteps[1].maxs[2];
    for (const box_t& w : {layer(kPoolSteps[0], kPool.mins[2], first), layer(kPoolSteps[1], first, second),
                           layer(kPool, second, kPool.maxs[2] - 8)}) {
        bsp_brush_t water;
        water.mins = w.mins;
        water.maxs = w.maxs;
        water.contents = CONTENTS_WATER;
        water.texture = "dvx/water";
        water.surface_flags = SURF_WARP;
        scene.brushes.push_back(water);
    }
    // The lamps themselves: small boxes of their own bright light under the ceilings.
    for (const auto& lamp : Tool_ArenaLamps()) {
        bsp_brush_t b;
        b.mins = {lamp[0] - 8, lamp[1] - 8, lamp[2]};
        b.maxs = {lamp[0] + 8, lamp[1] + 8, lamp[2] + 16};
        b.texture = "dvx/ceiling";
        b.own_light = true;
        b.light = {255, 245, 220};
        scene.brushes.push_back(b);
    }
    // The lift in the east hall's corner, drawn at the top and lowered to the floor at spawn.
    bsp_brush_t plat;
    plat.mins = {768, 256, kUpper - 16};
    plat.maxs = {896, 384, kUpper};
    plat.texture = "dvx/crate";
    scene.models.push_back({plat});   // *1
    // The gangs' turf: thin markers across the doors of their halls, *2 the east hall's, *3 the
    // upper west hall's from the corridor, *4 and *5 from the stairway: off its side and at its top.
    for (const box_t& door : {box_t{{384, -64, 0}, {400, 64, 128}}, box_t{{-400, 192, kUpper}, {-384, 320, 352}},
                              box_t{{-896, 232, kUpper}, {-808, 256, 352}}, box_t{{-848, 256, kUpper}, {-832, 384, 352}}}) {
        bsp_brush_t turf;
        turf.mins = door.mins;
        turf.maxs = door.maxs;
        turf.texture = "dvx/floor";
        scene.models.push_back({turf});
    }
    scene.lights = {{{kArenaAmbient, kArenaAmbient, kArenaAmbient * 1.05f}, 0}};
    scene.sky = "dvxsky";
    const float u = kUpper + 25, g = 25;
    scene.entities = {
        {{"classname", "worldspawn"}, {"message", "The Arena"}, {"sounds", "2"}},
        {{"classname", "info_player_start"}, {"origin", Origin(-800, -300, g)}, {"angle", "45"}},
        // The first spot, which a lone player takes with far spawns, faces up the stairway.
        {{"classname", "info_player_deathmatch"}, {"origin", Origin(-470, 320, g)}, {"angle", "180"}},
        {{"classname", "info_player_deathmatch"}, {"origin", Origin(-800, -300, g)}, {"angle", "45"}},
        {{"classname", "info_player_deathmatch"}, {"origin", Origin(-440, 200, g)}, {"angle", "180"}},
        {{"classname", "info_player_deathmatch"}, {"origin", Origin(0, -200, g)}, {"angle", "90"}},
        {{"classname", "info_player_deathmatch"}, {"origin", Origin(816, -340, g)}, {"angle", "90"}},
        {{"classname", "info_player_deathmatch"}, {"origin", Origin(-830, -340, u)}, {"angle", "90"}},
        {{"classname", "info_player_deathmatch"}, {"origin", Origin(-100, 300, u)}, {"angle", "0"}},
        {{"classname", "info_player_deathmatch"}, {"origin", Origin(800, -300, u)}, {"angle", "135"}},
        {{"classname", "func_plat"}, {"model", "*1"}, {"height", std::to_string(static_cast<int>(kUpper))}},
        // Weapons under the lamps, ammunition in the corners, armour at the bottom of the pool.
        {{"classname", "weapon_shotgun"}, {"origin", Origin(-640, 0, 16)}},
        {{"classname", "ammo_shells"}, {"origin", Origin(-850, -340, 16)}},
        {{"classname", "ammo_shells"}, {"origin", Origin(850, -340, u - 9)}},
        {{"classname", "weapon_pistol"}, {"origin", Origin(640, 0, 16)}},
        {{"classname", "ammo_bullets"}, {"origin", Origin(850, -340, 16)}},
        {{"classname", "ammo_bullets"}, {"origin", Origin(0, 256, u - 9)}},
        {{"classname", "item_armor_jacket"}, {"origin", Origin(0, 0, -32)}},
        {{"classname", "item_health_lg"}, {"origin", Origin(0, 192, 16)}},
        {{"classname", "item_health_sm"}, {"origin", Origin(-640, -256, u - 9)}},
        {{"classname", "item_health_sm"}, {"origin", Origin(-440, 340, u - 9)}},
        {{"classname", "item_armor_helmet"}, {"origin", Origin(-800, 0, u - 9)}},
        {{"classname", "weapon_shotgun"}, {"origin", Origin(640, 256, u - 9)}},
        {{"classname", "item_health_lg"}, {"origin", Origin(800, 0, u - 9)}},
    };
    for (const auto& lamp : Tool_ArenaLamps())
        scene.entities.push_back({{"classname", "light"}, {"origin", Origin(lamp[0], lamp[1], lamp[2] - 8)}, {"light", "250"}});
    // A gang holds the east hall and another the upper west hall; in death-match they stay only
    // with dm_cast set. Each stands back from its doors, so that a player coming in is warned
    // before he is close, and each has a group and a turf of its own: having touched one gang's
    // door is no trespass in the other's hall.
    // A turf's radius reaches past its gang's line, not into the far end of the hall.
    struct turf_t {
        const char *model, *angle, *group, *radius;   // angle: the way into the hall
    };
    for (const turf_t& t : {turf_t{"*2", "0", "3", "448"}, turf_t{"*3", "180", "4", "640"}, turf_t{"*4", "270", "4", "640"},
                            turf_t{"*5", "180", "4", "640"}})
        scene.entities.push_back({{"classname", "ai_territory"}, {"model", t.model}, {"angle", t.angle},
                                  {"cast_group", t.group}, {"moral", "5"}, {"radius", t.radius}});
    for (bsp_entity_t& e : Tool_FightGangEntities(720, 0, g, 180, 0.4f))
        scene.entities.push_back(e);
    for (bsp_entity_t& e : Tool_FightGangEntities(-620, -180, u, 90, 0.4f, 0.8f)) {
        for (auto& [key, value] : e)
            if (key == "cast_group") value = "4";
        scene.entities.push_back(e);
    }
    return scene;
}
