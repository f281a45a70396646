// The world on the GPU, read back from the window: the render cache (the default), the draw
// sets of the classic walk (r_worldfast 0) and the shader lighting path (r_worldshader 1) draw
// the same picture, also with a dynamic light and a style at half; the texts that name the
// path, with the map overlay's slot pages after the world's; the shader path's refusals; a switched style sending only its own faces' lightmaps;
// alpha-tested grates drawn from the translucent sets as face by face; a static brush entity
// drawn by the cache with the world; a map without visibility drawn by the cache under the
// view's area bits; a held dynamic light on the floor by its formula on every path; a lit
// grate drawn by the cache as by the classic walk, also under a held dynamic light, and the
// first frame after switching between the two.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "renderer/gl/gl_layer.h"
#include "renderer/gl/glimp.h"
#include "renderer/world/r_overlay_pages.h"
#include "renderer/r_frame.h"
#include "renderer/world/r_lightmap.h"
#include "renderer/models/r_model.h"
#include "renderer/world/r_rcache_local.h"
#include "renderer/world/r_world.h"
#include "renderer/world/r_worldgpu.h"
#include "shared/bspfile.h"
#include "tests/renderer/gl_context.h"
#include "tools/lib/bsp_writer.h"
#include "tools/lib/pic_writer.h"
#include "tools/lib/wall_pics.h"

namespace {

using gpu_rgb_t = std::array<int, 3>;
constexpr int kGpuViewWidth = 320, kGpuViewHeight = 240;
constexpr int kSwitchStyle = 40;   // a style the shader path takes when it changes

class WorldGpu : public ::testing::Test {
protected:
    void SetUp() override
    {
        BindObjects(host);
        host.UseSmallWindow();
        host.SetCvar("developer", "1");
        ASSERT_EQ(host.Init(), 1) << host.Prints();
        for (lightstyle_t& s : styles) s = {{1, 1, 1}, 3};
        WriteTexture("test/grey", Tool_WallTexture(wall_pattern_t::Flat, {100, 100, 100}));
        WriteTexture("test/bricks", Tool_WallTexture(wall_pattern_t::Striped, {200, 120, 60}, {40, 80, 120}));
        WriteTexture("test/grate", Tool_WallTexture(wall_pattern_t::AlphaTest, {220, 220, 60}));
        // The same picture whose .props the sets do not take: drawn face by face.
        WriteTexture("test/gratep", Tool_WallTexture(wall_pattern_t::AlphaTest, {220, 220, 60}));
        const std::string props = "roughness = 0.5\n";
        ASSERT_TRUE(Tool_WriteFile((host.GameDir() / "textures/test/gratep.props").string(),
                                   std::vector<uint8_t>(props.begin(), props.end())));
    }
    void TearDown() override
    {
        host.Shutdown();
        r_worldmodel = nullptr;
    }
    void WriteTexture(const std::string& name, const tool_rgba_t& pic)
    {
        std::filesystem::create_directories((host.GameDir() / ("textures/" + name)).parent_path());
        ASSERT_TRUE(Tool_WriteFile((host.GameDir() / ("textures/" + name + ".tga")).string(),
                                   Tool_EncodeTga(pic, 32, tga_kind_t::Plain)));
    }
    void LoadScene(const std::string& name, const bsp_scene_t& scene)
    {
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(Tool_BuildBsp(scene, bytes, &error)) << error;
        std::filesystem::create_directories(host.GameDir() / "maps");
        ASSERT_TRUE(Tool_WriteFile((host.GameDir() / ("maps/" + name + ".bsp")).string(), bytes));
        host.exports.R_MapRegistrationStart(name.c_str());
        host.exports.R_MapRegistrationEnd();
        ASSERT_NE(r_worldmodel, nullptr) << host.Prints();
    }
    void Draw(std::array<float, 3> origin, float yaw)
    {
        host.exports.R_BeginFrame(0);
        refdef_t view = HostView(kGpuViewWidth, kGpuViewHeight, origin, {0, yaw, 0}, styles, lights, entities);
        host.exports.R_RenderRefdef(&view);
    }
    // A grid of points over the view, from the window's top left.
    std::vector<gpu_rgb_t> Grid()
    {
        std::vector<uint8_t> rgba(static_cast<size_t>(kGpuViewWidth) * kGpuViewHeight * 4);
        gl.glReadPixels(0, glimp.height - kGpuViewHeight, kGpuViewWidth, kGpuViewHeight, GL_RGBA, GL_UNSIGNED_BYTE,
                        rgba.data());
        std::vector<gpu_rgb_t> points;
        for (int y = 20; y < kGpuViewHeight; y += 25)
            for (int x = 13; x < kGpuViewWidth; x += 24) {
                const uint8_t* p = &rgba[(static_cast<size_t>(kGpuViewHeight - 1 - y) * kGpuViewWidth + x) * 4];
                points.push_back({p[0], p[1], p[2]});
            }
        return points;
    }
    int Count(const std::string& text) const
    {
        const std::string all = host.Prints();
        int n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) n++;
        return n;
    }

    RefHost host;
    lightstyle_t styles[256];
    std::vector<dlight_t> lights;
    std::vector<render_entity_t> entities;
};

void ExpectSamePicture(const std::vector<gpu_rgb_t>& got, const std::vector<gpu_rgb_t>& want, const char* what)
{
    ASSERT_EQ(got.size(), want.size());
    int worst = 0;
    for (size_t i = 0; i < got.size(); i++)
        for (int c = 0; c < 3; c++) worst = std::max(worst, std::abs(got[i][c] - want[i][c]));
    EXPECT_LE(worst, 2) << what;
}

