// The navigation graph in a generated room: the grid, the visible lists of new nodes, the full
// graph's limits, the next hops toward a node, the debug route, the player's trail and the
// sample game's node files.
#include <gtest/gtest.h>

#include <string>

#include "game/ai/ai_local.h"
#include "game/ai/ai_nav.h"
#include "game/g_local.h"
#include "game/ai/ai_services.h"
#include "game/player/p_cmds.h"
#include "shared/byteorder.h"
#include "tests/game/phys_world.h"
#include "tests/support/paths.h"

using gametest::Brush;
using gametest::phys_world;

namespace {

// A 1024-unit room, its floor at 0, with a 64-unit block at x 200..300 when asked; or a taller
// one with a wall at x 150..170 from the south side to y 150 that blocks all sight across it.
// The plat room adds a 128-unit ledge east of x 330 and a plat (*1) drawn flush with its top
// west of it.
bsp_scene_t NavRoom(bool block, bool wall, bool plat)
{
    bsp_scene_t scene;
    Tool_AddRoom(scene, {-512, -512, 0}, {512, 512, wall ? 512.0f : 256.0f});
    if (block)
        scene.brushes.push_back(Brush(200, -512, 0, 300, 512, 64));
    if (wall)
        scene.brushes.push_back(Brush(150, -512, 0, 170, 150, 512));
    if (plat) {
        scene.brushes.push_back(Brush(330, -512, 0, 512, 512, 128));
        scene.models.push_back({Brush(200, -64, 112, 328, 64, 128)});
    }
    return scene;
}

struct nav_room {
    std::string base = dvxtest::ScratchDir();
    phys_world w;
    edict_t* player;
    // The plat room's entities, when given, are spawned into it.
    explicit nav_room(bool block = false, bool wall = false, const std::string& plat_room = "")
        : w(NavRoom(block, wall, !plat_room.empty()), {{"maxclients", "1"}, {"deathmatch", "0"}, {"nav_dynamic", "1"}, {"nav_debug", "1"},
                             {"basedir", base.c_str()}})
    {
        if (!plat_room.empty())
            w.h.Spawn("{ \"classname\" \"worldspawn\" }\n" + plat_room);
        w.Frames(1);
        player = &g_edicts[1];
        player->in_use = 1;
        player->client_record = &game.client_array[0];
        player->classname = const_cast<char*>("player");
        player->movetype = ENTMOVE_PLAYER;
        player->solid = ENTSOLID_BOX;
        Vec3_Set(player->mins, -16, -16, -24);
        Vec3_Set(player->maxs, 16, 16, 48);
        Place(player, -400, 0, 24);
        NAV_EnsurePlayerTrail(player);
        w.h.engine.log.clear();
    }
    // The room's traces take every linked box; a server's walking masks pass players by.
    void Place(edict_t* e, float x, float y, float z) { Vec3_Set(e->state.origin, x, y, z); }
    // One player think at a point, on the floor or in the air.
    void Think(float x, float z = 24, bool ground = true)
    {
        Place(player, x, 0, z);
        player->groundentity = ground ? g_edicts : nullptr;
        NAV_UpdatePlayerTrail(player);
    }
    // A character (or, as a target, a plain box) standing at a point, out of the traces' way.
    edict_t* Body(float x, float y, float z = 24, bool character = true)
    {
        const vec3_t at = {x, y, z};
        edict_t* e = w.Box(ENTMOVE_STEPPER, at, 16, 48);
        e->solid = ENTSOLID_NONE;
        e->eye_height = 20;
        e->health = 100;
        if (character)
            e->server_flags |= SVFLAG_CHARACTER;
        return e;
    }
    int Lines(const std::string& part) const
    {
        int n = 0;
        for (size_t at = 0; (at = w.h.engine.log.find(part, at)) != std::string::npos; at += part.size())
            n++;
        return n;
    }
};

void Node(float x, float y = 0, float z = 24)
{
    const vec3_t p = {x, y, z};
    NAV_CreateNode(nullptr, p, p, 0, -1, 0);
}

// The node at a spot a search answered, -1 for none.
int NodeAt(const float* spot)
{
    for (int i = 0; spot && i < NAV_NodeCount(); i++)
        if (NAV_Node(i)->origin == spot)
            return i;
    return -1;
}

}  // namespace

