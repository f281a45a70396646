// Entity utilities: allocation limits and reuse, release, lookups, target firing with delays
// and kill targets, touching triggers, clearing occupied spots, marks and the helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "tests/game/fake_engine.h"
#include "game/player/p_services.h"
#include "game/world/w_services.h"

using gametest::game_error;
using gametest::game_harness;

namespace {

// The smallest map the tests spawn: the world alone. Everything else a test needs it allocates
// itself.
const std::string world = "{ \"classname\" \"worldspawn\" }\n";

bool Has(const std::string& log, const std::string& line) { return log.find(line) != std::string::npos; }

// Records every use of an entity.
std::vector<std::pair<edict_t*, edict_t*>> uses;
// Keeps the used entity first and the one that used it second, in call order; the activator is
// dropped. The list is shared by all tests, so a test that counts uses clears it first.
void RecordUse(edict_t* self, edict_t* other, edict_t*) { uses.emplace_back(self, other); }

// Makes an entity whose use lands in the shared list, so firing a target can be observed without
// real game behaviour. A null targetname leaves the field unset.
edict_t* Named(const char* classname, const char* targetname)
{
    edict_t* e = ED_Alloc();
    e->classname = G_CopyToLevel(classname);
    if (targetname)
        e->targetname = G_CopyToLevel(targetname);
    e->use = RecordUse;
    return e;
}

}  // namespace

// A slot released at 10.0 is passed over at 10.0, so b gets another one, but is handed out again
// at 10.6, once more than half a second has gone by. The reused slot must come back with its
// defaults, not with values from its former life.
TEST(EntityAlloc, ReuseWaitsHalfASecondAfterTheFirstTwo)
{
    game_harness h;
    h.Spawn(world);
    level.level_time = 1.5f;
    edict_t* a = ED_Alloc();
    ED_Release(a);
    EXPECT_EQ(ED_Alloc(), a);   // freed before time 2: reused at once

    level.level_time = 10.0f;
    ED_Release(a);
    EXPECT_STREQ(a->classname, "freed");
    EXPECT_FLOAT_EQ(a->freed_at, 10.0f);
    edict_t* b = ED_Alloc();
    EXPECT_NE(b, a);
    level.level_time = 10.6f;
    edict_t* c = ED_Alloc();
    EXPECT_EQ(c, a);
    EXPECT_FLOAT_EQ(c->gravity_scale, 1.0f);
    EXPECT_EQ(c->nav_last_node, -1);
    EXPECT_EQ(c->nav_graph, level.nav_graph);
    EXPECT_EQ(c->state.number, G_EntityNumber(c));
    EXPECT_STREQ(c->classname, "noclass");
}

// The array has 4096 entries, yet after the first frames the classic game refuses an allocation
// with 2100 in use. Filling it past that limit has to happen before Frames, while the limit does
// not apply yet.
TEST(EntityAlloc, ClassicLimitAppliesAfterTheFirstFrame)
{
    game_harness h(false, {{"maxentities", "4096"}});
    h.Spawn(world);
    // While the map spawns the whole array is there.
    while (h.api->num_edicts < 2100)
        ED_Alloc();
    h.Frames(2);
    try {
        ED_Alloc();
        // Reached only if the allocation returned instead of raising the engine error, which the
        // harness throws as a game_error.
        ADD_FAILURE();
    } catch (const game_error& e) {
        EXPECT_STREQ(e.what(), "ED_Alloc: no free edicts");
    }
}

// The counterpart of the classic case: after the same two frames, allocation goes on until all
// 2048 entries are in use, and only then fails.
TEST(EntityAlloc, ExtendedLimitIsTheArray)
{
    game_harness h(true, {{"maxentities", "2048"}});
    h.Spawn(world);
    h.Frames(2);
    while (h.api->num_edicts < 2048)
        ED_Alloc();
    EXPECT_THROW(ED_Alloc(), game_error);
}

