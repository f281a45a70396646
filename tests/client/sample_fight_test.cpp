// The sample's fight room as a player meets it: in the window, single player, the gang in a row
// before the spawn spot. Each gunman's body shows its skin's colour lit by the room, not a
// black figure.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/engine_run.h"
#include "tests/support/paths.h"
#include "tools/lib/fight_scene.h"

namespace {

constexpr int kShotWidth = 640, kShotHeight = 480;

struct fight_shot_t {
    std::string tga;
    bool Whole() const { return tga.size() == 18u + kShotWidth * kShotHeight * 3u; }
    std::array<int, 3> Pixel(int x, int y) const
    {
        const char* p = &tga[18 + 3 * (static_cast<size_t>(kShotHeight - 1 - y) * kShotWidth + static_cast<size_t>(x))];
        return {static_cast<unsigned char>(p[2]), static_cast<unsigned char>(p[1]), static_cast<unsigned char>(p[0])};
    }
};

// A gunman of the row and the body skin it is drawn with (the types that share another's skins
// take that type's).
struct gunman_t {
    const char* classname;
    std::array<int, 3> body;
};
constexpr gunman_t kGunmen[] = {
    {"cast_runt", {120, 120, 180}},  {"cast_bitch", {200, 90, 120}}, {"cast_punk", {160, 110, 90}},
    {"cast_shorty", {120, 120, 180}}, {"cast_whore", {200, 90, 120}}, {"cast_thug_sit", {160, 110, 90}},
};

// How well a pixel is the skin under one grey light seen through the room's haze, got = light
// x skin + haze in every channel: the light and haze that fit best, and the worst channel's miss.
struct lit_fit_t {
    float light;
    float miss;
};
lit_fit_t FitLight(const std::array<int, 3>& got, const std::array<int, 3>& skin)
{
    float ms = 0, mg = 0;
    for (int c = 0; c < 3; c++) {
        ms += static_cast<float>(skin[c]) / 3;
        mg += static_cast<float>(got[c]) / 3;
    }
    float cov = 0, var = 0;
    for (int c = 0; c < 3; c++) {
        cov += (static_cast<float>(skin[c]) - ms) * (static_cast<float>(got[c]) - mg);
        var += (static_cast<float>(skin[c]) - ms) * (static_cast<float>(skin[c]) - ms);
    }
    const float light = cov / var, haze = mg - light * ms;
    float miss = 0;
    for (int c = 0; c < 3; c++) miss = std::max(miss, std::fabs(static_cast<float>(got[c]) - skin[c] * light - haze));
    return {light, miss};
}

TEST(SampleFight, GangBodiesShowTheirSkinsLit)
{
    const std::string dir = dvxtest::ScratchDir();
    std::filesystem::copy(dvxtest::BinDir() + "/../sample", dir, std::filesystem::copy_options::recursive);
    // notarget keeps the gang standing in its row, looking for nobody.
    std::ofstream(dir + "/main/autoexec.cfg") << "bind F6 \"screenshot nomsg nohud\"\nbind F7 notarget\nbind F8 quit\n"
                                              << "set cl_gun 0\n";
    std::ofstream(dir + "/drive.sh")
        << "set -u\n"
        << dvxtest::BinDir() << "/drovack_dvx +set cl_headless 0 +set gl_driver opengl32 +set gl_mode 0 "
        << "+set screenshot_format tga +set screenshot_quality 0 +set developer 1 +set cl_stats 1 "
        << "+set deathmatch 0 +map fight >> engine.txt 2>&1 &\nengine=$!\n"
        << R"SH(
frames() { grep -c '^ent:' engine.txt; }
for i in $(seq 600); do [ "$(frames)" -ge 5 ] && break; sleep 0.1; done
win=$(xdotool search --sync --name '^Drovack$' | head -1)
xdotool windowfocus --sync "$win"
xdotool key F7
seen=$(frames)
for i in $(seq 600); do [ "$(frames)" -ge $((seen + 3)) ] && break; sleep 0.1; done
for i in $(seq 30); do
  xdotool key F6
  for j in $(seq 20); do [ -s main/scrnshot/drovack000.tga ] && break 2; sleep 0.1; done
done
kill -TERM $engine
wait $engine
echo "engine exit $?"
cat engine.txt
)SH";
    const dvxtest::run_result_t r =
        dvxtest::RunProgram(dvxtest::SourceDir() + "/scripts/with_display.sh", dir, {"bash", "drive.sh"}, "", 240);
    std::ifstream in(dir + "/main/scrnshot/drovack000.tga", std::ios::binary);
    const fight_shot_t shot{std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
    ASSERT_TRUE(shot.Whole()) << r.output;

    // The player looks east from his spot along the row, 250 units off; a body's middle is a
    // little below the eye. Around where each gunman stands, the pixel that best fits its skin.
    for (const gunman_t& g : kGunmen) {
        SCOPED_TRACE(g.classname);
        float y = 0;
        for (const fight_member_t& m : Tool_FightGang())
            if (std::string(m.classname) == g.classname) y = m.y;
        const int cx = static_cast<int>(std::lround(kShotWidth / 2 - y / 250 * kShotWidth / 2));
        lit_fit_t best{0, 1e9f};
        for (int py = 240; py < 300; py += 2)
            for (int px = std::max(0, cx - 12); px <= std::min(kShotWidth - 1, cx + 12); px += 2) {
                const lit_fit_t f = FitLight(shot.Pixel(px, py), g.body);
                if (f.light > 0.3f && f.miss < best.miss) best = f;
            }
        EXPECT_LE(best.miss, 4) << "no pixel near x " << cx << " shows the body skin lit";
        EXPECT_GT(best.light, 0.3f) << "drawn dark";
    }
}

}  // namespace
