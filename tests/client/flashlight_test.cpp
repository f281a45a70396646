// The client's flashlights as the renderer receives them: the local light drawn from the
// predicted eye and held over one missed server frame, other players' spots lit from their
// eyes (four records at most, the rest as classic light pairs), slots that age out or jump,
// and the gate that hands the renderer nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/scene/scene.h"
#include "common/cmodel.h"
#include "tests/client/scene_fixture.h"
#include "tools/lib/bsp_writer.h"

namespace cl_flashlight_test {

std::vector<flashlight_t> given;
int given_calls = 0;
bool given_null = false;
int projected_answer = 1;

int SetFlashlights(const flashlight_t* records, int count)
{
    given_calls++;
    given_null = records == nullptr;
    given.assign(records, records + (records ? count : 0));
    return projected_answer;
}

class ClientFlashlights : public ::testing::Test {
protected:
    void SetUp() override
    {
        dvxtest::StartClassicClient();
        cl.entities.assign(64, cl_entity_t{});
        CL_EnsureParseEntities(&cl.caps);
        cl.caps.max_clients = 8;
        vid_ref_state = {};
        vid_ref_state.re.R_SetFlashlights = SetFlashlights;
        V_EnsurePools();
        CL_ResetFlashlights();
        given.clear();
        given_calls = 0;
        projected_answer = 1;
        bsp_scene_t scene;
        Tool_AddRoom(scene, {-512, -512, 0}, {512, 512, 256});
        map = Tool_BuildBsp(scene);
        ASSERT_FALSE(map.empty());
        CM_LoadMapFromMemory("maps/torch.bsp", map.data(), map.size(), nullptr);
        cls.state = CA_ACTIVE;
        cls.realtime = 10000;
        cls.frametime = 0.02f;
        cl.playernum = 0;
        cl.frame.valid = 1;
        cl.frame.playerinfo.stats[1] = 100;
        cl.frame.playerinfo.viewoffset[2] = 22;
        Cvar_SetString("cl_predict", "1");
        Vec3_Set(cl.predicted_origin, 0, 0, 40);
        Vec3_Set(cl.predicted_angles, 0, 0, 0);
    }
    void TearDown() override
    {
        CM_FreeMap();
        vid_ref_state = {};
        Cvar_SetString("cl_flashlight_smooth", "1");
    }
    // A new server frame with these spots, then the flashlights of one scene build.
    void Frame(int number, const std::vector<std::array<float, 3>>& spots)
    {
        cl.frame.serverframe = number;
        cl.frame.num_entities = 0;
        CL_AddFrameEntities(cl.frame);
        for (const auto& s : spots) std::memcpy(cl_scene.flashlight_spots[cl_scene.num_flashlight_spots++], s.data(), 12);
        for (int n : players) cl.entities[static_cast<size_t>(n)].serverframe = number;   // they stay in view
        cl_scene.num_lights = 0;
        CL_AddFlashlights(cl.frame);
    }
    // Another player at `eye` (its eye 18 above the trail origin) looking along the yaw.
    void Player(int number, std::array<float, 3> eye, float yaw)
    {
        cl_entity_t& c = cl.entities[static_cast<size_t>(number)];
        Vec3_Set(c.lerp_origin, eye[0], eye[1], eye[2] - 18);
        Vec3_Set(c.current.angles, 0, yaw, 0);
        players.push_back(number);
    }

    std::vector<uint8_t> map;
    std::vector<int> players;
};

}  // namespace cl_flashlight_test

using namespace cl_flashlight_test;

TEST_F(ClientFlashlights, LocalLightComesFromTheEyeAndOutlastsOneMissedFrame)
{
    // The local ray along +x hits the far wall; the spot there is the local light.
    vec3_t aim;
    const vec3_t origin = {0, 0, 40}, ahead = {1, 0, 0};
    CL_FlashlightAimPoint(origin, ahead, aim);
    ASSERT_GT(aim[0], 400);
    Frame(10, {{aim[0] + 3, 0, 40}});
    ASSERT_EQ(given.size(), 1u);
    const flashlight_t& r = given[0];
    EXPECT_EQ(r.flags, static_cast<uint32_t>(FLASHLIGHT_OWN));
    EXPECT_EQ(r.near_entity, 1);
    // Lamp: eye (0, 0, 62) + right * 6 - up * 5 + forward * 6.
    EXPECT_NEAR(r.origin[0], 6, 1e-3);
    EXPECT_NEAR(r.origin[1], -6, 1e-3);
    EXPECT_NEAR(r.origin[2], 57, 1e-3);
    EXPECT_NEAR(r.forward[0], 1, 1e-5);
    EXPECT_EQ(cl_scene.num_lights, 0) << "projected: no classic lights";

    // One missed frame is held; the second drops the light.
    cls.realtime += 50;
    Frame(11, {});
    EXPECT_EQ(given.size(), 1u);
    cls.realtime += 50;
    Frame(12, {});
    EXPECT_TRUE(given.empty());
    EXPECT_EQ(given_calls, 3);
}

