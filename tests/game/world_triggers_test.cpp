// Triggers, targets, markers, clocks and lights spawned from map text: hurt pacing, pushes,
// counters, facing and holster rules, gravity, the light-source and flare configstrings, clocks
// and their displays, level changes in deathmatch, splashes, timers and light ramps.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "game/player/p_services.h"
#include "game/world/w_services.h"
#include "game/world/w_triggers.h"
#include "tests/game/fake_engine.h"
#include "tests/game/game_helpers.h"
#include "tools/lib/trigger_scene.h"

using gametest::At;
using gametest::game_harness;
using gametest::Join;
using gametest::TempEntities;

namespace worldtrig {

// Map texts in these tests are glued together from strings. This block goes first so that the
// world takes entity slot 0, which the tests then reach as g_edicts or g_edicts[0].
const std::string world = "{ \"classname\" \"worldspawn\" }\n";
// Tests that join a player append this text so there is somewhere to appear. The start spot is
// included because the cross-level test joins a player without setting deathmatch.
const std::string dm_spots = At("info_player_deathmatch", 0, 0, 0) + At("info_player_deathmatch", 512, 0, 0) +
                             At("info_player_start", 0, 0, 0);

// An empty part matches any text, even an empty log, so a check only means something with a real
// fragment.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A player standing in the trigger for the given frames, touched once a frame as the movement does.
void StandIn(game_harness& h, edict_t* trigger, edict_t* player, int frames)
{
    for (int i = 0; i < frames; i++) {
        // The frame runs before the touch, so every touch happens at a new game time. Triggers
        // that pace themselves by the clock depend on that.
        h.Frames(1);
        // Looked up again each round because a trigger may free itself or drop its touch function
        // on the way. The remaining frames still run, so the caller gets the full stretch of time
        // either way.
        if (trigger->in_use && trigger->touch)
            trigger->touch(trigger, player, nullptr, nullptr);
    }
}

edict_t* Named(game_harness& h, const char* classname) { return h.Find(classname); }

// This is a running total that nothing here resets: a test that sees one temp entity and triggers
// another must expect 2. The cast keeps comparisons with plain int literals free of
// signed/unsigned mixing.
int CountTemp(const game_harness& h, int kind) { return static_cast<int>(TempEntities(h.engine, kind).size()); }

}  // namespace worldtrig

using namespace worldtrig;

TEST(WorldTriggers, HurtPacedEveryFrameOrOnceASecond)
{
    struct row {
        const char* flags;
        int lost;
    };
    // A frame is a tenth of a second, so ten touches span one second. Without the flag each touch
    // costs 5, giving 50; with 16 only one hit fits in the second, giving 5.
    const row rows[] = {{"0", 50}, {"16", 5}};
    for (const row& r : rows) {
        // Each row gets its own harness, so no pacing time or health carries over from the
        // previous one.
        game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
        h.Spawn(world + dm_spots + At("trigger_hurt", 0, 0, 0, std::string("\"dmg\" \"5\" \"spawnflags\" \"") + r.flags + "\""));
        edict_t* p = Join(h, 1, "Bob");
        edict_t* t = Named(h, "trigger_hurt");
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->solid, ENTSOLID_TRIGGER);
        p->health = 100;
        StandIn(h, t, p, 10);
        EXPECT_EQ(100 - p->health, r.lost) << "spawnflags " << r.flags;
    }
}

TEST(WorldTriggers, HurtTeamFilterAndToggle)
{
    game_harness h(true, {{"deathmatch", "1"}, {"teamplay", "2"}, {"maxclients", "2"}});
    // Spawnflags 3 sets bits 1 and 2, and with both the trigger begins non-solid and each use
    // flips it. Style 1 ties it to a team: below, a player on team 1 is hurt and one on team 2 is
    // not.
    h.Spawn(world + dm_spots + At("trigger_hurt", 0, 0, 0, "\"style\" \"1\" \"spawnflags\" \"3\" \"targetname\" \"t\""));
    edict_t* p = Join(h, 1, "Bob");
    edict_t* t = Named(h, "trigger_hurt");
    EXPECT_EQ(t->solid, ENTSOLID_NONE);   // starts off
    t->use(t, g_edicts, g_edicts);
    EXPECT_EQ(t->solid, ENTSOLID_TRIGGER);
    // The team is written straight into the client record after joining, so the test does not
    // depend on how a player picks a side.
    p->client_record->pers.team = 2;
    p->health = 100;
    StandIn(h, t, p, 3);
    EXPECT_EQ(p->health, 100);   // the other team is spared
    p->client_record->pers.team = 1;
    StandIn(h, t, p, 1);
    // No dmg key was given, so the drop from 100 to 95 in one touch also pins the default damage
    // of 5.
    EXPECT_EQ(p->health, 95);
    t->use(t, g_edicts, g_edicts);
    EXPECT_EQ(t->solid, ENTSOLID_NONE);
}

TEST(WorldTriggers, PushTenTimesTheSpeedAlongItsDirectionForTheLiving)
{
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    // Angle 90 points along +y. No speed is given, so the default of 1000 applies and the push
    // comes out as 10 * 1000 = 10000 on that axis and nothing on x.
    h.Spawn(world + dm_spots + At("trigger_push", 0, 0, 0, "\"angle\" \"90\""));
    edict_t* p = Join(h, 1, "Bob");
    edict_t* t = Named(h, "trigger_push");
    EXPECT_FLOAT_EQ(t->speed, 1000);
    h.Frames(1);
    t->touch(t, p, nullptr, nullptr);
    EXPECT_NEAR(p->velocity[0], 0, 0.5);
    EXPECT_NEAR(p->velocity[1], 10000, 0.5);
    // The client record keeps its own copy of the velocity, and the push has to write both so that
    // the two agree after the touch.
    EXPECT_NEAR(p->client_record->old_velocity[1], 10000, 0.5);
    ASSERT_EQ(h.engine.entity_sounds.size(), 1u);
    EXPECT_EQ(h.engine.SoundName(h.engine.entity_sounds[0].sound), "misc/windfly.wav");

    // Cleared first, because the 10000 left from the first push would otherwise hide whether the
    // second touch did anything.
    Vec3_Clear(p->velocity);
    p->health = 0;
    t->touch(t, p, nullptr, nullptr);
    EXPECT_EQ(p->velocity[1], 0);   // the dead stay where they fell
}

