// The game's side of the ragdoll plug-in, driven by the test plug-in: binding the table by name,
// sessions, the death and push queues, limbs in shot traces, the kick table and the death blast.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "game/ragdoll/rd_local.h"
#include "shared/ragdoll_api.h"
#include "game/ai/ai_local.h"
#include "tests/game/fake_engine.h"
#include "tests/game/game_helpers.h"
#include "tests/support/paths.h"

using gametest::game_harness;

namespace {

// Holds the loaded test plug-in. The table is what the game calls; the other pointers are test
// entry points that reset the plug-in, give it limbs and read back the deaths, pushes and impulses
// it received. Load must fill them before use, and the library is never closed, so they stay valid
// for the whole run.
struct testdoll_t {
    void* library = nullptr;
    const ragdoll_plugin_api_t* table = nullptr;
    const ragdoll_game_api_t* (*game)() = nullptr;
    void (*reset)(int, uint32_t) = nullptr;
    void (*set_limbs)(uint32_t, const ragdoll_capsule_t*, int) = nullptr;
    int (*deaths)(ragdoll_death_t*, int) = nullptr;
    int (*pushes)(float*) = nullptr;
    int (*impulses)(ragdoll_impulse_t*, int) = nullptr;

    // A template because each entry point has its own signature while dlsym returns an untyped
    // pointer. The assert needs a function returning void and leaves only Bind when it fails.
    template <typename F>
    void Bind(F& fn, const char* name)
    {
        fn = reinterpret_cast<F>(dlsym(library, name));
        ASSERT_NE(fn, nullptr) << name;
    }
    void Load()
    {
        // RTLD_NOW resolves the functions the plug-in needs at once, so an unresolved one fails
        // here and not in the middle of a test. RTLD_LOCAL keeps its symbols out of the global
        // scope, which is why Bind searches this handle.
        library = dlopen((dvxtest::BinDir() + "/testplugins/game/ragdoll.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto entry = reinterpret_cast<ragdoll_entry_fn>(dlsym(library, RAGDOLL_ENTRY));
        ASSERT_NE(entry, nullptr);
        // Static so that it outlives Load: a plug-in that keeps the pointer still has a valid
        // table afterwards.
        static ragdoll_engine_api_t engine{};
        engine.version = RAGDOLL_API_VERSION;
        engine.size = sizeof engine;
        table = entry(&engine);
        ASSERT_NE(table, nullptr);
        Bind(game, "testdoll_game");
        Bind(reset, "testdoll_reset");
        Bind(set_limbs, "testdoll_set_limbs");
        Bind(deaths, "testdoll_deaths");
        Bind(pushes, "testdoll_pushes");
        Bind(impulses, "testdoll_impulses");
    }
};

// One plug-in serves all tests in the process, so anything it remembers carries over until the
// fixture resets it. A failed load leaves the library null and is tried again on the next call.
testdoll_t& Doll()
{
    static testdoll_t doll;
    if (!doll.library)
        doll.Load();
    return doll;
}

// Move sets of the tests are plain frame pairs.
struct frames_t {
    int first, last;
};
// The address of each pair is passed around as a move set pointer, so the pairs must outlive the
// entities that refer to them.
frames_t thug_death = {469, 484}, thug_walk = {1, 10}, thug_test3 = {504, 517};

// Undoes the cast made when the test body was given its move. It is right only for pointers to
// frames_t; a real move set would be misread, so a fixture for map characters has to take this
// table out again.
bool FramesOf(const moveset_t* move, int* first, int* last)
{
    auto f = reinterpret_cast<const frames_t*>(move);
    *first = f->first;
    *last = f->last;
    return true;
}

// Only the 504 to 517 pair can be found. That is enough for the one test that asks for a death by
// number; any other request gets null.
moveset_t* MoveOf(const edict_t*, int first, int last)
{
    return first == thug_test3.first && last == thug_test3.last ? reinterpret_cast<moveset_t*>(&thug_test3) : nullptr;
}

// Accepts every entity, since the hand-made bodies have no die function of a character type and
// would otherwise not count as dying their own way.
bool OwnDie(const edict_t*) { return true; }

const ragdoll_moves_t test_moves = {FramesOf, MoveOf, OwnDie};

// Sets up a game, the shared plug-in and a running session. Tests make bodies, call the game's
// ragdoll functions, run Frame so that the plug-in collects what was queued, and then read its
// records through doll.
struct ragdoll_fixture {
    game_harness h;
    testdoll_t& doll = Doll();

    explicit ragdoll_fixture(int hook_bytes = RAGDOLL_HOOKS_MAX_BYTES, const std::string& map = "")
    {
        h.Spawn("{ \"classname\" \"worldspawn\" }\n" + map);
        // The plug-in is told the current session id because BeginSession refuses an id that is
        // not newer. A hook size of 0 makes it take pushes from the queue instead of through the
        // hook.
        doll.reset(hook_bytes, rd_session.id);
        G_RagdollSetMoves(&test_moves);
        // A null path opens the running program itself. The game code is linked into the test, so
        // that is where the plug-in has to look up the game's table by name.
        void* self = dlopen(nullptr, RTLD_NOW);
        doll.table->OnGameLoaded(self);
        EXPECT_NE(doll.game(), nullptr);
        doll.table->OnServerMapSpawned(level.frame_number);
    }
    // The table points at the tests' own frame pairs, so it is taken out before another test uses
    // real move sets.
    ~ragdoll_fixture() { G_RagdollSetMoves(nullptr); }

    // A thug lying dead at the origin with its head, legs and body.
    edict_t* DeadThug(const frames_t& move = thug_death)
    {
        edict_t* e = ED_Alloc();
        e->classname = G_CopyToLevel("cast_thug");
        // The models are numbered 10, 11 and 12, so a test can tell from a death record which part
        // a model came from.
        e->state.part_count = 3;
        for (int p = 0; p < 3; p++)
            e->state.parts[p].model_index = 10 + p;
        e->health = -10;
        e->dead_state = DEAD;
        e->damage_mode = 1;
        e->solid = ENTSOLID_BOX;
        e->voice_kind = 1;
        // The address of the argument is stored, not a copy. Both callers' pairs are globals; a
        // temporary would leave the entity with a dangling pointer.
        e->currentmove = reinterpret_cast<moveset_t*>(const_cast<frames_t*>(&move));
        return e;
    }
    // A body lying along x at height 0: legs, body and head.
    void LyingLimbs(edict_t* e)
    {
        // The value after the two end points is the radius. The trace tests rely on these sizes:
        // the body capsule reaches height 8 and ends at x = 20 + 8 = 28, and the head ends at x =
        // 30 + 6 = 36.
        const ragdoll_capsule_t caps[] = {
            {{-40, 0, 0}, {-10, 0, 0}, 5, 0, PART_LEGS, 1},
            {{-10, 0, 0}, {20, 0, 0}, 8, 1, PART_BODY, 1},
            {{25, 0, 0}, {30, 0, 0}, 6, 2, PART_HEAD, 0},
        };
        doll.set_limbs(static_cast<uint32_t>(G_EntityNumber(e)), caps, 3);
    }
    // The game frame runs first, then the plug-in gets the new frame number and collects what was
    // queued. A death queued by a test is therefore not visible in the plug-in until Frame has
    // been called.
    void Frame()
    {
        h.Frames(1);
        doll.table->OnServerBeforeGameFrame(level.frame_number);
    }
};

}  // namespace

TEST(RagdollTable, ExportAnswersOnlyItsVersionAndSize)
{
    // A size one byte short and a number one lower are each refused with null, so a plug-in built
    // against another layout never receives a table it would misread.
    EXPECT_EQ(DV_RagdollGameAPI(RAGDOLL_GAME_VERSION, RAGDOLL_GAME_API_SIZE - 1), nullptr);
    EXPECT_EQ(DV_RagdollGameAPI(RAGDOLL_GAME_VERSION - 1, RAGDOLL_GAME_API_SIZE), nullptr);
    const ragdoll_game_api_t* t = DV_RagdollGameAPI(RAGDOLL_GAME_VERSION, RAGDOLL_GAME_API_SIZE);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->version, 9);
    ragdoll_fixture f;   // the plug-in finds the same table by name
    EXPECT_EQ(f.doll.game(), t);
}

TEST(RagdollTable, SessionsOnlyMoveForwardAndFramesNeverBack)
{
    ragdoll_fixture f;
    const ragdoll_game_api_t* t = f.doll.game();
    // Ids need not be consecutive: a jump of 5 is accepted as long as the number grows.
    uint32_t id = rd_session.id + 5;
    EXPECT_EQ(t->BeginSession(id, 1, 10), 1);
    EXPECT_EQ(rd_session.enabled, 1);
    EXPECT_EQ(t->AdvanceFrame(12), 1);
    EXPECT_EQ(t->AdvanceFrame(12), 1);
    // Repeating frame 12 is allowed, but going back to 11 is refused and also switches the session
    // off. After that only a newer session brings the ragdolls back.
    EXPECT_EQ(t->AdvanceFrame(11), 0);
    EXPECT_EQ(rd_session.enabled, 0);
    EXPECT_EQ(t->BeginSession(id + 1, 1, 20), 1);
    EXPECT_EQ(t->BeginSession(id + 1, 1, 20), 0);   // the same session again
    // A refused BeginSession does more than return 0: it disables the session that was running.
    EXPECT_EQ(rd_session.enabled, 0);
    EXPECT_EQ(t->BeginSession(id, 1, 20), 0);
}

TEST(RagdollTable, HandlesNameOneGenerationOfASlot)
{
    ragdoll_fixture f;
    const ragdoll_game_api_t* t = f.doll.game();
    f.Frame();
    edict_t* e = ED_Alloc();
    uint32_t n = static_cast<uint32_t>(G_EntityNumber(e));
    ragdoll_handle_t first, again;
    ASSERT_EQ(t->EntityHandle(n, rd_session.frame, &first), 1);
    // The slot was filled during the current frame, so a question about the frame before must
    // fail. The handle is cleared on failure, which the zero session shows, so a caller cannot go
    // on using old contents.
    EXPECT_EQ(t->EntityHandle(n, rd_session.frame - 1, &again), 0);   // before the generation began
    EXPECT_EQ(again.session, 0u);
    // Releasing ends the generation although the slot itself is still in use, so the same question
    // that worked before now fails.
    G_RagdollReleaseEntity(e);
    EXPECT_EQ(t->EntityHandle(n, rd_session.frame, &again), 0);
}

TEST(RagdollTable, DeathRingDropsThe65thAndKeepsOnlyLiveBodies)
{
    ragdoll_fixture f;
    uint32_t dropped = rd_session.deaths_dropped;
    int queued = 0;
    // One more body than the ring holds. No frame runs in the loop, so the plug-in cannot empty
    // the ring in between and the last death finds it full.
    for (int i = 0; i < RAGDOLL_DEATH_RING + 1; i++) {
        edict_t* e = f.DeadThug();
        ragdoll_death_t r{};
        r.version = RAGDOLL_GAME_VERSION;
        r.size = RAGDOLL_DEATH_BYTES;
        r.kind = RAGDOLL_DEATH_TAKE;
        r.body_class = 1;
        r.variant = 2;
        r.frame = rd_session.frame;
        ASSERT_EQ(f.doll.game()->EntityHandle(static_cast<uint32_t>(G_EntityNumber(e)), r.frame, &r.handle), 1);
        queued += G_RagdollQueueDeath(&r);
        if (i == 0) {
            // Copied after the first was accepted, with the sequence cleared, so that the repeated
            // generation is the reason for the refusal. The refusal is not counted as a drop: the
            // total below rises by exactly one.
            ragdoll_death_t twice = r;
            twice.sequence = 0;
            EXPECT_EQ(G_RagdollQueueDeath(&twice), 0);   // one ragdoll death per generation
        }
    }
    EXPECT_EQ(queued, RAGDOLL_DEATH_RING);
    EXPECT_EQ(rd_session.deaths_dropped, dropped + 1);
    // Bodies freed before the plug-in looked are not handed over.
    for (int n = 1; n < g_export.num_edicts; n++)
        if (g_edicts[n].in_use && !g_edicts[n].client_record)
            G_RagdollReleaseEntity(&g_edicts[n]);
    ragdoll_death_t out[RAGDOLL_DEATH_RING];
    // Nothing is returned, yet the ring is empty afterwards: records of released bodies are
    // consumed, so they cannot fill the ring for later deaths.
    EXPECT_EQ(f.doll.game()->TakeDeaths(out, RAGDOLL_DEATH_RING), 0);
    EXPECT_EQ(rd_session.death_count, 0);
}

TEST(RagdollDeath, ThugDeathMoveIsHandedOverAndOthersAreExplained)
{
    ragdoll_fixture f;
    // The reason for a refused death is looked for in the log, so the debug variable is set before
    // the deaths are reported.
    f.h.engine.Set("cl_ragdoll_debug", "1", 0, false);
    f.Frame();
    edict_t* thug = f.DeadThug();
    edict_t* walker = f.DeadThug(thug_walk);
    G_RagdollDeath(thug, 1);
    G_RagdollDeath(walker, 1);
    EXPECT_NE(f.h.engine.log.find("reason=unsupported death move\n"), std::string::npos);
    f.Frame();
    ragdoll_death_t got[4];
    // Only the thug is handed over. The walker's frames 1 to 10 are no death, so it is refused
    // with a logged reason.
    ASSERT_EQ(f.doll.deaths(got, 4), 1);
    EXPECT_EQ(got[0].kind, RAGDOLL_DEATH_TAKE);
    EXPECT_EQ(got[0].handle.entity, static_cast<uint32_t>(G_EntityNumber(thug)));
    EXPECT_EQ(got[0].body_class, 1);
    EXPECT_EQ(got[0].variant, 1);
    EXPECT_EQ(got[0].part_models[2], 12);

    // A test number swaps the move: test index 3 of a thug is variant 4.
    f.h.engine.Set("g_ragdoll_testdeath", "3", 0, false);
    // A new body is needed because a generation can have only one ragdoll death. The plug-in's
    // list keeps growing until it is reset, so the new record is the second one.
    edict_t* tested = f.DeadThug();
    G_RagdollDeath(tested, 1);
    f.Frame();
    ASSERT_EQ(f.doll.deaths(got, 4), 2);
    EXPECT_EQ(got[1].variant, 4);
}

TEST(RagdollShots, ShotTraceHitsLimbsNotTheBox)
{
    ragdoll_fixture f;
    f.Frame();
    edict_t* body = f.DeadThug();
    body->server_flags |= SVFLAG_CORPSE;
    f.LyingLimbs(body);
    G_RagdollDeath(body, 1);
    f.Frame();
    const vec3_t from = {0, 0, 100}, down = {0, 0, -100};
    // The ray falls from 100 to -100, a length of 200, and meets the body capsule of radius 8 at
    // height 8. That is 92 / 200 = 0.46 of the way. The expected surface name shows that a limb
    // was hit and not the entity's box.
    trace_result_t tr = G_ShotTrace(from, nullptr, nullptr, down, nullptr, MASK_SHOT);
    EXPECT_EQ(tr.ent, body);
    EXPECT_NEAR(tr.fraction, (100.0f - 8.0f) / 200.0f, 1e-4f);
    EXPECT_STREQ(tr.surface->name, "ragdoll");
    // Past the head the shot goes on; a mask without the body bits ignores bodies.
    const vec3_t beyond = {50, 0, 100}, beyond_down = {50, 0, -100};
    EXPECT_EQ(G_ShotTrace(beyond, nullptr, nullptr, beyond_down, nullptr, MASK_SHOT).fraction, 1.0f);
    EXPECT_EQ(G_ShotTrace(from, nullptr, nullptr, down, nullptr, 3).fraction, 1.0f);
    // A swept box meets the limb earlier than a ray.
    const vec3_t mins = {-4, -4, -4}, maxs = {4, 4, 4};
    EXPECT_LT(G_ShotTrace(from, mins, maxs, down, nullptr, MASK_SHOT).fraction, tr.fraction);
    // The head blown off within the same frame: the shot down at it passes.
    const vec3_t head = {29, 0, 100}, head_down = {29, 0, -100};
    // At x = 29 the ray is just past the body capsule, which ends at 28, so the head alone can
    // stop it. That is why hiding the head must let the next shot through.
    EXPECT_EQ(G_ShotTrace(head, nullptr, nullptr, head_down, nullptr, MASK_SHOT).ent, body);
    // Neither the limbs nor the frame are renewed after this change, so the trace has to look at
    // the entity's current hidden objects.
    body->state.parts[PART_HEAD].hidden_objects = 1;
    EXPECT_EQ(G_ShotTrace(head, nullptr, nullptr, head_down, nullptr, MASK_SHOT).fraction, 1.0f);
}

TEST(RagdollShots, PushesReachTheBodyThroughTheHook)
{
    ragdoll_fixture f;
    f.Frame();
    edict_t* body = f.DeadThug();
    f.LyingLimbs(body);
    G_RagdollDeath(body, 1);
    f.Frame();
    float last[2];
    // The function returns a running count and fills in the last push, so the test compares
    // against the count taken before.
    int before = f.doll.pushes(last);
    const vec3_t dir = {0, 0, -1}, point = {0, 0, 8};
    G_RagdollNoteHit(body, nullptr, dir, point, 10, 4, 0, KILL_PISTOL, nullptr);
    ASSERT_EQ(f.doll.pushes(last), before + 1);
    // The pistol's pair of 20 and 5 is multiplied by the hit's strength of 4, giving 80 and 20.
    // The damage of 10 plays no part.
    EXPECT_FLOAT_EQ(last[0], 20.0f * 4);
    EXPECT_FLOAT_EQ(last[1], 5.0f * 4);
}

TEST(RagdollKick, PairTextsAreCheckedAndNegativeSecondAllowed)
{
    struct row {
        const char* text;
        float impulse, second;
    };
    game_harness h;
    // One number serves for both values, so "3" gives 3 and 3. A negative first number, a third
    // number or text that is no number rejects the whole entry, and the defaults 0.27 and 0.25 are
    // used.
    const row rows[] = {{"1 -2", 1, -2}, {"-1 2", 0.27f, 0.25f}, {"3", 3, 3}, {"1 2 3", 0.27f, 0.25f}, {"x", 0.27f, 0.25f}};
    for (const row& r : rows) {
        h.engine.Set("cl_ragdoll_kick_shotgun", r.text, 0, false);
        float pair[2];
        // The friendly fire bit is added on purpose: it has to be removed before the cause is
        // matched, or the shotgun's variable would not be found.
        G_RagdollKickForCause(KILL_SHOTGUN | KILL_FRIENDLY_FIRE, 0, pair);
        EXPECT_FLOAT_EQ(pair[0], r.impulse) << r.text;
        EXPECT_FLOAT_EQ(pair[1], r.second) << r.text;
    }
    float pair[2];
    G_RagdollKickForCause(KILL_EXPLOSIVE, 0, pair);
    EXPECT_FLOAT_EQ(pair[0], 1.0f);
}

TEST(RagdollBlast, BazookaEllipsoidReachesSidewaysNotAbove)
{
    struct row {
        ragdoll_capsule_t capsule;
        float rh, rv;
        bool reached;
    };
    // The blast is away from the map's origin, so a calculation that forgot to subtract its
    // position would fail these rows.
    const vec3_t blast = {100, 200, 300};
    auto at = [&](float x0, float y0, float z0, float x1, float y1, float z1) {
        return ragdoll_capsule_t{{blast[0] + x0, blast[1] + y0, blast[2] + z0}, {blast[0] + x1, blast[1] + y1, blast[2] + z1}, 2, 0, 2, 1};
    };
    // With radii 80 and 30 a limb 70 to the side is inside, since 70 / 80 is below 1. The one 40
    // above is outside even after its radius of 2 is taken off, because 38 is more than 30. The
    // last is 88 away sideways, more than 80.
    const row rows[] = {
        {at(70, 0, -10, 70, 0, 10), 80, 30, true},     // 70 to the side at the blast's height
        {at(-10, 0, 40, 10, 0, 40), 80, 30, false},    // 40 above
        {at(-10, 0, 40, 10, 0, 40), 120, 120, true},   // a sphere of 120 reaches it
        {at(0, 90, -5, 0, 90, 5), 80, 30, false},
    };
    for (const row& r : rows) {
        vec3_t contact;
        float distance;
        EXPECT_EQ(G_RagdollCapsuleInBlast(&r.capsule, blast, r.rh, r.rv, contact, &distance), r.reached)
            << r.capsule.a[0] - blast[0] << " " << r.capsule.a[2] - blast[2] << " radii " << r.rh << " " << r.rv;
    }
}

TEST(RagdollBlast, RocketBlowsOneLimbPerRegionUnlessAWallOrTheRadiusStopsIt)
{
    struct row {
        const char* radius;
        bool wall;
        int head, legs, body;   // hidden masks the death record ends with
    };
    // The radius "80 30" reaches all three limbs: even the legs, whose nearest end is 38 to the
    // side and 10 below the rocket. A radius of "0" turns limb loss off, and a wall prevents it at
    // the full radius.
    const row rows[] = {{"80 30", false, 3, 0xe, 0xe}, {"0", false, 0, 0, 0}, {"80 30", true, 0, 0, 0}};
    for (const row& r : rows) {
        ragdoll_fixture f;
        f.h.engine.Set("cl_ragdoll_gibradius_bazooka", r.radius, 1, false);
        // The replacement trace stops every line halfway without naming an entity, as a wall
        // between the rocket and the limbs would. It belongs to this row's engine and goes away
        // with the fixture.
        if (r.wall)
            f.h.engine.trace = [](const float*, const float*, const float*, const float* end, edict_t*, int) {
                trace_result_t tr{};
                tr.fraction = 0.5f;
                Vec3_Copy(end, tr.endpos);
                return tr;
            };
        f.Frame();
        edict_t* body = f.DeadThug();
        f.LyingLimbs(body);
        G_RagdollDeath(body, 1);
        edict_t* rocket = ED_Alloc();
        Vec3_Set(rocket->state.origin, 28, 0, 10);
        // Gibs are entities, so the slots in use are counted before and after the blast. The
        // rocket already exists at this point and does not change the difference.
        int before = 0;
        for (int n = 1; n < g_export.num_edicts; n++)
            before += g_edicts[n].in_use;
        // The death is still in the queue when the blast comes, so the masks read after the next
        // frame must include the limbs it removed. The health stays at -10: the call takes limbs
        // and deals no damage.
        G_RagdollDeathBlast(body, rocket, 100, DMGF_AREA, KILL_ROCKET_SPLASH, 1);
        int after = 0;
        for (int n = 1; n < g_export.num_edicts; n++)
            after += g_edicts[n].in_use;
        EXPECT_EQ(after - before, r.head ? 3 : 0) << r.radius << (r.wall ? " behind a wall" : "");   // one gib a limb
        EXPECT_EQ(body->health, -10);
        f.Frame();
        ragdoll_death_t got[2];
        ASSERT_EQ(f.doll.deaths(got, 2), 1);
        EXPECT_EQ(got[0].part_hidden[PART_HEAD], r.head) << r.radius;
        EXPECT_EQ(got[0].part_hidden[PART_LEGS], r.legs) << r.radius;
        EXPECT_EQ(got[0].part_hidden[PART_BODY], r.body) << r.radius;
    }
}

TEST(RagdollShots, QueuedBulletPushPassesEarlierBodiesAndStopsAtTheNextBox)
{
    ragdoll_fixture f(0);   // a plug-in without hooks takes pushes from the queue
    f.Frame();
    edict_t* body = f.DeadThug();
    // Everything at the map's origin stays off the shot's line.
    Vec3_Set(body->world_box_min, 90, 284, 24);
    Vec3_Set(body->world_box_max, 110, 316, 56);
    G_RagdollDeath(body, 1);
    // The sequence number records which deaths had happened when a shot was fired. A shot carrying
    // it passes through this body, and one carrying a smaller number still meets the body's box.
    uint32_t reference = G_RagdollDeathSequence();
    edict_t* crate = ED_Alloc();
    crate->solid = ENTSOLID_BOX;
    Vec3_Set(crate->world_box_min, 190, 284, 24);
    Vec3_Set(crate->world_box_max, 210, 316, 56);
    edict_t* shooter = &g_edicts[1];
    shooter->in_use = 1;
    const vec3_t start = {0, 300, 40}, end = {1000, 300, 40};
    G_RagdollImpulse(shooter, start, end, 2.0f, KILL_PISTOL, reference);
    G_RagdollImpulse(shooter, start, end, 2.0f, KILL_CROWBAR, reference);   // never pushes
    f.Frame();
    ragdoll_impulse_t got[4];
    // The pistol shot passes the dead body's box at x = 90 and ends at the crate's near side, 190.
    // The crowbar's call adds no record. With strength 2 the pistol's pair of 20 and 5 becomes 40
    // and 10.
    ASSERT_EQ(f.doll.impulses(got, 4), 1);
    EXPECT_FLOAT_EQ(got[0].end[0], 190.0f);
    EXPECT_FLOAT_EQ(got[0].impulse, 40.0f);
    EXPECT_FLOAT_EQ(got[0].second, 10.0f);
    // A shot fired before the body died meets its box.
    G_RagdollImpulse(shooter, start, end, 2.0f, KILL_PISTOL, reference - 1);
    f.Frame();
    ASSERT_EQ(f.doll.impulses(got, 4), 2);
    EXPECT_FLOAT_EQ(got[1].end[0], 90.0f);
}

namespace {

// A die function that is no character type's own: the body just falls dead.
void OtherDie(edict_t* self, edict_t*, edict_t*, int, float*, int, int) { self->dead_state = 2; }

// A character of the map spawned before the session began, and the killing shot's push.
struct character_fixture : ragdoll_fixture {
    // Null when the class did not spawn. An expectation in a constructor does not stop the test,
    // so each test asserts this pointer before using it.
    edict_t* c;
    explicit character_fixture(const char* classname)
        : ragdoll_fixture(RAGDOLL_HOOKS_MAX_BYTES, gametest::At(classname, 0, 0, 0))
    {
        G_RagdollSetMoves(nullptr);   // the characters' own death moves
        c = h.Find(classname);
        EXPECT_NE(c, nullptr) << classname;
        if (c)
            c->groundentity = g_edicts;
    }
};

}  // namespace

TEST(RagdollCharacters, KilledCharactersGoToThePlugInByTheirTypeAndDeathMove)
{
    struct row {
        const char* classname;
        bool other_die;       // a die function not the type's own
        int body_class, variant;   // 0: no ragdoll
    };
    // Class and variant come from the character's type and from the death move that the hit makes
    // it play. A foreign die function or a type without a ragdoll leaves the plug-in with no
    // record.
    const row rows[] = {
        {"cast_thug", false, 1, 6},   // the head death, frames 533-550
        {"cast_bitch", false, 3, 6},  // frames 612-644
        {"cast_runt", false, 2, 6},   // frames 662-680
        {"cast_thug", true, 0, 0},
        {"cast_dog", false, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.classname) + (r.other_die ? " with another die function" : ""));
        character_fixture f(r.classname);
        ASSERT_NE(f.c, nullptr);
        f.Frame();
        // Replaced after the spawn and the first frame, so the character is set up as usual and
        // only its way of dying differs.
        if (r.other_die)
            f.c->die = OtherDie;
        edict_t* shooter = &g_edicts[1];
        const vec3_t dir = {0, 1, 0}, point = {0, -8, 40}, normal = {0, -1, 0};
        // The damage of 500 makes sure of the kill, the strength of 6 is what the record must
        // carry, and the head part leads to the head death that the rows expect.
        G_ApplyLocationalDamage(f.c, shooter, shooter, dir, point, normal, 500, 6, 0, KILL_PISTOL, PART_HEAD, 0);
        EXPECT_LT(f.c->health, 1);
        f.Frame();
        ragdoll_death_t got[2];
        int n = f.doll.deaths(got, 2);
        if (!r.body_class) {
            EXPECT_EQ(n, 0);
            continue;
        }
        ASSERT_EQ(n, 1);
        EXPECT_EQ(got[0].kind, RAGDOLL_DEATH_TAKE);
        EXPECT_EQ(got[0].handle.entity, static_cast<uint32_t>(G_EntityNumber(f.c)));
        EXPECT_EQ(got[0].body_class, r.body_class);
        EXPECT_EQ(got[0].variant, r.variant);
        EXPECT_EQ(got[0].hit_present, 1);
        // The record keeps the strength of 6 and the weapon's pair of 20 and 5 apart. Nothing is
        // multiplied yet, unlike the later pushes, which arrive as finished products.
        EXPECT_FLOAT_EQ(got[0].hit_strength, 6.0f);
        EXPECT_FLOAT_EQ(got[0].hit_dir[1], 1.0f);
        EXPECT_FLOAT_EQ(got[0].kick_scale, 20.0f);   // the pistol's pair
        EXPECT_FLOAT_EQ(got[0].kick_second_scale, 5.0f);

        // Later shots push the body through the plug-in's hook.
        f.LyingLimbs(f.c);
        float last[2];
        int before = f.doll.pushes(last);
        G_ApplyDamage(f.c, shooter, shooter, dir, point, normal, 10, 4, 0, KILL_PISTOL);
        ASSERT_EQ(f.doll.pushes(last), before + 1);
        EXPECT_FLOAT_EQ(last[0], 20.0f * 4);
        EXPECT_FLOAT_EQ(last[1], 5.0f * 4);
    }
}

