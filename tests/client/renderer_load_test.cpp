// Renderer loading: the engine binds test renderer libraries placed in its folder through the
// extended and the classic interface, declines bad answers with their messages, and falls
// back through the drivers when the start fails; and the whole program with the real renderer
// on a private display draws, takes a screenshot and quits cleanly.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shared/ref_api.h"
#include "tests/support/engine_run.h"
#include "tools/lib/pic_writer.h"
#include "tests/support/paths.h"

namespace {

std::string Folder(const char* renderer_case)
{
    std::string dir = dvxtest::ScratchDir();
    dvxtest::PlaceEngine(dir);
    dvxtest::WriteSampleGame(dir);
    if (renderer_case)
        std::filesystem::copy_file(dvxtest::BinDir() + "/testrefs/" + renderer_case + "/ref_dvx.so",
                                   dir + "/ref_dvx.so");
    return dir;
}

// Runs the engine placed in dir, so that its own folder is dir.
dvxtest::run_result_t RunPlaced(const std::string& dir, const std::vector<std::string>& args)
{
    dvxtest::ProgramProcess process(dir + "/drovack_dvx", dir, args);
    dvxtest::run_result_t result;
    result.exit_code = process.Wait(60);
    result.output = process.Output();
    return result;
}

std::string Interface(const char* kind, int size)
{
    return std::string("ref_gl.so: ") + kind + " interface (" + std::to_string(size) + "-byte export table)\n";
}

std::string Declined(const std::string& dir, int abi, int size)
{
    return dir + "/ref_dvx.so declined the extended interface (abi " + std::to_string(abi) + ", size " +
           std::to_string(size) + "); using the retail one\n";
}

TEST(RendererLoad, BindingMatrix)
{
    const int full = REF_EXPORT_SIZE;
    const int least = REF_EXPORT_MIN_SIZE;
    const int partial = static_cast<int>(offsetof(ref_export_t, R_StatusLine));
    struct row_t {
        const char* renderer;
        int declined_size;          // -1: not declined
        std::string bound;          // the interface line
        const char* started;        // the test renderer's start line
    } const rows[] = {
        {"extended", -1, Interface("extended", full), "test renderer start extended window_proc=1\n"},
        {"partial", -1, Interface("extended", partial), "test renderer start extended"},
        {"too_small", least - 8, Interface("retail", least), "test renderer start classic"},
        {"too_large", full + 8, Interface("retail", least), "test renderer start classic"},
        {"refused", full, Interface("retail", least), "test renderer start classic"},
        {"classic", -2, Interface("retail", least), "test renderer start classic window_proc=1\n"},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.renderer);
        const std::string dir = Folder(row.renderer);
        auto result = RunPlaced(dir, {"+set", "cl_headless", "0", "+quit"});
        EXPECT_EQ(result.exit_code, 0) << result.output;
        const std::string& out = result.output;
        EXPECT_NE(out.find("Loaded renderer: " + dir + "/ref_dvx.so\n"), std::string::npos) << out;
        EXPECT_NE(out.find(row.bound), std::string::npos) << out;
        EXPECT_NE(out.find(row.started), std::string::npos) << out;
        EXPECT_NE(out.find("test renderer shutdown\n"), std::string::npos) << out;
        if (row.declined_size >= 0)
            EXPECT_NE(out.find(Declined(dir, REF_EXPORT_VERSION, row.declined_size)), std::string::npos) << out;
        else
            EXPECT_EQ(out.find("declined the extended interface"), std::string::npos) << out;
        if (row.declined_size == -1) {
            // The extended block as the engine hands it over.
            EXPECT_NE(out.find("test renderer import size=" + std::to_string(REF_IMPORT_SIZE) +
                               " version=1 flags=1 refdef=" + std::to_string(REFDEF_SIZE) +
                               " levels=1 area=" + std::to_string(full) + "\n"),
                      std::string::npos)
                << out;
        }
    }
}

TEST(RendererLoad, BindingFailuresAreFatalWithTheirText)
{
    struct row_t {
        const char* renderer;
        std::string text;
    };
    const row_t rows[] = {
        {"classic_v2", "ref_gl.so has incompatible api_version"},
        {"no_classic", "GetProcAddress failed on "},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.renderer);
        const std::string dir = Folder(row.renderer);
        auto result = RunPlaced(dir, {"+set", "cl_headless", "0", "+quit"});
        EXPECT_NE(result.exit_code, 0) << result.output;
        EXPECT_NE(result.output.find(row.text), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("test renderer start"), std::string::npos) << result.output;
    }
}