// Releasing a player or a body queue entry unlinks it at most; the record stays in use with its
// health and class name. With two clients, entity 0 is the world, 1 and 2 are players and the
// queue follows, so 2 + MAX_BODY_QUEUE is its last entry.
TEST(EntityRelease, PlayersAndBodyQueueKeepTheirRecords)
{
    game_harness h(true, {{"maxclients", "2"}});
    h.Spawn(world);
    edict_t* player = &g_edicts[1];
    player->in_use = 1;
    player->health = 40;
    int unlinks = h.engine.unlinks;
    ED_Release(player);
    EXPECT_EQ(h.engine.unlinks, unlinks + 1);
    EXPECT_EQ(player->in_use, 1);
    EXPECT_EQ(player->health, 40);
    ED_Release(&g_edicts[2 + MAX_BODY_QUEUE]);
    EXPECT_STREQ(g_edicts[2 + MAX_BODY_QUEUE].classname, "bodyque");
}

TEST(EntityRelease, ForgetsItsCharacterSlot)
{
    game_harness h;
    h.Spawn(world);
    edict_t* e = ED_Alloc();
    e->server_flags |= SVFLAG_CHARACTER;   // only a character or a player is forgotten
    e->character_index = 5;
    level.characters[5] = e;
    // The matrix needs just some non-null pointer here, since the test only checks that the
    // release clears it; the entity's own address serves.
    level.aimemory_matrix[5][2] = reinterpret_cast<aimemory_t*>(e);
    ED_Release(e);
    EXPECT_EQ(level.characters[5], nullptr);
    EXPECT_EQ(level.aimemory_matrix[5][2], nullptr);
}

// The search resumes after the entity passed in, so feeding each result back walks all matches:
// null gives b, b gives c, c gives null. Entity a has no targetname and must be skipped rather
// than compared.
TEST(EntityFind, ByFieldIgnoresCaseAndNulls)
{
    game_harness h;
    h.Spawn(world);
    edict_t* a = Named("thing", nullptr);
    edict_t* b = Named("thing", "Door1");
    edict_t* c = Named("thing", "door1");
    EXPECT_EQ(G_FindByField(nullptr, offsetof(edict_t, targetname), "DOOR1"), b);
    EXPECT_EQ(G_FindByField(b, offsetof(edict_t, targetname), "door1"), c);
    EXPECT_EQ(G_FindByField(c, offsetof(edict_t, targetname), "door1"), nullptr);
    (void)a;
}

// Ten entities share the name, but the choice is made among the first eight found. With an even
// draw, the chance that 400 picks miss a given one of the eight is (7/8)^400, far below one in a
// billion, so the exact count of 8 is stable.
TEST(EntityFind, PickTargetChoosesAmongTheFirstEight)
{
    game_harness h;
    h.Spawn(world);
    std::vector<edict_t*> all;
    for (int i = 0; i < 10; i++)
        all.push_back(Named("thing", "spot"));
    std::set<edict_t*> picked;
    for (int i = 0; i < 400; i++)
        picked.insert(G_PickTarget("spot"));
    EXPECT_EQ(picked.size(), 8u);
    EXPECT_FALSE(picked.count(all[8]));
    EXPECT_FALSE(picked.count(all[9]));

    h.engine.log.clear();
    EXPECT_EQ(G_PickTarget(nullptr), nullptr);
    EXPECT_EQ(G_PickTarget("nowhere"), nullptr);
    EXPECT_TRUE(Has(h.engine.log, "G_PickTarget called with NULL targetname\n"));
    EXPECT_TRUE(Has(h.engine.log, "G_PickTarget: target nowhere not found\n"));
}

