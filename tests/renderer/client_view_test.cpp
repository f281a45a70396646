// The client's game view against the renderer alone: the windowed engine with a local game
// of one player on a sample room, its camera fixed by cl_bench_cam, takes a screenshot;
// the test host draws the same view (the client's eye sits 1/16 unit further along each axis)
// and the two pictures agree. A reduced viewsize shows the view centred in the back tile. The
// HUD's digits lie over the world at three quarters of their colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "renderer/gl/glimp.h"
#include "renderer/image/r_image.h"
#include "tests/renderer/gl_context.h"
#include "tests/support/engine_run.h"
#include "tests/support/paths.h"
#include "tools/lib/bsp_writer.h"
#include "tools/lib/hud_pics.h"
#include "tools/lib/overlay_writer.h"
#include "tools/lib/pak_writer.h"
#include "tools/lib/wall_pics.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;
using rgb_t = std::array<int, 3>;

struct shot_t {
    std::string tga;      // the screenshot's bytes
    rgb_t Pixel(int x, int y) const
    {
        constexpr size_t kHeader = 18;
        const char* p = &tga[kHeader + 3 * (static_cast<size_t>(kHeight - 1 - y) * kWidth + x)];
        return {static_cast<unsigned char>(p[2]), static_cast<unsigned char>(p[1]), static_cast<unsigned char>(p[0])};
    }
    bool Whole() const { return tga.size() == 18u + kWidth * kHeight * 3u; }
};