TEST(NavGraph, GridCellsAreRoundedAndClamped)
{
    struct {
        float c;
        int cell;
    } cases[] = {{4990, 31}, {9000, 31}, {-9000, 0}, {0, 16}, {150, 16}, {160, 17}, {-160, 15}};
    for (const auto& c : cases)
        EXPECT_EQ(NAV_GridCell(c.c), c.cell) << c.c;
}

// A far node sees none; a near one in mid-air links without the walk test, a farther one not.
TEST(NavGraph, NewNodesListTheNodesTheyReach)
{
    nav_room r;
    const vec3_t a = {0, 0, 24}, far = {600, 0, 24}, air = {0, 0, 200}, air_near = {30, 0, 200}, air_far = {100, 0, 200};
    NAV_CreateNode(nullptr, a, a, 0, -1, 0);
    r.w.h.engine.log.clear();
    NAV_CreateNode(nullptr, far, far, 0, -1, 0);
    EXPECT_EQ(r.Lines("none visible\n"), 1);
    EXPECT_EQ(r.Lines("New  node #  2:  0 vis,   1 noroute\n"), 1) << r.w.h.engine.log;
    struct {
        const float* at;
        int vis;
    } cases[] = {{air, 0}, {air_near, 1}, {air_far, 0}};   // the floor node 176 below is no walk
    for (const auto& c : cases) {
        int n = NAV_CreateNode(nullptr, c.at, c.at, 0, -1, 0);
        EXPECT_EQ(NAV_Node(n)->vis_count, c.vis) << n;
    }
}

TEST(NavGraph, ANearlyFullGraphStopsTheTrailAndAFullOneTakesNoNode)
{
    nav_room r;
    for (int i = 0; i < 694; i++) {   // stacked 520 apart: none sees another
        const vec3_t p = {0, 0, 520.0f * static_cast<float>(i)};
        ASSERT_EQ(NAV_CreateNode(nullptr, p, p, 0, -1, 0), i);
    }
    EXPECT_EQ(r.w.h.engine.CvarString("nav_dynamic"), "1");
    EXPECT_EQ(r.Lines("MAX_NODES reached, nav_dynamic disabled.\n"), 0);
    const vec3_t p = {0, 0, -1000};
    NAV_CreateNode(nullptr, p, p, 0, -1, 0);
    EXPECT_EQ(r.Lines("MAX_NODES reached, nav_dynamic disabled.\n"), 1);
    EXPECT_EQ(r.w.h.engine.CvarString("nav_dynamic"), "0");
    r.w.h.engine.Set("nav_dynamic", "1", 0, false);
    while (NAV_NodeCount() < MAX_NODES)
        NAV_CreateNode(nullptr, p, p, 0, -1, 0);
    EXPECT_EQ(NAV_CreateNode(nullptr, p, p, 0, -1, 0), -1);
    EXPECT_EQ(r.Lines("MAX_NODES reached, unable to create node\n"), 1);
}

// Toward a node 390 units off the walker goes straight; 410 off it takes the route.
TEST(NavRoutes, ANearNodeIsReachedDirectlyAFarOneByTheRoute)
{
    for (float x : {390.0f, 410.0f}) {
        SCOPED_TRACE(x);
        nav_room r;
        const vec3_t start = {-200, 0, 24};
        edict_t* walker = r.w.Box(ENTMOVE_STEPPER, start, 16, 48);
        walker->solid = ENTSOLID_NONE;
        for (float nx : {-200.0f, -70.0f, 60.0f, -200.0f + x})   // a chain, each in the next one's cells
            Node(nx);
        ASSERT_GE(NAV_Route(0, 3)->next_node, 0);
        nav_route_t route{};
        int answer = NAV_RouteNextNode(walker, nullptr, NAV_Node(3), 1, 1, 1, &route);
        EXPECT_EQ(answer, x < 400 ? 2 : 1);
        EXPECT_EQ(route.next_node, x < 400 ? -1 : 3);   // the route's farthest node in sight
        if (x < 400) {
            EXPECT_EQ(route.route_dist, 390);
        }
    }
}