// The box's centre lies at (-10 + 50) / 2 = 20 above its origin, so radius 19 misses it and 20,
// the exact distance, finds it. The ghost is only 90 units away but not solid, so even radius 1000
// does not return it.
TEST(EntityFind, InRadiusUsesTheBoxCentreOfSolidEntities)
{
    game_harness h;
    h.Spawn(world);
    edict_t* ghost = Named("thing", nullptr);
    edict_t* box = Named("thing", nullptr);
    Vec3_Set(ghost->state.origin, 10, 0, 0);
    box->solid = ENTSOLID_BOX;
    Vec3_Set(box->state.origin, 100, 0, 0);
    Vec3_Set(box->mins, -10, -10, -10);
    Vec3_Set(box->maxs, 10, 10, 50);   // centre 20 units above the origin
    const vec3_t here = {100, 0, 0};
    // The world is an entity too; made non-solid, it cannot turn up as a result of its own.
    g_edicts[0].solid = ENTSOLID_NONE;
    EXPECT_EQ(G_FindInRadius(nullptr, here, 19.0f), nullptr);
    EXPECT_EQ(G_FindInRadius(nullptr, here, 20.0f), box);
    EXPECT_EQ(G_FindInRadius(box, here, 1000.0f), nullptr);
}

TEST(FireTargets, UsesTargetsAndDoorsMarkTheirTargets)
{
    game_harness h;
    h.Spawn(world);
    uses.clear();
    edict_t* trigger = Named("trigger_once", "self");
    trigger->target = G_CopyToLevel("t");
    // Replaces the name given above, so the trigger now matches its own target. Its use would be
    // recorded like the others, which is how the count of 2 shows that it was skipped.
    trigger->targetname = G_CopyToLevel("t");   // never uses itself
    edict_t* door = Named("func_door", "t");
    edict_t* portal = Named("func_areaportal", "t");
    edict_t* activator = &g_edicts[1];
    G_FireTargets(trigger, activator);
    ASSERT_EQ(uses.size(), 2u);
    EXPECT_EQ(uses[0].first, door);
    EXPECT_EQ(uses[1].first, portal);
    EXPECT_TRUE(door->activate_flags & 2);
    EXPECT_FALSE(portal->activate_flags & 2);

    // A door that targets the portal leaves it alone.
    uses.clear();
    edict_t* door2 = Named("func_door_rotating", nullptr);
    door2->target = G_CopyToLevel("t");
    // Three entities carry the name "t" now: the trigger, the first door and the portal. The
    // trigger may be used this time because another entity does the firing.
    G_FireTargets(door2, activator);
    for (auto& u : uses)
        EXPECT_NE(u.first, portal);
    EXPECT_EQ(uses.size(), 2u);   // the trigger and the first door
}

// A delay moves the firing to a separate DelayedUse entity that takes over the activator, the
// flags and the target. At a tenth of a second a frame, 0.3 is reached in the third frame; the
// entity then uses the target and is gone.
TEST(FireTargets, DelayMakesADelayedUseEntity)
{
    game_harness h;
    h.Spawn(world);
    uses.clear();
    edict_t* relay = Named("trigger_relay", nullptr);
    relay->target = G_CopyToLevel("t");
    relay->delay = 0.3f;
    relay->activate_flags = 4;
    edict_t* target = Named("thing", "t");
    edict_t* activator = &g_edicts[1];
    G_FireTargets(relay, activator);
    EXPECT_TRUE(uses.empty());
    edict_t* delayed = h.Find("DelayedUse");
    ASSERT_NE(delayed, nullptr);
    EXPECT_EQ(delayed->activator, activator);
    EXPECT_EQ(delayed->activate_flags, 4);
    EXPECT_EQ(delayed->target, relay->target);
    h.Frames(2);
    EXPECT_TRUE(uses.empty());
    h.Frames(1);   // level time 0.3
    ASSERT_EQ(uses.size(), 1u);
    EXPECT_EQ(uses[0].first, target);
    EXPECT_EQ(h.Find("DelayedUse"), nullptr);

    h.engine.log.clear();
    // Firing with a delay and no activator leaves a note in the log.
    G_FireTargets(relay, nullptr);
    EXPECT_TRUE(Has(h.engine.log, "Think_Delay with no activator\n"));
}

