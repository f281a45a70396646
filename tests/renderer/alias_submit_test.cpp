// The submission of alias draws read back from the window: batches of equal runs, hidden objects,
// the skin images of materials and objects, the alpha test of mask materials, double-sided glTF
// materials, the highlight of a specular material, a pbr material chosen by the draw, the object
// skins' pain variants and the r_showbbox object boxes; the warm-up, the GL error reports and the
// linear colour of material factors.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "renderer/models/gltf/gltf_srcmaterial.h"
#include "renderer/instr/r_instr.h"
#include "renderer/gl/glimp.h"
#include "renderer/r_cvars.h"
#include "renderer/image/r_image.h"
#include "renderer/image/r_image_table.h"
#include "renderer/mesh/r_mesh.h"
#include "renderer/models/r_model.h"
#include "renderer/props/r_props_model.h"
#include "shared/vertex_normals.h"
#include "tests/renderer/alias_state.h"
#include "tests/renderer/gl_context.h"
#include "tools/lib/md2_writer.h"
#include "tools/lib/pic_writer.h"
#include "tools/lib/wall_pics.h"

namespace {

using submit_rgb_t = std::array<int, 3>;
constexpr int kSubmitWidth = 320, kSubmitHeight = 240;
const float kBoxMins[3] = {-16, -16, 0}, kBoxMaxs[3] = {16, 16, 32};
const submit_rgb_t kSkin = {100, 50, 24}, kOther = {20, 140, 60};

class AliasSubmit : public ::testing::Test {
protected:
    void SetUp() override
    {
        BindObjects(host);
        host.UseSmallWindow();
        host.SetCvar("intensity", "1");
        ASSERT_EQ(host.Init(), 1) << host.Prints();
        WriteFlat("models/skin.tga", kSkin);
        WriteFlat("models/other.tga", kOther);
        host.exports.R_MapRegistrationStart("");
    }
    void TearDown() override { host.Shutdown(); }
    void Write(const std::string& path, const std::vector<uint8_t>& bytes)
    {
        ASSERT_TRUE(host.WriteGameFile(path, bytes));
    }
    void WriteFlat(const std::string& path, const submit_rgb_t& c, uint8_t alpha = 255)
    {
        tool_rgba_t p{8, 8, {}};
        for (int i = 0; i < 64; i++)
            p.rgba.insert(p.rgba.end(),
                          {static_cast<uint8_t>(c[0]), static_cast<uint8_t>(c[1]), static_cast<uint8_t>(c[2]), alpha});
        Write(path, Tool_EncodeTga(p, 32, tga_kind_t::Plain));
    }
    rmodel_t* Load(const std::string& name, const md2_model_t& m, const std::string& props = "")
    {
        const std::string bytes = Tool_Md2Bytes(m);
        Write(name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
        if (!props.empty()) Write(name + ".props", std::vector<uint8_t>(props.begin(), props.end()));
        rmodel_t* model = host.exports.R_MapRegistrationModel(name.c_str());
        EXPECT_NE(model, nullptr) << host.Prints();
        return model;
    }
    // The box as an MDX whose six faces alternate between objects 0 and 1 (x-min, y-min and z-min
    // faces are object 0), with the two skins.
    rmodel_t* AlternatingParts(const std::string& name = "models/parts.mdx", const std::string& props = "")
    {
        md2_model_t m = Tool_Md2Box(kBoxMins, kBoxMaxs, 2, "models/skin.tga");
        m.skins.push_back("models/other.tga");
        m.mdx = true;
        m.texcoords.clear();
        m.num_objects = 2;
        m.vertex_objects.assign(8, 3);
        for (size_t g = 0; g < m.groups.size(); g++) m.groups[g].object = static_cast<int32_t>(g % 2);
        m.bbox.assign(2 * 2 * 6, 0);
        return Load(name, m, props);
    }
    render_entity_t Entity(rmodel_t* model)
    {
        render_entity_t e{};
        e.model = model;
        e.flags = RENDER_FULL_BRIGHT;
        e.flags2 = RENDER2_NO_SHADOW;
        return e;
    }
    // Draws the entities with no world from `eye`, looking along the yaw (degrees).
    void Draw(std::vector<render_entity_t> entities, std::array<float, 3> eye, float yaw = 0)
    {
        host.exports.R_BeginFrame(0);
        std::vector<dlight_t> lights;
        refdef_t view = HostView(kSubmitWidth, kSubmitHeight, eye, {0, yaw, 0}, styles, lights, entities);
        view.rdflags = VIEW_MODEL_ONLY;
        host.exports.R_RenderRefdef(&view);
    }
    submit_rgb_t Centre()
    {
        uint8_t p[4] = {};
        gl.glReadPixels(kSubmitWidth / 2, glimp.height - 1 - kSubmitHeight / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2]};
    }
    // Submits the model's runs from a prepared draw state, its top face seen straight from above.
    void SubmitFromAbove(rmodel_t* model, alias_draw_state_t* s, bool specular_allowed, bool culling = false)
    {
        host.exports.R_BeginFrame(0);
        LookDownOnModels(kSubmitWidth, kSubmitHeight, culling);
        RM_BindSkin(model->skins[0]);
        render_entity_t e = Entity(model);
        R_SubmitAliasDraw(model, &e, s, false, false, 0, true, specular_allowed);
    }
    RefHost host;
    lightstyle_t styles[256] = {};
};

void ExpectNear(const submit_rgb_t& got, const submit_rgb_t& want, const std::string& what)
{
    for (int c = 0; c < 3; c++) EXPECT_NEAR(got[c], want[c], 2) << what << " channel " << c;
}

submit_rgb_t Scaled(const submit_rgb_t& c, float f)
{
    return {static_cast<int>(c[0] * f + 0.5f), static_cast<int>(c[1] * f + 0.5f), static_cast<int>(c[2] * f + 0.5f)};
}

TEST_F(AliasSubmit, EqualNeighboursMergeAndHiddenObjectsSplitTheBatch)
{
    rmodel_t* parts = AlternatingParts();
    ASSERT_NE(parts, nullptr);
    ASSERT_EQ(parts->alias->num_runs, 6);
    ASSERT_NE(parts->skins[1], nullptr);
    struct Case {
        int skins[2];
        int mask;
        int draws;
    } const cases[] = {
        {{0, 1}, 0, 6},   // every run changes skin
        {{1, 1}, 0, 1},   // one skin: one batch
        {{0, 0}, 2, 3},   // object 1 hidden: three batches around it
        {{0, 1}, 1, 3},
        {{0, 0}, 3, 0},
    };
    for (const Case& c : cases) {
        render_entity_t e = Entity(parts);
        e.has_parts = 1;
        e.object_skins[0] = static_cast<byte>(c.skins[0]);
        e.object_skins[1] = static_cast<byte>(c.skins[1]);
        e.object_mask = static_cast<byte>(c.mask);
        const int before = rmg_totals.draw_calls;
        Draw({e}, {-100, 0, 16});
        EXPECT_EQ(rmg_totals.draw_calls - before, c.draws) << "skins " << c.skins[0] << c.skins[1] << " mask " << c.mask;
        if (c.mask == 0) ExpectNear(Centre(), c.skins[0] ? kOther : kSkin, "the x-min face is object 0");
    }
}

// A material's "skin N" image answers the object's skin number with per-object skins, else the
// entity's skin number, and nothing when the entity brings its own image.
TEST_F(AliasSubmit, SkinNumberOverridesFollowTheObjectOrTheEntity)
{
    WriteFlat("models/red.tga", {200, 0, 0});
    WriteFlat("models/green.tga", {0, 200, 0});
    md2_model_t m = Tool_Md2Box(kBoxMins, kBoxMaxs, 1, "models/skin.tga");
    m.skins.push_back("models/other.tga");
    m.skins.push_back("models/other.tga");
    m.mdx = true;
    m.texcoords.clear();
    m.num_objects = 1;
    m.vertex_objects.assign(8, 1);
    m.bbox.assign(6, 0);
    rmodel_t* model = Load("models/over.mdx", m, "material 0:\nskin 2 = models/red.tga\nskin 0 = models/green.tga\n");
    ASSERT_NE(model, nullptr);
    struct Case {
        const char* what;
        bool parts;
        int object_skin, skinnum;
        bool own_image;
        submit_rgb_t want;
    } const cases[] = {
        {"object skin 2", true, 2, 0, false, {200, 0, 0}},
        {"object skin 1", true, 1, 2, false, kOther},
        {"object skin 65 counts as 0", true, 65, 2, false, {0, 200, 0}},
        {"entity skin 2", false, 0, 2, false, {200, 0, 0}},
        {"entity skin 70 counts as 0", false, 0, 70, false, {0, 200, 0}},
        {"the entity's own image", false, 0, 2, true, kOther},
    };
    for (const Case& c : cases) {
        render_entity_t e = Entity(model);
        e.has_parts = c.parts;
        e.object_skins[0] = static_cast<byte>(c.object_skin);
        e.skinnum = c.skinnum;
        if (c.own_image) e.skin = host.exports.R_FindSkin("models/other.tga");
        Draw({e}, {-100, 0, 16});
        ExpectNear(Centre(), c.want, c.what);
    }
}

// Object 0's material brings its own skin file; the runs of object 1 after it draw the entity's
// skin again.
TEST_F(AliasSubmit, RunsWithoutAnImageOfTheirOwnBindTheEntitySkinAgain)
{
    WriteFlat("models/red.tga", {200, 0, 0});
    rmodel_t* model = AlternatingParts("models/painted.mdx", "material 0:\nskin = models/red.tga\n");
    ASSERT_NE(model, nullptr);
    struct Case {
        float x, yaw;
        submit_rgb_t want;
    } const cases[] = {{-100, 0, {200, 0, 0}}, {100, 180, kSkin}};
    for (const Case& c : cases) {
        Draw({Entity(model)}, {c.x, 0, 16}, c.yaw);
        ExpectNear(Centre(), c.want, c.yaw ? "object 1, x-max face" : "object 0, x-min face");
    }
}

// A mask material of alpha value 0.5 keeps texels of alpha 0.55 and drops those of 0.45, and
// leaves the alpha test as every other draw expects it.
TEST_F(AliasSubmit, MaskMaterialTestsAlphaAtItsValueThenRestoresTheDefault)
{
    struct Case {
        uint8_t alpha;
        bool shown;
    } const cases[] = {{140, true}, {115, false}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string skin = "models/mask" + std::to_string(n) + ".tga";
        WriteFlat(skin, kSkin, c.alpha);
        rmodel_t* model = Load("models/mask" + std::to_string(n++) + ".md2", Tool_Md2Box(kBoxMins, kBoxMaxs, 1, skin),
                               "alpha = mask 0.5\n");
        ASSERT_NE(model, nullptr);
        const float* up = vertex_normals[0];
        alias_draw_state_t s = FlatDrawState(model->alias, up, up, 1);
        gl.glEnable(GL_ALPHA_TEST);
        gl.glAlphaFunc(GL_LESS, 0.1f);
        SubmitFromAbove(model, &s, false);
        GLint function = 0;
        GLfloat reference = 0;
        gl.glGetIntegerv(GL_ALPHA_TEST_FUNC, &function);
        gl.glGetFloatv(GL_ALPHA_TEST_REF, &reference);
        EXPECT_FALSE(gl.glIsEnabled(GL_ALPHA_TEST));
        EXPECT_EQ(function, GL_GREATER);
        EXPECT_NEAR(reference, 0.666f, 1e-3f);
        ExpectNear(Centre(), c.shown ? Scaled(kSkin, 0.5f) : submit_rgb_t{0, 0, 0}, "alpha " + std::to_string(c.alpha));
    }
}

// From inside the box: the faces of object 1 carry a double-sided glowing glTF material and show
// their inner side; the faces of object 0 stay single-sided, culled, also after a double-sided
// batch; and culling is as it was after the draw.
TEST_F(AliasSubmit, DoubleSidedMaterialDrawsBothSidesOfItsBatchOnly)
{
    rmodel_t* parts = AlternatingParts();
    ASSERT_NE(parts, nullptr);
    aliasmodel_t* a = parts->alias;
    srcmaterial_t glow;
    RM_SrcMaterialDefaults(&glow);
    glow.emissive[0] = 0.2f;
    glow.emissive[1] = 0.4f;
    a->src_materials = &glow;
    a->num_src_materials = 1;
    for (int i = 0; i < a->num_runs; i++) a->runs[i].source_material = a->runs[i].object == 1 ? 1 : 0;
    Draw({}, {0, 0, 16});
    const submit_rgb_t background = Centre();
    struct Case {
        int double_sided;
        float yaw;
        bool glows;
    } const cases[] = {
        {1, 0, true},     // x-max face, object 1
        {1, 90, true},    // y-max face, object 1
        {1, 180, false},  // x-min face, object 0, drawn before any double-sided batch
        {1, -90, false},  // y-min face, object 0, drawn after one
        {0, 0, false},
    };
    for (const Case& c : cases) {
        glow.double_sided = c.double_sided;
        Draw({Entity(parts)}, {0, 0, 16}, c.yaw);
        ExpectNear(Centre(), c.glows ? submit_rgb_t{51, 102, 0} : background,
                   "yaw " + std::to_string(c.yaw) + (c.glows ? ": the inner side's emission" : ": culled"));
    }
    // Culling comes back on after the draw only when it was on before it.
    glow.double_sided = 1;
    for (bool culling : {true, false}) {
        alias_draw_state_t s = FlatDrawState(a, vertex_normals[0], vertex_normals[0], 1);
        SubmitFromAbove(parts, &s, false, culling);
        EXPECT_EQ(gl.glIsEnabled(GL_CULL_FACE) != GL_FALSE, culling);
    }
    a->src_materials = nullptr;
    a->num_src_materials = 0;
}

// The highlight of a specular material on the flat-lit top face (light colour brightness b,
// seen along the light or 30 degrees off it): texel x (0.5 + F x colour x (N.H)^shininess), with
// the colour ((1 - floor) min(b, 1) + floor) and the shininess 2 / roughness^4 - 2.
TEST_F(AliasSubmit, SpecularMaterialDrawsItsHighlightFromMetallicAndRoughness)
{
    const float* n = vertex_normals[0];   // the box's packed normal
    const float side[3] = {0, 1, 0};      // perpendicular to it
    const float angle = 30 * 3.14159265f / 180;
    float tilted[3];
    for (int k = 0; k < 3; k++) tilted[k] = n[k] * std::cos(angle) + side[k] * std::sin(angle);
    const float nh = std::cos(angle / 2);
    struct Case {
        const char* what;
        const char* props;
        bool allowed, tilt;
        float brightness;
        float factor;   // of the texel
    } const cases[] = {
        {"metal", "metallic = 1\nroughness = 0.5\n", true, false, 1, 0.5f + 1},
        {"metal under a dim light", "metallic = 1\n", true, false, 0.5f, 0.5f + (0.65f * 0.5f + 0.35f)},
        {"metal with its floor", "metallic = 1\nspecular floor = 0.8\n", true, false, 0.5f, 0.5f + (0.2f * 0.5f + 0.8f)},
        {"highlight not allowed", "metallic = 1\n", false, false, 1, 0.5f},
        {"rough metal off the light", "metallic = 1\nroughness = 1\n", true, true, 1, 0.5f + nh * nh},
        {"smoother metal off the light", "metallic = 1\nroughness = 0.5\n", true, true, 1, 0.5f + std::pow(nh, 30.0f)},
    };
    int i = 0;
    for (const Case& c : cases) {
        const std::string name = "models/shiny" + std::to_string(i++) + ".md2";
        rmodel_t* model = Load(name, Tool_Md2Box(kBoxMins, kBoxMaxs, 1, "models/skin.tga"),
                               std::string("specular = 1\nenv = none\n") + c.props);
        ASSERT_NE(model, nullptr);
        alias_draw_state_t s = FlatDrawState(model->alias, n, c.tilt ? tilted : n, c.brightness);
        SubmitFromAbove(model, &s, c.allowed);
        ExpectNear(Centre(), Scaled(kSkin, c.factor), c.what);
        EXPECT_FLOAT_EQ(s.spec_colour[0], c.brightness) << c.what << ": the lighting's colour is given back";
    }
}

// A warm-up draw builds the programs its batches need and draws nothing.
TEST_F(AliasSubmit, WarmUpBuildsTheBatchProgramsWithoutDrawing)
{
    rmodel_t* model = Load("models/warm.md2", Tool_Md2Box(kBoxMins, kBoxMaxs, 1, "models/skin.tga"),
                           "specular = 1\nenv = none\n");
    ASSERT_NE(model, nullptr);
    const float* n = vertex_normals[0];
    alias_draw_state_t s = FlatDrawState(model->alias, n, n, 1);
    const int key = 1 | RMK_SPEC;   // flat light with the highlight
    EXPECT_FALSE(RMG_ProgramBuilt(key));
    const int before = rmg_totals.draw_calls;
    rmg_totals.warmup++;
    SubmitFromAbove(model, &s, true);
    rmg_totals.warmup--;
    EXPECT_TRUE(RMG_ProgramBuilt(key));
    EXPECT_EQ(rmg_totals.draw_calls, before);
}

// With checks on, a GL error standing after a batch is said, for the first eight only.
TEST_F(AliasSubmit, GlErrorsAfterABatchAreSaidEightTimesAtMost)
{
    rmodel_t* model = Load("models/err.md2", Tool_Md2Box(kBoxMins, kBoxMaxs, 1, "models/skin.tga"));
    ASSERT_NE(model, nullptr);
    const float* n = vertex_normals[0];
    auto said = [&] {
        int count = 0;
        for (const HostLine& l : host.prints) count += l.text == "RMG_DrawRun: glGetError 0x500\n";
        return count;
    };
    for (int checks : {0, 1}) {
        rmg_totals.gl_error_checks = checks;
        for (int i = 0; i < 10; i++) {
            alias_draw_state_t s = FlatDrawState(model->alias, n, n, 1);
            gl.glEnable(0x7fff);   // not a capability: GL_INVALID_ENUM
            SubmitFromAbove(model, &s, false);
        }
        EXPECT_EQ(said(), checks ? 8 : 0);
    }
    rmg_totals.gl_error_checks = 0;
}

// A pbr material drawn by a draw that takes pbr: its base image times the glTF base colour
// factor, lit along its normal in linear light (a rough dielectric: 0.96 of the base plus 0.01);
// the same draw without pbr shading draws the retail way.
TEST_F(AliasSubmit, PbrMaterialIsDrawnWhenTheDrawTakesPbr)
{
    WriteFlat("models/white.tga", {255, 255, 255});
    rmodel_t* model = Load("models/pbr.md2", Tool_Md2Box(kBoxMins, kBoxMaxs, 1, "models/other.tga"));
    ASSERT_NE(model, nullptr);
    aliasmodel_t* a = model->alias;
    ASSERT_NE(a->props, nullptr);
    ASSERT_GE(a->props->material_count, 1);
    propsmaterial_t& m = a->props->materials[a->runs[0].material_slot];
    const propsmaterial_t kept = m;
    m.shading = 1;
    m.pbr_loaded = 1;
    m.pbr_colour = host.exports.R_FindSkin("models/skin.tga");
    m.pbr_mr = host.exports.R_FindSkin("models/white.tga");
    m.metallic = 0;
    m.roughness = 1;
    srcmaterial_t g;
    RM_SrcMaterialDefaults(&g);
    g.base_colour[0] = 0.5f;
    a->src_materials = &g;
    a->num_src_materials = 1;
    for (int r = 0; r < a->num_runs; r++) a->runs[r].source_material = 1;
    auto encode = [](float x) {
        x = std::clamp(x, 0.0f, 1.0f);
        return static_cast<int>((x < 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1 / 2.4f) - 0.055f) * 255 + 0.5f);
    };
    const float* n = vertex_normals[0];
    for (int pbr : {1, 0}) {
        alias_draw_state_t s = FlatDrawState(a, n, n, 1);
        s.pbr_shading = pbr;
        for (int k = 0; k < 3; k++) {
            s.pbr_light_dir[0][k] = n[k];
            s.pbr_radiance[0][k] = 1;
        }
        SubmitFromAbove(model, &s, false);
        if (pbr) {
            const float factor[3] = {0.5f, 1, 1};
            submit_rgb_t want;
            for (int k = 0; k < 3; k++) want[k] = encode(kSkin[k] / 255.0f * factor[k] * 0.96f + 0.01f);
            ExpectNear(Centre(), want, "pbr");
        } else {
            ExpectNear(Centre(), Scaled(kOther, 0.5f), "retail: the entity's skin under the flat light");
        }
        EXPECT_EQ(s.pbr, 0) << "the draw state is left as a retail draw";
    }
    a->src_materials = nullptr;
    a->num_src_materials = 0;
    m = kept;
}

