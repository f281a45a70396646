// The ragdoll plug-in binding, with the small test plug-ins the build makes: a good one, one
// of version 2 and ones whose table is too small. Each runs the real program from a folder of
// its own, since plug-ins load only from the program's folder.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "client/cl_models.h"
#include "client/scene/cl_ragdoll.h"
#include "client/scene/scene.h"
#include "shared/ragdoll_api.h"
#include "common/cmodel.h"
#include "common/ragdoll.h"
#include "tests/client/fake_server.h"
#include "tests/client/plugins/test_ragdoll_view.h"
#include "tests/client/scene_fixture.h"
#include "tools/lib/bsp_writer.h"
#include "tests/support/engine_run.h"
#include "tests/support/paths.h"

namespace {
using dvxtest::ReadFile;

// A folder holding the program (its own folder is this one) and the game.
std::string ProgramFolder()
{
    std::string dir = dvxtest::ScratchDir();
    dvxtest::PlaceEngine(dir);
    dvxtest::WriteSampleGame(dir);
    return dir;
}

// Puts the plug-in built for a binding case (tests/client/area.cmake) into dir.
void PlacePlugin(const std::string& dir, const std::string& binding_case)
{
    std::filesystem::copy_file(dvxtest::BinDir() + "/testplugins/" + binding_case + "/ragdoll.so",
                               dir + "/ragdoll.so");
}

dvxtest::run_result_t RunFrom(const std::string& dir, const std::vector<std::string>& args)
{
    // Without a window: the plug-in's binding needs no renderer.
    std::vector<std::string> all = {"+set", "cl_headless", "1"};
    all.insert(all.end(), args.begin(), args.end());
    return dvxtest::RunProgram(dir + "/drovack_dvx", dir, all, "");
}

TEST(Ragdoll, GoodPluginLoadsRegistersCommandsAndShutsDownOnce)
{
    std::string dir = ProgramFolder();
    PlacePlugin(dir, "good");
    auto r = RunFrom(dir, {"+rd_hello", "world", "+rd_tuning", "+quit"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("DVX: loaded ragdoll.so (testdoll)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("testdoll init services=" + std::to_string(sizeof(ragdoll_engine_api_t))),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("rd hello world"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\"rd_tuning\" is \"3\""), std::string::npos) << r.output;
    EXPECT_EQ(ReadFile(dir + "/shutdown.txt"), "down\n");
}

TEST(Ragdoll, RefusedTablesRunWithout)
{
    // Binding cases of tests/client/area.cmake: a table of version 2, one a byte too small,
    // and one of the classic size.
    for (const char* name : {"version2", "too_small", "classic_size"}) {
        std::string dir = ProgramFolder();
        PlacePlugin(dir, name);
        auto r = RunFrom(dir, {"+cl_ragdoll", "+quit"});
        EXPECT_EQ(r.exit_code, 0) << name << r.output;
        EXPECT_NE(r.output.find("DVX: ragdoll.so ABI mismatch; running without ragdoll plugin."), std::string::npos)
            << name << r.output;
        EXPECT_NE(r.output.find("\"cl_ragdoll\" is \"0\""), std::string::npos) << name << r.output;
        EXPECT_EQ(r.output.find("testdoll init"), std::string::npos) << name;
        EXPECT_FALSE(std::filesystem::exists(dir + "/shutdown.txt")) << name;
    }
}

TEST(Ragdoll, MissingPluginKeepsAnExistingValue)
{
    std::string dir = ProgramFolder();
    auto r = RunFrom(dir, {"+set", "cl_ragdoll", "1", "+cl_ragdoll", "+quit"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("DVX: ragdoll.so not found; running without ragdoll plugin."), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("\"cl_ragdoll\" is \"1\""), std::string::npos) << r.output;
}

TEST(Ragdoll, LibraryInTheWorkingFolderIsNotLoaded)
{
    // The program runs from the build folder; a plug-in beside the game data is ignored.
    std::string dir = dvxtest::ScratchDir();
    dvxtest::WriteSampleGame(dir);
    PlacePlugin(dir, "good");
    if (std::filesystem::exists(dvxtest::BinDir() + "/ragdoll.so")) GTEST_SKIP() << "a ragdoll.so sits in bin";
    auto r = dvxtest::RunEngine(dir, {"+set", "cl_headless", "1", "+quit"}, "");
    EXPECT_NE(r.output.find("DVX: ragdoll.so not found"), std::string::npos) << r.output;
}

// The good test plug-in loaded into this process and handed the client's engine table: its
// calls reach the client's services as a real plug-in's would.
class RagdollServices : public ::testing::Test {
protected:
    void SetUp() override
    {
        dvxtest::StartClassicClient();
        CL_RagdollInstallServices();
        library_ = dlopen((dvxtest::BinDir() + "/testplugins/good/ragdoll.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        auto entry = reinterpret_cast<ragdoll_entry_fn>(dlsym(library_, RAGDOLL_ENTRY));
        ASSERT_NE(entry, nullptr);
        ASSERT_NE(entry(Com_RagdollEngineTable()), nullptr);
        add_part_ = reinterpret_cast<add_part_fn>(dlsym(library_, "testdoll_add_part"));
        impact_ = reinterpret_cast<impact_fn>(dlsym(library_, "testdoll_impact"));
        ASSERT_NE(add_part_, nullptr);
        ASSERT_NE(impact_, nullptr);
        V_EnsurePools();
        cl_scene.num_entities = 0;
        CL_Players().assign(4, cl_player_t{});
        CL_Players()[1].model[0] = CL_Players()[1].model[1] = CL_Players()[1].model[2] = 5;
    }
    void TearDown() override
    {
        Com_RagdollShutdown();   // a plug-in a test bound
        vid_ref_state = {};
        cl_level_prepared = false;
        CL_Players().clear();
        if (library_) dlclose(library_);
    }
    using add_part_fn = int (*)(int client, int part, int block_size, int shell);
    using impact_fn = void (*)(const float* origin, int count);
    void* library_ = nullptr;
    add_part_fn add_part_ = nullptr;
    impact_fn impact_ = nullptr;
};

TEST_F(RagdollServices, PartEntitiesTakeOnlyAWholeLightingBlock)
{
    struct {
        int client, part, block_size, shell;
        int index;   // -1: refused
        int flags, flags2, light_count;
    } const rows[] = {
        {1, 0, 139, 0, 0, 0x1, 0, 0},            // a block a byte short is not one
        {1, 2, 140, 0, 1, 0x1, 0x400, 1},        // a whole block with a light: directional
        {1, 1, 140, 1, 2, 0x9, 0, 1},            // a shell drops the directional light
        {1, 1, 140, 2, 3, 0x20009, 0, 1},
        {1, 3, 140, 0, -1, 0, 0, 0},             // parts are 0..2
    };
    for (const auto& r : rows) {
        const int index = add_part_(r.client, r.part, r.block_size, r.shell);
        ASSERT_EQ(index, r.index) << r.client << " " << r.part << " " << r.block_size;
        if (index < 0) continue;
        const render_entity_t& e = cl_scene.entities[static_cast<size_t>(index)];
        EXPECT_EQ(e.flags, r.flags) << r.block_size << " shell " << r.shell;
        EXPECT_EQ(e.flags2, r.flags2) << r.block_size << " shell " << r.shell;
        EXPECT_EQ(e.light_count, r.light_count);
        EXPECT_EQ(e.object_mask, 0xff);
        EXPECT_EQ(e.has_parts, 1);
        EXPECT_EQ(e.origin[2], 3);
        EXPECT_EQ(e.frame, 4);
    }
    EXPECT_EQ(cl_scene.num_entities, 4);
    // An index past the client infos, or one without a model, draws the base client info.
    const bool base_has_model = CL_BasePlayer().model[0] != 0;
    EXPECT_EQ(add_part_(300, 0, 140, 0) >= 0, base_has_model);
    EXPECT_EQ(add_part_(2, 0, 140, 0) >= 0, base_has_model);
    cl_scene.num_entities = static_cast<int>(cl_scene.entities.size());
    EXPECT_EQ(add_part_(1, 0, 140, 0), -1);   // a full list
}

TEST_F(RagdollServices, ImpactEffectsOfThePluginAreTheClientsOwn)
{
    CL_ClearTempEntities();
    const auto gibs = [] {
        int n = 0;
        for (int i = 0; i < CL_MAX_EXPLOSIONS; i++) n += CL_Explosions()[i].kind == EXPLOSION_GIB ? 1 : 0;
        return n;
    };
    const float origin[3] = {0, 0, 64};
    impact_(origin, 3);
    EXPECT_EQ(gibs(), 3);
}


TEST_F(RagdollServices, TeamGamesAndConfigStringsReadTheClientsTable)
{
    const ragdoll_engine_api_t* t = Com_RagdollEngineTable();
    struct {
        const char* layout;
        int team;
    } const rows[] = {{"xv 0 teams 1", 1}, {"if 3 teams ", 1}, {"xv 0 teams", 0}, {"steams", 0}};
    for (const auto& r : rows) {
        Com_sprintf(CL_ConfigString(CS_STATUSBAR), MAX_CS_CHARS, "%s", r.layout);
        EXPECT_EQ(t->IsTeamGame(), r.team) << r.layout;
    }
    EXPECT_STREQ(t->ConfigString(CS_STATUSBAR), "steams");
    EXPECT_STREQ(t->ConfigString(-1), "");
    EXPECT_STREQ(t->ConfigString(CL_ConfigTotal()), "");
    EXPECT_STREQ(t->CvarString(nullptr), "");
    EXPECT_EQ(t->ModelConfigBase(), cl.caps.cs_models);
}

TEST_F(RagdollServices, ABrushEntityThatJumpedIsNotMoving)
{
    bsp_scene_t scene;
    Tool_AddRoom(scene, {-64, -64, 0}, {64, 64, 128});
    bsp_brush_t door;
    door.mins = {-16, -16, 0};
    door.maxs = {16, 16, 64};
    scene.models.push_back({door});
    const std::vector<uint8_t> map = Tool_BuildBsp(scene);
    ASSERT_NE(CM_LoadMapFromMemory("maps/door.bsp", map.data(), map.size(), nullptr), nullptr);
    CL_EnsureParseEntities(nullptr);
    cl.entities.assign(static_cast<size_t>(CL_MaxEntities()), cl_entity_t{});
    Com_sprintf(CL_ConfigString(cl.caps.cs_models + 2), MAX_CS_CHARS, "*1");
    cl.frame.valid = 1;
    cl.frame.serverframe = 9;
    cl.frame.servertime = 900;
    cl.frame.num_entities = 1;
    cl.frame.parse_entities = 0;
    ent_state_t& s = cl_parse_entities.ring[0];
    s = {};
    s.number = 7;
    s.solid = SOLID_PACKED_BRUSH;
    s.model_index = 2;
    struct seen_t {
        int calls = 0, model = 0, moving = -1;
        float prev_x = 0, x = 0;
        double t0 = 0, t1 = 0;
    };
    const auto walk = [](int, int model, int, double t0, double t1, const float* prev_origin, const float*,
                         const float* origin, const float*, int moving, void* user) {
        seen_t& seen = *static_cast<seen_t*>(user);
        seen = {seen.calls + 1, model, moving, prev_origin[0], origin[0], t0, t1};
        return 1;
    };
    struct {
        float from, to;
        int moving;
        float prev_x;
    } const rows[] = {{0, 8, 1, 0}, {0, 600, 0, 600}};
    for (const auto& r : rows) {
        cl_entity_t& c = cl.entities[7];
        c.serverframe = 9;
        c.prev = s;
        c.prev.origin[0] = r.from;
        s.origin[0] = r.to;
        c.current = s;
        seen_t seen;
        EXPECT_EQ(Com_RagdollEngineTable()->ForEachBrushEntity(walk, &seen), 1);
        ASSERT_EQ(seen.calls, 1);
        EXPECT_EQ(seen.model, 1);
        EXPECT_EQ(seen.moving, r.moving) << r.to;
        EXPECT_EQ(seen.prev_x, r.prev_x) << r.to;
        EXPECT_EQ(seen.x, r.to);
        EXPECT_DOUBLE_EQ(seen.t0, 0.8);
        EXPECT_DOUBLE_EQ(seen.t1, 0.9);
    }
    CM_FreeMap();
}

// The plug-in held by the binding: its view hooks run where the frame view calls them.
std::vector<std::string> ragdoll_view_renders;   // the hook log as each view was handed over
std::vector<int> ragdoll_view_frames;            // frames of the entities handed over, in order
testdoll_view_calls_t* ragdoll_view_calls;
void RagdollViewRender(const refdef_t* view)
{
    ragdoll_view_renders.push_back(ragdoll_view_calls->log);
    ragdoll_view_frames.clear();
    for (int i = 0; i < view->num_entities; i++) ragdoll_view_frames.push_back(view->entities[i].frame);
}

TEST_F(RagdollServices, ViewHooksFrameTheSceneAndSortIt)
{
    using calls_fn = testdoll_view_calls_t* (*)();
    auto calls = reinterpret_cast<calls_fn>(dlsym(library_, "testdoll_view_calls"));
    ASSERT_NE(calls, nullptr);
    ragdoll_view_calls = calls();
    Com_RagdollBind(dlopen((dvxtest::BinDir() + "/testplugins/good/ragdoll.so").c_str(), RTLD_NOW | RTLD_LOCAL));
    ASSERT_TRUE(Com_RagdollLoaded());
    vid_ref_state = {};
    vid_ref_state.re.R_RenderRefdef = RagdollViewRender;
    scr_view = {0, 0, SCR_DEFAULT_WIDTH, SCR_DEFAULT_HEIGHT};
    cls.state = CA_ACTIVE;
    cl_level_prepared = true;
    cl.frame.valid = 1;
    cl.frame.playerinfo.fov = 90;
    cl.frame.servertime = 2500;
    cl.frame.serverframe = 25;
    cl_time = 2500;
    CL_ClearTempEntities();   // only the plug-in's parts are in the scene
    struct {
        const char *paused, *entities;
        const char* log;   // the hooks called before the view is handed over
        std::vector<int> frames;
        int sorted;        // entities the plug-in was asked to sort
    } const rows[] = {
        // the plug-in's order among equal models; the frame's entities bracketed inside the view
        {"0", "1", "begin ents_begin ents_added ents_end sort end", {3, 2, 1}, 3},
        {"0", "0", "begin ents_begin ents_added ents_end end", {}, 0},   // nothing to sort
        {"1", "1", "end", {}, 0},                     // paused: the last scene, ended again
    };
    for (const auto& r : rows) {
        Cvar_SetString("paused", r.paused);
        Cvar_SetString("cl_entities", r.entities);
        ragdoll_view_calls->log.clear();
        ragdoll_view_calls->sort_count = 0;
        ragdoll_view_renders.clear();
        V_DrawSceneView(0);
        ASSERT_EQ(ragdoll_view_renders.size(), 1u) << r.log;
        EXPECT_EQ(ragdoll_view_renders[0], r.log);
        EXPECT_EQ(ragdoll_view_calls->sort_count, r.sorted) << r.log;
        if (r.paused[0] == '0') {
            EXPECT_EQ(ragdoll_view_frames, r.frames) << r.log;
        }
        if (r.paused[0] == '0') {
            EXPECT_EQ(ragdoll_view_calls->entities_frame, cl.frame.serverframe);
            EXPECT_DOUBLE_EQ(ragdoll_view_calls->entities_seconds, 2.5);
        }
        EXPECT_DOUBLE_EQ(ragdoll_view_calls->end_seconds, 2.5);
        EXPECT_EQ(ragdoll_view_calls->end_entities, cl_refdef.entities);
        EXPECT_EQ(ragdoll_view_calls->end_count, cl_refdef.num_entities);
    }
    Cvar_SetString("paused", "0");
    Cvar_SetString("cl_entities", "1");
    // This build's records are wider than the classic 236 bytes: the plug-in gets the true size.
    ragdoll_view_calls->log.clear();
    V_DrawSceneView(0);
    EXPECT_EQ(ragdoll_view_calls->sort_size, static_cast<int>(sizeof(render_entity_t)));

    // The comparison handed over: model first, then skin, as signed numbers.
    render_entity_t a{}, b{};
    const auto at = [](intptr_t n) { return reinterpret_cast<rmodel_t*>(n); };
    const auto skin = [](intptr_t n) { return reinterpret_cast<image_t*>(n); };
    struct {
        intptr_t model_a, skin_a, model_b, skin_b;
        int sign;
    } const orders[] = {
        {0x100, 0x900, 0x200, 0x100, -1}, {0x200, 0x100, 0x100, 0x900, 1},   // the model decides
        {0x100, 0x100, 0x100, 0x200, -1}, {0x100, 0x200, 0x100, 0x100, 1},   // then the skin
        {0x100, 0x100, 0x100, 0x100, 0},
        {-0x100, 0, 0x100, 0, -1},   // signed: a "negative" handle sorts first
    };
    for (const auto& o : orders) {
        a.model = at(o.model_a);
        a.skin = skin(o.skin_a);
        b.model = at(o.model_b);
        b.skin = skin(o.skin_b);
        const int order = ragdoll_view_calls->compare(&a, &b);
        EXPECT_EQ((order > 0) - (order < 0), o.sign) << o.model_a << " " << o.skin_a << " " << o.model_b;
    }
}

// The good plug-in bound as the client binds it, its hook record cleared.
testdoll_view_calls_t* BindHookRecorder(void* library)
{
    using calls_fn = testdoll_view_calls_t* (*)();
    auto calls = reinterpret_cast<calls_fn>(dlsym(library, "testdoll_view_calls"));
    if (!calls) return nullptr;
    testdoll_view_calls_t* record = calls();
    Com_RagdollBind(dlopen((dvxtest::BinDir() + "/testplugins/good/ragdoll.so").c_str(), RTLD_NOW | RTLD_LOCAL));
    return Com_RagdollLoaded() ? record : nullptr;
}

// Model services that know every name but the skins a row leaves out.
std::string refused_skin;
int KnownName(const char* name) { return name[0] ? 1 : 0; }
int KnownSkin(const char* name) { return refused_skin.empty() || std::string(name).find(refused_skin) == std::string::npos; }
int NoPicture(const char*) { return 0; }
bool NoText(const char*, std::string* text)
{
    text->clear();
    return false;
}
const cl_model_services_t kKnownModels = {KnownName, KnownSkin, NoPicture, NoText};

TEST_F(RagdollServices, EverySkinChoiceIsToldToThePlugin)
{
    testdoll_view_calls_t* calls = BindHookRecorder(library_);
    ASSERT_NE(calls, nullptr);
    CL_SetModelServices(&kKnownModels);
    cl_player_t outside{};
    struct {
        cl_player_t* player;
        const char* text;
        const char* refused;   // a skin file the services do not know
        const char* log;
        int slot;
        const char* alt_head;
    } const rows[] = {
        {&CL_Players()[2], "Ann\\male_thug/501 001 001", "", "skin", 2, "players/male_thug/head1.mdx"},
        {&CL_Players()[1], "Bo\\male_thug/001 002 003", "", "skin", 1, ""},
        {&outside, "Cy\\male_thug/001 001 001", "", "skin", -1, ""},
        // a missing legs skin tries again with 001: told both times
        {&CL_Players()[3], "Di\\male_thug/001 001 777", "legs_777", "skin skin", 3, ""},
    };
    for (const auto& r : rows) {
        refused_skin = r.refused;
        calls->log.clear();
        CL_SetupPlayerModel(r.player, r.text);
        EXPECT_EQ(calls->log, r.log) << r.text;
        EXPECT_EQ(calls->skin_slot, r.slot) << r.text;
        EXPECT_EQ(calls->skin_folder, "players/male_thug/") << r.text;
        EXPECT_EQ(calls->skin_alt_head, r.alt_head) << r.text;
    }
    refused_skin.clear();
    CL_SetModelServices(nullptr);
}

TEST_F(RagdollServices, AParsedPacketIsToldToThePlugin)
{
    testdoll_view_calls_t* calls = BindHookRecorder(library_);
    ASSERT_NE(calls, nullptr);
    CL_EnsureParseEntities(nullptr);
    net_address_t loopback{};
    Netchan_Open(NET_SIDE_CLIENT, &cls.netchan, loopback, 0);
    cls.state = CA_CONNECTED;
    cls.protocol = PROTOCOL_LEGACY;
    struct {
        int code;
        const char* error;
        const char* log;   // a packet that drops the connection is not parsed to its end
    } const rows[] = {{svc_nop, "", "packet"}, {svc_bad, "CL_ParseServerMessage: Illegible server message", ""}};
    for (const auto& r : rows) {
        calls->log.clear();
        dvxtest::MessageBytes m;
        m.Byte(r.code);
        EXPECT_EQ(dvxtest::ParseAsPacket(m), r.error) << r.code;
        EXPECT_EQ(calls->log, r.log) << r.code;
    }
}

TEST_F(RagdollServices, ADeadPlayersChaseCameraLooksAtThePluginsFocus)
{
    testdoll_view_calls_t* calls = BindHookRecorder(library_);
    ASSERT_NE(calls, nullptr);
    // A room whose ceiling brush spans 128..144; the eye stays at the origin.
    bsp_scene_t scene;
    Tool_AddRoom(scene, {-64, -64, -64}, {256, 64, 128});
    const std::vector<uint8_t> map = Tool_BuildBsp(scene);
    ASSERT_NE(CM_LoadMapFromMemory("maps/chase.bsp", map.data(), map.size(), nullptr), nullptr);
    cl.playernum = 4;
    cls.state = CA_ACTIVE;
    cl.frame.valid = 1;
    struct {
        int flags, move_type, health, answer;
        float focus_z;
        bool asked;         // the plug-in was asked
        bool aimed;         // and the camera looks at its focus
        int from;           // aimed rows: the camera leaves 8 above the focus (0), the focus (1), the eye (2)
    } const rows[] = {
        {MOVEFLAG_CAMERA_TOGGLE, MOVE_DEAD, 100, 1, 0, true, true, 0},
        {MOVEFLAG_CAMERA_TOGGLE, MOVE_NORMAL, 0, 1, 0, true, true, 0},   // no health left
        {MOVEFLAG_CAMERA_TOGGLE, MOVE_DEAD, 0, 1, 124, true, true, 1},   // 8 above lies in the ceiling
        {MOVEFLAG_CAMERA_TOGGLE, MOVE_DEAD, 0, 1, 134, true, true, 2},   // and so does the focus
        {MOVEFLAG_CAMERA_TOGGLE, MOVE_NORMAL, 100, 1, 0, false, false, 0},   // alive
        {MOVEFLAG_CAMERA_TOGGLE, MOVE_DEAD, 0, 0, 0, true, false, 0},        // the plug-in declines
        {0, MOVE_DEAD, 0, 1, 0, false, false, 0},                            // first person
    };
    int row = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(row);
        cl_time = 100000 + 10000 * row++;   // each row starts a fresh chase
        cl.frame.playerinfo.move.flags = r.flags;
        cl.frame.playerinfo.move.move_type = r.move_type;
        cl.frame.playerinfo.stats[STAT_HEALTH] = static_cast<short>(r.health);
        calls->log.clear();
        calls->override_entity = 0;
        calls->override_answer = r.answer;
        const vec3_t focus = {100, 40, r.focus_z};
        for (int i = 0; i < 3; i++) calls->override_focus[i] = focus[i];
        CL_ComputeView();
        EXPECT_EQ(calls->log, r.asked ? "override" : "");
        if (r.asked) {
            EXPECT_EQ(calls->override_entity, 5);
        }
        const float* at = cl_refdef.vieworg;
        vec3_t look = {focus[0] - at[0], focus[1] - at[1], focus[2] - at[2]}, aimed;
        Vec3_DirectionToAngles(look, aimed);
        const bool looks = std::fabs(cl_refdef.viewangles[0] - aimed[0]) < 1e-3f &&
                           std::fabs(cl_refdef.viewangles[1] - aimed[1]) < 1e-3f;
        EXPECT_EQ(looks, r.aimed) << at[0] << " " << at[1] << " " << at[2];
        if (!r.aimed) continue;
        // cam_dist (45) back along the view and cam_zofs - 12 (18) up from where the camera
        // leaves, traced against the room.
        const vec3_t starts[] = {{focus[0], focus[1], focus[2] + 8}, {focus[0], focus[1], focus[2]}, {0, 0, 0}};
        const float* from = starts[r.from];
        const vec3_t end = {from[0] - 45, from[1], from[2] + 18}, box_min = {-8, -8, -8}, box_max = {8, 8, 8};
        const trace_result_t camera = CM_TraceBox(from, end, box_min, box_max, 0, 0x2010003);
        for (int i = 0; i < 3; i++) EXPECT_NEAR(at[i], camera.endpos[i], 1e-3f) << i;
    }
    CM_FreeMap();
}

}  // namespace
