// The scenery spawned from map text: cut-scene cameras and their chains, clouds, fires and the
// decorative model's box, animated props, the seated bums' gate, fish and rats.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "game/combat/c_services.h"
#include "game/player/p_services.h"
#include "game/scenery/sc_local.h"
#include "tests/game/fake_engine.h"
#include "tests/game/game_helpers.h"

using gametest::At;
using gametest::game_harness;
using gametest::Join;
using gametest::TempEntities;

namespace scenery {

// Each test appends its own entities to this text: the world comes first, then a player start at
// 40 50 60 where a joining player can appear.
const std::string sc_world = "{ \"classname\" \"worldspawn\" }\n" + At("info_player_start", 40, 50, 60);

// Reads a signed 16-bit value stored low byte first. Bytes FB FF make 0xFFFB, which the cast to
// short turns into -5; without the cast it would read as 65531. The caller must know that at + 1
// is inside the message, as the index is not checked.
int ScShort(const std::vector<unsigned char>& b, size_t at)
{
    return static_cast<short>(b[at] | (b[at + 1] << 8));
}

// Fires the first entity of the class, with the world (entity 0) as both the other entity and the
// activator. EXPECT_NE records a failure but lets the test run on, so the pointer is tested again
// before the call, and the result can still be null.
edict_t* ScUse(game_harness& h, const char* classname)
{
    edict_t* e = h.Find(classname);
    EXPECT_NE(e, nullptr) << classname;
    if (e && e->use)
        e->use(e, g_edicts, g_edicts);
    return e;
}

// Walks the entities by passing the last hit back to Find, which resumes the search after it.
int ScCount(game_harness& h, const char* classname)
{
    int n = 0;
    for (edict_t* e = h.Find(classname); e; e = h.Find(classname, e))
        n++;
    return n;
}

// Sounds sc_started at a point rather than on an entity: (entity, sound).
std::vector<std::pair<edict_t*, int>> sc_started;
// Stands in for gi.start_sound and keeps just the entity and the sound index. The list is global
// and outlives a harness, so a test must clear it before recording.
void ScRecordStart(const float*, edict_t* ent, int, int sound, float, float, float) { sc_started.emplace_back(ent, sound); }

}  // namespace scenery

using namespace scenery;

TEST(CutsceneCamera, SpeedsUpByAccelThenMovesAtFullSpeed)
{
    game_harness h(true, {{"maxclients", "1"}});
    h.Spawn(sc_world + At("misc_use_cutscene", 0, 0, 0, "\"targetname\" \"go\" \"target\" \"cam\"") +
             At("misc_cutscene_camera", 0, 0, 0,
                "\"targetname\" \"cam\" \"cameraorigin\" \"100 0 140\" \"cameravel\" \"100 0 0\" \"accel\" \"5\" "
                "\"reactdelay\" \"10\" \"wait\" \"3\""));
    Join(h, 1, "Bob");
    ScUse(h, "misc_use_cutscene");
    EXPECT_FLOAT_EQ(level.cutscene_view_origin[0], 100);
    EXPECT_FLOAT_EQ(level.cutscene_view_origin[2], 100);   // 40 below the key
    EXPECT_EQ(level.cutscene_camera_cut, 1);
    // At ten frames a second, a cameravel of 100 is 10 units a frame. The accel of 5 is gained
    // each frame until that speed is reached, so x runs 100, 105, 115, 125, 135.
    const float steps[] = {5, 10, 10, 10};
    float x = 100;
    for (float step : steps) {
        h.Frames(1);
        x += step;
        EXPECT_NEAR(level.cutscene_view_origin[0], x, 0.01f);
        EXPECT_EQ(level.cutscene_camera_cut, 0);
        EXPECT_NEAR(g_edicts[1].state.origin[0], x, 0.01f);   // the player's view is the camera's
        EXPECT_EQ(g_edicts[1].client_record->ps.move.move_type, MOVE_FREEZE);
    }
}