// A specular material's environment image goes to the program only without a draw capture: the
// model tools record the highlight without it, whatever the driver's texture units.
TEST_F(AliasSubmit, DrawCaptureTakesTheHighlightWithoutItsEnvironmentImage)
{
    rmodel_t* model = Load("models/plain.md2", Tool_Md2Box(kBoxMins, kBoxMaxs, 1, "models/skin.tga"));
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(r_images.multitexture);
    propsmaterial_t m{};
    m.specular = 1;
    m.env_mode = 2;   // its own image
    m.env_image = host.exports.R_FindSkin("models/skin.tga");
    ASSERT_NE(m.env_image, nullptr);
    const rm_draw_capture_t capture{};
    struct Case {
        const rm_draw_capture_t* capture;
        int kind;
    } const cases[] = {{nullptr, 2}, {&capture, 1}};
    for (const Case& c : cases) {
        alias_draw_state_t s{};
        s.model = model->alias;
        for (float& v : s.spec_light) v = 1;
        rm_test_hooks.capture = c.capture;
        RMG_SetSpecularUniforms(model->alias, &s, &m, true);
        rm_test_hooks.capture = nullptr;
        EXPECT_EQ(s.spec_kind, c.kind) << (c.capture ? "captured" : "drawn");
        EXPECT_EQ(s.spec_env, c.capture ? nullptr : m.env_image);
    }
}