TEST(NavRoutes, ShowPathTellsThePlayerTheRouteLength)
{
    nav_room r(true);
    r.Place(r.player, -400, 0, 24);
    for (float x = -400; x <= 120; x += 130)
        Node(x);
    r.w.h.engine.args = {"nav_showpath"};
    r.w.h.api->client_command(r.player);   // the marker where the player stands
    ASSERT_NE(nav_debug_marker, nullptr);
    r.Place(r.player, 120, 0, 24);
    r.w.h.engine.log.clear();
    NAV_Debug_DrawPath(r.player, nav_debug_marker);
    EXPECT_EQ(r.Lines("Path distance = "), 1) << r.w.h.engine.log;
    r.w.h.api->client_command(r.player);   // off again
}

TEST(NavTrail, WalkingCrouchingAndJumpingDropTheirNodes)
{
    nav_room r(true);
    for (float x = -400; x <= -100; x += 20)
        r.Think(x);
    EXPECT_GE(r.Lines("New  node #"), 3) << r.w.h.engine.log;
    const nav_node_t* first = NAV_Node(1);
    ASSERT_NE(first, nullptr);
    EXPECT_LT(first->origin[0], -260);   // where the player stood a think earlier, within reach
    r.player->maxs[2] = 4;
    for (float x = -80; x <= 60; x += 20)
        r.Think(x);
    r.player->maxs[2] = 48;
    r.Think(80);
    EXPECT_GE(r.Lines(" (ducking) node #"), 2) << r.w.h.engine.log;
    // Up onto the block: a landing node, the take-off's jump node, and the pair back.
    r.Think(150, 60, false);
    r.Think(250, 88);
    EXPECT_EQ(r.Lines("LAND node #"), 2) << r.w.h.engine.log;
    EXPECT_EQ(r.Lines("JUMP node #"), 2) << r.w.h.engine.log;
}

TEST(NavTrail, RidingAMoverDropsNoNodes)
{
    nav_room r;
    r.Think(-400);
    int nodes = NAV_NodeCount();
    const vec3_t under = {0, 0, -100};
    edict_t* lift = r.w.Box(ENTMOVE_PUSHER, under, 16, 8);
    lift->use = [](edict_t*, edict_t*, edict_t*) {};
    Vec3_Set(lift->velocity, 100, 0, 0);
    for (float x = -380; x <= 200; x += 20) {
        r.Place(r.player, x, 0, 24);
        r.player->groundentity = lift;
        NAV_UpdatePlayerTrail(r.player);
    }
    EXPECT_EQ(NAV_NodeCount(), nodes);
}

