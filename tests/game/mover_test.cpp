// Brush movers in generated rooms: constant-speed and accelerated moves that land exactly on
// their ends, doors with lips, teams and blockers, plats and their triggers, trains across
// teleport corners, buttons with the nodes they leave, and the activate key with its radius,
// locks and key items.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "game/ai/ai_services.h"
#include "game/player/p_services.h"
#include "game/world/w_services.h"
#include "tests/game/game_helpers.h"
#include "tests/game/phys_world.h"

using gametest::Brush;
using gametest::phys_world;

namespace {

// Room inside -512..512 x -512..512 x 0..256; the floor's top is z = 0. Each model is given by
// the box the collision model reports for it, which pads the brush by 1 on every side.
bsp_scene_t MoverRoom(const std::vector<bsp_brush_t>& models) { return gametest::BrushModelRoom(models); }

// The x (or z) position of an entity after each of n frames, as deltas from the frame before.
std::vector<float> Steps(phys_world& w, edict_t* e, int axis, int n)
{
    std::vector<float> out;
    for (int i = 0; i < n; i++) {
        // Reading the position around a single frame keeps a frame without movement in the list as
        // 0, so the callers can check the late start and the rest at the end as well as the ride.
        float before = e->state.origin[axis];
        w.Frames(1);
        out.push_back(e->state.origin[axis] - before);
    }
    return out;
}

// Finds a mover's touch box by its link, not its class name. Entity 0 is the world, so the scan
// starts at 1 and returns the first trigger-solid entity whose owner or enemy is the mover. It
// returns null when there is none, so callers assert the result before they call its touch.
edict_t* FindTrigger(edict_t* owner)
{
    for (int n = 1; n < g_export.num_edicts; n++) {
        edict_t* e = &g_edicts[n];
        if (e->in_use && e->solid == ENTSOLID_TRIGGER && (e->owner == owner || e->enemy == owner))
            return e;
    }
    return nullptr;
}

// A player standing at a point, looking along a yaw.
edict_t* Player(float x, float y, float yaw)
{
    // Takes entity 1 and the first client record directly, with no connect step. There is one such
    // player per world, and a second call would set up the same entity again. The callers place
    // him after SpawnMap.
    edict_t* p = &g_edicts[1];
    p->in_use = 1;
    p->client_record = &game.client_array[0];
    p->health = 100;
    p->movetype = ENTMOVE_PLAYER;
    p->solid = ENTSOLID_BOX;
    p->eye_height = 22;
    // The box reaches 24 below the origin, so 24.125 puts the feet an eighth of a unit above the
    // floor at z = 0 and the player does not start inside it.
    Vec3_Set(p->state.origin, x, y, 24.125f);
    Vec3_Set(p->mins, -16, -16, -24);
    Vec3_Set(p->maxs, 16, 16, 32);
    // The yaw is written to both copies of the view angles, so code that reads either one finds
    // the player looking the same way.
    Vec3_Set(p->client_record->ps.viewangles, 0, yaw, 0);
    Vec3_Set(p->client_record->view_angles, 0, yaw, 0);
    // Linking comes last because it files the entity under the bounds it has at that moment.
    // Origin and box must be set before it.
    phys_world::Link(p);
    return p;
}

void Command(phys_world& w, edict_t* player, const char* word)
{
    // client_command is passed just the player, so the word has to be in the fake engine's
    // argument list before the call. The list is replaced, which leaves no arguments from an
    // earlier command.
    w.h.engine.args = {word};
    w.h.api->client_command(player);
}

void SpawnMap(phys_world& w, const std::string& entities)
{
    // The world has to come first to be entity 0. Models "*1", "*2" and so on in the entity text
    // stand for the brushes given to MoverRoom, in the same order.
    w.h.Spawn("{ \"classname\" \"worldspawn\" }\n" + entities);
}

// Tells whether the entity has played the sound at some point since the list was last cleared, not
// when or how often. Sounds are recorded by index, so the index is turned back into a name for the
// comparison.
bool PlayedOn(const gametest::fake_engine& e, const edict_t* ent, const std::string& sound)
{
    for (const auto& s : e.entity_sounds)
        if (s.ent == ent && e.SoundName(s.sound) == sound)
            return true;
    return false;
}

}  // namespace

TEST(MoverCore, ConstantSpeedDoorEndsWithTheDistanceLeft)
{
    // 72 deep along +x with the default lip of 8: a 64-unit move.
    phys_world w(MoverRoom({Brush(0, -32, 0, 72, 32, 96)}));
    SpawnMap(w, "{ \"classname\" \"func_door\" \"model\" \"*1\" \"targetname\" \"d\" }\n");
    edict_t* door = w.h.Find("func_door");
    ASSERT_NE(door, nullptr);
    w.Frames(2);
    EXPECT_FLOAT_EQ(door->mover.speed, 100.0f);
    door->use(door, nullptr, nullptr);
    // Used outside its own frame it starts one frame later, then 6 frames of 10 and one of 4.
    std::vector<float> steps = Steps(w, door, 0, 9);
    // At ten frames a second, speed 100 is 10 units a frame: 6 * 10 + 4 = 64. The 0 in front is
    // the start delay, and the 0 at the end shows that the door rests and does not run past its
    // end.
    const std::vector<float> expected = {0, 10, 10, 10, 10, 10, 10, 4, 0};
    ASSERT_EQ(steps.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++)
        EXPECT_FLOAT_EQ(steps[i], expected[i]) << "frame " << i;
    EXPECT_FLOAT_EQ(door->state.origin[0], 64.0f);
    EXPECT_EQ(door->mover.state, MOVER_TOP);
}

