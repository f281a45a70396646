// Skins of part models and the view weapon's hand skin through a started renderer: which file a
// skin name finds (shared character skins, head variants, pain skins, refused names), the first
// skin applying the skin image's .props, the hand skin's colours by the boxes it samples and its
// cache; the smoothing of plain frames with the seam normals of a model with a seam; and the
// sample game's models.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "renderer/gl/gl_layer.h"
#include "renderer/gl/glimp.h"
#include "renderer/models/gltf/gltf_srcmaterial.h"
#include "renderer/models/r_alias.h"
#include "renderer/r_entries.h"
#include "renderer/r_frame.h"
#include "renderer/image/r_image_table.h"
#include "renderer/mesh/r_mesh.h"
#include "renderer/models/r_model.h"
#include "renderer/props/r_props_model.h"
#include "renderer/mesh/r_skins.h"
#include "shared/vertex_normals.h"
#include "tests/renderer/gl_context.h"
#include "tools/lib/bsp_writer.h"
#include "tools/lib/md2_writer.h"
#include "tools/lib/md3_writer.h"
#include "tools/lib/pic_writer.h"
#include "tools/lib/player_models.h"
#include "tools/lib/prop_scene.h"
#include "tools/lib/sample_models.h"

namespace {

using skin_rgb_t = std::array<int, 3>;

class Skins : public ::testing::Test {
protected:
    void SetUp() override
    {
        BindObjects(host);
        host.UseSmallWindow();
        ASSERT_EQ(host.Init(), 1) << host.Prints();
    }
    void TearDown() override
    {
        host.Shutdown();
        r_worldmodel = nullptr;
    }
    // A map registration over a small closed room.
    void StartRegistration()
    {
        bsp_scene_t scene;
        Tool_AddRoom(scene, {-64, -64, 0}, {64, 64, 64});
        std::vector<uint8_t> map;
        std::string error;
        ASSERT_TRUE(Tool_BuildBsp(scene, map, &error)) << error;
        Write("maps/skins.bsp", map);
        host.exports.R_MapRegistrationStart("skins");
    }
    void Write(const std::string& path, const std::vector<uint8_t>& bytes)
    {
        ASSERT_TRUE(host.WriteGameFile(path, bytes));
    }
    void WriteText(const std::string& path, const std::string& text)
    {
        Write(path, std::vector<uint8_t>(text.begin(), text.end()));
    }
    void WriteSkin(const std::string& path, skin_rgb_t colour)
    {
        tool_rgba_t p{8, 8, {}};
        for (int i = 0; i < 64; i++)
            p.rgba.insert(p.rgba.end(), {uint8_t(colour[0]), uint8_t(colour[1]), uint8_t(colour[2]), 255});
        Write(path, Tool_EncodeTga(p, 32, tga_kind_t::Plain));
    }
    void WriteModel(const std::string& path, const md2_model_t& model)
    {
        const std::string bytes = Tool_Md2Bytes(model);
        Write(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    // A skin of two areas: colour a in the lower left (s below 0.17, t from 0.6), b elsewhere.
    tool_rgba_t TwoAreaSkin(skin_rgb_t a, skin_rgb_t b)
    {
        tool_rgba_t p{64, 64, {}};
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++) {
                const skin_rgb_t& c = (x < 11 && y >= 39) ? a : b;
                p.rgba.insert(p.rgba.end(), {uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2]), 255});
            }
        return p;
    }
    static skin_rgb_t TexelOf(const image_t* image, int x, int y)
    {
        int w = 0, h = 0;
        const std::vector<uint8_t> px = GL_ReadTexturePixels(image->texnum, 4096, &w, &h);
        if (px.empty() || x >= w || y >= h) return {-1, -1, -1};
        const uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
        return {p[0], p[1], p[2]};
    }

    RefHost host;
};

void ExpectNearSkin(const skin_rgb_t& got, const skin_rgb_t& want, const std::string& what)
{
    for (int c = 0; c < 3; c++) EXPECT_NEAR(got[c], want[c], 2) << what << " channel " << c;
}

TEST_F(Skins, PartModelSkinNamesFindTheirFiles)
{
    for (const char* file : {"players/x/head_007p2.tga", "players/x/head_007.tga", "players/y/head_007.tga",
                             "models/actors/thug/head_020.tga", "models/actors/thug/legs_001.tga",
                             "models/actors/runt/head_001.tga", "models/actors/runt/body_001.tga"})
        WriteSkin(file, {10, 20, 30});
    struct Case {
        const char* model;
        const char* skin;
        const char* painskins;
        const char* want;   // null: no image
    } const cases[] = {
        {"players/x/head.mdx", "007p1", "1", "players/x/head_007p2.tga"},
        {"players/y/head.mdx", "007p1", "1", "players/y/head_007.tga"},   // no p2: the skin without its pain mark
        {"players/x/head.mdx", "007p1", "0", "players/x/head_007.tga"},
        {"players/x/head.mdx", "007p2", "2", "players/x/head_007p2.tga"},
        {"players/x/head.mdx", "007", "1", "players/x/head_007.tga"},
        {"models/actors/punk/bald_head.mdx", "020", "1", "models/actors/thug/head_020.tga"},
        {"models/actors/shorty/legs.mdx", "001", "1", "models/actors/thug/legs_001.tga"},
        {"models/actors/shorty/head.mdx", "001", "1", "models/actors/runt/head_001.tga"},
        {"models/actors/shorty/body.mdx", "001", "1", "models/actors/runt/body_001.tga"},
        {"players/x/head.mdx", "missing", "1", nullptr},
        // Other players name their skins: a name that could leave the folder finds nothing.
        {"players/x/head.mdx", "../x/head_007", "1", nullptr},
        {"players/x/head.mdx", "/etc/passwd", "1", nullptr},
        {"players/x/head.mdx", "c:007", "1", nullptr},
        {"players/x/head.mdx", "", "1", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.skin + " r_painskins " + c.painskins);
        host.SetCvar("r_painskins", c.painskins);
        rmodel_t model{};
        std::snprintf(model.name, sizeof model.name, "%s", c.model);
        const image_t* image = R_PlayerSkinImage(&model, c.skin);
        if (!c.want) {
            EXPECT_EQ(image, nullptr);
            continue;
        }
        ASSERT_NE(image, nullptr);
        EXPECT_STREQ(image->name, c.want);
    }
}