// Up a plat from the floor to the ledge: the player steps on at x 264, rides up and steps off
// onto the ledge, either once the plat has stopped at the top or while it is still braking the
// last units up to it. Either way the ride leaves a plat node where it began, riding the plat
// and linked to a landing node where the player stepped off, and no plain node up there.
TEST(NavTrail, ARideUpAPlatLeavesAPlatNodeWhereItBeganAndALandingNodeWhereTheRiderStepsOff)
{
    struct row_t {
        const char* name;
        bool before_the_top;   // steps off while the plat still moves
    } rows[] = {{"after it stops", false}, {"while it brakes", true}};
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        nav_room r(false, false, "{ \"classname\" \"func_plat\" \"model\" \"*1\" \"height\" \"128\" }\n");
        edict_t* plat = r.w.h.Find("func_plat");
        ASSERT_NE(plat, nullptr);
        ASSERT_EQ(plat->mover.state, MOVER_BOTTOM);
        for (float x = -400; x <= 260; x += 20)
            r.Think(x);
        r.Think(264, 24.125f);
        edict_t* trigger = nullptr;
        for (int n = 1; n < g_export.num_edicts && !trigger; n++)
            if (g_edicts[n].in_use && g_edicts[n].solid == ENTSOLID_TRIGGER && g_edicts[n].enemy == plat)
                trigger = &g_edicts[n];
        ASSERT_NE(trigger, nullptr);
        r.player->health = 100;
        trigger->touch(trigger, r.player, nullptr, nullptr);
        const int before = NAV_NodeCount();
        // The player's think after a frame: an eighth above the plat's top as his movement keeps
        // him, and linked so that the plat carries him.
        auto ride = [&] {
            r.Place(r.player, 264, 0, plat->state.origin[2] + 128 + 24.125f);
            phys_world::Link(r.player);
            r.player->groundentity = plat;   // as the player's own movement finds it
            r.player->ground_link_count = plat->link_count;
            NAV_UpdatePlayerTrail(r.player);
        };
        auto off = [&] {   // on the ledge, a step east of the plat
            phys_world::Unlink(r.player);
            r.Place(r.player, 345, 0, 152.125f);
            r.player->groundentity = g_edicts;
            NAV_UpdatePlayerTrail(r.player);
        };
        bool stepped = false;
        for (int frame = 0; frame < 200 && plat->mover.state != MOVER_TOP; frame++) {
            r.w.Frames(1);
            bool moving = plat->velocity[2] != 0;
            if (row.before_the_top && moving && plat->state.origin[2] > -8) {
                stepped = true;   // the ledge is within a step of his feet
                off();
            } else if (!stepped) {
                ride();
            } else {
                off();
            }
        }
        ASSERT_EQ(plat->mover.state, MOVER_TOP);
        ASSERT_EQ(stepped, row.before_the_top);
        for (int i = 0; i < 3; i++) {
            r.w.Frames(1);
            stepped ? off() : ride();
        }
        off();
        const vec3_t boarded = {264, 0, 24.125f};
        const vec3_t landed = {row.before_the_top ? 345.0f : 264.0f, 0, 152.125f};
        // The ride's two nodes, and nothing else since it began.
        ASSERT_EQ(NAV_NodeCount(), before + 2) << r.w.h.engine.log;
        const int land_node = before, plat_node = before + 1;
        const nav_node_t* on = NAV_Node(plat_node);
        const nav_node_t* land = NAV_Node(land_node);
        EXPECT_EQ(land->flags, NODE_LAND);
        EXPECT_EQ(on->flags, NODE_PLAT);
        for (int i = 0; i < 3; i++) {
            EXPECT_FLOAT_EQ(on->origin[i], boarded[i]) << i;
            EXPECT_FLOAT_EQ(land->origin[i], landed[i]) << i;
        }
        EXPECT_EQ(on->link, land_node);
        EXPECT_EQ(on->attached, plat);
        EXPECT_EQ(plat->nav_node_index, land_node);
        EXPECT_EQ(NAV_Trail(r.player)->current, land_node);
    }
}

// Spot nodes lie as a walking player leaves them, a little above the floor, so a box fits.
void SpotNode(float x, float y) { Node(x, y, 25); }