TEST(WorldTriggers, PushJumpPadTakesSteeringUnlessTheServerSaysNot)
{
    for (const char* lock : {"1", "0"}) {
        game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}, {"dm_jumppad_lock", lock}});
        // Angle -1 means straight up, so speed 50 appears as 10 * 50 = 500 on z. Under spawnflags
        // 3 the pad works a single time and may also freeze the player's controls.
        h.Spawn(world + dm_spots + At("trigger_push", 0, 0, 0, "\"angle\" \"-1\" \"speed\" \"50\" \"spawnflags\" \"3\""));
        edict_t* p = Join(h, 1, "Bob");
        edict_t* t = Named(h, "trigger_push");
        t->touch(t, p, nullptr, nullptr);
        EXPECT_NEAR(p->velocity[2], 500, 0.01);
        // The frozen state must follow the cvar in both directions: "1" gives 1 and "0" gives 0,
        // while the push itself is the same in both runs.
        EXPECT_EQ(p->client_record->controls_frozen, std::strcmp(lock, "1") == 0 ? 1 : 0) << lock;
        // No frame has run since the touch, so the pad must free itself inside its touch function
        // rather than in a later think.
        EXPECT_FALSE(t->in_use);   // push once
    }
}

TEST(WorldTriggers, CounterCountsDownWithDeveloperLinesAndFiresOnTheLast)
{
    for (const char* developer : {"1", "0"}) {
        game_harness h(true, {{"developer", developer}});
        // The target_temp_entity works as a probe: firing the name fx sends one temp entity of
        // kind 10, so counting that kind shows how often the target fired. Several later tests use
        // the same trick.
        h.Spawn(world + At("trigger_counter", 0, 0, 0, "\"count\" \"3\" \"target\" \"fx\"") +
                At("target_temp_entity", 0, 0, 0, "\"targetname\" \"fx\" \"style\" \"10\""));
        edict_t* c = Named(h, "trigger_counter");
        ASSERT_NE(c, nullptr);
        for (int i = 0; i < 3; i++) {
            // Checked before each use, so the first two uses are shown to fire nothing and only
            // the third may raise the count.
            EXPECT_EQ(CountTemp(h, 10), 0);
            c->use(c, g_edicts, g_edicts);
        }
        EXPECT_EQ(CountTemp(h, 10), 1);
        // With developer set to 0 the list stays empty, so the comparison also proves that no
        // centred line is printed. With 1, a count of 3 leaves 2, then 1, and the third use prints
        // the closing line.
        std::vector<std::string> want;
        if (std::strcmp(developer, "1") == 0)
            want = {"2 more to go...", "1 more to go...", "Armagedon virus installed successfully"};
        EXPECT_EQ(h.engine.centred, want) << "developer " << developer;
        h.Frames(2);
        EXPECT_FALSE(c->in_use);   // fired once, then gone
    }
}

TEST(WorldTriggers, MultipleFacingWaitAndStartOff)
{
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    // The trigger_multiple carries both angle 0 and angles "0 90 0", and the yaw of 90 is what the
    // touches below are measured against. The two probes use styles 10 and 11 so that the firings
    // of the two triggers can be counted apart.
    h.Spawn(world + dm_spots +
            At("trigger_multiple", 0, 0, 0, "\"angle\" \"0\" \"wait\" \"2\" \"target\" \"fx\" \"angles\" \"0 90 0\"") +
            At("trigger_once", 0, 0, 0, "\"spawnflags\" \"1\" \"target\" \"fx2\"") +
            At("target_temp_entity", 0, 0, 0, "\"targetname\" \"fx\" \"style\" \"10\"") +
            At("target_temp_entity", 0, 0, 0, "\"targetname\" \"fx2\" \"style\" \"11\""));
    EXPECT_TRUE(Has(h.engine.log, "fixed TRIGGERED flag on trigger_once at"));
    edict_t* p = Join(h, 1, "Bob");
    edict_t* m = Named(h, "trigger_multiple");
    edict_t* once = Named(h, "trigger_once");
    p->state.angles[1] = 270;   // walking against it
    m->touch(m, p, nullptr, nullptr);
    EXPECT_EQ(CountTemp(h, 10), 0);
    // Yaw 270 is exactly opposite the trigger's 90 and was refused; the same yaw as the trigger is
    // accepted. The yaw is set again before each later touch, so the result does not depend on
    // what the frames between do to the player's angles.
    p->state.angles[1] = 90;
    m->touch(m, p, nullptr, nullptr);
    h.Frames(5);
    p->state.angles[1] = 90;
    m->touch(m, p, nullptr, nullptr);   // within the wait
    EXPECT_EQ(CountTemp(h, 10), 1);
    // The wait of 2 seconds is 20 frames. The touch after 5 frames is too early, and 5 + 16 = 21
    // frames after the first firing the trigger is ready again.
    h.Frames(16);
    p->state.angles[1] = 90;
    m->touch(m, p, nullptr, nullptr);
    EXPECT_EQ(CountTemp(h, 10), 2);

    EXPECT_EQ(once->solid, ENTSOLID_NONE);
    // Use only arms this trigger: it turns solid, yet kind 11 stays at 0 until the player touches
    // it.
    once->use(once, g_edicts, p);
    EXPECT_EQ(once->solid, ENTSOLID_TRIGGER);
    EXPECT_EQ(CountTemp(h, 11), 0);
    once->touch(once, p, nullptr, nullptr);
    EXPECT_EQ(CountTemp(h, 11), 1);
    h.Frames(2);
    EXPECT_FALSE(once->in_use);
}

TEST(WorldTriggers, GravityWholeNumbersOnlyAndRequired)
{
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    // The first entity has a fractional gravity, the second has no gravity key and sits at (8 0 0)
    // so that its message can be told by its place.
    h.Spawn(world + dm_spots + At("trigger_gravity", 0, 0, 0, "\"gravity\" \"0.5\"") + At("trigger_gravity", 8, 0, 0));
    EXPECT_TRUE(Has(h.engine.log, "trigger_gravity without gravity set at (8 0 0)"));
    edict_t* p = Join(h, 1, "Bob");
    edict_t* g = Named(h, "trigger_gravity");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(h.Find("trigger_gravity", g), nullptr);   // the one without gravity is gone
    g->touch(g, p, nullptr, nullptr);
    // The value is read as a whole number, so "0.5" becomes 0. The entity still survives, which
    // shows that an absent key is what gets it refused, not a value that ends up as zero.
    EXPECT_EQ(p->gravity_scale, 0);
}