// Runs the windowed engine on the sample game, in a local game of one player on `map` with
// the camera fixed at `camera`; once the view has been drawn a few times (cl_stats prints its
// line each frame the server frame changes), F5 takes a screenshot with the HUD and F6 one
// without. With `reduce`, F9 then reduces the view to 40% with scr_drawall and F6 takes the
// third. cam_pos prints the camera's view.
struct shots_t {
    std::string output;   // what the engine and the script printed
    shot_t hud, full, reduced;
};
shots_t Shoot(const std::string& map, const std::string& camera, bool reduce)
{
    const std::string dir = dvxtest::ScratchDir();
    std::filesystem::copy(dvxtest::BinDir() + "/../sample", dir, std::filesystem::copy_options::recursive);
    std::ofstream(dir + "/main/autoexec.cfg") << "bind F6 \"screenshot nomsg nohud\"\nbind F7 cam_pos\nbind F8 quit\n"
                                              << "bind F5 \"screenshot nomsg\"\n"
                                              << "bind F9 \"viewsize 40; scr_drawall 1\"\n"
                                              << "set cl_bench_cam \"" << camera << "\"\n"
                                              << "set cl_gun 0\n"    // the renderer alone draws no view weapon
                                              << "set crosshair 0\n";   // nor the sample's crosshair
    std::ofstream(dir + "/drive.sh")
        << "set -u\n"
        << dvxtest::BinDir() << "/drovack_dvx +set cl_headless 0 +set gl_driver opengl32 +set gl_mode 0 "
        << "+set screenshot_format tga +set screenshot_quality 0 +set maxclients 1 +set cl_stats 1 "
        << "+map " << map << " >> engine.txt 2>&1 &\nengine=$!\nreduce=" << (reduce ? 1 : 0) << "\n"
        << R"SH(
frames() { grep -c '^ent:' engine.txt; }
shoot() {
  for i in $(seq 30); do
    xdotool key ${2:-F6}
    for j in $(seq 20); do [ -s "main/scrnshot/$1.tga" ] && return; sleep 0.1; done
  done
}
for i in $(seq 600); do [ "$(frames)" -ge 5 ] && break; sleep 0.1; done
win=$(xdotool search --sync --name '^Drovack$' | head -1)
xdotool windowfocus --sync "$win"
shoot drovack000 F5
shoot drovack001
xdotool key F7
if [ "$reduce" = 1 ]; then
  xdotool key F9
  seen=$(frames)
  for i in $(seq 600); do [ "$(frames)" -ge $((seen + 3)) ] && break; sleep 0.1; done
  shoot drovack002
fi
for i in $(seq 60); do kill -0 $engine 2>/dev/null || break; xdotool key F8; sleep 1; done
kill -0 $engine 2>/dev/null && kill $engine
wait $engine
echo "engine exit $?"
cat engine.txt
)SH";
    shots_t result;
    result.output = dvxtest::RunProgram("bash", dir, {"drive.sh"}, "", 240).output;
    auto read = [&dir](const char* name) {
        std::ifstream in(dir + "/main/scrnshot/" + name + ".tga", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    result.hud.tga = read("drovack000");
    result.full.tga = read("drovack001");
    result.reduced.tga = read("drovack002");
    return result;
}
const shots_t& ShootBoxRoom()
{
    static const shots_t shots = Shoot("box", "0 0 64 0 270 0", true);
    return shots;
}
// The lit room from a corner above, looking over the pool of water to the far walls and the sky.
const shots_t& ShootLitRoom()
{
    static const shots_t shots = Shoot("lit", "-300 -300 200 15 45 0", false);
    return shots;
}

// The test host's picture of `map` from the camera given, in the view rectangle given, over
// the back tile when the view leaves a border. The host draws it at several view times: pixels
// that change at all between any of them (warped water) are counted as moving and left out; of the rest,
// the sampled pixels of the shot that differ from the host's by more than 2 levels are
// counted, the first one described.
struct compare_t {
    int compared = 0, differing = 0, moving = 0;
    std::string first;
};
struct host_view_t {
    const char* map;
    const char* sky;   // the worldspawn's, which the client hands the renderer

    std::vector<uint8_t> bsp;
    std::array<float, 3> origin, angles;
};
compare_t CompareWithHost(const shot_t& shot, const host_view_t& camera, int x, int y, int width, int height)
{
    compare_t result;
    RefHost host;
    BindObjects(host);
    for (const auto& files : {Tool_SampleWorldFiles(), Tool_SamplePictureFiles()})
        for (const pak_file_t& f : files) {
            const std::filesystem::path path = host.GameDir() / f.name;
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary) << f.data;
        }
    std::filesystem::create_directories(host.GameDir() / "maps");
    std::ofstream(host.GameDir() / (std::string("maps/") + camera.map + ".bsp"), std::ios::binary)
        .write(reinterpret_cast<const char*>(camera.bsp.data()), static_cast<std::streamsize>(camera.bsp.size()));
    // The sample game's lit room carries its map overlay: the host gets it too.
    if (std::string(camera.map) == "lit")
        for (const overlay_output_t& o : Tool_SampleLitOverlay(camera.bsp))
            std::ofstream(host.GameDir() / o.path, std::ios::binary)
                .write(reinterpret_cast<const char*>(o.bytes.data()), static_cast<std::streamsize>(o.bytes.size()));
    host.SetCvar("vid_size", "640x480");
    host.SetCvar("vid_nativefs", "1");
    host.SetCvar("vid_gamma", "0.5");   // what the engine gives a first start
    EXPECT_EQ(host.Init(), 1) << host.Prints();
    EXPECT_EQ(glimp.width, kWidth);
    host.exports.R_MapRegistrationStart(camera.map);
    host.exports.R_MapRegistrationEnd();
    if (camera.sky) host.exports.R_LoadSky(camera.sky);
    lightstyle_t styles[256];
    for (lightstyle_t& s : styles) s = {{1, 1, 1}, 3};
    constexpr float kTimes[] = {0, 0.37f, 0.9f, 1.3f, 1.6f, 2.1f, 2.5f, 3.3f};
    constexpr int kPictures = static_cast<int>(std::size(kTimes));
    std::vector<uint8_t> pictures[kPictures];
    for (int t = 0; t < kPictures; t++) {
        host.exports.R_BeginFrame(0);
        if (width < kWidth) host.exports.Draw_TilePic(0, 0, kWidth, kHeight, "/pics/backtile.tga");
        refdef_t view{};
        view.x = x;
        view.y = y;
        view.width = width;
        view.height = height;
        view.fov_x = 90;
        view.fov_y = 73.739795f;   // the 4:3 view's
        // The camera's origin is taken as given: the 1/16 unit goes only to the player's eye.
        for (int i = 0; i < 3; i++) {
            view.vieworg[i] = camera.origin[i];
            view.viewangles[i] = camera.angles[i];
        }
        view.time = kTimes[t];
        view.lightstyles = styles;
        host.exports.R_RenderRefdef(&view);
        pictures[t].resize(static_cast<size_t>(kWidth) * kHeight * 4);
        gl.glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pictures[t].data());
    }
    for (int py = 2; py < kHeight; py += 7)
        for (int px = 3; px < kWidth; px += 7) {
            const size_t at = 4 * (static_cast<size_t>(kHeight - 1 - py) * kWidth + px);
            const uint8_t* p = &pictures[0][at];
            // A warped face can hold one colour at every time drawn here by chance and still move
            // at the engine's time: a pixel next to one that moves counts as moving too.
            bool moves = false;
            for (int ny = std::max(0, py - 2); ny <= std::min(kHeight - 1, py + 2) && !moves; ny++)
                for (int nx = std::max(0, px - 2); nx <= std::min(kWidth - 1, px + 2) && !moves; nx++) {
                    const size_t near = 4 * (static_cast<size_t>(kHeight - 1 - ny) * kWidth + nx);
                    for (int t = 1; t < kPictures && !moves; t++)
                        moves = std::memcmp(&pictures[0][near], &pictures[t][near], 3) != 0;
                }
            if (moves) {
                result.moving++;
                continue;
            }
            const rgb_t want = {p[0], p[1], p[2]}, got = shot.Pixel(px, py);
            result.compared++;
            for (int c = 0; c < 3; c++)
                if (std::abs(got[c] - want[c]) > 2) {
                    if (!result.differing)
                        result.first = "(" + std::to_string(px) + "," + std::to_string(py) + ") got " +
                                       std::to_string(got[0]) + " " + std::to_string(got[1]) + " " +
                                       std::to_string(got[2]) + " want " + std::to_string(want[0]) + " " +
                                       std::to_string(want[1]) + " " + std::to_string(want[2]);
                    result.differing++;
                    break;
                }
        }
    host.Shutdown();
    return result;
}
host_view_t BoxRoomView() { return {"box", nullptr, Tool_BuildBoxRoom(), {0, 0, 64}, {0, 270, 0}}; }