// What a pbr material gives the program: factors, textures and transforms of its glTF material.
TEST_F(AliasSubmit, PbrMaterialUniformsComeFromTheMaterialAndItsGltfMaterial)
{
    rmodel_t* model = Load("models/plain.md2", Tool_Md2Box(kBoxMins, kBoxMaxs, 1, "models/skin.tga"));
    ASSERT_NE(model, nullptr);
    image_t* mr = host.exports.R_FindSkin("models/skin.tga");
    image_t* other = host.exports.R_FindSkin("models/other.tga");
    propsmaterial_t m{};
    m.metallic = 0.25f;
    m.roughness = 0.75f;
    srcmaterial_t g;
    RM_SrcMaterialDefaults(&g);
    g.base_colour[3] = 0.5f;
    g.normal_scale = 0.5f;
    g.occlusion_strength = 0.3f;
    g.emissive[1] = 0.2f;
    g.slots[SRC_SLOT_MR].texture = 0;
    g.slots[SRC_SLOT_MR].pbr_image = mr;
    g.slots[SRC_SLOT_MR].transform[0][2] = 0.5f;
    g.slots[SRC_SLOT_NORMAL].texture = 1;
    g.slots[SRC_SLOT_NORMAL].pbr_image = other;
    struct Case {
        const char* what;
        int skin_mode;
        image_t* own_mr;
        int cull;
        float alpha, mr_shift, face;
    } const cases[] = {
        {"embedded map", 1, nullptr, -1, 0.5f, 0.5f, 2},
        {"own map", 1, other, GL_BACK, 0.5f, 0, 1},
        {"own skin file", 2, nullptr, GL_FRONT, 1, 0.5f, 0},
    };
    m.env_strength = 0.6f;
    for (const Case& c : cases) {
        m.skin_mode = c.skin_mode;
        m.pbr_mr = c.own_mr;
        alias_draw_state_t s{};
        s.model = model->alias;
        s.spec_kind = 1;
        s.matx = 1;
        s.props_on = 1;
        RMG_SetPbrMaterialUniforms(model->alias, &s, &m, &g, c.cull);
        EXPECT_EQ(s.pbr, 1) << c.what;
        EXPECT_EQ(s.spec_kind + s.matx + s.props_on, 0) << c.what;
        EXPECT_FLOAT_EQ(s.pbr_base[3], c.alpha) << c.what;
        EXPECT_FLOAT_EQ(s.pbr_mrf[0], 0.25f);
        EXPECT_FLOAT_EQ(s.pbr_mrf[1], 0.75f);
        EXPECT_FLOAT_EQ(s.pbr_mrf[2], 0.5f);
        EXPECT_EQ(s.pbr_mr, c.own_mr ? c.own_mr : mr) << c.what;
        EXPECT_FLOAT_EQ(s.mr_xf[2], c.mr_shift) << c.what << ": the embedded map's transform only";
        EXPECT_EQ(s.pbr_normal_map, nullptr) << "no tangent stream";
        EXPECT_FLOAT_EQ(s.pbr_envp[3], 0.3f);
        EXPECT_FLOAT_EQ(s.emission[1], 0.2f);
        EXPECT_FLOAT_EQ(s.face_mode, c.face) << c.what;
        EXPECT_FLOAT_EQ(s.pbr_envp[0], 0.6f) << "the ambient highlight takes the environment strength";
        EXPECT_FLOAT_EQ(s.pbr_envp[1], 0) << "uniform without an environment map";
    }

    // An environment map shapes the ambient highlight around its own mean, blurred over its levels.
    image_t env = *other;
    env.mean_luminance = 0.25f;
    env.mip_levels = 7;
    m.pbr_env = &env;
    alias_draw_state_t s{};
    s.model = model->alias;
    RMG_SetPbrMaterialUniforms(model->alias, &s, &m, &g, -1);
    EXPECT_FLOAT_EQ(s.pbr_envp[0], 0.6f);
    EXPECT_FLOAT_EQ(s.pbr_envp[1], 4.0f);
    EXPECT_FLOAT_EQ(s.pbr_envp[2], 6.0f);
    env.mean_luminance = 0;
    RMG_SetPbrMaterialUniforms(model->alias, &s, &m, &g, -1);
    EXPECT_FLOAT_EQ(s.pbr_envp[1], 0) << "a black map cannot shape it";
}