TEST(WorldLights, SourceConfigstringFormatRadiusAndThreshold)
{
    game_harness h;
    // The fractional origin shows that coordinates are cut toward zero: -10.7 becomes -10 and 3.9
    // becomes 3. Of the three lights with spawnflag 8, the one with light 50 is too weak to be
    // registered, while junior is accepted with the same 50, so three sources remain from four
    // entities.
    h.Spawn(world +
            "{ \"classname\" \"light\" \"origin\" \"-10.7 3.9 64\" \"_color\" \"1 0.5 0.3\" \"light\" \"200\" "
            "\"style\" \"33\" \"spawnflags\" \"8\" }\n" +
            At("light", 0, 0, 0, "\"light\" \"50\" \"spawnflags\" \"8\"") +
            At("light", 0, 0, 0, "\"light\" \"150\" \"spawnflags\" \"8\"") +
            At("junior", 0, 0, 0, "\"light\" \"50\""));
    const extlimits_t& lim = G_Limits();
    ASSERT_EQ(G_LightSourceCount(), 3);
    // The padding is part of the expected text: each coordinate fills five characters. The radius
    // is one and a half times the light value, 200 * 1.5 = 300, and the style comes last.
    EXPECT_EQ(h.engine.configstrings[lim.cs_lightsources], "  -10     3    64 1.0 0.5 0.3  300  33");
    EXPECT_EQ(h.engine.configstrings[lim.cs_lightstyles + 33], "m");
    // Indexes follow spawn order among accepted sources only, so slot 1 is the light of 150, with
    // 150 * 1.5 = 225. The junior with 50 would come to 75 at that ratio but is given 192.
    EXPECT_FLOAT_EQ(G_LightSource(1)->radius, 225);
    EXPECT_FLOAT_EQ(G_LightSource(2)->radius, 192);
    // count is used here because indexing the map with [] would create the very entry whose
    // absence is being tested.
    EXPECT_EQ(h.engine.configstrings.count(lim.cs_lightsources + 3), 0u);
    // A light source is not sent as an entity.
    EXPECT_TRUE(Named(h, "junior")->server_flags & SVFLAG_NOT_SENT);
}

TEST(WorldLights, SourceClassicLimitWarnsAtTheFiveHundredThirteenth)
{
    // 1024 entity slots leave room for the world and all 513 lights, so the light limit is reached
    // before the entity limit.
    game_harness h(false, {{"maxentities", "1024"}});
    std::string map = world;
    for (int i = 0; i < 513; i++)
        map += At("junior", i, 0, 0);
    h.Spawn(map);
    EXPECT_EQ(G_LightSourceCount(), 512);
    EXPECT_TRUE(Has(h.engine.log, "Warning: MAX_LIGHT_SOURCES exceeded\n"));
    // These source strings begin at 2080, so slots 0 to 511 end at 2591. The 513th light would
    // have needed 2592, which must stay unwritten.
    EXPECT_EQ(h.engine.configstrings.count(2080 + 511), 1u);
    EXPECT_EQ(h.engine.configstrings.count(2080 + 512), 0u);
}

TEST(WorldLights, FlareFlagsColourAndSize)
{
    game_harness h(false);
    // Spawnflag 2 makes each of these a flare and dmg picks the colour, with 0 to 5 accepted. The
    // third asks for colour 6 and is refused, so it uses up no slot.
    h.Spawn(world + At("light", 10, 20, 30, "\"spawnflags\" \"6\" \"style\" \"200\" \"dmg\" \"2\"") +
            At("light", 0, 0, 5, "\"spawnflags\" \"2\" \"dmg\" \"1\" \"health\" \"40\"") +
            At("light", 0, 0, 0, "\"spawnflags\" \"2\" \"dmg\" \"6\""));
    // The leading number is a signed byte: style 200 plus 2 is 202, and 202 - 256 = -54. The last
    // field is the size, 24 when health is not set and the health value, 40, in the next string.
    EXPECT_EQ(h.engine.configstrings[1952], "-54 2 10.0 20.0 30.0  24");
    EXPECT_EQ(h.engine.configstrings[1953], "  0 1  0.0  0.0  1.0  40");
    EXPECT_TRUE(Has(h.engine.log, "Not a valid flare color 0,1,2,3,4,5 only\n"));
    EXPECT_EQ(G_LightFlareCount(), 2);
    EXPECT_EQ(G_LightSourceCount(), 0);
}

TEST(WorldLights, SourceEntityKeepsTheFirstThreeUnlessALaterIsStronger)
{
    game_harness h;
    // Measured from the origin, the first three lights are 100 away and equally strong, the fourth
    // is 10 away, and the last, at 5000, is out of reach.
    h.Spawn(world + At("junior", 100, 0, 0, "\"light\" \"200\"") + At("junior", 0, 100, 0, "\"light\" \"200\"") +
            At("junior", 0, 0, 100, "\"light\" \"200\"") + At("junior", 10, 0, 0, "\"light\" \"200\"") +
            At("junior", 5000, 0, 0));
    // A zeroed local entity sits at the origin, so the distance to each light can be read directly
    // from its coordinates.
    edict_t e{};
    G_SelectEntityLights(&e);
    ASSERT_EQ(e.state.num_lights, 3);
    // Slots are replaced in place and not sorted. Lights 0, 1 and 2 fill them first, then light 3
    // takes slot 0, which gives 3, 1, 2.
    EXPECT_EQ(e.state.light_index[0], 3);   // the near fourth displaced the first
    EXPECT_EQ(e.state.light_index[1], 1);
    EXPECT_EQ(e.state.light_index[2], 2);
    // The direction is a unit vector from the entity toward the light: light 1 lies at (0 100 0),
    // so y is 100 / 100 = 1.
    EXPECT_FLOAT_EQ(e.state.light_dir[1][1], 1);
    // With the fake engine reporting nothing as visible, a second call on the same entity must
    // bring the count back to 0, so an earlier choice does not linger.
    h.engine.visible = 0;
    G_SelectEntityLights(&e);
    EXPECT_EQ(e.state.num_lights, 0);
}