TEST_F(ClientFlashlights, OtherPlayersSpotsAreLitFromTheirEyesFourAtMost)
{
    cl.frame.playerinfo.stats[1] = 0;   // a dead local player tracks no light of his own
    std::vector<std::array<float, 3>> spots;
    for (int n = 2; n <= 6; n++) {
        const float y = -300.0f + 120 * static_cast<float>(n);
        Player(n, {-200, y, 40}, 0);
        spots.push_back({400, y, 40});
    }
    Frame(10, spots);
    ASSERT_EQ(given.size(), 4u);
    const flashlight_t& r = given[0];
    EXPECT_EQ(r.near_entity, 2);
    EXPECT_EQ(r.flags, 0u);
    EXPECT_NEAR(r.forward[0], 1, 1e-5);
    // From the owner's eye, 8 along its right and 10 along the beam.
    EXPECT_NEAR(r.origin[0], -190, 1e-3);
    EXPECT_NEAR(r.origin[1], -60 - 8, 1e-3);
    EXPECT_NEAR(r.origin[2], 40, 1e-3);
    ASSERT_EQ(cl_scene.num_lights, 2) << "the fifth spot falls back to a classic pair";
    EXPECT_FLOAT_EQ(cl_scene.lights[0].intensity, 300);
    EXPECT_FLOAT_EQ(cl_scene.lights[1].intensity, 100);
    EXPECT_FLOAT_EQ(cl_scene.lights[0].origin[1], spots[4][1]);

    // Without projected lights every spot gets its pair.
    projected_answer = 0;
    cls.realtime += 20;
    Frame(11, spots);
    EXPECT_EQ(cl_scene.num_lights, 10);
}

TEST_F(ClientFlashlights, SlotsJumpFarMovesAndAgeOut)
{
    cl.frame.playerinfo.stats[1] = 0;
    Player(2, {-200, 0, 40}, 0);
    Frame(10, {{400, 0, 40}});
    ASSERT_EQ(given.size(), 1u);
    // At a tiny frame time a move of 300 barely shifts the light; the next 300 takes the target
    // beyond 512 from the light, which then jumps there.
    cls.frametime = 0.0005f;
    const struct {
        float y, yaw;
        bool smoothed;
    } moves[] = {{300, 0, true}, {600, 45, false}};
    int frame = 11;
    for (const auto& m : moves) {
        Player(2, {-200, 0, 40}, m.yaw);
        cls.realtime += 20;
        Frame(frame++, {{400, m.y, 40}});
        ASSERT_EQ(given.size(), 1u);
        const float aimed_y = given[0].forward[1] / given[0].forward[0] * 600;
        if (m.smoothed)
            EXPECT_LT(aimed_y, 10);
        else
            EXPECT_NEAR(aimed_y, m.y, 0.5f);
    }
    // Unseen for 221 ms, the slot is gone.
    cls.realtime += 221;
    Frame(frame, {});
    EXPECT_TRUE(given.empty());
}

TEST_F(ClientFlashlights, WithoutSmoothingOrProjectionTheRendererGetsNothing)
{
    Cvar_SetString("cl_flashlight_smooth", "0");
    if (Cvar_Lookup("r_flashlight_projected")) Cvar_SetString("r_flashlight_projected", "0");
    Frame(10, {{400, 0, 40}});
    EXPECT_EQ(given_calls, 1);
    EXPECT_TRUE(given_null);
    EXPECT_EQ(cl_scene.num_lights, 0);
}