TEST_F(Skins, FirstSkinFillsSlotZeroAndTakesItsImageProperties)
{
    const float mins[3] = {-8, -8, 0}, maxs[3] = {8, 8, 16};
    WriteModel("players/x/body.mdx", Tool_MdxOneObject(Tool_Md2Box(mins, maxs, 1, "")));
    WriteSkin("players/x/body_001.tga", {90, 60, 30});
    WriteText("players/x/body_001.tga.props", "alpha = blend 0.5\nspecular = 1\n");
    StartRegistration();
    rmodel_t* model = host.exports.R_MapRegistrationModel("players/x/body.mdx");
    ASSERT_NE(model, nullptr) << host.Prints();
    ASSERT_NE(model->alias, nullptr);
    EXPECT_EQ(model->alias->num_skin_names, 0) << "a player part gets its skins from the engine";
    ASSERT_NE(model->alias->props, nullptr);
    ASSERT_GE(model->alias->props->material_count, 1);
    const propsmaterial_t& m = model->alias->props->materials[model->alias->runs[0].material_slot];
    EXPECT_EQ(m.alpha_mode, 0) << "nothing applied before the first skin";

    host.exports.R_ModelAddSkin(model, "001");
    ASSERT_NE(model->skins[0], nullptr);
    EXPECT_STREQ(model->skins[0]->name, "players/x/body_001.tga");
    EXPECT_EQ(m.alpha_mode, 3);
    EXPECT_FLOAT_EQ(m.alpha_value, 0.5f);
    EXPECT_EQ(m.specular, 1);
    EXPECT_NE(host.Prints().find("material"), std::string::npos);

    host.exports.R_ModelAddSkin(model, "missing");
    EXPECT_EQ(model->skins[1], r_notexture) << "a skin that finds nothing fills its slot with the fallback";
    host.exports.R_ModelAddSkin(model, "");
    EXPECT_EQ(model->skins[2], nullptr);
    host.exports.R_MapRegistrationEnd();
}

TEST_F(Skins, HandSkinSamplesTheBoxesOfTheBodyAndIsCached)
{
    const skin_rgb_t hand = {200, 150, 100}, sleeve = {40, 60, 200};
    const std::vector<uint8_t> tga = Tool_EncodeTga(TwoAreaSkin(hand, sleeve), 32, tga_kind_t::Plain);
    Write("players/plain/body_001.tga", tga);
    Write("players/bitch/body_001.tga", tga);
    char plain_name[64] = "players/plain/body_001.tga", bitch_name[64] = "players/bitch/body_001.tga";
    image_t* plain = GL_FindImage(plain_name, IK_MODEL_SKIN);
    image_t* bitch = GL_FindImage(bitch_name, IK_MODEL_SKIN);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(bitch, nullptr);

    // Without the reference hand the shading is flat: the hand columns show the hand box's
    // colour, the wrist columns the wrist box's.
    struct Case {
        image_t* skin;
        const char* text;
        skin_rgb_t hand_columns, wrist_columns;
    } const cases[] = {
        {plain, "male_thug", hand, sleeve},       // the male boxes: the hand at the bottom left
        {plain, "female_chick", sleeve, sleeve},  // the female boxes lie at the top
        {bitch, "male_thug", sleeve, sleeve},     // the skin's folder wins over the text
        {plain, nullptr, hand, sleeve},           // no model, no text: the male boxes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.skin->name) + " " + (c.text ? c.text : "(none)"));
        const image_t* painted = host.exports.R_HandSkinFor(nullptr, c.skin, c.text);
        ASSERT_NE(painted, nullptr);
        EXPECT_EQ(painted->width, 256);
        EXPECT_EQ(painted->height, 128);
        ExpectNearSkin(TexelOf(painted, 80, 64), c.hand_columns, "hand column");
        ExpectNearSkin(TexelOf(painted, 220, 64), c.wrist_columns, "wrist column");
    }

    EXPECT_EQ(host.exports.R_HandSkinFor(nullptr, nullptr, "male_thug"), nullptr);
    EXPECT_EQ(host.exports.R_HandSkinFor(nullptr, r_notexture, "male_thug"), nullptr);
    image_t* again = host.exports.R_HandSkinFor(nullptr, plain, "MALE_THUG");
    EXPECT_EQ(again, host.exports.R_HandSkinFor(nullptr, plain, "male_thug")) << "a hit ignores case";
    EXPECT_STREQ(again->name, "*handskin_0");
    // Four entries are in use; four more fill the cache, and the ninth distinct skin reuses slot 0.
    std::vector<image_t*> more;
    for (int i = 0; i < 5; i++) more.push_back(host.exports.R_HandSkinFor(nullptr, plain, ("skin" + std::to_string(i)).c_str()));
    EXPECT_STREQ(more[3]->name, "*handskin_7");
    EXPECT_STREQ(more[4]->name, "*handskin_0");
    EXPECT_NE(host.exports.R_HandSkinFor(nullptr, plain, "male_thug"), more[4]) << "the reused entry was repainted";
}