TEST(WorldMarkers, ClockMinutesAndSecondsAndCountDown)
{
    game_harness h;
    // Spawnflag 2 counts down, and style 1 shows minutes and seconds: 65 is one minute and five
    // seconds, padded to " 1:05". The second clock shows plain seconds and names the probe in
    // pathtarget, which fires when it reaches the end.
    h.Spawn(world + At("func_clock", 0, 0, 0, "\"style\" \"1\" \"spawnflags\" \"2\" \"count\" \"65\" \"target\" \"d1\"") +
            At("target_string", 0, 0, 0, "\"targetname\" \"d1\"") +
            At("func_clock", 0, 0, 0, "\"spawnflags\" \"2\" \"count\" \"3\" \"target\" \"d2\" \"pathtarget\" \"fx\"") +
            At("target_string", 0, 0, 0, "\"targetname\" \"d2\"") +
            At("target_temp_entity", 0, 0, 0, "\"targetname\" \"fx\" \"style\" \"10\""));
    edict_t* d1 = Named(h, "target_string");
    edict_t* d2 = h.Find("target_string", d1);
    std::vector<std::string> shown;
    int fired_at = -1;
    // Each round is ten frames, or one tick of the clock. The second display therefore reads 3, 2,
    // 1, 0 in rounds 0 to 3, and the pathtarget fires in round 3 together with the 0.
    for (int s = 0; s < 6; s++) {
        h.Frames(10);
        if (s == 0) {
            EXPECT_STREQ(d1->message, " 1:05");
        }
        // A display nobody has written to may have a null message, and a std::string must not be
        // built from a null pointer.
        shown.push_back(d2->message ? d2->message : "");
        if (fired_at < 0 && CountTemp(h, 10) > 0)
            fired_at = s;
    }
    EXPECT_EQ(shown[0], " 3");
    EXPECT_EQ(shown[3], " 0");
    EXPECT_EQ(fired_at, 3);
    EXPECT_EQ(CountTemp(h, 10), 1);   // without multi-use the clock stops
    EXPECT_EQ(shown[5], " 0");
}

TEST(WorldMarkers, DisplaySegmentsShowTheirCharacter)
{
    game_harness h;
    // The message has five characters for six segments, so the last segment tests what is shown
    // past the end of the text.
    std::string map = world + At("target_string", 0, 0, 0, "\"targetname\" \"d\" \"message\" \"12:5-\" \"team\" \"seg\"");
    for (int i = 1; i <= 6; i++)
        map += At("target_character", 0, 0, 0, "\"team\" \"seg\" \"count\" \"" + std::to_string(i) + "\"");
    h.Spawn(map);
    edict_t* d = Named(h, "target_string");
    d->use(d, g_edicts, g_edicts);
    // Digits map to the frame of their own value, the minus sign to 10, the colon to 11 and a
    // position beyond the text to 12. "12:5-" therefore gives 1, 2, 11, 5, 10 and then 12.
    const int want[] = {1, 2, 11, 5, 10, 12};
    edict_t* seg = nullptr;
    for (int i = 0; i < 6; i++) {
        // Find continues after the entity passed in, and the segments were spawned with counts 1
        // to 6 in order, so the i-th one found shows character i + 1.
        seg = h.Find("target_character", seg);
        ASSERT_NE(seg, nullptr);
        EXPECT_EQ(seg->state.frame, want[i]) << "segment " << i + 1;
    }
}

TEST(WorldMarkers, NullsGroupsAndCorners)
{
    game_harness h;
    // A targetname is what keeps an info_null alive, since other entities may aim at it. The
    // nameless one is freed, as is the func_group.
    h.Spawn(world + At("info_null", 0, 0, 0, "\"targetname\" \"keep\"") + At("info_null", 0, 0, 0) +
            At("func_group", 0, 0, 0) + At("path_corner", 4, 5, 6));
    EXPECT_NE(Named(h, "info_null"), nullptr);
    EXPECT_EQ(h.Find("info_null", Named(h, "info_null")), nullptr);
    EXPECT_EQ(Named(h, "func_group"), nullptr);
    EXPECT_TRUE(Has(h.engine.log, "path_corner with no targetname at (4 5 6)"));
}

TEST(WorldTargets, ChangelevelDeathmatchExitNeedsTheFlag)
{
    for (const char* flags : {"0", "4096"}) {
        game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}, {"dmflags", flags}});
        // The exit is reached through a trigger_multiple, so the player who touches it is passed
        // on as the activator, whose name appears in the log.
        h.Spawn(world + dm_spots + At("trigger_multiple", 0, 0, 0, "\"target\" \"out\"") +
                At("target_changelevel", 0, 0, 0, "\"targetname\" \"out\" \"map\" \"next\""));
        edict_t* p = Join(h, 1, "Bob");
        edict_t* t = Named(h, "trigger_multiple");
        h.Frames(1);
        // Cleared so that the check below can only match text written by the touch itself.
        h.engine.log.clear();
        t->touch(t, p, nullptr, nullptr);
        bool allowed = std::strcmp(flags, "4096") == 0;
        // Both signs have to agree: with 4096 the intermission starts and the exit is announced,
        // and with 0 neither happens.
        EXPECT_EQ(level.intermission_time != 0, allowed) << flags;
        EXPECT_EQ(Has(h.engine.log, "Bob exited the level.\n"), allowed) << flags;
    }
}

TEST(WorldTargets, ChangelevelStarClearsCrossLevelBitsAndCrossTargetsNeedAll)
{
    game_harness h;
    h.Spawn(world + dm_spots + At("target_crosslevel_trigger", 0, 0, 0, "\"targetname\" \"x\" \"spawnflags\" \"1\""));
    edict_t* x = Named(h, "target_crosslevel_trigger");
    x->use(x, g_edicts, g_edicts);
    // The test masks the low byte of the flags, the part in which spawnflags 1 has just set bit 1.
    EXPECT_EQ(game.cross_level_flags & 0xff, 1);
    EXPECT_FALSE(x->in_use);
    const std::string cross = At("target_crosslevel_target", 0, 0, 0, "\"spawnflags\" \"3\" \"target\" \"fx\"") +
                              At("target_temp_entity", 0, 0, 0, "\"targetname\" \"fx\" \"style\" \"10\"");
    // Spawning again on the same harness loads a new map while game, and with it the cross-level
    // flags, lives on. A fresh harness here would break the test.
    h.Spawn(world + dm_spots + cross);
    // Nothing uses the target_crosslevel_target: it checks the flags by itself after a delay,
    // which 30 frames, or 3 seconds, cover. It needs every bit in its spawnflags, and with flags
    // of 1 against 3 it stays silent.
    h.Frames(30);
    EXPECT_EQ(CountTemp(h, 10), 0);   // only bit 1 was set
    game.cross_level_flags |= 2;
    // The map is spawned afresh so that the delayed check runs again, now with 1 | 2 = 3 matching
    // the spawnflags.
    h.Spawn(world + dm_spots + cross);
    h.Frames(30);
    EXPECT_EQ(CountTemp(h, 10), 1);

    // A leading star in the map name marks the start of a new unit, which is why using this exit
    // wipes the cross-level bits gathered so far.
    h.Spawn(world + dm_spots + At("target_changelevel", 0, 0, 0, "\"map\" \"*unit2\""));
    edict_t* p = Join(h, 1, "Bob");
    edict_t* c = Named(h, "target_changelevel");
    h.Frames(1);
    c->use(c, g_edicts, p);
    EXPECT_EQ(game.cross_level_flags & 0xff, 0);
    EXPECT_STREQ(g_previous_map, "testmap");
    EXPECT_EQ(game.save_requested, 1);
}