namespace cl_flashlight_test {

struct effect_seen_t {
    unsigned kind;
    int flags;
    float origin[3];
};
std::vector<effect_seen_t> effects;

void SpawnEffect(unsigned kind, int flags, const float* origin, const float*, int, float, float, float, float, float,
                 float, float, float)
{
    effects.push_back({kind, flags, {origin[0], origin[1], origin[2]}});
}

// Beams and jets in a room 1024 wide; the emitting entity stands at the room's middle.
class Beams : public ::testing::Test {
protected:
    void SetUp() override
    {
        dvxtest::StartClassicClient();
        cl.entities.assign(64, cl_entity_t{});
        vid_ref_state = {};
        vid_ref_state.re.R_SpawnEffect = SpawnEffect;
        V_EnsurePools();
        CL_ClearBeamCaches();
        effects.clear();
        cl_time = 1000;
        LoadRoom("test/stone", {});
        state = {};
        state.number = 5;
        record = {};
    }
    void TearDown() override
    {
        CL_ClearBeamCaches();
        CM_FreeMap();
        vid_ref_state = {};
        Cvar_SetString("hand", "0");
    }
    void LoadRoom(const char* texture, std::vector<bsp_brush_t> inside)
    {
        bsp_scene_t scene;
        Tool_AddRoom(scene, {-512, -512, 0}, {512, 512, 256});
        for (bsp_brush_t& b : scene.brushes) b.texture = texture;
        for (const bsp_brush_t& b : inside) scene.brushes.push_back(b);
        map = Tool_BuildBsp(scene);
        ASSERT_FALSE(map.empty());
        CM_LoadMapFromMemory("maps/beams.bsp", map.data(), map.size(), nullptr);
    }
    // One scene build `ms` after the last: the entity's beam (or jet) runs once.
    void Build(int ms, bool flame = false)
    {
        cl_time += ms;
        effects.clear();
        if (flame) {
            const vec3_t nozzle = {record.origin[0], record.origin[1], record.origin[2] + 20};
            CL_FlameJet(record, state, nozzle);
        } else {
            CL_FlashlightBeam(record, state, 0);
        }
    }
    int Count(unsigned kind) const
    {
        int n = 0;
        for (const effect_seen_t& e : effects) n += e.kind == kind;
        return n;
    }

    std::vector<uint8_t> map;
    ent_state_t state{};
    render_entity_t record{};
};

}  // namespace cl_flashlight_test

TEST_F(Beams, BeamFadesWhenSwitchedOffAndStartsAfreshWhenSwitchedOn)
{
    state.render_flags2 = RENDER2_FLASHLIGHT;
    for (int i = 0; i < 4; i++) Build(30);
    EXPECT_EQ(CL_BeamPuffCount(5, false), 4);
    EXPECT_EQ(Count(122), 8) << "the halo's eight sprites at the lamp";
    EXPECT_GT(Count(110), 0) << "rows of sprites join the puffs";
    state.render_flags2 = 0;
    Build(30);
    EXPECT_EQ(CL_BeamPuffCount(5, false), 4) << "off: no new puffs, the old ones fly on";
    EXPECT_TRUE(CL_HasBeamPuffs(5));
    state.render_flags2 = RENDER2_FLASHLIGHT;
    Build(30);
    EXPECT_EQ(CL_BeamPuffCount(5, false), 1) << "on again: the old puffs are dropped at once";
    state.render_flags2 = 0;
    for (int i = 0; i < 12 && CL_HasBeamPuffs(5); i++) Build(100);
    EXPECT_FALSE(CL_HasBeamPuffs(5)) << "faded out within the puffs' life";
}

TEST_F(Beams, NoPuffsInLiquidAndAFreshBeamOutOfIt)
{
    bsp_brush_t water;
    water.mins = {-512, -512, 0};
    water.maxs = {0, 512, 128};
    water.contents = CONTENTS_WATER;
    LoadRoom("test/stone", {water});
    record.origin[0] = -200;
    state.render_flags2 = RENDER2_FLASHLIGHT;
    for (int i = 0; i < 3; i++) Build(30);
    EXPECT_EQ(CL_BeamPuffCount(5, false), 0) << "the lamp under water";
    record.origin[0] = 200;
    Build(30);
    EXPECT_EQ(CL_BeamPuffCount(5, false), 1);
}

