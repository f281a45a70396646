// An in-process multiplayer game on a generated room with the mover test module, its server
// socket on a port the system gave, and protocol bots that run the server frame while they wait.
#pragma once

#include <dlfcn.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/server/sv_test_env.h"
#include "tests/server/sv_udp_env.h"
#include "tests/support/protocol_bot.h"

namespace svbot {

struct GameSetup {
    int movers = 0;
    int spread = 400;
    bool extended = false;   // forces protocol 33 on the level
    int maxclients = 8;
    float room = 512;        // half width of the room
};

// The folder of the library the bound game module's code lives in ("" when none is bound).
inline std::string BoundModuleFolder()
{
    Dl_info info{};
    if (!ge || !dladdr(reinterpret_cast<void*>(ge->init), &info) || !info.dli_fname) return "";
    return std::filesystem::weakly_canonical(std::filesystem::absolute(info.dli_fname)).parent_path().string();
}

// Starts a fresh game (ending any an earlier test left running, with its players); returns the
// server's port.
inline int StartGame(const GameSetup& setup = {})
{
    using namespace svtest;
    StartEngine({"+set", "deathmatch", "1"});
    FreshTestModule();
    UseSystemPort();
    Set("maxclients", std::to_string(setup.maxclients).c_str());
    Set("deathmatch", "1");
    Set("sv_dvx_force", setup.extended ? "1" : "0");
    Set("dv_extlimits_game", setup.extended ? "1" : "0");
    Set("mm_movers", std::to_string(setup.movers).c_str());
    Set("mm_spread", std::to_string(setup.spread).c_str());
    UseModule("mover");
    WriteMap("arena", WideRoom(setup.room));
    RunMap("arena");
    EXPECT_EQ(sv.state, SS_GAME);
    EXPECT_EQ(BoundModuleFolder(), std::filesystem::weakly_canonical(ModuleDir("mover")).string());
    EXPECT_EQ(sv.extended, setup.extended ? 1 : 0);
    EXPECT_GT(GamePort(), 0);
    return GamePort();
}

// One server frame: the clock moves on a game step.
inline void Step() { SV_RunFrame(100); }

inline std::unique_ptr<dvxbot::ProtocolBot> Bot(dvxbot::BotOptions options = {})
{
    auto bot = std::make_unique<dvxbot::ProtocolBot>(std::move(options));
    bot->SetIdle(Step);
    return bot;
}

// The server's slot of a bot (by its name).
inline sv_client_t* Slot(const std::string& name)
{
    for (int i = 0; i < SV_MaxClients(); i++)
        if (svs.clients[i].state >= SVCL_CONNECTED && name == svs.clients[i].name) return &svs.clients[i];
    return nullptr;
}

}  // namespace svbot
