// Alias models drawn on the GPU path in a generated lit room, read back from the window: the
// shade colour of fixed levels and shells, the light below the model and a dynamic light, the
// blend of two frames, culling, the ground shadow, a flashlight's shadow, ragdoll bodies, the
// view weapon's muzzle flash; and the small rules of the draw and its profiler counters.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "renderer/diag/r_tools.h"
#include "renderer/models/gltf/gltf_srcmaterial.h"
#include "renderer/models/gltf/r_gltf.h"
#include "renderer/diag/r_capture.h"
#include "renderer/instr/r_instr.h"
#include "renderer/instr/r_prof_features.h"
#include "renderer/gl/glimp.h"
#include "renderer/world/r_flashlight.h"
#include "renderer/models/r_anim.h"
#include "renderer/effects/r_effects.h"
#include "renderer/r_frame.h"
#include "renderer/mesh/r_mesh.h"
#include "renderer/models/r_model.h"
#include "renderer/props/r_props_model.h"
#include "renderer/mesh/r_ragdoll.h"
#include "renderer/models/r_skel.h"
#include "renderer/mesh/r_skins.h"
#include "renderer/image/r_image.h"
#include "renderer/image/r_image_table.h"
#include "shared/vertex_normals.h"
#include "tests/renderer/alias_state.h"
#include "tests/renderer/gl_context.h"
#include "tools/lib/bsp_writer.h"
#include "tools/lib/gltf_writer.h"
#include "tools/lib/player_gltf.h"
#include "tools/lib/player_models.h"
#include "tools/lib/anim_sidecars.h"
#include "tools/lib/md2_writer.h"
#include "tools/lib/md3_writer.h"
#include "tools/lib/pic_writer.h"
#include "tools/lib/player_models.h"
#include "tools/lib/sample_models.h"
#include "tools/lib/wall_pics.h"

