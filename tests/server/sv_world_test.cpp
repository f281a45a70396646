// World areas: linking (packed size, absolute box, clusters), box queries, point contents and
// traces through entities, checked against brute force over every entity on random cases.
#include <algorithm>
#include <cmath>
#include <random>
#include <set>

#include "tests/server/sv_test_env.h"

using namespace svtest;

namespace {

// Checks the server's world linking, box queries, point contents and traces against expected
// values and a slow reference. StartWorld builds and runs a map, Spawn fills in an entity and
// links it, and the tests then read the fields that linking wrote or query the world. BruteTrace
// and the loops in the random test visit entities by number up to ge->num_edicts, so that count
// must cover each spawned entity. Flags, solidity and bounds have to be set before an entity is
// linked, because linking derives its results from them.
constexpr int kMask = CONTENTS_SOLID | CONTENTS_MONSTER;
constexpr int kFirst = 2;   // entity 1 is the single player's

// A box room with four brush models; `pillars` adds a grid of pillars that splits the room
// into many leafs, grouped into clusters of `cluster_size` units.
void StartWorld(int pillars = 0, int cluster_size = 512)
{
    // The console settings and the module are in place before RunMap starts the level. The edict
    // limit of 400 leaves room for the 150 entities of the random test.
    StartEngine();
    Set("tm_max_edicts", "400");
    Set("dv_extlimits_game", "1");
    UseModule("ext_full");
    bsp_scene_t scene = Tool_BoxRoomScene();
    scene.cluster_size = static_cast<float>(cluster_size);
    for (int i = 0; i < pillars; i++) {
        bsp_brush_t b;
        // Pillars stand 64 units apart in rows of eight starting at -224, so i = 9 lands at x =
        // -160, y = -160. 64 pillars fill the grid up to 224 on both axes.
        float x = -224.0f + static_cast<float>(i % 8) * 64, y = -224.0f + static_cast<float>(i / 8) * 64;
        b.mins = {x, y, 0};
        b.maxs = {x + 16, y + 16, 200};
        scene.brushes.push_back(b);
    }
    AddBrushModels(scene, 4);
    WriteMap("world", scene);
    RunMap("world");
    // ASSERT_EQ returns from the enclosing function on failure, so this helper has to return void.
    ASSERT_EQ(sv.state, SS_GAME);
}

// Sets only solidity, origin and bounds. Flags or an owner come from the caller, and flags must be
// set beforehand because the packed solid word written by linking depends on them.
edict_t* Spawn(int number, int solid, std::array<float, 3> origin, std::array<float, 3> mins,
               std::array<float, 3> maxs)
{
    edict_t* e = SV_EntityAt(number);
    e->in_use = 1;
    e->solid = solid;
    for (int i = 0; i < 3; i++) {
        e->state.origin[i] = origin[i];
        e->mins[i] = mins[i];
        e->maxs[i] = maxs[i];
    }
    // The count is one past the highest number in use: spawning entity 2 needs at least 3. Without
    // this the brute-force loops would stop short of the new entity.
    if (ge->num_edicts <= number) ge->num_edicts = number + 1;
    SV_LinkIntoWorld(e);
    return e;
}

// Two boxes miss each other if they are apart on one axis. The comparisons are strict, so boxes
// that share only a face still count as touching. Passing the same point as mins and maxs turns
// this into a point-in-box test.
bool Touches(const edict_t* e, const float* mins, const float* maxs)
{
    for (int i = 0; i < 3; i++)
        if (e->world_box_min[i] > maxs[i] || e->world_box_max[i] < mins[i]) return false;
    return true;
}

// A null prev pointer means the entity is in no area list.
bool Linked(const edict_t* e) { return e->area_link.prev != nullptr; }

// A brush entity collides with its own model's tree, found through model_index; other entities get
// a box hull made from their mins and maxs.
int HeadNode(const edict_t* e)
{
    if (e->solid == ENTSOLID_BRUSH) return sv.models[e->state.model_index]->headnode;
    return CM_BoxHeadNode(e->mins, e->maxs);
}

// The trace every linked entity is tested by, in entity order.
trace_result_t BruteTrace(const float* start, const float* mins, const float* maxs, const float* end,
                          edict_t* pass, int mask)
{
    // The world is traced first and sets the distance to beat. A fraction of 0 cannot be improved
    // on, so the result stays with entity 0 and no entity is tried.
    trace_result_t best = CM_TraceBox(start, end, mins, maxs, 0, mask);
    best.ent = SV_EntityAt(0);
    if (best.fraction == 0) return best;
    for (int n = 1; n < ge->num_edicts; n++) {
        edict_t* e = SV_EntityAt(n);
        if (!Linked(e) || e->solid == ENTSOLID_NONE || e->solid == ENTSOLID_TRIGGER || e == pass) continue;
        if (best.allsolid) break;
        // Ownership is tested in both directions: a shooter's trace skips its missile, and the
        // missile's trace skips its shooter.
        if (pass && (e->owner == pass || pass->owner == e)) continue;
        if ((e->server_flags & SVFLAG_CORPSE) && !(mask & CONTENTS_DEADMONSTER)) continue;
        static const vec3_t zero = {0, 0, 0};
        // Only brush models are traced with their angles; boxes stay aligned to the axes whatever
        // way the entity faces.
        trace_result_t t = CM_TraceBoxMoved(start, end, mins, maxs, HeadNode(e), mask, e->state.origin,
                                            e->solid == ENTSOLID_BRUSH ? e->state.angles : zero);
        // A trace that starts in solid replaces the result whatever its fraction. Otherwise the
        // entity must be strictly nearer, so on a tie the lower entity number stays.
        if (t.allsolid || t.startsolid || t.fraction < best.fraction) {
            bool was_startsolid = best.startsolid;
            best = t;
            best.ent = e;
            // startsolid sticks: once one entity held the start, a later, nearer hit by another
            // must not clear it.
            if (was_startsolid) best.startsolid = 1;
        }
    }
    return best;
}

}  // namespace

