// Weapon descriptor files and shell casings: the reader's refusals and what it accepts, the
// cache's loading from the game folder, and the casings' ejection, steps and drawing in a
// small room.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "client/cl_local.h"
#include "client/scene/cl_casings.h"
#include "client/scene/scene.h"
#include "common/cmodel.h"
#include "common/files.h"
#include "tests/client/scene_fixture.h"
#include "tests/support/engine_core.h"
#include "tests/support/paths.h"
#include "tools/lib/anim_sidecars.h"
#include "tools/lib/bsp_writer.h"
#include "tools/lib/wav_writer.h"

namespace {

constexpr const char* kGoodEject = "model = models/shells/brass.md2\nport = 8, -2, 3\n";

struct eject_parse_t {
    int errors;
    std::string first;   // the first message
    int line;            // its line
};

eject_parse_t ParseEject(const std::string& text, eject_descriptor_t* d)
{
    const int errors = CL_CasingParseFile(text.data(), static_cast<int>(text.size()), "t.eject", d);
    eject_parse_t out = {errors, "", -1};
    if (d->message_count > 0) {
        out.first = d->messages[0].text;
        out.line = d->messages[0].line;
    }
    return out;
}

TEST(EjectFile, RefusalsNameTheKeyTheRuleAndTheLine)
{
    // The speed rows check the whole spread of the draw, not just the mean: 100 - 3 * 40 = -20 and
    // 1900 + 3 * 40 = 2020. The fade and life rows set one key against the other's default, and
    // the message goes to the line of the key that was written. The last row needs its explicit
    // length of 8, or the string would end at the zero byte.
    struct {
        std::string text;
        std::string message;
        int line;
    } const rows[] = {
        {std::string(kGoodEject) + "speed = 100, 40\n",
         "'speed': MEAN - 3 SD is -20: the draw would reach below 0 (the launch speed is 0 to 2000)", 3},
        {std::string(kGoodEject) + "speed = 1900, 40\n",
         "'speed': MEAN + 3 SD is 2020: the draw would reach above 2000 (the launch speed is 0 to 2000)", 3},
        {std::string(kGoodEject) + "fade = 10\n", "'fade' (10) is above 'life' (8, the default)", 3},
        {std::string(kGoodEject) + "life = 0.5\n", "'fade' (1, the default) is above 'life' (0.5)", 3},
        {std::string(kGoodEject) + "max = 2.5\n", "'max': out of range: expected a whole number from 1 to 64", 3},
        {std::string(kGoodEject) + "weapon:\n",
         "a block line: an .eject file has no blocks, only 'key = value' lines", 3},
        {std::string(kGoodEject) + "hello\n", "expected 'key = value'", 3},
        {"model = a.md2, b.md2\nport = 0,0,0\n", "'model': expected one model name (a comma)", 1},
        {"model = a.md2\nport = 1,,2\n",
         "'port': expected three numbers X, Y, Z (the port in the weapon's model space, -64 to 64 units)", 2},
        {"model = a.md2\nport = 1, 2, 65\n", "'port': out of range: expected three numbers X, Y, Z (-64 to 64 units)", 2},
        {"model = ../a.md2\nport = 1, 2, 3\n",
         "'model': '../a.md2' is not a model name: an .mdx, .md2, .glb, .gltf or .md3 name, relative, no '..', "
         "drive, '*' or '#', printable, under 64 characters",
         1},
        {std::string(kGoodEject) + "sound = hit.mp3\n",
         "'sound': 'hit.mp3' is not a sound name: a .wav or .ogg name below sound/, relative, no '..', drive, '*' "
         "or '#', printable, under 64 characters",
         3},
        {std::string(kGoodEject) + "sound speed = 30, 30\n", "'sound speed': MIN must be below FULL", 3},
        {std::string(kGoodEject) + "yaw = 10, 70\n",
         "'yaw': out of range: expected launch yaw MEAN -180 to 180, SD 0 to 60 degrees", 3},
        {std::string(kGoodEject) + "inherit = a\n", "'inherit': not a number: expected 0 to 1", 3},
        {std::string(kGoodEject) + "spin roll = 1, 2, 3\n",
         "'spin roll': expected MEAN, SD or MEAN: spin MEAN -20000 to 20000, SD 0 to 20000 degrees/s", 3},
        {std::string(kGoodEject) + "colour = red\n", "unknown key 'colour'", 3},
        {std::string(kGoodEject) + "radius =\n", "'radius': no value", 3},
        {std::string(kGoodEject) + "model = c.md2\n", "'model' is written twice", 3},
        {"port = 1, 2, 3\n", "'model' is missing (the casing's model)", 0},
        {std::string(kGoodEject) + std::string("a = b\0c\n", 8), "a zero byte: not a text file", 3},
    };
    // Exactly one error per row also shows that a refusal has no echo: a model or port line that
    // is refused is not reported a second time as missing.
    for (const auto& r : rows) {
        eject_descriptor_t d;
        const eject_parse_t p = ParseEject(r.text, &d);
        EXPECT_EQ(p.errors, 1) << r.text;
        EXPECT_EQ(p.first, r.message) << r.text;
        EXPECT_EQ(p.line, r.line) << r.text;
    }
}

TEST(EjectFile, SizeLinesAndCountsAreBounded)
{
    eject_descriptor_t d;
    // One byte above 64 KB is refused by its size; exactly 64 KB is read.
    std::string padded = std::string(kGoodEject) + "#";
    // The padding extends a '#' comment line, so the content stays valid at any length and only
    // the size decides. The first parse gets exactly 65536 bytes, the second 65537.
    padded.resize(EJECT_MAX_FILE_BYTES, 'x');
    EXPECT_EQ(ParseEject(padded, &d).errors, 0);
    padded.push_back('x');
    const eject_parse_t big = ParseEject(padded, &d);
    EXPECT_EQ(big.errors, 1);
    EXPECT_EQ(big.first, "larger than 64 KB (65537 bytes)");
    EXPECT_EQ(big.line, 0);

    std::string long_file = kGoodEject;
    for (int i = 0; i < 300; i++) long_file += "# note\n";
    const eject_parse_t lines = ParseEject(long_file, &d);
    EXPECT_EQ(lines.first, "more than 256 lines");
    EXPECT_EQ(lines.line, 257);

    // Every error counts; only the first 32 are kept.
    std::string many;
    for (int i = 0; i < 40; i++) many += "what\n";
    // Each of the 40 lines lacks a '=', and the missing model and port add the other two. The
    // count goes on to 42 after the message array is full, so message_count must not be taken for
    // the number of errors.
    EXPECT_EQ(ParseEject(many, &d).errors, 40 + 2);
    EXPECT_EQ(d.message_count, EJECT_MESSAGES);
}

TEST(EjectFile, AcceptedValuesAreStoredWithDefaultsForTheRest)
{
    eject_descriptor_t d;
    const std::string text = "\xEF\xBB\xBF# a pistol\r\n"
                             "  Model = models/shells/brass.md2   # the shell\n"
                             "port\t= 8, -2, 3\n"
                             "speed = 100\n"
                             "Sound    METAL = shells/metal.wav\n"
                             "max = 12\n"
                             "model = other.md2\n"   // written twice: the only error
                             ;
    EXPECT_EQ(ParseEject(text, &d).errors, 1);
    // The first model stays in force; the repeated line is counted as an error but does not
    // overwrite it.
    EXPECT_STREQ(d.model, "models/shells/brass.md2");
    EXPECT_EQ(d.port[0], 8);
    EXPECT_EQ(d.port[1], -2);
    EXPECT_EQ(d.speed[0], 100);
    // With one number given, the mean is 100 and the spread is 0, so the draw has no variation.
    EXPECT_EQ(d.speed[1], 0);
    EXPECT_STREQ(d.sounds[3], "shells/metal.wav");
    EXPECT_EQ(d.max, 12);
    EXPECT_EQ(d.yaw[0], -130);   // defaults
    EXPECT_FLOAT_EQ(d.restitution, 0.45f);
    // Only keys written in the file set a bit; yaw and restitution hold defaults and set none.
    // Each sound kind has its own bit, EJECT_SOUND shifted by its index in sounds, here 3 for
    // metal.
    EXPECT_EQ(d.keys_written, EJECT_MODEL | EJECT_PORT | EJECT_SPEED | (EJECT_SOUND << 3) | EJECT_MAX);
    EXPECT_EQ(d.key_lines[0], 2);

    // A refused first model line may be written again.
    EXPECT_EQ(ParseEject("model = a.wav\nmodel = a.md2\nport = 0, 0, 0\n", &d).errors, 1);
    // The .wav name is the one error counted. A refused line does not claim its key, so the second
    // line is taken as the first valid model and not as a repeat.
    EXPECT_STREQ(d.model, "a.md2");
}

// A game folder in a scratch folder with the client's screen and casings started.
class CasingFiles : public ::testing::Test {
protected:
    // The working folder changes first because every path below is relative to it. The cache
    // outlives a test, so it is cleared here as well: a file loaded or rejected earlier would
    // otherwise be answered from memory.
    void SetUp() override
    {
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dvxtest::ScratchDir());
        std::filesystem::create_directories("main/models/shells");
        std::filesystem::create_directories("main/sound/shells");
        dvxtest::StartClassicClient();
        FS_Startup();
        CL_CasingsClear();
    }
    void TearDown() override
    {
        CL_CasingsClear();
        std::filesystem::current_path(old_cwd_);
    }
    // Binary mode keeps line ends and sizes exactly as given, which the byte limits depend on. The
    // temporary stream closes at the end of the statement, so the file is complete before a loader
    // opens it. Folders are not created here and must exist already.
    static void Write(const std::string& path, const std::string& text)
    {
        std::ofstream(std::string("main/") + path, std::ios::binary) << text;
    }
    std::filesystem::path old_cwd_;
};

