// The running characters' choice of target and their steps along the navigation graph: the
// hold order, the leader's come-back order, the step to a node, a jump node's repair, the
// character without a route, a raised plat called through its button, and a lowered one left be.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "game/ai/ai_local.h"
#include "game/ai/ai_nav.h"
#include "game/player/p_cmds.h"
#include "tests/game/game_helpers.h"
#include "tests/game/phys_world.h"
#include "tests/support/paths.h"

using gametest::At;
using gametest::Brush;
using gametest::phys_world;

namespace routetest {
namespace {

const std::string world = "{ \"classname\" \"worldspawn\" }\n";

// A 2048-unit room, its floor at 0; a wall across the middle, and a ledge 128 high east of
// x 330 with a plat (*1) drawn at the ledge's height west of it, when asked.
bsp_scene_t Room(bool wall, bool ledge, float button_z = 20)
{
    bsp_scene_t scene;
    Tool_AddRoom(scene, {-1024, -1024, 0}, {1024, 1024, 512});
    if (wall)
        scene.brushes.push_back(Brush(-16, -1024, 0, 16, 1024, 512));
    if (ledge) {
        scene.brushes.push_back(Brush(330, -1024, 0, 1024, 1024, 128));
        bsp_brush_t plat = Brush(200, -64, 112, 328, 64, 128);
        scene.models.push_back({plat});   // *1
        scene.models.push_back({Brush(100, 70, button_z, 110, 80, button_z + 20)});   // *2 the button
    }
    return scene;
}

struct route_room {
    std::string base = dvxtest::ScratchDir();
    phys_world w;
    edict_t* c = nullptr;        // a thug, facing east
    edict_t* player = nullptr;
    route_room(bool wall, bool ledge, const std::string& extra = "", const char* aipath = "0", float button_z = 20)
        : w(Room(wall, ledge, button_z), {{"maxclients", "1"}, {"deathmatch", "0"}, {"nav_aipath", aipath},
                                          {"basedir", base.c_str()}})
    {
        w.h.Spawn(world + extra, "routeroom");
        c = w.h.Find("cast_thug");
        EXPECT_NE(c, nullptr);
        c->groundentity = g_edicts;
        c->currentmove = c->move_run;
        c->state.angles[1] = 0;
        level.frame_number = 100;   // some way into the level
        level.level_time = level.frame_number * FRAMETIME;
        w.h.engine.log.clear();
    }
    edict_t* Player(float x, float y)
    {
        player = &g_edicts[1];
        player->in_use = 1;
        player->client_record = &game.client_array[0];
        player->classname = const_cast<char*>("player");
        player->health = 100;
        player->solid = ENTSOLID_BOX;
        player->nav_graph = level.nav_graph;
        player->groundentity = g_edicts;
        Vec3_Set(player->mins, -16, -16, -24);
        Vec3_Set(player->maxs, 16, 16, 48);
        Place(player, x, y);
        return player;
    }
    static void Place(edict_t* e, float x, float y, float z = 24)
    {
        Vec3_Set(e->state.origin, x, y, z);
        phys_world::Link(e);
    }
    // A plain point entity.
    edict_t* Point(float x, float y, float z = 24)
    {
        edict_t* p = ED_Alloc();
        p->classname = const_cast<char*>("point");
        Place(p, x, y, z);
        return p;
    }
    int Lines(const std::string& part) const
    {
        int n = 0;
        for (size_t at = 0; (at = w.h.engine.log.find(part, at)) != std::string::npos; at += part.size())
            n++;
        return n;
    }
};

int Node(float x, float y, float z, int flags = 0, int link = -1, const vec3_t jump = nullptr)
{
    const vec3_t p = {x, y, z};
    return NAV_CreateNode(nullptr, p, jump ? jump : p, flags, link, 0);
}

}  // namespace

// Ordered to hold, a follower 150 units from its spot runs back (it needs to be within 140);
// at 100 it stands, and every frame there renews a one-second stand.
TEST(RouteTarget, AHoldingFollowerRunsBackToItsSpotAndStandsThere)
{
    route_room r(false, false, At("cast_thug", 0, 0, 24));
    r.Player(500, 300);
    r.c->leader = r.player;
    r.c->aiflags |= AIFL_HOLD_POSITION;
    r.c->holdpos_ent = r.Point(150, 0);
    AI_FrameRoute(r.c, 16);
    EXPECT_EQ(r.c->currentmove, r.c->move_run);
    EXPECT_NEAR(r.c->state.origin[0], 16, 0.5f);   // a step straight toward the spot
    EXPECT_EQ(r.c->hold_until, 0);

    route_room::Place(r.c, 50, 0);
    for (float now : {10.0f, 10.5f}) {
        level.level_time = now;
        r.c->currentmove = r.c->move_run;
        r.c->state.frame = r.c->move_run->first_frame + 2;
        AI_FrameRoute(r.c, 16);
        EXPECT_EQ(r.c->currentmove, r.c->move_stand) << now;
        EXPECT_EQ(r.c->state.frame, r.c->move_stand->first_frame) << now;
        EXPECT_FLOAT_EQ(r.c->hold_until, now + 1);
        EXPECT_NEAR(r.c->state.origin[0], 50, 0.01f);
    }
}

// The leader's come-back order: at once the follower ignores its enemy and runs to the leader; from
// 5 s on only while more than 256 units away; from 20 s on not at all.
TEST(RouteTarget, TheComeBackOrderBeatsTheEnemyForAWhile)
{
    route_room r(false, false, At("cast_thug", 0, 0, 24) + At("cast_thug", 0, 400, 24, "\"cast_group\" \"2\""));
    edict_t* enemy = r.w.h.Find("cast_thug", r.c);
    ASSERT_NE(enemy, nullptr);
    r.Player(0, -200);
    r.c->leader = r.player;
    r.player->order = 3;
    r.player->order_timestamp = 10;
    aimemory_t* m = AI_NewMemory(r.c, enemy);
    ASSERT_NE(m, nullptr);
    AI_LinkMemory(r.c, m, MEM_LIST_ENEMY);
    struct row_t {
        float since;
        float leader_distance;
        bool to_leader;
    } rows[] = {{0, 200, true}, {6, 200, false}, {6, 300, true}, {21, 300, false}};
    for (const row_t& row : rows) {
        SCOPED_TRACE(std::to_string(row.since) + " " + std::to_string(row.leader_distance));
        level.level_time = 10 + row.since;
        route_room::Place(r.c, 0, 0);
        route_room::Place(r.player, 0, -row.leader_distance);
        r.c->enemy = enemy;
        r.c->last_goal = nullptr;
        r.c->hold_until = 0;
        r.c->combat_hold_until = 0;
        r.c->currentmove = r.c->move_run;
        r.c->state.frame = r.c->move_run->first_frame + 1;
        AI_FrameRoute(r.c, 16);
        EXPECT_EQ(r.c->last_goal == r.player, row.to_leader);
        EXPECT_EQ(r.c->enemy, enemy);   // the enemy is kept, only put off
    }
}

// A node 10 units away with a step of 12 is reached (10 is within 1.2 x 12): the step is exactly 10.
TEST(RouteSteps, ANodeWithinTheStepIsReachedExactly)
{
    route_room r(false, false, At("cast_thug", 0, 0, 24));
    int n = Node(10, 0, 24);
    Node(300, 0, 24);
    edict_t* goal = r.Point(900, 0);
    r.c->nav_next_node = static_cast<int16_t>(n + 1);
    AI_FollowRoute(r.c, goal, 12);
    EXPECT_NEAR(r.c->state.origin[0], 10, 0.01f);
    EXPECT_NEAR(r.c->state.origin[1], 0, 0.01f);
}

// A jump node whose speed is nearly all upward (10 across, 300 up) gets a run-up of 20 across,
// the leap goes up at 300, and the next save of the graph holds the mended node.
TEST(RouteSteps, AJumpWithTooShortARunUpIsMendedAndSaved)
{
    route_room r(false, false, At("cast_thug", 0, 0, 24));
    Node(0, 0, -3000);   // node 0 is no node for a fixed entity
    int land = Node(40, 0, 24, NODE_LAND);
    const vec3_t up = {10, 0, 300};
    int jump = Node(0, 0, 24, NODE_JUMP, land, up);
    edict_t* goal = r.Point(480, 0);
    goal->nav_flags |= 1;   // it stands at the landing node
    goal->nav_last_node = static_cast<int16_t>(land);
    nav_changed = false;
    r.c->nav_next_node = static_cast<int16_t>(jump + 1);
    AI_FollowRoute(r.c, goal, 12);
    const nav_node_t* j = NAV_Node(jump);
    EXPECT_NEAR(std::hypot(j->jump_velocity[0], j->jump_velocity[1]), 20, 0.01f);
    EXPECT_FLOAT_EQ(j->jump_velocity[2], 300);
    EXPECT_TRUE(nav_changed);
    EXPECT_FLOAT_EQ(r.c->velocity[2], 300);
    EXPECT_EQ(r.c->groundentity, nullptr);
    EXPECT_EQ(r.c->nav_next_node, land + 1);

    r.Player(-500, 0);
    PlayerCmd_NavSave_f(r.player);
    NAV_LoadNodes(level.nav_graph, level.mapname);
    ASSERT_EQ(NAV_NodeCount(), 3);
    EXPECT_NEAR(NAV_Node(jump)->jump_velocity[0], 20, 0.01f);
    EXPECT_NEAR(NAV_Node(jump)->jump_velocity[2], 300, 0.01f);
}

// A jump node whose landing lies 100 units higher is climbed: the climber is put at the node and
// rises at 200 without gravity; the dog does not climb and stands for a second instead.
TEST(RouteSteps, AHighLandingIsClimbedExceptByTheDog)
{
    for (bool dog : {false, true}) {
        SCOPED_TRACE(dog);
        route_room r(false, false, At("cast_thug", 4, 0, 25));   // clear of the floor, as a walker stands
        Node(0, 0, -3000);   // node 0 is no node for a fixed entity
        int land = Node(40, 0, 125, NODE_LAND);
        const vec3_t run = {100, 0, 300};
        int jump = Node(0, 0, 25, NODE_JUMP, land, run);
        edict_t* goal = r.Point(480, 0, 125);
        goal->nav_flags |= 1;
        goal->nav_last_node = static_cast<int16_t>(land);
        if (dog)
            r.c->voice_kind = 0;
        r.c->nav_next_node = static_cast<int16_t>(jump + 1);
        AI_FollowRoute(r.c, goal, 12);
        if (dog) {
            EXPECT_EQ(r.c->currentmove, r.c->move_stand);
            EXPECT_FLOAT_EQ(r.c->hold_until, level.level_time + 1);
            EXPECT_EQ(r.c->nav_next_node, 0);
            EXPECT_NEAR(r.c->state.origin[0], 4, 0.01f);
        } else {
            EXPECT_NEAR(r.c->state.origin[0], 0, 0.01f);   // put at the node
            EXPECT_FLOAT_EQ(r.c->velocity[2], 200);
            EXPECT_TRUE(r.c->flags & ENTFLAG_FLY);
            EXPECT_TRUE(r.c->aiflags & 0x20000);   // climbing
            EXPECT_EQ(r.c->nav_next_node, land + 1);
        }
    }
}

// With nav_aipath on, a named character that finds no route says so every frame and chases
// blindly; after 50 such frames (5 while the player can see it) it stands for 2 s.
TEST(RouteSteps, WithoutARouteTheCharacterSaysSoThenRests)
{
    for (int seen : {0, 1}) {
        SCOPED_TRACE(seen);
        route_room r(true, false, At("cast_thug", -300, 0, 24, "\"name\" \"Moe\""), "1");
        r.w.h.engine.visible = seen;
        if (seen)
            r.Player(-600, 0);
        edict_t* goal = r.Point(300, 0);
        const int limit = seen ? 5 : 50;
        for (int frame = 1; frame <= limit + 2; frame++) {
            r.c->currentmove = r.c->move_run;
            AI_FollowRoute(r.c, goal, 16);
            ASSERT_EQ(r.Lines("cast_thug (Moe) has no route to point\n"), frame);
            bool rests = frame == limit + 2;
            ASSERT_EQ(r.c->currentmove == r.c->move_stand, rests) << frame;
            if (rests) {
                EXPECT_FLOAT_EQ(r.c->hold_until, level.level_time + 2);
            }
        }
    }
}

// At the node before a plat's route, with the plat up at the far end: the button next to the
// character (its bottom within 64 of the character's height) calls it, and the character waits
// for it; a button higher up is not used.
TEST(RouteSteps, ARaisedPlatIsCalledThroughTheButtonAtTheCharactersHeight)
{
    struct row_t {
        float button_z;
        bool called;
    } rows[] = {{20, true}, {120, false}};
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.button_z);
        route_room r(false, true,
                     At("cast_thug", 100, 0, 24) +
                         "{ \"classname\" \"func_plat\" \"model\" \"*1\" \"targetname\" \"lift\" \"height\" \"112\" }\n"
                         "{ \"classname\" \"func_button\" \"model\" \"*2\" \"target\" \"lift\" \"angle\" \"90\" \"wait\" \"-1\" }\n",
                     "0", row.button_z);
        edict_t* plat = r.w.h.Find("func_plat");
        edict_t* button = r.w.h.Find("func_button");
        ASSERT_NE(plat, nullptr);
        ASSERT_NE(button, nullptr);
        int before = Node(100, 0, 24);
        int top = Node(300, 0, 152, NODE_LAND);
        int on = Node(264, 0, 40, NODE_PLAT, top);
        NAV_AttachEntity(on, plat);
        nav_routes[before][top] = {static_cast<int16_t>(on), 240};
        nav_routes[on][top] = {static_cast<int16_t>(top), 120};
        edict_t* goal = r.Point(900, 0, 152);
        goal->nav_flags |= 1;   // on the ledge, its node the plat's top
        goal->nav_last_node = static_cast<int16_t>(top);
        r.c->nav_next_node = static_cast<int16_t>(before + 1);
        AI_FollowRoute(r.c, goal, 16);
        EXPECT_EQ(button->mover.state != MOVER_BOTTOM, row.called);
        EXPECT_EQ(r.c->target_ent, plat);
        EXPECT_FLOAT_EQ(r.c->hold_until, level.level_time + 2);
        EXPECT_EQ(r.c->nav_next_node, before + 1);
        // Pressed, the button sends the plat down.
        bool down = false;
        for (int frame = 0; frame < 100 && !down; frame++) {
            r.w.Frames(1);
            down = plat->mover.state == MOVER_BOTTOM;
        }
        EXPECT_EQ(down, row.called);
    }
}