TEST(WorldLinks, PackedSolidWordFromTheBox)
{
    StartWorld();
    struct {
        int solid;
        int flags;
        std::array<float, 3> mins, maxs;
        // The expected words fit maxs x / 8 in the low five bits, -mins z / 8 in the next five and
        // (maxs z + 32) / 8 above them. The first row gives 2, 3 and 8, so 8 * 1024 + 3 * 32 + 2 =
        // 8290. The 400-unit box runs into the upper bounds 31, 31 and 63.
        int word;
    } cases[] = {
        {ENTSOLID_BOX, 0, {-16, -16, -24}, {16, 16, 32}, 8290},
        {ENTSOLID_BOX, 2, {-16, -16, -24}, {16, 16, 32}, 0},      // dead characters are not predicted
        {ENTSOLID_BOX, 0, {-1, -1, 0}, {1, 1, 1}, 4 * 1024 + 1 * 32 + 1},   // clamped up to 1
        {ENTSOLID_BOX, 0, {-400, -400, -400}, {400, 400, 900}, 63 * 1024 + 31 * 32 + 31},
        {ENTSOLID_TRIGGER, 0, {-16, -16, -24}, {16, 16, 32}, 0},
        {ENTSOLID_NONE, 0, {-16, -16, -24}, {16, 16, 32}, 0},
    };
    int n = kFirst;
    for (const auto& c : cases) {
        edict_t* e = SV_EntityAt(n);
        // Set before Spawn, because linking reads the flags when it packs the word.
        e->server_flags = c.flags;
        Spawn(n++, c.solid, {0, 0, 64}, c.mins, c.maxs);
        EXPECT_EQ(e->state.solid, c.word);
        EXPECT_FLOAT_EQ(e->size[2], c.maxs[2] - c.mins[2]);
        // The absolute box is one unit wider than the bounds on each side: with x origin 0 and
        // mins -16 it starts at -17.
        EXPECT_FLOAT_EQ(e->world_box_min[0], c.mins[0] - 1);
        // A trigger has the word 0 yet is still linked; only ENTSOLID_NONE stays out of the lists.
        EXPECT_EQ(Linked(e), c.solid != ENTSOLID_NONE);
    }
    edict_t* brush = SV_EntityAt(n);
    brush->in_use = 1;
    brush->solid = ENTSOLID_BRUSH;
    // Setting the model also links the entity, which is why no link call follows. Brush models get
    // the fixed word 31, which no box can produce: the clamp keeps the second field at 1 or more,
    // so a box's word is at least 33.
    PF_setmodel(brush, "*1");
    EXPECT_EQ(brush->state.solid, 31);
    EXPECT_TRUE(Linked(brush));
}