TEST_F(Beams, TimingStepsAtMostOneHundredMillisecondsAfterAGap)
{
    state.render_flags2 = RENDER2_FLASHLIGHT;
    const struct {
        int step, last, previous;
    } cases[] = {{50, 1050, 1000}, {500, 1550, 1450}, {-300, 1250, 1150}, {0, 1250, 1150}};
    Build(0);
    state.emitter_words[0] = state.emitter_words[1] = cl_time = 1000;
    for (const auto& c : cases) {
        Build(c.step);
        EXPECT_EQ(state.emitter_words[0], c.last) << c.step;
        EXPECT_EQ(state.emitter_words[1], c.previous) << c.step;
    }
}

TEST_F(Beams, ViewBeamDarkensWoodMoreAndSitsLeftWhenLeftHanded)
{
    const struct {
        const char* texture;
        float strength;
        const char* hand;
        float halo_side;   // sign of the halo's y (the view looks along +x)
    } cases[] = {{"test/wood", -0.2f, "0", -1}, {"test/stone", -0.05f, "1", 1}};
    for (const auto& c : cases) {
        CL_ClearBeamCaches();
        CM_FreeMap();
        LoadRoom(c.texture, {});
        Cvar_SetString("hand", c.hand);
        Vec3_Set(cl_refdef.vieworg, 0, 0, 64);
        Vec3_Set(cl_refdef.viewangles, 0, 0, 0);
        state.render_flags2 = RENDER2_FLASHLIGHT;
        cl_scene.num_light_spots = 0;
        float halo_y = 0;
        for (int i = 0; i < 20 && cl_scene.num_light_spots == 0; i++) {
            Build(50);
            for (const effect_seen_t& e : effects)
                if (e.kind == 122) halo_y = e.origin[1];
            CL_FlashlightBeam(record, state, 1);
            for (const effect_seen_t& e : effects)
                if (e.kind == 122) halo_y = e.origin[1];
        }
        ASSERT_GT(cl_scene.num_light_spots, 0) << c.texture;
        EXPECT_FLOAT_EQ(cl_scene.light_spots[0].strength, c.strength) << c.texture;
        EXPECT_FLOAT_EQ(cl_scene.light_spots[0].radius, 48);
        EXPECT_GT(halo_y * c.halo_side, 0) << "hand " << c.hand;
    }
}

// The local player's entity sets the view-beam flag while its lamp is on or its beam still
// has puffs, and the view draws the beam only under the flag; clearing the caches clears it.
TEST_F(Beams, ViewBeamFlagFollowsTheLampAndItsLastPuffs)
{
    cl.playernum = state.number - 1;
    cl.frame.playerinfo = {};
    Vec3_Set(cl_refdef.vieworg, 0, 0, 64);
    Vec3_Set(cl_refdef.viewangles, 0, 0, 0);
    const struct {
        int flags2;
        bool clear;      // the caches cleared first
        bool add;        // the local player's entity is in the frame
        bool flag;
        int puffs;       // after the view's beam
    } steps[] = {
        {RENDER2_FLASHLIGHT, false, true, true, 1},
        {0, false, true, true, 1},                     // off: the flag holds while the puff flies
        {RENDER2_FLASHLIGHT, true, false, false, 0},   // cleared, and no entity since: no beam
        {RENDER2_FLASHLIGHT, false, true, true, 1},
        {0, true, true, false, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(&step - steps);
        if (step.clear) CL_ClearBeamCaches();
        state.render_flags2 = static_cast<unsigned>(step.flags2);
        if (step.add) { EXPECT_FALSE(CL_AddLocalPlayer(record, state)) << "first person: not drawn"; }
        EXPECT_EQ(cl_view_beam, step.flag);
        cl_time += 30;
        CL_ViewFlashlightBeam();
        EXPECT_EQ(CL_BeamPuffCount(state.number, false), step.puffs);
    }
    cl_local_player = {};
}

TEST_F(Beams, FlameJetBurnsOnlyWhileTheFlameBitStandsAlone)
{
    const struct {
        int flags2;
        int puffs;
    } cases[] = {{0x1, 3}, {0x8001, 0}, {0x8000, 0}};
    for (const auto& c : cases) {
        CL_ClearBeamCaches();
        state.render_flags2 = c.flags2;
        for (int i = 0; i < 3; i++) Build(30, true);
        EXPECT_EQ(CL_BeamPuffCount(5, true), c.puffs) << c.flags2;
        EXPECT_EQ(CL_BeamPuffCount(5, false), 0);
    }
}