// A strip of four vertices where 0 and 1 share their position in every frame (a texture seam)
// with different normals, 2 stands still and 3 moves 0.4 units a frame.
md2_model_t SeamModel(int frames, int normal0, int normal1)
{
    md2_model_t m;
    m.num_xyz = 4;
    m.texcoords = {{0, 0}, {63, 0}, {63, 63}, {0, 63}};
    m.groups.push_back({false, 0, {{0, 0, 0}, {0, 1, 2}, {0.5f, 0, 3}}});
    m.groups.push_back({false, 0, {{1, 0, 1}, {1, 1, 2}, {0.5f, 1, 3}}});
    m.tris = {{0, 2, 3, 0, 1, 2}, {1, 2, 3, 0, 2, 3}};
    for (int f = 0; f < frames; f++) {
        md2_frame_t frame;
        frame.name = "walk" + std::to_string(f + 1);
        const uint8_t moving = static_cast<uint8_t>(std::lround(0.4 * f) % 256);
        frame.verts = {10, 10, 10, uint8_t(normal0), 10, 10, 10, uint8_t(normal1), 50, 50, 50, 0, moving, 30, 30, 0};
        m.frames.push_back(frame);
    }
    return m;
}

TEST_F(Skins, PlainFramesAreSmoothedAndSeamsShareOneNormal)
{
    // Two table normals some 60 degrees apart, and two pointing away from each other.
    const int near_a = 0;
    int near_b = 1, far_b = 1;
    for (int i = 1; i < NUM_VERTEX_NORMALS; i++) {
        const float* a = vertex_normals[0];
        const float d = a[0] * vertex_normals[i][0] + a[1] * vertex_normals[i][1] + a[2] * vertex_normals[i][2];
        if (d > 0.3f && d < 0.7f) near_b = i;
        if (d < -0.5f) far_b = i;
    }
    struct Case {
        const char* name;
        int frames, n0, n1;
        bool averaged;
    } const cases[] = {
        {"models/seam381.md2", 381, near_a, near_b, true},
        {"models/seam380.md2", 380, near_a, near_b, false},   // 380 frames are not enough
        {"models/apart.md2", 381, near_a, far_b, false},      // normals facing away stay apart
    };
    StartRegistration();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteModel(c.name, SeamModel(c.frames, c.n0, c.n1));
        rmodel_t* model = host.exports.R_MapRegistrationModel(c.name);
        ASSERT_NE(model, nullptr) << host.Prints();
        const aliasmodel_t* a = model->alias;
        ASSERT_NE(a, nullptr);
        ASSERT_TRUE(a->dewobbled);
        ASSERT_NE(a->positions, nullptr);
        ASSERT_NE(a->file_normals, nullptr);
        int equal = 0;
        for (int f = 0; f < a->num_frames; f++) {
            const uint8_t* v = a->verts + 4 * static_cast<size_t>(a->num_xyz) * f;
            equal += v[3] == v[7];
            EXPECT_EQ(a->file_normals[4 * f], c.n0) << "the file's normals are kept";
        }
        EXPECT_EQ(equal, c.averaged ? a->num_frames : 0);

        // The still vertex keeps its byte; no value leaves its byte by more than half a step;
        // the moving vertex's staircase becomes smoother.
        double rough_bytes = 0, rough_smooth = 0;
        for (int f = 0; f < a->num_frames; f++) {
            const uint8_t* v = a->verts + 4 * static_cast<size_t>(a->num_xyz) * f;
            const float* p = a->positions + 3 * static_cast<size_t>(a->num_xyz) * f;
            for (int k = 0; k < 3; k++) EXPECT_EQ(p[6 + k], v[8 + k]);
            for (int i = 0; i < 3 * a->num_xyz; i++) ASSERT_LE(std::fabs(p[i] - v[4 * (i / 3) + i % 3]), 0.5f);
            if (f >= 1 && f + 1 < a->num_frames) {
                const int b0 = a->verts[4 * (static_cast<size_t>(a->num_xyz) * (f - 1) + 3)];
                const int b1 = v[12];
                const int b2 = a->verts[4 * (static_cast<size_t>(a->num_xyz) * (f + 1) + 3)];
                rough_bytes += std::abs(b2 - 2 * b1 + b0);
                const float* p0 = a->positions + 3 * static_cast<size_t>(a->num_xyz) * (f - 1);
                const float* p2 = a->positions + 3 * static_cast<size_t>(a->num_xyz) * (f + 1);
                rough_smooth += std::fabs(p2[9] - 2 * p[9] + p0[9]);
            }
        }
        EXPECT_LT(rough_smooth, rough_bytes * 0.7) << "the staircase of the moving vertex is smoothed";
    }
    host.exports.R_MapRegistrationEnd();
}

// Every model of the sample game loads without a repair or a dropped group, and every skin a
// model names is written beside it.
TEST(SampleModels, LoadCleanAndFindTheirSkins)
{
    std::vector<pak_file_t> files = Tool_SampleModelFiles();
    for (pak_file_t& f : Tool_PropModelFiles()) files.push_back(std::move(f));
    for (pak_file_t& f : Tool_PlayerModelFiles({"male_thug", {"001"}, "", "", {}, {150, 110, 70}}))
        files.push_back(std::move(f));
    std::vector<std::string> names;
    for (const pak_file_t& f : files) names.push_back(f.name);
    int models = 0;
    for (const pak_file_t& f : files) {
        const std::string& n = f.name;
        if (n.size() < 4 || (n.compare(n.size() - 4, 4, ".md2") && n.compare(n.size() - 4, 4, ".mdx"))) continue;
        SCOPED_TRACE(n);
        EXPECT_EQ(std::count(names.begin(), names.end(), n), 1) << "written once";
        models++;
        rmload_t trial{};
        rmreject_t reject{};
        const aliasmodel_t* m = RM_Load(&trial, n.c_str(), reinterpret_cast<const uint8_t*>(f.data.data()), f.data.size(),
                                        false, &reject);
        ASSERT_NE(m, nullptr) << reject.message;
        EXPECT_EQ(m->warnings, 0);
        EXPECT_EQ(m->stats.dropped_groups, 0);
        EXPECT_GT(m->num_tris_drawn, 0);
        if (n.rfind("players/", 0) == 0) {
            EXPECT_GT(m->num_frames, 385) << "the crouched death ends on frame 385";
        }
        for (int i = 0; i < m->num_skin_names; i++)
            EXPECT_NE(std::find(names.begin(), names.end(), m->skin_names[i]), names.end()) << m->skin_names[i];
        RM_FreeAllocs(&trial);
    }
    for (int gib = 1; gib <= 5; gib++)
        EXPECT_NE(std::find(names.begin(), names.end(), "models/props/gibs/gib" + std::to_string(gib) + ".mdx"), names.end());
    EXPECT_GT(models, 20);
}