TEST_F(AliasSubmit, LinearColourSkipsTheGammaStepFor3dfxglAndGammaOne)
{
    auto expected = [](float v, float gamma) {
        float c = std::min(v, 1.0f);
        c = c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1 / 2.4f) - 0.055f;
        if (gamma != 1) c = std::clamp(std::pow((c * 255 + 0.5f) / 255.5f, gamma), 0.0f, 1.0f);
        c = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
        return c * std::max(v, 1.0f);
    };
    struct Case {
        const char* driver;
        const char* gamma;
        float v;
        bool gamma_step;
    } const cases[] = {
        {"opengl32", "1.6", 0.5f, true},  {"3DFXGL", "1.6", 0.5f, false}, {"3dfxgl", "1.6", 0.2f, false},
        {"opengl32", "1", 0.5f, false},   {"opengl32", "1.6", 2, true},    {"opengl32", "1.6", -1, false},
    };
    for (const Case& c : cases) {
        host.SetCvar("gl_driver", c.driver);
        host.SetCvar("vid_gamma", c.gamma);
        const float want = c.v <= 0 ? 0 : expected(c.v, c.gamma_step ? std::stof(c.gamma) : 1);
        EXPECT_NEAR(RMG_LinearColour(c.v), want, 1e-5f) << c.driver << " " << c.gamma << " " << c.v;
        if (c.gamma_step && c.v < 1) {
            EXPECT_GT(std::fabs(RMG_LinearColour(c.v) - expected(c.v, 1)), 1e-3f) << "the step changes it";
        }
    }
}