// At the node before a plat's route, with the plat already down at its node and its top flush
// with the floor: the character neither calls it nor waits, and walks on toward its node.
TEST(RouteSteps, APlatDownAtItsNodeIsNeitherCalledNorAwaited)
{
    route_room r(false, true,
                 At("cast_thug", 100, 0, 24) +
                     "{ \"classname\" \"func_plat\" \"model\" \"*1\" \"targetname\" \"lift\" \"height\" \"128\" }\n"
                     "{ \"classname\" \"func_button\" \"model\" \"*2\" \"target\" \"lift\" \"angle\" \"90\" \"wait\" \"1\" }\n");
    edict_t* plat = r.w.h.Find("func_plat");
    edict_t* button = r.w.h.Find("func_button");
    ASSERT_NE(plat, nullptr);
    ASSERT_NE(button, nullptr);
    button->use(button, r.c, r.c);
    for (int frame = 0; frame < 200 && !(plat->mover.state == MOVER_BOTTOM && button->mover.state == MOVER_BOTTOM); frame++)
        r.w.Frames(1);
    ASSERT_EQ(plat->mover.state, MOVER_BOTTOM);
    ASSERT_EQ(button->mover.state, MOVER_BOTTOM);
    int before = Node(100, 0, 24);
    int top = Node(300, 0, 152, NODE_LAND);
    int on = Node(264, 0, 24, NODE_PLAT, top);
    NAV_AttachEntity(on, plat);
    nav_routes[before][top] = {static_cast<int16_t>(on), 240};
    nav_routes[on][top] = {static_cast<int16_t>(top), 120};
    edict_t* goal = r.Point(900, 0, 152);
    goal->nav_flags |= 1;
    goal->nav_last_node = static_cast<int16_t>(top);
    r.c->nav_next_node = static_cast<int16_t>(before + 1);
    AI_FollowRoute(r.c, goal, 16);
    EXPECT_EQ(button->mover.state, MOVER_BOTTOM);   // not pressed again
    EXPECT_EQ(r.c->target_ent, nullptr);
    EXPECT_LT(r.c->hold_until, level.level_time);
    EXPECT_EQ(r.c->nav_next_node, on + 1);
}

}  // namespace routetest