TEST(MoverCore, AcceleratedPlatCannotReachFullSpeedOnAShortMove)
{
    // A 30-unit plat: speed 20, accel and decel 5 per frame.
    phys_world w(MoverRoom({Brush(-64, -64, 0, 64, 64, 16)}));
    // The keys are ten times the values per frame: 50 here gives the 5 a frame that the steps
    // below show.
    SpawnMap(w, "{ \"classname\" \"func_plat\" \"model\" \"*1\" \"height\" \"30\" \"accel\" \"50\" \"decel\" \"50\" }\n");
    edict_t* plat = w.h.Find("func_plat");
    ASSERT_NE(plat, nullptr);
    EXPECT_FLOAT_EQ(plat->state.origin[2], -30.0f);   // rests at the bottom
    edict_t* trigger = FindTrigger(plat);
    ASSERT_NE(trigger, nullptr);
    edict_t* rider = Player(300, 0, 0);   // clear of the plat's way
    trigger->touch(trigger, rider, nullptr, nullptr);
    // The state changes within the touch itself, before a frame has run. The movement starts a
    // frame later, which is the leading 0 in the steps.
    EXPECT_EQ(plat->mover.state, MOVER_UP);
    std::vector<float> steps = Steps(w, plat, 2, 6);
    // Reaching 20 and braking from it would take 20 * (20 / 5 + 1) / 2 = 50 units each way, far
    // more than 30. The top speed is therefore solved from the distance: (sqrt(4 + 8 * 0.4 * 30) -
    // 2) / 0.8 = 10, where 0.4 is (5 + 5) / (5 * 5). Braking from 10 takes 10 * (10 / 5 + 1) / 2 =
    // 15.
    EXPECT_FLOAT_EQ(plat->mover.top_speed, 10.0f);
    EXPECT_FLOAT_EQ(plat->mover.brake_distance, 15.0f);
    // 5 + 10 + 10 + 5 = 30. After the first two steps exactly the brake distance of 15 is left, so
    // one more frame runs at full speed before the slowing begins.
    const std::vector<float> expected = {0, 5, 10, 10, 5, 0};
    for (size_t i = 0; i < expected.size(); i++)
        EXPECT_NEAR(steps[i], expected[i], 1e-4f) << "frame " << i;
    EXPECT_FLOAT_EQ(plat->state.origin[2], 0.0f);
    EXPECT_EQ(plat->mover.state, MOVER_TOP);
}

TEST(Doors, LipAndStartOpenPlaceTheTwoEnds)
{
    struct row_t {
        const char* keys;
        float rest_x, open_x;
    } rows[] = {
        {"", 0, 56},                         // 64 deep, lip 8: opens 56
        {"\"lip\" \"16\"", 0, 48},
        {"\"spawnflags\" \"1\"", 56, 0},     // rests open; its first use closes it
        {"\"angle\" \"180\"", 0, -56},
    };
    for (const row_t& r : rows) {
        phys_world w(MoverRoom({Brush(0, -32, 0, 64, 32, 96)}));
        SpawnMap(w, std::string("{ \"classname\" \"func_door\" \"model\" \"*1\" \"targetname\" \"d\" ") + r.keys + " }\n");
        edict_t* door = w.h.Find("func_door");
        ASSERT_NE(door, nullptr) << r.keys;
        // Read before a frame has run: the spawn alone must put the door on its resting end,
        // including the one that starts open at 56.
        EXPECT_FLOAT_EQ(door->state.origin[0], r.rest_x) << r.keys;
        door->use(door, nullptr, nullptr);
        // 56 units at 10 a frame take six frames plus one to start. The rest of the 20 show that
        // the door holds its open end.
        w.Frames(20);
        EXPECT_NEAR(door->state.origin[0], r.open_x, 1e-3f) << r.keys;
    }
}

TEST(Doors, TeamLeavesOfTwoLengthsArriveTogether)
{
    // Leaves of 64 and 128 units (plus the lip of 8), one team; the master has speed 100.
    phys_world w(MoverRoom({Brush(0, 0, 0, 72, 32, 96), Brush(0, -200, 0, 136, -168, 96)}));
    // The leaves lie apart in y, so they slide along x without meeting. The first one in the text
    // is the first that Find returns, and it acts as the team's master.
    SpawnMap(w, "{ \"classname\" \"func_door\" \"model\" \"*1\" \"team\" \"pair\" \"targetname\" \"d\" }\n"
              "{ \"classname\" \"func_door\" \"model\" \"*2\" \"team\" \"pair\" \"targetname\" \"d\" }\n");
    edict_t* near_leaf = w.h.Find("func_door");
    edict_t* far_leaf = w.h.Find("func_door", near_leaf);
    ASSERT_NE(far_leaf, nullptr);
    w.Frames(2);
    // 64 units at 100 take 0.64 s. To cover 128 units in the same time the far leaf needs 200, and
    // its accel is scaled by the same factor of 2.
    EXPECT_FLOAT_EQ(near_leaf->mover.speed, 100.0f);
    EXPECT_FLOAT_EQ(far_leaf->mover.speed, 200.0f);
    EXPECT_FLOAT_EQ(far_leaf->mover.accel, 200.0f);
    // Just the master is used. The far leaf has to be started through the team, although it
    // carries the same targetname.
    near_leaf->use(near_leaf, nullptr, nullptr);
    // -1 stands for not arrived yet. The loop stores the first frame in which each leaf is at the
    // top and leaves it alone after that.
    int near_done = -1, far_done = -1;
    for (int f = 0; f < 20; f++) {
        w.Frames(1);
        if (near_done < 0 && near_leaf->mover.state == MOVER_TOP)
            near_done = f;
        if (far_done < 0 && far_leaf->mover.state == MOVER_TOP)
            far_done = f;
    }
    // Without this check two leaves that never arrived would pass the next line, as -1 equals -1.
    EXPECT_GE(near_done, 0);
    EXPECT_EQ(near_done, far_done);
    EXPECT_NEAR(near_leaf->state.origin[0], 64.0f, 1e-3f);
    EXPECT_NEAR(far_leaf->state.origin[0], 128.0f, 1e-3f);
}

TEST(Doors, TeamLeafThatTravelsNothingLeavesTheSpeedsFinite)
{
    // The second leaf is only as deep as its lip: it travels 0 units.
    phys_world w(MoverRoom({Brush(0, 0, 0, 72, 32, 96), Brush(0, -200, 0, 8, -168, 96)}));
    // The second brush is 8 deep and the default lip is 8, so 8 - 8 leaves no travel. The first
    // leaf still has its 64 units.
    SpawnMap(w, "{ \"classname\" \"func_door\" \"model\" \"*1\" \"team\" \"pair\" \"targetname\" \"d\" }\n"
              "{ \"classname\" \"func_door\" \"model\" \"*2\" \"team\" \"pair\" \"targetname\" \"d\" }\n");
    edict_t* leaf = w.h.Find("func_door");
    edict_t* flat = w.h.Find("func_door", leaf);
    w.Frames(2);
    EXPECT_FLOAT_EQ(leaf->mover.speed, 100.0f);
    EXPECT_FLOAT_EQ(flat->mover.speed, 100.0f);
    // Team speeds come from ratios of distance and time, where a travel of 0 can end up as a
    // divisor. Infinity and NaN both fail isfinite.
    EXPECT_TRUE(std::isfinite(flat->mover.accel));
    leaf->use(leaf, nullptr, nullptr);
    w.Frames(12);
    EXPECT_NEAR(leaf->state.origin[0], 64.0f, 1e-3f);
    // A leaf with nothing to travel must still reach the open state, or the team would be left
    // with one half in another state.
    EXPECT_EQ(flat->mover.state, MOVER_TOP);
}