// An entity image models/x.tga: object skin 1 draws models/xp1.tga, found once; skin 2 has no
// variant, draws the entity's image, and is not looked up again until the next map.
TEST_F(AliasSubmit, PainSkinVariantsAreLookedUpOncePerImage)
{
    rmodel_t* parts = AlternatingParts();
    ASSERT_NE(parts, nullptr);
    WriteFlat("models/x.tga", kSkin);
    WriteFlat("models/xp1.tga", kOther);
    render_entity_t e = Entity(parts);
    e.skin = host.exports.R_FindSkin("models/x.tga");
    ASSERT_NE(e.skin, nullptr);
    e.object_skins[0] = 1;
    e.object_skins[1] = 2;
    image_t* variant = RM_ObjectSkin(&e, 0);
    ASSERT_NE(variant, nullptr);
    EXPECT_STREQ(variant->name, "models/xp1.tga");
    EXPECT_EQ(RM_ObjectSkin(&e, 0), variant) << "the cached variant";
    EXPECT_EQ(RM_ObjectSkin(&e, 1), e.skin) << "no p2 variant";
    EXPECT_EQ(RM_ObjectSkin(&e, 9), e.skin) << "objects past 7 take skin 0";
    WriteFlat("models/xp2.tga", kOther);
    EXPECT_EQ(RM_ObjectSkin(&e, 1), e.skin) << "the missing variant is remembered";
    // A new map forgets the variants.
    host.exports.R_MapRegistrationStart("");
    e.model = parts = AlternatingParts();
    e.skin = host.exports.R_FindSkin("models/x.tga");
    host.exports.R_MapRegistrationEnd();
    image_t* found = RM_ObjectSkin(&e, 1);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->name, "models/xp2.tga");
    // Drawn: object 0 (the face in view) shows its pain variant.
    e.has_parts = 1;
    Draw({e}, {-100, 0, 16});
    ExpectNear(Centre(), kOther, "object 0 in its pain skin");
}