TEST(ClientView, BenchCameraMatchesTheRendererAlone)
{
    const shots_t& shots = ShootBoxRoom();
    const shot_t& shot = shots.full;
    ASSERT_TRUE(shot.Whole()) << shots.output;
    // cl_stats printed its line (the room's door, button and plat are its entities, all out of
    // this view) and cam_pos the camera's view.
    EXPECT_NE(shots.output.find("ent:3  frame:"), std::string::npos) << shots.output;
    EXPECT_NE(shots.output.find("pos : (0 0 64) : ang : (0 270 0)"), std::string::npos) << shots.output;
    const compare_t c = CompareWithHost(shot, BoxRoomView(), 0, 0, kWidth, kHeight);
    EXPECT_GT(c.compared, 6000);
    EXPECT_EQ(c.moving, 0);
    EXPECT_EQ(c.differing, 0) << "of " << c.compared << ", first " << c.first;
}

// viewsize 40 on 640 x 480: a 256 x 192 view at (192, 144), the rest the back tile (every
// frame, with scr_drawall).
TEST(ClientView, ReducedViewSitsInTheBackTile)
{
    const shots_t& shots = ShootBoxRoom();
    const shot_t& shot = shots.reduced;
    ASSERT_TRUE(shot.Whole()) << shots.output;
    const compare_t c = CompareWithHost(shot, BoxRoomView(), 192, 144, 256, 192);
    EXPECT_EQ(c.differing, 0) << "of " << c.compared << ", first " << c.first;
    // The corner shows the tile's light cell, and the view's edges the room.
    const rgb_t corner = shot.Pixel(10, 10);
    for (int ch = 0; ch < 3; ch++) EXPECT_NEAR(corner[ch], shot.Pixel(10 + 64, 10 + 64)[ch], 2);
    EXPECT_NE(corner, shot.Pixel(10 + 8, 10)) << "the checker's cells alternate";
    EXPECT_NE(shot.Pixel(191, 300), shot.Pixel(192, 300));
}