TEST(Doors, CrateInTheWayIsDestroyedAndTheDoorGoesOn)
{
    phys_world w(MoverRoom({Brush(0, -32, 0, 72, 32, 96)}));
    SpawnMap(w, "{ \"classname\" \"func_door\" \"model\" \"*1\" \"targetname\" \"d\" }\n");
    edict_t* door = w.h.Find("func_door");
    // The door's leading face runs from x = 72 to 136, so a crate centred on 100 is met partway
    // through the move and not at its start or end.
    const vec3_t in_the_way = {100, 0, 24.125f};
    edict_t* crate = w.Box(ENTMOVE_STEPPER, in_the_way, 16, 48);
    w.Frames(2);
    door->use(door, nullptr, nullptr);
    // An open way takes 8 frames: one to start and seven to move. Twelve leave little room, so the
    // crate must not send the door back or hold it up for long.
    w.Frames(12);
    // The crate's entity itself has to be released. A crate that was merely out of health would
    // still be in use.
    EXPECT_FALSE(crate->in_use);
    EXPECT_NEAR(door->state.origin[0], 64.0f, 1e-3f);
    EXPECT_EQ(door->mover.state, MOVER_TOP);
}

TEST(Doors, SoundsComeFromTheTableAndOnlyTheMasterPlaysThem)
{
    phys_world w(MoverRoom({Brush(0, -32, 0, 72, 32, 96)}));
    SpawnMap(w, "{ \"classname\" \"func_door\" \"model\" \"*1\" \"targetname\" \"d\" \"sounds\" \"3\" \"wait\" \"1\" }\n");
    edict_t* door = w.h.Find("func_door");
    w.Frames(2);
    door->use(door, nullptr, nullptr);
    // One frame to start, 7 to open, 10 to wait and about 7 to close make some 25 frames, so 35
    // end with the door at rest.
    w.Frames(35);   // opens, waits 1 s, closes
    EXPECT_TRUE(PlayedOn(w.h.engine, door, "world/doors/dr2_strt.wav"));
    EXPECT_TRUE(PlayedOn(w.h.engine, door, "world/doors/dr2_endb.wav"));
    EXPECT_EQ(door->mover.state, MOVER_BOTTOM);
    EXPECT_FLOAT_EQ(door->state.origin[0], 0.0f);
    // The sound of the moving door is a looping one held in the entity's state, not a single event
    // in the sound list. It has to be back at 0 at rest, or it would be heard on.
    EXPECT_EQ(door->state.sound, 0);
}

TEST(Plats, TravelAndTriggerBoxFollowTheBrush)
{
    struct row_t {
        bsp_brush_t brush;
        float drop;
        float trigger_width;
    } rows[] = {
        {Brush(-64, -64, 0, 64, 64, 128), 120, 78},   // 128 high, lip 8: lowers 120
        {Brush(-20, -20, 0, 20, 20, 16), 8, 1},       // 40 wide: a 1-unit trigger in the middle
    };
    for (const row_t& r : rows) {
        phys_world w(MoverRoom({r.brush}));
        SpawnMap(w, "{ \"classname\" \"func_plat\" \"model\" \"*1\" }\n");
        edict_t* plat = w.h.Find("func_plat");
        ASSERT_NE(plat, nullptr);
        // position1 is the raised end and position2 the lowered one. With no height key the drop
        // is the brush's height less the lip: 128 - 8 = 120 and 16 - 8 = 8.
        EXPECT_FLOAT_EQ(plat->position1[2] - plat->position2[2], r.drop);
        edict_t* trigger = FindTrigger(plat);
        ASSERT_NE(trigger, nullptr);
        // The trigger is 50 units narrower than the plat: 128 - 50 = 78. For the plat 40 wide that
        // would give -10, an inverted box, so the width falls back to 1.
        EXPECT_FLOAT_EQ(trigger->maxs[0] - trigger->mins[0], r.trigger_width);
        // The box reaches 8 units above the plat's raised top, which lets someone standing on it
        // touch the trigger.
        EXPECT_FLOAT_EQ(trigger->maxs[2], r.brush.maxs[2] + 8);
    }
}

TEST(Plats, RidingPlayerKeepsItUpAndABlockingOneMakesItReverse)
{
    phys_world w(MoverRoom({Brush(-64, -64, 0, 64, 64, 16)}));
    SpawnMap(w, "{ \"classname\" \"func_plat\" \"model\" \"*1\" \"height\" \"64\" }\n");
    edict_t* plat = w.h.Find("func_plat");
    edict_t* trigger = FindTrigger(plat);
    edict_t* rider = Player(300, 0, 0);
    trigger->touch(trigger, rider, nullptr, nullptr);
    // The climb takes fewer than ten frames and the plat would lower 3 s after it arrives, so 30
    // frames end while it is still at the top.
    w.Frames(30);
    EXPECT_EQ(plat->mover.state, MOVER_TOP);
    // Touches at the top push the lowering back to 1 s ahead.
    for (int i = 0; i < 40; i++) {
        // These 40 frames run well past the 3 s rest. The plat would be on its way down by the end
        // if the touches did not keep putting the lowering off.
        trigger->touch(trigger, rider, nullptr, nullptr);
        w.Frames(1);
    }
    EXPECT_EQ(plat->mover.state, MOVER_TOP);
    // The last touch left the lowering about ten frames ahead. Twelve frames get past that point
    // and stop during the descent, so the plat is still moving when the blocked call comes.
    w.Frames(12);
    EXPECT_EQ(plat->mover.state, MOVER_DOWN);
    // A player in the way of a small plat is not hurt, and the plat rises again.
    plat->blocked(plat, rider);
    // No frame runs between the call and this check: the blocked callback itself turns the plat
    // round.
    EXPECT_EQ(plat->mover.state, MOVER_UP);
    EXPECT_EQ(rider->health, 100);
}

TEST(Buttons, PressFiresTargetsAndWaitMinusOneStaysIn)
{
    phys_world w(MoverRoom({Brush(-8, -32, 32, 8, 32, 64), Brush(200, -32, 0, 272, 32, 96)}));
    // The button is the first brush, 16 wide in x, and its press moves it along +x. The door is
    // its target and stands well away from it, so it can only be set off by name.
    SpawnMap(w, "{ \"classname\" \"func_button\" \"model\" \"*1\" \"angle\" \"0\" \"wait\" \"-1\" \"target\" \"d\" "
              "\"spawnflags\" \"1\" }\n"
              "{ \"classname\" \"func_door\" \"model\" \"*2\" \"targetname\" \"d\" \"spawnflags\" \"2\" }\n");
    edict_t* button = w.h.Find("func_button");
    edict_t* door = w.h.Find("func_door");
    ASSERT_NE(button, nullptr);
    w.Frames(2);
    // The world stands in as presser, so the button gets a valid entity for both the user and the
    // activator.
    button->use(button, g_edicts, g_edicts);
    w.Frames(10);
    EXPECT_EQ(button->mover.state, MOVER_TOP);
    EXPECT_NEAR(button->state.origin[0], 12.0f, 1e-3f);   // 16 wide, lip 4
    EXPECT_EQ(button->state.frame, 1);
    // The door may still be sliding or already open at this point. Having left its closed state is
    // enough to show that the target was fired.
    EXPECT_NE(door->mover.state, MOVER_BOTTOM);
    // Three seconds pass without the button coming back out, as a wait of -1 means it stays
    // pressed.
    w.Frames(30);
    button->use(button, g_edicts, g_edicts);
    w.Frames(2);
    EXPECT_EQ(button->mover.state, MOVER_TOP);   // pressing again does nothing
}