// r_showbbox draws each object's box of the entity's frame (boxes listed object by object, each
// with its frames) over the hidden model.
TEST_F(AliasSubmit, ObjectBoxesShowUnderShowBbox)
{
    rmodel_t* parts = AlternatingParts();
    ASSERT_NE(parts, nullptr);
    aliasmodel_t* a = parts->alias;
    ASSERT_EQ(a->num_objects, 2);
    ASSERT_NE(a->bbox_frames, nullptr);
    const float box[6] = {-16, -16, 0, 16, 16, 32};
    std::memcpy(a->bbox_frames + 6, box, sizeof box);   // object 0, frame 1
    render_entity_t e = Entity(parts);
    e.object_mask = 3;
    std::array<submit_rgb_t, 4> seen{};
    int i = 0;
    for (const char* show : {"0", "1"})
        for (int frame : {0, 1}) {
            host.SetCvar("r_showbbox", show);
            e.frame = e.oldframe = frame;
            Draw({e}, {-100, 0, 16});
            seen[static_cast<size_t>(i++)] = Centre();
        }
    EXPECT_EQ(seen[0], seen[1]) << "nothing without r_showbbox";
    EXPECT_EQ(seen[2], seen[0]) << "frame 0's boxes are empty";
    EXPECT_NE(seen[3], seen[0]) << "frame 1's box of object 0 covers the view's centre";
    host.SetCvar("r_showbbox", "0");
}

}  // namespace
