// The launcher window on a private display, driven by xdotool: its name, fixed size and colours
// read back from the screen, and the fields, the mode list, the launch button and closing, seen
// through the test mode's file, the started program's arguments and the active profile.
#include <cstdlib>
#include <sstream>

#include "tests/launcher/launcher_fixture.h"
#include "tests/support/engine_run.h"

namespace {

// Steps that wait with a generous deadline on what the launcher writes to its test file.
const char* const kDriveScript = R"SH(set -u
probe=$1
./game/dvx_launcher > launcher.txt 2>&1 &
launcher=$!
has() { grep -qF -- "$1" dump.txt 2>/dev/null; }
until_has() { for i in $(seq 600); do has "$1" && return 0; sleep 0.1; done; echo "NOT SEEN: $1"; }
until_lacks() { for i in $(seq 600); do has "$1" || return 0; sleep 0.1; done; echo "STILL SEEN: $1"; }
win=$(xdotool search --sync --name '^Drovack DVX Launcher$' | head -1)
echo "GEOMETRY $(xdotool getwindowgeometry "$win" | grep Geometry)"
echo "HINTS $("$probe" hints "$win")"
until_has 'launch button: LAUNCH GAME'
# Once the header is painted, the rest of the first paint is there too.
for i in $(seq 600); do "$probe" pixels "$win" 500,30 | grep -q ' 20 18 16$' && break; sleep 0.1; done
"$probe" pixels "$win" 500,30 300,65 290,300 11,455 8,400 880,545 1000,522 | sed 's/^/PIXEL /'
xdotool windowfocus --sync "$win"
# The mode list: its second entry, then the first again.
xdotool mousemove --window "$win" 150 110 click 1; sleep 0.5; xdotool key Down Return
until_has 'launch button: START SERVER'
echo "SERVER $(grep -F 'dv_meta target' dump.txt)"
xdotool mousemove --window "$win" 150 110 click 1; sleep 0.5; xdotool key Up Return
until_has 'launch button: LAUNCH GAME'
# The vanilla preset, then on the feature tab: glTF models on and off, the PBR shading that
# needs them ticked while they are off, and glTF models on again (its row is handled last).
xdotool mousemove --window "$win" 150 162 click 1; sleep 0.5; xdotool key Up Up Return
until_has 'dv_meta preset=0'
xdotool mousemove --window "$win" 529 98 click 1
# The check boxes of rows 2 (glTF models) and 3 (PBR shading), rows 24 pixels apart.
gltf="348 192"; pbr="348 216"
xdotool mousemove --window "$win" $gltf click 1
until_has 'set r_gltf "1"'
xdotool mousemove --window "$win" $gltf click 1
until_has 'set r_gltf "0"'
xdotool mousemove --window "$win" $pbr click 1
xdotool mousemove --window "$win" $gltf click 1
until_has 'set r_gltf "1"'
echo "FEATURES $(grep -E '^set r_(gltf|pbr) ' dump.txt | tr '\n' ' ')"
# The map field: typed, cleared, typed again, then the window closes.
xdotool mousemove --window "$win" 150 328 click 1
xdotool type --delay 40 dm1
until_has '+map dm1'
echo "TYPED $(head -1 dump.txt) $(grep -F 'dv_meta target' dump.txt)"
xdotool key ctrl+a BackSpace
until_lacks '+map'
echo "CLEARED $(head -1 dump.txt) $(grep -F 'dv_meta target' dump.txt)"
# The launch button starts the engine (a stand-in) on the profile shown.
xdotool mousemove --window "$win" 919 540 click 1
for i in $(seq 600); do [ -s game/stub_args.txt ] && break; sleep 0.1; done
echo "LAUNCHED $(grep -F 'arg=' game/stub_args.txt | tr '\n' ' ')"
xdotool mousemove --window "$win" 150 328 click 1
xdotool type --delay 40 dm1
until_has '+map dm1'
echo "BEFORE-CLOSE $(grep -cF 'dv_meta map=dm1' game/main/profiles/active.cfg)"
"$probe" close "$win"
wait $launcher
echo "launcher exit $?"
echo "AFTER-CLOSE $(grep -cF 'dv_meta map=dm1' game/main/profiles/active.cfg)"
cat launcher.txt
)SH";

