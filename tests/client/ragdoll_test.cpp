// The ragdoll plug-in binding, with small plug-in libraries built here: a good one, one of
// version 2 and one whose table is too small. Each runs the real program from a folder of
// its own, since plug-ins load only from the program's folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "shared/ragdoll_api.h"
#include "tests/support/engine_run.h"
#include "tests/support/paths.h"

namespace {
constexpr const char* kPluginSource = R"(
#include <cstdio>
#include "shared/ragdoll_api.h"
static const ragdoll_engine_api_t* engine;
static ragdoll_plugin_api_t table;
static void Hello() { engine->Print("rd hello %s\n", engine->ArgAt(1)); }
static void Init()
{
    engine->Print("testdoll init services=%d\n", engine->size);
    engine->AddCommand("rd_hello", Hello);
    engine->CvarGet("rd_tuning", "3", 0);
}
static void Shutdown()
{
    FILE* f = std::fopen("shutdown.txt", "a");
    std::fputs("down\n", f);
    std::fclose(f);
}
extern "C" const ragdoll_plugin_api_t* DVX_GetRagdollPluginAPI(const ragdoll_engine_api_t* e)
{
    engine = e;
    if (e->version != 1) return nullptr;
    table.version = PLUGIN_VERSION;
    table.size = PLUGIN_SIZE;
    table.name = "testdoll";
    table.OnInit = Init;
    table.OnShutdown = Shutdown;
    return &table;
}
)";

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A folder holding the program (a hard link, so its own folder is this one) and the game.
std::string ProgramFolder()
{
    std::string dir = dvxtest::ScratchDir();
    std::filesystem::path program = dvxtest::BinDir() + "/drovack_dvx";
    std::error_code ec;
    std::filesystem::create_hard_link(program, dir + "/drovack_dvx", ec);
    if (ec) std::filesystem::copy_file(program, dir + "/drovack_dvx");
    dvxtest::WriteSampleGame(dir);
    return dir;
}

void BuildPlugin(const std::string& dir, int version, int size)
{
    std::ofstream(dir + "/plugin.cpp") << kPluginSource;
    std::string command = "c++ -std=c++20 -shared -fPIC -I" + dvxtest::SourceDir() + "/src -DPLUGIN_VERSION=" +
                          std::to_string(version) + " -DPLUGIN_SIZE=" + std::to_string(size) + " -o " + dir +
                          "/ragdoll.so " + dir + "/plugin.cpp";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

dvxtest::run_result_t RunFrom(const std::string& dir, std::vector<std::string> args)
{
    return dvxtest::RunProgram(dir + "/drovack_dvx", dir, args, "");
}

TEST(Ragdoll, GoodPluginLoadsRegistersCommandsAndShutsDownOnce)
{
    std::string dir = ProgramFolder();
    BuildPlugin(dir, 1, RAGDOLL_PLUGIN_MIN_BYTES);
    auto r = RunFrom(dir, {"+rd_hello", "world", "+rd_tuning", "+quit"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("DVX: loaded ragdoll.so (testdoll)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("testdoll init services=" + std::to_string(sizeof(ragdoll_engine_api_t))),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("rd hello world"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\"rd_tuning\" is \"3\""), std::string::npos) << r.output;
    EXPECT_EQ(ReadFile(dir + "/shutdown.txt"), "down\n");
}

TEST(Ragdoll, RefusedTablesRunWithout)
{
    struct row_t {
        const char* name;
        int version;
        int size;
    };
    const row_t rows[] = {
        {"version2", 2, RAGDOLL_PLUGIN_MIN_BYTES},
        {"too_small", 1, RAGDOLL_PLUGIN_MIN_BYTES - 1},
        {"classic_size", 1, 156},
    };
    for (const row_t& row : rows) {
        std::string dir = ProgramFolder();
        BuildPlugin(dir, row.version, row.size);
        auto r = RunFrom(dir, {"+cl_ragdoll", "+quit"});
        EXPECT_EQ(r.exit_code, 0) << row.name << r.output;
        EXPECT_NE(r.output.find("DVX: ragdoll.so ABI mismatch; running without ragdoll plugin."), std::string::npos)
            << row.name << r.output;
        EXPECT_NE(r.output.find("\"cl_ragdoll\" is \"0\""), std::string::npos) << row.name << r.output;
        EXPECT_EQ(r.output.find("testdoll init"), std::string::npos) << row.name;
        EXPECT_FALSE(std::filesystem::exists(dir + "/shutdown.txt")) << row.name;
    }
}

TEST(Ragdoll, MissingPluginKeepsAnExistingValue)
{
    std::string dir = ProgramFolder();
    auto r = RunFrom(dir, {"+set", "cl_ragdoll", "1", "+cl_ragdoll", "+quit"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("DVX: ragdoll.so not found; running without ragdoll plugin."), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("\"cl_ragdoll\" is \"1\""), std::string::npos) << r.output;
}

TEST(Ragdoll, LibraryInTheWorkingFolderIsNotLoaded)
{
    // The program runs from the build folder; a plug-in beside the game data is ignored.
    std::string dir = dvxtest::ScratchDir();
    dvxtest::WriteSampleGame(dir);
    BuildPlugin(dir, 1, RAGDOLL_PLUGIN_MIN_BYTES);
    if (std::filesystem::exists(dvxtest::BinDir() + "/ragdoll.so")) GTEST_SKIP() << "a ragdoll.so sits in bin";
    auto r = dvxtest::RunEngine(dir, {"+quit"}, "");
    EXPECT_NE(r.output.find("DVX: ragdoll.so not found"), std::string::npos) << r.output;
}
}  // namespace