// With nav_dynamic on, a player's first press leaves a button node where he stands (a ducking
// one when he crouches) with the button on it; a second press, or one by anything else, leaves
// no more.
TEST(Buttons, APlayersFirstPressLeavesAButtonNodeWithTheButtonOnIt)
{
    struct row_t {
        const char* name;
        const char* dynamic;
        bool by_player, crouched;
        int flags;   // of the node, 0 for none
    } rows[] = {
        {"standing", "1", true, false, NODE_BUTN},
        {"crouched", "1", true, true, NODE_BUTN | NODE_DUCKING},
        {"nav_dynamic off", "0", true, false, 0},
        {"pressed by the world", "1", false, false, 0},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        // The nav_dynamic setting is handed over with the room, so it is in place before the map
        // spawns and the button is set up.
        phys_world w(MoverRoom({Brush(-8, -32, 32, 8, 32, 64)}), {{"nav_dynamic", r.dynamic}});
        SpawnMap(w, "{ \"classname\" \"func_button\" \"model\" \"*1\" \"angle\" \"0\" \"wait\" \"1\" "
                    "\"spawnflags\" \"1\" }\n");   // pressed without the activate key
        edict_t* button = w.h.Find("func_button");
        ASSERT_NE(button, nullptr);
        w.Frames(2);
        edict_t* player = Player(-60, 0, 0);
        // Crouching is expressed by the box alone: its top goes from 32 down to 24. That one
        // difference is what adds the ducking flag to the expected node.
        if (r.crouched)
            player->maxs[2] = 24;
        edict_t* presser = r.by_player ? player : g_edicts;
        // The second press comes from the same presser at the same spot, so the count of one node
        // below covers both rules: the first press leaves a node and the next adds none.
        for (int press = 0; press < 2; press++) {
            button->use(button, presser, presser);
            ASSERT_EQ(button->mover.state, MOVER_UP);
            // Four seconds cover the way in, the wait of 1 s and the way out. The button has to be
            // back at rest, or the next press would be ignored.
            w.Frames(40);   // in, and back out after its wait
            ASSERT_EQ(button->mover.state, MOVER_BOTTOM);
        }
        // With no node expected there is nothing to look up, so the row ends here before NAV_Node
        // is asked for index 0.
        if (!r.flags) {
            EXPECT_EQ(NAV_NodeCount(), 0);
            continue;
        }
        ASSERT_EQ(NAV_NodeCount(), 1);
        const nav_node_t* node = NAV_Node(0);
        EXPECT_EQ(node->flags, r.flags);
        EXPECT_EQ(node->attached, button);
        // The node lies at the player's x of -60 and not at the button, because it marks where to
        // stand for the press.
        EXPECT_FLOAT_EQ(node->origin[0], -60);
        // Index 0 is the first node and a valid one, so 0 here does not mean none. The button and
        // the player both end up referring to it.
        EXPECT_EQ(button->nav_node_index, 0);
        EXPECT_EQ(button->dead_state, 1);
        EXPECT_EQ(player->nav_last_node, 0);
    }
}

TEST(Trains, TeleportCornerSendsTheSilentTeleportEvent)
{
    phys_world w(MoverRoom({Brush(-16, -16, 0, 16, 16, 8)}));
    SpawnMap(w, "{ \"classname\" \"func_train\" \"model\" \"*1\" \"target\" \"c1\" }\n"
              "{ \"classname\" \"path_corner\" \"targetname\" \"c1\" \"target\" \"c2\" \"origin\" \"-16 -16 0\" }\n"
              "{ \"classname\" \"path_corner\" \"targetname\" \"c2\" \"target\" \"c3\" \"origin\" \"300 0 0\" "
              "\"spawnflags\" \"1\" }\n"
              "{ \"classname\" \"path_corner\" \"targetname\" \"c3\" \"origin\" \"300 100 0\" }\n");
    edict_t* train = w.h.Find("func_train");
    ASSERT_NE(train, nullptr);
    bool teleported = false;
    // One frame at a time, stopping at the first sight of the event: an event belongs to the frame
    // that sends it, so running on could lose it before it is read.
    for (int f = 0; f < 5 && !teleported; f++) {
        w.Frames(1);
        teleported = train->state.event == 23;
    }
    EXPECT_TRUE(teleported);
    EXPECT_FLOAT_EQ(train->state.origin[0], 316.0f);   // the mins corner on the teleport corner
    w.Frames(20);
    // The last leg starts from the teleport corner. The train's origin is the corner less its
    // mins, so y goes from 0 + 16 to 100 + 16 = 116.
    EXPECT_NEAR(train->state.origin[1], 116.0f, 1e-3f);
}

TEST(Activation, RadiusIsWiderInDeathmatch)
{
    for (const char* dm : {"0", "1"}) {
        // Both runs have the same four client slots, so the deathmatch setting is the one thing
        // that differs between them.
        phys_world w(MoverRoom({Brush(150, -32, 0, 214, 32, 96)}), {{"deathmatch", dm}, {"maxclients", "4"}});
        SpawnMap(w, "{ \"classname\" \"func_door\" \"model\" \"*1\" }\n");
        edict_t* door = w.h.Find("func_door");
        w.Frames(2);
        edict_t* player = Player(0, 0, 0);   // the door's near face 150 units ahead
        Command(w, player, "+activate");
        w.Frames(3);
        // Three frames may leave the door still sliding, so moving up counts as opened just like
        // having arrived.
        bool opening = door->mover.state == MOVER_UP || door->mover.state == MOVER_TOP;
        EXPECT_EQ(opening, dm[0] == '1') << "deathmatch " << dm;
    }
}