// Behind the wall from the target at (280, 0): node 2 (100, 300) sees past the wall's end, nodes
// 0 (0, 60) and 1 (0, 300) do not; node 3 (250, 200) stands near the target. A thrower skips nodes
// far below a target up in the air.
TEST(NavSpots, AnAttackSpotSeesTheTarget)
{
    struct {
        const char* what;
        float cx, cy, tz;
        int near, aiflags, spot;
    } cases[] = {
        {"from behind the wall", 0, 60, 24, 0, 0, 2},
        {"near: the target 286 away", 0, 60, 24, 1, 0, -1},
        {"near: the target 222 away", 250, 220, 24, 1, 0, 3},
        {"a thrower, the target 265 above the nodes", 0, 60, 290, 0, 0x80, -1},
        {"a gunman, the target 265 above the nodes", 0, 60, 290, 0, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        nav_room r(false, true);
        for (auto [x, y] : {std::pair{0.0f, 60.0f}, {0.0f, 300.0f}, {100.0f, 300.0f}, {250.0f, 200.0f}})
            SpotNode(x, y);
        edict_t* me = r.Body(c.cx, c.cy);
        me->aiflags = c.aiflags;
        edict_t* target = r.Body(280, 0, c.tz, false);
        const float* spot = NAV_FindAttackSpot(me, target, c.near);
        EXPECT_EQ(NodeAt(spot), c.spot);
        EXPECT_EQ(me->cover_ent, c.near && c.spot < 0 ? nullptr : target);
        EXPECT_EQ(me->cover_search_time, level.level_time);
        EXPECT_EQ(NAV_FindAttackSpot(me, target, c.near), nullptr);   // once a frame
        if (spot) {
            Vec3_Copy(spot, me->state.origin);
            EXPECT_TRUE(AI_CanSee(me, target, 1));
        }
    }
}

// The enemy at (250, 0) beyond the wall; the character at node 0 (-60, 0), 310 from it. Node 3
// (130, 0) is hidden but 120 from the enemy; node 1 (60, 0) is 190 from it, node 2 (-300, 0) 550.
TEST(NavSpots, AHideSpotIsHiddenAndKeepsOffTheEnemy)
{
    struct {
        int mode, spot;
    } cases[] = {{1, 1}, {-1, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        nav_room r(false, true);
        for (float x : {-60.0f, 60.0f, -300.0f, 130.0f})
            SpotNode(x, 0);
        edict_t* me = r.Body(-60, 0);
        me->cast_group = 1;
        edict_t* enemy = r.Body(250, 0);
        float away = Vec3_Distance(me->state.origin, enemy->state.origin);
        const float* spot = NAV_FindHideSpot(me, enemy, c.mode);
        ASSERT_EQ(NodeAt(spot), c.spot);
        float de = Vec3_Distance(spot, enemy->state.origin);
        EXPECT_GE(de, 128);
        EXPECT_TRUE(c.mode == 1 ? de <= away - 48 : de >= away + 48) << de;
        EXPECT_EQ(me->cover_ent, enemy);
        EXPECT_EQ(me->maxs[2], 24);   // the crouch of the search undone
        vec3_t keep;
        Vec3_Copy(me->state.origin, keep);
        Vec3_Copy(spot, me->state.origin);
        me->eye_height = 0;
        EXPECT_FALSE(AI_CanSee(enemy, me, 0));
        Vec3_Copy(keep, me->state.origin);
        me->eye_height = 20;
        // Once a frame, and not again within 1 s.
        float searched = me->hide_search_time;
        EXPECT_EQ(searched, level.level_time);
        for (int frames : {0, 1, 8}) {
            r.w.Frames(frames);
            NAV_FindHideSpot(me, enemy, c.mode);
            EXPECT_EQ(me->hide_search_time, searched) << frames;
        }
        r.w.Frames(1);
        NAV_FindHideSpot(me, enemy, c.mode);
        EXPECT_GT(me->hide_search_time, searched);
    }
}

// A chain of routes toward the last node counts its hops; a loop stops at the bound.
TEST(NavSpots, RouteHopsAreCountedAndALoopStops)
{
    nav_room r;
    for (int i = 0; i < 10; i++)
        Node(-450 + 100 * static_cast<float>(i));
    for (int i = 0; i < 9; i++)
        nav_routes[i][9] = {static_cast<int16_t>(i + 1), 100};
    nav_routes[9][9] = {-1, 0};
    struct {
        int first, hops;
    } cases[] = {{2, 8}, {1, 9}, {9, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(NAV_RouteHops(c.first, 9, 9), c.hops) << c.first;
    nav_routes[5][9] = {4, 100};   // 4 -> 5 -> 4 ...
    EXPECT_EQ(NAV_RouteHops(2, 9, 20), 20);
}

// The sample game's node files as its build wrote them: every visible slot past a node's list
// holds no node (-1), and each graph loads whole.
TEST(NavFiles, TheSampleGamesNodeFilesLeaveUnusedVisibleSlotsEmptyAndLoad)
{
    struct row_t {
        const char* map;
        int nodes;
    } rows[] = {{"bar_jx1", 6}, {"fear", 3}};
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.map);
        std::string file = dvxtest::ReadFile(dvxtest::BinDir() + "/../sample/main/navdata/" + r.map + ".nav");
        ASSERT_GE(file.size(), 6u) << "(made by dvx_mksample)";
        const byte* data = reinterpret_cast<const byte*>(file.data());
        ASSERT_EQ(LE_ReadS32(data), 4);
        ASSERT_EQ(LE_ReadS16(data + 4), r.nodes);
        const size_t record = 68 + static_cast<size_t>(r.nodes + 1) / 2;
        ASSERT_EQ(file.size(), 6 + record * static_cast<size_t>(r.nodes));
        for (int i = 0; i < r.nodes; i++) {
            const byte* node = data + 6 + record * static_cast<size_t>(i);
            int listed = LE_ReadS16(node + 66);
            ASSERT_GE(listed, 1);
            for (int k = listed; k < NAV_VIS; k++)
                EXPECT_EQ(LE_ReadS16(node + 36 + 2 * k), -1) << "node " << i << ", slot " << k;
        }
        nav_room room;
        std::string why;
        EXPECT_TRUE(NAV_ReadNodeBytes(data, file.size(), &why)) << why;
        EXPECT_EQ(NAV_NodeCount(), r.nodes);
    }
}