TEST(WorldLinks, FirstLinkSetsOldOriginAndCountsLinks)
{
    StartWorld();
    edict_t* e = Spawn(kFirst, ENTSOLID_BOX, {10, 20, 30}, {-4, -4, -4}, {4, 4, 4});
    EXPECT_EQ(e->link_count, 1);
    EXPECT_FLOAT_EQ(e->state.old_origin[1], 20);
    // A second link after a move raises the count but leaves old_origin at 20, though the origin
    // is now 50.
    e->state.origin[1] = 50;
    SV_LinkIntoWorld(e);
    EXPECT_EQ(e->link_count, 2);
    EXPECT_FLOAT_EQ(e->state.old_origin[1], 20);
    EXPECT_GE(e->cluster_count, 1);
    EXPECT_GE(e->area_num, 1);
    SV_UnlinkFromWorld(e);
    EXPECT_FALSE(Linked(e));
    SV_UnlinkFromWorld(e);   // twice is harmless
    edict_t* world = SV_EntityAt(0);
    // Made solid and in use, so that being entity 0 is the only thing left to keep it out of the
    // lists.
    world->in_use = 1;
    world->solid = ENTSOLID_BOX;
    SV_LinkIntoWorld(world);   // the world is never linked
    EXPECT_FALSE(Linked(world));
}

TEST(WorldLinks, TurnedBrushModelGetsACubeAroundItsOrigin)
{
    StartWorld();
    edict_t* e = SV_EntityAt(kFirst);
    e->in_use = 1;
    e->solid = ENTSOLID_BRUSH;
    PF_setmodel(e, "*2");
    Vec3_Set(e->state.origin, 100, 50, 20);
    Vec3_Set(e->state.angles, 0, 45, 0);
    // PF_setmodel linked the model before it was moved and turned, so it has to be linked again
    // for the box to follow.
    SV_LinkIntoWorld(e);
    // The cube's half size is the distance of the model's farthest corner from the origin.
    vec3_t corner;
    for (int i = 0; i < 3; i++) corner[i] = std::max(std::fabs(e->mins[i]), std::fabs(e->maxs[i]));
    // A model reaching 8, 4 and 8 units on the three axes would give m = 12, and with the extra
    // unit its x range around 100 would be 87 to 113.
    float m = Vec3_Magnitude(corner);
    for (int i = 0; i < 3; i++) {
        EXPECT_FLOAT_EQ(e->world_box_min[i], e->state.origin[i] - m - 1);
        EXPECT_FLOAT_EQ(e->world_box_max[i], e->state.origin[i] + m + 1);
    }
}

TEST(WorldLinks, EntityOverTooManyClustersIsSeenFromItsHeadNode)
{
    StartWorld(64, 64);
    // The large box can only overflow an entity's list of 16 clusters if the map has more than 16,
    // so the test stops here otherwise.
    ASSERT_GT(CM_ClusterCount(), 16);
    edict_t* big = Spawn(kFirst, ENTSOLID_BOX, {0, 0, 128}, {-250, -250, -120}, {250, 250, 120});
    // -1 marks an entity whose clusters did not fit the list; it is not a count.
    EXPECT_EQ(big->cluster_count, -1);
    edict_t* small = Spawn(kFirst + 1, ENTSOLID_BOX, {0, 0, 32}, {-4, -4, -4}, {4, 4, 4});
    EXPECT_GE(small->cluster_count, 1);
    EXPECT_LE(small->cluster_count, 16);
}