std::string LineAfter(const std::string& text, const std::string& head)
{
    const size_t at = text.find("\n" + head);
    if (at == std::string::npos) return "";
    const size_t start = at + 1 + head.size();
    return text.substr(start, text.find('\n', start) - start);
}

}  // namespace

TEST(LauncherWindow, FixedWindowColoursFieldsModeLaunchAndClose)
{
    const std::string dir = dvxtest::ScratchDir();
    std::filesystem::create_directories(dir + "/game/main");
    std::filesystem::copy_file(dvxtest::BinDir() + "/../sample/main/pak0.pak", dir + "/game/main/pak0.pak");
    dvxtest::PlaceProgram("dvx_launcher", dir + "/game");
    dvxtest::PlaceProgram("test_stub_engine", dir + "/game", "drovack_dvx");
    launchertest::WriteText(dir + "/game/ref_dvx.so", "");
    launchertest::WriteText(dir + "/drive.sh", kDriveScript);
    setenv(LAUNCHER_TEST_ENV, (dir + "/dump.txt").c_str(), 1);
    // The update check at start fails at once: nothing listens there.
    setenv("DVX_MANIFEST_URL", "http://127.0.0.1:1/manifest.json", 1);
    const dvxtest::run_result_t r = dvxtest::RunProgram(dvxtest::SourceDir() + "/scripts/with_display.sh", dir,
                                                        {"bash", "drive.sh", dvxtest::BinDir() + "/launcher_window_probe"},
                                                        "", 240);
    unsetenv("DVX_MANIFEST_URL");
    unsetenv(LAUNCHER_TEST_ENV);
    const std::string out = "\n" + r.output;
    ASSERT_EQ(r.exit_code, 0) << out;
    EXPECT_EQ(out.find("NOT SEEN"), std::string::npos) << out;
    EXPECT_EQ(out.find("STILL SEEN"), std::string::npos) << out;
    EXPECT_NE(out.find("launcher exit 0"), std::string::npos) << out;

    // Its outer size, which the window manager is told it cannot change.
    EXPECT_EQ(LineAfter(out, "GEOMETRY "), "  Geometry: 1036x610") << out;
    EXPECT_EQ(LineAfter(out, "HINTS "), "min 1036 610 max 1036 610") << out;

    // Header band, accent line, the option panel (inside and its frame), the launch button's
    // face and its light strip.
    struct sample_t {
        const char* point;
        int r, g, b;
    } samples[] = {{"500,30", 20, 18, 16},   {"300,65", 221, 161, 62}, {"290,300", 224, 224, 224},
                   {"11,455", 224, 224, 224}, {"8,400", 196, 196, 196}, {"880,545", 221, 161, 62},
                   {"1000,522", 239, 223, 154}};
    for (const sample_t& s : samples) {
        std::istringstream in(LineAfter(out, std::string("PIXEL ") + s.point + " "));
        int r = -1, g = -1, b = -1;
        in >> r >> g >> b;
        EXPECT_NEAR(r, s.r, 2) << s.point;
        EXPECT_NEAR(g, s.g, 2) << s.point;
        EXPECT_NEAR(b, s.b, 2) << s.point;
    }

    EXPECT_EQ(LineAfter(out, "SERVER "), "// dv_meta target=2") << out;
    // Ticked while its requirement was off, the PBR shading went back off.
    EXPECT_EQ(LineAfter(out, "FEATURES "), "set r_gltf \"1\" set r_pbr \"0\" ") << out;
    EXPECT_EQ(LineAfter(out, "TYPED "),
              "command: drovack_dvx +set dv_profile profiles/active.cfg +set maxclients 32 +map dm1 "
              "// dv_meta target=1") << out;
    EXPECT_EQ(LineAfter(out, "CLEARED "), "command: drovack_dvx +set dv_profile profiles/active.cfg // dv_meta target=0")
        << out;
    EXPECT_EQ(LineAfter(out, "LAUNCHED "),
              "arg=+set arg=dv_profile arg=profiles/active.cfg arg=+set arg=dvx_latest_version arg=0.4.21 ")
        << out;
    // Typing saves nothing; closing with the change unsaved writes the active profile.
    EXPECT_EQ(LineAfter(out, "BEFORE-CLOSE "), "0") << out;
    EXPECT_EQ(LineAfter(out, "AFTER-CLOSE "), "1") << out;
}