TEST_F(CasingFiles, NamedFilesMustExistAndARejectedFileIsNotReadAgain)
{
    // The descriptor below asks for brass.md2 and tink.wav, but only a .glb and an .ogg exist. The
    // load still succeeds, so another format under the same base name counts as the named file.
    // Four bytes are enough because loading the descriptor only needs the files to be found.
    Write("models/shells/brass.glb", "glTF");
    Write("sound/shells/tink.ogg", "OggS");
    Write("a.eject", "model = models/shells/brass.md2\nport = 8, -2, 3\nsound = shells/tink.wav\n");
    // Three things are wrong here: two named files are absent and the speed can fall below 0. Only
    // the speed is reported, hence "1 error(s)" below.
    Write("b.eject", "model = models/shells/lost.md2\nport = 8, -2, 3\nsound wood = shells/none.wav\nspeed = 100, 40\n");
    dvxtest::PrintCapture capture;
    eject_cache_entry_t* a = CL_CasingLoad("a.eject", true);
    ASSERT_NE(a, nullptr) << capture.Text();
    EXPECT_EQ(a->status, EJECT_LOADED);
    EXPECT_NE(a->random, 0u);
    // Names match without regard to case, and the same entry comes back instead of a second copy.
    EXPECT_EQ(CL_CasingLoad("A.EJECT", false), a);

    EXPECT_EQ(CL_CasingLoad("b.eject", true), nullptr);
    const std::string text = capture.Text();
    EXPECT_NE(text.find("b.eject line 4: 'speed': MEAN - 3 SD is -20"), std::string::npos) << text;
    EXPECT_NE(text.find("b.eject rejected: 1 error(s), none of the file is applied"), std::string::npos) << text;
    // The named files are looked up only for a file without other errors.
    Write("b.eject", "model = models/shells/lost.md2\nport = 8, -2, 3\nsound wood = shells/none.wav\n");
    EXPECT_EQ(CL_CasingLoad("b.eject", true), nullptr);   // remembered as rejected
    // A rejection lasts until the cache is cleared, so only now is the rewritten file read. The
    // captured text is emptied too, so that the searches below cannot match messages from the
    // first attempt.
    CL_CasingsClear();
    capture.Clear();
    EXPECT_EQ(CL_CasingLoad("b.eject", true), nullptr);
    const std::string again = capture.Text();
    EXPECT_NE(again.find("b.eject line 1: 'model': models/shells/lost.md2 does not exist"), std::string::npos) << again;
    EXPECT_NE(again.find("b.eject line 3: 'sound wood': sound/shells/none.wav does not exist"), std::string::npos)
        << again;
    EXPECT_NE(again.find("b.eject rejected: 2 error(s)"), std::string::npos) << again;
}