// The pbr materials of a replacement take their textures from the files the .props names,
// the placeholders without them, and count each problem that would draw them wrongly.
TEST_F(Skins, PbrMaterialsGetTheirTexturesOrPlaceholdersAndCountProblems)
{
    tool_rgba_t grey{4, 4, {}}, black{4, 4, {}};
    for (int i = 0; i < 16; i++) {
        grey.rgba.insert(grey.rgba.end(), {30, 120, 120, 255});
        black.rgba.insert(black.rgba.end(), {0, 0, 0, 255});
    }
    Write("models/r/mr.tga", Tool_EncodeTga(grey, 32, tga_kind_t::Plain));
    Write("models/r/black.tga", Tool_EncodeTga(black, 32, tga_kind_t::Plain));
    WriteSkin("models/r/colour.tga", {200, 100, 50});

    propsmaterial_t materials[3]{};
    materials[0].shading = 1;   // nothing named: the placeholders
    materials[1].shading = 1;   // every texture named, two of them unusable
    materials[1].skin_mode = 2;
    std::snprintf(materials[1].skin_path, sizeof materials[1].skin_path, "models/r/missing.tga");
    materials[1].mr_mode = 2;
    std::snprintf(materials[1].mr_path, sizeof materials[1].mr_path, "models/r/mr.tga");
    materials[1].env_mode = 2;
    std::snprintf(materials[1].env_path, sizeof materials[1].env_path, "models/r/black.tga");
    materials[2].shading = 1;
    materials[2].skin_mode = 2;
    std::snprintf(materials[2].skin_path, sizeof materials[2].skin_path, "models/r/colour.tga");
    props_model_t props;
    props.material_count = 3;
    props.materials = materials;
    aliasmodel_t alias{};
    alias.is_replacement = 1;
    alias.props = &props;
    rmodel_t model{};
    std::snprintf(model.name, sizeof model.name, "models/r/tris.md2");

    RM_ClearMaterialErrors();
    RM_LoadPbrImages(&model, &alias, nullptr, 0);
    props.materials = nullptr;   // the record is the test's, not the model's
    ASSERT_NE(materials[0].pbr_colour, nullptr);
    EXPECT_STREQ(materials[0].pbr_colour->name, "*pbr_white");
    EXPECT_EQ(materials[0].skin_image, materials[0].pbr_colour);
    ASSERT_NE(materials[0].pbr_mr, nullptr);
    EXPECT_STREQ(materials[0].pbr_mr->name, "*pbr_one");
    EXPECT_EQ(materials[0].pbr_env, nullptr);
    EXPECT_EQ(materials[1].pbr_colour, materials[0].pbr_colour) << "a skin that does not decode: the placeholder, made once";
    ASSERT_NE(materials[1].pbr_mr, nullptr);
    EXPECT_STREQ(materials[1].pbr_mr->name, "models/r/mr.tga");
    ASSERT_NE(materials[1].pbr_env, nullptr);
    ASSERT_NE(materials[2].pbr_colour, nullptr);
    EXPECT_STREQ(materials[2].pbr_colour->name, "models/r/colour.tga");
    EXPECT_EQ(RM_MaterialErrors(), 2) << "the missing skin and the black env";
    const std::string said = host.Prints();
    EXPECT_NE(said.find("skin models/r/missing.tga: "), std::string::npos) << said;
    EXPECT_NE(said.find("warning: mr texture models/r/mr.tga has G = B in every texel"), std::string::npos) << said;
    EXPECT_NE(said.find("env models/r/black.tga is black"), std::string::npos) << said;

    props.materials = materials;
    RM_LoadPbrImages(&model, &alias, nullptr, 0);
    props.materials = nullptr;
    EXPECT_EQ(RM_MaterialErrors(), 2) << "a second pass makes only what the first did not";
}

