// The scene as the renderer receives it: the lerp between server frames, the entities of a
// frame turned into render records with their effects and lights, the eye of the player,
// the sound origins, the scene pools, the fov check, and the level preparation's walk with
// its loading line drawn between the steps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/cl_window.h"
#include "client/console.h"
#include "client/scene/scene.h"
#include "common/common.h"
#include "tests/client/scene_fixture.h"
#include "tests/support/engine_core.h"

namespace scene_test {

std::vector<std::string> calls;
std::vector<std::string> loading_lines;
refdef_t seen;
rmodel_t* const kModelA = reinterpret_cast<rmodel_t*>(0x2000);

rmodel_t* Model(const char* name)
{
    calls.push_back(std::string("model ") + name);
    return kModelA;
}
void AddSkin(rmodel_t*, const char* skin) { calls.push_back(std::string("skin ") + skin); }
void Start(const char* map) { calls.push_back(std::string("map ") + map); }
void End() { calls.push_back("end"); }
void Render(const refdef_t* view) { seen = *view; }
void Begin(float) { loading_lines.emplace_back(scr_loading_status); }
void Present() {}
int plaques;
void PicAt(int, int, const char* name)
{
    if (std::string(name) == "/pics/processing.tga") plaques++;
}

class Scene : public ::testing::Test {
protected:
    void SetUp() override
    {
        dvxtest::StartSceneClient();
        con.initialized = true;   // the screen update draws once the console is up
        ref_export_t& r = vid_ref_state.re;
        r.R_MapRegistrationModel = Model;
        r.R_ModelAddSkin = AddSkin;
        r.R_MapRegistrationStart = Start;
        r.R_MapRegistrationEnd = End;
        r.R_RenderRefdef = Render;
        calls.clear();
        loading_lines.clear();
        cl_model_draw.clear();
        V_EnsurePools();
        cl_scene.num_entities = cl_scene.num_lights = 0;
        for (cl_dlight_t& l : cl_dlights) l = {};
        CL_ResetFlashlights();   // the flashlight slots and spots outlive a test
        cl_scene.num_flashlight_spots = 0;
    }
    void TearDown() override
    {
        vid_ref_state = {};
        cl_level_prepared = false;
        cl.configstrings.clear();
        Cvar_SetString("showclamp", "0");
    }
    static void Set(int index, const char* text) { std::snprintf(CL_ConfigString(index), MAX_CS_CHARS, "%s", text); }
    // One entity moving from prev to current, put into the frame's ring.
    static ent_state_t& Entity(int number, float x_prev, float x_now)
    {
        cl_entity_t& c = cl.entities[static_cast<size_t>(number)];
        c.prev = {};
        c.prev.number = number;
        c.prev.origin[0] = x_prev;
        c.current = c.prev;
        c.current.origin[0] = x_now;
        const unsigned at = (cl.frame.parse_entities + static_cast<unsigned>(cl.frame.num_entities)) &
                            static_cast<unsigned>(cl_parse_entities.mask);
        cl_parse_entities.ring[at] = c.current;
        cl.frame.num_entities++;
        return cl_parse_entities.ring[at];
    }
    // The frame at server time 1000; the client half way from the last one.
    static void Halfway()
    {
        cls.state = CA_ACTIVE;
        cl.playernum = 40;   // not one of the test entities
        cl.frame.valid = 1;
        cl.frame.serverframe = 10;
        cl.frame.servertime = 1000;
        cl.frame.playerinfo.fov = 90;
        cl_time = 950;
    }
};

TEST_F(Scene, LerpFollowsTheClockAndClampsIt)
{
    struct Case {
        bool smooth;
        int time;
        float frac;
        float lerp, position;
        int time_after, clamp;
        const char* printed;
    };
    const Case cases[] = {
        {false, 950, 0, 0.5f, 0.5f, 950, 0, ""},
        {false, 1030, 0, 1, 1, 1000, 1, "high clamp 30\n"},
        {false, 870, 0, 0, 0, 900, -1, "low clamp 30\n"},
        {false, 950, 0.5f, 0.505f, 0.505f, 950, 0, ""},
        {true, 1050, 0, 1, 1.2f, 1050, 1, "past snapshot 50.0\n"},   // 20% ahead at most
        {true, 860, 0, 0, -0.2f, 860, -1, "before snapshot 40.0\n"},
        {true, 925, 0.5f, 0.255f, 0.255f, 925, 0, ""},
    };
    Cvar_SetString("showclamp", "1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        dvxtest::PrintCapture capture;
        cl_clock_t clock = {c.time, c.frac, 0};
        const scene_lerp_t out = CL_ComputeLerp(&clock, 1000, 100, c.smooth);
        EXPECT_NEAR(out.lerp, c.lerp, 1e-5);
        EXPECT_NEAR(out.position, c.position, 1e-5);
        EXPECT_EQ(clock.time, c.time_after);
        EXPECT_EQ(clock.clamp, c.clamp);
        EXPECT_NE(capture.Text().find(c.printed), std::string::npos) << capture.Text();
    }
    Cvar_SetString("timedemo", "1");
    cl_clock_t clock = {950, 0, 0};
    EXPECT_EQ(CL_ComputeLerp(&clock, 1000, 100, false).lerp, 1);
    Cvar_SetString("timedemo", "0");
}

TEST_F(Scene, EntitiesAreInterpolatedAndTheirEffectsApplied)
{
    Halfway();
    Set(cl.caps.cs_models + 1, "models/box/tris.md2");
    Set(cl.caps.cs_skins + 1, "abcdefgh");   // two whole groups: six skins
    ent_state_t& moving = Entity(1, 0, 100);
    moving.model_index = 1;
    cl.entities[1].prev.angles[1] = 350;
    cl.entities[1].current.angles[1] = 10;   // the short way round
    ent_state_t& shell = Entity(2, 50, 50);
    shell.model_index = 1;
    shell.effects = EFX_SHELL_RED | EFX_BLASTER;
    ent_state_t& spot = Entity(3, 7, 7);
    spot.model_index = 1;
    spot.effects = EFX_FLASHLIGHT_SPOT;
    ent_state_t& hidden = Entity(4, 0, 0);
    hidden.model_index = 1;
    hidden.render_flags2 = RENDER2_PARENTAL;
    CL_BuildSceneEntities();

    ASSERT_EQ(cl_scene.num_entities, 3);   // the entity, the shelled one and its shell
    const render_entity_t& a = cl_scene.entities[0];
    EXPECT_EQ(a.model, kModelA);
    EXPECT_FLOAT_EQ(a.origin[0], 50);
    EXPECT_FLOAT_EQ(a.oldorigin[0], 50);
    EXPECT_NEAR(std::fmod(a.angles[1] + 360, 360), 0, 1e-4);
    EXPECT_FLOAT_EQ(a.backlerp, 0.5f);
    const render_entity_t& body = cl_scene.entities[1];
    const render_entity_t& glow = cl_scene.entities[2];
    EXPECT_EQ(body.flags, 0);
    EXPECT_EQ(glow.flags, RENDER_SHELL_RED | RENDER_TRANSLUCENT);
    EXPECT_FLOAT_EQ(glow.alpha, 0.3f);
    // The blaster's light; the flashlight spot is listed once and never drawn. No player's eye
    // can cast a projected light onto it, so it ends as the classic pair of lights.
    ASSERT_EQ(cl_scene.num_lights, 3);
    EXPECT_FLOAT_EQ(cl_scene.lights[0].intensity, 200);
    EXPECT_FLOAT_EQ(cl_scene.lights[0].origin[0], 50);
    EXPECT_FLOAT_EQ(cl_scene.lights[1].intensity, 300);
    EXPECT_FLOAT_EQ(cl_scene.lights[1].origin[0], 7);
    ASSERT_EQ(cl_scene.num_flashlight_spots, 1);
    EXPECT_FLOAT_EQ(cl_scene.flashlight_spots[0][0], 7);
    const std::vector<std::string> want = {"model models/box/tris.md2", "skin abc", "skin abcp1", "skin abcp2",
                                           "skin def", "skin defp1", "skin defp2"};
    EXPECT_EQ(calls, want);   // registered once, on first use

    // The parental lock shows the replacement entity.
    Cvar_SetString("cl_parental_lock", "1");
    cl_scene.num_entities = cl_scene.num_lights = 0;
    CL_BuildSceneEntities();
    EXPECT_EQ(cl_scene.num_entities, 4);
    Cvar_SetString("cl_parental_lock", "0");
}

TEST_F(Scene, AlphaCodeIsCachedAndClientFramesFollowTheClock)
{
    Halfway();
    Set(cl.caps.cs_models + 1, "models/box/tris.md2");
    ent_state_t& faded = Entity(1, 0, 0);
    faded.model_index = 1;
    faded.render_flags2 = RENDER2_FORCE_TRANSLUCENT;
    faded.effects = 1;   // code 1: opaque
    ent_state_t& item = Entity(2, 0, 0);
    item.model_index = 1;
    item.effects = EFX_ROTATE | EFX_ANIM23;
    CL_BuildSceneEntities();
    ASSERT_EQ(cl_scene.num_entities, 2);
    EXPECT_FLOAT_EQ(cl_scene.entities[0].alpha, 1);
    EXPECT_EQ(cl_scene.entities[1].frame, 3);   // autoanim (2 * 950 / 1000) is 1
    EXPECT_FLOAT_EQ(cl_scene.entities[1].angles[0], 0);

    // Code 0 keeps the cached alpha; code 128 gives 1 - 127/254.
    for (const auto& [code, alpha] : {std::pair{128, 0.5f}, std::pair{0, 0.5f}}) {
        faded.effects = code;
        cl_scene.num_entities = 0;
        CL_BuildSceneEntities();
        EXPECT_FLOAT_EQ(cl_scene.entities[0].alpha, alpha) << code;
    }
}

TEST_F(Scene, LocalPlayerIsDrawnOnlyInTheChaseView)
{
    Halfway();
    Set(cl.caps.cs_models + 1, "models/box/tris.md2");
    cl.playernum = 0;
    ent_state_t& self = Entity(1, 0, 0);
    self.model_index = 1;
    self.effects = EFX_TRAIL_RED;
    CL_BuildSceneEntities();
    EXPECT_EQ(cl_scene.num_entities, 0);
    ASSERT_EQ(cl_scene.num_lights, 1);   // only the light of its trail
    EXPECT_FLOAT_EQ(cl_scene.lights[0].intensity, 225);
    EXPECT_TRUE(cl_local_player.valid);

    // Chase view without a map: nothing stops the camera, which is cam_dist away.
    cl.frame.playerinfo.move.flags = MOVEFLAG_CAMERA_TOGGLE;
    cl_scene.num_entities = cl_scene.num_lights = 0;
    CL_BuildSceneEntities();
    EXPECT_NEAR(cl_chase_distance, 45, 0.01);
    EXPECT_EQ(cl_scene.num_entities, 1);
}

TEST_F(Scene, EyeSlidesBetweenFramesUnlessTeleported)
{
    Halfway();
    Cvar_SetString("cl_predict", "0");
    cl_frame_t& old = cl.frames[9 & (CL_FRAME_RING - 1)];
    old = cl.frame;
    old.serverframe = 9;
    old.origin32[0] = 0;
    old.playerinfo.fov = 80;
    cl.frame.origin32[0] = 800;   // 100 units
    CL_BuildSceneEntities();
    EXPECT_FLOAT_EQ(cl_refdef.vieworg[0], 50);
    EXPECT_FLOAT_EQ(cl_refdef.fov_x, 85);
    cl.frame.origin32[0] = 2049;   // more than 256 units: no sliding
    CL_BuildSceneEntities();
    EXPECT_FLOAT_EQ(cl_refdef.vieworg[0], 2049 * 0.125f);
    cl.frame.origin32[0] = 800;
    cl.frame.playerinfo.stats[31] = 1;
    CL_BuildSceneEntities();
    EXPECT_FLOAT_EQ(cl_refdef.vieworg[0], 100);
    Cvar_SetString("cl_predict", "1");
}

TEST_F(Scene, SoundOriginsAndTheirBadEntity)
{
    cl.entities[5].current.origin[2] = 33;
    vec3_t out = {};
    CL_GetEntitySoundOrigin(5, out);
    EXPECT_FLOAT_EQ(out[2], 33);
    EXPECT_THROW(CL_GetEntitySoundOrigin(-1, out), com_unwind_t);
    EXPECT_THROW(CL_GetEntitySoundOrigin(MAX_EDICTS_LEGACY, out), com_unwind_t);
}

TEST_F(Scene, PoolsFollowTheExtendedLimits)
{
    EXPECT_EQ(cl_scene.entities.size(), 2048u);
    EXPECT_EQ(cl_scene.weather.size(), 6000u);
    Cvar_SetForced("dv_extlimits_world", "1");
    V_EnsurePools();
    EXPECT_EQ(cl_scene.entities.size(), 16384u);
    EXPECT_EQ(cl_scene.particles.size(), 32768u);
    Cvar_SetForced("dv_extlimits_world", "0");
    V_EnsurePools();
    EXPECT_EQ(cl_scene.particles.size(), 4096u);
}

TEST_F(Scene, FovCvarKeepsItsLastGoodValue)
{
    struct Case {
        const char* text;
        bool zero_allowed;
        float kept;
        bool refused;
    };
    const Case cases[] = {
        {"200", false, 90, true}, {"9x", false, 90, true}, {"0", false, 90, true},
        {"0", true, 0, false},    {"179", false, 179, false}, {"1", false, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        cvar_t* var = Cvar_FindOrCreate("scene_test_fov", "90", 0);
        Cvar_SetString("scene_test_fov", c.text);
        float kept = 90;
        dvxtest::PrintCapture capture;
        EXPECT_EQ(V_CheckFovCvar(var, c.zero_allowed, &kept), !c.refused);
        EXPECT_FLOAT_EQ(kept, c.kept);
        EXPECT_EQ(capture.Text().find("rejected") != std::string::npos, c.refused);
        if (c.refused) { EXPECT_STREQ(var->string, "90"); }
        EXPECT_EQ(var->modified, 0);
    }
    dvxtest::PrintCapture capture;
    cl_gun_test_frame = 0;
    V_GunPrev_f();
    EXPECT_EQ(cl_gun_test_frame, 0);
    EXPECT_NE(capture.Text().find("frame 0\n"), std::string::npos);
}

TEST_F(Scene, CrosshairColourAndSize)
{
    struct Case {
        const char* colour;
        const char* alpha;
        int health;
        bool tinted;
        float r, g, b, a;
    };
    const Case cases[] = {
        {"255 128 0", "1", 0, true, 1, 128.0f / 255, 0, 1},
        {"1 0.5 0", "1", 0, true, 1, 0.5f, 0, 1},
        {"900", "2", 0, true, 1, 0, 0, 1},   // alpha 2 counts as 1
        {"health", "1", 75, true, 0.5f, 1, 0, 1},
        {"8", "1", 20, true, 1, 0.4f, 0, 1},
        {"HEALTH", "1", 0, true, 1, 0, 0, 1},
        {"5", "1", 0, true, 1, 0, 1, 1},
        {"0", "1", 0, false, 0, 0, 0, 0},
        {"0", "0.5", 0, true, 1, 1, 1, 0.5f},
        {"1 2", "1", 0, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colour);
        Cvar_SetString("crosshaircolor", c.colour);
        Cvar_SetString("crosshairalpha", c.alpha);
        cl.frame.playerinfo.stats[1] = static_cast<short>(c.health);
        const crosshair_colour_t* got = SCR_UpdateCrosshairColor();
        ASSERT_EQ(got != nullptr, c.tinted);
        if (!got) continue;
        EXPECT_NEAR(got->r, c.r, 1e-4);
        EXPECT_NEAR(got->g, c.g, 1e-4);
        EXPECT_NEAR(got->b, c.b, 1e-4);
        EXPECT_NEAR(got->a, c.a, 1e-4);
    }
    Cvar_SetString("crosshaircolor", "0");
    Cvar_SetString("crosshairalpha", "1");
    for (const auto& [text, size] : {std::pair{"0.1", 0.5f}, std::pair{"3", 3.0f}, std::pair{"20", 8.0f}}) {
        Cvar_SetString("crosshairsize", text);
        EXPECT_FLOAT_EQ(V_CrosshairSize(), size) << text;
    }
    Cvar_SetString("crosshairsize", "1");
}

// The walk stops at the first gap, skips the reserved player name at 255 and keeps "#" names
// as view weapons; the loading line is on screen for every step.
TEST_F(Scene, PreparationWalksTheListsAndShowsEachStep)
{
    const int models = cl.caps.cs_models;
    Set(models + 1, "maps/box.bsp");
    Set(models + 2, "#w_shotgun.mdx");
    Set(models + 3, "models/a/tris.md2");
    Set(models + 5, "models/after_gap/tris.md2");
    Set(cl.caps.cs_playerskins + 0, "bob\\male_thug/001 001 001");
    vid_ref_state.re.R_BeginFrame = Begin;
    vid_ref_state.re.GLimp_EndFrame = Present;
    vid_ref_state.active = true;
    vid_window.minimised = false;
    V_PrepareLevel();
    vid_ref_state.active = false;
    const std::vector<std::string> want = {"map box", "model models/props/gibs/gib1.mdx",
                                           "model models/props/gibs/gib2.mdx", "model models/props/gibs/gib3.mdx",
                                           "model models/props/gibs/gib4.mdx", "model models/props/gibs/gib5.mdx",
                                           "model maps/box.bsp", "model models/a/tris.md2", "end"};
    EXPECT_EQ(calls, want);
    ASSERT_EQ(cl_weapon_models.size(), 2u);
    EXPECT_EQ(cl_weapon_models[1], "w_shotgun.mdx");
    const std::vector<std::string> steps = {"Map: box", "pics", "images", "client 0", "sky", ""};
    EXPECT_EQ(loading_lines, steps);
    EXPECT_TRUE(cl_level_prepared);

    // An inline model the collision map does not have ends the game.
    cl_level_prepared = false;
    Set(models + 2, "*7");
    EXPECT_THROW(V_PrepareLevel(), com_unwind_t);

    // An empty world name is no level: nothing is prepared.
    cl_level_prepared = false;
    calls.clear();
    Set(models + 1, "");
    V_PrepareLevel();
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(cl_level_prepared);
}

// The plaque is drawn over one frame, then holds the screen until the new map's first frame
// or its time-out; the game's request shows it over black first.
TEST_F(Scene, LoadingPlaqueHoldsTheScreenAndItsRequestDrawsOverBlack)
{
    ref_export_t& r = vid_ref_state.re;
    r.R_BeginFrame = Begin;
    r.GLimp_EndFrame = Present;
    r.Draw_PicAt = PicAt;
    vid_ref_state.active = true;
    vid_window.minimised = false;
    plaques = 0;
    cls.state = CA_CONNECTED;
    cls.key_dest = KEY_GAME;
    SCR_ShowLoadingScreen();
    EXPECT_EQ(loading_lines.size(), 1u);
    EXPECT_EQ(plaques, 1);
    EXPECT_NE(scr_plaque_start, 0);
    SCR_DrawFrame();
    EXPECT_EQ(loading_lines.size(), 1u);   // held
    SCR_HideLoadingScreen();
    SCR_DrawFrame();
    EXPECT_EQ(loading_lines.size(), 2u);
    EXPECT_EQ(plaques, 1);

    // Over black: the plaque alone, then once more over the next frame, then no more.
    Halfway();
    cl_level_prepared = true;
    seen = {};
    scr_plaque_request = true;
    SCR_DrawFrame();
    EXPECT_EQ(plaques, 2);
    EXPECT_EQ(seen.width, 0);   // no view drawn
    scr_plaque_request = false;
    SCR_DrawFrame();
    EXPECT_EQ(plaques, 3);
    EXPECT_GT(seen.width, 0);
    SCR_DrawFrame();
    EXPECT_EQ(plaques, 3);

    // A plaque never taken down gives up after two minutes.
    scr_plaque_start = static_cast<float>(Sys_ClockMs()) - 130000;
    dvxtest::PrintCapture capture;
    const size_t drawn = loading_lines.size();
    SCR_DrawFrame();
    EXPECT_EQ(loading_lines.size(), drawn);
    EXPECT_NE(capture.Text().find("Loading plaque timed out.\n"), std::string::npos);
    SCR_DrawFrame();
    EXPECT_EQ(loading_lines.size(), drawn + 1);
    vid_ref_state.active = false;
}

}  // namespace scene_test