// Neither camera has a wait key, so the step counts come from the defaults: 25 for a camera that
// hands over to another and 50 for the last one in the chain.
TEST(CutsceneChain, DefaultWaitsRunTwentyFiveThenFiftyStepsAndThePlayerComesBack)
{
    game_harness h(true, {{"maxclients", "1"}});
    h.Spawn(sc_world + At("misc_use_cutscene", 0, 0, 0, "\"targetname\" \"go\" \"target\" \"a\" \"scriptname\" \"x\"") +
            At("misc_cutscene_camera", 300, 0, 0, "\"targetname\" \"a\" \"target\" \"b\" \"deadticks\" \"70\"") +
            At("misc_cutscene_camera", 600, 0, 0, "\"targetname\" \"b\""));
    edict_t* p = Join(h, 1, "Bob");
    vec3_t spot;
    Vec3_Copy(p->state.origin, spot);
    ScUse(h, "misc_use_cutscene");
    // On a camera the deadticks key sets the field of view. The player's 90 has to return when the
    // scene ends.
    EXPECT_FLOAT_EQ(p->client_record->ps.fov, 70);
    int steps_a = 0, steps_b = 0, frames = 0;
    // The limit of 200 frames makes a chain that never ends fail on its counts below instead of
    // hanging the test run.
    while (level.cutscene_active != 0 && frames++ < 200) {
        h.Frames(1);
        // A frame that shows a cut counts for neither camera. The cameras stand near x 300 and 600
        // and have no velocity, so 400 is enough to tell whose step it was.
        if (level.cutscene_active != 0 && level.cutscene_camera_cut == 0)
            (level.cutscene_view_origin[0] < 400 ? steps_a : steps_b)++;
    }
    EXPECT_EQ(steps_a, 25);
    EXPECT_EQ(steps_b, 50);
    // Leaving the scene is itself a jump of the view, back to the player, so the cut flag is set
    // again at the end.
    EXPECT_EQ(level.cutscene_camera_cut, 1);
    EXPECT_EQ(level.cutscene_cut_countdown, 5);
    for (int i = 0; i < 3; i++)
        EXPECT_FLOAT_EQ(p->state.origin[i], spot[i]);
    EXPECT_FLOAT_EQ(p->client_record->ps.fov, 90);
    // Find returns the first camera, placed at 300 in the map text; its resting place after the
    // run is 8 units further along x.
    EXPECT_FLOAT_EQ(h.Find("misc_cutscene_camera")->state.origin[0], 308);   // put back for another run

    // The starter plays its chain once.
    ScUse(h, "misc_use_cutscene");
    EXPECT_EQ(level.cutscene_active, 0);
}

TEST(CutsceneChain, CameraSoundIsSpokenByItsCharacterOrPlaysAtTheCamera)
{
    for (bool present : {true, false}) {
        game_harness h(true, {{"maxclients", "1"}});
        h.Spawn(sc_world + At("misc_use_cutscene", 0, 0, 0, "\"targetname\" \"go\" \"target\" \"a\"") +
                At("misc_cutscene_camera", 300, 0, 0,
                   "\"targetname\" \"a\" \"name\" \"world/amb4.wav\" \"sight_target\" \"vinny\""));
        Join(h, 1, "Bob");
        // Builds the speaker by hand. The camera's sight_target is matched against the name, and
        // num_characters must be 2 for slot 1 to lie within the count.
        edict_t* vinny = ED_Alloc();
        vinny->name = G_CopyToLevel("vinny");
        // Health alone separates the two passes: with 0 the character is still in the list under
        // its name but cannot speak, so the sound has to fall back to the camera.
        vinny->health = present ? 100 : 0;
        vinny->server_flags |= SVFLAG_CHARACTER;
        level.characters[1] = vinny;
        level.num_characters = 2;
        ASSERT_EQ(h.engine.sounds.count("world/amb4.wav"), 1u);   // precached with the map
        // Both records are emptied after the map has loaded, so that what they hold afterwards was
        // started by the use below. sc_started would otherwise also carry over from the previous
        // pass.
        sc_started.clear();
        gi.start_sound = ScRecordStart;
        h.engine.entity_sounds.clear();
        ScUse(h, "misc_use_cutscene");
        edict_t* camera = h.Find("misc_cutscene_camera");
        if (present) {
            ASSERT_EQ(h.engine.entity_sounds.size(), 1u);
            EXPECT_EQ(h.engine.entity_sounds[0].ent, vinny);
            EXPECT_EQ(h.engine.entity_sounds[0].channel, 2);
            EXPECT_TRUE(sc_started.empty());
        } else {
            EXPECT_TRUE(h.engine.entity_sounds.empty());
            ASSERT_EQ(sc_started.size(), 1u);
            EXPECT_EQ(sc_started[0].first, camera);
            EXPECT_EQ(h.engine.SoundName(sc_started[0].second), "world/amb4.wav");
            // Found by name but dead: no character, and nothing to log.
            EXPECT_EQ(h.engine.log.find("couldn't find vinny"), std::string::npos);
        }
        // The level's list must not keep pointing at this entity once the harness goes out of
        // scope.
        level.characters[1] = nullptr;
    }
}