namespace {

using alias_rgb_t = std::array<int, 3>;
constexpr int kDrawWidth = 320, kDrawHeight = 240;

class AliasDraw : public ::testing::Test {
protected:
    void SetUp() override
    {
        BindObjects(host);
        host.UseSmallWindow();
        host.SetCvar("intensity", "1");
        host.SetCvar("gl_shadows", "1");
        ASSERT_EQ(host.Init(), 1) << host.Prints();
        for (lightstyle_t& s : styles) s = {{1, 1, 1}, 3};
        Write("textures/test/grey.tga", Tool_EncodeTga(Tool_WallTexture(wall_pattern_t::Flat, {100, 100, 100}, {}, 1), 32, tga_kind_t::Plain));
        Write("models/skin.tga", Tool_EncodeTga(Tool_WallTexture(wall_pattern_t::Flat, {100, 50, 24}, {}, 8), 32, tga_kind_t::Plain));
        bsp_scene_t scene;
        Tool_AddRoom(scene, {-256, -256, 0}, {256, 256, 256});
        for (bsp_brush_t& b : scene.brushes) b.texture = "test/grey";
        scene.lights = {{{128, 128, 128}, 0}};
        std::vector<uint8_t> map;
        std::string error;
        ASSERT_TRUE(Tool_BuildBsp(scene, map, &error)) << error;
        Write("maps/room.bsp", map);
        // A 32-unit box standing on its origin; frame 1 is the same box 32 units to its left.
        const float mins[3] = {-16, -16, 0}, maxs[3] = {16, 16, 32};
        md2_model_t box = Tool_Md2Box(mins, maxs, 1, "models/skin.tga");
        md2_frame_t moved = box.frames[0];
        moved.translate[1] += 32;
        moved.name = "moved";
        box.frames.push_back(moved);
        const std::string bytes = Tool_Md2Bytes(box);
        Write("models/box.md2", std::vector<uint8_t>(bytes.begin(), bytes.end()));

        host.exports.R_MapRegistrationStart("room");
        model = host.exports.R_MapRegistrationModel("models/box.md2");
        host.exports.R_MapRegistrationEnd();
        ASSERT_NE(model, nullptr) << host.Prints();
        ASSERT_NE(model->alias, nullptr);
        ASSERT_NE(model->alias->gpu, nullptr) << "buffers made at load";
    }
    void TearDown() override
    {
        host.Shutdown();
        r_worldmodel = nullptr;
    }
    void Write(const std::string& path, const std::vector<uint8_t>& bytes)
    {
        ASSERT_TRUE(host.WriteGameFile(path, bytes));
    }
    render_entity_t Entity(std::array<float, 3> origin, int flags = 0)
    {
        render_entity_t e{};
        e.model = model;
        for (int i = 0; i < 3; i++) e.origin[i] = e.oldorigin[i] = origin[i];
        e.flags = flags;
        return e;
    }
    // Draws the entities from `eye` with the pitch (degrees), looking along +x.
    void Draw(std::vector<render_entity_t>& entities, std::array<float, 3> eye, float pitch = 0)
    {
        host.exports.R_BeginFrame(0);
        refdef_t view = HostView(kDrawWidth, kDrawHeight, eye, {pitch, 0, 0}, styles, lights, entities);
        host.exports.R_RenderRefdef(&view);
    }
    alias_rgb_t Pixel(int x, int y)
    {
        uint8_t p[4] = {};
        gl.glReadPixels(x, glimp.height - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2]};
    }
    alias_rgb_t Centre() { return Pixel(kDrawWidth / 2, kDrawHeight / 2); }
    using picture_t = std::vector<uint8_t>;
    // The drawn window, RGBA.
    picture_t Picture()
    {
        picture_t p(static_cast<size_t>(kDrawWidth) * kDrawHeight * 4);
        gl.glReadPixels(0, glimp.height - kDrawHeight, kDrawWidth, kDrawHeight, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        return p;
    }
    // Pixels whose colour differs by more than 2 levels.
    static int Differing(const picture_t& a, const picture_t& b)
    {
        int n = 0;
        for (size_t i = 0; i < a.size(); i += 4)
            n += std::abs(a[i] - b[i]) > 2 || std::abs(a[i + 1] - b[i + 1]) > 2 || std::abs(a[i + 2] - b[i + 2]) > 2;
        return n;
    }
    // models/STEM.md2, the 32-unit box in eleven frames, with the frame mapping `frames` beside
    // it, registered.
    rmodel_t* RegisterElevenFrames(const std::string& stem, const std::string& frames)
    {
        const float mins[3] = {-16, -16, 0}, maxs[3] = {16, 16, 32};
        const std::string md2 = Tool_Md2Bytes(Tool_Md2Box(mins, maxs, 11, "models/skin.tga"));
        Write("models/" + stem + ".md2", std::vector<uint8_t>(md2.begin(), md2.end()));
        Write("models/" + stem + ".frames", std::vector<uint8_t>(frames.begin(), frames.end()));
        rmodel_t* m = host.exports.R_MapRegistrationModel(("models/" + stem + ".md2").c_str());
        return m && m->alias ? m : nullptr;
    }
    // models/STEM.md2: the 32-unit box with the half-transparent skin models/STEM.tga, and the
    // engine's blue reflection map.
    void WriteHalfClearBox(const std::string& stem)
    {
        tool_rgba_t skin{8, 8, {}};
        for (int i = 0; i < 64; i++) skin.rgba.insert(skin.rgba.end(), {100, 50, 24, 128});
        Write("models/" + stem + ".tga", Tool_EncodeTga(skin, 32, tga_kind_t::Plain));
        Write("textures/reflmap.tga", Tool_EncodeTga(Tool_WallTexture(wall_pattern_t::Flat, {0, 0, 200}, {}, 8), 32, tga_kind_t::Plain));
        const float mins[3] = {-16, -16, 0}, maxs[3] = {16, 16, 32};
        const std::string b = Tool_Md2Bytes(Tool_Md2Box(mins, maxs, 1, "models/" + stem + ".tga"));
        Write("models/" + stem + ".md2", std::vector<uint8_t>(b.begin(), b.end()));
    }
    // The rightmost column of the centre row showing the skin's colour under full light.
    int RightEdge() { return RightEdgeOf({100, 50, 24}); }
    int RightEdgeOf(const alias_rgb_t& colour)
    {
        int edge = -1;
        for (int x = 0; x < kDrawWidth; x++)
            if (Pixel(x, kDrawHeight / 2) == colour) edge = x;
        return edge;
    }

    // models/STEM.md2 replaced by STEM.glb: a 40-unit square of one pbr material (white, not
    // metallic, fully rough, with `normal_png` as its normal map when given) leaning by `lean`
    // radians toward the entity's +x, so that its normal is (sin lean, 0, cos lean). Registered
    // with r_pbr as `pbr` says.
    rmodel_t* RegisterPbrSquare(const std::string& stem, float lean, const std::vector<uint8_t>& normal_png,
                                const char* pbr = "1")
    {
        gltf_model_t square = Tool_GltfSquare(40);
        // glTF's y is the engine's up and its x the engine's x.
        for (gltf_vertex_t& v : square.vertices) {
            const float x = v.position[0];
            v.position[0] = x * std::cos(lean);
            v.position[1] = -x * std::sin(lean);
            v.normal[0] = std::sin(lean);
            v.normal[1] = std::cos(lean);
        }
        square.has_material = true;
        square.material.shading = "pbr";
        square.material.normal_png = normal_png;
        // A pbr material's default environment: grey, so that it shapes nothing.
        Write("textures/reflmap.tga",
              Tool_EncodeTga(Tool_WallTexture(wall_pattern_t::Flat, {128, 128, 128}, {}, 8), 32, tga_kind_t::Plain));
        const std::string glb = Tool_GltfBytes(square);
        const float mins[3] = {-16, -16, 0}, maxs[3] = {16, 16, 32};
        const std::string md2 = Tool_Md2Bytes(Tool_Md2Box(mins, maxs, 1, "models/skin.tga"));
        Write("models/" + stem + ".md2", std::vector<uint8_t>(md2.begin(), md2.end()));
        Write("models/" + stem + ".glb", std::vector<uint8_t>(glb.begin(), glb.end()));
        host.SetCvar("r_pbr", pbr);
        rmodel_t* m = host.exports.R_MapRegistrationModel(("models/" + stem + ".md2").c_str());
        host.SetCvar("r_pbr", "1");
        return m && m->alias && m->alias->is_replacement ? m : nullptr;
    }

    // A pbr draw of frame 0 of `a`: white base factor, not metallic, fully rough, identity texture
    // transforms, unturned, with `mr` as its metallic-roughness image and no light yet.
    static alias_draw_state_t PbrState(const aliasmodel_t* a, const image_t* mr)
    {
        alias_draw_state_t s{};
        s.model = a;
        s.pbr = 1;
        s.alpha = 1;
        s.face_mode = 2;
        s.pbr_mr = mr;
        for (float& b : s.pbr_base) b = 1;
        s.pbr_mrf[1] = s.pbr_mrf[2] = 1;
        const float identity[6] = {1, 0, 0, 0, 1, 0};
        for (float* xf : {s.base_xf, s.mr_xf, s.normal_xf}) std::memcpy(xf, identity, sizeof identity);
        for (int k = 0; k < 3; k++) {
            s.front[k] = a->frames[0].scale[k];
            s.move[k] = a->frames[0].translate[k];
            s.axis[k][k] = 1;
        }
        return s;
    }
    // Draws the box from a prepared draw state, seen from above in a 64 x 48 unit window.
    bool DrawStraight(const alias_draw_state_t& s)
    {
        host.exports.R_BeginFrame(0);
        LookDownOnModels(kDrawWidth, kDrawHeight, false);
        GL_BindTextureOnUnit(GL_TEXTURE0, model->skins[0]->texnum);
        if (!RMG_PrepareDraw(&s)) return false;
        RMG_BindStreams();
        RMG_DrawIndices(s.model, 0, s.model->num_indices);
        GLV_Reset();
        Prog_Use(0);
        return true;
    }

    RefHost host;
    lightstyle_t styles[256];
    std::vector<dlight_t> lights;
    rmodel_t* model = nullptr;
};

// The 32-unit box as an MDX of two objects: faces 0-2 and vertices 0-6 belong to object 0,
// faces 3-5 and vertex 7 to object 1.
md2_model_t TwoObjectBox(int frames)
{
    const float mins[3] = {-16, -16, 0}, maxs[3] = {16, 16, 32};
    md2_model_t m = Tool_Md2Box(mins, maxs, frames, "models/skin.tga");
    m.mdx = true;
    m.texcoords.clear();
    m.num_objects = 2;
    m.vertex_objects.assign(8, 1);
    m.vertex_objects[7] = 2;
    for (size_t g = 3; g < m.groups.size(); g++) m.groups[g].object = 1;
    m.bbox.assign(2 * static_cast<size_t>(frames) * 6, 0);
    return m;
}

void ExpectNearColour(const alias_rgb_t& got, const alias_rgb_t& want, const char* what)
{
    for (int c = 0; c < 3; c++) EXPECT_NEAR(got[c], want[c], 2) << what << " channel " << c;
}

TEST_F(AliasDraw, FixedLevelsAndShellsGiveTheirColours)
{
    struct Case {
        const char* what;
        int flags;
        alias_rgb_t want;
    } const cases[] = {
        {"full bright draws the texel", RENDER_FULL_BRIGHT, {100, 50, 24}},
        {"bright full bright is one and a half", RENDER_FULL_BRIGHT | RENDER_NO_DIRECTIONAL, {150, 75, 36}},
        {"a red shell is flat red", RENDER_SHELL_RED, {255, 0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<render_entity_t> e = {Entity({0, 0, 1}, c.flags)};
        Draw(e, {-100, 0, 16});
        ExpectNearColour(Centre(), c.want, c.what);
    }
}

TEST_F(AliasDraw, LitByTheFloorBelowAndADynamicLight)
{
    // The floor's light 128 under the box, times the table brightness 1.23 of the box's normal
    // at yaw 0; a red light 42.7 units away adds (200 - 42.7) / 256 to red, clamped at full.
    std::vector<render_entity_t> e = {Entity({0, 0, 1})};
    Draw(e, {-100, 0, 16});
    const float lit = 128 / 255.0f * 1.23f;
    ExpectNearColour(Centre(), {static_cast<int>(100 * lit + 0.5f), static_cast<int>(50 * lit + 0.5f), static_cast<int>(24 * lit + 0.5f)},
               "the light below");
    lights = {{{-40, 0, 16}, {1, 0, 0}, 200, 0, {}}};
    Draw(e, {-100, 0, 16});
    ExpectNearColour(Centre(), {100, static_cast<int>(50 * lit + 0.5f), static_cast<int>(24 * lit + 0.5f)}, "with the red light");
}

TEST_F(AliasDraw, MinimumLightLiftsOnlyAModelInTheDark)
{
    // An unlit world: the box's shade is 0 and minimum light makes it 0.1 (times the table's
    // 1.23); a red light makes red alone brighter than that, and the colour is kept.
    for (lightstyle_t& s : styles) s = {{0, 0, 0}, 0};
    const float red = (200 - 42.7f) / 256 * 1.23f;
    struct Case {
        const char* what;
        std::vector<dlight_t> lights;
        alias_rgb_t want;
    } const cases[] = {
        {"dark", {}, {12, 6, 3}},
        {"red light", {{{-40, 0, 16}, {1, 0, 0}, 200, 0, {}}}, {static_cast<int>(100 * red + 0.5f), 0, 0}},
    };
    for (const Case& c : cases) {
        lights = c.lights;
        std::vector<render_entity_t> e = {Entity({0, 0, 1}, RENDER_MIN_LIGHT)};
        Draw(e, {-100, 0, 16});
        ExpectNearColour(Centre(), c.want, c.what);
    }
}

// A flashlight from the eye brightens the face of the box it meets; one aimed at the ceiling
// leaves the box as the room lights it.
TEST_F(AliasDraw, FlashlightLightsTheFaceItMeets)
{
    std::vector<render_entity_t> e = {Entity({0, 0, 1})};
    Draw(e, {-100, 0, 16});
    const alias_rgb_t plain = Centre();
    flashlight_t light{};
    light.origin[0] = -100;
    light.origin[2] = 16;
    light.colour[0] = light.colour[1] = light.colour[2] = 1;
    const struct {
        float forward[3];
        bool brighter;
    } cases[] = {{{1, 0, 0}, true}, {{0, 0, 1}, false}};
    for (const auto& c : cases) {
        for (int i = 0; i < 3; i++) light.forward[i] = c.forward[i];
        host.exports.R_SetFlashlights(&light, 1);
        Draw(e, {-100, 0, 16});
        const alias_rgb_t got = Centre();
        if (c.brighter) {
            EXPECT_GT(got[0] + got[1] + got[2], plain[0] + plain[1] + plain[2] + 60) << "aimed at the box";
        } else {
            ExpectNearColour(got, plain, "aimed at the ceiling");
        }
    }
}

TEST_F(AliasDraw, HalfwayBetweenTwoFramesPutsTheBoxHalfway)
{
    std::vector<render_entity_t> e = {Entity({0, 0, 1}, RENDER_FULL_BRIGHT)};
    Draw(e, {-100, 0, 16});
    const int first = RightEdge();
    e[0].frame = e[0].oldframe = 1;
    Draw(e, {-100, 0, 16});
    const int second = RightEdge();
    e[0].frame = 1;
    e[0].oldframe = 0;
    e[0].backlerp = 0.5f;
    Draw(e, {-100, 0, 16});
    const int halfway = RightEdge();
    // Frame 0 moved 16 units to the left is what the blend must show.
    e = {Entity({0, 16, 1}, RENDER_FULL_BRIGHT)};
    Draw(e, {-100, 0, 16});
    const int shifted = RightEdge();
    ASSERT_GT(first, second + 20) << "frame 1 lies 32 units to the left";
    EXPECT_LT(halfway, first);
    EXPECT_GT(halfway, second);
    EXPECT_NEAR(halfway, shifted, 1);
}

// The sample game's box figure seen from its side: through a death its drawn height falls
// under a third of the standing one; and its view pistol held before the eye shows other
// pixels in a firing frame than in an idle one.
TEST_F(AliasDraw, SampleFigureLiesDownInDeathAndTheViewPistolKicks)
{
    for (const pak_file_t& f : Tool_PlayerModelFiles({"male_thug", {"001"}, "", "", {}, {150, 110, 70}}))
        Write(f.name, std::vector<uint8_t>(f.data.begin(), f.data.end()));
    for (const pak_file_t& f : Tool_SampleModelFiles()) Write(f.name, std::vector<uint8_t>(f.data.begin(), f.data.end()));
    host.exports.R_MapRegistrationStart("room");
    std::vector<rmodel_t*> parts;
    for (const char* part : {"legs", "body", "head", "w_pipe"})
        parts.push_back(host.exports.R_MapRegistrationModel((std::string("players/male_thug/") + part + ".mdx").c_str()));
    rmodel_t* pistol = host.exports.R_MapRegistrationModel("models/weapons/v_colt/pistol.mdx");
    host.exports.R_MapRegistrationEnd();
    for (rmodel_t* m : parts) ASSERT_NE(m, nullptr) << host.Prints();
    ASSERT_NE(pistol, nullptr) << host.Prints();

    auto draw = [&](std::vector<render_entity_t> entities, std::array<float, 3> eye, std::array<float, 3> angles) {
        host.exports.R_BeginFrame(0);
        refdef_t view = HostView(kDrawWidth, kDrawHeight, eye, angles, styles, lights, entities);
        host.exports.R_RenderRefdef(&view);
        return Picture();
    };
    // The figure's origin 24 units over the floor, as a standing player's; the eye 150 units to
    // its right, looking at its side.
    auto figure = [&](int frame) {
        std::vector<render_entity_t> e;
        for (rmodel_t* m : parts) {
            render_entity_t r = Entity({0, 0, 24}, RENDER_FULL_BRIGHT);
            r.model = m;
            r.frame = r.oldframe = frame;
            e.push_back(r);
        }
        return e;
    };
    const std::array<float, 3> side = {0, -150, 28}, facing = {0, 90, 0};
    const picture_t empty = draw({}, side, facing);
    // Rows holding pixels that differ from the empty room.
    auto drawn_height = [&](const picture_t& p) {
        int top = kDrawHeight, bottom = -1;
        for (int y = 0; y < kDrawHeight; y++)
            for (int x = 0; x < kDrawWidth; x++) {
                const size_t i = (static_cast<size_t>(y) * kDrawWidth + x) * 4;
                if (std::abs(p[i] - empty[i]) > 2 || std::abs(p[i + 1] - empty[i + 1]) > 2 || std::abs(p[i + 2] - empty[i + 2]) > 2) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        return bottom < top ? 0 : bottom - top + 1;
    };
    const int standing = drawn_height(draw(figure(0), side, facing));
    ASSERT_GT(standing, 40);
    // The last frame of each standing death, and the crouched death's.
    for (int frame : {249, 265, 293, 306, 385}) {
        const int lying = drawn_height(draw(figure(frame), side, facing));
        EXPECT_GT(lying, 0) << frame;
        EXPECT_LT(lying * 3, standing) << frame << ": " << lying << " of " << standing;
    }

    // The pistol idles on frame 29 and shows its shot on frame 8.
    auto held = [&](int frame) {
        render_entity_t r = Entity({0, 0, 0}, RENDER_FULL_BRIGHT);
        r.model = pistol;
        r.frame = r.oldframe = frame;
        return draw({r}, {0, 0, 0}, {0, 0, 0});
    };
    const picture_t idle = held(29), firing = held(8);
    EXPECT_GT(Differing(held(29), draw({}, {0, 0, 0}, {0, 0, 0})), 100) << "the pistol is in view";
    EXPECT_EQ(Differing(idle, held(30)), 0) << "idle frames hold it still";
    EXPECT_GT(Differing(idle, firing), 100);
}

TEST_F(AliasDraw, CulledModelsIssueNoDraw)
{
    std::vector<render_entity_t> e = {Entity({-200, 0, 1})};
    const int before = rmg_totals.draw_calls;
    Draw(e, {-100, 0, 16});
    EXPECT_EQ(rmg_totals.draw_calls, before) << "behind the view";
    e[0].origin[0] = e[0].oldorigin[0] = 0;
    Draw(e, {-100, 0, 16});
    EXPECT_GT(rmg_totals.draw_calls, before) << "in front of it";
}

// The drawing statistics add up the triangles each drawn model holds in its file, in a wide
// counter: a header naming two thousand million triangles neither overflows it nor counts them.
TEST_F(AliasDraw, StatisticsCountOnlyTheTrianglesInsideEachFile)
{
    const float mins[3] = {-16, -16, 0}, maxs[3] = {16, 16, 32};
    std::string bytes = Tool_Md2Bytes(Tool_Md2Box(mins, maxs, 1, "models/skin.tga"));
    Tool_PatchInt(bytes, MD2_OFS_NUM_TRIS, 2147483647);
    Write("models/huge.md2", std::vector<uint8_t>(bytes.begin(), bytes.end()));
    rmodel_t* huge = host.exports.R_MapRegistrationModel("models/huge.md2");
    ASSERT_NE(huge, nullptr) << host.Prints();
    ASSERT_NE(huge->alias, nullptr);
    const int32_t drawn = huge->alias->num_tris_drawn;
    EXPECT_LT(drawn, 1000);
    std::vector<render_entity_t> e = {Entity({64, -20, 1}), Entity({64, 20, 1}), Entity({80, 0, 1})};
    for (render_entity_t& entity : e) entity.model = huge;
    Draw(e, {-100, 0, 16});
    EXPECT_EQ(rv.entity_polys, 3 * static_cast<int64_t>(drawn));
}

TEST_F(AliasDraw, ShadowDarkensTheFloorUntilTurnedOff)
{
    // Seen from above, the floor at x = -37 lies in the shadow thrown toward -x. (A ground point
    // at the world's origin counts as none found, so the box stands off it.)
    std::vector<render_entity_t> e = {Entity({8, 8, 20}, RENDER_FULL_BRIGHT)};
    Draw(e, {0, 0, 200}, 90);
    const alias_rgb_t shadowed = Pixel(kDrawWidth / 2, kDrawHeight / 2 + 30);
    host.SetCvar("gl_shadows", "0");
    Draw(e, {0, 0, 200}, 90);
    const alias_rgb_t bare = Pixel(kDrawWidth / 2, kDrawHeight / 2 + 30);
    ASSERT_GT(bare[0], 20);
    for (int c = 0; c < 3; c++) EXPECT_NEAR(shadowed[c], bare[c] * 0.55, 2) << c;
}

TEST_F(AliasDraw, FrameOutOfRangeIsReportedAndDrawnAtZero)
{
    const float mins[3] = {-16, -16, 0}, maxs[3] = {16, 16, 32};
    const std::string many = Tool_Md2Bytes(Tool_Md2Box(mins, maxs, 200, "models/skin.tga"));
    Write("models/many.md2", std::vector<uint8_t>(many.begin(), many.end()));
    rmodel_t* many_frames = host.exports.R_MapRegistrationModel("models/many.md2");
    ASSERT_NE(many_frames, nullptr) << host.Prints();
    std::vector<render_entity_t> e = {Entity({0, 0, 1}, RENDER_FULL_BRIGHT)};
    e[0].model = many_frames;
    e[0].frame = e[0].oldframe = 300;
    host.prints.clear();
    Draw(e, {-100, 0, 16});
    EXPECT_NE(host.Prints().find("(models/many.md2): no such frame 300\n"), std::string::npos) << host.Prints();
    EXPECT_EQ(e[0].frame, 0);
    e[0].flags2 = RENDER2_WRAP_FRAMES;
    e[0].frame = 300;
    e[0].oldframe = -1;
    R_CheckAliasFrames(&e[0], 200);
    EXPECT_EQ(e[0].frame, 100);
    EXPECT_EQ(e[0].oldframe, 199);
}

TEST(AliasRules, GroundShadowFadesWithHeight)
{
    struct Case {
        float height, alpha;
    } const cases[] = {{100, 0.2875f}, {48, 0.45f}, {0, 0.45f}, {-16, 0.45f}, {192, 0}, {193, 0}, {-17, 0}};
    for (const Case& c : cases) EXPECT_NEAR(R_AliasShadowAlpha(c.height, false), c.alpha, 1e-6) << c.height;
}

TEST(AliasRules, ShadeDotRowsFollowTheYaw)
{
    // Normal 0 leans toward -x: dim when the light comes from +x (yaw 0), bright from -x (yaw 180).
    EXPECT_NEAR(R_ShadeDotRow(0)[0], 1.23f, 1e-5);
    EXPECT_NEAR(R_ShadeDotRow(8)[0], 1.97f, 1e-5);
    for (int r = 0; r < 16; r++)
        for (int i = 0; i < 256; i++) {
            EXPECT_GE(R_ShadeDotRow(r)[i], 0.70f);
            EXPECT_LE(R_ShadeDotRow(r)[i], 1.99f);
        }
    EXPECT_EQ(R_ShadeDotRowForYaw(0), 0);
    EXPECT_EQ(R_ShadeDotRowForYaw(22.4f), 0);
    EXPECT_EQ(R_ShadeDotRowForYaw(22.5f), 1);
    EXPECT_EQ(R_ShadeDotRowForYaw(-22.5f), 15);
    EXPECT_EQ(R_ShadeDotRowForYaw(360), 0);
}

TEST_F(AliasDraw, FrameRangeGivesTheLowestPointsAndTheTop)
{
    struct Case {
        int frame;
        std::array<float, 3> anchor;
    } const cases[] = {{0, {0, 0, 0}}, {1, {0, 32, 0}}, {7, {0, 32, 0}}, {-3, {0, 0, 0}}};
    for (const Case& c : cases) {
        float anchor[3] = {9, 9, 9}, top = 0;
        ASSERT_EQ(host.exports.R_ModelFrameZRange(model, c.frame, anchor, &top), 1);
        for (int i = 0; i < 3; i++) EXPECT_NEAR(anchor[i], c.anchor[i], 1e-3) << c.frame << " axis " << i;
        EXPECT_NEAR(top, 32, 1e-3);
    }
    float untouched[3] = {5, 5, 5};
    EXPECT_EQ(host.exports.R_ModelFrameZRange(r_worldmodel, 0, untouched, nullptr), 0);
    EXPECT_EQ(untouched[0], 5);
}

TEST_F(AliasDraw, ViewWeaponNearPlaneAndLightLog)
{
    // A refused r_gunnear is said and set back to the kept value; the hand 2 weapon is hidden.
    struct Case {
        const char* value;
        const char* after;
        bool refused;
    } const cases[] = {{"0.05", "1", true}, {"2", "2", false}, {"5", "2", true}, {"3x", "2", true}, {"0.1", "0.1", false}};
    std::vector<render_entity_t> e = {Entity({60, 0, 1}, RENDER_VIEW_WEAPON | RENDER_FULL_BRIGHT)};
    for (const Case& c : cases) {
        host.SetCvar("r_gunnear", c.value);
        host.prints.clear();
        Draw(e, {-100, 0, 16});
        EXPECT_EQ(host.Prints().find("r_gunnear \"") != std::string::npos, c.refused) << c.value << host.Prints();
        EXPECT_STREQ(host.Cvar("r_gunnear")->string, c.after) << c.value;
    }
    const int before = rmg_totals.draw_calls;
    host.SetCvar("hand", "2");
    Draw(e, {-100, 0, 16});
    EXPECT_EQ(rmg_totals.draw_calls, before) << "hidden";
    host.SetCvar("hand", "0");

    // The light sample of a lit view weapon goes to r_lightlevel and, inside the game folder
    // only, to the log.
    e[0].flags = RENDER_VIEW_WEAPON;
    host.SetCvar("r_lightlevel_log", "light.log");
    Draw(e, {-100, 0, 16});
    EXPECT_NEAR(host.Cvar("r_lightlevel")->value, 150 * 128 / 255.0f, 0.01);
    // A second line for the same weapon drawn with pbr shading.
    ASSERT_NE(model->alias->props, nullptr);
    model->alias->props->props.has_pbr = 1;
    Draw(e, {-100, 0, 16});
    model->alias->props->props.has_pbr = 0;
    std::ifstream log(host.GameDir() / "light.log");
    for (const char* shading : {"retail", "pbr"}) {
        std::string frame, name, kind;
        float level = 0;
        ASSERT_TRUE(log >> frame >> name >> level >> kind) << shading;
        EXPECT_EQ(name, "models/box.md2");
        EXPECT_EQ(kind, shading);
    }
    host.SetCvar("r_lightlevel_log", "../outside.log");
    Draw(e, {-100, 0, 16});
    EXPECT_FALSE(std::filesystem::exists(host.GameDir().parent_path() / "outside.log"));
}

TEST_F(AliasDraw, VertexResponseLightsTheModelInTheProgram)
{
    // A red light just behind the box reaches its origin (33.5 units) well and its front face
    // (51 units) barely. Sampled at the origin it lights the front face by (60 - 33.5) / 256;
    // with "dlight response = vertex", or with pbr shading, the program lights each vertex by
    // its own distance.
    const std::string b = [] {
        const float mins[3] = {-16, -16, 0}, maxs[3] = {16, 16, 32};
        return Tool_Md2Bytes(Tool_Md2Box(mins, maxs, 1, "models/skin.tga"));
    }();
    Write("models/glow.md2", std::vector<uint8_t>(b.begin(), b.end()));
    Write("models/shiny.md2", std::vector<uint8_t>(b.begin(), b.end()));
    const std::string props = "dlight response = vertex\n";
    Write("models/glow.md2.props", std::vector<uint8_t>(props.begin(), props.end()));
    host.exports.R_MapRegistrationStart("room");
    rmodel_t* glow = host.exports.R_MapRegistrationModel("models/glow.md2");
    rmodel_t* shiny = host.exports.R_MapRegistrationModel("models/shiny.md2");
    model = host.exports.R_MapRegistrationModel("models/box.md2");
    host.exports.R_MapRegistrationEnd();
    ASSERT_NE(glow, nullptr) << host.Prints();
    ASSERT_NE(shiny, nullptr) << host.Prints();
    ASSERT_NE(shiny->alias->props, nullptr);
    shiny->alias->props->props.has_pbr = 1;   // as a pbr material of a replacement marks its model
    auto red_gain = [&](rmodel_t* m) {
        std::vector<render_entity_t> e = {Entity({0, 0, 1})};
        e[0].model = m;
        lights.clear();
        Draw(e, {-100, 0, 16});
        const alias_rgb_t dark = Centre();
        lights = {{{30, 0, 16}, {1, 0, 0}, 60, 0, {}}};
        Draw(e, {-100, 0, 16});
        const alias_rgb_t lit = Centre();
        EXPECT_NEAR(lit[1], dark[1], 2);
        return lit[0] - dark[0];
    };
    EXPECT_NEAR(red_gain(model), 100 * 1.23f * (60 - 33.53f) / 256, 2) << "sampled at the origin";
    EXPECT_NEAR(red_gain(glow), 100 * (60 - 51.3f) / 256, 2) << "per vertex";
    EXPECT_NEAR(red_gain(shiny), 100 * (60 - 51.3f) / 256, 2) << "pbr shading, per vertex";
}

TEST_F(AliasDraw, EmittersFireOnTheirFramesUnlessTheirObjectIsHidden)
{
    // Two vertex emitters that fire on frame 0 at every draw (rate 0, chance 1): one on object
    // 0, one on object 1.
    md2_model_t m = TwoObjectBox(2);
    std::array<int32_t, 17> define{};
    define[0] = 5;
    const float chance = 1;
    std::memcpy(&define[6], &chance, 4);
    m.sfx_defines = {define};
    md2_sfx_entry_t first{0, 0, 0, {}}, second{7, 0, 0, {}};
    first.data[0] = second.data[0] = 0x80;   // frame 0
    m.sfx_entries = {first, second};
    const std::string bytes = Tool_Md2Bytes(m);
    Write("models/smoke.mdx", std::vector<uint8_t>(bytes.begin(), bytes.end()));
    host.exports.R_MapRegistrationStart("room");
    rmodel_t* smoke = host.exports.R_MapRegistrationModel("models/smoke.mdx");
    host.exports.R_MapRegistrationEnd();
    ASSERT_NE(smoke, nullptr) << host.Prints();
    ASSERT_EQ(smoke->alias->num_sfx, 2);

    struct Case {
        const char* what;
        int frame, mask, spawns;
    } const cases[] = {{"both on frame 0", 0, 0, 2}, {"none on frame 1", 1, 0, 0}, {"object 1 hidden", 0, 2, 1}};
    for (const Case& c : cases) {
        std::vector<render_entity_t> e = {Entity({0, 0, 1})};
        e[0].model = smoke;
        e[0].frame = e[0].oldframe = c.frame;
        e[0].object_mask = static_cast<byte>(c.mask);
        const int before = rmg_totals.emitter_spawns;
        for (int i = 0; i < 4; i++) Draw(e, {-100, 0, 16});
        // A chance of 1 fails only on the generator's top value.
        EXPECT_GE(rmg_totals.emitter_spawns - before, 4 * c.spawns - 1) << c.what;
        EXPECT_LE(rmg_totals.emitter_spawns - before, 4 * c.spawns) << c.what;
    }

    // A request's rigid offset and turn carry the emitter on vertex 7 (16, 16, 32) with the
    // model: yaw 90 takes it to (-16, 16, 32), the offset raises it 10 units.
    const int32_t saved_flags = ri.capability_flags;
    ri.capability_flags |= REF_CAP_ANIM_REQUESTS;
    static std::vector<std::array<float, 3>> spawned;
    fx_spawn_hook = [](unsigned, int, const float* origin, const float*, int, float, float, float, float, float, float, float,
                       float) { spawned.push_back({origin[0], origin[1], origin[2]}); };
    struct Moved {
        int moved;
        std::array<float, 3> want;
    } const moves[] = {{1, {-16, 16, 43}}, {0, {16, 16, 33}}};
    for (const Moved& m : moves) {
        anim_request_t request{};
        request.sample_count = 1;
        request.samples[0] = {0, 0, 2, 0, 1};
        request.offset[2] = 10;
        request.angles[1] = 90;
        request.moved = m.moved;
        std::vector<render_entity_t> e = {Entity({0, 0, 1})};
        e[0].model = smoke;
        e[0].object_mask = 1;
        e[0].anim_request = 1;
        spawned.clear();
        for (int i = 0; i < 4; i++) {
            host.exports.R_SetAnimRequests(&request, 1);
            Draw(e, {-100, 0, 16});
        }
        ASSERT_FALSE(spawned.empty()) << m.moved;
        for (int k = 0; k < 3; k++) EXPECT_NEAR(spawned.back()[k], m.want[k], 1e-3) << m.moved << " axis " << k;
    }
    fx_spawn_hook = nullptr;
    ri.capability_flags = saved_flags;
}

TEST_F(AliasDraw, DirectionalLightSetLightsOneVertexOrEveryVertex)
{
    // A red light 42.7 units off: strength (600 x 0.6 - 42.7) / 256 along the box's normal
    // (dot 0.791) over the 0.05 ambient gives red past full; green and blue rise to the floor
    // (1.85 x 0.5 + 0.1) x 128 / 255 of the world below. An MD2 lights one vertex on the CPU
    // (vertex3), "lighting directional = lights" every vertex in the program: the same here.
    const float mins[3] = {-16, -16, 0}, maxs[3] = {16, 16, 32};
    const std::string b = Tool_Md2Bytes(Tool_Md2Box(mins, maxs, 1, "models/skin.tga"));
    const std::vector<uint8_t> box(b.begin(), b.end());
    const std::string one = "lighting = directional\n", every = "lighting = directional\nlighting directional = lights\n";
    Write("models/one.md2", box);
    Write("models/one.md2.props", std::vector<uint8_t>(one.begin(), one.end()));
    Write("models/every.md2", box);
    Write("models/every.md2.props", std::vector<uint8_t>(every.begin(), every.end()));
    host.exports.R_MapRegistrationStart("room");
    rmodel_t* models[2] = {host.exports.R_MapRegistrationModel("models/one.md2"),
                           host.exports.R_MapRegistrationModel("models/every.md2")};
    host.exports.R_MapRegistrationEnd();
    lights = {{{-40, 0, 16}, {1, 0, 0}, 600, 0, {}}};
    const float floor = (0.850651f + 1) * 0.5f + 0.1f;
    for (rmodel_t* m : models) {
        ASSERT_NE(m, nullptr) << host.Prints();
        std::vector<render_entity_t> e = {Entity({0, 0, 1})};
        e[0].model = m;
        Draw(e, {-100, 0, 16});
        ExpectNearColour(Centre(), {100, static_cast<int>(50 * floor * 128 / 255 + 0.5f), static_cast<int>(24 * floor * 128 / 255 + 0.5f)},
                         m->name);
        // Bright full bright turns directional lighting off: one and a half times the texel.
        e[0].flags = RENDER_FULL_BRIGHT | RENDER_NO_DIRECTIONAL;
        Draw(e, {-100, 0, 16});
        ExpectNearColour(Centre(), {150, 75, 36}, m->name);
    }
}

// A half-transparent skin: the reflection map is drawn first, the skin blended over it; a
// material's reflection strength dims the reflection layer.
TEST_F(AliasDraw, SkinAlphaShowsTheReflectionLayerUnderIt)
{
    struct Case {
        const char* stem;
        const char* props;
        float blue;   // of the reflection layer
    } const cases[] = {{"glass", "", 200}, {"dim", "reflection strength = 0.5\n", 100}};
    for (const Case& c : cases) {
        WriteHalfClearBox(c.stem);
        const std::string props = c.props;
        if (!props.empty())
            Write("models/" + std::string(c.stem) + ".md2.props", std::vector<uint8_t>(props.begin(), props.end()));
        host.exports.R_MapRegistrationStart("room");
        rmodel_t* glass = host.exports.R_MapRegistrationModel(("models/" + std::string(c.stem) + ".md2").c_str());
        model = host.exports.R_MapRegistrationModel("models/box.md2");
        host.exports.R_MapRegistrationEnd();
        ASSERT_NE(glass, nullptr) << host.Prints();
        EXPECT_EQ(RM_DrawsWithAlpha(glass), 1);
        EXPECT_EQ(RM_DrawsWithAlpha(model), 0);
        std::vector<render_entity_t> e = {Entity({0, 0, 1}, RENDER_FULL_BRIGHT)};
        e[0].model = glass;
        const int passes = rv.entities_counted[4];
        Draw(e, {-100, 0, 16});
        const float a = 128 / 255.0f;
        ExpectNearColour(Centre(), {static_cast<int>(100 * a + 0.5f), static_cast<int>(50 * a + 0.5f), static_cast<int>(24 * a + c.blue * (1 - a) + 0.5f)},
                         c.stem);
        EXPECT_EQ(rv.entities_counted[4] - passes, 1) << "one reflection pass";
    }
}

// The skin image's own .props names the reflection map of the material drawn with it: the
// half-transparent skin now shows red under it instead of the engine's blue map.
TEST_F(AliasDraw, SkinImagePropertiesChooseTheReflectionUnderTheSkin)
{
    const std::string props = "reflection = models/red.tga\n";
    Write("models/tinted.tga.props", std::vector<uint8_t>(props.begin(), props.end()));
    Write("models/red.tga", Tool_EncodeTga(Tool_WallTexture(wall_pattern_t::Flat, {200, 0, 0}, {}, 8), 32, tga_kind_t::Plain));
    WriteHalfClearBox("tinted");
    host.exports.R_MapRegistrationStart("room");
    rmodel_t* tinted = host.exports.R_MapRegistrationModel("models/tinted.md2");
    host.exports.R_MapRegistrationEnd();
    ASSERT_NE(tinted, nullptr) << host.Prints();
    ASSERT_NE(tinted->alias->props, nullptr);
    EXPECT_EQ(tinted->alias->props->materials[tinted->alias->runs[0].material_slot].reflection_mode, 2);
    std::vector<render_entity_t> e = {Entity({0, 0, 1}, RENDER_FULL_BRIGHT)};
    e[0].model = tinted;
    Draw(e, {-100, 0, 16});
    const float a = 128 / 255.0f;
    ExpectNearColour(Centre(), {static_cast<int>(100 * a + 200 * (1 - a) + 0.5f), static_cast<int>(50 * a + 0.5f),
                                static_cast<int>(24 * a + 0.5f)},
                     "skin over the red reflection its image's file names");
}

TEST_F(AliasDraw, HiddenObjectsSplitTheBatchAndAreNotDrawn)
{
    // Faces 0-2 belong to object 0, faces 3-5 to object 1: one skin, so one draw of both.
    const md2_model_t m = TwoObjectBox(1);
    const std::string bytes = Tool_Md2Bytes(m);
    Write("models/parts.mdx", std::vector<uint8_t>(bytes.begin(), bytes.end()));
    host.exports.R_MapRegistrationStart("room");
    rmodel_t* parts = host.exports.R_MapRegistrationModel("models/parts.mdx");
    host.exports.R_MapRegistrationEnd();
    ASSERT_NE(parts, nullptr) << host.Prints();
    ASSERT_EQ(parts->alias->num_runs, 2);
    struct Case {
        int mask, draws;
    } const cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 0}};
    for (const Case& c : cases) {
        std::vector<render_entity_t> e = {Entity({0, 0, 1}, RENDER_FULL_BRIGHT)};
        e[0].model = parts;
        e[0].object_mask = static_cast<byte>(c.mask);
        e[0].flags2 = RENDER2_NO_SHADOW;
        const int before = rmg_totals.draw_calls;
        Draw(e, {-100, 0, 16});
        EXPECT_EQ(rmg_totals.draw_calls - before, c.draws) << "mask " << c.mask;
    }
}

TEST_F(AliasDraw, BuffersTakeSixteenBitIndicesWhileTheyFitAndRefuseHugeModels)
{
    struct Case {
        int vertices, frames;
        int index_size;   // 0: no buffers
    } const cases[] = {{65535, 1, 2}, {65536, 1, 4}, {65536, 1025, 0}};
    for (const Case& c : cases) {
        std::vector<rendervert_t> verts(static_cast<size_t>(c.vertices), rendervert_t{0, 0, 0, 0, 0});
        std::vector<int32_t> indices = {0, 1, c.vertices - 1};
        std::vector<uint8_t> packed(4 * static_cast<size_t>(c.frames), 0);
        std::vector<aliasframe_t> frames(static_cast<size_t>(c.frames));
        aliasmodel_t a{};
        a.num_render_verts = c.vertices;
        a.render_verts = verts.data();
        a.num_indices = 3;
        a.indices = indices.data();
        a.num_frames = c.frames;
        a.num_xyz = 1;
        a.verts = packed.data();
        a.frames = frames.data();
        host.prints.clear();
        RMG_Upload(&a, nullptr);
        if (c.index_size) {
            ASSERT_NE(a.gpu, nullptr) << c.vertices;
            EXPECT_EQ(a.gpu->index_size, c.index_size) << c.vertices;
        } else {
            EXPECT_EQ(a.gpu, nullptr);
            EXPECT_NE(host.Prints().find("RMG_Upload: model too large for the GPU path (256 MB), not drawn\n"), std::string::npos)
                << host.Prints();
        }
        RMG_Release(&a);
    }
}

// An MD3 beside an MD2 of the same name is what gets drawn: here the same box 32 units to its
// left, which must land where the MD2's own moved frame does.
TEST_F(AliasDraw, Md3BesideAnMd2ReplacesIt)
{
    const float mins[3] = {-16, -16, 0}, maxs[3] = {16, 16, 32};
    const std::string md2 = Tool_Md2Bytes(Tool_Md2Box(mins, maxs, 1, "models/skin.tga"));
    Write("models/twin.md2", std::vector<uint8_t>(md2.begin(), md2.end()));
    const float moved_mins[3] = {-16, 16, 0}, moved_maxs[3] = {16, 48, 32};
    const std::string md3 = Tool_Md3Bytes(Tool_Md3Box(moved_mins, moved_maxs, 1, {0, 0, 0}, "box", ""));
    Write("models/twin.md3", std::vector<uint8_t>(md3.begin(), md3.end()));
    rmodel_t* twin = host.exports.R_MapRegistrationModel("models/twin.md2");
    ASSERT_NE(twin, nullptr) << host.Prints();
    ASSERT_NE(twin->alias, nullptr);
    EXPECT_EQ(twin->alias->is_md3, 1) << host.Prints();
    EXPECT_NE(host.Prints().find("Mod_ForName: models/twin.md2 replaced by its MD3 file"), std::string::npos);

    std::vector<render_entity_t> e = {Entity({0, 0, 1}, RENDER_FULL_BRIGHT)};
    e[0].frame = e[0].oldframe = 1;
    Draw(e, {-100, 0, 16});
    const int md2_moved = RightEdge();
    e[0].frame = e[0].oldframe = 0;
    e[0].model = twin;
    Draw(e, {-100, 0, 16});
    const int replaced = RightEdge();
    ASSERT_GT(md2_moved, 0);
    EXPECT_NEAR(replaced, md2_moved, 1);
}

// A replacement is known by its kind: an MD3 as an MD3 replacement, a glTF as a glTF one (whose
// materials then may show their back faces and take the glTF colour paths).
TEST_F(AliasDraw, ReplacementsAreKnownByTheirKind)
{
    const float mins[3] = {-16, -16, 0}, maxs[3] = {16, 16, 32};
    const std::string md2 = Tool_Md2Bytes(Tool_Md2Box(mins, maxs, 1, "models/skin.tga"));
    const std::string md3 = Tool_Md3Bytes(Tool_Md3Box(mins, maxs, 1, {0, 0, 0}, "box", ""));
    const std::string glb = Tool_GltfBytes(Tool_GltfSquare(40));
    const struct {
        const char* stem;
        const char* ending;
        const std::string& bytes;
        int kind;
    } cases[] = {{"models/kind_md3", ".md3", md3, RMR_MD3}, {"models/kind_glb", ".glb", glb, RMR_GLTF}};
    for (const auto& c : cases) {
        Write(std::string(c.stem) + ".md2", std::vector<uint8_t>(md2.begin(), md2.end()));
        Write(std::string(c.stem) + c.ending, std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
        rmodel_t* m = host.exports.R_MapRegistrationModel((std::string(c.stem) + ".md2").c_str());
        ASSERT_TRUE(m && m->alias && m->alias->is_replacement) << c.ending << " " << host.Prints();
        ASSERT_NE(m->alias->props, nullptr) << c.ending;
        EXPECT_EQ(m->alias->props->replacement, c.kind) << c.ending;
        EXPECT_EQ(m->alias->is_md3, c.kind == RMR_MD3 ? 1 : 0) << c.ending;
    }
}

// An animation request at position 0.5 draws the box halfway between its two frames, whatever
// the entity's own frames say; the same request twice draws the same picture.
TEST_F(AliasDraw, AnimationRequestPosesBetweenItsFrames)
{
    const int32_t flags = ri.capability_flags;
    ri.capability_flags |= REF_CAP_ANIM_REQUESTS;
    std::vector<render_entity_t> e = {Entity({0, 0, 1}, RENDER_FULL_BRIGHT)};
    e[0].frame = 1;
    e[0].oldframe = 0;
    e[0].backlerp = 0.5f;
    Draw(e, {-100, 0, 16});
    const int halfway = RightEdge();
    anim_request_t request{};
    request.sample_count = 1;
    request.samples[0] = {0.5f, 0, 2, 0, 1};
    e[0].frame = e[0].oldframe = 0;
    e[0].backlerp = 0;
    e[0].anim_request = 1;
    std::vector<int> edges;
    for (float position : {0.5f, 0.5f, 1.0f}) {
        request.samples[0].position = position;
        host.exports.R_SetAnimRequests(&request, 1);
        Draw(e, {-100, 0, 16});
        edges.push_back(RightEdge());
    }
    e[0].anim_request = 0;
    Draw(e, {-100, 0, 16});
    const int own = RightEdge();
    ri.capability_flags = flags;
    EXPECT_NEAR(edges[0], halfway, 1);
    EXPECT_EQ(edges[0], edges[1]) << "equal requests, equal pictures";
    EXPECT_LT(edges[2], edges[0] - 5) << "position 1 is frame 1, further left";
    EXPECT_GT(own, edges[0] + 5) << "without the request the entity's own frame 0 is drawn";
}

// A skeletal glTF model in the picture: the two-bone bar, grown to 32 units, replaces an MD2 of
// eleven frames; frames 0 and 5 (the clip at 0 and 0.5 s) give different pictures, frame 5 twice
// the same. The model table's lookup does not pick .glb files yet, so the test puts the import's
// model in place of the registered one for the draws.
TEST_F(AliasDraw, GltfSkeletalModelAnimatesInThePicture)
{
    rmodel_t* bar = RegisterElevenFrames("bar", Tool_GltfTwoBoneFrames());
    ASSERT_NE(bar, nullptr) << host.Prints();

    gltf_model_t two = Tool_GltfTwoBone();
    for (gltf_vertex_t& v : two.vertices) {
        v.position[0] *= 80;
        v.position[1] *= 16;
        v.position[2] *= 80;
    }
    two.joints[1].translation[1] = 16;
    two.inverse_bind[1][13] = -16;
    const std::string glb = Tool_GltfBytes(two);
    rmload_t ctx{};
    rmreject_t reject;
    aliasmodel_t* skeletal =
        RM_ReplaceFromGltf(&ctx, "models/bar.md2", bar->alias, reinterpret_cast<const uint8_t*>(glb.data()), glb.size(), true, &reject);
    ASSERT_NE(skeletal, nullptr) << reject.message;
    ASSERT_NE(skeletal->skel, nullptr);
    aliasmodel_t* registered = bar->alias;
    skeletal->props = registered->props;
    RMG_Upload(skeletal, skeletal->props);
    bar->alias = skeletal;

    std::vector<render_entity_t> e = {Entity({0, 0, 1}, RENDER_FULL_BRIGHT)};
    e[0].model = bar;
    std::vector<picture_t> pictures;
    for (int frame : {0, 5, 5}) {
        e[0].frame = e[0].oldframe = frame;
        Draw(e, {-100, 0, 16});
        pictures.push_back(Picture());
    }
    bar->alias = registered;
    RMG_Release(skeletal);
    skeletal->props = nullptr;
    RM_FreeAllocs(&ctx);

    size_t differ = 0, differ_again = 0;
    for (size_t i = 0; i < pictures[0].size(); i++) {
        differ += std::abs(pictures[0][i] - pictures[1][i]) > 2;
        differ_again += std::abs(pictures[1][i] - pictures[2][i]) > 2;
    }
    EXPECT_GT(differ, 100u) << "the bar bends between 0 and 0.5 s";
    EXPECT_EQ(differ_again, 0u) << "equal times, equal pictures";
}

// A square under a normal map whose halves slope toward and away from a light falling from one
// side: drawn with the map and the tangents the import made for it, the halves differ and the one
// facing the light is the brighter, along the picture's width and up its height alike; drawn
// without the map they are one colour. A model without a tangent stream never takes the map.
TEST_F(AliasDraw, NormalMapShowsItsSlopeOnlyThroughTheTangentStream)
{
    ASSERT_TRUE(gl_layer.pbr) << gl_layer.pbr_reason;
    // A pbr material's default environment.
    Write("textures/reflmap.tga", Tool_EncodeTga(Tool_WallTexture(wall_pattern_t::Flat, {128, 128, 128}, {}, 8), 32, tga_kind_t::Plain));
    Write("models/white.tga", Tool_EncodeTga(Tool_WallTexture(wall_pattern_t::Flat, {255, 255, 255}, {}, 8), 32, tga_kind_t::Plain));
    image_t* mr = host.exports.R_FindSkin("models/white.tga");
    ASSERT_NE(mr, nullptr);
    const float mins[3] = {-16, -16, 0}, maxs[3] = {16, 16, 32};
    const std::string md2 = Tool_Md2Bytes(Tool_Md2Box(mins, maxs, 1, "models/skin.tga"));
    const float h = std::sqrt(0.5f);
    struct Case {
        const char* name;
        int axis;                      // 0: the map's halves left and right, 1: top and bottom
        std::array<float, 3> light;
        std::array<int, 4> lit_shade;  // the pixel of the half facing the light, then of the other
    } const cases[] = {
        {"models/nmx.md2", 0, {h, 0, h}, {110, 120, 210, 120}},
        {"models/nmy.md2", 1, {0, h, h}, {160, 70, 160, 170}},
    };
    for (const Case& c : cases) {
        // The first half (left columns, top rows) leans 30 degrees toward +axis, the rest away.
        tool_rgba_t map{8, 8, {}};
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) {
                float n[3] = {0, 0, std::sqrt(0.75f)};
                n[c.axis] = ((c.axis ? y : x) < 4) ? 0.5f : -0.5f;
                for (float v : n) map.rgba.push_back(static_cast<uint8_t>(std::lround((v * 0.5f + 0.5f) * 255)));
                map.rgba.push_back(255);
            }
        gltf_model_t square = Tool_GltfSquare(40);
        square.has_material = true;
        square.material.shading = "pbr";
        square.material.normal_png = Tool_EncodePng(map, 3);
        const std::string glb = Tool_GltfBytes(square);
        const std::string stem = std::string(c.name).substr(0, std::strlen(c.name) - 4);
        Write(c.name, std::vector<uint8_t>(md2.begin(), md2.end()));
        Write(stem + ".glb", std::vector<uint8_t>(glb.begin(), glb.end()));
        rmodel_t* m = host.exports.R_MapRegistrationModel(c.name);
        ASSERT_NE(m, nullptr) << host.Prints();
        const aliasmodel_t* a = m->alias;
        ASSERT_TRUE(a && a->is_replacement && a->gpu) << host.Prints();
        EXPECT_TRUE(a->gltf_stats && a->gltf_stats->tangents_generated);
        ASSERT_NE(a->gpu->tangent_stream.name, 0u) << c.name;
        EXPECT_NE(host.Prints().find("tangent stream 32 bytes)"), std::string::npos) << "four vertices of 8 bytes";
        EXPECT_NE(host.Prints().find("tangents generated with MikkTSpace (export TANGENT"), std::string::npos) << host.Prints();
        image_t* normal_map = a->src_materials[0].slots[SRC_SLOT_NORMAL].pbr_image;
        ASSERT_NE(normal_map, nullptr) << host.Prints();

        alias_draw_state_t s = PbrState(a, mr);
        for (int k = 0; k < 3; k++) {
            s.pbr_light_dir[0][k] = c.light[k];
            s.pbr_radiance[0][k] = 1;
        }
        s.spec_eye[2] = 1000;
        s.pbr_normal_map = normal_map;
        EXPECT_EQ(RMG_PbrVariant(&s), RMP_NMAP) << c.name;
        ASSERT_TRUE(DrawStraight(s)) << c.name;
        const alias_rgb_t toward = Pixel(c.lit_shade[0], c.lit_shade[1]), away = Pixel(c.lit_shade[2], c.lit_shade[3]);
        EXPECT_GT(toward[0], away[0] + 30) << c.name;
        EXPECT_GT(away[0], 0) << c.name << ": the square is drawn there";

        s.pbr_normal_map = nullptr;
        ASSERT_TRUE(DrawStraight(s)) << c.name;
        ExpectNearColour(Pixel(c.lit_shade[0], c.lit_shade[1]), Pixel(c.lit_shade[2], c.lit_shade[3]), c.name);

        alias_draw_state_t box = s;
        box.model = model->alias;
        box.pbr_normal_map = normal_map;
        EXPECT_EQ(RMG_PbrVariant(&box), 0) << "no tangent stream, no map";
    }
}

// A column of twelve joints imported while one draw takes eight is drawn in runs, each sending
// its own palette set to the skinning program; it gives the picture that the same column skinned
// on the CPU gives (imported whole, it cannot be skinned in the program), bent or straight, lit
// by its normals or flat; both cast their shadow in a flashlight.
TEST_F(AliasDraw, PaletteSetsSkinInTheProgramAsTheCpuSkinsTheWholeColumn)
{
    rmodel_t* chain = RegisterElevenFrames("chain", Tool_GltfChainFrames());
    ASSERT_NE(chain, nullptr) << host.Prints();
    const std::string glb = Tool_GltfBytes(Tool_GltfChain(12, 4, 6));
    const int saved_matrices = gl_layer.skinning_matrices;
    rmload_t ctx{};
    rmreject_t reject;
    auto import = [&](int joints_per_draw) {
        gl_layer.skinning_matrices = joints_per_draw;
        aliasmodel_t* m = RM_ReplaceFromGltf(&ctx, "models/chain.md2", chain->alias, reinterpret_cast<const uint8_t*>(glb.data()),
                                             glb.size(), true, &reject);
        if (!m) return m;
        m->props = chain->alias->props;
        RMG_Upload(m, m->props);
        return m;
    };
    aliasmodel_t* split = import(8);
    aliasmodel_t* whole = import(64);
    gl_layer.skinning_matrices = 8;
    ASSERT_TRUE(split && whole) << reject.message;
    ASSERT_TRUE(split->gpu && whole->gpu);
    EXPECT_GE(split->skel->num_palette_sets, 2);
    EXPECT_TRUE(RMG_SkinsOnGpu(split));
    EXPECT_FALSE(RMG_SkinsOnGpu(whole));

    aliasmodel_t* registered = chain->alias;
    auto draw = [&](aliasmodel_t* a, int flags, int frame) {
        chain->alias = a;
        std::vector<render_entity_t> e = {Entity({0, 0, 1}, flags)};
        e[0].model = chain;
        e[0].flags2 = RENDER2_NO_SHADOW;
        e[0].frame = e[0].oldframe = frame;
        Draw(e, {-100, 0, 24});
        return Picture();
    };
    for (int flags : {static_cast<int>(RENDER_FULL_BRIGHT), 0}) {
        const picture_t straight = draw(whole, flags, 0);
        for (int frame : {0, 10}) {
            const int before = rmg_totals.draw_calls;
            const picture_t gpu = draw(split, flags, frame);
            EXPECT_GE(rmg_totals.draw_calls - before, split->skel->num_palette_sets) << "a draw per set";
            const picture_t cpu = draw(whole, flags, frame);
            EXPECT_EQ(Differing(gpu, cpu), 0) << "flags " << flags << " frame " << frame;
            if (frame) { EXPECT_GT(Differing(gpu, straight), 200) << "the column bends"; }
        }
    }
    // Either way the column casts its silhouette into a flashlight's shadow map: the light comes
    // from the side past it to the wall's middle, where the eye looks.
    const flashlight_t light = FlLight({-200, -150, 17}, {256, 0, 17}, 40, 2000);
    auto wall = [&](aliasmodel_t* a, const char* shadows) {
        chain->alias = a;
        std::vector<render_entity_t> e = {Entity({28, -75, 1}, RENDER_FULL_BRIGHT)};
        e[0].model = chain;
        host.SetCvar("r_flashlight_shadows", shadows);
        host.exports.R_SetFlashlights(&light, 1);
        Draw(e, {-200, 0, 17});
        const alias_rgb_t c = Centre();
        return c[0] + c[1] + c[2];
    };
    for (aliasmodel_t* a : {split, whole}) {
        const int shadowed = wall(a, "1"), open = wall(a, "0");
        EXPECT_GT(open, shadowed + 60) << (a == split ? "palette sets" : "skinned on the CPU");
    }
    host.exports.R_SetFlashlights(nullptr, 0);
    chain->alias = registered;
    gl_layer.skinning_matrices = saved_matrices;
    split->props = whole->props = nullptr;
    RMG_Release(split);
    RMG_Release(whole);
    RM_FreeAllocs(&ctx);
}

// Projected flashlights, ragdoll bodies, the view weapon's muzzle flash and the profiler's
// model counters.
namespace alias_more {

int ragdoll_skins;
bool ragdoll_skin_moves;
int ragdoll_pose_answer;

// The plug-in moves every vertex 32 units to the left (where the box's frame 1 stands).
int MovedSkin(const ragdoll_entity_pose_t*, const render_entity_t*, rmodel_t*, const void*, int, int count,
              const float* source, float* out)
{
    ragdoll_skins++;
    if (!ragdoll_skin_moves) return 0;
    for (int i = 0; i < count; i++)
        for (int k = 0; k < 3; k++) out[3 * i + k] = source[4 * i + k] + (k == 1 ? 32 : 0);
    return 1;
}
int ragdoll_culled_asks;
// The body's own corners: a box around the room's middle, wherever the entity stands.
int MiddleCorners(const ragdoll_entity_pose_t*, const render_entity_t*, float out[8][3])
{
    for (int k = 0; k < 8; k++) {
        out[k][0] = (k & 1) ? -16 : 16;
        out[k][1] = (k & 2) ? -16 : 16;
        out[k][2] = (k & 4) ? 0 : 32;
    }
    return 1;
}
int WantsCulled(const ragdoll_entity_pose_t*, const render_entity_t*, rmodel_t*)
{
    ragdoll_culled_asks++;
    return 1;
}
// Posed far under the room, where no floor lights it.
int PoseUnderTheRoom(const ragdoll_entity_pose_t*, const render_entity_t*, float out[3])
{
    out[0] = out[1] = 0;
    out[2] = -1000;
    return ragdoll_pose_answer;
}

std::vector<alias_rgb_t> ReadView()
{
    std::vector<uint8_t> rgba(static_cast<size_t>(kDrawWidth) * kDrawHeight * 4);
    gl.glReadPixels(0, glimp.height - kDrawHeight, kDrawWidth, kDrawHeight, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    std::vector<alias_rgb_t> out;
    for (size_t i = 0; i < rgba.size(); i += 4) out.push_back({rgba[i], rgba[i + 1], rgba[i + 2]});
    return out;
}

}  // namespace alias_more

// The box standing between a flashlight and the wall darkens the wall where its silhouette
// falls; without shadow maps the wall there is as bright as beside it.
TEST_F(AliasDraw, FlashlightShadowOfAModelFallsOnTheWall)
{
    // The light comes from the side past the box (half way) to the wall's middle; the eye looks
    // at the same point past the box.
    const flashlight_t light = FlLight({-200, -150, 17}, {256, 0, 17}, 40, 2000);
    std::vector<render_entity_t> e = {Entity({28, -75, 1}, RENDER_FULL_BRIGHT)};
    auto wall = [&](const char* shadows) {
        host.SetCvar("r_flashlight_shadows", shadows);
        host.exports.R_SetFlashlights(&light, 1);
        Draw(e, {-200, 0, 17});
        const alias_rgb_t c = Centre();
        return c[0] + c[1] + c[2];
    };
    const int shadowed = wall("1");
    ASSERT_TRUE(FL_Light(0) && FL_Light(0)->shadowed) << host.Prints();
    const int open = wall("0");
    EXPECT_GT(open, shadowed + 60) << "the box's silhouette in the shadow map";
    e.clear();
    EXPECT_NEAR(wall("1"), open, 6) << "no model, no patch";
}

// A body the ragdoll plug-in poses is drawn as the plug-in skins it, lit where the plug-in says
// it lies and culled by the corners it gives; without its record it keeps its own frames.
TEST_F(AliasDraw, RagdollBodyDrawsThePluginsPose)
{
    using namespace alias_more;
    const std::string bytes = Tool_Md2Bytes(TwoObjectBox(2));
    Write("models/actors/body.mdx", std::vector<uint8_t>(bytes.begin(), bytes.end()));
    host.exports.R_MapRegistrationStart("room");
    rmodel_t* body = host.exports.R_MapRegistrationModel("models/actors/body.mdx");
    model = host.exports.R_MapRegistrationModel("models/box.md2");
    host.exports.R_MapRegistrationEnd();
    ASSERT_NE(body, nullptr) << host.Prints();
    ASSERT_NE(body->alias->mdx_file, nullptr) << "an actor keeps its file for the plug-in";

    // The body's own frame, and the same body standing 32 units to its left.
    std::vector<render_entity_t> e = {Entity({0, 0, 1}, RENDER_FULL_BRIGHT)};
    e[0].model = body;
    Draw(e, {-100, 0, 16});
    const alias_rgb_t skin = Centre();
    const int own = RightEdgeOf(skin);
    e[0].origin[1] = e[0].oldorigin[1] = 32;
    Draw(e, {-100, 0, 16});
    const int moved = RightEdgeOf(skin);
    ASSERT_GT(own, moved + 20);
    e = {Entity({0, 0, 1})};
    e[0].model = body;
    Draw(e, {-100, 0, 16});
    const alias_rgb_t lit = Centre();
    ASSERT_GT(lit[0], 40);

    ragdoll_callbacks_t callbacks = {RAGDOLL_RENDER_VERSION, RAGDOLL_CALLBACKS_FULL, MovedSkin, nullptr, nullptr, nullptr,
                                     PoseUnderTheRoom};
    ragdoll_entity_pose_t record{};
    record.frame_id = 9;
    record.body = 1;
    struct Case {
        const char* what;
        int valid;
        bool skin, bright;
        int pose;
        int edge;        // 0: no edge check
        bool dark;
    } const cases[] = {
        {"skinned by the plug-in", 1, true, true, 2, moved, false},
        {"no record this frame", 0, true, true, 2, own, false},
        {"lit where the plug-in poses it", 1, false, false, 1, 0, true},
        {"lit at its origin without a pose", 1, false, false, 0, 0, false},
    };
    for (const Case& c : cases) {
        ragdoll_skins = 0;
        ragdoll_skin_moves = c.skin;
        ragdoll_pose_answer = c.pose;
        record.valid = c.valid;
        e = {Entity({0, 0, 1}, c.bright ? RENDER_FULL_BRIGHT : 0)};
        e[0].model = body;
        e[0].flags2 = RENDER2_NO_SHADOW;
        const ragdoll_frame_t frame = {RAGDOLL_RENDER_VERSION, sizeof(ragdoll_frame_t), 9, 1, sizeof(render_entity_t),
                                       e.data(), &record, &callbacks};
        ASSERT_EQ(R_RagdollSetFrame(&frame), 1);
        Draw(e, {-100, 0, 16});
        if (c.edge) {
            EXPECT_NEAR(RightEdgeOf(skin), c.edge, 1) << c.what;
        }
        if (c.dark) {
            ExpectNearColour(Centre(), {0, 0, 0}, c.what);
        } else if (!c.bright) {
            ExpectNearColour(Centre(), lit, c.what);
        }
        EXPECT_EQ(ragdoll_skins, c.valid) << c.what;
    }

    // Behind the view: culled by its frames' box, drawn by the plug-in's own corners; culled,
    // the plug-in that asks still gets its vertices.
    struct CullCase {
        const char* what;
        bool corners;
        int draws, skins;
    } const cull_cases[] = {{"its own corners in view", true, 1, 1}, {"culled, skinned all the same", false, 0, 1}};
    for (const CullCase& c : cull_cases) {
        callbacks.Bounds = c.corners ? MiddleCorners : nullptr;
        callbacks.CulledSkinning = c.corners ? nullptr : WantsCulled;
        ragdoll_skins = ragdoll_culled_asks = 0;
        ragdoll_skin_moves = true;
        ragdoll_pose_answer = 0;
        record.valid = 1;
        e = {Entity({-200, 0, 1}, RENDER_FULL_BRIGHT)};
        e[0].model = body;
        e[0].flags2 = RENDER2_NO_SHADOW;
        const ragdoll_frame_t frame = {RAGDOLL_RENDER_VERSION, sizeof(ragdoll_frame_t), 9, 1, sizeof(render_entity_t),
                                       e.data(), &record, &callbacks};
        ASSERT_EQ(R_RagdollSetFrame(&frame), 1);
        const int before = rmg_totals.draw_calls;
        Draw(e, {-100, 0, 16});
        EXPECT_EQ(rmg_totals.draw_calls - before, c.draws) << c.what;
        EXPECT_EQ(ragdoll_skins, c.skins) << c.what;
        EXPECT_EQ(ragdoll_culled_asks, c.corners ? 0 : 1) << c.what;
    }
    R_RagdollClear();
}

// A flash emitter (type 100) of the view weapon queues a quad drawn after the effects and
// spawns nothing; the same emitter on a model in the world spawns an effect of type 100.
TEST_F(AliasDraw, ViewWeaponFlashEmitterQueuesItsQuad)
{
    using namespace alias_more;
    auto write_gun = [&](const char* name, float alpha) {
        md2_model_t m = TwoObjectBox(1);
        std::array<int32_t, 17> define{};
        define[0] = 100;
        const float chance = 1, half = 20;
        std::memcpy(&define[6], &chance, 4);
        std::memcpy(&define[7], &alpha, 4);
        std::memcpy(&define[12], &half, 4);
        std::memcpy(&define[14], &half, 4);
        m.sfx_defines = {define};
        md2_sfx_entry_t flash{0, 0, 0, {}};
        flash.data[0] = 0x80;
        m.sfx_entries = {flash};
        const std::string bytes = Tool_Md2Bytes(m);
        Write(name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    };
    write_gun("models/gun.mdx", 1);
    write_gun("models/clear_gun.mdx", 0);
    host.exports.R_MapRegistrationStart("room");
    rmodel_t* gun = host.exports.R_MapRegistrationModel("models/gun.mdx");
    rmodel_t* clear_gun = host.exports.R_MapRegistrationModel("models/clear_gun.mdx");
    host.exports.R_MapRegistrationEnd();
    ASSERT_NE(gun, nullptr) << host.Prints();
    ASSERT_NE(clear_gun, nullptr);

    struct Case {
        const char* what;
        int flags;
        int spawns;
    } const cases[] = {{"in the world", 0, 1}, {"the view weapon", RENDER_VIEW_WEAPON, 0}};
    for (const Case& c : cases) {
        std::vector<render_entity_t> e = {Entity({60, 0, 1}, c.flags | RENDER_FULL_BRIGHT)};
        e[0].model = gun;
        const int before = rmg_totals.emitter_spawns;
        Draw(e, {-100, 0, 16});
        EXPECT_EQ(rmg_totals.emitter_spawns - before, c.spawns) << c.what;
        EXPECT_FALSE(R_MuzzleFlashPending()) << "drawn and forgotten within the frame";
    }
    // The queued quad shows: the weapon with an opaque flash differs from one with a clear flash.
    std::vector<render_entity_t> e = {Entity({60, 0, 1}, RENDER_VIEW_WEAPON | RENDER_FULL_BRIGHT)};
    e[0].model = clear_gun;
    Draw(e, {-100, 0, 16});
    const std::vector<alias_rgb_t> clear = ReadView();
    e[0].model = gun;
    Draw(e, {-100, 0, 16});
    const std::vector<alias_rgb_t> flashed = ReadView();
    int changed = 0;
    for (size_t i = 0; i < clear.size(); i++) changed += clear[i] != flashed[i];
    EXPECT_GT(changed, 200) << "the flash quad covers the weapon's corner";
}

// While r_profile is on, the alias draws count their features per frame and in total, and the
// entity pass's alias zone its calls; with it off nothing counts.
TEST_F(AliasDraw, ProfilerCountsModelFeaturesWhileOn)
{
    Prof_Clear();
    struct Case {
        const char* what;
        const char* profile;
        int flags;
        float scale;
        std::vector<profmodelfeature_t> counted;
    } const cases[] = {
        {"plain", "1", RENDER_FULL_BRIGHT, 0, {PMF_MD2, PMF_SAME_FRAME, PMF_SHADOW}},
        {"red shell, scaled", "1", RENDER_SHELL_RED, 0.5f, {PMF_MD2, PMF_SAME_FRAME, PMF_SHELL, PMF_SCALED}},
        {"translucent", "1", RENDER_TRANSLUCENT | RENDER_FULL_BRIGHT, 0, {PMF_MD2, PMF_SAME_FRAME, PMF_TRANSLUCENT}},
        {"profiler off", "0", RENDER_FULL_BRIGHT, 0, {}},
    };
    int64_t totals[PMF_COUNT] = {};
    for (const Case& c : cases) {
        host.SetCvar("r_profile", c.profile);
        const int64_t zone_calls = Prof_Zone(18)->calls;
        std::vector<render_entity_t> e = {Entity({8, 8, 20}, c.flags)};
        e[0].scale = c.scale;
        Draw(e, {-100, 0, 16});
        const prof_model_features_t& f = Prof_ModelFeatures();
        for (int k = 0; k < PMF_COUNT; k++) {
            const bool want = std::find(c.counted.begin(), c.counted.end(), k) != c.counted.end();
            if (want) totals[k]++;
            if (c.profile[0] == '1') {
                EXPECT_EQ(f.frame[k], want ? 1 : 0) << c.what << ": " << Prof_ModelFeatureName(k);
            }
            EXPECT_EQ(f.total[k], totals[k]) << c.what << ": " << Prof_ModelFeatureName(k);
        }
        EXPECT_EQ(Prof_Zone(18)->calls - zone_calls, c.profile[0] == '1' ? 1 : 0) << c.what;
    }
    EXPECT_STREQ(Prof_ModelFeatureName(PMF_OBJECT_8), "object >= 8");
    EXPECT_STREQ(Prof_ModelFeatureName(PMF_MDX_EMITTERS), "MDX with emitters");
}

// A character part model names no skins: an entity that gives none draws its "001" skin, found
// by the part's name; a model outside models/actors/ draws the fallback pattern instead.
TEST_F(AliasDraw, CharacterPartWithoutASkinDrawsItsFirstSkin)
{
    const float mins[3] = {-16, -16, 0}, maxs[3] = {16, 16, 32};
    const std::string bytes = Tool_Md2Bytes(Tool_MdxOneObject(Tool_Md2Box(mins, maxs, 1, "")));
    for (const char* name : {"models/actors/runt/head.mdx", "models/props/runt/head.mdx"})
        Write(name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    Write("models/actors/runt/head_001.tga",
          Tool_EncodeTga(Tool_WallTexture(wall_pattern_t::Flat, {30, 160, 60}, {}, 8), 32, tga_kind_t::Plain));
    Write("models/props/runt/head_001.tga",
          Tool_EncodeTga(Tool_WallTexture(wall_pattern_t::Flat, {30, 160, 60}, {}, 8), 32, tga_kind_t::Plain));
    const struct {
        const char* name;
        bool skinned;
    } cases[] = {{"models/actors/runt/head.mdx", true}, {"models/props/runt/head.mdx", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rmodel_t* head = host.exports.R_MapRegistrationModel(c.name);
        ASSERT_NE(head, nullptr) << host.Prints();
        ASSERT_EQ(head->skins[0], nullptr) << "a part model's skins come from the engine";
        std::vector<render_entity_t> e = {Entity({0, 0, 1}, RENDER_FULL_BRIGHT)};
        e[0].model = head;
        Draw(e, {-100, 0, 16});
        if (c.skinned)
            ExpectNearColour(Centre(), {30, 160, 60}, "the 001 skin");
        else
            EXPECT_NE(Centre(), (alias_rgb_t{30, 160, 60}));
    }
}

// A bar of two 16-unit boxes standing on its origin: the lower box bound to the root joint,
// the upper one to a child joint at height 16 that leans sideways, 90 degrees over the one-second
// clip that game frames 0..10 play. Seven idle joints under the root make nine in all, one more
// than the smallest palette a draw of the skinning program takes.
struct SkelBar {
    static constexpr int kJoints = 9, kFrames = 11, kCorners = 16;
    int32_t parents[kJoints], order[kJoints];
    float fixed[kJoints][16] = {}, inverse_bind[kJoints][16] = {};
    skel_trs_t rest[kJoints];
    float times[2] = {0, 1};
    float lean[8] = {0, 0, 0, 1, 0.70710678f, 0, 0, 0.70710678f};
    skelchannel_t channels[3 * kJoints] = {};
    skelclip_t clip{};
    skelrange_t range{0, kFrames, 0, 0, 1};
    int32_t frame_range[kFrames];
    float frame_time[kFrames];
    skelvertex_t vertices[kCorners] = {};
    rendervert_t render[kCorners] = {};
    std::vector<int32_t> indices;
    aliasframe_t frames[kFrames] = {};
    rmrun_t run{};
    skelmodel_t skel{};
    aliasmodel_t alias{};
    rmodel_t model{};

    explicit SkelBar(image_t* skin)
    {
        for (int j = 0; j < kJoints; j++) {
            parents[j] = j == 0 ? -1 : 0;
            order[j] = j;
            rest[j] = {{0, j == 1 ? 16.0f : 0.0f, 0}, {0, 0, 0, 1}, {1, 1, 1}};
            for (int d = 0; d < 4; d++) fixed[j][5 * d] = 1;
            // The inverse of the rest pose in the engine's Z-up space, (x, y, z) -> (x, z, -y).
            float* ib = inverse_bind[j];
            ib[0] = 1, ib[9] = 1, ib[6] = -1, ib[15] = 1;
            if (j == 1) ib[13] = -16;
        }
        channels[3 * 1 + 1] = {2, SKEL_INTERP_LINEAR, times, lean};
        std::snprintf(clip.name, sizeof clip.name, "lean");
        clip.duration = 1;
        clip.channels = channels;
        for (int f = 0; f < kFrames; f++) {
            frame_range[f] = 0;
            frame_time[f] = 0.1f * f;
            frames[f] = {{1, 1, 1}, {0, 0, 0}, {-48, -48, 0}, {48, 48, 48}, "f"};
        }
        for (int v = 0; v < kCorners; v++) {
            const float x = (v & 1) ? 8 : -8, y = (v & 2) ? 8 : -8, z = 16.0f * ((v >> 2) & 1) + 16.0f * (v >= 8);
            vertices[v] = {{x, y, z}, {x / 8, y / 8, 0}, {static_cast<uint8_t>(v >= 8), 0, 0, 0}, {255, 0, 0, 0}};
            render[v] = {0.5f, 0.5f, v, 0, 0};
        }
        // Each box's twelve triangles in both windings, so that no face is culled.
        static const int faces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
        for (int box = 0; box < 2; box++)
            for (const auto& f : faces)
                for (int t = 0; t < 2; t++) {
                    const int tri[3] = {f[0], f[1 + t], f[2 + t]};
                    for (int k = 0; k < 3; k++) indices.push_back(8 * box + tri[k]);
                    for (int k = 2; k >= 0; k--) indices.push_back(8 * box + tri[k]);
                }
        skel.num_joints = kJoints;
        skel.parents = parents;
        skel.order = order;
        skel.fixed = fixed;
        skel.rest = rest;
        skel.inverse_bind = inverse_bind;
        skel.num_clips = 1;
        skel.clips = &clip;
        skel.num_ranges = 1;
        skel.ranges = &range;
        skel.num_frames = kFrames;
        skel.frame_range = frame_range;
        skel.frame_time = frame_time;
        skel.num_vertices = kCorners;
        skel.vertices = vertices;
        run.num_indices = static_cast<int32_t>(indices.size());
        alias.num_frames = kFrames;
        alias.frames = frames;
        alias.num_xyz = kCorners;
        alias.num_render_verts = kCorners;
        alias.render_verts = render;
        alias.num_indices = run.num_indices;
        alias.indices = indices.data();
        alias.num_tris = run.num_indices / 3;
        alias.num_runs = 1;
        alias.runs = &run;
        alias.skel = &skel;
        std::snprintf(model.name, sizeof model.name, "models/bar.glb");
        model.kind = MOD_ALIAS;
        model.alias = &alias;
        model.skins[0] = skin;
    }
};

// A skeletal model is posed per entity from its frames or its animation request: two times give
// two pictures, equal times the same one, and skinning on the CPU (the joints do not fit the
// smallest palette) draws what the skinning program draws.
TEST_F(AliasDraw, SkeletalModelPosesPerEntityAndSkinsAlikeOnBothPaths)
{
    SkelBar bar(host.exports.R_FindSkin("models/skin.tga"));
    RMG_Upload(&bar.alias, nullptr);
    ASSERT_NE(bar.alias.gpu, nullptr);
    EXPECT_EQ(bar.alias.gpu->skinned, 1);
    EXPECT_FALSE(bar.alias.gpu->normal_stream.name) << "a skinned model takes its normals from its one pose";
    const int32_t saved_flags = ri.capability_flags;
    const int saved_matrices = gl_layer.skinning_matrices;
    ri.capability_flags |= REF_CAP_ANIM_REQUESTS;
    auto draw = [&](int flags, int frame, int oldframe, float backlerp, float request_at) {
        std::vector<render_entity_t> e = {Entity({0, 0, 1}, flags)};
        e[0].model = &bar.model;
        e[0].flags2 = RENDER2_NO_SHADOW;
        e[0].frame = frame;
        e[0].oldframe = oldframe;
        e[0].backlerp = backlerp;
        anim_request_t request{};
        request.sample_count = 1;
        request.samples[0] = {request_at, 0, SkelBar::kFrames, 0, 1};
        e[0].anim_request = request_at >= 0 ? 1 : 0;
        host.exports.R_SetAnimRequests(&request, 1);
        Draw(e, {-100, 0, 16});
        return Picture();
    };
    const picture_t upright = draw(RENDER_FULL_BRIGHT, 0, 0, 0, -1);
    ExpectNearColour(Centre(), {100, 50, 24}, "the lower box");
    ExpectNearColour(Pixel(kDrawWidth / 2, kDrawHeight / 2 - 19), {100, 50, 24}, "the upper box, upright");
    const picture_t leaning = draw(RENDER_FULL_BRIGHT, 10, 10, 0, -1);
    EXPECT_NE(Pixel(kDrawWidth / 2, kDrawHeight / 2 - 19), (alias_rgb_t{100, 50, 24})) << "leant away";
    EXPECT_GT(Differing(upright, leaning), 200) << "two times, two pictures";
    EXPECT_EQ(Differing(leaning, draw(RENDER_FULL_BRIGHT, 10, 10, 0, -1)), 0) << "equal times, one picture";
    // Half way from frame 5 to frame 6 is clip time 0.55, whether the entity's own frames or a
    // request at 5.5 ask for it.
    const picture_t between = draw(RENDER_FULL_BRIGHT, 6, 5, 0.5f, -1);
    EXPECT_EQ(Differing(between, draw(RENDER_FULL_BRIGHT, 0, 0, 0, 5.5f)), 0) << "the request poses the model";
    EXPECT_GT(Differing(between, upright), 100);

    struct Case {
        const char* what;
        int flags, frame;
    } const cases[] = {{"flat, leaning", RENDER_FULL_BRIGHT, 10}, {"lit by its skinned normals", 0, 7}};
    for (const Case& c : cases) {
        gl_layer.skinning_matrices = 64;
        const int before = rmg_totals.draw_calls;
        const picture_t gpu = draw(c.flags, c.frame, c.frame, 0, -1);
        EXPECT_GT(rmg_totals.draw_calls, before) << c.what;
        EXPECT_TRUE(RMG_ProgramBuilt(RMK_SKIN | (c.flags ? 1 : 3))) << c.what;
        gl_layer.skinning_matrices = 8;
        const picture_t cpu = draw(c.flags, c.frame, c.frame, 0, -1);
        EXPECT_EQ(Differing(gpu, cpu), 0) << c.what;
        EXPECT_GT(Differing(gpu, upright), 100) << c.what;
    }
    gl_layer.skinning_matrices = saved_matrices;
    ri.capability_flags = saved_flags;
    RMG_Release(&bar.alias);
}

// A request spread over three frames of a box that steps 32 units left a frame draws the
// weighted blend of all three where the GL has an attribute for each stream of the third frame,
// else the two heaviest renormalised (the lightest dropped, the earlier of equals).
TEST_F(AliasDraw, RequestOverThreeFramesBlendsThemOrTheTwoHeaviest)
{
    const float mins[3] = {-16, -16, 0}, maxs[3] = {16, 16, 32};
    md2_model_t steps = Tool_Md2Box(mins, maxs, 1, "models/skin.tga");
    for (int f = 1; f < 3; f++) {
        md2_frame_t moved = steps.frames[0];
        moved.translate[1] += 32.0f * f;
        steps.frames.push_back(moved);
    }
    const std::string bytes = Tool_Md2Bytes(steps);
    Write("models/steps.md2", std::vector<uint8_t>(bytes.begin(), bytes.end()));
    host.exports.R_MapRegistrationStart("room");
    rmodel_t* stepped = host.exports.R_MapRegistrationModel("models/steps.md2");
    model = host.exports.R_MapRegistrationModel("models/box.md2");
    host.exports.R_MapRegistrationEnd();
    ASSERT_NE(stepped, nullptr) << host.Prints();
    const int32_t saved_flags = ri.capability_flags;
    const int saved_attribs = gl_layer.max_vertex_attribs;
    ri.capability_flags |= REF_CAP_ANIM_REQUESTS;
    // Frames 0 and 1 at 0.25 each, frame 2 at 0.5.
    anim_request_t request{};
    request.sample_count = 2;
    request.samples[0] = {0.5f, 0, 3, 0, 0.5f};
    request.samples[1] = {2.0f, 0, 3, 0, 0.5f};
    struct Case {
        int attribs;
        float left;   // units the blend stands left of frame 0
        bool blend3;
        const char* trace;   // the r_animdebug line's start
    } const cases[] = {
        {16, 0.25f * 32 + 0.5f * 64, true, "animdraw h=1 frames=2,0,1 b3=1 aw=0.50000,0.25000,0.25000 bl=0.25000 drops="},
        {14, (0.25f * 32 + 0.5f * 64) / 0.75f, false, "animdraw h=1 frames=2,1,0 b3=0 aw=1.00000,0.00000,0.00000 bl=0.33333 drops="},
    };
    host.SetCvar("r_animdebug", "2");
    for (const Case& c : cases) {
        gl_layer.max_vertex_attribs = c.attribs;
        const int dropped = anim_dropped_frames;
        std::vector<render_entity_t> e = {Entity({0, 0, 1}, RENDER_FULL_BRIGHT)};
        e[0].model = stepped;
        e[0].flags2 = RENDER2_NO_SHADOW;
        e[0].anim_request = 1;
        host.exports.R_SetAnimRequests(&request, 1);
        host.prints.clear();
        Draw(e, {-100, 0, 16});
        const int blended = RightEdge();
        EXPECT_EQ(anim_dropped_frames - dropped, c.blend3 ? 0 : 1) << c.attribs;
        const std::string trace = host.Prints();
        EXPECT_NE(trace.find(c.trace), std::string::npos) << trace;
        EXPECT_NE(trace.find("samples=2 s0=0.5000/0.5000 off=0.00000,0.00000,0.00000 ang=0.00000,0.00000,0.00000 mv="),
                  std::string::npos)
            << trace;
        // The check of a three-frame pose: its three ways agree on the box's corners.
        const size_t check = trace.find("animcheck h=1 frames=2,0,1 weights=0.50000,0.25000,0.25000: pose of the first 8 vertices "
                                        "(streams / CPU / frame data) differs by at most ");
        EXPECT_EQ(check != std::string::npos, c.blend3) << trace;
        if (check != std::string::npos) { EXPECT_LT(std::atof(trace.c_str() + trace.find("at most ", check) + 8), 1e-3) << trace; }
        e = {Entity({0, c.left, 1}, RENDER_FULL_BRIGHT)};
        e[0].flags2 = RENDER2_NO_SHADOW;
        Draw(e, {-100, 0, 16});
        ASSERT_GT(blended, 0) << c.attribs;
        EXPECT_NEAR(blended, RightEdge(), 1) << c.attribs;
    }
    host.SetCvar("r_animdebug", "0");
    gl_layer.max_vertex_attribs = saved_attribs;
    ri.capability_flags = saved_flags;
}

// A request's rigid offset and angles move the drawn model in the entity's frame: the box of
// frame 1 (32 units to its left) turned by yaw 90 stands 32 units nearer the eye; without the
// rigid flag both are ignored.
TEST_F(AliasDraw, RequestOffsetAndAnglesMoveTheModel)
{
    const int32_t saved_flags = ri.capability_flags;
    ri.capability_flags |= REF_CAP_ANIM_REQUESTS;
    struct Case {
        const char* what;
        float position;
        std::array<float, 3> offset, angles;
        int moved;
        std::array<float, 3> same_as;   // where frame 0 of the plain box draws the same picture
    } const cases[] = {
        {"offset", 0, {0, 16, 0}, {0, 0, 0}, 1, {0, 16, 1}},
        {"yaw", 1, {0, 0, 0}, {0, 90, 0}, 1, {-32, 0, 1}},
        {"offset and yaw", 1, {8, 0, 0}, {0, 90, 0}, 1, {-24, 0, 1}},
        {"not rigid", 0, {0, 16, 0}, {0, 90, 0}, 0, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        anim_request_t request{};
        request.sample_count = 1;
        request.samples[0] = {c.position, 0, 2, 0, 1};
        for (int k = 0; k < 3; k++) {
            request.offset[k] = c.offset[k];
            request.angles[k] = c.angles[k];
        }
        request.moved = c.moved;
        std::vector<render_entity_t> e = {Entity({0, 0, 1}, RENDER_FULL_BRIGHT)};
        e[0].flags2 = RENDER2_NO_SHADOW;
        e[0].anim_request = 1;
        host.exports.R_SetAnimRequests(&request, 1);
        Draw(e, {-100, 0, 16});
        const int requested = RightEdge();
        e = {Entity(c.same_as, RENDER_FULL_BRIGHT)};
        e[0].flags2 = RENDER2_NO_SHADOW;
        Draw(e, {-100, 0, 16});
        ASSERT_GT(requested, 0) << c.what;
        EXPECT_NEAR(requested, RightEdge(), 1) << c.what;
    }
    ri.capability_flags = saved_flags;
}

// The model programs fog like the world: a full-bright box 84 units deep in blue fog of density
// 0.01 keeps exp(-0.84) of its colour; with gl_fog off it keeps all of it.
TEST_F(AliasDraw, FogTintsModelsByTheirDepth)
{
    const r_map_fog_t saved = r_map_fog;
    r_map_fog.colour[0] = r_map_fog.colour[1] = 0;
    r_map_fog.colour[2] = 1;
    r_map_fog.density = 0.01f;
    const float f = std::exp(-0.84f);
    struct Case {
        const char* fog;
        alias_rgb_t want;
    } const cases[] = {
        {"1", {static_cast<int>(100 * f + 0.5f), static_cast<int>(50 * f + 0.5f), static_cast<int>(24 * f + 255 * (1 - f) + 0.5f)}},
        {"0", {100, 50, 24}},
    };
    for (const Case& c : cases) {
        host.SetCvar("gl_fog", c.fog);
        std::vector<render_entity_t> e = {Entity({0, 0, 1}, RENDER_FULL_BRIGHT)};
        e[0].flags2 = RENDER2_NO_SHADOW;
        Draw(e, {-100, 0, 16});
        ExpectNearColour(Centre(), c.want, c.fog);
    }
    r_map_fog = saved;
}

// The highlight and glTF material parts of the model program, drawn straight from a prepared
// draw state: the box's face under flat light 0.5, seen and lit along its own normal, so the
// highlight is whole and the Fresnel term is F0 (the texel when metallic, else 0.04).
TEST_F(AliasDraw, HighlightAndMaterialVariantsOfTheModelProgram)
{
    const aliasmodel_t* a = model->alias;
    const float* n = vertex_normals[0];
    struct Case {
        const char* what;
        int spec_kind;
        float metallic, scale;
        int matx;
        std::array<float, 3> emission;
        alias_rgb_t want;
    } const cases[] = {
        {"metallic highlight", 1, 1, 0.5f, 0, {0, 0, 0}, {100, 50, 24}},
        {"dielectric highlight", 1, 0, 1, 0, {0, 0, 0}, {60, 35, 22}},
        {"emission of a glTF material", 0, 0, 0, 1, {0.2f, 0.1f, 0}, {101, 50, 12}},
        {"both", 1, 0, 1, 1, {0.2f, 0, 0}, {111, 35, 22}},
    };
    for (const Case& c : cases) {
        // The eye straight out along the normal from the top face's centre.
        alias_draw_state_t s = FlatDrawState(a, n, n, 1);
        for (int k = 0; k < 3; k++) s.emission[k] = c.emission[k];
        s.spec_kind = c.spec_kind;
        s.spec_mat[0] = c.metallic;
        s.spec_mat[1] = 8;
        s.spec_mat[2] = c.scale;
        s.matx = c.matx;
        const float identity[6] = {1, 0, 0, 0, 1, 0};
        std::memcpy(s.base_xf, identity, sizeof identity);
        s.face_mode = 2;
        ASSERT_TRUE(DrawStraight(s)) << c.what;
        EXPECT_TRUE(RMG_ProgramBuilt(RMG_ProgramKey(&s))) << c.what;
        EXPECT_EQ(RMG_ProgramKey(&s) & (RMK_SPEC | RMK_MATX), (c.spec_kind ? RMK_SPEC : 0) | (c.matx ? RMK_MATX : 0)) << c.what;
        ExpectNearColour(Centre(), c.want, c.what);
    }
}

// The pbr family drawn straight from a prepared draw state on the box's face, lit along its
// normal and seen from it (V = L = N, roughness 1): a dielectric gives 0.96 of its base plus a
// 0.01 highlight, a metal a quarter of its base, emission adds itself; all encoded to sRGB.
TEST_F(AliasDraw, PbrVariantsLightTheMaterialInLinearLight)
{
    Write("models/white.tga", Tool_EncodeTga(Tool_WallTexture(wall_pattern_t::Flat, {255, 255, 255}, {}, 8), 32, tga_kind_t::Plain));
    image_t* mr = host.exports.R_FindSkin("models/white.tga");
    ASSERT_NE(mr, nullptr);
    for (int key : {RMP_SKIN | RMP_NMAP | RMP_OCC, RMP_BLEND3 | RMP_NMAP | RMP_OCC})
        EXPECT_NE(RMG_PbrProgram(key), nullptr) << key << host.Prints();
    const aliasmodel_t* a = model->alias;
    const float* n = vertex_normals[0];
    auto encode = [](float x) {
        x = std::min(std::max(x, 0.0f), 1.0f);
        const float v = x < 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1 / 2.4f) - 0.055f;
        return static_cast<int>(v * 255 + 0.5f);
    };
    const float texel[3] = {100 / 255.0f, 50 / 255.0f, 24 / 255.0f};
    struct Case {
        const char* what;
        float base, metallic, radiance;
        std::array<float, 3> emission;
        std::array<float, 3> linear;
    } const cases[] = {
        {"dielectric", 1, 0, 1, {0, 0, 0}, {texel[0] * 0.96f + 0.01f, texel[1] * 0.96f + 0.01f, texel[2] * 0.96f + 0.01f}},
        {"metal", 1, 1, 1, {0, 0, 0}, {texel[0] / 4, texel[1] / 4, texel[2] / 4}},
        {"emission alone", 0, 0, 0, {0.2f, 0.05f, 0}, {0.2f, 0.05f, 0}},
    };
    for (const Case& c : cases) {
        alias_draw_state_t s = PbrState(a, mr);
        for (int k = 0; k < 3; k++) s.pbr_base[k] = c.base;
        s.pbr_mrf[0] = c.metallic;
        for (int k = 0; k < 3; k++) {
            s.pbr_light_dir[0][k] = n[k];
            s.pbr_radiance[0][k] = c.radiance;
            s.emission[k] = c.emission[k];
        }
        s.spec_eye[0] = 1000 * n[0];
        s.spec_eye[1] = 1000 * n[1];
        s.spec_eye[2] = 32 + 1000 * n[2];
        ASSERT_TRUE(DrawStraight(s)) << c.what;
        EXPECT_EQ(RMG_PbrVariant(&s), 0) << c.what;
        ExpectNearColour(Centre(), {encode(c.linear[0]), encode(c.linear[1]), encode(c.linear[2])}, c.what);
    }
}

// A highlight reflects the engine's reflection map; while it is missing nothing, except that
// the warm-up draws stand the blank image in for it so that they build the right program.
TEST_F(AliasDraw, HighlightReflectsTheEngineMapOrTheBlankDuringWarmUp)
{
    ASSERT_TRUE(r_images.multitexture);
    render_entity_t e = Entity({0, 0, 1});
    auto reflected = [&](bool warmup) {
        alias_draw_state_t s{};
        s.model = model->alias;
        Vec3_Set(s.table_light, 0, 0, 1);
        Vec3_Set(s.shade, 1, 1, 1);
        rmg_totals.warmup += warmup;
        EXPECT_TRUE(RM_SpecularBlock(&e, &s));
        rmg_totals.warmup -= warmup;
        return s.spec_env;
    };
    EXPECT_EQ(reflected(false), nullptr) << "no map";
    EXPECT_EQ(reflected(true), r_notexture) << "no map while warming up";
    Write("textures/reflmap.tga", Tool_EncodeTga(Tool_WallTexture(wall_pattern_t::Flat, {0, 0, 200}, {}, 8), 32, tga_kind_t::Plain));
    host.exports.R_MapRegistrationStart("room");
    host.exports.R_MapRegistrationEnd();
    for (bool warmup : {false, true}) {
        const image_t* map = reflected(warmup);
        ASSERT_NE(map, nullptr) << warmup;
        EXPECT_STREQ(map->name, "textures/reflmap.tga") << warmup;
    }
}

// A light-directed shadow is drawn in the world with the entity's rotation: an MDX box standing
// off the entity's +x side, turned to yaw 90, stands on its +y side, and so does its shadow,
// thrown toward +x by a light up on the -x side. Seen from above, +y is the picture's left.
TEST_F(AliasDraw, LightDirectedShadowTurnsWithTheEntity)
{
    const float mins[3] = {16, -16, 0}, maxs[3] = {48, 16, 32};
    md2_model_t m = Tool_Md2Box(mins, maxs, 1, "models/skin.tga");
    m.mdx = true;
    m.texcoords.clear();
    m.num_objects = 1;
    m.vertex_objects.assign(8, 1);
    m.bbox.assign(6, 0);
    const std::string bytes = Tool_Md2Bytes(m);
    Write("models/side.mdx", std::vector<uint8_t>(bytes.begin(), bytes.end()));
    const std::string props = "lighting = directional\n";
    Write("models/side.mdx.props", std::vector<uint8_t>(props.begin(), props.end()));
    host.exports.R_MapRegistrationStart("room");
    rmodel_t* side = host.exports.R_MapRegistrationModel("models/side.mdx");
    host.exports.R_MapRegistrationEnd();
    ASSERT_NE(side, nullptr) << host.Prints();
    std::vector<render_entity_t> e = {Entity({8, 8, 20}, RENDER_FULL_BRIGHT)};
    e[0].model = side;
    e[0].angles[1] = 90;
    lights = {{{-150, 8, 170}, {0, 0, 0}, 1, 0, {}}};
    auto view = [&](const char* shadows) {
        host.SetCvar("gl_shadows", shadows);
        Draw(e, {8, 8, 220}, 90);
        return alias_more::ReadView();
    };
    const std::vector<alias_rgb_t> shadowed = view("1"), bare = view("0");
    long sum_x = 0, count = 0;
    for (size_t i = 0; i < bare.size(); i++)
        if (bare[i][0] - shadowed[i][0] > 10) {
            sum_x += static_cast<long>(i % kDrawWidth);
            count++;
        }
    ASSERT_GT(count, 50) << "a shadow on the floor";
    EXPECT_LT(sum_x / count, kDrawWidth / 2 - 20) << "on the entity's +y side";
}

int SrgbLevel(float linear) { return static_cast<int>(RM_LinearToSrgb(std::min(std::max(linear, 0.0f), 1.0f)) * 255 + 0.5f); }

// A pbr glTF model drawn as an entity of the view is lit by the key light that the shade colour
// under it gives: a face turned to the key light (from +x and above) takes the ambient, the
// light's diffuse part and its highlight; a face turned away only the ambient. With r_pbr 0 the
// same model is drawn otherwise.
TEST_F(AliasDraw, PbrModelInTheViewIsLitByTheKeyLightOfItsShade)
{
    ASSERT_TRUE(gl_layer.pbr) << gl_layer.pbr_reason;
    // Half the room's light, so that the key light's peak (twice the shade) is not clipped.
    for (lightstyle_t& s : styles) s = {{0.5f, 0.5f, 0.5f}, 1.5f};
    const float lean = static_cast<float>(M_PI / 4);
    rmodel_t* pbr = RegisterPbrSquare("lean", lean, {});
    rmodel_t* retail = RegisterPbrSquare("leanretail", lean, {}, "0");
    ASSERT_NE(pbr, nullptr) << host.Prints();
    ASSERT_NE(retail, nullptr) << host.Prints();
    ASSERT_TRUE(pbr->alias->props && pbr->alias->props->props.has_pbr) << host.Prints();
    EXPECT_FALSE(retail->alias->props->props.has_pbr);

    const std::array<float, 3> origin = {0, 0, 64}, eye = {0, 0, 124};
    std::vector<render_entity_t> e = {Entity(origin)};
    e[0].flags2 = RENDER2_NO_SHADOW;
    e[0].model = pbr;
    Draw(e, eye, 90);
    const alias_rgb_t facing = Centre();
    const picture_t facing_picture = Picture();
    e[0].angles[1] = 180;
    Draw(e, eye, 90);
    const alias_rgb_t away = Centre();
    e[0].angles[1] = 0;
    e[0].model = retail;
    Draw(e, eye, 90);
    const picture_t retail_picture = Picture();

    vec3_t shade;
    const vec3_t at = {origin[0], origin[1], origin[2]};
    R_LightColorAtWith(at, shade, false, 0);
    ASSERT_GT(shade[0], 0.1f);
    ASSERT_LT(shade[0], 0.45f);
    // The key light stands in the face's normal; the eye is straight above it.
    const float peak = std::min(2 * shade[0], 1.0f);
    const float ambient = GL_SrgbDecode(0.5f * peak), radiance = GL_SrgbDecode(peak) - ambient;
    const float nv = std::cos(lean), vh = std::cos(lean / 2);
    const float fresnel = 0.04f + 0.96f * std::pow(1 - vh, 5.0f);
    const float visibility = 0.5f / (1 + nv);   // a fully rough surface lit along its normal
    const float lit = (1 - fresnel) * radiance + fresnel * visibility * radiance + ambient;
    const int want_facing = SrgbLevel(lit), want_away = SrgbLevel(ambient);
    ExpectNearColour(facing, {want_facing, want_facing, want_facing}, "facing the key light");
    ExpectNearColour(away, {want_away, want_away, want_away}, "turned away");
    EXPECT_GT(facing[0], away[0] + 40);
    EXPECT_GT(Differing(facing_picture, retail_picture), 1000) << "retail shading draws the model otherwise";
}

// The same square lying flat under a normal map whose halves lean 30 degrees toward and away
// from the key light: through the view's entity drawing the half leaning toward the light is the
// brighter; without the map both halves are one colour.
TEST_F(AliasDraw, NormalMapOfAPbrModelInTheViewShowsItsSlope)
{
    ASSERT_TRUE(gl_layer.pbr) << gl_layer.pbr_reason;
    // The engine's x runs along the map's columns: the left half leans toward +x.
    tool_rgba_t map{8, 8, {}};
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            const float n[3] = {x < 4 ? 0.5f : -0.5f, 0, std::sqrt(0.75f)};
            for (float v : n) map.rgba.push_back(static_cast<uint8_t>(std::lround((v * 0.5f + 0.5f) * 255)));
            map.rgba.push_back(255);
        }
    rmodel_t* bumped = RegisterPbrSquare("bumped", 0, Tool_EncodePng(map, 3));
    rmodel_t* flat = RegisterPbrSquare("flat", 0, {});
    ASSERT_NE(bumped, nullptr) << host.Prints();
    ASSERT_NE(flat, nullptr) << host.Prints();
    ASSERT_NE(bumped->alias->gpu->tangent_stream.name, 0u);

    const std::array<float, 3> origin = {0, 0, 64}, eye = {0, 0, 124};
    std::vector<render_entity_t> e = {Entity(origin)};
    e[0].flags2 = RENDER2_NO_SHADOW;
    // Seen from above with the view's yaw 0, the entity's +x is up the picture.
    const int toward_y = kDrawHeight / 2 + 25, away_y = kDrawHeight / 2 - 25;
    e[0].model = bumped;
    Draw(e, eye, 90);
    const alias_rgb_t toward = Pixel(kDrawWidth / 2, toward_y), away = Pixel(kDrawWidth / 2, away_y);
    EXPECT_GT(toward[0], away[0] + 30);
    EXPECT_GT(away[0], 10) << "the square is drawn there";
    e[0].model = flat;
    Draw(e, eye, 90);
    ExpectNearColour(Pixel(kDrawWidth / 2, toward_y), Pixel(kDrawWidth / 2, away_y), "without the map");
}

// An MD2 whose .props makes its material specular, drawn as an entity of the view and seen from
// above under the table light, shows a highlight on its top face: brighter there than the same
// model without it, and nowhere darker. A shell draws no highlight; under a half-transparent
// skin the reflection layer draws none either, so the skin's highlight shows at the skin's alpha.
TEST_F(AliasDraw, SpecularMaterialShowsItsHighlightOnlyOnTheSkinDraw)
{
    WriteHalfClearBox("clear");
    const std::string specular = "specular = 1\nmetallic = 1\nroughness = 0.5\nenv = none\n";
    const float mins[3] = {-16, -16, 0}, maxs[3] = {16, 16, 32};
    const std::string md2 = Tool_Md2Bytes(Tool_Md2Box(mins, maxs, 1, "models/skin.tga"));
    const std::string clear = Tool_Md2Bytes(Tool_Md2Box(mins, maxs, 1, "models/clear.tga"));
    Write("models/shiny.md2", std::vector<uint8_t>(md2.begin(), md2.end()));
    Write("models/shiny.md2.props", std::vector<uint8_t>(specular.begin(), specular.end()));
    Write("models/clearshiny.md2", std::vector<uint8_t>(clear.begin(), clear.end()));
    Write("models/clearshiny.md2.props", std::vector<uint8_t>(specular.begin(), specular.end()));
    host.exports.R_MapRegistrationStart("room");
    rmodel_t* shiny = host.exports.R_MapRegistrationModel("models/shiny.md2");
    rmodel_t* dull = host.exports.R_MapRegistrationModel("models/box.md2");
    rmodel_t* clear_shiny = host.exports.R_MapRegistrationModel("models/clearshiny.md2");
    rmodel_t* clear_dull = host.exports.R_MapRegistrationModel("models/clear.md2");
    host.exports.R_MapRegistrationEnd();
    ASSERT_TRUE(shiny && dull && clear_shiny && clear_dull) << host.Prints();
    ASSERT_TRUE(shiny->alias->props && shiny->alias->props->props.has_specular) << host.Prints();

    // The top face seen from straight above; returns the picture. Turned half round, the box's
    // normals lean toward the table's light.
    auto view = [&](rmodel_t* m, int flags) {
        std::vector<render_entity_t> e = {Entity({0, 0, 1}, flags)};
        e[0].flags2 = RENDER2_NO_SHADOW;
        e[0].angles[1] = 180;
        e[0].model = m;
        Draw(e, {0, 0, 100}, 90);
        return Picture();
    };
    // The largest gain of red from `off` to `on`, and the largest loss.
    auto gain = [](const picture_t& on, const picture_t& off) {
        int most = 0, least = 0;
        for (size_t i = 0; i < on.size(); i += 4) {
            most = std::max(most, on[i] - off[i]);
            least = std::min(least, on[i] - off[i]);
        }
        return std::array<int, 2>{most, least};
    };
    const std::array<int, 2> lit = gain(view(shiny, 0), view(dull, 0));
    EXPECT_GT(lit[0], 20) << "a highlight";
    EXPECT_GE(lit[1], -2) << "it only adds light";
    EXPECT_EQ(Differing(view(shiny, RENDER_SHELL_RED), view(dull, RENDER_SHELL_RED)), 0) << "no highlight on a shell";

    const picture_t on = view(clear_shiny, 0), off = view(clear_dull, 0);
    const size_t centre = (static_cast<size_t>(kDrawHeight / 2) * kDrawWidth + kDrawWidth / 2) * 4;
    const picture_t opaque_on = view(shiny, 0), opaque_off = view(dull, 0);
    ASSERT_GT(opaque_on[centre] - opaque_off[centre], 20);
    for (size_t c = 0; c < 3; c++)
        EXPECT_NEAR(on[centre + c] - off[centre + c], (opaque_on[centre + c] - opaque_off[centre + c]) * 128 / 255.0f, 3)
            << "channel " << c << ": the skin's highlight alone, at its alpha";
}

// A morph replacement through the model table: an 11-frame box replaced by a standing square
// whose second morph target moves it 20 units along the engine's +y; its weights animation goes
// from the first target to the second over a second, so the pictures of frames 0, 5 and 10
// step evenly across the window. A broken replacement leaves the original with its text.
TEST_F(AliasDraw, MorphReplacementAnimatesBetweenItsTargetsAndARefusalKeepsTheOriginal)
{
    gltf_model_t square = Tool_GltfSquare(2);
    square.vertices.clear();
    // glTF (x, y, z) is the engine's (x, -z, y): a 32-unit square in the engine's y-z plane.
    const float corners[4][2] = {{-16, 0}, {16, 0}, {16, 32}, {-16, 32}};
    for (const auto& c : corners) {
        gltf_vertex_t v;
        v.position[0] = 0;
        v.position[1] = c[1];
        v.position[2] = -c[0];
        v.normal[0] = -1;
        v.normal[1] = v.normal[2] = 0;
        v.st[0] = c[0] > 0 ? 1.0f : 0.0f;
        v.st[1] = c[1] > 0 ? 0.0f : 1.0f;
        square.vertices.push_back(v);
    }
    square.indices = {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2};   // both faces
    square.targets.assign(2, std::vector<std::array<float, 3>>(4, {0, 0, 0}));
    for (auto& d : square.targets[1]) d = {0, 0, -20};      // the engine's +y
    gltf_weights_clip_t slide;
    slide.name = "slide";
    slide.times = {0, 1};
    slide.values = {1, 0, 0, 1};
    square.weights_clips.push_back(slide);
    square.node_extras = R"({"drovack":{"morph":"animation"}})";
    const float mins[3] = {-16, -16, 0}, maxs[3] = {16, 16, 32};
    const std::string md2 = Tool_Md2Bytes(Tool_Md2Box(mins, maxs, 11, "models/skin.tga"));
    const std::string glb = Tool_GltfBytes(square);
    Write("models/slide.md2", std::vector<uint8_t>(md2.begin(), md2.end()));
    Write("models/slide.glb", std::vector<uint8_t>(glb.begin(), glb.end()));
    rmodel_t* slider = host.exports.R_MapRegistrationModel("models/slide.md2");
    ASSERT_NE(slider, nullptr) << host.Prints();
    ASSERT_NE(slider->alias, nullptr);
    ASSERT_EQ(slider->alias->is_replacement, 1) << host.Prints();
    ASSERT_EQ(slider->alias->num_frames, 11);
    int edges[3];
    for (int i = 0; i < 3; i++) {
        std::vector<render_entity_t> e = {Entity({0, 0, 1}, RENDER_FULL_BRIGHT)};
        e[0].model = slider;
        e[0].flags2 = RENDER2_NO_SHADOW;
        e[0].frame = e[0].oldframe = 5 * i;
        Draw(e, {-100, 0, 16});
        edges[i] = RightEdge();
    }
    ASSERT_GT(edges[0], 0) << "the square shows in frame 0";
    EXPECT_LT(edges[1], edges[0] - 5) << "frame 5 has moved toward +y, the view's left";
    EXPECT_NEAR(edges[0] - edges[1], edges[1] - edges[2], 2) << "frames 0, 5 and 10 step evenly";

    square.primitive_extras = R"({"drovack":{"subobject":40}})";
    const std::string broken = Tool_GltfBytes(square);
    Write("models/broken.md2", std::vector<uint8_t>(md2.begin(), md2.end()));
    Write("models/broken.glb", std::vector<uint8_t>(broken.begin(), broken.end()));
    rmodel_t* kept = host.exports.R_MapRegistrationModel("models/broken.md2");
    ASSERT_NE(kept, nullptr) << host.Prints();
    ASSERT_NE(kept->alias, nullptr);
    EXPECT_EQ(kept->alias->is_replacement, 0) << "the original stays";
    EXPECT_NE(host.Prints().find("Mod_ForName: replacement for models/broken.md2 rejected: models/broken.md2: primitive 0: sub-object "
                                 "number 40 is out of range (0 to 31) (using the original)"),
              std::string::npos)
        << host.Prints();
}

// The sample game's male figure: its body.glb replaces body.mdx as a skeletal model over the
// part's 386 frames, and its chest twists between the frames a second apart.
TEST_F(AliasDraw, SampleMaleFigureBodyIsAnAnimatedGltfReplacement)
{
    std::vector<pak_file_t> files = Tool_PlayerModelFiles({"male_thug", {"001"}, "", "", {}, {150, 110, 70}});
    for (pak_file_t& f : Tool_PlayerSidecarFiles("male_thug")) files.push_back(std::move(f));
    for (pak_file_t& f : Tool_PlayerGltfFiles("male_thug")) files.push_back(std::move(f));
    for (const pak_file_t& f : files) Write(f.name, std::vector<uint8_t>(f.data.begin(), f.data.end()));
    rmodel_t* body = host.exports.R_MapRegistrationModel("players/male_thug/body.mdx");
    ASSERT_NE(body, nullptr) << host.Prints();
    ASSERT_NE(body->alias, nullptr);
    ASSERT_EQ(body->alias->is_replacement, 1) << host.Prints();
    ASSERT_NE(body->alias->skel, nullptr);
    EXPECT_EQ(body->alias->num_frames, 386);
    const auto draw = [&](int frame) {
        std::vector<render_entity_t> e = {Entity({0, 0, 1}, RENDER_FULL_BRIGHT)};
        e[0].model = body;
        e[0].flags2 = RENDER2_NO_SHADOW;
        e[0].frame = e[0].oldframe = frame;
        Draw(e, {-60, 0, 12});
        return Picture();
    };
    const picture_t empty = [&] {
        std::vector<render_entity_t> none;
        Draw(none, {-60, 0, 12});
        return Picture();
    }();
    const picture_t left = draw(0), right = draw(10);
    EXPECT_GT(Differing(left, empty), 500) << "the body is drawn";
    EXPECT_GT(Differing(left, right), 50) << "the chest has turned";
    EXPECT_EQ(Differing(left, draw(20)), 0) << "two seconds on it twists the same way again";
}

// How a glTF replacement's base colour is drawn: a grey factor under the original's skin is
// said not to be drawn; over an original without skins it is drawn, and said so once.
TEST_F(AliasDraw, GltfBaseColourIsReportedAsDrawnOrHidden)
{
    gltf_model_t square = Tool_GltfSquare(20);
    square.has_material = true;
    square.material.name = "paint";
    square.material.shading = "retail";   // a pbr material reports its colours with the pbr checks
    for (int k = 0; k < 3; k++) square.material.base_colour[k] = 0.5f;
    const std::string glb = Tool_GltfBytes(square);
    const float mins[3] = {-16, -16, 0}, maxs[3] = {16, 16, 32};
    const struct {
        const char* stem;
        const char* skin;
        const char* text;
    } cases[] = {
        {"hidden", "models/skin.tga",
         "material 'paint': baseColorFactor (0.5, 0.5, 0.5, 1) is not drawn: the original's skin is drawn (skin = engine) (write "
         "'skin = embedded' in the model's .props to draw the glTF base colour)"},
        {"shown", "",
         "material 'paint': its glTF base colour is drawn in the 1999 colour path (sRGB values as display values, brightened like a "
         "skin by gamma and intensity, 1999 lighting): see the guide, Models, Colour"},
    };
    for (const auto& c : cases) {
        const std::string md2 = Tool_Md2Bytes(Tool_Md2Box(mins, maxs, 1, c.skin));
        Write(std::string("models/") + c.stem + ".md2", std::vector<uint8_t>(md2.begin(), md2.end()));
        Write(std::string("models/") + c.stem + ".glb", std::vector<uint8_t>(glb.begin(), glb.end()));
        const size_t before = host.Prints().size();
        rmodel_t* m = host.exports.R_MapRegistrationModel((std::string("models/") + c.stem + ".md2").c_str());
        ASSERT_NE(m, nullptr) << host.Prints();
        ASSERT_TRUE(m->alias && m->alias->is_replacement) << host.Prints();
        const std::string said = host.Prints().substr(before);
        EXPECT_NE(said.find(c.text), std::string::npos) << said;
        EXPECT_NE(said.find(std::string("models/") + c.stem + ".glb"), std::string::npos) << "named by its glTF file: " << said;
    }
}

}  // namespace

namespace {

// What a draw capture of the model tools received.
struct capture_seen_t {
    int prepares, draws, indices, finishes;
    float shade[3];
    int shading;
};
capture_seen_t capture_seen;

const rm_draw_capture_t kCountingCapture = {
    [](const aliasmodel_t*, const alias_draw_state_t* s) {
        capture_seen.prepares++;
        std::copy(s->shade, s->shade + 3, capture_seen.shade);
        capture_seen.shading = s->shading;
    },
    [](int, int count) {
        capture_seen.draws++;
        capture_seen.indices += count;
    },
    [] { capture_seen.finishes++; },
};

// A draw capture takes each batch's preparation, indices and finish in place of the GL draws;
// the test light sets the shade colour it sees. Taken away, the model is drawn again.
TEST_F(AliasDraw, DrawCaptureAndTestLightReplaceTheDrawAndItsLight)
{
    struct Case {
        const char* what;
        bool test_light;
        std::array<float, 3> shade;
    } const cases[] = {
        {"full bright", false, {1, 1, 1}},
        {"test light", true, {0.25f, 0.5f, 0.75f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        capture_seen = {};
        rm_test_hooks = {};
        rm_test_hooks.capture = &kCountingCapture;
        if (c.test_light) {
            rm_test_hooks.light.on = true;
            std::copy(c.shade.begin(), c.shade.end(), rm_test_hooks.light.colour);
        }
        std::vector<render_entity_t> e = {Entity({8, 8, 20}, RENDER_FULL_BRIGHT)};
        e[0].flags2 = RENDER2_NO_SHADOW;
        const int before = rmg_totals.draw_calls;
        Draw(e, {-100, 0, 16});
        rm_test_hooks = {};
        EXPECT_EQ(rmg_totals.draw_calls, before) << "nothing reaches GL";
        EXPECT_GE(capture_seen.prepares, 1);
        EXPECT_GE(capture_seen.draws, 1);
        EXPECT_EQ(capture_seen.indices, model->alias->num_indices);
        EXPECT_EQ(capture_seen.finishes, 1);
        for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(capture_seen.shade[k], c.shade[static_cast<size_t>(k)]) << k;
    }
    std::vector<render_entity_t> e = {Entity({8, 8, 20}, RENDER_FULL_BRIGHT)};
    const int before = rmg_totals.draw_calls;
    Draw(e, {-100, 0, 16});
    EXPECT_GT(rmg_totals.draw_calls, before);
    EXPECT_EQ(capture_seen.finishes, 1) << "no capture, no call";
}

// Each draw leaves its lighting in the 30-word record: the shade colour, the skin drawn and
// the shading mode; under r_directional_lighting 2 the ambient floor comes from the world below,
// unless the model-test flag keeps the world out of it.
TEST_F(AliasDraw, LightingRecordKeepsTheDrawsLightAndTheTestFlagKeepsTheWorldOut)
{
    struct Case {
        const char* what;
        int flags, flags2;
        const char* directional;
        bool model_test;
        float shade, factor;
        uint32_t shading;
    } const cases[] = {
        {"full bright, table", RENDER_FULL_BRIGHT, 0, "0", false, 1, 0, 1},
        {"floor from the world", 0, RENDER2_DIRECTIONAL, "2", false, -1, 0.5f, 1},
        {"model test: no floor", 0, RENDER2_DIRECTIONAL, "2", true, -1, 0, 1},
    };
    auto word = [](int i) {
        float f;
        std::memcpy(&f, &rm_test_hooks.lighting[i], sizeof f);
        return f;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.SetCvar("r_directional_lighting", c.directional);
        rm_test_hooks = {};
        rm_test_hooks.model_test = c.model_test;
        std::vector<render_entity_t> e = {Entity({8, 8, 1}, c.flags)};
        e[0].flags2 = c.flags2;
        Draw(e, {-100, 0, 16});
        const bool test = rm_test_hooks.model_test;
        const uint32_t skin = rm_test_hooks.lighting[RM_LIGHTING_SKIN], flags = rm_test_hooks.lighting[RM_LIGHTING_FLAGS];
        const float factor = word(RM_LIGHTING_FLOOR + 3), alpha = word(RM_LIGHTING_ALPHA), shade = word(RM_LIGHTING_SHADE);
        rm_test_hooks = {};
        EXPECT_TRUE(test == c.model_test);
        EXPECT_EQ(skin, model->skins[0]->texnum);
        EXPECT_EQ(flags >> 8, c.shading);
        EXPECT_EQ((flags & RM_LIT_DIRECTIONAL) != 0, c.flags2 != 0);
        EXPECT_FLOAT_EQ(alpha, 1);
        if (c.shade >= 0) {
            EXPECT_FLOAT_EQ(shade, c.shade);
        }
        EXPECT_FLOAT_EQ(factor, c.factor);
    }
    host.SetCvar("r_directional_lighting", "0");
}

// The capture layer's model draw record: a begin with the program's state, each batch's first
// index and count, an end; the same draw twice writes the same words.
TEST_F(AliasDraw, ModelDrawRecordIsTheSameForTheSameDraw)
{
    std::vector<std::vector<uint32_t>> streams;
    for (int pass = 0; pass < 2; pass++) {
        Cap_Clear();
        cap_stream.on = true;
        rm_test_hooks = {};
        rm_test_hooks.capture = &cap_model_capture;
        std::vector<render_entity_t> e = {Entity({8, 8, 20}, RENDER_FULL_BRIGHT)};
        e[0].flags2 = RENDER2_NO_SHADOW;
        Draw(e, {-100, 0, 16});
        rm_test_hooks = {};
        cap_stream.on = false;
        streams.push_back(cap_stream.value);
    }
    Cap_Clear();
    const std::vector<uint32_t>& s = streams[0];
    ASSERT_GE(s.size(), 5u);
    EXPECT_EQ(s.front(), CAP_MODEL_BEGIN);
    EXPECT_EQ(s.back(), CAP_MODEL_END);
    const auto draw = std::find(s.begin(), s.end(), CAP_MODEL_DRAW);
    ASSERT_TRUE(draw != s.end() && draw + 2 < s.end());
    EXPECT_EQ(draw[1], 0u);
    EXPECT_EQ(static_cast<int>(draw[2]), model->alias->num_indices);
    EXPECT_EQ(streams[0], streams[1]);
}

// Tile lines of the shading test: their modes, numbers and extra lights.
TEST(PbrTestTiles, LinesParseOrAreRefused)
{
    struct Case {
        const char* line;
        bool valid;
        int kind, count, lights;
        float red;
    } const cases[] = {
        {"tile grey 1 0 0 flat 0.5", true, 2, 0, 0, 0.5f},
        {"tile red 1 0 0 table 1 0 0", true, 0, 0, 0, 1},
        {"tile top 0 0 2 dir 1 0 0 1 0.25 1 1", true, 1, 1, 0, 0},
        {"tile lit 1 0 0 flat 1 dl 0 0 64 1 1 1 200 dl 0 0 -64 1 0 0 100", true, 2, 0, 2, 1},
        {"tile few 1 0 0 dir 2 1 0 0 1 1 1 0 1 0 1 1", false, 0, 0, 0, 0},
        {"tile six 1 0 0 flat 1 dl 1 2 3 4 5 6", false, 0, 0, 0, 0},
        {"tile glow 1 0 0 glow 1", false, 0, 0, 0, 0},
        {"tile none 1 0 0 flat", false, 0, 0, 0, 0},
        {"tile short 1 0", false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        pbr_tile_t t;
        ASSERT_EQ(Pbr_ParseTile(c.line, &t), c.valid);
        if (!c.valid) continue;
        EXPECT_EQ(t.light.kind, c.kind);
        EXPECT_EQ(t.light.count, c.count);
        EXPECT_EQ(t.light_count, c.lights);
        const float length = std::sqrt(t.direction[0] * t.direction[0] + t.direction[1] * t.direction[1] +
                                       t.direction[2] * t.direction[2]);
        EXPECT_NEAR(length, 1, 1e-5);
        if (c.kind != 1) {
            EXPECT_FLOAT_EQ(t.light.colour[0], c.red);
        }
    }
    pbr_tile_t t;
    ASSERT_TRUE(Pbr_ParseTile("tile top 0 0 2 dir 1 0 0 1 0.25 1 1 dl 0 0 64 1 0.5 0.25 300", &t));
    EXPECT_FLOAT_EQ(t.light.colours[0][0], 0.25f);
    EXPECT_FLOAT_EQ(t.lights[0].origin[2], 64);
    EXPECT_FLOAT_EQ(t.lights[0].intensity, 300);
}

// r_pbrtest draws each model of its case file into a row of tiles, one picture per model with
// the index, says which lines and models it could not use, and a size out of range gives 64.
TEST_F(AliasDraw, PbrTestWritesARowOfTilesPerModel)
{
    std::vector<render_entity_t> none;
    Draw(none, {-100, 0, 16});
    Write("cases.txt", [] {
        const std::string text = "size 4\nmodel models/box.md2\ntile white 1 0 0.3 flat 1\ntile red 1 0 0.3 table 1 0 0\n"
                                 "tile bad 1 0 0 flat 1 dl 1 2 3 4 5 6\nmodel models/none.md2\ntile t 1 0 0 flat 1\n";
        return std::vector<uint8_t>(text.begin(), text.end());
    }());
    const size_t from = host.Prints().size();
    ASSERT_TRUE(host.Command("r_pbrtest cases.txt pbr"));
    const std::string text = host.Prints().substr(from);
    EXPECT_NE(text.find("r_pbrtest: bad line: tile bad 1 0 0 flat 1 dl 1 2 3 4 5 6\n"), std::string::npos) << text;
    EXPECT_NE(text.find("r_pbrtest: models/none.md2: not loaded or no tiles\n"), std::string::npos) << text;
    EXPECT_NE(text.find("r_pbrtest: 2 models, tiles of 64 pixels, pictures pbr_NNN.tga\n"), std::string::npos) << text;
    std::ifstream index(host.GameDir() / "pbr_index.txt");
    std::stringstream lines;
    lines << index.rdbuf();
    EXPECT_EQ(lines.str(), "model 000 models/box.md2 2\ntile 0 white\ntile 1 red\n");
    std::ifstream tga(host.GameDir() / "pbr_000.tga", std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(tga)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 18u + 128 * 64 * 3);
    // Each tile's brightest red and green (BGR rows): the white tile has both, the red one red only.
    int best[2][2] = {};
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 128; x++) {
            const uint8_t* p = &bytes[18 + (static_cast<size_t>(y) * 128 + static_cast<size_t>(x)) * 3];
            best[x / 64][0] = std::max<int>(best[x / 64][0], p[2]);
            best[x / 64][1] = std::max<int>(best[x / 64][1], p[1]);
        }
    EXPECT_GT(best[0][0], 40) << "the white tile shows the model";
    EXPECT_GT(best[0][1], 40);
    EXPECT_GT(best[1][0], 40) << "the red tile shows it red";
    EXPECT_LE(best[1][1], 2);
}

// r_modeltest captures each listed model in its 26 configurations and logs a hash a line; the
// same run twice logs the same lines, nothing reaches GL meanwhile, and the GL table, the
// model's skins and the view are as before afterwards.
TEST_F(AliasDraw, ModelTestLogsTheSameHashesForTheSameModels)
{
    std::vector<render_entity_t> none;
    Draw(none, {-100, 0, 16});
    Write("mt.txt", [] {
        const std::string text = "# models\n  models/box.md2 \r\nmodels/gone.md2\n\n";
        return std::vector<uint8_t>(text.begin(), text.end());
    }());
    const glproc_calls_t table = gl;
    image_t* const skin = model->skins[0];
    std::vector<std::string> logs;
    for (const char* log : {"mt1.txt", "mt2.txt"}) {
        const int draws = rmg_totals.draw_calls;
        const size_t from = host.Prints().size();
        ASSERT_TRUE(host.Command(std::string("r_modeltest mt.txt ") + log));
        EXPECT_NE(host.Prints().find(std::string("r_modeltest: 1 models, 26 cases (0 skipped), log ") + log, from),
                  std::string::npos)
            << host.Prints().substr(from);
        EXPECT_EQ(rmg_totals.draw_calls, draws);
        std::ifstream in(host.GameDir() / log);
        std::stringstream text;
        text << in.rdbuf();
        logs.push_back(text.str());
    }
    EXPECT_EQ(logs[0], logs[1]);
    EXPECT_EQ(std::memcmp(&gl, &table, sizeof gl), 0);
    EXPECT_EQ(model->skins[0], skin);
    std::vector<std::string> lines;
    std::stringstream in(logs[0]);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 27u);
    EXPECT_EQ(lines.back(), "# 1 models, 26 cases, 0 skipped");
    const std::regex ok(R"(models/box\.md2 \| (\w+) \| OK ([0-9a-f]{8}) (\d+))");
    std::smatch plain, refl;
    ASSERT_TRUE(std::regex_match(lines[0], plain, ok)) << lines[0];
    ASSERT_TRUE(std::regex_match(lines[2], refl, ok)) << lines[2];
    EXPECT_EQ(plain[1], "plain");
    EXPECT_EQ(refl[1], "refl");
    EXPECT_NE(plain[2], refl[2]) << "the reflection pass draws more";
}

// The model path's draw record writes each index posed as the draw poses it: a position on
// the box's corners (frame 1 lies 32 units to the left), the light normals of both frames and
// the texture coordinates of its render vertex.
TEST_F(AliasDraw, CaptureWritesEachIndexOfAModelDrawPosed)
{
    const aliasmodel_t* a = model->alias;
    ASSERT_GE(a->num_indices, 6);
    const float light[3] = {0, 0, 1}, eye[3] = {1, 0, 0};
    struct Case {
        int frame;
        float left;
    } const cases[] = {{0, 0}, {1, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        alias_draw_state_t s = FlatDrawState(a, light, eye, 1);
        s.frame = s.oldframe = c.frame;
        for (int k = 0; k < 3; k++) {
            s.front[k] = a->frames[c.frame].scale[k];
            s.move[k] = a->frames[c.frame].translate[k];
        }
        Cap_Clear();
        cap_stream.on = true;
        Cap_RecordModelDraw(0, &s, 0, 0);
        const size_t from = cap_stream.value.size();
        Cap_RecordModelDraw(2, &s, 3, 3);
        Cap_RecordModelDraw(3, nullptr, 0, 0);
        cap_stream.on = false;
        ASSERT_EQ(cap_stream.value.size(), from + 3 + 3 * 7 + 1);
        EXPECT_EQ(cap_stream.value[from], static_cast<uint32_t>(CAP_MODEL_DRAW));
        EXPECT_EQ(cap_stream.value[from + 1], 3u);
        EXPECT_EQ(cap_stream.value[from + 2], 3u);
        EXPECT_EQ(cap_stream.value.back(), static_cast<uint32_t>(CAP_MODEL_END));
        for (int i = 0; i < 3; i++) {
            const size_t at = from + 3 + static_cast<size_t>(i) * 7;
            const int kinds[7] = {CAP_FLOAT, CAP_FLOAT, CAP_FLOAT, CAP_INT, CAP_INT, CAP_FLOAT, CAP_FLOAT};
            for (size_t k = 0; k < 7; k++) EXPECT_EQ(cap_stream.kind[at + k], kinds[k]) << i << " " << k;
            float w[7];
            std::memcpy(w, &cap_stream.value[at], sizeof w);
            const float want[3][2] = {{-16, 16}, {-16, 16}, {0, 32}};
            for (int k = 0; k < 3; k++) {
                const float v = w[k] - (k == 1 ? c.left : 0);
                EXPECT_TRUE(std::fabs(v - want[k][0]) < 0.5f || std::fabs(v - want[k][1]) < 0.5f) << i << " axis " << k << " " << w[k];
            }
            const rendervert_t& rv_ = a->render_verts[a->indices[3 + i]];
            EXPECT_LT(cap_stream.value[at + 3], 162u);
            EXPECT_EQ(cap_stream.value[at + 3], cap_stream.value[at + 4]) << "same frame";
            EXPECT_EQ(w[5], rv_.s);
            EXPECT_EQ(w[6], rv_.t);
        }
    }
    Cap_Clear();
}

// With "gltf" r_modeltest also draws each model's replacement in the 26 configurations and
// logs how the two recordings compare; a replacement it cannot build is logged as rejected.
TEST_F(AliasDraw, ModelTestComparesAReplacementWithItsModel)
{
    std::vector<render_entity_t> none;
    Draw(none, {-100, 0, 16});
    const float mins[3] = {-16, -16, 0}, maxs[3] = {16, 16, 32};
    const std::string md3 = Tool_Md3Bytes(Tool_Md3Box(mins, maxs, 2, {0, 0, 0}, "box", "models/skin.tga"));
    Write("models/box.md3", std::vector<uint8_t>(md3.begin(), md3.end()));
    Write("mtg.txt", [] {
        const std::string text = "models/box.md2\n";
        return std::vector<uint8_t>(text.begin(), text.end());
    }());
    ASSERT_TRUE(host.Command("r_modeltest mtg.txt mtg_log.txt gltf"));
    std::ifstream in(host.GameDir() / "mtg_log.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    int compared = 0;
    const std::regex result(R"(models/box\.md2 \| \w+ \| gltf (IDENTICAL \d+|NEAR \d+ maxdiff=\S+|DIFFERENT \d+/\d+ first-word=\d+ \((float|integer or call|length)\) [0-9a-f]{8} vs [0-9a-f]{8}))");
    for (const std::string& line : lines) compared += std::regex_match(line, result);
    EXPECT_EQ(compared, 26) << host.Prints();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "# 1 models, 26 cases, 0 skipped");
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex(R"(# gltf replacements: \d+ identical, \d+ near, \d+ different)")))
        << lines.back();

    // With "dump" each compared configuration leaves a record of the replacement's recording.
    ASSERT_TRUE(host.Command("r_modeltest mtg.txt mtg_dump.txt gltf dump"));
    std::ifstream rec(host.GameDir() / "mtg_dump.txt.rec", std::ios::binary);
    const std::vector<uint8_t> records((std::istreambuf_iterator<char>(rec)), std::istreambuf_iterator<char>());
    size_t at = 0;
    int count = 0;
    while (at + 88 <= records.size() && std::memcmp(&records[at], "RREC", 4) == 0) {
        EXPECT_STREQ(reinterpret_cast<const char*>(&records[at + 4]), "models/box.md2");
        const uint32_t n = records[at + 84] | records[at + 85] << 8 | records[at + 86] << 16 |
                           static_cast<uint32_t>(records[at + 87]) << 24;
        // The stream ends with its trailer: the marker, a random number and the 30 lighting
        // words, of which the skin (16) and the flags (17) are integers.
        ASSERT_GE(n, 32u);
        ASSERT_LE(at + 88 + static_cast<size_t>(n) * 6, records.size());
        uint32_t marker;
        std::memcpy(&marker, &records[at + 88 + (static_cast<size_t>(n) - 32) * 4], sizeof marker);
        EXPECT_EQ(marker, static_cast<uint32_t>(CAP_TRAILER));
        const uint8_t* kinds = &records[at + 88 + static_cast<size_t>(n) * 4];
        for (uint32_t i = 0; i < 30; i++)
            EXPECT_EQ(kinds[n - 30 + i], i == 16 || i == 17 ? CAP_INT : CAP_FLOAT) << i;
        at += 88 + static_cast<size_t>(n) * 6;
        count++;
    }
    EXPECT_EQ(count, 26);
    EXPECT_EQ(at, records.size());

    // A replacement twice as tall draws the same calls at other positions: every configuration
    // differs at a float, the posed geometry.
    const float tall[3] = {16, 16, 64};
    const std::string tall_md3 = Tool_Md3Bytes(Tool_Md3Box(mins, tall, 2, {0, 0, 0}, "box", "models/skin.tga"));
    Write("models/box.md3", std::vector<uint8_t>(tall_md3.begin(), tall_md3.end()));
    ASSERT_TRUE(host.Command("r_modeltest mtg.txt mtg_tall.txt gltf"));
    std::ifstream tall_log(host.GameDir() / "mtg_tall.txt");
    int tall_floats = 0;
    std::string tall_text;
    for (std::string line; std::getline(tall_log, line);) {
        tall_floats += std::regex_match(line, std::regex(R"(models/box\.md2 \| \w+ \| gltf DIFFERENT (\d+)/\1 first-word=\d+ \(float\) .*)"));
        tall_text += line + "\n";
    }
    EXPECT_EQ(tall_floats, 26) << tall_text;

    Write("models/box.md3", std::vector<uint8_t>{'I', 'D', 'P', '3'});
    ASSERT_TRUE(host.Command("r_modeltest mtg.txt mtg_bad.txt gltf"));
    std::ifstream bad(host.GameDir() / "mtg_bad.txt");
    std::stringstream text;
    text << bad.rdbuf();
    EXPECT_NE(text.str().find("models/box.md2 | md3 | REJECTED "), std::string::npos) << text.str();
}

// The model test reads each listed file itself: a model whose game entry holds its MD3
// replacement logs the same hashes as the same MD2 file under another name, and its
// replacement is compared with the MD2 drawing, not with itself.
TEST_F(AliasDraw, ModelTestDrawsTheFileNotTheGamesReplacement)
{
    std::vector<render_entity_t> none;
    Draw(none, {-100, 0, 16});
    const float mins[3] = {-16, -16, 0}, tall[3] = {16, 16, 64};
    const std::string md3 = Tool_Md3Bytes(Tool_Md3Box(mins, tall, 2, {0, 0, 0}, "box", "models/skin.tga"));
    std::ifstream md2(host.GameDir() / "models/box.md2", std::ios::binary);
    const std::vector<uint8_t> md2_bytes((std::istreambuf_iterator<char>(md2)), std::istreambuf_iterator<char>());
    Write("models/other.md2", md2_bytes);
    Write("models/other.md3", std::vector<uint8_t>(md3.begin(), md3.end()));
    const rmodel_t* other = host.exports.R_MapRegistrationModel("models/other.md2");
    ASSERT_NE(other, nullptr);
    ASSERT_NE(other->alias, nullptr);
    ASSERT_TRUE(other->alias->is_replacement) << "the game draws the replacement";
    Write("mto.txt", [] {
        const std::string text = "models/box.md2\nmodels/other.md2\n";
        return std::vector<uint8_t>(text.begin(), text.end());
    }());
    ASSERT_TRUE(host.Command("r_modeltest mto.txt mto_log.txt gltf"));
    std::ifstream in(host.GameDir() / "mto_log.txt");
    std::map<std::string, std::string> hashes[2];
    int differs = 0;
    const std::regex ok(R"(models/(box|other)\.md2 \| (\w+) \| OK (\w+ \d+))");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, ok)) hashes[m[1] == "other"][m[2]] = m[3];
        differs += line.rfind("models/other.md2 | ", 0) == 0 && line.find(" | gltf DIFFERENT ") != std::string::npos;
    }
    EXPECT_EQ(hashes[0].size(), 26u);
    EXPECT_EQ(hashes[0], hashes[1]);
    EXPECT_EQ(differs, 26);
}

// r_modeltest's picture run draws each model's 26 configurations as tiles of one sheet, with
// the index naming the model and the configurations row by row.
TEST_F(AliasDraw, ModelTestPicturesDrawTheConfigurationsAsOneSheet)
{
    std::vector<render_entity_t> none;
    Draw(none, {-100, 0, 16});
    Write("mtp.txt", [] {
        const std::string text = "models/box.md2\nmodels/gone.md2\n";
        return std::vector<uint8_t>(text.begin(), text.end());
    }());
    const size_t from = host.Prints().size();
    ASSERT_TRUE(host.Command("r_modeltest mtp.txt px px"));
    EXPECT_NE(host.Prints().find("r_modeltest px: 1 models, 26 cases, GL errors seen 0, pictures px_NNN.tga\n", from),
              std::string::npos)
        << host.Prints().substr(from);
    std::ifstream index(host.GameDir() / "px_index.txt");
    std::stringstream text;
    text << index.rdbuf();
    EXPECT_EQ(text.str().rfind("000 models/box.md2\n# configurations (row by row, 5 per row): plain lerp refl ", 0), 0u)
        << text.str();
    std::ifstream tga(host.GameDir() / "px_000.tga", std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(tga)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 18u + 1280 * 1152 * 3);
    // The plain tile (top left) shows more than its clear colour; the unused last cell is black.
    int drawn = 0;
    for (int y = 0; y < 192; y++)
        for (int x = 0; x < 256; x++) {
            const uint8_t* p = &bytes[18 + (static_cast<size_t>(y) * 1280 + static_cast<size_t>(x)) * 3];
            drawn += std::abs(p[2] - 77) > 8 || std::abs(p[1] - 82) > 8 || std::abs(p[0] - 102) > 8;
        }
    EXPECT_GT(drawn, 100);
    const uint8_t* last = &bytes[18 + (static_cast<size_t>(5 * 192 + 96) * 1280 + 4 * 256 + 128) * 3];
    EXPECT_EQ(last[0] + last[1] + last[2], 0);
}

// The picture run checks every batch for a GL error as it is drawn: a draw that raises one
// each time is counted once per draw (not once per tile) and said by the batch check; the
// checks are off again after the run.
int px_faulty_draws;
void(GLAPIENTRY* px_saved_draw)(GLenum, GLsizei, GLenum, const void*);
void GLAPIENTRY PxFaultyDraw(GLenum mode, GLsizei count, GLenum type, const void* indices)
{
    px_saved_draw(mode, count, type, indices);
    gl.glEnable(0x7fff);   // not a capability: GL_INVALID_ENUM
    px_faulty_draws++;
}

TEST_F(AliasDraw, ModelTestPicturesCountTheGlErrorOfEveryBatch)
{
    std::vector<render_entity_t> none;
    Draw(none, {-100, 0, 16});
    Write("mte.txt", [] {
        const std::string text = "models/box.md2\n";
        return std::vector<uint8_t>(text.begin(), text.end());
    }());
    const size_t from = host.Prints().size();
    px_faulty_draws = 0;
    px_saved_draw = gl.glDrawElements;
    gl.glDrawElements = PxFaultyDraw;
    const bool ran = host.Command("r_modeltest mte.txt pe px");
    gl.glDrawElements = px_saved_draw;
    ASSERT_TRUE(ran);
    const std::string printed = host.Prints().substr(from);
    EXPECT_GT(px_faulty_draws, 26) << "more batches than tiles";
    EXPECT_NE(printed.find("r_modeltest px: 1 models, 26 cases, GL errors seen " + std::to_string(px_faulty_draws) +
                           ", pictures pe_NNN.tga\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("RMG_DrawRun: glGetError 0x500\n"), std::string::npos) << printed;
    EXPECT_EQ(rmg_totals.gl_error_checks, 0);
}

// With "gltf" the picture run draws each model's replacement, and a model that has only a
// replacement file through its placeholder; a replacement it cannot build is said and the
// model drawn.
TEST_F(AliasDraw, ModelTestPicturesDrawReplacementsAndReplacementOnlyModels)
{
    std::vector<render_entity_t> none;
    Draw(none, {-100, 0, 16});
    const float mins[3] = {-16, -16, 0}, maxs[3] = {16, 16, 32};
    const std::string md3 = Tool_Md3Bytes(Tool_Md3Box(mins, maxs, 2, {0, 0, 0}, "box", "models/skin.tga"));
    Write("models/only.md3", std::vector<uint8_t>(md3.begin(), md3.end()));
    Write("mtq.txt", [] {
        const std::string text = "models/box.md2\nmodels/only.md2\nmodels/gone.md2\n";
        return std::vector<uint8_t>(text.begin(), text.end());
    }());
    struct Case {
        const char* what;
        std::string box_md3;
        bool refused;
    } const cases[] = {
        {"replacement drawn", md3, false},
        {"replacement refused", "IDP3", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write("models/box.md3", std::vector<uint8_t>(c.box_md3.begin(), c.box_md3.end()));
        const size_t from = host.Prints().size();
        ASSERT_TRUE(host.Command("r_modeltest mtq.txt pq px gltf"));
        const std::string printed = host.Prints().substr(from);
        EXPECT_NE(printed.find("r_modeltest px: 2 models, 52 cases, GL errors seen 0, pictures pq_NNN.tga\n"), std::string::npos)
            << printed;
        EXPECT_TRUE(std::regex_search(printed, std::regex(R"(r_modeltest px: models/only\.md2: Mod_ForName loaded it from its MD3 file: (yes|NO) \(2 frames, \d+ vertices, 12 triangles\)\n)")))
            << printed;
        EXPECT_EQ(printed.find("r_modeltest px: models/box.md2: replacement rejected: ") != std::string::npos, c.refused)
            << printed;
        std::ifstream index(host.GameDir() / "pq_index.txt");
        std::stringstream text;
        text << index.rdbuf();
        EXPECT_EQ(text.str().rfind("000 models/box.md2\n001 models/only.md2\n# configurations", 0), 0u) << text.str();
        EXPECT_EQ(std::filesystem::file_size(host.GameDir() / "pq_001.tga"), 18u + 1280 * 1152 * 3);
    }
}

}  // namespace