TEST(Activation, LockedDoorPlaysItsSoundAndTicketIsTakenWhole)
{
    phys_world w(MoverRoom({Brush(40, -32, 0, 104, 32, 96)}));
    // A key of -1 is a lock that no item opens here: the door stays shut and the player hears the
    // locked sound, played on him and not on the door.
    SpawnMap(w, "{ \"classname\" \"func_door\" \"model\" \"*1\" \"key\" \"-1\" }\n");
    edict_t* door = w.h.Find("func_door");
    w.Frames(2);
    edict_t* player = Player(0, 0, 0);
    Command(w, player, "+activate");
    w.Frames(2);
    EXPECT_TRUE(PlayedOn(w.h.engine, player, "world/doors/dr_locked.wav"));
    EXPECT_EQ(door->mover.state, MOVER_BOTTOM);

    // Key 8 wants a ticket: every ticket held goes.
    itemdef_t* row = G_ItemByName("Ticket");
    // The item is looked up by its display name, and its class name is then checked so that the
    // row is tied to key 8 before the inventory slot is filled.
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->classname, "key_key8");
    door->key = 8;
    // Three tickets are given where one would do. The 0 expected afterwards tells taking the whole
    // stack from taking a single ticket.
    player->client_record->pers.inventory[G_ItemIndex(row)] = 3;
    Command(w, player, "+activate");
    w.Frames(2);
    EXPECT_EQ(player->client_record->pers.inventory[G_ItemIndex(row)], 0);
    // The door's key is cleared along with the tickets, so it stays unlocked and asks for nothing
    // the next time.
    EXPECT_EQ(door->key, 0);
    EXPECT_NE(door->mover.state, MOVER_BOTTOM);
}

TEST(BrushEntities, TimerCorrectsItsRandomAndRotatingDefaultsItsSpeed)
{
    gametest::game_harness h;
    h.Spawn("{ \"classname\" \"worldspawn\" }\n"
            "{ \"classname\" \"func_timer\" \"wait\" \"1\" \"random\" \"1\" \"origin\" \"8 16 24\" }\n"
            "{ \"classname\" \"func_rotating\" \"model\" \"*1\" \"spawnflags\" \"1\" }\n"
            "{ \"classname\" \"func_rotating\" \"model\" \"*1\" \"spawnflags\" \"3\" }\n"
            "{ \"classname\" \"func_rotating\" \"model\" \"*1\" \"spawnflags\" \"8\" }\n");
    edict_t* timer = h.Find("func_timer");
    ASSERT_NE(timer, nullptr);
    EXPECT_NE(h.engine.log.find("func_timer at (8 16 24) has random >= wait\n"), std::string::npos);
    // A random equal to the wait could bring the delay down to 0. It is cut to one frame less than
    // the wait, 1 - 0.1 = 0.9, so at least 0.1 s is left.
    EXPECT_FLOAT_EQ(timer->random, 0.9f);
    EXPECT_EQ(timer->think_time, 0.0f);   // waits for a use

    // Each Find goes on after the entity passed to it, so the three come back in the order they
    // were spawned: flags 1, 3 and 8.
    edict_t* spinning = h.Find("func_rotating");
    edict_t* reversed = h.Find("func_rotating", spinning);
    edict_t* idle = h.Find("func_rotating", reversed);
    // Flag 1 starts the entity turning without a use, flag 2 reverses the direction, and the
    // missing speed key gives 100. The third has flag 8 alone, so it stays still until used.
    EXPECT_FLOAT_EQ(spinning->angular_velocity[1], 100.0f);
    EXPECT_FLOAT_EQ(reversed->angular_velocity[1], -100.0f);
    EXPECT_FLOAT_EQ(idle->angular_velocity[0], 0.0f);
    idle->use(idle, nullptr, nullptr);
    EXPECT_FLOAT_EQ(idle->angular_velocity[0], 100.0f);   // spawnflag 8 turns about the pitch
    idle->use(idle, nullptr, nullptr);
    EXPECT_FLOAT_EQ(idle->angular_velocity[0], 0.0f);

    // A used timer fires every 0.1 to 1.9 s; a second use stops it.
    timer->use(timer, nullptr, nullptr);
    // The delay is drawn at random, so twenty draws are held against the bounds 1 - 0.9 and 1 +
    // 0.9, with a small margin for float rounding.
    for (int i = 0; i < 20; i++) {
        float next = timer->think_time - level.level_time;
        EXPECT_GE(next, 0.1f - 1e-4f);
        EXPECT_LE(next, 1.9f + 1e-4f);
        // Firing by hand sets the next think time at once. No frames run, so level time stands
        // still and the difference is exactly the delay drawn.
        timer_fire(timer);
    }
    // A think time of 0 means that nothing is due, so the second use switches the timer off and
    // does not merely put it off.
    timer->use(timer, nullptr, nullptr);
    EXPECT_EQ(timer->think_time, 0.0f);
}

TEST(BrushEntities, ShotRotatingLightSparksOnceAndGoes)
{
    gametest::game_harness h;
    h.Spawn("{ \"classname\" \"worldspawn\" }\n"
            "{ \"classname\" \"rotating_light\" \"origin\" \"0 0 64\" }\n");
    edict_t* light = h.Find("rotating_light");
    ASSERT_NE(light, nullptr);
    ASSERT_NE(light->die, nullptr);
    // The death callback is called directly with the world as inflictor and attacker, so the
    // result does not depend on how damage is dealt.
    light->die(light, g_edicts, g_edicts, light->health, light->state.origin, 0, 0);
    const auto sparks = gametest::TempEntities(h.engine, 27);   // the spray flash kind
    ASSERT_EQ(sparks.size(), 1u);
    EXPECT_EQ(sparks[0][2], 30);   // the count follows the kind
    EXPECT_TRUE(gametest::TempEntities(h.engine, 12).empty());
    // The entity is looked for after two frames, which leaves room for a removal that follows the
    // death call and does not happen inside it.
    h.Frames(2);
    EXPECT_EQ(h.Find("rotating_light"), nullptr);
}

