// The renderer's diagnostic commands in the windowed sample game: on the box room with the
// profiler, the sampling thread, the frame trace and shot frames set on the command line and
// the effect, model and shading tests run from a script, every file lands in the game folder
// and the traces read as CSV.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/engine_run.h"
#include "tests/support/paths.h"

namespace {

std::vector<std::string> ReadLines(const std::string& path)
{
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

int Columns(const std::string& line) { return static_cast<int>(std::count(line.begin(), line.end(), ',')) + 1; }

// One of the sample's models (its gibs are box figures from the model writer).
constexpr const char* kSampleModel = "models/objects/gibs/head/tris.md2";

TEST(DiagWindow, EachCommandWritesItsFilesInTheSampleGame)
{
    const std::string dir = dvxtest::ScratchDir();
    std::filesystem::copy(dvxtest::BinDir() + "/../sample", dir, std::filesystem::copy_options::recursive);
    const std::string game = dir + "/main";
    const std::string model = kSampleModel;
    std::ofstream(game + "/models.txt") << "# the sample's model\n" << model << "\n";
    std::ofstream(game + "/cases.txt") << "model " << model << "\ntile front 1 0 0 flat 0.8\ntile side 0 1 0.2 dir 1 0 0 1 1 1 1\n";
    // The tests run once the trace is written, from a key bound to their script; then the
    // engine is stopped.
    std::ofstream(game + "/diagrun.cfg") << "r_fxtest fx\nr_modeldigest models.txt\nr_modeltest models.txt mt.txt\n"
                                            "r_pbrtest cases.txt pbr\n";
    std::ofstream(game + "/autoexec.cfg") << "bind F9 exec diagrun.cfg\n";
    std::ofstream(dir + "/run.sh")
        << "set -u\n"
        << dvxtest::BinDir()
        << "/drovack_dvx +set cl_headless 0 +set gl_driver opengl32 +set gl_mode 0 +set s_initsound 0 "
           "+set r_profile 10 +set r_sample 1 +set r_frametrace_skip 5 +set r_frametrace 60 +set r_shot 10,20-22 "
           "+r_profreport +map box > engine.txt 2>&1 &\n"
           "engine=$!\n"
           "until_seen() { for i in $(seq 1200); do grep -q \"$1\" engine.txt && return 0; kill -0 $engine 2>/dev/null || "
           "return 1; sleep 0.1; done; return 1; }\n"
           "until_seen DVLAG_REF_DONE\n"
           "win=$(timeout 60 xdotool search --sync --name '^Drovack$' | head -1)\n"
           "for i in $(seq 30); do\n"
           "  timeout 10 xdotool windowfocus --sync \"$win\"; xdotool key F9\n"
           "  for j in $(seq 50); do grep -q 'r_pbrtest: ' engine.txt && break 2; sleep 0.1; done\n"
           "done\n"
           "until_seen 'r_pbrtest: '\n"
           "sleep 1; kill $engine 2>/dev/null; sleep 2; kill -9 $engine 2>/dev/null\n"
           "cat engine.txt\n";
    const dvxtest::run_result_t r =
        dvxtest::RunProgram(dvxtest::SourceDir() + "/scripts/with_display.sh", dir, {"bash", "run.sh"}, "", 240);
    const std::string& out = r.output;

    // The profiler's report, the load time, the effect test's check and the tests' summaries.
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(r_profile: 10 frames, \d+\.\d{4} ms/frame)"))) << out;
    EXPECT_NE(out.find("r_profreport: no frames counted (set r_profile first)"), std::string::npos) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(DVX_LOAD_TIME map=box sec=\d+\.\d{3})"))) << out;
    EXPECT_NE(out.find("r_fxtest: pixel estimate of a 24 x 24 quad at 64 units: 324.0 (expected 324)"), std::string::npos)
        << out;
    EXPECT_NE(out.find("r_modeldigest: 1 models, 0 not found, written to "), std::string::npos) << out;
    EXPECT_NE(out.find("r_modeltest: floor found at forward "), std::string::npos) << out;
    EXPECT_NE(out.find("r_modeltest: 1 models, 26 cases (0 skipped), log mt.txt"), std::string::npos) << out;
    EXPECT_NE(out.find("r_pbrtest: 1 models, tiles of 64 pixels, pictures pbr_NNN.tga"), std::string::npos) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(DVLAG_REF_DONE 60 frames, \d+ events \(buffer full\))"))) << out;

    // The frame trace: a header and 60 rows of 132 columns, its events and effect types.
    const auto rows = ReadLines(game + "/dvlag_ref.csv");
    ASSERT_EQ(rows.size(), 61u) << out;
    for (const std::string& row : rows) EXPECT_EQ(Columns(row), 132) << row;
    const auto events = ReadLines(game + "/dvlag_ref_events.csv");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0], "t_ms,frame,kind,ms,name");
    for (const std::string& e : events) EXPECT_EQ(Columns(e), 5) << e;
    const auto types = ReadLines(game + "/dvlag_ref_types.csv");
    ASSERT_FALSE(types.empty());
    for (const std::string& t : types) EXPECT_EQ(Columns(t), 8) << t;

    // The shot frames: four pictures and their light lines.
    const auto shots = ReadLines(game + "/dvshotlights.log");
    ASSERT_EQ(shots.size(), 4u) << out;
    const int frames[4] = {10, 20, 21, 22};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(shots[static_cast<size_t>(i)].rfind("shotlights frame " + std::to_string(frames[i]) + ": n=", 0), 0u)
            << shots[static_cast<size_t>(i)];
        EXPECT_TRUE(std::filesystem::exists(game + "/dvshot_" + std::to_string(frames[i]) + ".tga")) << frames[i];
    }

    // The sampler's table, and the tests' files.
    const auto samples = ReadLines(game + "/dvsample.txt");
    ASSERT_FALSE(samples.empty()) << out;
    EXPECT_TRUE(std::regex_match(samples[0], std::regex(R"(# samples \d+ lost \d+)"))) << samples[0];
    for (const char* file : {"fx_index.txt", "fx_000.tga", "dvmodeldigest.txt", "mt.txt", "pbr_index.txt", "pbr_000.tga"})
        EXPECT_TRUE(std::filesystem::exists(game + "/" + file)) << file;
    const auto digest = ReadLines(game + "/dvmodeldigest.txt");
    ASSERT_GE(digest.size(), 3u);
    EXPECT_EQ(digest[2].rfind(model + " | md2 | file=", 0), 0u) << digest[2];
    // The model is drawn: each configuration records more than its trailer of 32 words.
    const auto tests = ReadLines(game + "/mt.txt");
    ASSERT_EQ(tests.size(), 27u);
    const std::regex ok(R"(\S+ \| \w+ \| OK [0-9a-f]{8} (\d+))");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(tests[0], m, ok)) << tests[0];
    EXPECT_GT(std::stoi(m[1].str()), 32) << tests[0];
}

}  // namespace