TEST(CutsceneChain, PrecacheListRegistersByEndingAndRefusesBadPaths)
{
    game_harness h(true);
    G_PrecacheList("world/amb4.wav models/a/b.mdx pics/c.pcx maps/readme.txt");
    EXPECT_EQ(h.engine.sounds.count("world/amb4.wav"), 1u);
    EXPECT_EQ(h.engine.models.count("models/a/b.mdx"), 1u);
    EXPECT_EQ(h.engine.images.count("pics/c.pcx"), 1u);
    EXPECT_EQ(h.engine.models.count("maps/readme.txt") + h.engine.sounds.count("maps/readme.txt"), 0u);
    // A word with no ending, a double space that leaves an empty path between two good ones, and
    // 64 characters with no ending. Each has to raise the game's error rather than be skipped.
    const std::string bad_lists[] = {"abc", "world/amb4.wav  pics/c.pcx", std::string(64, 'x')};
    for (const std::string& bad : bad_lists)
        EXPECT_THROW(G_PrecacheList(bad.c_str()), gametest::game_error) << bad;
}

TEST(WeatherClouds, VolumeExtentsPointAndDensity)
{
    struct row {
        const char* classname;
        const char* density;
        int sent_density;
        int kind;
        size_t bytes;
    };
    // Rain density is capped, 5000 becoming 1000, and 0 selects the default of 400. The snow row
    // shows a negative density going out unchanged. The snow message is two bytes shorter because
    // it carries no firetype.
    const row rows[] = {
        {"elements_raincloud", "5000", 1000, 38, 18},
        {"elements_raincloud", "0", 400, 38, 18},
        {"elements_snowcloud", "-5", -5, 37, 16},
    };
    for (const row& r : rows) {
        game_harness h(true);
        h.Spawn(sc_world + At(r.classname, 0, 0, 0, std::string("\"model\" \"*1\" \"firetype\" \"3\" \"fxdensity\" \"") + r.density + "\""));
        edict_t* cloud = h.Find(r.classname);
        ASSERT_NE(cloud, nullptr);
        // The entity itself is not sent to clients; they learn of the cloud through the one
        // message checked below.
        EXPECT_TRUE(cloud->server_flags & SVFLAG_NOT_SENT);
        // The bounds are filled in after spawning and before the first frame, so the cloud must
        // read them when it sends its message, not when it spawns.
        Vec3_Set(cloud->mins, 100, 200, 300);   // the brush model's 130 x 66 x 34 box
        Vec3_Set(cloud->maxs, 230, 266, 334);
        h.Frames(9);
        EXPECT_TRUE(TempEntities(h.engine, r.kind).empty());
        // This brings the total to 29 frames, almost three seconds, so a cloud that repeated its
        // message every second would be caught by the count of one.
        h.Frames(20);
        auto sent = TempEntities(h.engine, r.kind);
        ASSERT_EQ(sent.size(), 1u) << r.classname;   // once, a second after spawning
        const auto& b = sent[0];
        ASSERT_EQ(b.size(), r.bytes);
        // Coordinates travel in eighths of a unit. The extents sent are 128, 64 and 32, two less
        // than the box on each axis, and the point is the low corner plus half of those: 100 + 64
        // = 164, sent as 1312.
        EXPECT_EQ(ScShort(b, 2), (100 + 64) * 8);
        EXPECT_EQ(ScShort(b, 4), (200 + 32) * 8);
        EXPECT_EQ(ScShort(b, 6), (300 + 16) * 8);
        EXPECT_EQ(ScShort(b, 8), r.sent_density);
        EXPECT_EQ(ScShort(b, 10), 128);
        EXPECT_EQ(ScShort(b, 12), 64);
        EXPECT_EQ(ScShort(b, 14), 32);
        // A snow message ends at byte 16, so reading a short there would run past its end.
        if (r.kind == 38) {
            EXPECT_EQ(ScShort(b, 16), 3);
        }
        EXPECT_EQ(h.engine.multicasts.back().first, MC_ALL_RELIABLE);
    }
}