TEST(RagdollCharacters, ARocketKillKeepsTheHitsVelocityAndBlowsTheLimbsInTheBlast)
{
    character_fixture f("cast_thug");
    ASSERT_NE(f.c, nullptr);
    f.Frame();
    f.LyingLimbs(f.c);
    int hidden[3];
    // Characters can spawn with objects already hidden, so the masks are saved here and the final
    // check looks for a change instead of a fixed value.
    for (int p = 0; p < 3; p++)
        hidden[p] = f.c->state.parts[p].hidden_objects;
    edict_t* rocket = ED_Alloc();
    rocket->classname = G_CopyToLevel("rocket");
    // The rocket sits on the +x side and flies toward -x, so both its position and its velocity
    // push the body toward negative x, as checked further down.
    Vec3_Set(rocket->state.origin, 28, 0, 10);
    Vec3_Set(rocket->velocity, -600, 0, 0);
    G_DamageInRadius(rocket, &g_edicts[1], 200, nullptr, 200, KILL_ROCKET_SPLASH);
    ASSERT_LT(f.c->health, 1);
    vec3_t after;
    // Copied before the next frame runs, because movement in that frame could change the velocity
    // that the record is compared with.
    Vec3_Copy(f.c->velocity, after);
    f.Frame();
    ragdoll_death_t got[2];
    ASSERT_EQ(f.doll.deaths(got, 2), 1);
    EXPECT_EQ(got[0].variant, 2);   // the thrown death, frames 551-569
    EXPECT_EQ(got[0].area_hit, 1);
    // The body moves with the blast's push, not with the die function's throw.
    EXPECT_EQ(got[0].knockback_present, 1);
    for (int i = 0; i < 3; i++) {
        EXPECT_FLOAT_EQ(got[0].velocity[i], got[0].knockback_velocity[i]) << i;
        EXPECT_FLOAT_EQ(after[i], got[0].velocity[i]) << i;
    }
    EXPECT_NE(after[2], 220.0f);
    EXPECT_LT(got[0].velocity[0], 0.0f);
    // Every limb lies in the blast: each lost its objects.
    for (int p = 0; p < 3; p++)
        EXPECT_NE(got[0].part_hidden[p], hidden[p]) << p;
}