TEST(WorldTargets, GoalLastGoalStopsTheMusic)
{
    game_harness h;
    h.Spawn(world + At("target_goal", 0, 0, 0) + At("target_goal", 0, 0, 0) + At("target_secret", 0, 0, 0));
    EXPECT_EQ(level.goals_total, 2);
    EXPECT_EQ(level.secrets_total, 1);
    // Seeded by hand so that the change can be seen: the track stays 3 after one goal of two and
    // drops to 0 with the second.
    h.engine.configstrings[CS_CDTRACK] = "3";
    edict_t* g = Named(h, "target_goal");
    g->use(g, g_edicts, g_edicts);
    EXPECT_EQ(h.engine.configstrings[CS_CDTRACK], "3");
    // A goal is gone once used, so looking up the same class name again gives the second one.
    g = Named(h, "target_goal");
    g->use(g, g_edicts, g_edicts);
    EXPECT_EQ(h.engine.configstrings[CS_CDTRACK], "0");
    EXPECT_EQ(level.goals_found, 2);
}

TEST(WorldTargets, SpeakerNameEndingAndAttenuation)
{
    game_harness h;
    // The noise lacks its ending, and ".wav" is added on spawn. An attenuation of -1 is how a map
    // asks for none, since it is stored as 0. Spawnflag 1 starts the loop switched on, so the
    // sound is already in the entity state before the first use.
    h.Spawn(world + At("target_speaker", 0, 0, 0, "\"noise\" \"world/drip\" \"attenuation\" \"-1\" \"spawnflags\" \"1\"") +
            At("target_speaker", 0, 0, 8));
    EXPECT_TRUE(Has(h.engine.log, "target_speaker with no noise set at (0 0 8)"));
    edict_t* s = Named(h, "target_speaker");
    EXPECT_EQ(h.engine.SoundName(s->state.sound), "world/drip.wav");
    EXPECT_EQ(s->attenuation, 0);
    s->use(s, g_edicts, g_edicts);
    EXPECT_EQ(s->state.sound, 0);   // a looped speaker toggles
}

TEST(WorldTargets, SplashSmokeIsClampedAndCounted)
{
    game_harness h;
    // Sounds 8 selects smoke, where the count of 50 is cut to 10 and the firetype of 2 is raised
    // to 5. The second splash leaves out count and gets 32.
    h.Spawn(world + At("target_splash", 0, 0, 0, "\"sounds\" \"8\" \"count\" \"50\" \"firetype\" \"2\"") +
            At("target_splash", 0, 0, 0, "\"sounds\" \"2\""));
    edict_t* s = Named(h, "target_splash");
    s->use(s, g_edicts, g_edicts);
    EXPECT_EQ(CountTemp(h, 51), 10);
    EXPECT_EQ(s->firetype, 5);
    edict_t* plain = h.Find("target_splash", s);
    EXPECT_EQ(plain->count, 32);
    plain->use(plain, g_edicts, g_edicts);
    // An ordinary splash sends one message that carries its count as a byte, whereas the smoke
    // above sends a separate temp entity for each unit of its count.
    auto splashes = TempEntities(h.engine, TE_SPLASH);
    ASSERT_EQ(splashes.size(), 1u);
    EXPECT_EQ(splashes[0][2], 32);   // count byte
    EXPECT_EQ(splashes[0].back(), 2);   // colour byte
}

TEST(WorldTargets, EarthquakeShakesForItsCountWithSoundEveryHalfSecond)
{
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    h.Spawn(world + dm_spots + At("target_earthquake", 0, 0, 0, "\"targetname\" \"q\" \"count\" \"3\""));
    edict_t* p = Join(h, 1, "Bob");
    edict_t* q = Named(h, "target_earthquake");
    q->use(q, g_edicts, g_edicts);
    int shaken = 0;
    for (int i = 0; i < 50; i++) {
        // A shake lifts the player by clearing groundentity. Putting him back before each frame
        // makes every lifted frame count once, where otherwise a single shake would be counted in
        // every frame after it.
        p->groundentity = g_edicts;
        h.Frames(1);
        shaken += p->groundentity == nullptr;
    }
    // A count of 3 seconds is 30 frames, with one frame of slack for where the quake starts and
    // ends.
    EXPECT_GE(shaken, 29);
    EXPECT_LE(shaken, 31);
    int quakes = 0;
    // Only sounds from the quake itself are counted. One every half second over 3 seconds makes 6,
    // or 7 when both ends of the span get one.
    for (const auto& s : h.engine.entity_sounds)
        quakes += s.ent == q;
    EXPECT_GE(quakes, 6);
    EXPECT_LE(quakes, 7);
}

TEST(WorldTargets, TimerStartStopAndNeverStarted)
{
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    // The team key holds the timer number, so the first two entities act on the same timer 2, and
    // spawnflag 1 makes the second the one that stops it. Number 12 is out of range and is
    // reported on spawn.
    h.Spawn(world + dm_spots + At("target_timer", 0, 0, 0, "\"team\" \"2\" \"targetname\" \"go\"") +
            At("target_timer", 0, 0, 0, "\"team\" \"2\" \"targetname\" \"stop\" \"spawnflags\" \"1\"") +
            At("target_timer", 0, 0, 0, "\"team\" \"12\" \"targetname\" \"bad\""));
    EXPECT_TRUE(Has(h.engine.log, "timer: id 12 out of range at"));
    edict_t* p = Join(h, 1, "Bob");
    edict_t* go = Named(h, "target_timer");
    edict_t* stop = h.Find("target_timer", go);
    h.engine.log.clear();
    stop->use(stop, g_edicts, p);
    EXPECT_TRUE(Has(h.engine.log, "you haven't started timer 2 yet!\n"));
    h.Frames(3);
    go->use(go, g_edicts, p);
    EXPECT_TRUE(Has(h.engine.log, "Bob started timer 2\n"));
    // 15 frames of a tenth of a second are the 1.5s expected in the message.
    h.Frames(15);
    stop->use(stop, g_edicts, p);
    EXPECT_TRUE(Has(h.engine.log, "Bob stopped timer 2 in 1.5s\n"));
}

