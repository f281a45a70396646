// Entity physics in generated rooms: falling and landing, bouncing and settling, pushers that
// carry riders and are blocked, crushing, steppers walking off a step, the slide and deflect
// rules, and numbers that must stay finite.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "game/player/p_services.h"
#include "tests/game/phys_world.h"

using gametest::Brush;
using gametest::phys_world;

namespace {

// Room inside -256..256 x -256..256 x 0..256; the floor's top is z = 0.
bsp_scene_t Room()
{
    bsp_scene_t scene;
    Tool_AddRoom(scene, {-256, -256, 0}, {256, 256, 256});
    return scene;
}

bool Finite(const vec3_t v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

}  // namespace

TEST(TossPhysics, FallsLandsOrKeepsMovingByKind)
{
    struct row_t {
        int movetype;
        float start_z;
        bool rests;       // comes to rest on the floor within the frames given
        int frames;
    };
    const row_t rows[] = {
        {ENTMOVE_FALL, 100, true, 30},
        {ENTMOVE_BOUNCE, 100, true, 80},
        {ENTMOVE_RICOCHET, 100, false, 80},   // a ricochet never comes to rest
        {ENTMOVE_FLOAT, 100, false, 30},      // no gravity: it never reaches the floor
    };
    for (const row_t& r : rows) {
        phys_world w(Room());
        const vec3_t at = {0, 0, r.start_z};
        edict_t* e = w.Box(r.movetype, at, 8, 16);
        e->solid = ENTSOLID_TRIGGER;   // falls through nothing but the world
        w.Frames(r.frames);
        SCOPED_TRACE(r.movetype);
        EXPECT_EQ(e->groundentity == g_edicts, r.rests);
        if (r.rests) {
            EXPECT_NEAR(e->state.origin[2], 8.0f, 0.2f);
            EXPECT_EQ(e->velocity[2], 0.0f);
        }
        EXPECT_TRUE(Finite(e->state.origin));
        EXPECT_GE(e->state.origin[2], 7.9f);   // never through the floor
    }
}

TEST(TossPhysics, BouncingObjectRisesAgainBeforeItSettles)
{
    phys_world w(Room());
    const vec3_t at = {0, 0, 150};
    edict_t* e = w.Box(ENTMOVE_BOUNCE, at, 4, 8);
    float lowest = 1e9f;
    bool rose_after_landing = false;
    int settled_frame = -1;
    for (int f = 0; f < 120 && settled_frame < 0; f++) {
        float before = e->state.origin[2];
        w.Frames(1);
        lowest = std::fmin(lowest, e->state.origin[2]);
        if (lowest < 5.0f && e->state.origin[2] > before)
            rose_after_landing = true;
        if (e->groundentity)
            settled_frame = f;
    }
    EXPECT_TRUE(rose_after_landing);
    ASSERT_GE(settled_frame, 0);
    // It settles only when the bounce off the floor leaves less than 60 upward.
    EXPECT_EQ(e->velocity[2], 0.0f);
}

TEST(DeflectVelocity, RemovesTheNormalPartAndSmallComponents)
{
    struct row_t {
        vec3_t in, normal;
        float overbounce;
        vec3_t out;
        int blocked;
    };
    const row_t rows[] = {
        {{100, 0, -200}, {0, 0, 1}, 1.0f, {100, 0, 0}, 1},
        {{100, 0, -200}, {0, 0, 1}, 1.5f, {100, 0, 100}, 1},
        {{-50, 20, 0}, {1, 0, 0}, 1.0f, {0, 20, 0}, 2},
        {{0.05f, 30, -0.05f}, {0, -1, 0}, 1.0f, {0, 0, 0}, 2},
        {{0, 0, 10}, {0, 0, -1}, 1.0f, {0, 0, 0}, 0},
    };
    for (const row_t& r : rows) {
        vec3_t out;
        EXPECT_EQ(G_DeflectVelocity(r.in, r.normal, out, r.overbounce), r.blocked);
        for (int i = 0; i < 3; i++)
            EXPECT_FLOAT_EQ(out[i], r.out[i]);
    }
}

namespace {

// A platform (brush model *1) 64 x 64 x 16 at the room's centre, its top at z = 16.
bsp_scene_t PlatformRoom(bool wall)
{
    bsp_scene_t scene = Room();
    scene.models.push_back({Brush(-32, -32, 0, 32, 32, 16)});
    if (wall)
        scene.brushes.push_back(Brush(120, -256, 40, 136, 256, 256));   // stops riders, not the platform
    return scene;
}

edict_t* blocked_self;
edict_t* blocked_by;
int blocked_calls;
void RecordBlocked(edict_t* self, edict_t* other)
{
    blocked_self = self;
    blocked_by = other;
    blocked_calls++;
}

void Crush(edict_t* self, edict_t* other)
{
    static const vec3_t zero = {0, 0, 0};
    G_ApplyDamage(other, self, self, zero, other->state.origin, zero, 100000, 1, 0, 0);
}

}  // namespace

TEST(PusherPhysics, CarriesItsRiderUntilTheCeilingBlocksIt)
{
    bsp_scene_t scene = PlatformRoom(false);
    scene.brushes.push_back(Brush(-256, -256, 120, 256, 256, 136));   // a low ceiling
    phys_world w(scene);
    edict_t* plat = w.Pusher(1, ENTMOVE_PUSHER);
    const vec3_t top = {0, 0, 16 + 24 + 0.125f};   // resting as traces leave it
    edict_t* rider = w.Box(ENTMOVE_STEPPER, top, 16, 48);
    rider->server_flags |= SVFLAG_CHARACTER;
    rider->health = 100;
    rider->groundentity = plat;
    plat->velocity[0] = 100;
    plat->blocked = RecordBlocked;
    blocked_calls = 0;

    w.Frames(5);
    EXPECT_FLOAT_EQ(plat->state.origin[0], 50.0f);
    EXPECT_NEAR(rider->state.origin[0], 50.0f, 0.01f);   // carried along
    EXPECT_EQ(blocked_calls, 0);

    plat->velocity[0] = 0;
    plat->velocity[2] = 100;   // up: the rider's head meets the ceiling at z = 120
    w.Frames(10);
    EXPECT_GE(blocked_calls, 1);
    EXPECT_EQ(blocked_self, plat);
    EXPECT_EQ(blocked_by, rider);
    EXPECT_LE(rider->state.origin[2] + rider->maxs[2], 120.0f);
    EXPECT_LE(plat->state.origin[2], 120.0f - 48 - 16 + 0.5f);   // held under its rider
}

TEST(PusherPhysics, StopperRefusesToShoveWhatDoesNotRideIt)
{
    phys_world w(PlatformRoom(false));
    edict_t* plat = w.Pusher(1, ENTMOVE_STOPPER);
    const vec3_t beside = {60, 0, 24.125f};
    edict_t* crate = w.Box(ENTMOVE_STEPPER, beside, 16, 48);
    plat->velocity[0] = 100;
    plat->blocked = RecordBlocked;
    blocked_calls = 0;
    w.Frames(3);
    EXPECT_GE(blocked_calls, 1);
    EXPECT_EQ(blocked_by, crate);
    EXPECT_FLOAT_EQ(crate->state.origin[0], 60.0f);
    EXPECT_LE(plat->state.origin[0], 20.0f);
}

TEST(PusherPhysics, CrusherKillsWhatItPinsToTheFloor)
{
    bsp_scene_t scene = Room();
    scene.models.push_back({Brush(-32, -32, 100, 32, 32, 116)});
    phys_world w(scene);
    edict_t* crusher = w.Pusher(1, ENTMOVE_PUSHER);
    const vec3_t below = {0, 0, 24.125f};
    edict_t* victim = w.Box(ENTMOVE_STEPPER, below, 16, 48);
    victim->server_flags |= SVFLAG_CHARACTER;
    victim->health = 100;
    victim->damage_mode = 1;
    crusher->velocity[2] = -200;
    crusher->blocked = Crush;
    w.Frames(10);
    EXPECT_LE(victim->health, 0);
}

TEST(PusherPhysics, EntityRemovedByThePushersTouchIsLeftAlone)
{
    phys_world w(PlatformRoom(false));
    edict_t* plat = w.Pusher(1, ENTMOVE_PUSHER);
    const vec3_t top = {0, 0, 16 + 24 + 0.125f};   // resting as traces leave it
    edict_t* rider = w.Box(ENTMOVE_STEPPER, top, 16, 48);
    static game_client_t client;
    client = {};
    rider->client_record = &client;   // a player rider triggers the pusher's touch
    rider->health = 100;
    rider->groundentity = plat;
    plat->velocity[0] = 100;
    plat->touch = [](edict_t*, edict_t* other, plane_t*, cm_surface_t*) { ED_Release(other); };
    w.Frames(2);
    EXPECT_FALSE(rider->in_use);
    EXPECT_FLOAT_EQ(plat->state.origin[0], 20.0f);
}

TEST(PusherPhysics, TurningPusherTurnsAPlayerRidersView)
{
    phys_world w(PlatformRoom(false));
    edict_t* plat = w.Pusher(1, ENTMOVE_PUSHER);
    const vec3_t top = {0, 0, 16 + 24 + 0.125f};   // resting as traces leave it
    // Player 1 rides: players are moved by their own commands, never by the physics.
    edict_t* rider = &g_edicts[1];
    rider->in_use = 1;
    rider->client_record = &game.client_array[0];
    rider->movetype = ENTMOVE_PLAYER;
    rider->solid = ENTSOLID_BOX;
    rider->health = 100;
    Vec3_Copy(top, rider->state.origin);
    Vec3_Set(rider->mins, -8, -8, -24);
    Vec3_Set(rider->maxs, 8, 8, 24);
    phys_world::Link(rider);
    rider->groundentity = plat;
    rider->ground_link_count = plat->link_count;
    game_client_t& client = *rider->client_record;
    plat->angular_velocity[1] = 90;
    static int touches;
    touches = 0;
    plat->touch = [](edict_t*, edict_t*, plane_t*, cm_surface_t*) { touches++; };
    w.Frames(1);
    EXPECT_NEAR(client.ps.move.delta_angles[1] * 360.0f / 65536.0f, 9.0f, 0.01f);
    EXPECT_EQ(touches, 1);
}

TEST(StepperPhysics, WalksDownAStep)
{
    bsp_scene_t scene = Room();
    scene.brushes.push_back(Brush(-256, -256, 0, 0, 256, 24));   // a step 24 high on the -x half
    phys_world w(scene);
    const vec3_t on_step = {-40, 0, 24 + 24 + 2};
    edict_t* walker = w.Box(ENTMOVE_STEPPER, on_step, 16, 48);
    walker->server_flags |= SVFLAG_CHARACTER;
    walker->health = 100;
    w.Frames(2);
    EXPECT_EQ(walker->groundentity, g_edicts);
    EXPECT_NEAR(walker->state.origin[2], 48.0f, 0.2f);
    for (int f = 0; f < 20; f++) {
        walker->velocity[0] = 300;   // the character's own walk, every frame
        w.Frames(1);
    }
    EXPECT_GT(walker->state.origin[0], 40.0f);
    EXPECT_NEAR(walker->state.origin[2], 24.0f, 0.2f);   // down on the lower floor
    EXPECT_EQ(walker->velocity[2], 0.0f);
    Vec3_Clear(walker->velocity);
    w.Frames(1);   // standing still, the ground check finds the floor
    EXPECT_EQ(walker->groundentity, g_edicts);
}

TEST(StepperPhysics, PropTipsOffALedge)
{
    bsp_scene_t scene = Room();
    scene.brushes.push_back(Brush(-256, -256, 0, 0, 256, 64));
    phys_world w(scene);
    const vec3_t edge = {4, 0, 64 + 16 + 0.125f};   // its middle hangs over the drop
    edict_t* crate = w.Box(ENTMOVE_STEPPER, edge, 16, 32);
    crate->settle_on_landing = 1;
    crate->classname = G_CopyToLevel("props_crate");
    w.Frames(1);
    EXPECT_EQ(crate->movetype, ENTMOVE_FALL);
    EXPECT_EQ(crate->landing_sound_due, 1);
    EXPECT_GT(crate->velocity[0], 0.0f);   // launched toward the open side
    w.Frames(30);
    EXPECT_EQ(crate->movetype, ENTMOVE_STEPPER);   // landed and settled again
    EXPECT_LT(crate->state.origin[2], 40.0f);
}

TEST(PhysicsNumbers, NonFiniteVelocitiesStopInsteadOfSpreading)
{
    const int kinds[] = {ENTMOVE_GHOST, ENTMOVE_FALL, ENTMOVE_BOUNCE, ENTMOVE_STEPPER, ENTMOVE_ROLL};
    for (int kind : kinds) {
        phys_world w(Room());
        const vec3_t at = {0, 0, 100};
        edict_t* e = w.Box(kind, at, 8, 16);
        e->velocity[0] = std::numeric_limits<float>::quiet_NaN();
        e->velocity[1] = std::numeric_limits<float>::infinity();
        e->angular_velocity[2] = -std::numeric_limits<float>::infinity();
        w.Frames(3);
        SCOPED_TRACE(kind);
        EXPECT_TRUE(Finite(e->state.origin));
        EXPECT_TRUE(Finite(e->state.angles));
        EXPECT_TRUE(Finite(e->velocity));
    }
}

TEST(PhysicsNumbers, ZeroTimeSlideDoesNotMove)
{
    phys_world w(Room());
    const vec3_t at = {0, 0, 100};
    edict_t* e = w.Box(ENTMOVE_STEPPER, at, 8, 16);
    e->velocity[0] = 100;
    EXPECT_EQ(G_SlideAlongPlanes(e, 0.0f, 3), 0);
    EXPECT_FLOAT_EQ(e->state.origin[0], 0.0f);
}

TEST(ItemsInTheRoom, DropToTheFloorAndArePickedUpByTouch)
{
    phys_world w(Room());
    w.h.Spawn("{ \"classname\" \"worldspawn\" }\n"
              "{ \"classname\" \"item_health_lg\" \"origin\" \"0 0 100\" }\n");
    w.Frames(30);
    edict_t* health = w.h.Find("item_health_lg");
    ASSERT_NE(health, nullptr);
    EXPECT_NEAR(health->state.origin[2], 15.0f, 0.2f);   // its box of 15 on the floor
    EXPECT_EQ(health->groundentity, g_edicts);

    edict_t* p = &g_edicts[1];
    p->in_use = 1;
    p->client_record = &game.client_array[0];
    p->health = 50;
    p->health_max = 100;
    Vec3_Set(p->state.origin, 0, 0, 24.125f);
    Vec3_Set(p->mins, -16, -16, -24);
    Vec3_Set(p->maxs, 16, 16, 32);
    phys_world::Link(p);
    G_RunTouchingTriggers(p);
    EXPECT_EQ(p->health, 75);
    EXPECT_FALSE(health->in_use);
}
