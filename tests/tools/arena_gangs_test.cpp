// The arena's two gangs: no spawn spot lies in the sight of a gang member at its post, and each
// gang's turf markers sit across the doors of its hall, so that a player coming in is inside
// the turf, farther than close range from every member and near enough to be warned, while the
// far end of the hall lies beyond the turf.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/cmodel.h"
#include "common/common.h"
#include "tools/lib/arena_scene.h"

namespace {

constexpr int kSightMask = CONTENTS_SOLID | CONTENTS_WINDOW;
constexpr float kCloseRange = 200, kWarnRange = 800;

struct point_t {
    float x = 0, y = 0, z = 0;
};

std::string Key(const bsp_entity_t& e, const char* key)
{
    for (const auto& [k, v] : e)
        if (k == key) return v;
    return "";
}

point_t Origin(const bsp_entity_t& e)
{
    point_t p;
    EXPECT_EQ(std::sscanf(Key(e, "origin").c_str(), "%f %f %f", &p.x, &p.y, &p.z), 3);
    return p;
}

float Distance(const point_t& a, const point_t& b) { return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z)); }

bool Blocked(const point_t& a, const point_t& b)
{
    vec3_t start = {a.x, a.y, a.z}, end = {b.x, b.y, b.z}, zero = {0, 0, 0};
    return CM_TraceBox(start, end, zero, zero, 0, kSightMask).fraction < 1;
}

class ArenaGangs : public ::testing::Test {
protected:
    void SetUp() override
    {
        scene_ = Tool_ArenaScene();
        map_ = Tool_BuildBsp(scene_);
        ASSERT_FALSE(map_.empty());
        CM_LoadMapFromMemory("maps/arena.bsp", map_.data(), map_.size(), nullptr);
        for (const bsp_entity_t& e : scene_.entities) {
            const std::string classname = Key(e, "classname");
            if (classname.rfind("cast_", 0) == 0) members_[Key(e, "cast_group")].push_back(Origin(e));
            if (classname == "info_player_deathmatch") spots_.push_back(Origin(e));
        }
    }
    void TearDown() override { CMod_LoadBrushModel("", 0, nullptr); }
    bsp_scene_t scene_;
    std::vector<uint8_t> map_;
    std::map<std::string, std::vector<point_t>> members_;   // by group
    std::vector<point_t> spots_;
};

// From a member's eyes to a player's head, eyes and waist at each spot, the walls stand between.
TEST_F(ArenaGangs, NoSpawnSpotIsInSightOfAGangMember)
{
    ASSERT_EQ(members_.size(), 2u) << "two gangs of groups of their own";
    ASSERT_GE(spots_.size(), 6u);
    for (const auto& [group, gang] : members_)
        for (const point_t& m : gang)
            for (const point_t& s : spots_)
                for (float eye : {8.0f, 24.0f})
                    for (float part : {-8.0f, 8.0f, 28.0f}) {
                        point_t from = m, to = s;
                        from.z += eye;
                        to.z += part;
                        EXPECT_TRUE(Blocked(from, to)) << "group " << group << " member at (" << m.x << ", " << m.y << ", "
                                                       << m.z << ") sees the spot (" << s.x << ", " << s.y << ", " << s.z << ")";
                    }
}

TEST_F(ArenaGangs, ADoorsTurfWarnsAtTheDoorAndReachesPastTheGang)
{
    int markers = 0;
    for (const bsp_entity_t& e : scene_.entities) {
        if (Key(e, "classname") != "ai_territory") continue;
        markers++;
        const std::string group = Key(e, "cast_group");
        ASSERT_EQ(members_.count(group), 1u) << "a turf of a gang of the arena: " << group;
        const std::vector<point_t>& gang = members_[group];
        const int model = std::stoi(Key(e, "model").substr(1));
        ASSERT_GE(model, 1);
        ASSERT_LE(static_cast<size_t>(model), scene_.models.size());
        const bsp_brush_t& b = scene_.models[model - 1][0];
        const point_t centre = {(b.mins[0] + b.maxs[0]) / 2, (b.mins[1] + b.maxs[1]) / 2, (b.mins[2] + b.maxs[2]) / 2};
        const float radius = std::stof(Key(e, "radius"));
        const float yaw = std::stof(Key(e, "angle")) * static_cast<float>(M_PI) / 180;
        SCOPED_TRACE("turf " + Key(e, "model") + " of group " + group);
        EXPECT_GT(std::stoi(Key(e, "moral")), 2) << "a turf its gang defends";
        // A player's origin one step inside, standing on the floor.
        const point_t inside = {centre.x + 40 * std::cos(yaw), centre.y + 40 * std::sin(yaw), b.mins[2] + 25};
        EXPECT_LT(Distance(inside, centre), radius);
        float nearest = 1e9f;
        for (const point_t& m : gang) {
            nearest = std::min(nearest, Distance(inside, m));
            // Walking up to a member is no trespass by depth: the members stand inside the turf.
            EXPECT_LT(Distance(m, centre), radius) << "(" << m.x << ", " << m.y << ")";
        }
        EXPECT_GT(nearest, kCloseRange + 64) << "a step in is not yet close range";
        EXPECT_LT(nearest, kWarnRange) << "the gang warns a player at its door";
        // Somewhere in the hall lies beyond the turf: its far corners.
        float farthest = 0;
        for (const arena_room_t& r : Tool_ArenaRooms())
            if (inside.x > r.mins[0] && inside.x < r.maxs[0] && inside.y > r.mins[1] && inside.y < r.maxs[1] &&
                inside.z > r.mins[2] && inside.z < r.maxs[2])
                for (float x : {r.mins[0] + 16, r.maxs[0] - 16})
                    for (float y : {r.mins[1] + 16, r.maxs[1] - 16}) farthest = std::max(farthest, Distance({x, y, inside.z}, centre));
        EXPECT_GT(farthest, radius) << "deep in the hall a player trespasses";
    }
    EXPECT_EQ(markers, 4);
}

}  // namespace