TEST(WorldEffectTargets, LightrampStandardRampStepsAToZInItsTime)
{
    game_harness h;
    h.Spawn(world + At("light", 0, 0, 0, "\"targetname\" \"lamp\" \"style\" \"40\"") +
            At("target_lightramp", 0, 0, 0, "\"message\" \"az\" \"speed\" \"2\" \"target\" \"lamp\" \"spawnflags\" \"1\""));
    edict_t* r = Named(h, "target_lightramp");
    ASSERT_NE(r, nullptr);
    int cs = G_Limits().cs_lightstyles + 40;
    r->use(r, g_edicts, g_edicts);
    // The first letter is taken straight after the use, before any frame runs, because the ramp
    // writes its starting value at once.
    std::string seen = h.engine.configstrings[cs];
    for (int i = 0; i < 25; i++) {
        h.Frames(1);
        seen += h.engine.configstrings[cs];
    }
    // From a to z is 25 letters and 2 seconds are 20 frames, so a step is 25 / 20 = 1.25. The
    // positions 0, 1.25, 2.5, 3.75, 5 and 6.25 truncate to a, b, c, d, f and g, which is why e is
    // skipped.
    EXPECT_EQ(seen.substr(0, 6), "abcdfg");   // 1.25 letters a step, truncated
    EXPECT_EQ(seen.back(), 'z');
    EXPECT_EQ(r->think_time, 0);   // the ramp ended
    // Toggle: the next use ramps back down.
    r->use(r, g_edicts, g_edicts);
    EXPECT_EQ(h.engine.configstrings[cs], "z");
    // 25 frames are more than the 20 the ramp takes, so the lamp has settled on its final letter
    // by the check.
    h.Frames(25);
    EXPECT_EQ(h.engine.configstrings[cs], "a");
}

TEST(WorldEffectTargets, LightrampBadRampsAndTargetsAreRefused)
{
    game_harness h;
    // A standard ramp needs two different letters, so "aa" is refused, and with spawnflag 2 a
    // custom ramp of one letter is too short. The third ramp is valid and fails only when used,
    // because its target is a light_bulb and not a light.
    h.Spawn(world + At("target_lightramp", 0, 0, 0, "\"message\" \"aa\" \"target\" \"x\"") +
            At("target_lightramp", 0, 0, 0, "\"message\" \"a\" \"spawnflags\" \"2\" \"target\" \"x\"") +
            At("light_bulb", 0, 0, 0, "\"targetname\" \"bulb\"") +
            At("target_lightramp", 0, 0, 0, "\"message\" \"ab\" \"target\" \"bulb\""));
    EXPECT_TRUE(Has(h.engine.log, "target_lightramp has bad ramp (aa) at"));
    EXPECT_TRUE(Has(h.engine.log, "custom target_lightramp has bad ramp (a) at"));
    // The two bad ramps were freed on spawn, so the lookup gives the third one.
    edict_t* r = Named(h, "target_lightramp");
    ASSERT_NE(r, nullptr);
    // Targets are resolved on use. The bulb is found but skipped as not being a light, and with no
    // light left the ramp reports its target as not found and frees itself.
    r->use(r, g_edicts, g_edicts);
    EXPECT_TRUE(Has(h.engine.log, "is not a light\n"));
    EXPECT_TRUE(Has(h.engine.log, "target_lightramp target bulb not found at"));
    EXPECT_FALSE(r->in_use);
}

TEST(WorldEffectTargets, MalLaserStrikesEveryWaitPlusAFrame)
{
    game_harness h;
    h.Spawn(world + At("target_mal_laser", 0, 0, 0, "\"wait\" \"1\" \"spawnflags\" \"1\""));
    edict_t* wall = &g_edicts[0];
    int traces = 0;
    // Every trace reports a hit on the world halfway along the line. Counting the calls then
    // counts the strikes, as each strike makes one trace.
    h.engine.trace = [&](const float* start, const float*, const float*, const float* end, edict_t*, int) {
        traces++;
        trace_result_t tr{};
        tr.fraction = 0.5f;
        tr.ent = wall;
        for (int i = 0; i < 3; i++)
            tr.endpos[i] = (start[i] + end[i]) * 0.5f;
        return tr;
    };
    h.Frames(45);   // first strike after wait + delay, then every 1.1 s
    // 45 frames are 4.5 seconds. Four strikes span three gaps, or 3.3 seconds; a fifth would come
    // 4.4 seconds after the first, which itself waits at least a second.
    EXPECT_EQ(traces, 4);
    EXPECT_EQ(CountTemp(h, 17), 4);   // every strike sparks
}

TEST(WorldTriggers, KeyNeedsTheItemAndTakesOne)
{
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    h.Spawn(world + dm_spots + At("trigger_key", 0, 0, 0, "\"item\" \"key_key1\" \"target\" \"fx\"") +
            At("trigger_key", 0, 0, 0, "\"item\" \"key_fuse\" \"target\" \"fx\"") + At("trigger_key", 4, 4, 4) +
            At("target_temp_entity", 0, 0, 0, "\"targetname\" \"fx\" \"style\" \"10\""));
    EXPECT_TRUE(Has(h.engine.log, "no key item for trigger_key at (4 4 4)"));
    edict_t* p = Join(h, 1, "Bob");
    edict_t* key = Named(h, "trigger_key");
    edict_t* fuse = h.Find("trigger_key", key);
    h.Frames(1);
    // Both triggers are used without the item, yet the centred list checked below holds only the
    // line for the key and none for the fuse.
    key->use(key, g_edicts, p);
    fuse->use(fuse, g_edicts, p);
    h.Frames(10);
    key->use(key, g_edicts, p);   // within 5 s: no second line
    EXPECT_EQ(h.engine.centred, std::vector<std::string>{"You need the StoreRoomKey"});
    // 10 + 45 frames put this 5.5 seconds after the first line but only 4.5 after the silent use.
    // A second line therefore also shows that a silent use does not restart the 5 seconds.
    h.Frames(45);
    key->use(key, g_edicts, p);
    EXPECT_EQ(h.engine.centred.size(), 2u);
    // A reference into the inventory, so the later check reads what the trigger left behind.
    // Starting from 2 tells taking one key apart from emptying the slot.
    int& held = p->client_record->pers.inventory[G_ItemIndex(G_ItemByClassname("key_key1"))];
    held = 2;
    key->use(key, g_edicts, p);
    EXPECT_EQ(held, 1);
    EXPECT_EQ(CountTemp(h, 10), 1);
    EXPECT_EQ(key->use, nullptr);   // works once
}