// A delay of 1 would make a DelayedUse entity for a relay. The timer uses its target within the
// call instead, so the use is recorded without a frame being run.
TEST(FireTargets, TimersFireAtOnceOutsideDeathmatch)
{
    game_harness h;
    h.Spawn(world);
    uses.clear();
    edict_t* timer = Named("func_timer", nullptr);
    timer->think = timer_fire;
    timer->delay = 1;
    timer->target = G_CopyToLevel("t");
    Named("thing", "t");
    G_FireTargets(timer, timer);
    EXPECT_EQ(uses.size(), 1u);
    EXPECT_EQ(h.Find("DelayedUse"), nullptr);
}

TEST(FireTargets, MessagesAndKillTargets)
{
    game_harness h;
    h.Spawn(world);
    uses.clear();
    edict_t* trigger = Named("trigger_once", nullptr);
    trigger->message = G_CopyToLevel("Hello");
    trigger->killtarget = G_CopyToLevel("junk");
    edict_t* a = Named("thing", "junk");
    edict_t* b = Named("thing", nullptr);
    // This one has no targetname at all. Kill targets are matched against target2 as well, and
    // without regard to case, so it goes together with the first.
    b->target2 = G_CopyToLevel("JUNK");
    // Stands for a non-player activator. It lives outside the entity array because only its
    // character flag matters: a message is not centred for a character.
    edict_t character{};
    character.server_flags = SVFLAG_CHARACTER;
    G_FireTargets(trigger, &character);
    EXPECT_TRUE(h.engine.centred.empty());
    G_FireTargets(trigger, &g_edicts[1]);
    ASSERT_EQ(h.engine.centred.size(), 1u);
    EXPECT_EQ(h.engine.centred[0], "Hello");
    EXPECT_FALSE(a->in_use);
    EXPECT_FALSE(b->in_use);

    // Killing itself ends the firing with a note.
    edict_t* suicidal = Named("trigger_once", "me");
    // The entity removes itself through its own kill target. Its fields can no longer be relied on
    // after that, so the firing stops before "t" is used and the list stays empty.
    suicidal->killtarget = G_CopyToLevel("me");
    suicidal->target = G_CopyToLevel("t");
    Named("thing", "t");
    h.engine.log.clear();
    G_FireTargets(suicidal, &g_edicts[1]);
    EXPECT_TRUE(Has(h.engine.log, "entity was removed while using killtargets\n"));
    EXPECT_TRUE(uses.empty());
}

TEST(TouchTriggers, CallsEveryTriggerInTheBoxUnlessDeadOrProp)
{
    game_harness h(true, {{"maxclients", "2"}});
    h.Spawn(world);
    // The touch callback is a plain function pointer, so its lambda cannot capture and counts in a
    // static. The static is reset for the case that the test runs more than once in a process.
    static int touches;
    touches = 0;
    edict_t* trigger = Named("trigger_multiple", nullptr);
    trigger->touch = [](edict_t*, edict_t*, plane_t* plane, cm_surface_t* surf) {
        EXPECT_EQ(plane, nullptr);
        EXPECT_EQ(surf, nullptr);
        touches++;
    };
    edict_t* unused = Named("trigger_multiple", nullptr);
    edict_t* prop = Named("props_crate", nullptr);
    edict_t* rock = Named("rock", nullptr);
    // Both triggers share one callback, so a count of 1 shows that the entry no longer in use was
    // skipped although the box query returned it.
    unused->touch = trigger->touch;
    unused->in_use = 0;
    h.engine.in_box = [&](const float*, const float*, edict_t** list, int cap, int kind) {
        EXPECT_EQ(kind, AREA_TRIGGERS);
        EXPECT_GE(cap, 2);
        list[0] = trigger;
        list[1] = unused;
        return 2;
    };
    edict_t* player = &g_edicts[1];
    player->in_use = 1;
    player->health = 100;
    G_RunTouchingTriggers(player);
    EXPECT_EQ(touches, 1);
    player->health = 0;
    G_RunTouchingTriggers(player);
    EXPECT_EQ(touches, 1);
    prop->server_flags = SVFLAG_PROP;
    G_RunTouchingTriggers(prop);
    EXPECT_EQ(touches, 1);
    // The rock's health was never set, and it touches the trigger all the same; the health check
    // that stopped the player applies to players and characters.
    G_RunTouchingTriggers(rock);   // not a player or character: its health does not matter
    EXPECT_EQ(touches, 2);
}