// The lit room open to the sky with its pool of water, as the windowed engine draws it from a
// bench camera: the walls, crate and sky agree with the renderer alone, and the water (the
// only part that moves with time) fills a good part of the view.
TEST(ClientView, LitRoomWithSkyAndWaterMatchesTheRendererAlone)
{
    const shots_t& shots = ShootLitRoom();
    ASSERT_TRUE(shots.full.Whole()) << shots.output;
    EXPECT_NE(shots.output.find("pos : (-300 -300 200) : ang : (15 45 0)"), std::string::npos) << shots.output;
    const compare_t c = CompareWithHost(shots.full, {"lit", "dvxsky", Tool_BuildBsp(Tool_LitRoomScene()), {-300, -300, 200}, {15, 45, 0}},
                                        0, 0, kWidth, kHeight);
    EXPECT_GT(c.moving, 100) << "the water moves";
    EXPECT_GT(c.compared, 4000);
    EXPECT_EQ(c.differing, 0) << "of " << c.compared << ", first " << c.first;
}

// The status bar of the sample game's single-player game draws the health, 100, with the plain
// digits from (90, 420) on 640 x 480 (the first digit 2 pixels into its field); each pixel of the
// "1" is 0.75 of its ink (through the first start's vid_gamma 0.5) and 0.25 of the world that
// the shot without the HUD shows there.
TEST(ClientView, HudDigitsLieOverTheWorldAtThreeQuarters)
{
    const shots_t& shots = ShootBoxRoom();
    ASSERT_TRUE(shots.hud.Whole()) << shots.output;
    ASSERT_TRUE(shots.full.Whole()) << shots.output;
    uint8_t gamma[256];
    GL_BuildGammaTable(0.5f, gamma);
    const tool_rgba_t one = Tool_HudDigit(0, '1');
    auto ink = [&one](int x, int y) {
        return x >= 0 && y >= 0 && x < one.width && y < one.height &&
               one.rgba[(static_cast<size_t>(y) * one.width + x) * 4 + 3] == 255;
    };
    constexpr int kLeft = 90 + 2, kTop = 420;
    int compared = 0, differing = 0, world_differs = 0;
    std::string first;
    for (int ty = 0; ty < one.height; ty++)
        for (int tx = 0; tx < one.width; tx++) {
            // Inside the stroke: the texel's neighbours are ink too, so filtering cannot mix paper in.
            if (!ink(tx, ty) || !ink(tx, ty - 1) || !ink(tx, ty + 1)) continue;
            const rgb_t world = shots.full.Pixel(kLeft + tx, kTop + ty);
            const rgb_t got = shots.hud.Pixel(kLeft + tx, kTop + ty);
            compared++;
            for (int c = 0; c < 3; c++) {
                const float digit = gamma[kHudDigitInk[0][c]];
                const int want = static_cast<int>(std::lround(0.75f * digit + 0.25f * static_cast<float>(world[c])));
                if (world[c] != got[c]) world_differs++;
                if (std::abs(got[c] - want) > 2) {
                    if (!differing)
                        first = "(" + std::to_string(tx) + "," + std::to_string(ty) + ") channel " + std::to_string(c) +
                                " got " + std::to_string(got[c]) + " want " + std::to_string(want);
                    differing++;
                }
            }
        }
    EXPECT_GE(compared, 10);
    EXPECT_GT(world_differs, 0) << "the HUD shot shows the digit, the other the world";
    EXPECT_EQ(differing, 0) << "of " << compared << ", first " << first << "\n" << shots.output;
}

}  // namespace