TEST(WorldMarkers, WallsObjectsAlarmAndTeleporter)
{
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    // Spawnflag 4 alone is the START_ON without TOGGLE case: it is reported, but the wall still
    // starts solid and toggles on use.
    h.Spawn(world + dm_spots + At("func_wall", 0, 0, 0, "\"spawnflags\" \"4\"") + At("func_object", 0, 0, 0) +
            At("func_object", 0, 0, 0, "\"spawnflags\" \"1\"") + At("misc_alarm", 0, 0, 0) +
            At("misc_teleporter", 0, 0, 0, "\"target\" \"there\"") +
            At("misc_teleporter_dest", 300, 40, 8, "\"targetname\" \"there\" \"angle\" \"90\""));
    EXPECT_TRUE(Has(h.engine.log, "func_wall START_ON without TOGGLE\n"));
    edict_t* wall = Named(h, "func_wall");
    EXPECT_EQ(wall->solid, ENTSOLID_BRUSH);
    wall->use(wall, g_edicts, g_edicts);
    EXPECT_EQ(wall->solid, ENTSOLID_NONE);
    EXPECT_NE(wall->use, nullptr);   // toggles from then on

    edict_t* drop = Named(h, "func_object");
    edict_t* hidden = h.Find("func_object", drop);
    EXPECT_EQ(drop->dmg, 100);
    EXPECT_EQ(hidden->solid, ENTSOLID_NONE);
    // The visible object is released to fall only after a short delay, which three frames cover.
    // The hidden one must still be a pusher by then.
    h.Frames(3);
    EXPECT_EQ(drop->movetype, ENTMOVE_FALL);
    EXPECT_EQ(hidden->movetype, ENTMOVE_PUSHER);

    // The alarm changes its class name to func_button when it spawns, so it has to be looked up
    // under that name; its own name is kept in the name field.
    edict_t* alarm = h.Find("func_button");
    ASSERT_NE(alarm, nullptr);
    EXPECT_STREQ(alarm->name, "misc_alarm");
    alarm->use(alarm, g_edicts, g_edicts);
    h.Frames(10);
    alarm->use(alarm, g_edicts, g_edicts);   // twice within 3 s
    // The second use came one second after the first and cancels the ring. Four more seconds pass
    // so that a ring that was merely postponed would still be caught.
    h.Frames(40);
    int rings = 0;
    for (const auto& s : h.engine.entity_sounds)
        rings += h.engine.SoundName(s.sound) == "world/alarm.wav";
    EXPECT_EQ(rings, 0);

    edict_t* p = Join(h, 1, "Bob");
    // The teleporter_trigger is not in the map text: the misc_teleporter creates it, and it is the
    // part a player touches.
    edict_t* pad = h.Find("teleporter_trigger");
    ASSERT_NE(pad, nullptr);
    pad->touch(pad, p, nullptr, nullptr);
    EXPECT_FLOAT_EQ(p->state.origin[0], 300);
    // The player is placed 10 units above the destination: 8 + 10 = 18.
    EXPECT_FLOAT_EQ(p->state.origin[2], 18);
    EXPECT_EQ(p->state.event, 22);
    EXPECT_EQ(p->client_record->ps.move.flags & MOVEFLAG_TIME_TELEPORT, MOVEFLAG_TIME_TELEPORT);
    // View angles are sent as 16-bit fractions of a full turn, so a yaw of 90 is 90 * 65536 / 360
    // = 16384.
    EXPECT_EQ(p->client_record->ps.move.delta_angles[1], static_cast<short>(90 * 65536 / 360));
}

TEST(WorldEffectTargets, LaserPassesThroughAPlayerToTheWall)
{
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    h.Spawn(world + dm_spots + At("target_laser", 0, 0, 0, "\"spawnflags\" \"1\" \"dmg\" \"3\" \"angle\" \"0\""));
    edict_t* p = Join(h, 1, "Bob");
    p->health = 100;
    // The wall is built by hand and made damageable, so that damage beyond the player can be read
    // from its health.
    edict_t* wall = ED_Alloc();
    wall->damage_mode = 1;
    wall->health = 1000;
    wall->classname = G_CopyToLevel("box");
    // This trace knows only the x axis and picks its obstacle by the entity to ignore: the player
    // by default, the wall once the player is passed over. The laser must therefore trace again
    // with the player ignored to reach x 500.
    h.engine.trace = [&](const float* start, const float*, const float*, const float* end, edict_t* pass, int) {
        trace_result_t tr{};
        // The player stands at x 100, the wall at x 500.
        edict_t* hit = pass == p ? wall : p;
        float x = hit == p ? 100.0f : 500.0f;
        // A start at or beyond the obstacle is a clean miss: full fraction, the end point
        // unchanged and no entity set.
        if (start[0] >= x) {
            tr.fraction = 1;
            Vec3_Copy(end, tr.endpos);
            return tr;
        }
        tr.fraction = (x - start[0]) / (end[0] - start[0]);
        Vec3_Set(tr.endpos, x, 0, 0);
        tr.ent = hit;
        return tr;
    };
    h.Frames(12);   // starts a second after spawn
    EXPECT_LT(p->health, 100);
    EXPECT_LT(wall->health, 1000);
    edict_t* laser = Named(h, "target_laser");
    // old_origin holds the far end of the beam, which must lie at the wall's 500 and not at the
    // player's 100.
    EXPECT_FLOAT_EQ(laser->state.old_origin[0], 500);
    EXPECT_EQ(CountTemp(h, 17), 1);   // sparks only when it starts
}

TEST(WorldEffectTargets, FireBurnsItsDurationAndHurtsOnceASecond)
{
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    h.Spawn(world + dm_spots + At("target_fire", 0, 0, 0, "\"fxdensity\" \"20\""));
    edict_t* fire = Named(h, "target_fire");
    ASSERT_NE(fire, nullptr);
    EXPECT_FLOAT_EQ(fire->state.origin[2], 12);
    EXPECT_EQ(fire->dmg, 20);
    h.Frames(10);
    EXPECT_EQ(CountTemp(h, 58), 30);   // three puffs a step
    // 10 + 42 = 52 frames take the fire past its 5 seconds.
    h.Frames(42);
    EXPECT_FALSE(fire->in_use);   // gone after 5 s
}

