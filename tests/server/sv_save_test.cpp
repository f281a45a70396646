// The server's save files: the refusals of "save" and "load", the server file's layout and its
// whole-file check, latched-only cvars, and the level file's sizes.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <functional>

#include "tests/server/sv_bot_env.h"

using namespace svtest;
using namespace svbot;

namespace {

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string SaveSlot(const std::string& slot) { return std::string(FS_GameDirName()) + "/save/" + slot; }

void Coop()
{
    StartGame();
    Set("deathmatch", "0");
}

}  // namespace

TEST(SaveCommand, RefusalTexts)
{
    StartGame();
    EXPECT_NE(Printed([] { Cmd_RunLine("save s1"); }).find("Can't savegame in a deathmatch\n"), std::string::npos);
    Set("deathmatch", "0");
    struct Case {
        const char* line;
        const char* text;
    } cases[] = {
        {"save", "USAGE: savegame <directory>\n"},
        {"save current", "Can't save to 'current'\n"},
        {"save ../up", "Bad savedir.\n"},
        {"save a\\b", "Bad savedir.\n"},
        {"save c:x", "Bad savedir.\n"},
        {"load", "USAGE: loadgame <directory>\n"},
        {"load ../up", "Bad savedir.\n"},
        {"load nosuch", "No such savegame: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_NE(Printed([&] { Cmd_RunLine(c.line); }).find(c.text), std::string::npos);
    }
    // Refused saves write no slot (the map's own autosave fills current and save0).
    for (const char* slot : {"s1", "up", "c:x"}) EXPECT_FALSE(std::filesystem::exists(SaveSlot(slot))) << slot;
    Cmd_RunLine("killserver");
    EXPECT_NE(Printed([] { Cmd_RunLine("save s1"); }).find("You must be in a game to save.\n"), std::string::npos);
}

TEST(SaveCommand, WritesTheSlotWithTheRecordSizes)
{
    Coop();
    std::string out = Printed([] { Cmd_RunLine("save s1"); });
    EXPECT_NE(out.find("Saving game...\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Done.\n"), std::string::npos) << out;
    // Classic level: the classic table and the portal state. (A level file goes with its
    // game-module file into a named slot; the test module writes none, so it stays in current.)
    EXPECT_EQ(ReadFile(SaveSlot("current") + "/arena.sv2").size(), 3104u * 64u + 4096u);
    auto server = ReadFile(SaveSlot("s1") + "/server.ssv");
    ASSERT_GE(server.size(), 160u);
    EXPECT_EQ((server.size() - 160) % 256, 0u);
    EXPECT_STREQ(reinterpret_cast<const char*>(server.data() + 32), "arena");
    EXPECT_EQ(SV_CheckServerFile(server), nullptr);
    // No temporary file is left behind.
    for (const auto& e : std::filesystem::directory_iterator(SaveSlot("s1")))
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

TEST(SaveCommand, ExtendedLevelFileCarriesTheWholeTable)
{
    StartGame({.extended = true});
    Set("deathmatch", "0");
    Printed([] { Cmd_RunLine("save ext"); });
    auto level = ReadFile(SaveSlot("current") + "/arena.sv2");
    size_t classic = 3104u * 64u + 4096u;
    ASSERT_EQ(level.size(), classic + 12u + static_cast<size_t>(sv.limits.cs_total) * 64u);
    EXPECT_EQ(std::string(level.begin() + classic, level.begin() + classic + 4), "DVXS");
    EXPECT_EQ(LE_ReadU32(level.data() + classic + 4), 2u);
    EXPECT_EQ(LE_ReadU32(level.data() + classic + 8), static_cast<uint32_t>(sv.limits.cs_total));
}

TEST(SaveCommand, AlteredServerFilesAreRefusedWholeAndTheGameIsUntouched)
{
    Coop();
    Printed([] { Cmd_RunLine("save good"); });
    auto good = ReadFile(SaveSlot("good") + "/server.ssv");
    ASSERT_GE(good.size(), 160u);
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> alter;
    } cases[] = {
        {"cut short", [](auto& b) { b.pop_back(); }},
        {"one byte appended", [](auto& b) { b.push_back(0); }},
        {"dirty padding", [](auto& b) { b[32 + 100] = 'x'; }},
        {"unterminated map command", [](auto& b) { std::fill(b.begin() + 32, b.begin() + 160, 'a'); }},
        {"empty", [](auto& b) { b.clear(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = good;
        c.alter(bytes);
        EXPECT_NE(SV_CheckServerFile(bytes), nullptr);
        std::filesystem::create_directories(SaveSlot("bad"));
        std::ofstream(SaveSlot("bad") + "/server.ssv", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        int spawn_count = svs.spawn_count;
        std::string out = Printed([] { Cmd_RunLine("load bad"); });
        EXPECT_NE(out.find("refused"), std::string::npos) << out;
        EXPECT_EQ(svs.spawn_count, spawn_count);
        EXPECT_EQ(sv.state, SS_GAME);
        EXPECT_STREQ(sv.name, "arena");
    }
}

TEST(SaveCommand, ServerFileSetsOnlyExistingLatchedCvars)
{
    Coop();
    // A file that names a latched cvar, a write-protected one, a plain one and an unknown one.
    std::vector<uint8_t> bytes(160, 0);
    std::memcpy(bytes.data() + 32, "arena", 5);
    auto pair = [&](const char* name, const char* value) {
        std::vector<uint8_t> record(256, 0);
        std::memcpy(record.data(), name, std::strlen(name));
        std::memcpy(record.data() + 128, value, std::strlen(value));
        bytes.insert(bytes.end(), record.begin(), record.end());
    };
    Cvar_FindOrCreate("save_latched", "0", CVAR_LATCHED);
    pair("save_latched", "5");
    pair("protocol", "99");
    pair("rcon_password", "stolen");
    pair("hostname", "taken");
    pair("no_such_cvar", "1");
    ASSERT_EQ(SV_CheckServerFile(bytes), nullptr);
    std::string before_host = Cvar_StringOf("hostname");
    SV_ApplyServerFileCvars(bytes);
    EXPECT_EQ(Value("save_latched"), 5);
    EXPECT_STRNE(Cvar_StringOf("protocol"), "99");
    EXPECT_STRNE(Cvar_StringOf("rcon_password"), "stolen");
    EXPECT_EQ(before_host, Cvar_StringOf("hostname"));
    EXPECT_EQ(Cvar_Lookup("no_such_cvar"), nullptr);
}

TEST(SaveCommand, LoadRestartsTheSavedMap)
{
    Coop();
    Printed([] { Cmd_RunLine("save back"); });
    Printed([] { Cmd_RunLine("killserver"); });
    EXPECT_EQ(sv.state, SS_DEAD);
    std::string out = Printed([] { Cmd_RunLine("load back"); });
    EXPECT_NE(out.find("Loading game...\n"), std::string::npos) << out;
    EXPECT_EQ(sv.state, SS_GAME);
    EXPECT_STREQ(sv.name, "arena");
    EXPECT_EQ(sv.load_game, 1);
}