TEST(SecretDoors, SlidesAsideThenAlongItsFacingAndBack)
{
    struct row_t {
        // The first slide clears the door's own width (64 in y) or height (96 in z), and the
        // second its depth (16 in x). The second position includes the first, as the slides add
        // up.
        const char* keys;
        float first[3];
        float second[3];
    } rows[] = {
        {"", {0, -64, 0}, {16, -64, 0}},
        {"\"spawnflags\" \"2\"", {0, 64, 0}, {16, 64, 0}},
        {"\"spawnflags\" \"4\"", {0, 0, -96}, {16, 0, -96}},
    };
    for (const row_t& r : rows) {
        // 16 deep in x, 64 wide in y, 96 high.
        phys_world w(MoverRoom({Brush(0, -32, 0, 16, 32, 96)}));
        SpawnMap(w, std::string("{ \"classname\" \"func_door_secret\" \"model\" \"*1\" \"targetname\" \"s\" \"wait\" \"2\" ") +
                        r.keys + " }\n");
        edict_t* door = w.h.Find("func_door");   // a secret door takes the sliding door's class name
        ASSERT_NE(door, nullptr) << r.keys;
        w.Frames(1);
        door->use(door, nullptr, nullptr);
        w.Frames(13);   // one frame to start, then 12 frames at 50 units a second
        // The halfway check is for the plain row, which slides along -y: 12 frames of 5 units make
        // 60 of 64. The other rows move in other directions.
        if (r.keys[0] == 0) {
            EXPECT_NEAR(door->state.origin[1], -60.0f, 1e-3f);
            EXPECT_FLOAT_EQ(door->velocity[1], -40.0f);   // the last 4 units in one frame: 1.3 s in all
        }
        // 22 frames in all. The 96-unit slide takes one frame to start and 20 to move at 5 a
        // frame, so it is just done. The 64-unit slide ends at frame 14 and would go on at about
        // 24, so it is still in its pause.
        w.Frames(9);   // the down slide is 96 long; the second slide waits 1 s
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(door->state.origin[i], r.first[i], 1e-3f) << r.keys;
        door->use(door, nullptr, nullptr);   // ignored away from rest
        // The second slide is 16 units, or 4 frames. The down row starts it at about frame 31 and
        // is done by 35. The sideways rows are done near 28 and stay for 2 s, so frame 37 finds
        // them all at the far end.
        w.Frames(15);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(door->state.origin[i], r.second[i], 1e-3f) << r.keys;
        w.Frames(70);   // waits 2 s and comes back by the same slides
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(door->state.origin[i], 0.0f, 1e-3f) << r.keys;
    }
}

TEST(Trains, ElevatorSendsAWaitingTrainToTheCornerItsUserNames)
{
    phys_world w(MoverRoom({Brush(-16, -16, 0, 16, 16, 8)}));
    SpawnMap(w, "{ \"classname\" \"func_train\" \"model\" \"*1\" \"target\" \"c1\" \"targetname\" \"t\" }\n"
                "{ \"classname\" \"path_corner\" \"targetname\" \"c1\" \"target\" \"c2\" \"origin\" \"-16 -16 0\" }\n"
                "{ \"classname\" \"path_corner\" \"targetname\" \"c2\" \"origin\" \"84 -16 0\" }\n"
                "{ \"classname\" \"path_corner\" \"targetname\" \"c3\" \"origin\" \"-16 184 0\" }\n"
                "{ \"classname\" \"trigger_elevator\" \"target\" \"t\" }\n"
                "{ \"classname\" \"trigger_elevator\" \"target\" \"c1\" }\n");
    edict_t* train = w.h.Find("func_train");
    edict_t* elevator = w.h.Find("trigger_elevator");
    w.Frames(3);
    EXPECT_NE(w.h.engine.log.find("trigger_elevator target c1 is not a train\n"), std::string::npos);
    // Having a targetname is what makes the train wait here. The corner at -16 less the mins of
    // -16 puts the origin at 0.
    EXPECT_FLOAT_EQ(train->state.origin[0], 0.0f);   // waits for a use at its first corner
    ASSERT_NE(elevator->use, nullptr);
    edict_t* caller = ED_Alloc();
    // The destination is read from whoever uses the elevator, not from the elevator. This caller
    // has none yet, so the use logs a message and the train stays where it is.
    elevator->use(elevator, caller, caller);
    EXPECT_NE(w.h.engine.log.find("elevator used with no pathtarget\n"), std::string::npos);
    caller->pathtarget = const_cast<char*>("c3");
    elevator->use(elevator, caller, caller);
    // Straight to that corner; the leg's wait is the last one the train had, so it goes on from there.
    bool reached = false;
    for (int i = 0; i < 25 && !reached; i++) {
        w.Frames(1);
        // x must stay at 0 in each frame. The way to c2 would carry the train to x = 100, so this
        // shows that it goes to c3 without following its own path first.
        EXPECT_FLOAT_EQ(train->state.origin[0], 0.0f);
        // 184 less the mins of -16 gives 200. The loop stops in the frame of arrival because the
        // train does not stay at this corner.
        reached = std::fabs(train->state.origin[1] - 200.0f) < 1e-3f;
    }
    EXPECT_TRUE(reached);
}

// A rotating train on one leg from (0,0,64) that turns a quarter about its yaw: the first
// corner has the given keys, the second (where it stays) the given origin.
static edict_t* RotatingTrainLeg(phys_world& w, const std::string& first_keys, const std::string& second_origin)
{
    // The keys for a leg sit on the corner it leaves, so speed, duration and turn all go to c1.
    // The wait of -1 on c2 parks the train there, and its final angles can be read at leisure.
    SpawnMap(w, "{ \"classname\" \"func_train_rotating\" \"model\" \"*1\" \"target\" \"c1\" }\n"
                "{ \"classname\" \"path_corner\" \"targetname\" \"c1\" \"target\" \"c2\" \"origin\" \"0 0 64\" "
                "\"rotate\" \"0 90 0\" " + first_keys + " }\n"
                "{ \"classname\" \"path_corner\" \"targetname\" \"c2\" \"origin\" \"" + second_origin +
                "\" \"wait\" \"-1\" }\n");
    return w.h.Find("func_train_rotating");
}

TEST(RotatingTrains, LegTurnsAtTheRotateSpreadOverItsFramesAndSnapsAtTheCorner)
{
    phys_world w(MoverRoom({Brush(-16, -16, 0, 16, 16, 8)}));
    edict_t* train = RotatingTrainLeg(w, "\"speed\" \"100\"", "100 0 64");
    ASSERT_NE(train, nullptr);
    // The brush is 8 high, so a maxs of 16 shows the doubling. It affects the box alone, not where
    // the train's origin runs.
    EXPECT_FLOAT_EQ(train->maxs[2], 16.0f);   // its maxs are doubled
    w.Frames(3);
    EXPECT_FLOAT_EQ(train->state.origin[2], 64.0f);   // its origin runs on the corners
    // 100 units at 100 a second: 10 frames, and the turn is spread over 11.
    EXPECT_NEAR(train->angular_velocity[1], 90.0f / 11 * 10, 1e-3f);
    EXPECT_FLOAT_EQ(train->velocity[0], 100.0f);
    w.Frames(15);
    EXPECT_NEAR(train->state.origin[0], 100.0f, 1e-3f);
    // Ten frames at 90 / 11 add up to about 81.8 degrees. The exact 90 comes from the snap at the
    // corner, which also keeps rounding from building up over further legs.
    EXPECT_FLOAT_EQ(train->state.angles[1], 90.0f);   // snapped to the full turn
    EXPECT_FLOAT_EQ(train->angular_velocity[1], 0.0f);
    EXPECT_EQ(train->state.event, 0);
}

