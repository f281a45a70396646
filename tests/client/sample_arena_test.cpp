// The sample game's arena as a player meets it, in the window with SDL's disk audio: walking
// armed into a gang's hall, the player hears the gang's warning, loud, before any shot, and
// reads it as a caption.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/engine_run.h"
#include "tests/support/paths.h"
#include "tests/support/sound_peaks.h"

namespace {

// The 10 ms windows of 16-bit stereo output whose peaks on the left channel rise above `floor`.
int LoudWindows(const std::string& raw, int rate, int floor)
{
    int loud = 0;
    for (int peak : dvxtest::WindowPeaks(raw, rate)) loud += peak > floor ? 1 : 0;
    return loud;
}

// The warnings a gang gives an armed player in its hall and close by.
const char* const kWarnings[] = {"This is our street. Walk away.", "You're on our turf, friend.", "Put that thing away.",
                                 "I don't like guns in my face.", "Lower it, or else.", "Put the gun away.",
                                 "You point that at me again and you're done.", "Holster it. Now."};

}  // namespace

// From the first spot, which a lone player takes with far spawns, the player runs with his
// pistol drawn up the stairway into the upper west hall until a caption shows; he stops there. The console shows
// a warning of the gang's as "name : line"; the mixer's log starts a voice recording, at full
// volume, before any gunfire (the client plays a sound the game named after the level was
// prepared); the disk output holds a stretch of sound as long as a sentence.
TEST(SampleArena, AGangWarnsAnArmedPlayerAloudAndInACaptionBeforeAnyShot)
{
    const std::string dir = dvxtest::ScratchDir();
    std::filesystem::copy(dvxtest::BinDir() + "/../sample", dir, std::filesystem::copy_options::recursive);
    std::ofstream(dir + "/main/autoexec.cfg") << "bind F8 quit\n";
    const std::vector<int> ports = dvxtest::FreeGamePorts(1);
    ASSERT_EQ(ports.size(), 1u);
    std::ofstream(dir + "/drive.sh")
        << "set -u\ncd " << dir << "\n"
        << dvxtest::BinDir() << "/drovack_dvx +set cl_headless 0 +set gl_driver opengl32 +set gl_mode 0 "
        << "+set ogg_enable 0 +set s_volume 1 +set cl_run 1 +set s_capture arena.wav +set port " << ports[0]
        << " +set maxclients 4 +set deathmatch 1 +set dm_cast 1 +set dmflags 512 +map arena >> engine.txt 2>&1 &\n"
        << "engine=$!\n"
        << R"SH(
miss() { echo "NOT SEEN: $1"; kill "$engine" 2>/dev/null; sleep 2; kill -9 "$engine" 2>/dev/null; exit 1; }
seen() { for i in $(seq 600); do grep -qF -- "$1" engine.txt && return 0; sleep 0.1; done; miss "$1"; }
seen 'entered the game'
win=$(timeout 60 xdotool search --sync --name '^Drovack$' | head -1); [ -n "$win" ] || miss 'the window'
timeout 60 xdotool windowfocus --sync "$win" || miss 'the focus'
xdotool keydown w
seen ' : '
xdotool keyup w
echo STOPPED >> engine.txt
sleep 3
for i in $(seq 60); do kill -0 $engine 2>/dev/null || break; xdotool key F8; sleep 1; done
for i in $(seq 600); do kill -0 $engine 2>/dev/null || break; sleep 0.1; done
wait $engine
echo "engine exit $?"
)SH";
    const std::string all = "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + dir + "/audio.raw " + dvxtest::SourceDir() +
                            "/scripts/with_display.sh bash " + dir + "/drive.sh > " + dir + "/out.txt 2>&1\n";
    std::ofstream(dir + "/all.sh") << all;
    const dvxtest::run_result_t r = dvxtest::RunProgram("bash", dir, {"all.sh"}, "", 180);
    const std::string out = dvxtest::ReadFile(dir + "/out.txt"), engine = dvxtest::ReadFile(dir + "/engine.txt");
    ASSERT_EQ(r.exit_code, 0) << out << engine;
    EXPECT_EQ(out.find("NOT SEEN"), std::string::npos) << out << engine;
    EXPECT_NE(out.find("engine exit 0"), std::string::npos) << out << engine;

    // The first caption is a warning.
    const size_t caption = engine.find(" : ");
    ASSERT_NE(caption, std::string::npos) << engine;
    const size_t line_start = engine.rfind('\n', caption) + 1;
    const std::string first = engine.substr(line_start, engine.find('\n', caption) - line_start);
    bool warned = false;
    for (const char* w : kWarnings) warned = warned || first.find(std::string(" : ") + w) != std::string::npos;
    EXPECT_TRUE(warned) << first;

    // The mixer's starts: a voice at full volume, and no gunfire before it.
    std::istringstream log(dvxtest::ReadFile(dir + "/main/arena.wav.log"));
    bool voice = false, shot_first = false;
    std::string voice_line;
    for (std::string line; std::getline(log, line) && !voice;) {
        if (line.find(" vol ") == std::string::npos) continue;
        if (line.find("weapons/") != std::string::npos) shot_first = true;
        if (line.find("actors/voice/") != std::string::npos) {
            voice = true;
            voice_line = line;
        }
    }
    EXPECT_TRUE(voice) << dvxtest::ReadFile(dir + "/main/arena.wav.log") << engine;
    EXPECT_FALSE(shot_first) << voice_line;
    EXPECT_NE(voice_line.find(" vol 255 "), std::string::npos) << voice_line;   // of 255
    // A spoken line sounds for a second or more; the steps and the arrival alone make about
    // half a second of output. Counted in all rather than in one stretch: a loaded machine's
    // mixer may fall behind the output for a moment and leave a gap in the line.
    const int loud = LoudWindows(dvxtest::ReadFile(dir + "/audio.raw"), 22050, 100);
    EXPECT_GE(loud, 100) << "10 ms windows";
}