TEST(WorldTraces, StartInsideTheWorldStopsAtOnceOnTheWorld)
{
    StartWorld();
    // This box also holds the start point, so the test shows that the world's result ends the
    // trace before entities are tried.
    Spawn(kFirst, ENTSOLID_BOX, {0, 0, -8}, {-32, -32, -32}, {32, 32, 32});
    vec3_t start = {0, 0, -8}, end = {0, 0, -8};   // a position test inside the floor
    trace_result_t t = SV_TraceBox(start, nullptr, nullptr, end, nullptr, kMask);
    EXPECT_EQ(t.fraction, 0);
    EXPECT_EQ(t.allsolid, 1);
    EXPECT_EQ(t.ent, SV_EntityAt(0));
}

TEST(WorldTraces, OwnerAndMissileIgnoreEachOther)
{
    StartWorld();
    edict_t* shooter = Spawn(kFirst, ENTSOLID_BOX, {0, 0, 40}, {-16, -16, -24}, {16, 16, 32});
    edict_t* missile = Spawn(kFirst + 1, ENTSOLID_BOX, {100, 0, 40}, {-4, -4, -4}, {4, 4, 4});
    missile->owner = shooter;
    vec3_t a = {-100, 0, 40}, b = {200, 0, 40};
    // The path runs along x through the shooter at 0 and the missile at 100. Passing the shooter
    // drops both: itself as the pass entity and the missile as its property.
    trace_result_t t = SV_TraceBox(a, nullptr, nullptr, b, shooter, kMask);
    EXPECT_NE(t.ent, missile);
    t = SV_TraceBox(b, nullptr, nullptr, a, missile, kMask);
    EXPECT_NE(t.ent, shooter);
    // With no pass entity the ownership rule is off, and the shooter is the first box on the way.
    t = SV_TraceBox(a, nullptr, nullptr, b, nullptr, kMask);
    EXPECT_EQ(t.ent, shooter);
    shooter->server_flags = SVFLAG_CORPSE;   // passed unless the mask asks for the dead
    SV_LinkIntoWorld(shooter);
    t = SV_TraceBox(a, nullptr, nullptr, b, nullptr, kMask);
    EXPECT_EQ(t.ent, missile);
    t = SV_TraceBox(a, nullptr, nullptr, b, nullptr, kMask | CONTENTS_DEADMONSTER);
    EXPECT_EQ(t.ent, shooter);
}

