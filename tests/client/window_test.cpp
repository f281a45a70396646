// The game window's input on a private display, driven by xdotool: a held key runs its "+"
// command once and its "-" command once, typing at the console runs the line, and taking the
// focus away releases the held keys (and later input to the unfocused window is ignored).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/engine_run.h"
#include "tests/support/paths.h"

namespace {

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

TEST(Window, KeysTypingAndFocus)
{
    const std::string dir = dvxtest::ScratchDir();
    dvxtest::PlaceEngine(dir);
    dvxtest::WriteSampleGame(dir);
    std::filesystem::copy_file(dvxtest::BinDir() + "/ref_dvx.so", dir + "/ref_dvx.so");
    std::ofstream(dir + "/main/autoexec.cfg") << "alias +mark \"echo mark down\"\n"
                                                 "alias -mark \"echo mark up\"\n"
                                                 "bind F5 +mark\n"
                                                 "alias +held \"echo held down\"\n"
                                                 "alias -held \"echo held up\"\n"
                                                 "bind F6 +held\n";
    // The engine writes to a file the script shows at the end, with the script's own marks
    // between its lines.
    std::ofstream(dir + "/drive.sh") << R"SH(set -u
./drovack_dvx +set cl_headless 0 +set gl_driver opengl32 >> engine.txt 2>&1 &
engine=$!
win=$(xdotool search --sync --name '^Drovack$' | head -1)
xdotool windowfocus --sync "$win"
sleep 0.5
xdotool keydown F5; sleep 0.3; xdotool keyup F5
sleep 0.3
xdotool type --delay 30 "echo hi"; xdotool key Return
sleep 0.3
xdotool keydown F6; sleep 0.3
echo FOCUS-AWAY >> engine.txt
xdotool windowfocus "$(xwininfo -root | awk '/Window id:/{print $4}')"
sleep 0.8
echo KEY-UP >> engine.txt
xdotool keyup F6
sleep 0.2
xdotool windowfocus --sync "$win"
xdotool type --delay 30 "quit"; xdotool key Return
wait $engine
echo "engine exit $?"
cat engine.txt
)SH";
    auto r = dvxtest::RunProgram(dvxtest::SourceDir() + "/scripts/with_display.sh", dir, {"bash", "drive.sh"}, "", 120);
    const std::string& out = r.output;
    ASSERT_EQ(r.exit_code, 0) << out;
    EXPECT_NE(out.find("engine exit 0"), std::string::npos) << out;
    EXPECT_EQ(Count(out, "mark down"), 1u) << out;
    EXPECT_EQ(Count(out, "mark up"), 1u) << out;
    EXPECT_LT(out.find("mark down"), out.find("mark up")) << out;
    EXPECT_NE(out.find("\nhi"), std::string::npos) << out;
    // Released when the focus went, before the key itself came up; nothing while unfocused.
    EXPECT_EQ(Count(out, "held down"), 1u) << out;
    EXPECT_EQ(Count(out, "held up"), 1u) << out;
    const size_t away = out.find("FOCUS-AWAY"), up = out.find("held up"), key_up = out.find("KEY-UP");
    ASSERT_NE(up, std::string::npos) << out;
    EXPECT_LT(away, up) << out;
    EXPECT_LT(up, key_up) << out;
}

}  // namespace