TEST(WorldTriggers, ElectricSparksOnCharactersButHurtsOnlyPlayers)
{
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    h.Spawn(world + dm_spots + At("trigger_hurt_electric", 0, 0, 0, "\"dmg\" \"7\" \"speed\" \"30\" \"angle\" \"90\""));
    edict_t* t = Named(h, "trigger_hurt_electric");
    // A character without a client: it can be damaged, so its unchanged 50 health comes from the
    // trigger sparing non-players.
    edict_t* c = ED_Alloc();
    c->server_flags |= SVFLAG_CHARACTER;
    c->damage_mode = 1;
    c->health = 50;
    h.Frames(1);
    t->touch(t, c, nullptr, nullptr);
    EXPECT_EQ(c->health, 50);
    auto sparks = TempEntities(h.engine, 12);
    // One touch sends four sparks. The list is never emptied, so the player's sparks are read from
    // its end further down.
    ASSERT_EQ(sparks.size(), 4u);
    EXPECT_EQ(sparks[0][2], 5);          // count byte
    EXPECT_EQ(sparks[0].back(), 1);      // style of a non-player
    edict_t* p = Join(h, 1, "Bob");
    p->health = 100;
    h.Frames(1);
    t->touch(t, p, nullptr, nullptr);
    EXPECT_EQ(p->health, 93);
    // Speed is applied as given here, 30 along +y, without the tenfold factor of trigger_push.
    EXPECT_NEAR(p->velocity[1], 30, 0.01);
    EXPECT_EQ(TempEntities(h.engine, 12).back().back(), 7);
}

TEST(WorldTriggers, UnlockFreesItselfWhetherOrNotTheDoorWasLocked)
{
    game_harness h(true, {{"deathmatch", "1"}, {"maxclients", "2"}});
    // Two info_notnull entities play the doors. A key of -1 marks door2 as locked, while door1 has
    // no key and counts as open.
    h.Spawn(world + dm_spots + At("trigger_unlock", 0, 0, 0, "\"target\" \"door1\"") +
            At("trigger_unlock", 0, 0, 0, "\"target\" \"door2\"") + At("info_notnull", 0, 0, 0, "\"targetname\" \"door1\"") +
            At("info_notnull", 0, 0, 0, "\"targetname\" \"door2\" \"key\" \"-1\""));
    edict_t* p = Join(h, 1, "Bob");
    edict_t* open = Named(h, "trigger_unlock");
    edict_t* locked = h.Find("trigger_unlock", open);
    edict_t* door2 = h.Find("info_notnull", h.Find("info_notnull"));
    open->touch(open, p, nullptr, nullptr);
    EXPECT_FALSE(open->in_use);
    // An open door gives no unlock_sound entity, though its trigger is used up all the same.
    EXPECT_EQ(h.Find("unlock_sound"), nullptr);
    locked->touch(locked, p, nullptr, nullptr);
    EXPECT_FALSE(locked->in_use);
    EXPECT_EQ(door2->key, 0);
    EXPECT_EQ(door2->targetname, nullptr);
    // The sound comes from an entity of its own a little later, since the trigger is already gone.
    // One sound in total confirms that door1 stayed silent.
    h.Frames(2);
    ASSERT_EQ(h.engine.entity_sounds.size(), 1u);
    EXPECT_EQ(h.engine.SoundName(h.engine.entity_sounds[0].sound), "world/doors/dr_unlock.wav");
}

TEST(WorldEffectTargets, FlamethrowerBurstsTenTimesASecondUntilUsed)
{
    game_harness h;
    h.Spawn(world + At("target_flamethrower", 0, 0, 0, "\"fxdensity\" \"1\" \"targetname\" \"nozzle\""));
    edict_t* n = Named(h, "target_flamethrower");
    EXPECT_EQ(n->dmg, 2);
    h.Frames(1);
    EXPECT_EQ(h.Find("flame"), nullptr);   // starts 0.2 s after spawn
    h.Frames(9);
    EXPECT_EQ(n->state.render_flags2, 3u);
    int flames = 0;
    for (edict_t* f = h.Find("flame"); f; f = h.Find("flame", f))
        flames++;
    // Ten bursts a second with a life of 0.3 seconds keep three flames alive, or four when the
    // oldest has yet to be freed.
    EXPECT_GE(flames, 3);   // each lives 0.3 s
    EXPECT_LE(flames, 4);
    std::vector<std::string> sounds;
    // Filtered to the nozzle's own sounds, which cycle through three files starting with the
    // second: 2, 3, 1.
    for (const auto& s : h.engine.entity_sounds)
        if (s.ent == n)
            sounds.push_back(h.engine.SoundName(s.sound));
    ASSERT_GE(sounds.size(), 3u);
    EXPECT_EQ(sounds[0], "weapons/flame_thrower/flame2.wav");
    EXPECT_EQ(sounds[1], "weapons/flame_thrower/flame3.wav");
    EXPECT_EQ(sounds[2], "weapons/flame_thrower/flame1.wav");
    n->use(n, g_edicts, g_edicts);
    EXPECT_EQ(n->state.render_flags2, 0u);
    // Half a second outlasts the 0.3 seconds a flame lives, so finding one here would mean that
    // bursts went on after the use.
    h.Frames(5);
    EXPECT_EQ(h.Find("flame"), nullptr);
}

TEST(WorldFamilies, FamilyRoomSpawnsEveryClassWithoutASetUpMessage)
{
    game_harness h(false, {{"deathmatch", "1"}, {"maxclients", "2"}});
    // The spawned text and the list of classes checked below come from the same scene, so a class
    // added there is covered without a change here.
    const bsp_scene_t scene = Tool_FamilyRoomScene();
    h.Spawn(Tool_EntityText(scene.entities), "families");
    h.Frames(3);
    // Set-up messages name the entity's place; the others are warnings of their own.
    for (const char* part : {" at (", "Warning", "Too many", "Not a valid", "without", "Couldn't", "no key item"})
        EXPECT_FALSE(Has(h.engine.log, part)) << part << "\n" << h.engine.log;
    // Classes that take another class name once spawned.
    const std::map<std::string, std::string> renamed = {{"path_corner_cast", "path_corner"},
                                                         {"misc_alarm", "func_button"}};
    // Absent classes are gathered into one string, so a failure names all of them at once.
    std::string missing;
    for (const bsp_entity_t& e : scene.entities) {
        // This takes the first key of each entity to be its classname, so the scene has to keep
        // that key in front.
        std::string cls = e.front().second;
        if (auto it = renamed.find(cls); it != renamed.end())
            cls = it->second;
        // A group is only a set of brushes; secrets and goals count for single player only.
        bool freed = cls == "func_group" || cls == "target_secret" || cls == "target_goal";
        if (!freed && !h.Find(cls.c_str()))
            missing += cls + " ";
    }
    EXPECT_EQ(missing, "");
    // These totals describe the scene's own lights and must change along with it.
    EXPECT_EQ(G_LightSourceCount(), 2);
    EXPECT_EQ(G_LightFlareCount(), 1);
}