TEST_F(CasingFiles, TheCacheHoldsEightFilesAndATooLargeFileIsRefusedBySize)
{
    Write("models/shells/brass.md2", "IDP2");
    Write("big.eject", std::string(EJECT_MAX_FILE_BYTES + 1, '#'));
    dvxtest::PrintCapture capture;
    // The refused file still takes a cache entry. With it, s0 to s6 fill the eight places, and s7
    // is turned away although its content is valid.
    EXPECT_EQ(CL_CasingLoad("big.eject", true), nullptr);
    EXPECT_NE(capture.Text().find("big.eject: larger than 64 KB (65537 bytes)"), std::string::npos) << capture.Text();
    for (int i = 0; i < 8; i++) Write("s" + std::to_string(i) + ".eject", kGoodEject);
    for (int i = 0; i < 7; i++) EXPECT_NE(CL_CasingLoad(("s" + std::to_string(i) + ".eject").c_str(), true), nullptr);
    EXPECT_EQ(CL_CasingLoad("s7.eject", true), nullptr);   // a ninth entry
    EXPECT_EQ(CL_CasingCacheCount(), EJECT_CACHE_FILES);
    // With casings switched off, even a valid file in an empty cache is not loaded.
    Cvar_SetString("cl_casings", "0");
    CL_CasingsClear();
    EXPECT_EQ(CL_CasingLoad("s0.eject", true), nullptr);
}