TEST(Fires, TenFlamesASecondOfTheClassSizeAndClampedOpacity)
{
    struct row {
        const char* classname;
        const char* alpha;
        int size, opacity;
    };
    // The firetype of 99 in the map text must lose to the size that belongs to the class. Opacity
    // is cut at 10, so 25 becomes 10; 0 stays 0 instead of meaning a default; and 4.7 loses its
    // fraction and becomes 4.
    const row rows[] = {{"light_fire_esm", "25", 8, 10}, {"light_fire_lg", "0", 32, 0}, {"light_fire_med", "4.7", 24, 4}};
    for (const row& r : rows) {
        game_harness h(true);
        h.Spawn(sc_world + At(r.classname, 8, 16, 24, std::string("\"firetype\" \"99\" \"alphalevel\" \"") + r.alpha + "\""));
        h.Frames(10);
        auto sent = TempEntities(h.engine, TE_SMOKE_PUFF);
        // Ten frames are one second, so this is one puff a frame, the first frame included.
        ASSERT_EQ(sent.size(), 10u) << r.classname;
        EXPECT_EQ(sent[0].size(), 10u);
        EXPECT_EQ(sent[0][8], r.size);
        EXPECT_EQ(sent[0][9], r.opacity);
        EXPECT_EQ(h.engine.multicasts.back().first, MC_SEE);
    }
}

TEST(DecorativeModels, MiscModelBoxFromHeightAndDistanceAndNoModelFrees)
{
    game_harness h(true);
    h.Spawn(sc_world + At("misc_model", 0, 0, 0, "\"model\" \"models/x/tris.md2\" \"height\" \"21\" \"distance\" \"20\" \"spawnflags\" \"8\"") +
            At("misc_model", 64, 0, 0));
    // The second misc_model has no model key and must have removed itself, leaving one.
    EXPECT_EQ(ScCount(h, "misc_model"), 1);
    edict_t* m = h.Find("misc_model");
    // The keys are not used as written: height 21 and distance 20 both come out as 24, the next
    // multiple of 8. The distance reaches that far to each side, and the height is the top above
    // the origin.
    const vec3_t mins = {-24, -24, -16}, maxs = {24, 24, 24};
    for (int i = 0; i < 3; i++) {
        EXPECT_FLOAT_EQ(m->mins[i], mins[i]);
        EXPECT_FLOAT_EQ(m->maxs[i], maxs[i]);
    }
    EXPECT_EQ(m->solid, ENTSOLID_BOX);
    EXPECT_EQ(m->surface_material, MATERIAL_METAL_HEAVY);
}

// One with health bursts into metal pieces a frame after it breaks.
TEST(DecorativeModels, MiscModelWithHealthBurstsIntoMetalPieces)
{
    game_harness b(true);
    b.Spawn(sc_world + At("misc_model", 0, 0, 0, "\"model\" \"models/x/tris.md2\" \"health\" \"10\""));
    edict_t* breakable = b.Find("misc_model");
    ASSERT_NE(breakable, nullptr);
    const vec3_t zero = {0, 0, 0};
    // The damage equals the health of 10, so this single hit is just enough to break it.
    G_ApplyDamage(breakable, g_edicts, g_edicts, zero, breakable->state.origin, zero, 10, 0, 0, 0);
    b.Frames(2);
    EXPECT_EQ(ScCount(b, "misc_model"), 0);
    EXPECT_GT(ScCount(b, "debris"), 0);
}