// A renderer whose start fails is tried again with the two fallback drivers, then the program
// ends with the hardware message.
TEST(RendererLoad, StartFailureRunsTheDriverFallbacks)
{
    const std::string dir = Folder("start_fails");
    auto result = RunPlaced(dir, {"+set", "cl_headless", "0", "+quit"});
    const std::string& out = result.output;
    EXPECT_NE(result.exit_code, 0) << out;
    size_t starts = 0, shutdowns = 0;
    for (size_t at = out.find("test renderer start"); at != std::string::npos; at = out.find("test renderer start", at + 1))
        starts++;
    for (size_t at = out.find("test renderer shutdown"); at != std::string::npos;
         at = out.find("test renderer shutdown", at + 1))
        shutdowns++;
    EXPECT_EQ(starts, 3u) << out;
    EXPECT_EQ(shutdowns, 3u) << out;
    EXPECT_NE(out.find("Hardware Device not found."), std::string::npos) << out;
}

TEST(RendererLoad, MissingLibraryFallsBackToTheFatalHardwareMessage)
{
    const std::string dir = Folder(nullptr);
    auto result = RunPlaced(dir, {"+set", "cl_headless", "0", "+quit"});
    EXPECT_NE(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("LoadLibrary(\"ref_gl.so\") failed\n"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("Hardware Device not found."), std::string::npos) << result.output;
}

// vid_restart shuts the renderer down and loads it again at the next client frame. Fixed 10 ms
// frames: back-to-back frames of no elapsed time would leave the paced client frame waiting.
TEST(RendererLoad, VidRestartReloads)
{
    const std::string dir = Folder("extended");
    auto result = RunPlaced(dir, {"+set", "cl_headless", "0", "+set", "fixedtime", "10", "+wait", "+vid_restart", "+wait",
                                  "+wait", "+quit"});
    const std::string& out = result.output;
    EXPECT_EQ(result.exit_code, 0) << out;
    size_t starts = 0;
    for (size_t at = out.find("test renderer start"); at != std::string::npos; at = out.find("test renderer start", at + 1))
        starts++;
    EXPECT_EQ(starts, 2u) << out;
    EXPECT_LT(out.find("test renderer shutdown"), out.rfind("test renderer start")) << out;
}

TEST(RendererLoad, HeadlessLoadsNoRendererAndNeedsNoDisplay)
{
    const std::string dir = Folder("extended");
    auto result = RunPlaced(dir, {"+set", "cl_headless", "1", "+echo", "hi", "+quit"});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("\nhi"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("Loaded renderer"), std::string::npos) << result.output;
}

std::vector<unsigned char> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The real renderer on a private display: the window opens, the disconnected client fills it
// with the console (the sample game's background and font), the screenshot shows both, and the
// program quits with nothing left allocated (the sanitizer build reports leaks as a failing exit).
TEST(RendererLoad, WindowedProgramDrawsItsConsoleTakesAScreenshotAndQuits)
{
    const std::string dir = Folder(nullptr);
    std::filesystem::copy_file(dvxtest::BinDir() + "/ref_dvx.so", dir + "/ref_dvx.so");
    auto result = dvxtest::RunProgram(dvxtest::SourceDir() + "/scripts/with_display.sh", dir,
                                      {dir + "/drovack_dvx", "+set", "cl_headless", "0", "+set", "gl_driver", "opengl32",
                                       "+set", "screenshot_quality", "0", "+set", "screenshot_format", "tga", "+echo",
                                       "hello console", "+wait", "+wait", "+screenshot", "+wait", "+wait", "+quit"},
                                      "", 120);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find(Interface("extended", REF_EXPORT_SIZE)), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("Can't find pic"), std::string::npos) << result.output;
    const auto tga = ReadBytes(dir + "/main/scrnshot/drovack000.tga");
    constexpr size_t kHeader = 18;
    ASSERT_GT(tga.size(), kHeader) << result.output;
    const int width = tga[12] | tga[13] << 8;
    const int height = tga[14] | tga[15] << 8;
    ASSERT_EQ(tga.size(), kHeader + static_cast<size_t>(width) * height * 3);
    auto rgb = [&](size_t at) {
        const unsigned char* p = &tga[kHeader + 3 * at];
        return std::array<int, 3>{p[2], p[1], p[0]};
    };
    // The background over the whole screen (its dark blue-grey, brightened by the picture
    // gamma): both corners equal the middle.
    const auto middle = rgb(static_cast<size_t>(width) * height / 2 + 17);
    EXPECT_GT(middle[2], middle[0]);
    EXPECT_LT(middle[2], 160);
    EXPECT_EQ(rgb(0), middle);
    EXPECT_EQ(rgb(static_cast<size_t>(width) * height - 1), middle);
    // White glyph pixels of the console text (rows stored bottom first: the text is at the start).
    int white = 0;
    for (size_t at = 0; at < static_cast<size_t>(width) * 80; at++)
        if (rgb(at) == std::array<int, 3>{255, 255, 255}) white++;
    EXPECT_GT(white, 100);
}