// The spot is traced, whoever blocks it is damaged, and the trace is repeated. The first victim's
// death makes it non-solid, so the second trace is clear and the result is 1, after two traces in
// all.
TEST(KillOccupants, DamagesUntilTheSpotIsClear)
{
    game_harness h;
    h.Spawn(world);
    edict_t* spot = Named("misc_teleporter_dest", nullptr);
    edict_t* victim = Named("thing", nullptr);
    victim->health = 50;
    victim->damage_mode = 1;
    victim->solid = ENTSOLID_BOX;
    static edict_t* killed;
    killed = nullptr;
    victim->die = [](edict_t* self, edict_t*, edict_t*, int, float*, int, int) {
        killed = self;
        // The fake trace looks at this field to decide whether the spot is blocked, so dying has
        // to clear it or the loop would never see a free spot.
        self->solid = ENTSOLID_NONE;
    };
    std::vector<int> masks;
    h.engine.trace = [&](const float*, const float*, const float*, const float* end, edict_t* pass, int mask) {
        EXPECT_EQ(pass, spot);
        masks.push_back(mask);
        trace_result_t tr{};
        Vec3_Copy(end, tr.endpos);
        tr.fraction = 1;
        tr.ent = g_edicts;   // as the engine's trace: the world unless something else is hit
        if (victim->solid != ENTSOLID_NONE) {
            tr.startsolid = 1;
            tr.ent = victim;
        }
        return tr;
    };
    EXPECT_EQ(G_KillOccupants(spot), 1);
    EXPECT_EQ(killed, victim);
    ASSERT_EQ(masks.size(), 2u);
    EXPECT_EQ(masks[0], 0x2020003);

    // One that stays solid: the monster-only retry, then give up.
    masks.clear();
    victim->solid = ENTSOLID_BOX;
    // Without a death callback nothing clears the solidity any more, so the trace reports a
    // blocker however much damage is done.
    victim->die = nullptr;
    EXPECT_EQ(G_KillOccupants(spot), 0);
    ASSERT_EQ(masks.size(), 2u);
    EXPECT_EQ(masks[1], CONTENTS_MONSTER);
}

TEST(SurfaceMarks, OnlyOnTheWorldAndOnlyWhenAllCornersHit)
{
    game_harness h;
    h.Spawn(world);
    const vec3_t point = {0, 0, 0};
    const vec3_t up = {0, 0, 1};
    edict_t* other = Named("thing", nullptr);
    // An entity other than the world is refused; the fake trace is not even installed at this
    // point.
    EXPECT_EQ(G_MarkWorldSurface(0, 16, 16, other, point, up), 0);

    int corner = 0;
    h.engine.trace = [&](const float*, const float*, const float*, const float* end, edict_t*, int) {
        trace_result_t tr{};
        Vec3_Copy(end, tr.endpos);
        // The counter goes up once per trace, so its start value picks the corner that misses.
        // From 0 the fourth trace hits nothing and the mark is refused; from -10 the four traces
        // reach only -6 and all of them hit.
        tr.fraction = ++corner == 4 ? 1.0f : 0.5f;   // the last corner hangs over an edge
        tr.ent = g_edicts;
        return tr;
    };
    h.engine.multicasts.clear();
    EXPECT_EQ(G_MarkWorldSurface(0, 16, 16, g_edicts, point, up), 0);
    EXPECT_TRUE(h.engine.multicasts.empty());

    corner = -10;
    EXPECT_EQ(G_MarkWorldSurface(1, 16, 12, g_edicts, point, up), 1);
    ASSERT_EQ(h.engine.multicasts.size(), 1u);
    // The message carries the kind, width and height as single bytes in the order of the
    // arguments: 1, 16, 12.
    const auto& [to, bytes] = h.engine.multicasts[0];
    EXPECT_EQ(to, MC_ALL);
    ASSERT_GE(bytes.size(), 5u);
    EXPECT_EQ(bytes[0], svc_temp_entity);
    EXPECT_EQ(bytes[1], 43);
    EXPECT_EQ(bytes[2], 1);
    EXPECT_EQ(bytes[3], 16);
    EXPECT_EQ(bytes[4], 12);
    // Kind 2 and tiny marks skip the corner checks.
    corner = 3;
    // With the counter at 3 the very next trace would miss. Success here and in the next call
    // therefore shows that neither of them traced a corner.
    EXPECT_EQ(G_MarkWorldSurface(2, 16, 16, g_edicts, point, up), 1);
    EXPECT_EQ(G_MarkWorldSurface(0, 2, 16, g_edicts, point, up), 1);
}

