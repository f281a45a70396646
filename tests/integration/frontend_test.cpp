// The real drovack_dvx: the features export mode and the dedicated console driven by a
// front end through inherited descriptors.
#include "tests/support/engine_run.h"
#include "tests/support/frontend_host.h"
#include "tests/support/paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using dvxtest::EngineProcess;
using dvxtest::FrontEndHost;
using dvxtest::RunEngine;
using dvxtest::ScratchDir;

// Parses a JSON file with python's own parser; prints the schema and the row count.
std::string JsonSummary(const std::string& path)
{
    // The script gets the path as sys.argv[1], and print joins its values with blanks and adds a
    // newline: schema 1 with 54 features, the last for dm_gore, gives "1 54 dm_gore\n". A missing
    // file or broken JSON gives no such line, so the caller's comparison fails.
    return dvxtest::RunProgram("python3", ".",
                               {"-c",
                                "import json,sys; d=json.load(open(sys.argv[1],encoding='utf-8')); "
                                "print(d['schema'], len(d['features']), d['features'][-1]['cvar'])",
                                path},
                               "")
        .output;
}

}  // namespace

TEST(FeaturesExport, WritesTheTableAndStartsNothing)
{
    const std::string dir = ScratchDir();
    auto r = RunEngine(dir, {"--dump-features", "out.json", "+set", "dedicated", "1"}, "");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output, "");   // the engine did not start
    EXPECT_EQ(JsonSummary(dir + "/out.json"), "1 54 dm_gore\n");

    // A following flag means standard output.
    r = RunEngine(dir, {"--dump-features", "-x"}, "");
    EXPECT_EQ(r.exit_code, 0);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before python reads it.
    std::ofstream(dir + "/stdout.json") << r.output;
    EXPECT_EQ(JsonSummary(dir + "/stdout.json"), "1 54 dm_gore\n");

    r = RunEngine(dir, {"--dump-features", "no/such/folder/out.json"}, "");
    EXPECT_EQ(r.exit_code, 1);
}

TEST(FrontEnd, AbsentOrIncompleteFlagsLeaveTheConsoleAlone)
{
    const std::string dir = ScratchDir();
    dvxtest::WriteSampleGame(dir);
    // The second list ends with -HFILE and no value after it, so the console must work as if the
    // flag were not there.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"+set", "dedicated", "1"},
                                                 std::vector<std::string>{"+set", "dedicated", "1", "-HFILE"}}) {
        auto r = RunEngine(dir, args, "echo typed\nquit\n");
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find("Pelhost not present.\n"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("typed"), std::string::npos) << r.output;
    }
}

TEST(FrontEnd, TypesCommandsAndReadsTheScreen)
{
    const std::string dir = ScratchDir();
    dvxtest::WriteSampleGame(dir);
    // Locals are destroyed in reverse order, so the host, declared first, outlives the engine
    // started with its arguments.
    FrontEndHost host;
    ASSERT_TRUE(host.Ready());
    std::vector<std::string> args = {"+set", "dedicated", "1"};
    for (const std::string& a : host.Args()) args.push_back(a);
    EngineProcess engine(dir, args);

    ASSERT_TRUE(engine.WaitForOutput("Initializing for pelhost.\n")) << engine.Output();
    ASSERT_TRUE(host.TypeText("echo \"first marker\"\n"));
    // The leading newline asks for the marker at the start of a line; in an echo of the typed
    // command a quote stands before it.
    ASSERT_TRUE(engine.WaitForOutput("\nfirst marker")) << engine.Output();
    // The second command runs after the first one's output reached the screen.
    ASSERT_TRUE(host.TypeText("echo \"second marker\"\n"));
    ASSERT_TRUE(engine.WaitForOutput("\nsecond marker")) << engine.Output();

    std::string screen;
    ASSERT_TRUE(host.ReadLines(0, 24, &screen));
    ASSERT_EQ(screen.size(), 2000u);
    size_t marker_line = std::string::npos;
    for (size_t line = 0; line < 25; ++line)
        if (screen.compare(line * 80, 12, "first marker") == 0) marker_line = line;
    EXPECT_NE(marker_line, std::string::npos) << screen;

    int32_t cursor = -1;
    ASSERT_TRUE(host.CursorLine(&cursor));
    // The echo's output ends above the cursor, so the cursor must have moved past the marker's
    // row.
    EXPECT_GT(cursor, static_cast<int32_t>(marker_line));
    EXPECT_LT(cursor, 25);

    ASSERT_TRUE(host.TypeText("quit\n"));
    EXPECT_EQ(engine.Wait(), 0) << engine.Output();
}
