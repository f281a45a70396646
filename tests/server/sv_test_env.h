// Shared set-up of the server tests: an engine started by the host in a scratch game folder,
// generated maps, the test game modules, captured console output and drop errors as text.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/net.h"
#include "host/host.h"
#include "server/sv_local.h"
#include "tests/support/paths.h"
#include "tools/lib/bsp_writer.h"

namespace svtest {

// Starts the engine once per test process in a fresh scratch folder holding main/, apart from
// the test's own scratch folder (where a real server may run).
inline std::string StartEngine(const std::vector<std::string>& extra = {})
{
    static std::string dir;
    if (!dir.empty()) return dir;
    dir = dvxtest::ScratchDir("engine");
    std::filesystem::create_directories(dir + "/main/maps");
    EXPECT_EQ(chdir(dir.c_str()), 0);
    // The client's socket takes a port from the system: the default one may be held by another
    // program on the machine, and this process must not hold it from them either.
    std::vector<std::string> args = {"drovack_dvx", "+set", "basedir", ".", "+set", "dedicated", "0",
                                     "+set", "cl_headless", "1", "+set", "clientport", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    Com_StartEngine(static_cast<int>(argv.size()), argv.data());
    return dir;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Writes main/maps/<name>.bsp from a scene.
inline void WriteMap(const std::string& name, const bsp_scene_t& scene)
{
    std::string error;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(Tool_BuildBsp(scene, bytes, &error)) << error;
    WriteFile("main/maps/" + name + ".bsp", bytes);
}

// A box room whose inside reaches `reach` units from the middle on x.
inline bsp_scene_t WideRoom(float reach)
{
    bsp_scene_t scene;
    Tool_AddRoom(scene, {-(reach - 16), -256, 0}, {reach - 16, 256, 256}, 16);   // walls end at +-reach
    scene.entities.push_back({{"classname", "info_player_start"}, {"origin", "0 0 24"}});
    return scene;
}

// Adds `count` small brush models on the floor of a room.
inline void AddBrushModels(bsp_scene_t& scene, int count)
{
    for (int i = 0; i < count; i++) {
        bsp_brush_t b;
        float x = -240.0f + static_cast<float>(i % 30) * 16;
        float y = -240.0f + static_cast<float>(i / 30) * 16;
        b.mins = {x, y, 0};
        b.maxs = {x + 8, y + 8, 8};
        scene.models.push_back({b});
    }
}

inline std::string ModuleDir(const std::string& name) { return dvxtest::BinDir() + "/testmods/" + name; }

inline void UseModule(const std::string& name)
{
    Com_sprintf(sv_module_dir, sizeof sv_module_dir, "%s", ModuleDir(name).c_str());
}

// Runs f and returns the text of the drop error it raised ("" when none).
inline std::string DropText(const std::function<void()>& f)
{
    try {
        f();
    } catch (...) {
        return Com_LastError();
    }
    return "";
}

// Captures what f prints on the console.
inline std::string Printed(const std::function<void()>& f)
{
    testing::internal::CaptureStdout();
    try {
        f();
    } catch (...) {
        std::string out = testing::internal::GetCapturedStdout();
        return out + "\n[drop] " + Com_LastError();
    }
    return testing::internal::GetCapturedStdout();
}

inline void Set(const char* name, const char* value) { Cvar_SetForced(name, value); }
// The engine lives on from test to test: ends a game an earlier test left running, then puts the
// test module's settings and counters back to their defaults.
inline void FreshTestModule()
{
    Cmd_RunLine("killserver");
    for (const char* name : {"tm_inits", "tm_shutdowns", "tm_spawns", "tm_frames", "tm_connects", "tm_disconnects",
                             "tm_models", "tm_edicts", "sv_dvx_force"})
        Set(name, "0");
    Set("tm_max_edicts", "64");
    Set("maxclients", "1");
    Set("deathmatch", "0");
    Set("coop", "0");
    Set("allow_download", "1");
}
// Leaves the game port to the system: the socket a multiplayer game opens takes a free one. The
// clock and UDP are the real ones again: earlier tests may have stopped the clock or kept UDP off.
// The answer limits start full: every bot of every test shares one host, 127.0.0.1.
inline void UseSystemPort()
{
    NET_SetClock(nullptr);
    SV_ResetReplyLimits();
    Set("noudp", "0");
    Set("port", "0");
}
// The port of the server's socket, once a multiplayer game opened it (0 before).
inline int GamePort() { return NET_LocalPort(NET_SIDE_SERVER); }
inline int Value(const char* name) { return static_cast<int>(Cvar_ValueOf(name)); }

// Starts a map through the operator command.
inline void RunMap(const std::string& map) { Cmd_RunLine(("map " + map).c_str()); }

}  // namespace svtest