TEST(DecorativeModels, ElpsSurvivesWhatKillsThePunkInTheWindow)
{
    game_harness h(true);
    h.Spawn(sc_world + At("elps", 0, 0, 0) + At("cast_punk_window", 200, 0, 0));
    edict_t* e = h.Find("elps");
    edict_t* punk = h.Find("cast_punk_window");
    const vec3_t zero = {0, 0, 0};
    // Two hits of 900 would exhaust 1000 health, so surviving five, with 1000 left at the end,
    // shows that the health is refilled between them.
    for (int i = 0; i < 5; i++) {
        G_ApplyDamage(e, g_edicts, g_edicts, zero, e->state.origin, zero, 900, 0, 0, 0);
        h.Frames(1);
    }
    EXPECT_TRUE(e->in_use);
    EXPECT_EQ(e->health, 1000);
    G_ApplyDamage(punk, g_edicts, g_edicts, zero, punk->state.origin, zero, 1, 0, 0, 0);
    // One point of damage is enough, and the death frame is set by the hit itself, before another
    // frame runs.
    EXPECT_EQ(punk->state.frame, 322);
    h.Frames(30);
    // Frames 322 to 336 take 14 ticks. The rest of the 30 would expose an animation that looped or
    // ran on.
    EXPECT_EQ(punk->state.frame, 336);   // its death plays once and stays
}

// All the props share one clock here. Four are started together, and the frame counts add up to
// ticks since that use: 1, 21, 41, 57, 250 and 251. Changing one Frames call shifts each later
// expectation.
TEST(AnimatedProps, RunsFromUseToTheirEnd)
{
    game_harness h(true);
    h.Spawn(sc_world + At("props3_cut_A_animate", 0, 0, 0) + At("props2_barrels_ZV_F", 100, 0, 0) +
            At("props3_cut_truck_driver", 200, 0, 0) + At("props3_cash_counter_animate", 300, 0, 0) +
            At("props2_truck_die", 400, 0, 0));
    edict_t* cut = h.Find("props3_cut_A_animate");
    EXPECT_TRUE(cut->server_flags & SVFLAG_NOT_SENT);
    EXPECT_EQ(cut->state.part_count, 3);
    for (const char* c : {"props3_cut_A_animate", "props2_barrels_ZV_F", "props3_cut_truck_driver", "props2_truck_die"})
        ScUse(h, c);
    h.Frames(1);
    EXPECT_EQ(cut->state.frame, 1);
    EXPECT_FALSE(cut->server_flags & SVFLAG_NOT_SENT);
    ScUse(h, "props2_truck_die");   // runs once: the second use is not there
    h.Frames(20);
    edict_t* driver = h.Find("props3_cut_truck_driver");
    EXPECT_EQ(driver->state.frame, 0);   // 1 .. 20, then again from 0
    // The counter starts at tick 21, so its 20 frames end at tick 41. It rests there until used
    // again, which puts it back to frame 0 at once, without waiting for a tick.
    edict_t* counter = ScUse(h, "props3_cash_counter_animate");
    h.Frames(20);
    EXPECT_EQ(counter->state.frame, 20);
    ScUse(h, "props3_cash_counter_animate");
    EXPECT_EQ(counter->state.frame, 0);
    h.Frames(16);
    edict_t* barrels = h.Find("props2_barrels_ZV_F");
    // At tick 57 the barrels have long reached their last frame, 37, and their first two parts
    // have lost their models.
    EXPECT_EQ(barrels->state.frame, 37);
    EXPECT_EQ(barrels->state.parts[0].model_index, 0);
    EXPECT_EQ(barrels->state.parts[1].model_index, 0);
    edict_t* truck = h.Find("props2_truck_die");
    // Equal to the ticks since the first use, so the second use at tick 1 did not restart the run.
    // The entity in handle2 has to keep the same frame as the truck.
    EXPECT_EQ(truck->state.frame, 57);
    EXPECT_EQ(truck->handle2->state.frame, 57);
    h.Frames(250 - 57);
    EXPECT_EQ(cut->state.frame, 250);
    EXPECT_TRUE(cut->in_use);
    h.Frames(1);
    // The freed slot may already belong to another entity, so in_use alone proves nothing. The
    // check fails only if the slot is in use and still carries the old classname.
    EXPECT_FALSE(cut->in_use && cut->classname && std::strcmp(cut->classname, "props3_cut_A_animate") == 0);
    // The truck stops at frame 59 and remains, unlike the cut-scene prop, which is gone one tick
    // after its last frame.
    EXPECT_EQ(truck->state.frame, 59);
}