// The difference is b - a brought into the half-circle range: 350 - 10 = 340 becomes -20, while
// exactly 180 keeps its sign. Yaws are whole degrees from 0 up to 359, so (1, -1) gives 315 rather
// than -45, and a vertical vector gives 0.
TEST(GameHelpers, AnglesAndYaw)
{
    struct {
        float a, b, diff;
    } diffs[] = {{10, 350, -20}, {350, 10, 20}, {0, 180, 180}, {90, 80, -10}};
    for (auto d : diffs)
        EXPECT_FLOAT_EQ(Angle_Difference(d.a, d.b), d.diff) << d.a << " " << d.b;

    struct {
        vec3_t v;
        int yaw;
    } yaws[] = {{{0, 0, 5}, 0}, {{1, 0, 0}, 0}, {{0, 1, 0}, 90}, {{-1, 0, 0}, 180}, {{0, -1, 0}, 270}, {{1, -1, 0}, 315}};
    for (auto& y : yaws)
        EXPECT_EQ(G_YawOfVector(y.v), y.yaw);

    EXPECT_FLOAT_EQ(Angle_Quantize16(90.0f), 90.0f);
    EXPECT_FLOAT_EQ(Angle_Quantize16(360.0f), 0.0f);
    // A full turn has 65536 steps of about 0.0055 degrees. 0.004 degrees is 0.73 of a step and is
    // cut to 0; rounding to the nearest step would fail here.
    EXPECT_FLOAT_EQ(Angle_Quantize16(0.004f), 0.0f);   // below one step
}

// Yaw -1 and -2 with the other angles zero are special values for straight up and straight down;
// other angles give their forward vector.
TEST(GameHelpers, MoveDirFromAngles)
{
    struct {
        vec3_t angles;
        vec3_t dir;
    } cases[] = {{{0, -1, 0}, {0, 0, 1}}, {{0, -2, 0}, {0, 0, -1}}, {{0, 90, 0}, {0, 1, 0}}};
    for (auto& c : cases) {
        vec3_t angles, dir;
        // The function zeroes the angles it is given, so each case works on a copy and the cleared
        // copy is checked at the end.
        Vec3_Copy(c.angles, angles);
        G_MoveDirFromAngles(angles, dir);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(dir[i], c.dir[i], 1e-6);
        EXPECT_EQ(angles[0] + angles[1] + angles[2], 0.0f);
    }
}