TEST(WorldRandom, QueriesContentsAndTracesAgreeWithBruteForce)
{
    StartWorld();
    // The fixed seed repeats the same cases on each run of a build, so a failing query number can
    // be traced again.
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> pos(-240, 240), height(4, 250), half(1, 40), unit(0, 1);
    const int count = 150;
    for (int n = kFirst; n < kFirst + count; n++) {
        float r = unit(rng);
        // One draw picks the kind: 15% triggers, 10% brush models, 5% not solid and the remaining
        // 70% boxes.
        int solid = r < 0.15f ? ENTSOLID_TRIGGER : r < 0.25f ? ENTSOLID_BRUSH : r < 0.3f ? ENTSOLID_NONE : ENTSOLID_BOX;
        edict_t* e = SV_EntityAt(n);
        e->server_flags = unit(rng) < 0.1f ? 2 : 0;
        if (solid == ENTSOLID_BRUSH) {
            e->in_use = 1;
            e->solid = ENTSOLID_BRUSH;
            char name[8];
            Com_sprintf(name, sizeof name, "*%d", 1 + n % 4);
            PF_setmodel(e, name);
            Vec3_Set(e->state.origin, pos(rng), pos(rng), height(rng) / 4);
            if (unit(rng) < 0.5f) Vec3_Set(e->state.angles, 0, unit(rng) * 360, 0);
            SV_LinkIntoWorld(e);
            // This branch does not go through Spawn, so it has to raise the entity count itself.
            if (ge->num_edicts <= n) ge->num_edicts = n + 1;
        } else {
            float hx = half(rng), hz = half(rng);
            Spawn(n, solid, {pos(rng), pos(rng), height(rng)}, {-hx, -hx, -hz}, {hx, hx, hz});
        }
        if (n > kFirst && unit(rng) < 0.1f) e->owner = SV_EntityAt(n - 1);
    }

    for (int q = 0; q < 300; q++) {
        SCOPED_TRACE(q);
        vec3_t mins = {pos(rng), pos(rng), height(rng)};
        vec3_t maxs;
        for (int i = 0; i < 3; i++) maxs[i] = mins[i] + half(rng) * 3;
        for (int kind : {AREA_SOLID, AREA_TRIGGERS}) {
            edict_t* list[512];
            int found = SV_EdictsInBox(mins, maxs, list, 512, kind);
            // The set drops duplicates, so comparing its size with the returned count below
            // reveals an entity listed twice.
            std::set<edict_t*> got(list, list + found), want;
            for (int n = 1; n < ge->num_edicts; n++) {
                edict_t* e = SV_EntityAt(n);
                if (!Linked(e) || e->solid == ENTSOLID_NONE) continue;
                // Triggers belong only in the trigger query and other solids only in the solid
                // query, so the two lists never share an entity.
                if ((kind == AREA_TRIGGERS) != (e->solid == ENTSOLID_TRIGGER)) continue;
                if (Touches(e, mins, maxs)) want.insert(e);
            }
            EXPECT_EQ(got, want);
            EXPECT_EQ(static_cast<size_t>(found), got.size()) << "an entity listed twice";
        }

        vec3_t point = {pos(rng), pos(rng), height(rng)};
        // Starts from the world's contents at the point; each entity around it then adds its own
        // bits.
        int contents = CM_LeafContents(CM_LeafAtPoint(point, 0));
        for (int n = 1; n < ge->num_edicts; n++) {
            edict_t* e = SV_EntityAt(n);
            if (!Linked(e) || e->solid == ENTSOLID_NONE || e->solid == ENTSOLID_TRIGGER) continue;
            if (!Touches(e, point, point)) continue;
            contents |= CM_ContentsAtPointMoved(point, HeadNode(e), e->state.origin, e->state.angles);
        }
        EXPECT_EQ(SV_PointContents(point), contents);

        vec3_t start = {pos(rng), pos(rng), height(rng)}, end = {pos(rng), pos(rng), height(rng)};
        // Half of the traces use a point, the others a cube with a half size between 0.25 and 10.
        float h = unit(rng) < 0.5f ? 0 : half(rng) / 4;
        vec3_t bmins = {-h, -h, -h}, bmaxs = {h, h, h};
        // The modulo keeps the index within 0 to 149 even if the draw rounds up to 1. A draw of
        // 0.5 gives 75, so entity 77.
        edict_t* pass = unit(rng) < 0.3f ? SV_EntityAt(kFirst + static_cast<int>(unit(rng) * count) % count) : nullptr;
        int mask = unit(rng) < 0.2f ? kMask | CONTENTS_DEADMONSTER : kMask;
        trace_result_t got = SV_TraceBox(start, bmins, bmaxs, end, pass, mask);
        trace_result_t want = BruteTrace(start, bmins, bmaxs, end, pass, mask);
        EXPECT_EQ(got.allsolid, want.allsolid);
        EXPECT_EQ(got.startsolid, want.startsolid);
        // Every entity around a start in solid replaces the result: which one is reported
        // then follows the walk order, not the entity order.
        if (!want.startsolid) {
            EXPECT_EQ(got.fraction, want.fraction);
            EXPECT_EQ(got.ent, want.ent);
            for (int i = 0; i < 3; i++) EXPECT_EQ(got.endpos[i], want.endpos[i]);
        }
    }
}

TEST(WorldRandom, ShortListReportsMaxcountAndStaysInBounds)
{
    StartWorld();
    for (int n = kFirst; n < kFirst + 10; n++) Spawn(n, ENTSOLID_BOX, {0, 0, 64}, {-8, -8, -8}, {8, 8, 8});
    // Ten boxes lie in the query but the list holds four, so the query has to stop at 4 and print
    // its warning.
    edict_t* list[4];
    vec3_t mins = {-50, -50, 0}, maxs = {50, 50, 128};
    int found = 0;
    std::string out = Printed([&] { found = SV_EdictsInBox(mins, maxs, list, 4, AREA_SOLID); });
    EXPECT_EQ(found, 4);
    EXPECT_NE(out.find("SV_AreaEdicts: MAXCOUNT\n"), std::string::npos);
}