TEST(SeatedBums, DeathmatchGateAndIdleLoop)
{
    struct row {
        const char *cast, *bum;
        int kept;
    };
    // In deathmatch either setting is enough to keep both bums; they are removed only when both
    // are 0.
    const row rows[] = {{"0", "1", 2}, {"0", "0", 0}, {"1", "0", 2}};
    for (const row& r : rows) {
        game_harness h(true, {{"deathmatch", "1"}, {"dm_cast", r.cast}, {"dm_cast_bum", r.bum}});
        h.Spawn(sc_world + At("cast_buma", 0, 0, 0) + At("cast_bumb", 100, 0, 0));
        EXPECT_EQ(ScCount(h, "cast_buma") + ScCount(h, "cast_bumb"), r.kept) << r.cast << r.bum;
    }
    game_harness h(true);
    h.Spawn(sc_world + At("cast_bumb", 100, 0, 0));
    edict_t* b = h.Find("cast_bumb");
    EXPECT_EQ(b->state.frame, 75);
    EXPECT_EQ(b->state.part_count, 2);
    EXPECT_NE(b->state.parts[2].model_index, 0);
    // The idle range of 75 to 218 holds 144 frames, so at one frame a tick 400 ticks pass its end
    // more than twice.
    for (int i = 0; i < 400; i++) {
        h.Frames(1);
        EXPECT_GE(b->state.frame, 75);
        EXPECT_LE(b->state.frame, 218);
    }
}

TEST(Rats, BiteAtMostTwiceASecondAndSpawnOnlyOutOfSight)
{
    {
        game_harness h(true, {{"maxclients", "1"}});
        h.Spawn(sc_world + At("props_rat", 40, 50, 60));
        edict_t* p = Join(h, 1, "Bob");
        edict_t* rat = h.Find("props_rat");
        ASSERT_NE(rat, nullptr);
        // The heading is kept in healspeed and may contain only the bits of 360, which are 256,
        // 64, 32 and 8. A start of 104 (64 + 32 + 8) passes, while 90 would not, as it needs 16
        // and 2.
        EXPECT_EQ(rat->healspeed & ~360, 0);
        int bites = 0;
        // The touch is forced on each of ten ticks, one second in all. Health is compared around
        // the call itself, so the sum counts the touches that hurt, and two of them means the rest
        // were refused.
        for (int i = 0; i < 10; i++) {
            int before = p->health;
            rat->touch(rat, p, nullptr, nullptr);
            bites += p->health < before;
            h.Frames(1);
        }
        EXPECT_EQ(bites, 2);
    }

    // The engine's visibility answer is fixed for the whole run: while it says visible, 20 seconds
    // bring no rat, and otherwise the spawner fills up to its deadticks, which is a head count
    // here and not a field of view.
    for (int visible : {1, 0}) {
        game_harness g(true, {{"maxclients", "1"}});
        g.engine.visible = visible;
        g.Spawn(sc_world + At("props_rat_spawner", 0, 0, 0, "\"target\" \"n\" \"deadticks\" \"3\"") +
                At("props_rat_spawner_node", 100, 0, 0, "\"targetname\" \"n\"") +
                At("props_rat_spawner_node", 200, 0, 0, "\"targetname\" \"n\""));
        g.Frames(200);
        EXPECT_EQ(ScCount(g, "props_rat"), visible ? 0 : 3);
    }
}