TEST(GameHelpers, VectorsAndRings)
{
    vec3_t out;
    const vec3_t tie = {1, 1, 1};   // no component below 1: the x axis is projected
    // For (1, 1, 1) the x axis loses its share along the vector, leaving (2/3, -1/3, -1/3) before
    // scaling to length 1. This is why x must be positive. The input need not have unit length, as
    // the z case with length 2 shows too.
    Vec3_AnyPerpendicular(out, tie);
    EXPECT_NEAR(Vec3_Dot(out, tie), 0.0f, 1e-6);
    EXPECT_NEAR(Vec3_Magnitude(out), 1.0f, 1e-6);
    EXPECT_GT(out[0], 0.0f);
    const vec3_t z = {0, 0, 2};
    Vec3_AnyPerpendicular(out, z);
    EXPECT_NEAR(out[0], 1.0f, 1e-6);

    vec3_t unit = {7, 7, 7};
    const vec3_t zero = {0, 0, 0};
    // A zero vector has no direction: the returned length is 0 and the output keeps its old
    // content, so a caller must test the length before using the output.
    EXPECT_EQ(Vec3_UnitCopy(zero, unit), 0.0f);
    EXPECT_EQ(unit[0], 7.0f);

    const vec3_t axis = {0, 0, 1};
    const vec3_t p = {1, 0, 5};
    // A quarter turn about z takes x to y, and the part along the axis, 5, is unchanged.
    Vec3_RotateAboutAxis(out, axis, p, 90);
    EXPECT_NEAR(out[0], 0, 1e-6);
    EXPECT_NEAR(out[1], 1, 1e-6);
    EXPECT_NEAR(out[2], 5, 1e-6);

    vec3_t mins = {0, 0, 0}, maxs = {0, 0, 0};
    const vec3_t q = {-3, 4, 0};
    Vec3_GrowBounds(q, mins, maxs);
    EXPECT_EQ(mins[0], -3);
    EXPECT_EQ(maxs[1], 4);

    // The result points into a shared ring of eight vectors. Code that needs a value for longer
    // than seven further calls must copy it.
    float* first = G_TempVec(1, 2, 3);
    for (int i = 0; i < 7; i++)
        G_TempVec(9, 9, 9);
    EXPECT_EQ(first[0], 1.0f);   // still valid after seven more
    G_TempVec(8, 8, 8);
    EXPECT_EQ(first[0], 8.0f);   // the eighth reuses it

    const vec3_t v = {1.9f, -2.7f, 300};
    // Components are cut towards zero, not rounded: 1.9 gives 1 and -2.7 gives -2.
    EXPECT_STREQ(G_VecToText(v), "(1 -2 300)");
}

// Converting a float that int cannot hold is undefined in C++, so such values are written as
// words. The limits are tight: -2147483648 still fits, and 2147483520 is the largest float below
// 2^31. -0.5 becomes a plain 0 without a sign.
TEST(GameHelpers, VecToTextNamesWhatNoIntHolds)
{
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        vec3_t v;
        const char* text;
    } cases[] = {
        {{inf, 0, -inf}, "(inf 0 -inf)"},
        {{std::numeric_limits<float>::quiet_NaN(), 1, 2}, "(nan 1 2)"},
        {{3e9f, -3e9f, -2147483648.0f}, "(huge -huge -2147483648)"},
        {{2147483520.0f, -0.5f, 0.99f}, "(2147483520 0 0)"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(G_VecToText(c.v), c.text);
}

// A skin needs a model, a slash and at least 11 characters after it: "abcdefghijk" passes and the
// same text one letter shorter fails. A semicolon or a quote in the text makes it invalid, even
// with a good skin.
TEST(GameHelpers, TextChecks)
{
    struct {
        const char* info;
        int valid;
    } cases[] = {
        {"\\name\\x\\skin\\male/abcdefghijk", 1},
        {"\\name\\x\\skin\\male/abcdefghij", 0},     // 10 after the slash
        {"\\name\\x\\skin\\/abcdefghijk", 0},        // no model
        {"\\name\\x\\skin\\abcdefghijk", 0},         // no slash
        {"\\name\\x;y\\skin\\male/abcdefghijk", 0},
        {"\\name\\\"x\\skin\\male/abcdefghijk", 0},
    };
    for (auto c : cases)
        EXPECT_EQ(Info_UserinfoValid(c.info), c.valid) << c.info;
}

// Two facts that once shared a name each keep their own value on the wire: the pickup sound's
// channel and the body's, the repair sparks' kind and the splash kind of the small machines.
static_assert(CHAN_ITEM == 3 && CHAN_BODY == 4, "sound channels of pickups and of a burning body");
// These are checked while compiling, so a changed constant stops the build instead of sending
// clients a different effect.
static_assert(TE_SPRAY_FLASH == 27 && TE_SPLASH == 12, "spark kinds of the repair brush and of the machines");