// A listen server on the sample box room: preparing the level registers the map with the
// renderer, so with screenshot_name 1 the screenshot is named after the map. The renderer's
// own command writes it at once (commands after map wait until the player has begun).
TEST(RendererLoad, ScreenshotIsNamedAfterTheMapThePreparedLevelRegistered)
{
    const std::string sample = dvxtest::ScratchDir();
    std::filesystem::copy(dvxtest::BinDir() + "/../sample", sample, std::filesystem::copy_options::recursive);
    auto result = dvxtest::RunProgram(dvxtest::SourceDir() + "/scripts/with_display.sh", sample,
                                      {dvxtest::BinDir() + "/drovack_dvx", "+set", "cl_headless", "0", "+set",
                                       "gl_driver", "opengl32", "+set", "screenshot_name", "1", "+set",
                                       "screenshot_quality", "0", "+set", "screenshot_format", "tga", "+map", "box",
                                       "+gl_screenshot", "+quit"},
                                      "", 120);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_TRUE(std::filesystem::exists(sample + "/main/scrnshot/box000.tga")) << result.output;
    EXPECT_FALSE(std::filesystem::exists(sample + "/main/scrnshot/drovack000.tga"));
}

// A renderer that puts its own fault handler in front while it starts does not keep it there:
// after the load the engine's crash reporter is in front again and writes its report.
TEST(RendererLoad, CrashReporterStaysInFrontAfterALoad)
{
    const std::string dir = Folder("takes_faults");
    auto result = RunPlaced(dir, {"+set", "cl_headless", "0", "+testref_fault"});
    EXPECT_EQ(result.output.find("test renderer fault handler"), std::string::npos) << result.output;
    EXPECT_EQ(result.exit_code, -1) << result.output;   // ended by the signal
    bool report = false;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir + "/crash", error))
        if (entry.path().extension() == ".log") {
            std::ifstream in(entry.path());
            std::string first;
            std::getline(in, first);
            report = report || first.rfind("crash code=", 0) == 0;
        }
    EXPECT_TRUE(report) << result.output;
}

// Without a display server the real renderer either starts on SDL's offscreen video or fails
// with its own message (each fallback too) and the program ends with the hardware message:
// never a crash. A library that is no OpenGL driver is refused before any call goes through
// it; an empty driver name (gl_driver as the console registers it) means the system's driver.
TEST(RendererLoad, StartWithoutADisplayStartsOffscreenOrFailsCleanly)
{
    struct row_t {
        const char* driver;   // empty: not set
        const char* video;    // SDL's video driver
        int exit_code;
        const char* text;
    };
    const row_t rows[] = {
        {"", "offscreen", 0, "ref_gl: dv-refgl"},
        {"", "x11", 1, "ref_gl::R_Init() - could not load \"\"\n"},
        {"libc.so.6", "x11", 1, "libc.so.6 is not an OpenGL driver: it has no glAlphaFunc\n"},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(std::string(row.driver) + " " + row.video);
        const std::string dir = Folder(nullptr);
        std::filesystem::copy_file(dvxtest::BinDir() + "/ref_dvx.so", dir + "/ref_dvx.so");
        // Leaks of the system's EGL stack are not this test's concern.
        std::vector<std::string> args = {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                         std::string("SDL_VIDEODRIVER=") + row.video, "ASAN_OPTIONS=detect_leaks=0",
                                         dir + "/drovack_dvx", "+set", "cl_headless", "0"};
        if (row.driver[0]) args.insert(args.end(), {"+set", "gl_driver", row.driver});
        args.insert(args.end(), {"+wait", "+quit"});
        auto result = dvxtest::RunProgram("env", dir, args, "");
        const std::string& out = result.output;
        EXPECT_EQ(result.exit_code, row.exit_code) << out;
        EXPECT_NE(out.find(row.text), std::string::npos) << out;
        if (row.exit_code) {
            EXPECT_NE(out.find("ref_gl::R_Init() - could not load \"opengl32\"\n"), std::string::npos) << out;
            EXPECT_NE(out.find("Hardware Device not found."), std::string::npos) << out;
        }
        if (!row.driver[0]) { EXPECT_EQ(out.find("not an OpenGL driver"), std::string::npos) << out; }
        EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
    }
}

}  // namespace