TEST(Fish, SpawnerBringsItsBroodAndOneMoreForEachDeath)
{
    game_harness h(true);
    h.Spawn(sc_world + At("props2_fish_spawner", 0, 0, 0, "\"target\" \"n\" \"deadticks\" \"3\"") +
            At("props2_fish_spawner_node", 100, 0, 0, "\"targetname\" \"n\"") +
            At("props2_fish_spawner_node", 200, 0, 0, "\"targetname\" \"n\"") + At("props2_fish_trigger", 0, 0, 0));
    // The trigger without a targetname is in the map only to provoke this log line.
    EXPECT_NE(h.engine.log.find("props2_fish_trigger without a targetname"), std::string::npos);
    h.Frames(200);
    ASSERT_EQ(ScCount(h, "props2_fish"), 3);
    edict_t* f = h.Find("props2_fish");
    const vec3_t zero = {0, 0, 0};
    G_ApplyDamage(f, g_edicts, g_edicts, zero, f->state.origin, zero, 50, 0, 0, 0);
    EXPECT_EQ(TempEntities(h.engine, TE_SPLASH).size(), 1u);
    // The dead fish leaves the count at once, with one splash. The replacement arrives later,
    // within the 60 frames below, and brings the brood back to three without exceeding it.
    EXPECT_EQ(ScCount(h, "props2_fish"), 2);
    h.Frames(60);
    EXPECT_EQ(ScCount(h, "props2_fish"), 3);
}

TEST(Rats, StuckRatTurnsSixteenDegreesATickUntilAStepSucceeds)
{
    game_harness h(true);
    bool walled = true;
    // A floor everywhere; while walled, every box more than 4 units off the rat's spot is in solid.
    h.engine.trace = [&](const float* start, const float* mins, const float*, const float* end, edict_t*, int) {
        trace_result_t tr{};
        tr.fraction = 1.0f;
        Vec3_Copy(end, tr.endpos);
        if (mins && walled && (std::fabs(start[0]) > 4 || std::fabs(start[1]) > 4)) {
            tr.startsolid = tr.allsolid = 1;
            tr.fraction = 0;
            Vec3_Copy(start, tr.endpos);
        } else if (mins && end[2] < start[2]) {
            tr.fraction = 0.5f;
            Vec3_Set(tr.endpos, end[0], end[1], 0);
            Vec3_Set(tr.plane.normal, 0, 0, 1);
            tr.ent = g_edicts;
        }
        return tr;
    };
    h.Spawn(sc_world + At("props_rat", 0, 0, 0));
    edict_t* rat = h.Find("props_rat");
    h.Frames(2);
    // The side is read from the rat after two ticks, as it may be either, and the loop then
    // requires the same side on each tick.
    const int turn = rat->turn_direction ? 16 : -16;
    for (int i = 0; i < 6; i++) {
        int yaw = rat->healspeed;
        h.Frames(1);
        // Wrapping happens only beyond the ends: 350 + 16 gives 6 and 10 - 16 gives 354, but 344 +
        // 16 stays 360, since neither comparison includes equality.
        int expected = yaw + turn > 360 ? yaw + turn - 360 : yaw + turn < 0 ? yaw + turn + 360 : yaw + turn;
        EXPECT_EQ(rat->healspeed, expected) << "tick " << i;
        EXPECT_FLOAT_EQ(rat->state.angles[1], static_cast<float>(expected));
        EXPECT_GE(rat->state.frame, 4);
        EXPECT_LE(rat->state.frame, 8);
        EXPECT_FLOAT_EQ(rat->state.origin[0], 0);
        EXPECT_FLOAT_EQ(rat->state.origin[1], 0);
    }
    walled = false;
    h.Frames(1);
    // The rat had not left 0 0, so its distance from there is the length of one step, 10 units.
    // That is also why the wall at 4 units stopped each attempt.
    EXPECT_NEAR(std::hypot(rat->state.origin[0], rat->state.origin[1]), 10.0f, 0.01f);
}

