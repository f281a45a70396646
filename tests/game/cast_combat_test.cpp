// Characters in a fight: courage decides whether a gunman faced by an enemy seeks cover (a
// combat marker it runs to) or stands its ground; a friend to fall back to; the marker's own
// think keeping or dropping the spot; what follows an evasion; and the avoid, side-step and
// burning frames.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "game/ai/ai_local.h"
#include "game/episode/ep_local.h"
#include "tests/game/game_helpers.h"
#include "tests/game/phys_world.h"
#include "tools/lib/cast_fear_scene.h"

using gametest::At;
using gametest::Brush;
using gametest::Join;
using gametest::phys_world;

// Every name lives in the file's own namespace: the test program is built as unity files.
namespace castcombattest {
namespace {

const std::string world = "{ \"classname\" \"worldspawn\" }\n";

bsp_scene_t Room()
{
    bsp_scene_t scene;
    Tool_AddRoom(scene, {-3072, -512, 0}, {1024, 512, 256});
    return scene;
}

// The room with a floor that ends at x = 64 above a deep drop.
bsp_scene_t Ledge()
{
    bsp_scene_t scene;
    Tool_AddRoom(scene, {-512, -512, -200}, {512, 512, 256});
    scene.brushes.push_back(Brush(-512, -512, -200, 64, 512, 0));
    return scene;
}

// A single player game over the scene: the map's characters settled on the floor, the probe
// joined (at the start spot) holding a pistol.
struct fight_t {
    phys_world w;
    edict_t* probe = nullptr;
    fight_t(const bsp_scene_t& scene, const std::string& entities, int start_x = -2900)
        : w(scene, {{"deathmatch", "0"}, {"maxclients", "1"}})
    {
        w.h.Spawn(world + At("info_player_start", start_x, 0, 25) + entities);
        w.Frames(3);
        probe = Join(w.h, 1, "Probe");
        probe->client_record->pers.weapon = G_ItemByName("Pistol");
        probe->client_record->pers.holsteredweapon = nullptr;
        EXPECT_NE(probe->client_record->pers.weapon, nullptr);
        level.level_time = 20;
    }
    edict_t* Cast(int n) const
    {
        edict_t* c = nullptr;
        for (int i = 0; i <= n; i++)
            c = G_FindByField(c, offsetof(edict_t, classname), "cast_thug");
        EXPECT_NE(c, nullptr) << n;
        return c;
    }
    void Place(edict_t* e, float x, float y, float yaw) const
    {
        Vec3_Set(e->state.origin, x, y, 25);
        e->state.angles[1] = yaw;
        gi.link_entity(e);
    }
    int Markers() const
    {
        int n = 0;
        for (edict_t* m = nullptr; (m = G_FindByField(m, offsetof(edict_t, classname), "combat_marker"));)
            n++;
        return n;
    }
};

std::string Gunman(int x, int group, const std::string& extra = "")
{
    return At("cast_thug", x, 0, 25, "\"angle\" \"180\" \"cast_group\" \"" + std::to_string(group) + "\" " + extra);
}

}  // namespace

// Health against 18, 13 or 8 x (7 - moral) as the enemy looks at the gunman closely, roughly or
// not at all: the fearful one leaves a marker at its friend and runs there, the brave one stays.
TEST(CastCourage, AGunmanFacedCloselySeeksCoverUnlessHealthyEnough)
{
    struct row_t {
        float probe_yaw;   // 0 looks straight at the gunman
        int moral, health;
        bool seeks, evades;   // evades: backs off on the way (little courage, over half its health)
    };
    const row_t rows[] = {
        {0, 3, 60, true, false},  {0, 3, 80, false, false}, {40, 3, 50, true, false}, {40, 3, 60, false, false},
        {120, 3, 30, true, false}, {120, 3, 40, false, false}, {0, 7, 1, false, false},
        {0, 2, 60, true, true},   {0, 2, 40, true, false},
    };
    for (const row_t& r : rows) {
        fight_t f(Room(), Gunman(0, 2) + Gunman(300, 2));
        edict_t* gunman = f.Cast(0);
        edict_t* buddy = f.Cast(1);
        f.Place(f.probe, -150, 0, r.probe_yaw);
        gunman->moral = r.moral;
        gunman->health = r.health;
        gunman->enemy = f.probe;
        AI_EndMove(gunman);
        const std::string row = std::to_string(r.probe_yaw) + "/" + std::to_string(r.moral) + "/" + std::to_string(r.health);
        edict_t* m = gunman->combat_goalent;
        ASSERT_EQ(m != nullptr, r.seeks) << row;
        EXPECT_EQ(f.Markers(), r.seeks ? 1 : 0) << row;
        if (!r.seeks)
            continue;
        EXPECT_STREQ(m->classname, "combat_marker");
        EXPECT_EQ(m->owner, gunman);
        EXPECT_TRUE(m->aiflags & AIFL_TEMP_MARKER);
        EXPECT_EQ(Vec3_Distance(m->state.origin, buddy->state.origin), 0.0f) << row;
        EXPECT_EQ(gunman->aiflags & (AIFL_COMBAT_GOAL | AIFL_HURRY), AIFL_COMBAT_GOAL | AIFL_HURRY);
        EXPECT_EQ(gunman->cover_ent, f.probe);
        EXPECT_EQ(gunman->wait, -1.0f);
        EXPECT_EQ(gunman->currentmove, r.evades ? gunman->move_evade : gunman->move_run) << row;
        EXPECT_EQ(gunman->last_evade_time, r.evades ? level.level_time : 0.0f) << row;
        // A second search within the second finds nothing new.
        gunman->combat_goalent = nullptr;
        EXPECT_EQ(AI_SeekCombatGoal(gunman), 0);
    }
}

// A player of the gang is taken at once however far; a friend busy fighting close by is not.
TEST(CastCourage, APlayerOfTheGangIsTheFriendToFallBackToEvenFarAway)
{
    for (bool player_in_gang : {true, false}) {
        fight_t f(Room(), Gunman(0, 2) + Gunman(300, 2) + Gunman(-200, 2) + Gunman(600, 3));
        edict_t* gunman = f.Cast(0);
        edict_t* buddy = f.Cast(1);
        edict_t* busy = f.Cast(2);
        edict_t* rival = f.Cast(3);
        f.probe->cast_group = player_in_gang ? 2 : 0;
        Vec3_Set(f.probe->state.origin, -2900, 0, 25);   // some 2900 away
        busy->enemy = rival;
        f.Place(rival, 0, 200, 270);
        gunman->moral = 3;
        gunman->health = 20;
        gunman->enemy = rival;
        ASSERT_EQ(AI_SeekCombatGoal(gunman), 1) << player_in_gang;
        const edict_t* expected = player_in_gang ? f.probe : buddy;
        EXPECT_EQ(Vec3_Distance(gunman->combat_goalent->state.origin, expected->state.origin), 0.0f) << player_in_gang;
    }
}

// The marker's think: a dead or gone owner, a cover entity that no longer matters, a marker
// since replaced, an evasion turned into a run, and a spot the cover entity sees into.
TEST(CastCombatMarker, ThinkKeepsMovesOrDropsTheSpot)
{
    enum kind_t { OWNER_DEAD, OWNER_GONE, COVER_QUIET, REPLACED, EVADING, SEEN_AT_SPOT, HIDDEN_AND_BRAVE, HIDDEN_AND_HURT };
    struct row_t {
        kind_t kind;
        bool marker_kept, goal_kept;
        float hold_until;   // the owner's combat_hold_until afterwards
    };
    const row_t rows[] = {
        {OWNER_DEAD, false, false, 0},   {OWNER_GONE, false, false, 0},     {COVER_QUIET, false, false, 0},
        {REPLACED, false, true, 0},      {EVADING, true, true, 0},          {SEEN_AT_SPOT, false, false, 99999},
        {HIDDEN_AND_BRAVE, false, false, 99999}, {HIDDEN_AND_HURT, true, true, 0},
    };
    for (const row_t& r : rows) {
        bsp_scene_t scene = Room();
        scene.brushes.push_back(Brush(100, -300, 0, 132, 300, 256));   // a wall between the spot and the probe
        fight_t f(scene, Gunman(0, 2));
        edict_t* o = f.Cast(0);
        f.Place(f.probe, -400, 0, 0);
        o->enemy = f.probe;
        o->health = 100;
        o->moral = 3;
        float spot_x = (r.kind == HIDDEN_AND_BRAVE || r.kind == HIDDEN_AND_HURT) ? 200 : 0;
        if (r.kind == HIDDEN_AND_HURT || r.kind == SEEN_AT_SPOT)
            o->health = 30;   // too hurt to give the spot up for courage
        f.Place(o, spot_x, 0, 0);
        o->currentmove = o->move_stand;
        edict_t* m = AI_CreateCombatMarker(o, G_TempVec(spot_x, 0, 25), 0);
        o->cover_ent = f.probe;
        o->cover_search_time = level.level_time;
        edict_t* newer = nullptr;
        switch (r.kind) {
            case OWNER_DEAD: o->health = 0; break;
            case OWNER_GONE: ED_Release(o); break;
            case COVER_QUIET: o->enemy = nullptr; f.probe->noise_time = level.level_time - 4; break;
            case REPLACED: newer = AI_CreateCombatMarker(o, G_TempVec(-64, 0, 25), 0); break;
            case EVADING: o->currentmove = o->move_evade; break;
            default: break;
        }
        AI_CombatMarkerThink(m);
        const int row = static_cast<int>(r.kind);
        EXPECT_EQ(m->in_use != 0, r.marker_kept) << row;
        if (r.kind == OWNER_GONE)
            continue;
        edict_t* goal = newer ? newer : m;
        EXPECT_EQ(o->combat_goalent == goal, r.goal_kept) << row;
        if (r.kind != OWNER_DEAD) {
            EXPECT_EQ((o->aiflags & AIFL_COMBAT_GOAL) != 0, r.goal_kept) << row;
        }
        EXPECT_EQ(o->combat_hold_until, r.hold_until) << row;
        if (r.kind == EVADING) {
            EXPECT_EQ(o->currentmove, o->move_run);
            EXPECT_FLOAT_EQ(m->think_time, level.level_time + 1);
        }
        if (r.kind == HIDDEN_AND_HURT) {
            EXPECT_FLOAT_EQ(m->think_time, level.level_time + 0.2f);
            EXPECT_FLOAT_EQ(o->ideal_yaw, 180);   // turning toward the probe
        }
    }
}

// Over the fear room's nodes: a pursuit marker goes to the spot the target cannot see, and a
// marker at an exposed spot moves there once; found again within 96 units it stays and no longer
// thinks.
TEST(CastCombatMarker, MarkersGoToTheHiddenNodeAndStayThere)
{
    const std::string nodes = Tool_FearRoomNodes();
    const vec3_t hidden = {FEAR_COVER_X, FEAR_COVER_Y, 25}, exposed = {FEAR_COVER_X, 0, 25};
    for (bool pursuit : {true, false}) {
        fight_t f(Tool_FearRoomScene(), Gunman(FEAR_GUNMAN_X, FEAR_GANG), FEAR_PROBE_X);
        ASSERT_TRUE(NAV_ReadNodeBytes(reinterpret_cast<const byte*>(nodes.data()), nodes.size()));
        edict_t* o = f.Cast(0);
        f.Place(o, FEAR_GUNMAN_X, 0, 180);
        f.Place(f.probe, FEAR_PROBE_X, 0, 0);
        if (pursuit) {
            o->currentmove = o->move_stand;
            ASSERT_EQ(AI_SetPursuitMarker(o, f.probe, 1), 1);
            edict_t* m = o->combat_goalent;
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(Vec3_Distance(m->state.origin, hidden), 0.0f);
            EXPECT_EQ(m->aiflags, AIFL_TEMP_MARKER | AIFL_HURRY);
            EXPECT_TRUE(o->aiflags & AIFL_PURSUIT);
            EXPECT_EQ(o->currentmove, o->move_run);
            continue;
        }
        o->enemy = f.probe;
        o->health = 30;   // hurt: searches for a spot farther from the probe
        o->currentmove = o->move_run;
        edict_t* m = AI_CreateCombatMarker(o, exposed, 0);
        o->cover_ent = f.probe;
        o->cover_search_time = level.level_time - 3;
        AI_CombatMarkerThink(m);
        EXPECT_EQ(Vec3_Distance(m->state.origin, hidden), 0.0f);
        EXPECT_FLOAT_EQ(m->think_time, level.level_time + 1);
        EXPECT_EQ(o->combat_goalent, m);
        level.level_time += 3.5f;
        AI_CombatMarkerThink(m);
        EXPECT_TRUE(m->in_use);
        EXPECT_EQ(Vec3_Distance(m->state.origin, hidden), 0.0f);
        EXPECT_EQ(m->think_time, 0.0f);
        EXPECT_EQ(o->combat_goalent, m);
    }
}

// After the evade frames: engage a close armed player who stares or when brave, back away from
// one very close, repeat when the way back is blocked, stand down for an unarmed one.
TEST(CastEvade, TheEndOfAnEvasionEngagesBacksAwayRepeatsOrStands)
{
    enum outcome_t { ENGAGES, EVADES, REPEATS, STANDS };
    struct row_t {
        float dist, probe_yaw;
        int moral;
        bool armed, wall_behind;
        outcome_t outcome;
    };
    const row_t rows[] = {
        {100, 0, 2, true, false, ENGAGES},    // stared at closely
        {100, 90, 3, true, false, ENGAGES},   // brave enough
        {50, 90, 2, true, false, EVADES},
        {150, 90, 2, true, true, REPEATS},
        {50, 90, 2, true, true, REPEATS},
        {100, 0, 2, false, false, STANDS},
    };
    for (const row_t& r : rows) {
        bsp_scene_t scene = Room();
        if (r.wall_behind)
            scene.brushes.push_back(Brush(40, -300, 0, 72, 300, 256));
        fight_t f(scene, Gunman(0, 2));
        edict_t* c = f.Cast(0);
        f.Place(c, 0, 0, 180);
        f.Place(f.probe, -r.dist, 0, r.probe_yaw);
        if (!r.armed)
            f.probe->client_record->pers.holsteredweapon = f.probe->client_record->pers.weapon;
        c->moral = r.moral;
        c->avoid_ent = f.probe;
        c->enemy = nullptr;
        aimemory_t* memory = AI_Memory(c, f.probe);
        if (!memory)
            memory = AI_NewMemory(c, f.probe);
        ASSERT_NE(memory, nullptr);
        memory->last_seen = level.level_time - 1;
        memory->flags |= MEM_HOSTILE;
        moveset_t* watching = Cast_Type(CAST_THUG).evade_stand;
        c->currentmove = watching;
        AI_EndEvade(c);
        const std::string row = std::to_string(r.dist) + "/" + std::to_string(r.probe_yaw) + "/" + std::to_string(r.moral);
        switch (r.outcome) {
            case ENGAGES: EXPECT_EQ(c->enemy, f.probe) << row; break;
            case EVADES: EXPECT_EQ(c->currentmove, c->move_evade) << row; break;
            case REPEATS:
                EXPECT_EQ(c->currentmove, watching) << row;
                EXPECT_EQ(c->enemy, nullptr) << row;
                break;
            case STANDS:
                EXPECT_EQ(c->currentmove, c->move_stand) << row;
                EXPECT_EQ(c->avoid_ent, nullptr);
                EXPECT_FALSE(memory->flags & MEM_HOSTILE);
                break;
        }
    }
}

// An avoid frame walks (unless told to stay) and faces what it avoids; 1.5 s after the last
// reason a walking frame forgets it while a frame in place keeps facing it.
TEST(CastAvoid, AvoidFramesWalkFaceAndForget)
{
    struct row_t {
        bool stay;
        float age, distance;
        bool moves, remembers;
    };
    const row_t rows[] = {
        {false, 0.5f, 12, true, true},
        {true, 0.5f, 12, false, true},
        {false, 2.0f, 12, true, false},
        {false, 2.0f, 0, false, true},
    };
    for (const row_t& r : rows) {
        fight_t f(Room(), Gunman(0, 2) + Gunman(-100, 2));
        edict_t* c = f.Cast(0);
        edict_t* other = f.Cast(1);
        f.Place(c, 0, 0, 90);
        f.Place(other, 0, 200, 270);
        c->enemy = nullptr;
        c->avoid_ent = other;
        c->last_avoid_time = level.level_time - r.age;
        c->aiflags = r.stay ? (c->aiflags | AIFL_STAY) : (c->aiflags & ~AIFL_STAY);
        c->ideal_yaw = 0;
        c->currentmove = c->move_avoid_walk;
        AI_FrameAvoid(c, r.distance);
        const std::string row = std::to_string(r.stay) + "/" + std::to_string(r.age) + "/" + std::to_string(r.distance);
        EXPECT_EQ(c->state.origin[1] > 1, r.moves) << row;
        EXPECT_EQ(c->avoid_ent == other, r.remembers) << row;
        if (r.remembers) {
            EXPECT_FLOAT_EQ(c->ideal_yaw, 90) << row;
        }
    }
}

// A character the episode rules hire follows the player; it is not told to stay, so its avoid
// frames walk as an ordered follower's do. Only the hold order keeps it in place.
TEST(CastAvoid, AnEpisodeHireWalksInAvoidSetsUntilOrderedToHold)
{
    for (bool hold : {false, true}) {
        fight_t f(Room(), Gunman(0, 2) + Gunman(-100, 2));
        edict_t* c = f.Cast(0);
        edict_t* other = f.Cast(1);
        f.Place(c, 0, 0, 90);
        f.Place(other, 0, 200, 270);
        EP_Hire(f.probe, c);
        ASSERT_TRUE(AI_IsHiredFollower(c, f.probe));
        if (hold)
            c->aiflags |= AIFL_HOLD_ORDER;
        c->enemy = nullptr;
        c->avoid_ent = other;
        c->last_avoid_time = level.level_time;
        c->currentmove = c->move_avoid_walk;
        AI_FrameAvoid(c, 12);
        EXPECT_EQ(c->state.origin[1] > 1, !hold) << hold;
    }
}

// A side step that would leave the character hanging over the drop is undone; on the floor it
// stands where it stepped.
TEST(CastAvoid, ASideStepOverALedgeIsUndone)
{
    for (float x : {40.0f, -200.0f}) {
        fight_t f(Ledge(), Gunman(-100, 2), -400);
        edict_t* c = f.Cast(0);
        f.Place(c, x, 0, 270);   // the side step goes toward +x
        c->avoid_ent = f.probe;
        c->last_avoid_time = level.level_time;
        c->currentmove = c->move_rside_step;
        AI_FrameSideStep(c, 16);
        if (x > 0)
            EXPECT_FLOAT_EQ(c->state.origin[0], x);
        else
            EXPECT_NEAR(c->state.origin[0], x + 16, 0.01f);
    }
}

// Walking while facing the enemy: a step into a wall is tried once more at half the distance,
// straight on or 60 degrees to either side.
TEST(CastAvoid, AFaceMoveStepIntoAWallTriesAgainAtHalfTheDistance)
{
    for (bool wall : {true, false}) {
        bsp_scene_t scene = Room();
        if (wall)
            scene.brushes.push_back(Brush(26, -300, 0, 58, 300, 256));
        fight_t f(scene, Gunman(0, 2));
        edict_t* c = f.Cast(0);
        f.Place(c, 0, 0, 0);
        f.Place(f.probe, 600, 0, 180);
        c->enemy = f.probe;
        AI_FrameFaceMove(c, 16);
        float moved = std::hypot(c->state.origin[0], c->state.origin[1]);
        float angle = std::atan2(c->state.origin[1], c->state.origin[0]) * 180 / static_cast<float>(M_PI);
        EXPECT_NEAR(moved, wall ? 8 : 16, 0.01f) << wall;
        bool allowed = std::fabs(angle) < 0.5f || std::fabs(std::fabs(angle) - 60) < 0.5f;
        EXPECT_TRUE(allowed) << angle;
    }
}

// Burning: half the frame's distance ahead; with a wall close ahead the heading turns toward a
// clear side; once the fire is out the character stands.
TEST(CastAvoid, ABurningCharacterRunsAndTurnsFromWallsUntilTheFireIsOut)
{
    for (bool wall : {true, false}) {
        bsp_scene_t scene = Room();
        if (wall)
            scene.brushes.push_back(Brush(80, -300, 0, 112, 300, 256));
        fight_t f(scene, Gunman(0, 2));
        edict_t* c = f.Cast(0);
        f.Place(c, 0, 0, 0);
        c->enemy = nullptr;
        c->ideal_yaw = 0;
        c->burn_level = 5;
        c->currentmove = Cast_Type(CAST_THUG).burning;
        AI_FrameBurning(c, 24);
        EXPECT_NEAR(c->state.origin[0], 12, 0.01f) << wall;
        EXPECT_NEAR(std::fabs(Angle_Difference(c->ideal_yaw, 0)), wall ? 30.0f : 0.0f, 0.01f) << wall;
        c->burn_level = 0;
        AI_FrameBurning(c, 24);
        EXPECT_EQ(c->currentmove, c->move_stand);
    }
}

}  // namespace castcombattest