namespace casing_preload {

// The sample weapons' declarations as the renderer hands them over: each names the X.eject
// beside its model.
struct weapon_t {
    const char* model;
    rmodel_t* handle;
    sidecar_t declaration;
};
// The handles are made-up distinct addresses. Register and Table only compare or return them and
// never follow them, so no real model is needed.
weapon_t weapons[] = {{"models/weapons/v_colt/pistol.mdx", reinterpret_cast<rmodel_t*>(0x100), {}},
                      {"models/weapons/shotgun/shotgun.mdx", reinterpret_cast<rmodel_t*>(0x200), {}},
                      {"models/weapons/blakjak/blakjak.mdx", reinterpret_cast<rmodel_t*>(0x300), {}}};
rmodel_t* const kOther = reinterpret_cast<rmodel_t*>(0x400);
// Register and Table stand in for the renderer: a name gives a handle, and the handle gives the
// declaration. Names outside the table, such as the map and the chair, get kOther, for which Table
// returns null, so they bring no descriptor.
rmodel_t* Register(const char* name)
{
    for (const weapon_t& w : weapons)
        if (!std::strcmp(w.model, name)) return w.handle;
    return kOther;
}
const sidecar_t* Table(rmodel_t* model)
{
    for (const weapon_t& w : weapons)
        if (w.handle == model) return &w.declaration;
    return nullptr;
}

}  // namespace casing_preload

// Level preparation reads the casing descriptors that the level's models name, with their
// casing models and sounds from the sample game's files, while cl_casings is on; a model after
// a gap in the model list is not looked at.
TEST_F(CasingFiles, LevelPreparationReadsTheSampleWeaponsDescriptorsAhead)
{
    using namespace casing_preload;
    std::vector<pak_file_t> files = Tool_ViewWeaponSidecarFiles();
    for (pak_file_t& f : Tool_SampleSoundFiles()) files.push_back(std::move(f));
    for (const pak_file_t& f : files) {
        // The sample files lie in folders of their own, which have to exist before Write can open
        // a file in them.
        std::filesystem::create_directories(std::filesystem::path("main/" + f.name).parent_path());
        Write(f.name, f.data);
    }
    for (weapon_t& w : weapons) {
        w.declaration = {};
        // The four characters of ".mdx" are replaced, so models/weapons/v_colt/pistol.mdx names
        // models/weapons/v_colt/pistol.eject.
        const std::string eject = std::string(w.model).replace(std::strlen(w.model) - 4, 4, ".eject");
        std::snprintf(w.declaration.eject_file, sizeof w.declaration.eject_file, "%s", eject.c_str());
    }
    weapons[2].declaration.eject_file[0] = 0;   // a declaration without eject events
    // Preparation runs with just these two renderer functions set; the others stay null.
    vid_ref_state = {};
    vid_ref_state.re.R_MapRegistrationModel = Register;
    vid_ref_state.re.R_AnimTable = Table;
    const int models = cl.caps.cs_models;
    const struct {
        const char* casings;
        bool gap;   // an empty name before the shotgun
        std::vector<std::string> loaded;
    } cases[] = {{"1", false, {"models/weapons/v_colt/pistol.eject", "models/weapons/shotgun/shotgun.eject"}},
                 {"1", true, {"models/weapons/v_colt/pistol.eject"}},
                 {"0", false, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.casings + std::string(c.gap ? " gap" : ""));
        Cvar_SetString("cl_casings", c.casings);
        const char* names[] = {"maps/box.bsp", weapons[0].model, "models/props/chair.md2", weapons[2].model,
                               c.gap ? "" : weapons[1].model};
        // The model names start one place after cs_models, with the map first and the weapons and
        // the chair behind it.
        for (int i = 0; i < 5; i++) std::snprintf(CL_ConfigString(models + 1 + i), MAX_CS_CHARS, "%s", names[i]);
        dvxtest::PrintCapture capture;
        V_PrepareLevel();
        std::vector<std::string> loaded;
        // The cache is listed in the order of loading, which follows the model list. Nothing in
        // this loop clears it between rounds, so the shorter lists of later rounds also show that
        // preparation drops the descriptors of the level before.
        for (int i = 0; i < CL_CasingCacheCount(); i++) {
            EXPECT_EQ(CL_CasingCache()[i].status, EJECT_LOADED) << capture.Text();
            loaded.push_back(CL_CasingCache()[i].name);
        }
        EXPECT_EQ(loaded, c.loaded) << capture.Text();
    }
    Cvar_SetString("cl_casings", "1");
    vid_ref_state = {};
    cl_level_prepared = false;
}