TEST(RotatingTrains, CornerWithADurationAndNoDistanceTurnsOnTheSpot)
{
    phys_world w(MoverRoom({Brush(-16, -16, 0, 16, 16, 8)}));
    edict_t* train = RotatingTrainLeg(w, "\"duration\" \"2\"", "0 0 64");
    ASSERT_NE(train, nullptr);
    w.Frames(3);
    EXPECT_EQ(train->turn_in_place, 1);
    // The duration sets the turn here: 90 degrees over 2 s is 45 a second. With no distance to
    // cover, a speed could not give a travel time.
    EXPECT_FLOAT_EQ(train->angular_velocity[1], 45.0f);
    w.Frames(10);
    // The turn goes 4.5 degrees a frame, so the tolerance of 5 allows for one frame more or less
    // at the start.
    EXPECT_NEAR(train->state.angles[1], 45.0f, 5.0f);   // still turning after a second
    EXPECT_FLOAT_EQ(train->state.origin[0], 0.0f);
    w.Frames(15);
    EXPECT_FLOAT_EQ(train->state.angles[1], 90.0f);
    EXPECT_FLOAT_EQ(train->angular_velocity[1], 0.0f);
}

TEST(RotatingTrains, DamageSixSixSixKillsWhatTouchesIt)
{
    phys_world w(MoverRoom({Brush(-16, -16, 0, 16, 16, 8)}));
    SpawnMap(w, "{ \"classname\" \"func_train_rotating\" \"model\" \"*1\" \"dmg\" \"666\" }\n"
                "{ \"classname\" \"func_train_rotating\" \"model\" \"*1\" \"spawnflags\" \"4\" \"dmg\" \"666\" }\n");
    edict_t* killer = w.h.Find("func_train_rotating");
    edict_t* harmless = w.h.Find("func_train_rotating", killer);
    ASSERT_NE(harmless, nullptr);
    EXPECT_NE(w.h.engine.log.find("func_train_rotating without a target at"), std::string::npos);
    EXPECT_EQ(harmless->touch, nullptr);   // no damage at all with spawnflag 4
    ASSERT_NE(killer->touch, nullptr);
    edict_t* p = Player(0, 0, 0);
    // Player() leaves this field alone. It is set here so that the player can be hurt and the
    // touch has an effect to measure.
    p->damage_mode = 1;
    killer->touch(killer, p, nullptr, nullptr);
    EXPECT_LE(p->health, 0);
}

TEST(SubDoors, TouchTurnsTheHandleOnceThenTheHandlesSwapAndTheDoorSwingsOpenForGood)
{
    struct row_t {
        // 0.05 s is shorter than a frame, so the handles swap within the touch itself. 0.5 s is
        // five frames, and the swap comes one frame later, in the sixth.
        const char* duration;
        int swap_frames;   // frames after the touch until the handles swap
    } rows[] = {{"0.05", 0}, {"0.5", 6}};
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.duration);
        // Both handles have the same box, so the second can take the place of the first without a
        // visible jump.
        phys_world w(MoverRoom({Brush(0, 0, 0, 8, 64, 96), Brush(2, 48, 40, 6, 56, 48), Brush(2, 48, 40, 6, 56, 48)}));
        SpawnMap(w, std::string("{ \"classname\" \"func_subdoor_base\" \"model\" \"*1\" \"team\" \"sd\" }\n"
                                "{ \"classname\" \"func_subdoor_handle1\" \"model\" \"*2\" \"team\" \"sd\" "
                                "\"duration\" \"") +
                        r.duration +
                        "\" }\n"
                        "{ \"classname\" \"func_subdoor_handle2\" \"model\" \"*3\" \"team\" \"sd\" }\n");
        edict_t* base = w.h.Find("func_subdoor_base");
        edict_t* h1 = w.h.Find("func_subdoor_handle1");
        edict_t* h2 = w.h.Find("func_subdoor_handle2");
        ASSERT_NE(h2, nullptr);
        EXPECT_NE(w.h.engine.log.find("func_subdoor_base at (0 0 0) with no distance set\n"), std::string::npos);
        EXPECT_TRUE(base->activate_flags & ACTIVATE_REQUIRED);
        w.Frames(2);
        EXPECT_FLOAT_EQ(h1->state.angles[2], -90.0f);   // the set-up turn
        EXPECT_TRUE(h2->server_flags & SVFLAG_NOT_SENT);
        edict_t* trigger = FindTrigger(base);
        ASSERT_NE(trigger, nullptr);
        // The trigger reaches 60 units beyond the door in x, so the player touches it before he
        // stands against the door.
        EXPECT_FLOAT_EQ(trigger->maxs[0], base->world_box_max[0] + 60);

        edict_t* p = Player(100, 32, 180);
        trigger->touch(trigger, p, nullptr, nullptr);
        EXPECT_EQ(base->handle_turning, 1);
        if (r.swap_frames > 0) {
            EXPECT_FLOAT_EQ(h1->angular_velocity[1], 180.0f);   // 90 degrees over the default half second
            // Stopping one frame short and then running the last one pins the swap to an exact
            // frame. A check at the end alone would also accept an early swap.
            w.Frames(r.swap_frames - 1);
            EXPECT_TRUE(h2->server_flags & SVFLAG_NOT_SENT) << "too early";
            w.Frames(1);
        }
        EXPECT_FALSE(h2->server_flags & SVFLAG_NOT_SENT);
        EXPECT_TRUE(h1->server_flags & SVFLAG_NOT_SENT);
        // The first handle is hidden and also made non-solid, or the swinging door would leave an
        // invisible obstacle behind.
        EXPECT_EQ(h1->solid, ENTSOLID_NONE);
        EXPECT_EQ(base->mover.state, MOVER_UP);
        // The door is already swinging, so its start sound has been played by now. With the list
        // emptied, a start sound found later could only come from a second opening.
        w.h.engine.entity_sounds.clear();
        // Clearing the touch time removes the trigger's delay between touches, so what turns the
        // second touch down is the once-only rule and not the delay.
        trigger->touch_time = 0;
        trigger->touch(trigger, p, nullptr, nullptr);   // once per level
        w.Frames(40);
        EXPECT_FLOAT_EQ(base->state.angles[1], 90.0f);
        EXPECT_FLOAT_EQ(h2->state.angles[1], 90.0f);
        EXPECT_EQ(base->mover.state, MOVER_TOP);   // and it never closes
        EXPECT_TRUE(PlayedOn(w.h.engine, base, "doors/dr1_end.wav"));
        EXPECT_FALSE(PlayedOn(w.h.engine, base, "doors/dr1_strt.wav"));
    }
}