TEST(CutsceneCamera, EndRebuildsTheViewWeaponWithItsCutsceneParts)
{
    struct row {
        const char* weapon;
        int mods;
        const char* view;
        int count;
        int slot;              // a part slot and its model
        const char* part;
    };
    // A null view means the weapon's own view model. The pistol with the damage mod must instead
    // come back with the magnum model and four parts, and the Tommygun row has no extra part to
    // look up.
    const row rows[] = {
        {"Shotgun", 0, nullptr, 3, 1, "models/weapons/shotgun/shell.mdx"},
        {"Pistol", MOD_PISTOL_DAMAGE, "models/weapons/v_colt/magnum.mdx", 4, 3, "models/weapons/v_colt/clip.mdx"},
        {"Bazooka", 0, nullptr, 4, 4, "models/weapons/v_rocket_launcher/clip.mdx"},
        {"Tommygun", 0, nullptr, 1, 0, nullptr},
    };
    for (const row& r : rows) {
        game_harness h(true, {{"maxclients", "1"}});
        h.Spawn(sc_world + At("misc_cutscene_camera", 300, 0, 0, "\"targetname\" \"a\""));
        edict_t* p = Join(h, 1, "Bob");
        game_client_t* c = p->client_record;
        c->pers.weapon = G_ItemByName(r.weapon);
        ASSERT_NE(c->pers.weapon, nullptr) << r.weapon;
        c->pers.weapon_mods = r.mods;
        // The camera is started and the scene ended directly, without a starter or any frames
        // between, so the weapon expected below must be rebuilt by G_CutsceneEnd itself.
        G_CutsceneCameraStart(h.Find("misc_cutscene_camera"));
        // The view weapon is hidden during the scene, so a correct index afterwards cannot be left
        // over from before.
        EXPECT_EQ(c->ps.gunindex, 0);
        G_CutsceneEnd();
        const char* view = r.view ? r.view : c->pers.weapon->model_in_view;
        EXPECT_EQ(c->ps.gunindex, gi.model_index(view)) << r.weapon;
        EXPECT_EQ(c->ps.gun_part_count, r.count) << r.weapon;
        if (r.part) {
            EXPECT_EQ(c->ps.gun_parts[r.slot].model_index, gi.model_index(r.part)) << r.weapon;
        }
    }
}

// The second camera's deadline comes from its reactdelay of 5, not its wait of 8. A fade of
// duration 2 must therefore begin at 5 - 2 = 3 seconds after the cut to be complete at 5.
TEST(CutsceneCamera, CutCameraFadesToBlackSoThatTheScreenIsBlackAtItsDeadline)
{
    game_harness h(true, {{"maxclients", "1"}});
    h.Spawn(sc_world + At("misc_use_cutscene", 0, 0, 0, "\"targetname\" \"go\" \"target\" \"a\"") +
            At("misc_cutscene_camera", 300, 0, 0, "\"targetname\" \"a\" \"target\" \"b\" \"wait\" \"1\"") +
            At("misc_cutscene_camera", 600, 0, 0, "\"targetname\" \"b\" \"wait\" \"8\" \"duration\" \"2\" \"reactdelay\" \"5\""));
    Join(h, 1, "Bob");
    ScUse(h, "misc_use_cutscene");
    h.Frames(10);   // the first camera's ten steps
    h.Frames(1);    // the cut
    const float cut = level.level_time;
    // Gives up ten seconds after the cut, so a fade that never starts fails the checks below
    // instead of looping forever.
    while (level.screen_fade_out == 0 && level.level_time < cut + 10)
        h.Frames(1);
    // The start may be seen up to a frame late, so the window is a tenth of a second plus a little
    // slack for rounding.
    EXPECT_GT(level.level_time, cut + 3.0f);
    EXPECT_LT(level.level_time, cut + 3.15f);
    EXPECT_NEAR(level.screen_fade_end, cut + 5.0f, 0.15f);
    EXPECT_FLOAT_EQ(level.screen_fade_length, 2);
}