// Casings in the sample box room (a floor at 0, walls at +-256), seen from its middle.
class Casings : public CasingFiles {
protected:
    // The base class runs first, since the map, the pools and the casing file need the started
    // client and its folder. The view axes are written by hand and must agree with the zero view
    // angles: forward +x, right -y, up +z. The entity count starts at 0 so that tests can count
    // what was drawn.
    void SetUp() override
    {
        CasingFiles::SetUp();
        map_ = Tool_BuildBoxRoom();
        ASSERT_NE(CM_LoadMapFromMemory("maps/box.bsp", map_.data(), map_.size(), nullptr), nullptr);
        V_EnsurePools();
        cl_scene.num_entities = 0;
        Vec3_Set(cl_refdef.vieworg, 0, 0, 128);
        Vec3_Set(cl_refdef.viewangles, 0, 0, 0);
        Vec3_Set(cl_view_forward, 1, 0, 0);
        Vec3_Set(cl_view_right, 0, -1, 0);
        Vec3_Set(cl_view_up, 0, 0, 1);
        cl_refdef.fov_y = cl_refdef.gun_fov_y = 0;
        Write("models/shells/brass.md2", "IDP2");
        cl_time = 1000;
    }
    void TearDown() override
    {
        CM_FreeMap();
        CasingFiles::TearDown();
    }
    // The extra lines follow the two required keys. The name is the same in each test, which works
    // because the fixture empties the cache in between; a second call within one test would get
    // the first file's entry.
    eject_cache_entry_t* Load(const std::string& extra)
    {
        Write("gun.eject", std::string(kGoodEject) + extra);
        return CL_CasingLoad("gun.eject", true);
    }
    // The view weapon this frame at the eye, looking along +x.
    static void GunThisFrame()
    {
        const playerinfo_t ps = {};
        const vec3_t origin = {0, 0, 128}, angles = {0, 0, 0};
        CL_CasingViewWeaponState(origin, angles, 0, ps, ps);
    }
    std::vector<uint8_t> map_;
};

TEST_F(Casings, ALongFrameRunsThirtyTwoStepsAndSkipsTheRest)
{
    eject_cache_entry_t* e = Load("gravity scale = 0\nspeed = 160\nyaw = 90\npitch = 0\n");
    ASSERT_NE(e, nullptr);
    GunThisFrame();
    ASSERT_TRUE(CL_CasingQueue(0, cl_time));
    CL_CasingsUpdate();
    ASSERT_EQ(e->live, 1);
    // This is a copy, because the next update changes the casing in place.
    const cl_casing_t start = e->casings[0];
    cl_time += 400;   // 50 steps owed
    CL_CasingsUpdate();
    const cl_casing_t& c = e->casings[0];
    EXPECT_EQ(c.state, CASING_FLYING);
    // A step is 8 ms, so 400 ms owe 50 steps. The counter takes in all 50, while the 18 beyond the
    // limit of 32 are never simulated.
    EXPECT_EQ(c.steps, 50);
    EXPECT_EQ(c.hitch_steps, 18);
    EXPECT_EQ(cl_casing_counters.hitch_steps, 18);
    // Without gravity or a wall the casing went straight on for the 32 steps run.
    const float speed = std::sqrt(CL_Dot3(start.velocity, start.velocity));
    vec3_t moved;
    Vec3_Subtract(c.position, start.position, moved);
    // At speed 160 the 32 steps cover about 41 units, while all 50 would cover 64. The casing
    // falls behind instead of jumping to catch up.
    EXPECT_NEAR(std::sqrt(CL_Dot3(moved, moved)), speed * 32 * 0.008f, 0.05f);
    ASSERT_EQ(cl_scene.num_entities, 2);   // drawn in both frames
    EXPECT_EQ(cl_scene.entities[1].flags2, RENDER2_NO_SHADOW);
}