TEST(SubDoors, ReverseBaseTurnsTheHandleTheOtherWayAndAUseOpensWithoutTheTurn)
{
    phys_world w(MoverRoom({Brush(0, 0, 0, 8, 64, 96), Brush(2, 48, 40, 6, 56, 48), Brush(2, 48, 40, 6, 56, 48)}));
    SpawnMap(w, "{ \"classname\" \"func_subdoor_base\" \"model\" \"*1\" \"team\" \"sd\" \"distance\" \"60\" "
                "\"spawnflags\" \"2\" \"targetname\" \"sd\" }\n"
                "{ \"classname\" \"func_subdoor_handle1\" \"model\" \"*2\" \"team\" \"sd\" }\n"
                "{ \"classname\" \"func_subdoor_handle2\" \"model\" \"*3\" \"team\" \"sd\" }\n");
    edict_t* base = w.h.Find("func_subdoor_base");
    edict_t* h1 = w.h.Find("func_subdoor_handle1");
    edict_t* h2 = w.h.Find("func_subdoor_handle2");
    w.Frames(2);
    // The set-up turn has the opposite sign to the -90 of a base without the reverse flag, and the
    // swing of -60 below is reversed in the same way.
    EXPECT_FLOAT_EQ(h1->state.angles[2], 90.0f);
    // A use goes straight to opening the base. The handles are never swapped, so the first one
    // keeps its set-up angle while the hidden second one still swings with the door.
    base->use(base, nullptr, nullptr);
    w.Frames(20);
    EXPECT_FLOAT_EQ(base->state.angles[1], -60.0f);
    EXPECT_FLOAT_EQ(h2->state.angles[1], -60.0f);
    EXPECT_TRUE(h2->server_flags & SVFLAG_NOT_SENT);   // still hidden: the handle never turned
    EXPECT_FLOAT_EQ(h1->state.angles[2], 90.0f);
}

TEST(PathCorners, TeleportCornerMovesTheWalkerOnAndPassesItToTheNextCorner)
{
    phys_world w(MoverRoom({}));
    SpawnMap(w, "{ \"classname\" \"path_corner\" \"targetname\" \"c1\" \"target\" \"c2\" \"origin\" \"0 0 32\" }\n"
                "{ \"classname\" \"path_corner\" \"targetname\" \"c2\" \"target\" \"c3\" \"origin\" \"200 0 32\" "
                "\"spawnflags\" \"1\" }\n"
                "{ \"classname\" \"path_corner\" \"targetname\" \"c3\" \"origin\" \"300 0 32\" }\n");
    edict_t* c1 = w.h.Find("path_corner");
    // The inner Find returns the second corner, and the outer one goes on from there to the third.
    edict_t* c3 = w.h.Find("path_corner", w.h.Find("path_corner", c1));
    ASSERT_NE(c3, nullptr);
    const vec3_t start = {0, 0, 40}, there = {200, 0, 40};
    edict_t* walker = w.Box(ENTMOVE_STEPPER, start, 16, 48);
    // The walker is set up as if it were on its way to c1, since a corner answers the entity that
    // is heading for it.
    walker->movetarget = c1;
    // Unlike a teleporter pad, a corner kills nothing where the walker lands.
    edict_t* occupant = w.Box(ENTMOVE_STEPPER, there, 16, 48);
    // With little health and damage allowed, the occupant would show a kill on landing in its
    // health at once.
    occupant->health = 50;
    occupant->damage_mode = 1;
    c1->touch(c1, walker, nullptr, nullptr);
    EXPECT_FLOAT_EQ(walker->state.origin[0], 200.0f);
    EXPECT_FLOAT_EQ(walker->state.origin[2], 32.0f - 8 + 24);   // the corner's box bottom, less its own
    // Both fields go past c2 to c3. The walker already stands on c2, so heading for it again would
    // send it back to where it is.
    EXPECT_EQ(walker->movetarget, c3);
    EXPECT_EQ(walker->goalentity, c3);
    EXPECT_EQ(occupant->health, 50);
}

TEST(MoverCore, TrainThatCarriedAPlayerDropsALandingAndAPlatformNode)
{
    for (const char* dynamic : {"1", "0"}) {
        SCOPED_TRACE(dynamic);
        phys_world w(MoverRoom({Brush(-16, -16, 0, 16, 16, 8)}), {{"nav_dynamic", dynamic}});
        SpawnMap(w, "{ \"classname\" \"func_train\" \"model\" \"*1\" \"target\" \"c1\" \"targetname\" \"t\" }\n"
                    "{ \"classname\" \"path_corner\" \"targetname\" \"c1\" \"target\" \"c2\" \"origin\" \"0 0 0\" }\n"
                    "{ \"classname\" \"path_corner\" \"targetname\" \"c2\" \"origin\" \"100 0 0\" \"wait\" \"-1\" }\n");
        edict_t* train = w.h.Find("func_train");
        // The inner Find gives c1, so the outer one returns c2, the corner where the ride ends and
        // which is marked for it.
        edict_t* c2 = w.h.Find("path_corner", w.h.Find("path_corner"));
        ASSERT_NE(c2, nullptr);
        w.Frames(2);
        edict_t* rider = Player(-300, 200, 0);
        rider->classname = const_cast<char*>("player");
        train->use(train, rider, rider);
        for (int i = 0; i < 20; i++) {
            // The rider stands far off and is tied to the train by these two fields alone. They
            // are renewed before each frame because the train's link count changes as it moves,
            // and an outdated count would no longer match.
            rider->groundentity = train;   // as the player's own movement finds it
            rider->ground_link_count = train->link_count;
            w.Frames(1);
        }
        ASSERT_NEAR(train->state.origin[0], 116.0f, 1e-3f);
        if (dynamic[0] == '0') {
            EXPECT_EQ(NAV_NodeCount(), 0);
            continue;
        }
        ASSERT_EQ(NAV_NodeCount(), 2);
        const nav_node_t* land = NAV_Node(0);
        // The landing node is made first, so it has index 0. The platform node is made second and
        // links to it by that index, leading from where the ride begins to where it ends.
        const nav_node_t* plat = NAV_Node(1);
        EXPECT_EQ(land->flags, NODE_LAND);
        EXPECT_EQ(land->link, -1);
        EXPECT_FLOAT_EQ(land->origin[0], rider->state.origin[0]);
        EXPECT_EQ(plat->flags, NODE_PLAT);
        EXPECT_EQ(plat->link, 0);
        EXPECT_EQ(plat->attached, train);
        EXPECT_FLOAT_EQ(plat->origin[0], rider->state.origin[0] - 100);   // where the ride began
        // Index 0 is the landing node, not the platform node at 1. The train and the rider both
        // keep the place where the ride ended.
        EXPECT_EQ(train->nav_node_index, 0);
        EXPECT_EQ(rider->nav_last_node, 0);
        EXPECT_EQ(c2->nav_marked, 1);
        EXPECT_FLOAT_EQ(train->state.origin[0], 116.0f);   // the mover is back where it arrived
    }
}