namespace {

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The one report folder of a kind, or an empty path.
std::filesystem::path ReportFolder(const std::string& reports, const std::string& kind)
{
    std::filesystem::path found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(reports, error))
        if (entry.path().filename().string().find("-" + kind) != std::string::npos) found = entry.path();
    return found;
}

dvxtest::run_result_t RunOffscreen(const std::string& dir, const std::vector<std::string>& commands)
{
    std::vector<std::string> args = {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER=offscreen",
                                     "ASAN_OPTIONS=detect_leaks=0", dir + "/drovack_dvx", "+set", "cl_headless", "0",
                                     "+wait"};
    args.insert(args.end(), commands.begin(), commands.end());
    return dvxtest::RunProgram("env", dir, args, "", 120);
}

}  // namespace

// A fault in the renderer's own code leaves a crash report and our dump beside the engine's
// own crash report, and the next start names it and adds the names of its addresses; an end
// from outside and an exit without a shutdown are reported by the next start instead.
TEST(RendererLoad, RendererProblemsAreReportedAtTheCrashOrTheNextStart)
{
    struct row_t {
        const char* mode;
        int exit_code;
        const char* next_start;
        const char* report_has;
    };
    const row_t rows[] = {
        {"null", -1, "^1The previous session crashed. A report was written to ", "access     write to 00000000\r\n"},
        {"kill", 4, "^1The previous session ended unexpectedly. A report was written to ",
         "The process was ended from outside"},
        {"exit", 3, "^1The previous session ended unexpectedly. A report was written to ",
         "stack at exit (code addresses, newest first; * = renderer):\r\n"},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.mode);
        const std::string dir = Folder(nullptr);
        std::filesystem::copy_file(dvxtest::BinDir() + "/ref_dvx.so", dir + "/ref_dvx.so");
        const std::string reports = dir + "/main/dv-refgl-reports";
        const auto ended = RunOffscreen(dir, {"+r_crashtest", row.mode});
        ASSERT_EQ(ended.exit_code, row.exit_code) << ended.output;
        std::filesystem::path crash = ReportFolder(reports, "crash");
        if (row.exit_code == -1) {
            ASSERT_FALSE(crash.empty()) << ended.output;
            const std::string report = ReadText(crash / "report.txt");
            EXPECT_EQ(report.rfind("dv-refgl crash report\r\n\r\nexception  C0000005 access violation\r\naddress    "
                                   "ref_dvx.so+0x",
                                   0),
                      0u)
                << report;
            EXPECT_NE(report.find(row.report_has), std::string::npos) << report;
            EXPECT_NE(report.find("command    r_crashtest\r\n"), std::string::npos) << report;
            EXPECT_EQ(ReadText(crash / "crash.dmp").rfind("DVRDUMP 1\n[fault]\n", 0), 0u);
            // The engine's reporter ran after the renderer's.
            bool engine_report = false;
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(dir + "/crash", error))
                engine_report = engine_report || entry.path().extension() == ".log";
            EXPECT_TRUE(engine_report) << ended.output;
        } else {
            EXPECT_TRUE(crash.empty());
        }

        const auto next = RunOffscreen(dir, {"+quit"});
        EXPECT_EQ(next.exit_code, 0) << next.output;
        EXPECT_NE(next.output.find(std::string(row.next_start) + "./main/dv-refgl-reports/"), std::string::npos)
            << next.output;
        if (row.exit_code == -1) {
            EXPECT_NE(ReadText(crash / "report.txt").find("outcome    the game ended without shutting the renderer "
                                                          "down after this exception\r\n"),
                      std::string::npos);
            EXPECT_NE(ReadText(crash / "symbols.txt").find("WriteToNull"), std::string::npos)
                << ReadText(crash / "symbols.txt");
        } else {
            const std::filesystem::path exit = ReportFolder(reports, "exit");
            ASSERT_FALSE(exit.empty()) << next.output;
            EXPECT_NE(ReadText(exit / "report.txt").find(row.report_has), std::string::npos)
                << ReadText(exit / "report.txt");
        }
        EXPECT_FALSE(std::filesystem::exists(reports + "/session.dat"));
        EXPECT_EQ(next.output.find("Sanitizer"), std::string::npos) << next.output;
    }
}