TEST_F(Casings, WithoutAViewWeaponEveryEjectionIsDropped)
{
    ASSERT_NE(Load(""), nullptr);
    Cvar_SetString("hand", "2");
    Cvar_SetString("cl_casingdebug", "1");
    dvxtest::PrintCapture capture;
    GunThisFrame();   // not recorded with hand 2
    // Queueing succeeds without a weapon; the decision falls in the update, which drops both
    // requests and numbers them 1 and 2 in the debug text.
    ASSERT_TRUE(CL_CasingQueue(0, cl_time));
    ASSERT_TRUE(CL_CasingQueue(0, cl_time));
    CL_CasingsUpdate();
    EXPECT_EQ(cl_casing_counters.dropped_no_weapon, 2);
    EXPECT_EQ(cl_casing_counters.ejected, 0);
    EXPECT_NE(capture.Text().find("X 1 t=1000 dropped: no view weapon this frame"), std::string::npos) << capture.Text();
    EXPECT_NE(capture.Text().find("X 2 t=1000 dropped: no view weapon this frame"), std::string::npos);
}

TEST_F(Casings, DebugLinesGoToARelativeLogFileOnly)
{
    ASSERT_NE(Load(""), nullptr);
    // Without a view weapon each update produces a drop message, which gives every row a known
    // line to look for in its log.
    Cvar_SetString("hand", "2");
    struct {
        const char* name;
        bool written;
    } const rows[] = {{"casings.log", true}, {"../outside.log", false}, {"/tmp/dvx-casings-abs.log", false}};
    for (const auto& r : rows) {
        const std::string path = std::string(FS_GameDirName()) + "/" + r.name;   // inside the game folder
        // A log left by an earlier run would count as written. If no file appears, the stream
        // reads as empty text and the search fails, which is what the refused names expect.
        std::filesystem::remove(path);
        Cvar_SetString("cl_casinglog", r.name);
        ASSERT_TRUE(CL_CasingQueue(0, cl_time));
        CL_CasingsUpdate();
        std::ifstream in(path);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find("dropped: no view weapon this frame") != std::string::npos, r.written) << r.name;
    }
    Cvar_SetString("cl_casinglog", "");
}

// The gun lifted 10 units by its animation's hold layer this frame throws its casing from
// 10 units higher; without the request (handle 0) from the plain port.
TEST_F(Casings, TheWeaponsAnimationOffsetMovesThePort)
{
    eject_cache_entry_t* e = Load("gravity scale = 0\n");
    ASSERT_NE(e, nullptr);
    // The smallest table that moves the gun: one state and one layer that lifts it by 10 units.
    // The fades are very short because the check at the end needs the layer's full offset, not a
    // part of it.
    sidecarstate_t idle = {};
    std::snprintf(idle.name, sizeof idle.name, "idle");
    idle.frame_count = 10;
    sidecarlayer_t lift = {};
    lift.layer_type = SIDECAR_LAYER_RIGID;
    lift.layer_kind = SIDECAR_LAYER_HOLD;
    lift.offset[2] = 10;
    lift.state_set[0] = 1;
    lift.fade_in = lift.fade_out = 0.01f;
    sidecar_t table = {};
    table.num_states = 1;
    table.states = &idle;
    table.num_layers = 1;
    table.layers = &lift;
    table.anim_kind = 3;
    CL_AnimResize(64);
    CL_AnimObserve(*CL_AnimTracker(0), &table, {1, 100, 2, 0, 1, 0});
    cl.frame.servertime = 1000;
    cls.frame_ms = 100;
    cl_lerpfrac = 1;
    // Requests are numbered from 1 after this call, which leaves 0 free to mean no request.
    CL_AnimBeginRequests();
    const int handle = CL_AnimBuildRequest(*CL_AnimTracker(0), "");
    ASSERT_EQ(handle, 1);
    const playerinfo_t ps = {};
    const vec3_t origin = {0, 0, 128}, angles = {0, 0, 0};
    float z[2];
    // The plain port comes first. The first casing is still alive when the second is thrown, so
    // the newest one is always at live - 1. Time stands still between queueing and updating, so
    // the position read is the launch point: 128 + 3 = 131, then 141 with the lift.
    for (int h : {0, handle}) {
        CL_CasingViewWeaponState(origin, angles, h, ps, ps);
        ASSERT_TRUE(CL_CasingQueue(0, cl_time));
        CL_CasingsUpdate();
        ASSERT_EQ(e->live, h ? 2 : 1);
        z[h ? 1 : 0] = e->casings[e->live - 1].position[2];
    }
    EXPECT_FLOAT_EQ(z[0], 128 + 3);
    EXPECT_FLOAT_EQ(z[1], z[0] + 10);
    // The trackers are dropped before the local table, state and layer they were handed go out of
    // scope.
    CL_AnimResize(0);
}