TEST(RagdollCharacters, EveryDeathMoveOfTheTablesIsOneOfTheTypesMoves)
{
    struct row {
        const char* classname;
        int first, last;
    };
    // The last of each type's table, and the deaths only the testing variables play.
    const row rows[] = {{"cast_thug", 551, 569}, {"cast_thug_sit", 827, 845}, {"cast_punk", 517, 528},
                        {"cast_bum_sit", 221, 237}, {"cast_runt", 920, 930}, {"cast_shorty", 393, 403},
                        {"cast_shorty", 355, 367}, {"cast_bitch", 815, 842}, {"cast_whore", 517, 539}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.classname) + " " + std::to_string(r.first));
        gametest::game_harness h;
        h.Spawn("{ \"classname\" \"worldspawn\" }\n" + gametest::At(r.classname, 0, 0, 0));
        edict_t* c = h.Find(r.classname);
        ASSERT_NE(c, nullptr);
        // Goes from a frame pair to the type's move set, and the next call goes back to frames.
        // Equal numbers show that the death table and the character's moves agree; a wrong entry
        // gives null here.
        moveset_t* m = Cast_DeathMoveOf(c, r.first, r.last);
        ASSERT_NE(m, nullptr);
        int first = 0, last = 0;
        ASSERT_TRUE(Cast_DeathMoveFrames(m, &first, &last));
        EXPECT_EQ(first, r.first);
        EXPECT_EQ(last, r.last);
        // Saving needs a number in place of a pointer, so the move must have a positive number
        // that leads back to the same move set.
        int number = AI_MoveSetNumber(m);   // a body playing it can be saved
        EXPECT_GT(number, 0);
        EXPECT_EQ(AI_MoveSetOfNumber(number), m);
        // A standing move must be refused; otherwise a body that was not playing a death could be
        // taken for a dying one.
        EXPECT_FALSE(Cast_DeathMoveFrames(c->move_stand, &first, &last));
        EXPECT_TRUE(Cast_DiesOwnWay(c));
    }
}
