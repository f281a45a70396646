// The sample game's arena: a player walks its route through every room and back on the built
// map's collision, every room holds a spawn spot, and the floor under each lamp is lit
// brighter than the room's far corner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "common/cmodel.h"
#include "common/common.h"
#include "common/pmove.h"
#include "tests/tools/map_faces.h"
#include "tools/lib/arena_scene.h"

namespace {

constexpr int kPlayerMask = CONTENTS_SOLID | CONTENTS_WINDOW | CONTENTS_PLAYERCLIP | CONTENTS_MONSTER;
edict_t* const kWorld = reinterpret_cast<edict_t*>(0x1000);   // stands for the world entity
constexpr float kFeet = 24;                                    // the origin above the soles

trace_result_t WorldTrace(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end)
{
    trace_result_t t = CM_TraceBox(start, end, mins, maxs, 0, kPlayerMask);
    if (t.fraction < 1 || t.startsolid) t.ent = kWorld;
    return t;
}

int WorldContents(const vec3_t p) { return CM_ContentsAtPoint(p, 0); }

const arena_room_t* RoomAt(float x, float y, float z)
{
    for (const arena_room_t& r : Tool_ArenaRooms())
        if (x > r.mins[0] && x < r.maxs[0] && y > r.mins[1] && y < r.maxs[1] && z >= r.mins[2] && z < r.maxs[2]) return &r;
    return nullptr;
}

// A player walking on the map: turns towards a point and runs until it stands there.
class Walker {
public:
    Walker(float x, float y, float z)
    {
        ctx_.state.move_type = MOVE_NORMAL;
        ctx_.state.gravity = 800;
        origin_[0] = static_cast<int32_t>(x * 8);
        origin_[1] = static_cast<int32_t>(y * 8);
        origin_[2] = static_cast<int32_t>((z + kFeet + 1) * 8);
        ctx_.trace = WorldTrace;
        ctx_.point_contents = WorldContents;
        for (int i = 0; i < 50; i++) Step(0);
    }
    float X() const { return origin_[0] * 0.125f; }
    float Y() const { return origin_[1] * 0.125f; }
    float Feet() const { return origin_[2] * 0.125f - kFeet; }
    bool OnGround() const { return (ctx_.state.flags & MOVEFLAG_ON_GROUND) != 0; }
    // Runs to (x, y) standing on a floor at z; false when ten seconds are not enough.
    bool WalkTo(float x, float y, float z)
    {
        for (int i = 0; i < 625; i++) {
            const float dx = x - X(), dy = y - Y();
            if (std::hypot(dx, dy) < 12 && OnGround() && std::fabs(Feet() - z) < 2) return true;
            ctx_.cmd.angles[1] = static_cast<short>(std::lround(std::atan2(dy, dx) * 180 / M_PI / (360.0 / 65536)));
            Step(std::hypot(dx, dy) < 40 ? 100 : 300);
        }
        return false;
    }

private:
    void Step(short forward)
    {
        ctx_.cmd.msec = 16;
        ctx_.cmd.forwardmove = forward;
        Move_PlayerExtended(&ctx_, origin_, velocity_);
    }
    move_context_t ctx_{};
    int32_t origin_[3]{};
    int32_t velocity_[3]{};
};

class Arena : public ::testing::Test {
protected:
    void SetUp() override
    {
        map_ = Tool_BuildBsp(Tool_ArenaScene());
        ASSERT_FALSE(map_.empty());
        CM_LoadMapFromMemory("maps/arena.bsp", map_.data(), map_.size(), nullptr);
    }
    void TearDown() override { CMod_LoadBrushModel("", 0, nullptr); }
    std::vector<uint8_t> map_;
};

// The route is a closed walk through every room, so it leads from each room to every other;
// the player follows it leg by leg, climbing and coming down the stairway, and stands in the
// room each point names.
TEST_F(Arena, APlayerWalksFromEachRoomToEveryOther)
{
    const std::vector<arena_waypoint_t>& route = Tool_ArenaRoute();
    ASSERT_GT(route.size(), 2u);
    EXPECT_EQ(route.front().x, route.back().x);
    EXPECT_EQ(route.front().y, route.back().y);
    EXPECT_EQ(route.front().z, route.back().z);
    std::set<std::string> visited;
    Walker walker(route[0].x, route[0].y, route[0].z);
    for (size_t i = 0; i < route.size(); i++) {
        const arena_waypoint_t& p = route[i];
        std::ostringstream where;
        where << "point " << i << " (" << p.x << ", " << p.y << ", " << p.z << "), the player at (" << walker.X() << ", "
              << walker.Y() << ", " << walker.Feet() << ")";
        ASSERT_TRUE(walker.WalkTo(p.x, p.y, p.z)) << where.str();
        const arena_room_t* room = RoomAt(walker.X(), walker.Y(), walker.Feet());
        if (p.room) {
            ASSERT_NE(room, nullptr) << where.str();
            EXPECT_STREQ(room->name, p.room) << where.str();
            visited.insert(p.room);
        }
    }
    for (const arena_room_t& room : Tool_ArenaRooms()) EXPECT_EQ(visited.count(room.name), 1u) << room.name;
}

// Every room holds a deathmatch spawn spot standing clear of the walls on its floor.
TEST_F(Arena, EveryRoomHasASpawnSpot)
{
    std::set<std::string> rooms;
    for (const bsp_entity_t& e : Tool_ArenaScene().entities) {
        std::string classname, origin;
        for (const auto& [key, value] : e) {
            if (key == "classname") classname = value;
            if (key == "origin") origin = value;
        }
        if (classname != "info_player_deathmatch") continue;
        float x = 0, y = 0, z = 0;
        ASSERT_EQ(std::sscanf(origin.c_str(), "%f %f %f", &x, &y, &z), 3) << origin;
        Walker walker(x, y, z - kFeet - 1);
        const arena_room_t* room = RoomAt(walker.X(), walker.Y(), walker.Feet());
        ASSERT_NE(room, nullptr) << origin;
        EXPECT_TRUE(walker.OnGround()) << origin;
        EXPECT_NEAR(walker.Feet(), room->mins[2], 1) << origin << ": stands on its room's floor";
        rooms.insert(room->name);
    }
    for (const arena_room_t& room : Tool_ArenaRooms()) EXPECT_EQ(rooms.count(room.name), 1u) << room.name;
}

// The floor face under each lamp carries a brighter light map than the face in the far corner
// of the lamp's room.
TEST_F(Arena, FloorUnderEachLampIsBrighterThanTheFarCorner)
{
    const MapFaces faces(map_);
    // The first light sample's channels of the floor face at height z under (x, y); -1 when none.
    auto floor_light = [&faces](float x, float y, float z) {
        for (const MapFaces::Face& f : faces.faces) {
            const auto corners = faces.Corners(f);
            float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
            bool flat = true;
            for (const auto& c : corners) {
                flat = flat && c[2] == z;
                for (int a = 0; a < 2; a++) lo[a] = std::min(lo[a], c[a]), hi[a] = std::max(hi[a], c[a]);
            }
            if (!flat || f.light_offset < 0 || x <= lo[0] || x >= hi[0] || y <= lo[1] || y >= hi[1]) continue;
            const uint8_t* s = &faces.light_bytes[static_cast<size_t>(f.light_offset)];
            return s[0] + s[1] + s[2];
        }
        return -1;
    };
    const std::vector<std::array<float, 3>>& lamps = Tool_ArenaLamps();
    ASSERT_GE(lamps.size(), Tool_ArenaRooms().size());
    for (const auto& lamp : lamps) {
        SCOPED_TRACE(testing::Message() << "lamp at " << lamp[0] << " " << lamp[1] << " " << lamp[2]);
        const arena_room_t* room = RoomAt(lamp[0], lamp[1], lamp[2]);
        ASSERT_NE(room, nullptr);
        const float z = room->mins[2];
        const int under = floor_light(lamp[0] + 1, lamp[1] + 1, z);
        ASSERT_GT(under, 0);
        // The room's corners a little inside, farthest from the lamp first; the first on the
        // room's floor (a pit or a stairwell may take a corner) counts.
        std::vector<std::array<float, 3>> corners;
        for (float cx : {room->mins[0] + 8, room->maxs[0] - 8})
            for (float cy : {room->mins[1] + 8, room->maxs[1] - 8})
                corners.push_back({cx, cy, std::hypot(cx - lamp[0], cy - lamp[1])});
        std::sort(corners.begin(), corners.end(), [](const auto& a, const auto& b) { return a[2] > b[2]; });
        int corner = -1;
        for (size_t i = 0; i < corners.size() && corner < 0; i++) corner = floor_light(corners[i][0], corners[i][1], z);
        ASSERT_GT(corner, 0);
        EXPECT_GT(under, corner * 2);
    }
}

// The middle room's pool has steps on every side: a player at its bottom walks out onto the room's
// floor to the east, west, north and south without a jump, and walks back in.
TEST_F(Arena, APlayerWalksOutOfThePoolOnEverySide)
{
    constexpr float kBottom = -48;
    const struct {
        float x, y;
    } sides[] = {{160, 0}, {-160, 0}, {0, 180}, {0, -180}};
    for (const auto& side : sides) {
        SCOPED_TRACE(testing::Message() << "to (" << side.x << ", " << side.y << ")");
        Walker walker(0, 0, kBottom);
        ASSERT_LT(walker.Feet(), kBottom + 2);
        EXPECT_TRUE(walker.WalkTo(side.x, side.y, 0)) << "stuck at (" << walker.X() << ", " << walker.Y() << ", "
                                                      << walker.Feet() << ")";
        EXPECT_TRUE(walker.WalkTo(0, 0, kBottom)) << "stuck at (" << walker.X() << ", " << walker.Y() << ", "
                                                  << walker.Feet() << ")";
    }
}

}  // namespace