TEST_F(Casings, ACasingFallsBouncesAndComesToRestOnTheFloor)
{
    // The life of 20 seconds outlasts the loop, which covers at most 400 * 16 ms = 6.4 seconds, so
    // the casing cannot expire before it comes to rest.
    eject_cache_entry_t* e = Load("speed = 60\npitch = -80\nlife = 20\n");
    ASSERT_NE(e, nullptr);
    GunThisFrame();
    ASSERT_TRUE(CL_CasingQueue(0, cl_time));
    // The loop also goes on while nothing is live, since the casing only appears in the first
    // update. Time moves after the update, so the ejection is handled in the frame it was queued
    // for and the weapon needs recording only once.
    for (int frame = 0; frame < 400 && (e->live == 0 || e->casings[0].state == CASING_FLYING); frame++) {
        CL_CasingsUpdate();
        cl_time += 16;
    }
    ASSERT_EQ(e->live, 1);
    const cl_casing_t& c = e->casings[0];
    EXPECT_EQ(c.state, CASING_RESTING);
    EXPECT_GE(c.impacts, 1);
    EXPECT_NEAR(c.position[2], e->descriptor.radius, 0.2f);   // lying on the floor at z 0
    // A resting casing lies flat, with its pitch set to exactly 0 whatever its tumbling was at the
    // last impact.
    EXPECT_EQ(c.angles[0], 0);
    EXPECT_EQ(cl_casing_counters.rests, 1);
    EXPECT_GE(cl_casing_counters.impacts, 1);
}

TEST_F(Casings, TheMaxEvictsTheOldestAndTheLifeRemovesThem)
{
    // Both keys are needed: the default fade of 1 second is above a life of 0.5, and the file
    // would be rejected.
    eject_cache_entry_t* e = Load("life = 0.5\nfade = 0.25\n");
    ASSERT_NE(e, nullptr);
    Cvar_SetString("cl_casingmax", "1");
    // With room for one casing, the second throw evicts the first and the third evicts the second.
    // That makes two evictions and leaves serial 3.
    for (int i = 0; i < 3; i++) {
        GunThisFrame();
        ASSERT_TRUE(CL_CasingQueue(0, cl_time));
        CL_CasingsUpdate();
        cl_time += 8;
    }
    EXPECT_EQ(e->live, 1);
    EXPECT_EQ(e->serials[0], 3);
    EXPECT_EQ(cl_casing_counters.evicted, 2);
    cl_scene.num_entities = 0;
    // The fade lasts 250 ms, so 125 ms before the end the alpha is 125 / 250 = 0.5.
    cl_time = e->casings[0].end_time - 125;   // half the fade left
    CL_CasingsUpdate();
    ASSERT_EQ(cl_scene.num_entities, 1);
    EXPECT_EQ(cl_scene.entities[0].flags & RENDER_TRANSLUCENT, RENDER_TRANSLUCENT);
    EXPECT_NEAR(cl_scene.entities[0].alpha, 0.5f, 0.01f);
    // The casing is gone at its end time itself, not one frame later, and counts as expired, apart
    // from the evictions.
    cl_time = e->casings[0].end_time;
    CL_CasingsUpdate();
    EXPECT_EQ(e->live, 0);
    EXPECT_EQ(cl_casing_counters.expired, 1);
}

}  // namespace