// A room of striped walls lit in style 0 and the switchable style, with a grey pillar of its
// own style-0 light.
bsp_scene_t GpuRoom()
{
    bsp_scene_t scene;
    Tool_AddRoom(scene, {-512, -512, 0}, {512, 512, 256});
    for (bsp_brush_t& b : scene.brushes) b.texture = "test/bricks";
    bsp_brush_t pillar;
    pillar.mins = {200, -64, 0};
    pillar.maxs = {328, 64, 256};
    pillar.texture = "test/grey";
    pillar.own_light = true;
    pillar.light = {90, 90, 90};
    scene.brushes.push_back(pillar);
    scene.lights = {{{70, 70, 70}, 0}, {{110, 110, 110}, kSwitchStyle}};
    return scene;
}

TEST_F(WorldGpu, EveryPathDrawsTheSamePicture)
{
    LoadScene("gpuroom", GpuRoom());
    struct Case {
        const char* what;
        float style;                  // the switchable style's value
        std::vector<dlight_t> lights;
    };
    const Case cases[] = {
        {"static light", 1, {}},
        {"a style at half", 0.5f, {}},
        {"a dynamic light", 1, {{{470, 300, 128}, {1, 0.5f, 0.25f}, 300, 0, {0, 0, 0}}}},
    };
    std::vector<gpu_rgb_t> unlit;   // the classic walk's picture of the static light
    int cache_triangles = -1;       // the cache's of the static light
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        styles[kSwitchStyle] = {{c.style, c.style, c.style}, 3 * c.style};
        lights = c.lights;
        struct Path {
            const char* worldfast;
            const char* worldshader;
        };
        // The shader path first: the classic walk builds the changed lightmap again, after
        // which the style no longer differs from it.
        std::vector<std::vector<gpu_rgb_t>> pictures;
        for (const Path& path : {Path{"1", "1"}, Path{"0", "0"}, Path{"1", "0"}}) {
            host.SetCvar("r_worldfast", path.worldfast);
            host.SetCvar("r_worldshader", path.worldshader);
            Draw({-300, -100, 128}, 20);
            pictures.push_back(Grid());
            const bool cache = RC_DrewThisFrame();
            EXPECT_EQ(cache, path.worldfast[0] == '1' && path.worldshader[0] == '0') << path.worldfast << path.worldshader;
            if (!cache) { EXPECT_GT(rw_stats.set_surfaces, 0) << "the classic walk queues into sets"; }
            if (cache && c.style == 1 && c.lights.empty()) cache_triangles = rw_stats.triangles;
            if (cache && !c.lights.empty()) {
                EXPECT_GT(rw_stats.cache_dlight_surfaces, 0) << "the light reaches cached faces";
                EXPECT_EQ(rw_stats.triangles, cache_triangles) << "a lit face is drawn once, not again over its pass";
            }
            if (path.worldshader[0] == '1' && (c.style != 1 || !c.lights.empty())) {
                EXPECT_GT(rw_stats.shader_surfaces, 0) << "changed light goes to the shader path";
            }
        }
        if (c.lights.empty()) {
            ExpectSamePicture(pictures[2], pictures[1], "render cache against the classic walk");
            ExpectSamePicture(pictures[0], pictures[1], "shader path against the classic walk");
        } else {
            // The cache draws the lit faces again with the classic dynamic lightmap: the same
            // picture. The shader path lights per pixel rather than per lightmap texel.
            ExpectSamePicture(pictures[2], pictures[1], "render cache against the classic walk");
            int brighter = 0, apart = 0;
            for (size_t i = 0; i < pictures[0].size(); i++) {
                const bool classic_lit = pictures[1][i][0] > unlit[i][0] + 2;
                brighter += classic_lit && pictures[0][i][0] > unlit[i][0] + 30;
                for (int k = 0; k < 3 && !classic_lit; k++) apart += std::abs(pictures[0][i][k] - pictures[1][i][k]) > 2;
            }
            EXPECT_GT(brighter, 0) << "the light shows on both";
            EXPECT_EQ(apart, 0) << "beyond the light's reach the pictures agree";
        }
        if (c.style == 1 && c.lights.empty()) unlit = pictures[1];
        EXPECT_EQ(gl.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

TEST_F(WorldGpu, TextsNameThePathAndEachFallbackIsSaidOnce)
{
    LoadScene("gpuroom", GpuRoom());
    EXPECT_EQ(Count("world vertex buffer: "), 1) << host.Prints();
    EXPECT_EQ(Count("world lighting: shader path ("), 1) << host.Prints();
    EXPECT_EQ(Count("(texture arrays)\n"), 1) << host.Prints();
    EXPECT_EQ(Count("chunked world: "), 1);
    Draw({-300, -100, 128}, 20);
    const std::vector<gpu_rgb_t> arrays = Grid();
    EXPECT_TRUE(RC_ArrayMode());
    host.SetCvar("r_worldtexarray", "0");
    for (int i = 0; i < 3; i++) Draw({-300, -100, 128}, 20);
    EXPECT_EQ(Count("(2D batches)\n"), 1) << host.Prints();
    EXPECT_FALSE(RC_ArrayMode());
    ExpectSamePicture(Grid(), arrays, "2D batches against texture arrays");
    // Turning the shader path on and off again keeps the cache: nothing is built anew.
    host.SetCvar("r_worldshader", "1");
    Draw({-300, -100, 128}, 20);
    host.SetCvar("r_worldshader", "0");
    Draw({-300, -100, 128}, 20);
    EXPECT_EQ(Count("chunked world: "), 2);
    // The map overlay's pages follow the world's with their slot images.
    EXPECT_EQ(WL_OverlayPageCount(), 0) << "no overlay, no slot pages";
    const int world_pages = lm.current_page - 1;
    const int first = world_pages + 1;
    EXPECT_EQ(WL_SlotTexture(first, 0), 0u);
    // Two overlay pages: one without style images, one with an image in slot 0, none in
    // slot 1, an image whose bytes do not fit its size in slot 2 and a missing one in slot 3.
    ovl_pages.model = r_worldmodel;
    ovl_pages.images = {{2, 1, {10, 20, 30, 200, 150, 100}}, {3, 1, {1, 2, 3}}};
    ovl_pages.pages = {{64, 64, true, {-1, -1, -1, -1}}, {64, 64, false, {0, -1, 1, 7}}};
    RW_Build(r_worldmodel);
    EXPECT_EQ(Count("world lighting: shader path (" + std::to_string(world_pages) +
                    " lightmap pages + 2 of the map overlay x 4 style slots)\n"),
              1)
        << host.Prints();
    EXPECT_EQ(WL_OverlayPageCount(), 2);
    const std::vector<uint8_t> white = {255, 255, 255, 255}, black = {0, 0, 0, 255};
    const struct {
        int page, slot, width;
        std::vector<uint8_t> rgba;
    } cases[] = {
        {first, 0, 1, white},
        {first, 1, 1, black},
        {first, 3, 1, black},
        {first + 1, 0, 2, {10, 20, 30, 255, 200, 150, 100, 255}},
        {first + 1, 1, 1, black},
        {first + 1, 2, 1, black},
        {first + 1, 3, 1, black},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "page " << c.page << " slot " << c.slot);
        const unsigned texture = WL_SlotTexture(c.page, c.slot);
        ASSERT_NE(texture, 0u);
        gl.glBindTexture(GL_TEXTURE_2D, texture);
        GLint width = 0, height = 0;
        gl.glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        gl.glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, 1);
        std::vector<uint8_t> got(c.rgba.size());
        gl.glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, got.data());
        EXPECT_EQ(got, c.rgba);
    }
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    // Pages past the limit: the overlay gets none.
    ovl_pages.pages.resize(MAX_LIGHTMAPS - world_pages, ovl_pages.pages[0]);
    RW_Build(r_worldmodel);
    EXPECT_EQ(WL_OverlayPageCount(), 0);
    EXPECT_EQ(WL_SlotTexture(first, 0), 0u);
    OVL_ClearPages();
    Draw({-300, -100, 128}, 20);
    EXPECT_EQ(gl.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(WorldGpu, WithoutTextureArraysTheCacheUsesTwoDimensionalBatches)
{
    if (RunAloneWithDriverOverrides("MESA_GL_VERSION_OVERRIDE=2.1 MESA_GLSL_VERSION_OVERRIDE=120 "
                                    "MESA_EXTENSION_OVERRIDE=-GL_EXT_texture_array"))
        return;
    LoadScene("gpuroom", GpuRoom());
    EXPECT_FALSE(gl_layer.texture_array);
    for (int i = 0; i < 3; i++) Draw({-300, -100, 128}, 20);
    EXPECT_TRUE(RC_DrewThisFrame());
    EXPECT_EQ(Count("(2D batches)\n"), 1) << host.Prints();
    const std::vector<gpu_rgb_t> cached = Grid();
    host.SetCvar("r_worldfast", "0");
    Draw({-300, -100, 128}, 20);
    ExpectSamePicture(Grid(), cached, "2D batches against the classic walk");
}

TEST_F(WorldGpu, WithoutMultitextureTheCpuLightmapPathIsSaidOnceWithItsReason)
{
    if (RunAloneWithDriverOverrides("MESA_EXTENSION_OVERRIDE=-GL_ARB_multitexture")) return;
    LoadScene("gpuroom", GpuRoom());
    for (int i = 0; i < 3; i++) Draw({-300, -100, 128}, 20);
    EXPECT_EQ(Count("world lighting: CPU lightmap path (no multitexture)\n"), 1) << host.Prints();
    EXPECT_STREQ(WL_CpuReason(), "no multitexture");
    EXPECT_FALSE(RC_DrewThisFrame());
}

TEST(WorldGpuPath, LimitsChooseTheCpuLightmapPathWithTheirReason)
{
    gl_layer_t good{};
    good.gpu_path = true;
    good.max_texture_image_units = 8;
    good.max_vertex_attribs = 16;
    good.max_vertex_uniforms = 1024;
    good.max_fragment_uniforms = 1024;
    good.max_varyings = 60;
    EXPECT_EQ(WL_PathRefusal(good, true), nullptr);
    struct Case {
        void (*change)(gl_layer_t&);
        bool multitexture;
        const char* reason;
    };
    const Case cases[] = {
        {[](gl_layer_t& l) { l.gpu_path = false; }, true, "GL 2.1 / GLSL 1.20 not available"},
        {[](gl_layer_t&) {}, false, "no multitexture"},
        {[](gl_layer_t& l) { l.max_texture_image_units = 4; }, true, "fewer than 5 texture image units"},
        {[](gl_layer_t& l) { l.max_vertex_attribs = 13; }, true, "fewer than 14 vertex attributes"},
        {[](gl_layer_t& l) { l.max_vertex_uniforms = 831; }, true, "vertex uniform limit too low for the lightstyle table"},
        {[](gl_layer_t& l) { l.max_fragment_uniforms = 319; }, true, "fragment uniform limit too low for the light arrays"},
        {[](gl_layer_t& l) { l.max_varyings = 31; }, true, "fewer than 32 varying floats"},
    };
    for (const Case& c : cases) {
        gl_layer_t layer = good;
        c.change(layer);
        const char* reason = WL_PathRefusal(layer, c.multitexture);
        ASSERT_NE(reason, nullptr) << c.reason;
        EXPECT_STREQ(reason, c.reason);
    }
}

TEST_F(WorldGpu, FiveLightsOnAFaceAreDeclinedByTheShaderPath)
{
    bsp_scene_t scene;
    Tool_AddRoom(scene, {-512, -512, 0}, {512, 512, 256});
    for (bsp_brush_t& b : scene.brushes) b.texture = "test/grey";
    scene.lights = {{{24, 24, 24}, 0}};
    LoadScene("dim", scene);
    host.SetCvar("r_worldshader", "1");
    Draw({-200, 0, 128}, 0);
    const gpu_rgb_t dark = Grid()[Grid().size() / 2];
    // Lights close to the wall x = 512 only: each reaches it and nothing else.
    auto light = [](float y) { return dlight_t{{490, y, 128}, {1, 1, 1}, 100, 0, {0, 0, 0}}; };
    lights = {light(-20), light(-10), light(0), light(10)};
    Draw({-200, 0, 128}, 0);
    const int lit_four = rw_stats.shader_surfaces;
    EXPECT_GT(lit_four, 0) << "four lights are lit on the GPU";
    lights.push_back(light(20));
    Draw({-200, 0, 128}, 0);
    EXPECT_EQ(rw_stats.shader_surfaces, 0) << "five lights: the faces go back to the classic lightmap";
    const gpu_rgb_t five = Grid()[Grid().size() / 2];
    EXPECT_GT(five[0], dark[0] + 40) << "and are still lit";
}

TEST_F(WorldGpu, SwitchedStyleSendsOnlyTheLightmapsOfItsFaces)
{
    LoadScene("gpuroom", GpuRoom());
    int switchable = 0;
    for (int i = 0; i < r_worldmodel->surface_count; i++) {
        const rsurface_t& s = r_worldmodel->surfaces[i];
        bool uses = false;
        for (int k = 0; k < 4 && s.styles[k] != 255; k++) uses |= s.styles[k] == kSwitchStyle;
        switchable += uses && s.samples && s.lightmap_page >= 1 && RC_ClassifySurface(&s) >= 0;
    }
    ASSERT_GT(switchable, 0);
    ASSERT_LT(switchable, r_worldmodel->surface_count);
    Draw({-300, -100, 128}, 20);   // the first frame takes every style as new
    Draw({-300, -100, 128}, 20);
    EXPECT_EQ(rw_stats.relit_surfaces, 0) << "nothing changed";
    const std::vector<gpu_rgb_t> on = Grid();
    styles[kSwitchStyle] = {{0, 0, 0}, 0};
    Draw({-300, -100, 128}, 20);
    EXPECT_EQ(rw_stats.relit_surfaces, switchable);
    const std::vector<gpu_rgb_t> off = Grid();
    int darker = 0, same = 0;
    for (size_t i = 0; i < on.size(); i++) {
        darker += off[i][0] + 10 < on[i][0];
        same += off[i] == on[i];
    }
    EXPECT_GT(darker, 0) << "the striped walls lose the style's light";
    EXPECT_GT(same, 0) << "the pillar of its own light stays";
    Draw({-300, -100, 128}, 20);
    EXPECT_EQ(rw_stats.relit_surfaces, 0);
}

TEST_F(WorldGpu, StaticBrushEntityDrawsWithTheCacheAsWithTheClassicWalk)
{
    bsp_scene_t scene = GpuRoom();
    bsp_brush_t block;
    block.mins = {0, -300, 0};
    block.maxs = {100, -120, 200};
    block.texture = "test/bricks";
    scene.models.push_back({block});
    LoadScene("gpuroom", scene);
    Draw({-300, -100, 128}, 20);
    const std::vector<gpu_rgb_t> empty = Grid();
    render_entity_t e{};
    e.model = host.exports.R_MapRegistrationModel("*1");
    ASSERT_NE(e.model, nullptr);
    struct Case {
        const char* what;
        float origin_x;   // 0: the world's own place, a static entity the cache merges
        bool merged;
    };
    for (const Case& c : {Case{"static", 0, true}, Case{"moved", 40, false}}) {
        SCOPED_TRACE(c.what);
        e.origin[0] = c.origin_x;
        entities = {e};
        host.SetCvar("r_worldfast", "1");
        Draw({-300, -100, 128}, 20);
        ASSERT_TRUE(RC_DrewThisFrame());
        EXPECT_EQ(R_EntityMergedInWorld(0), c.merged);
        EXPECT_EQ(entities[0].drawn, 1);
        const std::vector<gpu_rgb_t> cached = Grid();
        host.SetCvar("r_worldfast", "0");
        Draw({-300, -100, 128}, 20);
        EXPECT_EQ(R_EntityMergedInWorld(0), c.merged) << "the classic walk draws a static one with the world too";
        EXPECT_EQ(entities[0].drawn, 1);
        ExpectSamePicture(cached, Grid(), "the cache's picture against the classic walk's");
        int shown = 0;
        for (size_t i = 0; i < cached.size(); i++) shown += cached[i] != empty[i];
        EXPECT_GT(shown, 0) << "the entity is in the picture";
    }
}

TEST_F(WorldGpu, AlphaTestedFacesDrawFromTheTranslucentSetsAsFaceByFace)
{
    // Two grates before the eye, one lit and one without light samples, on the classic walk:
    // with the plain texture they go to the lit and the unlit translucent sets, with the one
    // its .props keeps out of the sets they are drawn face by face. Also under a flashlight.
    auto scene_with = [](const char* texture) {
        bsp_scene_t scene;
        Tool_AddRoom(scene, {-512, -512, 0}, {512, 512, 256});
        for (bsp_brush_t& b : scene.brushes) b.texture = "test/bricks";
        for (const bool lit : {true, false}) {
            bsp_brush_t grate;
            grate.mins = {-100, lit ? -180.0f : 60.0f, 32};
            grate.maxs = {-96, lit ? 60.0f : 300.0f, 224};
            grate.texture = texture;
            grate.surface_flags = SURF_ALPHATEST;
            grate.unlit = !lit;
            scene.brushes.push_back(grate);
        }
        scene.lights = {{{70, 70, 70}, 0}};
        return scene;
    };
    flashlight_t torch{};
    torch.origin[0] = -300;
    torch.origin[1] = -100;
    torch.origin[2] = 128;
    torch.forward[0] = 0.94f;
    torch.forward[1] = 0.34f;
    torch.colour[0] = torch.colour[1] = torch.colour[2] = 1;
    torch.fov = 60;
    torch.range = 1200;
    host.SetCvar("r_worldfast", "0");
    std::vector<gpu_rgb_t> pictures[2][2];   // [texture][flashlight]
    const char* textures[2] = {"test/grate", "test/gratep"};
    for (int t = 0; t < 2; t++) {
        SCOPED_TRACE(textures[t]);
        LoadScene(t ? "gratesp" : "grates", scene_with(textures[t]));
        for (int f = 0; f < 2; f++) {
            host.exports.R_SetFlashlights(f ? &torch : nullptr, f);
            Draw({-300, -100, 128}, 20);
            pictures[t][f] = Grid();
            EXPECT_EQ(rw_stats.lit_trans_surfaces > 0, t == 0);
            EXPECT_EQ(rw_stats.unlit_trans_surfaces > 0, t == 0);
        }
    }
    host.exports.R_SetFlashlights(nullptr, 0);
    ExpectSamePicture(pictures[0][0], pictures[1][0], "sets against face by face");
    ExpectSamePicture(pictures[0][1], pictures[1][1], "sets against face by face, with a flashlight");
    int brighter = 0;
    for (size_t i = 0; i < pictures[0][0].size(); i++) brighter += pictures[0][1][i][0] > pictures[0][0][i][0] + 20;
    EXPECT_GT(brighter, 0) << "the flashlight shows";
}

// A map without visibility (no visibility lump, every empty leaf in cluster 0, as simple map
// tools write them) seen with the view's area bits, as the client gives them: the cache draws
// it from its first frame, with the lit wall at texel x intensity x lightmap / 255, follows a
// moving view as the classic walk draws it, and follows an animated style.
TEST_F(WorldGpu, MapWithoutVisibilityDrawsWithTheViewsAreaBits)
{
    constexpr int kFlicker = 1;   // a style that changes every frame
    bsp_scene_t scene;
    Tool_AddRoom(scene, {-512, -512, 0}, {512, 512, 256});
    for (bsp_brush_t& b : scene.brushes) b.texture = "test/grey";
    bsp_brush_t pillar;
    pillar.mins = {200, -64, 0};
    pillar.maxs = {328, 64, 256};
    pillar.texture = "test/bricks";
    pillar.own_light = true;
    pillar.light = {90, 90, 90};
    scene.brushes.push_back(pillar);
    scene.lights = {{{60, 60, 60}, 0}, {{100, 100, 100}, kFlicker}};
    scene.visibility = false;
    scene.cluster_size = 8192;   // one cluster for every empty leaf
    byte areas[32];
    std::memset(areas, 0xFF, sizeof areas);
    auto draw = [&](std::array<float, 3> origin, float yaw) {
        host.exports.R_BeginFrame(0);
        refdef_t view = HostView(kGpuViewWidth, kGpuViewHeight, origin, {0, yaw, 0}, styles, lights, entities);
        view.areabits = areas;
        host.exports.R_RenderRefdef(&view);
    };
    auto centre = [&] {
        uint8_t p[4] = {};
        gl.glReadPixels(kGpuViewWidth / 2, glimp.height - 1 - kGpuViewHeight / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return gpu_rgb_t{p[0], p[1], p[2]};
    };
    // The west wall's grey texel brightened by the intensity, times its lightmap byte (style 0
    // plus the flickering style at `flicker`, each sample times its style).
    const int texel = std::min(255, static_cast<int>(100 * host.Cvar("intensity")->value));
    auto wall = [&](float flicker) {
        const int light = std::min(255, static_cast<int>(std::lround(60 + 100 * flicker)));
        return static_cast<int>(std::lround(texel * light / 255.0));
    };
    const std::array<float, 3> eye = {-300, -100, 128};
    struct View {
        std::array<float, 3> origin;
        float yaw;
    };
    const View walk[] = {{eye, 20}, {{-200, 0, 128}, 0}, {{0, -300, 128}, 45}, {{100, 250, 128}, -60}, {eye, 200}};
    for (const char* texarray : {"1", "0"}) {
        SCOPED_TRACE(testing::Message() << "r_worldtexarray " << texarray);
        host.SetCvar("r_worldtexarray", texarray);
        host.SetCvar("r_worldfast", "1");
        styles[kFlicker] = {{1, 1, 1}, 3};
        LoadScene(std::string("novis") + texarray, scene);
        ASSERT_EQ(r_worldmodel->visibility, nullptr);
        for (int frame = 0; frame < 2; frame++) {
            draw(eye, 180);
            ASSERT_TRUE(RC_DrewThisFrame()) << frame;
            EXPECT_GT(rw_stats.cache_chunks, 0) << frame;
            const int want = wall(1);
            ExpectSamePicture({centre()}, {{want, want, want}}, "the lit wall in the first frames");
        }
        // The classic walk's pictures of the walk, then the cache's frame after frame.
        host.SetCvar("r_worldfast", "0");
        std::vector<std::vector<gpu_rgb_t>> classic;
        for (const View& v : walk) {
            draw(v.origin, v.yaw);
            classic.push_back(Grid());
        }
        host.SetCvar("r_worldfast", "1");
        for (size_t i = 0; i < std::size(walk); i++) {
            SCOPED_TRACE(testing::Message() << "view " << i);
            draw(walk[i].origin, walk[i].yaw);
            ASSERT_TRUE(RC_DrewThisFrame());
            const std::vector<gpu_rgb_t> cached = Grid();
            ExpectSamePicture(cached, classic[i], "the cache's picture against the classic walk's");
            if (i > 0) {
                EXPECT_NE(classic[i], classic[i - 1]) << "the view moved";
            }
        }
        for (const float flicker : {0.5f, 0.2f, 1.5f, 0.0f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << "flickering style at " << flicker);
            styles[kFlicker] = {{flicker, flicker, flicker}, 3 * flicker};
            draw(eye, 180);
            ASSERT_TRUE(RC_DrewThisFrame());
            const int want = wall(flicker);
            ExpectSamePicture({centre()}, {{want, want, want}}, "the lit wall follows the style");
        }
        EXPECT_EQ(gl.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    host.SetCvar("r_worldtexarray", "1");
}

// A dynamic light held over the floor for many frames: every sampled floor pixel is the texel
// times the lightmap the light gives. On the cache (the default) and the classic walk the
// light is added per lightmap texel and the page filters between texels; on the shader path
// it is added per pixel. No stripe, no wedge: the cache's redraw of the lit faces must pass
// its depth test all over them.
TEST_F(WorldGpu, HeldDynamicLightLightsTheFloorByItsFormula)
{
    bsp_scene_t scene;
    Tool_AddRoom(scene, {-256, -256, 0}, {256, 256, 256});
    for (bsp_brush_t& b : scene.brushes) b.texture = "test/grey";
    scene.lights = {{{60, 60, 60}, 0}};
    LoadScene("flashroom", scene);
    const rtexinfo_t* floor = nullptr;
    for (int i = 0; i < r_worldmodel->surface_count && !floor; i++) {
        const rsurface_t& s = r_worldmodel->surfaces[i];
        bool on_floor = s.polys != nullptr;
        for (int v = 0; on_floor && v < s.polys->vertex_count; v++) on_floor = s.polys->verts[v][2] == 0;
        if (on_floor) floor = s.texinfo;
    }
    ASSERT_NE(floor, nullptr);
    const dlight_t light = {{30, -20, 48}, {0.5f, 0.4f, 0.2f}, 400, 0, {0, 0, 0}};
    const int texel = std::min(255, static_cast<int>(100 * host.Cvar("intensity")->value));
    const float len_s = std::hypot(floor->vecs[0][0], floor->vecs[0][1], floor->vecs[0][2]);
    const float len_t = std::hypot(floor->vecs[1][0], floor->vecs[1][1], floor->vecs[1][2]);
    auto tex = [&](const float* p, int axis) {
        const float* v = floor->vecs[axis];
        return p[0] * v[0] + p[1] * v[1] + p[2] * v[2] + v[3];
    };
    const float rad = light.intensity - light.origin[2];   // the light's distance from the floor
    const float impact[3] = {light.origin[0], light.origin[1], 0};
    const float impact_s = tex(impact, 0), impact_t = tex(impact, 1);
    // The lightmap byte of a channel at the lightmap texel at texture coordinates (s, t) on the
    // 16-unit grid: the sample, brightened by the light as the block builder does.
    auto texel_light = [&](float s, float t, int c) {
        const int td = static_cast<int>(std::fabs(impact_t - t) / len_t);
        const int sd = static_cast<int>(std::fabs(impact_s - s) / len_s);
        const int dist = sd > td ? sd + (td >> 1) : td + (sd >> 1);
        float bl = 60;
        if (dist < rad) {
            const float scale = ((rad - dist) / rad) * ((rad - dist) / rad);
            bl = std::min(255.0f, static_cast<float>(static_cast<int>(scale * light.colour[c] * 255 + bl)));
        }
        return bl;
    };
    // Per texel, filtered between the four texels around the point.
    auto per_texel = [&](const float* p, int c) {
        const float u = tex(p, 0) / 16, v = tex(p, 1) / 16;
        const float u0 = std::floor(u), v0 = std::floor(v), fu = u - u0, fv = v - v0;
        const float top = texel_light(16 * u0, 16 * v0, c) * (1 - fu) + texel_light(16 * (u0 + 1), 16 * v0, c) * fu;
        const float bottom =
            texel_light(16 * u0, 16 * (v0 + 1), c) * (1 - fu) + texel_light(16 * (u0 + 1), 16 * (v0 + 1), c) * fu;
        return top * (1 - fv) + bottom * fv;
    };
    // Per pixel, from the point itself.
    auto per_pixel = [&](const float* p, int c) {
        float d[3];
        for (int k = 0; k < 3; k++) d[k] = light.origin[k] - p[k];
        const float frad = light.intensity - std::fabs(d[2]);
        d[2] = 0;   // onto the floor's plane
        const float sd = std::floor(std::fabs(d[0] * floor->vecs[0][0] + d[1] * floor->vecs[0][1]));
        const float td = std::floor(std::fabs(d[0] * floor->vecs[1][0] + d[1] * floor->vecs[1][1]));
        const float fd = std::max(sd, td) + std::floor(std::min(sd, td) / 2);
        float bl = 60;
        if (fd < frad) bl = std::min(bl + light.colour[c] * ((frad - fd) / frad) * ((frad - fd) / frad) * 255, 255.0f);
        return bl;
    };
    struct Path {
        const char* what;
        const char* worldfast;
        const char* worldshader;
        bool cache;
        bool pixelwise;
    };
    const Path paths[] = {
        {"render cache", "1", "0", true, false},
        {"classic walk", "0", "0", false, false},
        {"shader path", "1", "1", false, true},
    };
    // A slanting view, as a player sees the floor before him: the floor's faces at a slant
    // is where a redraw that is not the pass's to the bit fails.
    const std::array<float, 3> eye = {-200, -150, 60};
    lights = {light};
    for (const Path& path : paths) {
        SCOPED_TRACE(path.what);
        host.SetCvar("r_worldfast", path.worldfast);
        host.SetCvar("r_worldshader", path.worldshader);
        for (int frame = 0; frame < 8; frame++) {
            host.exports.R_BeginFrame(0);
            refdef_t view = HostView(kGpuViewWidth, kGpuViewHeight, eye, {40, 35, 0}, styles, lights, entities);
            host.exports.R_RenderRefdef(&view);
            ASSERT_EQ(RC_DrewThisFrame(), path.cache);
            std::vector<uint8_t> rgba(static_cast<size_t>(kGpuViewWidth) * kGpuViewHeight * 4);
            gl.glReadPixels(0, glimp.height - kGpuViewHeight, kGpuViewWidth, kGpuViewHeight, GL_RGBA,
                            GL_UNSIGNED_BYTE, rgba.data());
            const double ty = std::tan(view.fov_y * M_PI / 360), tx = ty * kGpuViewWidth / kGpuViewHeight;
            int worst = 0, off = 0, lit = 0, floor_points = 0;
            for (int y = 6; y < kGpuViewHeight; y += 12)
                for (int x = 5; x < kGpuViewWidth; x += 10) {
                    // Where the pixel's centre looks at the floor.
                    const double a = ((x + 0.5) / kGpuViewWidth * 2 - 1) * tx, b = (1 - (y + 0.5) / kGpuViewHeight * 2) * ty;
                    double dir[3];
                    for (int k = 0; k < 3; k++) dir[k] = rv.forward[k] + a * rv.right[k] + b * rv.up[k];
                    if (dir[2] >= 0) continue;   // a wall or the ceiling
                    const double along = -eye[2] / dir[2];
                    const float p[3] = {static_cast<float>(eye[0] + along * dir[0]),
                                        static_cast<float>(eye[1] + along * dir[1]), 0};
                    if (std::fabs(p[0]) > 250 || std::fabs(p[1]) > 250) continue;   // a wall before it
                    floor_points += 1;
                    const uint8_t* got = &rgba[(static_cast<size_t>(kGpuViewHeight - 1 - y) * kGpuViewWidth + x) * 4];
                    for (int c = 0; c < 3; c++) {
                        const double light_byte = path.pixelwise ? per_pixel(p, c) : per_texel(p, c);
                        const int want = static_cast<int>(std::lround(texel * light_byte / 255));
                        const int miss = std::abs(got[c] - want);
                        worst = std::max(worst, miss);
                        off += miss > 2;
                        lit += c == 0 && light_byte > 70;
                    }
                }
            EXPECT_LE(worst, 2) << "frame " << frame << ": " << off << " channels off the formula";
            EXPECT_GT(floor_points, 200) << "the floor fills most of the view";
            EXPECT_GT(lit, floor_points / 4) << "the light reaches much of the floor in view";
        }
    }
    lights.clear();
    host.SetCvar("r_worldfast", "1");
    host.SetCvar("r_worldshader", "0");
}


// A lit grate (the alpha-mask texture, 8-texel squares and holes) before the grey west wall,
// the eye looking through it; the dynamic light sits between the two.
bsp_scene_t GrateBeforeTheWall()
{
    bsp_scene_t scene;
    Tool_AddRoom(scene, {-512, -512, 0}, {512, 512, 256});
    for (bsp_brush_t& b : scene.brushes) b.texture = "test/grey";
    bsp_brush_t grate;
    grate.mins = {-100, -180, 32};
    grate.maxs = {-96, 60, 224};
    grate.texture = "test/grate";
    grate.surface_flags = SURF_ALPHATEST;
    scene.brushes.push_back(grate);
    scene.lights = {{{70, 70, 70}, 0}};
    return scene;
}

const dlight_t kGrateLight = {{-140, -60, 128}, {0.5f, 0.4f, 0.2f}, 300, 0, {0, 0, 0}};
const std::array<float, 3> kGrateEye = {-300, -100, 128};


// Without dynamic light every point is the wall (its texel times its lightmap) or the grate's
// texel times its lightmap blended over the wall by the mask's alpha, above 0.6; with a light
// held over many frames the cache's picture is the classic walk's at every point: the masks'
// edges, where the filtered alpha lets the wall partly through, included.
TEST_F(WorldGpu, LitGrateDrawsByTheCacheAsByTheClassicWalk)
{
    const float intensity = host.Cvar("intensity")->value;
    auto lit = [&](int texel) {
        return static_cast<int>(std::lround(std::min(255, static_cast<int>(texel * intensity)) * 70 / 255.0));
    };
    const gpu_rgb_t wall = {lit(100), lit(100), lit(100)}, grate = {lit(220), lit(220), lit(60)};
    struct Seen {
        int walls = 0, grates = 0, edges = 0, off = 0;
    };
    // Each point: the wall, or wall + a x (grate - wall) for one a in (0.6, 1] in every channel.
    auto by_formula = [&](const std::vector<gpu_rgb_t>& picture) {
        Seen seen;
        for (const gpu_rgb_t& p : picture) {
            float num = 0, den = 0;
            for (int c = 0; c < 3; c++) {
                num += static_cast<float>((p[c] - wall[c]) * (grate[c] - wall[c]));
                den += static_cast<float>((grate[c] - wall[c]) * (grate[c] - wall[c]));
            }
            const float a = num / den;
            int miss = 0;
            for (int c = 0; c < 3; c++) {
                const float want = wall[c] + a * static_cast<float>(grate[c] - wall[c]);
                miss = std::max(miss, static_cast<int>(std::lround(std::fabs(want - p[c]))));
            }
            if (miss > 2 || a > 1.1f || (a > 0.15f && a < 0.55f)) {
                seen.off++;
            } else if (a <= 0.15f) {
                seen.walls++;
            } else {
                (a > 0.95f ? seen.grates : seen.edges)++;
            }
        }
        return seen;
    };
    for (const char* texarray : {"1", "0"}) {
        host.SetCvar("r_worldtexarray", texarray);
        LoadScene(std::string("grate") + texarray, GrateBeforeTheWall());
        for (const bool light : {false, true}) {
            SCOPED_TRACE(testing::Message() << "r_worldtexarray " << texarray << (light ? ", held light" : ", no light"));
            lights.clear();
            if (light) lights = {kGrateLight};
            std::vector<gpu_rgb_t> pictures[2];
            for (const int fast : {1, 0}) {
                host.SetCvar("r_worldfast", fast ? "1" : "0");
                for (int frame = 0; frame < 4; frame++) Draw(kGrateEye, 20);
                ASSERT_EQ(RC_DrewThisFrame(), fast == 1);
                EXPECT_EQ(rw_stats.lit_trans_surfaces > 0, fast == 0 && !light) << "the classic walk's sets";
                pictures[fast] = Grid();
            }
            ExpectSamePicture(pictures[1], pictures[0], "the cache's grate against the classic walk's");
            if (!light) {
                for (const int fast : {1, 0}) {
                    const Seen seen = by_formula(pictures[fast]);
                    EXPECT_EQ(seen.off, 0) << "r_worldfast " << fast;
                    EXPECT_GT(seen.walls, 0) << "the wall shows through the holes";
                    EXPECT_GT(seen.grates, 0) << "the grate's squares show";
                }
            } else {
                int brighter = 0;
                for (const gpu_rgb_t& p : pictures[1]) brighter += p[0] > grate[0] + 20;
                EXPECT_GT(brighter, 0) << "the light shows on the grate and the wall";
            }
        }
    }
    lights.clear();
    host.SetCvar("r_worldfast", "1");
    host.SetCvar("r_worldtexarray", "1");
}

// Switching between the cache and the classic walk, the first frame of the other path is
// already its steady picture: the lit walls (wall texel times lightmap), not the bare texel.
TEST_F(WorldGpu, FirstFrameAfterSwitchingPathsShowsTheLitWalls)
{
    const float intensity = host.Cvar("intensity")->value;
    const int bare = std::min(255, static_cast<int>(100 * intensity));
    const int wall = static_cast<int>(std::lround(bare * 70 / 255.0));
    for (const char* texarray : {"1", "0"}) {
        host.SetCvar("r_worldtexarray", texarray);
        host.SetCvar("r_worldfast", "1");
        LoadScene(std::string("switch") + texarray, GrateBeforeTheWall());
        for (const bool light : {false, true}) {
            lights.clear();
            if (light) lights = {kGrateLight};
            for (const char* to : {"0", "1"}) {
                SCOPED_TRACE(testing::Message() << "r_worldtexarray " << texarray << (light ? ", held light" : ", no light")
                                                << ", r_worldfast to " << to);
                host.SetCvar("r_worldfast", to[0] == '1' ? "0" : "1");
                for (int frame = 0; frame < 3; frame++) Draw(kGrateEye, 20);
                host.SetCvar("r_worldfast", to);
                Draw(kGrateEye, 20);
                ASSERT_EQ(RC_DrewThisFrame(), to[0] == '1');
                const std::vector<gpu_rgb_t> first = Grid();
                Draw(kGrateEye, 20);
                ExpectSamePicture(first, Grid(), "the first frame against the next");
                int lit_walls = 0, bare_walls = 0;
                for (const gpu_rgb_t& p : first) {
                    lit_walls += std::abs(p[0] - wall) <= 2 && std::abs(p[2] - wall) <= 2;
                    bare_walls += std::abs(p[0] - bare) <= 2 && std::abs(p[2] - bare) <= 2;
                }
                EXPECT_GT(lit_walls, static_cast<int>(first.size()) / 4) << "the walls beyond the light by their lightmap";
                EXPECT_EQ(bare_walls, 0) << "no wall drawn as if unlit";
            }
        }
    }
    lights.clear();
    host.SetCvar("r_worldfast", "1");
    host.SetCvar("r_worldtexarray", "1");
}

}  // namespace