// An MD3 shader's TGA is checked before it is looked up: true colour of 24 or 32 bits only, and
// one stored top-down is drawn with a report.
TEST_F(Skins, ShaderImagesAreCheckedAsTheEngineReadsThem)
{
    tool_rgba_t pic{4, 4, {}};
    for (int i = 0; i < 16; i++) pic.rgba.insert(pic.rgba.end(), {50, 60, 70, 255});
    const std::vector<uint8_t> plain = Tool_EncodeTga(pic, 32, tga_kind_t::Plain);
    std::vector<uint8_t> top_down = plain, sixteen = plain, cut(plain.begin(), plain.begin() + 12);
    top_down[17] |= 0x20;
    sixteen[16] = 16;
    Write("models/m/plain.tga", plain);
    Write("models/m/top.tga", top_down);
    Write("models/m/sixteen.tga", sixteen);
    Write("models/m/cut.tga", cut);
    rmodel_t model{};
    std::snprintf(model.name, sizeof model.name, "models/m/tris.md3");
    struct Case {
        const char* shader;
        bool drawn;
        const char* said;   // null: nothing
    } const cases[] = {
        {"models/m/plain.tga", true, nullptr},
        {"models/m/top.tga", true, "is stored top-down (TGA image descriptor bit 5)"},
        {"models/m/sixteen.tga", false, "is a TGA the engine does not read (true colour, 24 or 32 bit, only)"},
        {"models/m/cut.tga", false, "is a TGA the engine does not read"},
        {"models/m/none.tga", false, "shader models/m/none.tga: no such image (the engine's skin is drawn)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shader);
        host.prints.clear();
        EXPECT_EQ(RM_LoadShaderImage(&model, c.shader, IK_MODEL_SKIN) != nullptr, c.drawn);
        if (c.said)
            EXPECT_NE(host.Prints().find(c.said), std::string::npos) << host.Prints();
        else
            EXPECT_EQ(host.Prints().find("Mod_ForName"), std::string::npos) << host.Prints();
    }
}

// Without a known skin or vertex count, the hand is measured on the model: the texture area of
// the vertices farthest to the side; a model narrower than 6 units gives none.
TEST_F(Skins, HandBoxesAreMeasuredOnTheModelsWidestVertices)
{
    const float wide_mins[3] = {-4, -16, 0}, wide_maxs[3] = {4, 16, 8};
    const float thin_mins[3] = {-4, -2, 0}, thin_maxs[3] = {4, 2, 8};
    WriteModel("models/wide.md2", Tool_Md2Box(wide_mins, wide_maxs, 1, ""));
    WriteModel("models/thin.md2", Tool_Md2Box(thin_mins, thin_maxs, 1, ""));
    StartRegistration();
    const rmodel_t* wide = host.exports.R_MapRegistrationModel("models/wide.md2");
    const rmodel_t* thin = host.exports.R_MapRegistrationModel("models/thin.md2");
    host.exports.R_MapRegistrationEnd();
    ASSERT_NE(wide, nullptr);
    ASSERT_NE(thin, nullptr);
    hand_boxes_t boxes{};
    ASSERT_TRUE(R_FindHandBoxes(wide, &boxes));
    // Every corner lies at the full width, so the hand spans the faces' whole texture and the
    // wrist, without vertices of its own, takes the hand's box.
    for (const float* range : {boxes.hand_s, boxes.hand_t, boxes.wrist_s, boxes.wrist_t}) {
        EXPECT_FLOAT_EQ(range[0], 0);
        EXPECT_FLOAT_EQ(range[1], 1);
    }
    EXPECT_FALSE(R_FindHandBoxes(thin, &boxes));
    EXPECT_FALSE(R_FindHandBoxes(nullptr, &boxes));
}

// Images embedded in a replacement: identical bytes with the same sampler share one upload,
// another sampler makes another; a normal map that is none and bytes that do not decode are
// counted problems.
TEST_F(Skins, EmbeddedPbrImagesShareUploadsAndAreChecked)
{
    tool_rgba_t colour{4, 4, {}}, grey{4, 4, {}};
    for (int i = 0; i < 16; i++) {
        colour.rgba.insert(colour.rgba.end(), {200, 100, 50, 255});
        grey.rgba.insert(grey.rgba.end(), {128, 128, 128, 255});
    }
    const std::vector<uint8_t> png = Tool_EncodePng(colour, 4), height_map = Tool_EncodePng(grey, 3);
    const std::vector<uint8_t> junk = {1, 2, 3, 4, 5, 6, 7, 8};
    const pbr_sampler_t repeat{GL_REPEAT, GL_REPEAT, 0, 0}, clamp{GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, 0, 0};
    RM_ClearMaterialErrors();
    const image_t* first = RM_LoadPbrEmbedded("models/r/tris.glb", "coat", 0, png.data(), png.size(), 1, repeat);
    ASSERT_NE(first, nullptr) << host.Prints();
    EXPECT_EQ(std::string(first->name).rfind("*pbrc_", 0), 0u) << first->name;
    EXPECT_EQ(RM_LoadPbrEmbedded("models/r/tris.glb", "sleeve", 0, png.data(), png.size(), 1, repeat), first);
    EXPECT_NE(host.Prints().find("material 'sleeve' shares an upload of the same image (4x4)"), std::string::npos)
        << host.Prints();
    const image_t* clamped = RM_LoadPbrEmbedded("models/r/tris.glb", "", 0, png.data(), png.size(), 1, clamp);
    ASSERT_NE(clamped, nullptr);
    EXPECT_NE(clamped, first) << "another sampler is another upload";
    EXPECT_EQ(RM_MaterialErrors(), 0);

    EXPECT_EQ(RM_LoadPbrEmbedded("models/r/tris.glb", "bumps", 3, height_map.data(), height_map.size(), 2, repeat), nullptr);
    EXPECT_NE(host.Prints().find("material 'bumps': normalTexture: every texel is grey"), std::string::npos)
        << host.Prints();
    EXPECT_EQ(RM_LoadPbrEmbedded("models/r/tris.glb", "", 0, junk.data(), junk.size(), 1, repeat), nullptr);
    EXPECT_NE(host.Prints().find("material '(unnamed)': an image does not decode: "), std::string::npos) << host.Prints();
    EXPECT_EQ(RM_MaterialErrors(), 2);
}

// An MD3 with no MD2 beside it draws its shader image; one beside an MD2 that names a skin draws
// that skin and says why its shader image is not drawn, until the model's .props asks for it.
TEST_F(Skins, Md3ShaderImagesBecomeTheirMaterialsSkins)
{
    WriteSkin("models/m/red.tga", {200, 20, 20});
    WriteSkin("models/m/skin.tga", {20, 20, 200});
    const float mins[3] = {-16, -16, 0}, maxs[3] = {16, 16, 32};
    const std::string md3 = Tool_Md3Bytes(Tool_Md3Box(mins, maxs, 1, {0, 0, 0}, "box", "models/m/red.tga"));
    for (const char* name : {"models/m/solo.md3", "models/m/pair.md3", "models/m/own.md3"})
        Write(name, std::vector<uint8_t>(md3.begin(), md3.end()));
    WriteModel("models/m/pair.md2", Tool_Md2Box(mins, maxs, 1, "models/m/skin.tga"));
    WriteModel("models/m/own.md2", Tool_Md2Box(mins, maxs, 1, "models/m/skin.tga"));
    WriteText("models/m/own.md2.props", "material red:\nskin = embedded\n");
    StartRegistration();
    const struct Case {
        const char* model;
        bool shader_drawn;
        const char* said;   // null: no word of the shader image
    } cases[] = {
        {"models/m/solo.md2", true, nullptr},
        {"models/m/pair.md2", false,
         "Mod_ForName: models/m/pair.md2: its MD3 shader image models/m/red.tga is not drawn: the original names a skin, "
         "which is (write `skin = embedded` in models/m/pair.md2.props to draw the MD3's own)\n"},
        {"models/m/own.md2", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        host.prints.clear();
        const rmodel_t* model = host.exports.R_MapRegistrationModel(c.model);
        ASSERT_NE(model, nullptr) << host.Prints();
        const aliasmodel_t* a = model->alias;
        ASSERT_TRUE(a && a->is_md3 && a->props) << host.Prints();
        ASSERT_EQ(a->num_src_materials, 1);
        const srcmaterial_t& src = a->src_materials[0];
        EXPECT_STREQ(src.name, "red");
        EXPECT_STREQ(src.shader_image, "models/m/red.tga");
        ASSERT_EQ(a->num_runs, 1);
        const propsmaterial_t& m = a->props->materials[a->runs[0].material_slot];
        EXPECT_STREQ(m.name, "red");
        if (c.shader_drawn) {
            ASSERT_NE(src.base_image, nullptr) << host.Prints();
            EXPECT_STREQ(src.base_image->name, "models/m/red.tga");
            EXPECT_EQ(m.skin_image, src.base_image);
        } else {
            EXPECT_EQ(src.base_image, nullptr);
            EXPECT_EQ(m.skin_mode, 0);
        }
        const std::string said = host.Prints();
        if (c.said)
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
        else
            EXPECT_EQ(said.find("shader image"), std::string::npos) << said;
    }
    host.exports.R_MapRegistrationEnd();
}

// A glTF material's base colour: its image tinted by the factor in sRGB, or without an image a
// small picture of the factor; the metallic-roughness map of a specular material; the image bytes
// found inside the file, in loaded data or in a file beside it.
TEST_F(Skins, GltfSourceMaterialsTintTheirImagesBySrgbFactors)
{
    const struct {
        float linear, srgb;
    } conversions[] = {{0.5f, 0.73536f}, {0.002f, 0.02584f}, {0, 0}, {-1, 0}, {1, 1}};
    for (const auto& c : conversions) EXPECT_NEAR(RM_LinearToSrgb(c.linear), c.srgb, 5e-6) << c.linear;

    // The image tinted by 0.5 (0.73536 in sRGB) reads as the image of the tinted bytes would.
    tool_rgba_t grey{4, 4, {}}, tinted{4, 4, {}};
    for (int i = 0; i < 16; i++) {
        grey.rgba.insert(grey.rgba.end(), {60, 60, 60, 255});
        tinted.rgba.insert(tinted.rgba.end(), {44, 44, 44, 255});
    }
    const std::vector<uint8_t> png = Tool_EncodePng(grey, 4), tinted_png = Tool_EncodePng(tinted, 4);
    std::vector<uint8_t> file(16, 0);   // the image lies inside the replacement's bytes at 16
    file.insert(file.end(), png.begin(), png.end());
    Write("models/g/mr.png", png);

    srcmaterial_t src[2];
    for (srcmaterial_t& s : src) RM_SrcMaterialDefaults(&s);
    std::snprintf(src[0].name, sizeof src[0].name, "red");
    src[0].base_colour[1] = src[0].base_colour[2] = 0;   // (1, 0, 0, 1), no texture
    src[0].metallic = 1;
    std::snprintf(src[0].slots[SRC_SLOT_MR].file, sizeof src[0].slots[SRC_SLOT_MR].file, "models/g/mr.png");
    std::snprintf(src[1].name, sizeof src[1].name, "half");
    src[1].base_colour[0] = src[1].base_colour[1] = src[1].base_colour[2] = 0.5f;
    src[1].slots[SRC_SLOT_COLOUR].offset = 16;
    src[1].slots[SRC_SLOT_COLOUR].length = static_cast<int64_t>(png.size());
    rmrun_t runs[2]{};
    runs[0].source_material = 1;
    runs[1].source_material = 2;
    aliasmodel_t alias{};
    alias.is_replacement = 1;
    alias.num_src_materials = 2;
    alias.src_materials = src;
    alias.num_runs = 2;
    alias.runs = runs;
    props_model_t* props = new props_model_t();
    props->replacement = RMR_GLTF;
    props_source_material_t sources[2] = {RM_PropsSourceOf(src[0]), RM_PropsSourceOf(src[1])};
    int keys[2] = {1, 2}, slots[2] = {};
    props->source_count = 2;
    props->sources = sources;
    props->run_count = 2;
    props->run_keys = keys;
    props->run_slots = slots;
    RM_PropsResolve(props, "models/g/tris.md2", RM_PROPS_NO_FILE);
    runs[0].material_slot = slots[0];
    runs[1].material_slot = slots[1];
    props->sources = nullptr;
    props->run_keys = nullptr;
    props->run_slots = nullptr;
    alias.props = props;
    rmodel_t model{};
    std::snprintf(model.name, sizeof model.name, "models/g/tris.md2");
    model.kind = MOD_ALIAS;
    model.alias = &alias;

    RM_LoadMaterials(&model, &alias, file.data(), file.size());
    ASSERT_NE(src[0].base_image, nullptr) << host.Prints();
    EXPECT_EQ(std::string(src[0].base_image->name).rfind("*glb", 0), 0u) << src[0].base_image->name;
    EXPECT_EQ(src[0].base_image->width, 4);
    ExpectNearSkin(TexelOf(src[0].base_image, 1, 1), {255, 0, 0}, "factor only");
    ASSERT_NE(src[1].base_image, nullptr) << host.Prints();
    const image_t* reference = GL_LoadEmbeddedTinted("tinted by hand", tinted_png.data(), tinted_png.size(), {});
    ASSERT_NE(reference, nullptr);
    ExpectNearSkin(TexelOf(src[1].base_image, 2, 2), TexelOf(reference, 2, 2), "image times the sRGB factor");
    ASSERT_NE(src[0].mr_image, nullptr) << "a specular material's metallic-roughness file";
    EXPECT_EQ(std::string(src[0].mr_image->name).rfind("*glbmr", 0), 0u);
    EXPECT_EQ(src[1].mr_image, nullptr) << "no source, no map";
    EXPECT_EQ(props->materials[slots[0]].skin_image, src[0].base_image);
    EXPECT_EQ(props->materials[slots[1]].skin_image, src[1].base_image);
    RM_AliasRelease(&alias);

    // Where a slot's bytes come from: inside the file (only a range that lies inside it), the
    // loaded data, or the file, which is the caller's to free.
    const uint8_t data[3] = {7, 8, 9};
    srcmaterial_t where;
    RM_SrcMaterialDefaults(&where);
    where.slots[SRC_SLOT_NORMAL].data = data;
    where.slots[SRC_SLOT_NORMAL].data_length = 3;
    std::snprintf(where.slots[SRC_SLOT_EMISSIVE].file, sizeof where.slots[SRC_SLOT_EMISSIVE].file, "models/g/gone.png");
    const int64_t size = static_cast<int64_t>(file.size());
    const struct {
        int slot;
        int64_t offset, length;
        size_t got;         // 0: nothing
        bool allocated;
    } sources_cases[] = {
        {SRC_SLOT_COLOUR, 16, size - 16, png.size(), false},
        {SRC_SLOT_COLOUR, 16, size - 15, 0, false},
        {SRC_SLOT_COLOUR, size + 1, 1, 0, false},
        {SRC_SLOT_NORMAL, -1, 0, 3, false},
        {SRC_SLOT_MR, -1, 0, 0, false},
        {SRC_SLOT_EMISSIVE, -1, 0, 0, false},
    };
    for (const auto& c : sources_cases) {
        SCOPED_TRACE(std::to_string(c.slot) + " at " + std::to_string(c.offset));
        size_t got = 99;
        void* allocation = reinterpret_cast<void*>(1);
        const uint8_t* b = RM_ImageSourceBytes(&where, c.slot, c.offset, c.length, file.data(), file.size(), &got, &allocation);
        EXPECT_EQ(got, c.got);
        EXPECT_EQ(b != nullptr, c.got != 0);
        EXPECT_EQ(allocation != nullptr, c.allocated);
    }
    EXPECT_NE(host.Prints().find("Mod_ForName: models/g/gone.png can no longer be read\n"), std::string::npos);
    std::snprintf(where.slots[SRC_SLOT_EMISSIVE].file, sizeof where.slots[SRC_SLOT_EMISSIVE].file, "models/g/mr.png");
    size_t got = 0;
    void* allocation = nullptr;
    const uint8_t* read = RM_ImageSourceBytes(&where, SRC_SLOT_EMISSIVE, -1, 0, nullptr, 0, &got, &allocation);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(got, png.size());
    EXPECT_EQ(read, allocation);
    ri.Z_Free(allocation);
}

// A replacement that cannot be built leaves its MD2/MDX in use with a report; one that stands
// alone (asked for by its own name, or beside a missing MD2/MDX) ends the map load instead.
TEST_F(Skins, RefusedReplacementsFallBackOrEndTheLoad)
{
    const float mins[3] = {-8, -8, 0}, maxs[3] = {8, 8, 16};
    const std::vector<uint8_t> junk = {'j', 'u', 'n', 'k', 0, 1, 2, 3};
    WriteModel("models/c/beside_glb.md2", Tool_Md2Box(mins, maxs, 1, ""));
    Write("models/c/beside_glb.glb", junk);
    WriteModel("models/c/beside_md3.md2", Tool_Md2Box(mins, maxs, 1, ""));
    Write("models/c/beside_md3.md3", {'I', 'D', 'P', '3', 99, 0, 0, 0});
    Write("models/c/alone.glb", junk);
    Write("models/c/alone_md3.md3", {'I', 'D', 'P', '3', 99, 0, 0, 0});
    StartRegistration();
    const struct Case {
        const char* model;
        const char* said;   // the report, or the drop error's start when `drops`
        bool drops;
    } cases[] = {
        {"models/c/beside_glb.md2", "Mod_ForName: replacement for models/c/beside_glb.md2 rejected: ", false},
        {"models/c/beside_md3.md2", "Mod_ForName: replacement for models/c/beside_md3.md2 rejected: ", false},
        {"models/c/alone.glb", "Mod_ForName: glTF-only model models/c/alone.glb rejected: ", true},
        {"models/c/alone_md3.md2", "Mod_ForName: MD3-only model models/c/alone_md3.md2 rejected: ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        host.prints.clear();
        if (c.drops) {
            try {
                host.exports.R_MapRegistrationModel(c.model);
                ADD_FAILURE() << "no drop error";
            } catch (const RefHostError& error) {
                EXPECT_EQ(std::string(error.what()).rfind(c.said, 0), 0u) << error.what();
            }
            continue;
        }
        const rmodel_t* model = host.exports.R_MapRegistrationModel(c.model);
        ASSERT_TRUE(model && model->alias) << host.Prints();
        EXPECT_EQ(model->alias->is_replacement, 0) << "the original is drawn";
        EXPECT_NE(host.Prints().find(c.said), std::string::npos) << host.Prints();
        EXPECT_NE(host.Prints().find("(using the original)\n"), std::string::npos) << host.Prints();
    }
    host.exports.R_MapRegistrationEnd();
}

// A pbr material of a glTF replacement takes its textures from its source material's slots: the
// base colour and metallic-roughness inside the file, occlusion sharing the metallic-roughness
// image; each is made once.
TEST_F(Skins, PbrMaterialsTakeTheirSourceSlotsImages)
{
    tool_rgba_t colour{4, 4, {}}, mr{4, 4, {}};
    for (int i = 0; i < 16; i++) {
        colour.rgba.insert(colour.rgba.end(), {200, 100, 50, 255});
        mr.rgba.insert(mr.rgba.end(), {0, 150, 30, 255});
    }
    const std::vector<uint8_t> colour_png = Tool_EncodePng(colour, 4), mr_png = Tool_EncodePng(mr, 4);
    std::vector<uint8_t> file(8, 0);
    file.insert(file.end(), colour_png.begin(), colour_png.end());
    file.insert(file.end(), mr_png.begin(), mr_png.end());

    srcmaterial_t src;
    RM_SrcMaterialDefaults(&src);
    std::snprintf(src.name, sizeof src.name, "coat");
    src.slots[SRC_SLOT_COLOUR].offset = 8;
    src.slots[SRC_SLOT_COLOUR].length = static_cast<int64_t>(colour_png.size());
    src.slots[SRC_SLOT_MR].offset = 8 + static_cast<int64_t>(colour_png.size());
    src.slots[SRC_SLOT_MR].length = static_cast<int64_t>(mr_png.size());
    src.occlusion_shares_mr = 1;
    propsmaterial_t materials[2]{};
    materials[1].shading = 1;
    materials[1].mr_mode = 1;
    props_model_t props;
    props.material_count = 2;
    props.materials = materials;
    aliasmodel_t alias{};
    alias.is_replacement = 1;
    alias.num_src_materials = 1;
    alias.src_materials = &src;
    alias.props = &props;
    rmodel_t model{};
    std::snprintf(model.name, sizeof model.name, "models/p/coat.mdx");

    RM_ClearMaterialErrors();
    RM_LoadPbrImages(&model, &alias, file.data(), file.size());
    props.materials = nullptr;   // the record is the test's
    const image_t* base = src.slots[SRC_SLOT_COLOUR].pbr_image;
    const image_t* rough = src.slots[SRC_SLOT_MR].pbr_image;
    ASSERT_NE(base, nullptr) << host.Prints();
    ASSERT_NE(rough, nullptr) << host.Prints();
    EXPECT_EQ(std::string(base->name).rfind("*pbrc_", 0), 0u) << base->name;
    EXPECT_EQ(materials[1].pbr_colour, base);
    EXPECT_EQ(materials[1].skin_image, base);
    EXPECT_EQ(materials[1].pbr_mr, rough);
    EXPECT_EQ(src.slots[SRC_SLOT_OCCLUSION].pbr_image, rough) << "occlusion shares the metallic-roughness image";
    EXPECT_EQ(src.slots[SRC_SLOT_NORMAL].pbr_image, nullptr) << "no normal map in the file";
    EXPECT_EQ(RM_MaterialErrors(), 0) << host.Prints();

    // Bytes that do not decode are a counted problem, said against the model's .glb.
    src.slots[SRC_SLOT_COLOUR].pbr_image = nullptr;
    src.slots[SRC_SLOT_COLOUR].offset = 0;
    src.slots[SRC_SLOT_COLOUR].length = 8;
    materials[1].pbr_loaded = 0;
    props.materials = materials;
    RM_LoadPbrImages(&model, &alias, file.data(), file.size());
    props.materials = nullptr;
    EXPECT_EQ(RM_MaterialErrors(), 1);
    EXPECT_STREQ(materials[1].pbr_colour->name, "*pbr_white");
    EXPECT_NE(host.Prints().find("models/p/coat.glb"), std::string::npos) << host.Prints();
    EXPECT_NE(host.Prints().find("material 'coat': an image does not decode"), std::string::npos) << host.Prints();
}

// A glTF material that asks for pbr shading keeps it while r_pbr is on and the programs exist;
// otherwise it is drawn with retail shading and the note says why.
TEST_F(Skins, PbrShadingFollowsTheCvarAndThePrograms)
{
    srcmaterial_t src;
    RM_SrcMaterialDefaults(&src);
    std::snprintf(src.name, sizeof src.name, "coat");
    src.shading = 1;
    rmrun_t run{};
    run.source_material = 1;
    aliasmodel_t alias{};
    alias.is_replacement = 1;
    alias.num_src_materials = 1;
    alias.src_materials = &src;
    alias.num_runs = 1;
    alias.runs = &run;
    rmodel_t model{};
    std::snprintf(model.name, sizeof model.name, "models/p/coat.mdx");
    for (const char* cvar : {"1", "0"}) {
        SCOPED_TRACE(std::string("r_pbr ") + cvar);
        host.SetCvar("r_pbr", cvar);
        host.prints.clear();
        RM_ResolveModelProperties(&model, &alias);
        ASSERT_NE(alias.props, nullptr);
        ASSERT_EQ(run.material_slot, 1) << "the run draws with its source material";
        const bool pbr = cvar[0] == '1' && gl_layer.pbr;
        EXPECT_EQ(alias.props->materials[1].shading, pbr ? 1 : 0);
        const std::string note = std::string("Mod_ForName: models/p/coat.mdx: its pbr materials are drawn with retail shading (") +
                                 (gl_layer.pbr ? "r_pbr 0" : gl_layer.pbr_reason) + ")\n";
        EXPECT_EQ(host.Prints().find(note) != std::string::npos, !pbr) << host.Prints();
        RM_AliasRelease(&alias);
    }
    host.SetCvar("r_pbr", "1");
}

}  // namespace
