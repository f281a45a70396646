// The server's save files: the refusals of "save" and "load", the server file's layout and its
// whole-file check, latched-only cvars, and the level file's sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <functional>

#include "tests/server/sv_bot_env.h"
#include "tests/support/paths.h"

using namespace svtest;
using namespace svbot;

namespace {

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string SaveSlot(const std::string& slot) { return std::string(FS_GameDirName()) + "/save/" + slot; }

// A cooperative game for two with the real game module on the box room, the wide room "other"
// written beside it.
void CoopOnBox(bool extended)
{
    StartEngine({"+set", "deathmatch", "1"});
    UseSystemPort();
    Set("maxclients", "2");
    Set("deathmatch", "0");
    Set("coop", "1");
    Set("sv_dvx_force", extended ? "1" : "0");
    Set("dv_extlimits_game", "1");
    Com_sprintf(sv_module_dir, sizeof sv_module_dir, "%s", dvxtest::BinDir().c_str());
    WriteMap("box", Tool_BoxRoomScene());
    WriteMap("other", WideRoom(400));
    RunMap("box");
}

void Coop()
{
    StartGame();
    Set("deathmatch", "0");
}

}  // namespace

TEST(SaveCommand, RefusalTexts)
{
    StartGame();
    for (const char* slot : {"s1", "up", "c:x"}) std::filesystem::remove_all(SaveSlot(slot));   // an earlier test's saves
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

// ---------------------------------------------------------------------------------------
// Level files read back

namespace {

server_caps_t Caps(bool extended)
{
    server_caps_t caps{};
    if (extended) MSG_ExtendedServerCaps(&caps);
    else MSG_ClassicServerCaps(&caps);
    return caps;
}

void PutEntry(std::vector<uint8_t>& table, size_t at, int index, const char* text)
{
    std::memcpy(table.data() + at + static_cast<size_t>(index) * 64, text, std::strlen(text));
}

std::string Entry(const std::vector<uint8_t>& table, int index)
{
    return reinterpret_cast<const char*>(table.data() + static_cast<size_t>(index) * 64);
}

// A version-1 file: header, count entries of the full extended table, the portal state.
std::vector<uint8_t> VersionOne(uint32_t count)
{
    std::vector<uint8_t> bytes(12 + static_cast<size_t>(count) * 64 + 4096, 0);
    std::memcpy(bytes.data(), "DVXS", 4);
    LE_WriteU32(bytes.data() + 4, 1);
    LE_WriteU32(bytes.data() + 8, count);
    const server_caps_t full = Caps(true);
    if (count > static_cast<uint32_t>(full.cs_models + 1)) PutEntry(bytes, 12, full.cs_models + 1, "maps/one.bsp");
    if (count > static_cast<uint32_t>(full.cs_sounds + 2)) PutEntry(bytes, 12, full.cs_sounds + 2, "world/hum.wav");
    LE_WriteU32(bytes.data() + bytes.size() - 4096 + 8, 1);   // portal 2 open
    return bytes;
}

}  // namespace

TEST(LevelFileRead, LayoutsAndConversionsByTheLevelsLimits)
{
    const server_caps_t classic = Caps(false), extended = Caps(true);
    ASSERT_EQ(extended.cs_total, 38176);
    const int32_t full_bases[] = {32, 4128, 8224, 12320, 16416, 16672, 16928, 17184, 21280, 37664};
    const int32_t got_bases[] = {extended.cs_models,      extended.cs_sounds, extended.cs_images, extended.cs_skins,
                                 extended.cs_lightstyles, extended.cs_items,  extended.cs_playerskins,
                                 extended.cs_flares,      extended.cs_lights, extended.cs_general};
    EXPECT_TRUE(std::equal(std::begin(full_bases), std::end(full_bases), std::begin(got_bases)));
    std::vector<uint8_t> table, portals;

    // Version 1 with the whole extended table, on a classic level: converted.
    EXPECT_EQ(SV_ParseLevelFile(VersionOne(38176), classic, false, table, portals), "");
    ASSERT_EQ(table.size(), 3104u * 64u);
    EXPECT_EQ(Entry(table, 33), "maps/one.bsp");
    EXPECT_EQ(Entry(table, 288 + 2), "world/hum.wav");
    EXPECT_EQ(LE_ReadU32(portals.data() + 8), 1u);
    // One more than the full table ends the game, naming the version and the count.
    EXPECT_EQ(SV_ParseLevelFile(VersionOne(38177), classic, false, table, portals),
              "Savegame requires Full DVX (DVXS v1, 38177 configstrings)");
    // On an extended level the entries go straight into the table.
    EXPECT_EQ(SV_ParseLevelFile(VersionOne(4200), extended, true, table, portals), "");
    EXPECT_EQ(table.size(), 4200u * 64u);
    EXPECT_EQ(Entry(table, 4128 + 2), "world/hum.wav");

    // A version-2 file written by a classic level, read on an extended level: its sections
    // move to the extended bases.
    std::vector<uint8_t> v2(3104 * 64 + 4096, 0);
    PutEntry(v2, 0, 0, "Room");
    PutEntry(v2, 0, 32 + 1, "maps/room.bsp");
    PutEntry(v2, 0, 288 + 3, "door.wav");
    PutEntry(v2, 0, 2592 + 5, "general");
    EXPECT_EQ(SV_ParseLevelFile(v2, extended, true, table, portals), "");
    ASSERT_EQ(table.size(), 38176u * 64u);
    EXPECT_EQ(Entry(table, 0), "Room");
    EXPECT_EQ(Entry(table, 33), "maps/room.bsp");
    EXPECT_EQ(Entry(table, 4128 + 3), "door.wav");
    EXPECT_EQ(Entry(table, 37664 + 5), "general");
    EXPECT_EQ(Entry(table, 288 + 3), "");

    // Refusals: cut files and extended blocks larger than the level's table.
    std::vector<uint8_t> cut(v2.begin(), v2.end() - 1);
    EXPECT_EQ(SV_ParseLevelFile(cut, classic, false, table, portals), "SV_ReadLevelFile: the level file is cut short");
    std::vector<uint8_t> big = v2;
    uint8_t header[12] = {'D', 'V', 'X', 'S', 2, 0, 0, 0};
    LE_WriteU32(header + 8, 40000);
    big.insert(big.end(), header, header + 12);
    EXPECT_EQ(SV_ParseLevelFile(big, extended, true, table, portals),
              "Savegame requires larger DVX limits (DVXS v2, 40000 configstrings)");
    std::vector<uint8_t> bad_v1 = VersionOne(10);
    LE_WriteU32(bad_v1.data() + 4, 3);
    EXPECT_EQ(SV_ParseLevelFile(bad_v1, classic, false, table, portals), "SV_ReadLevelFile: invalid DVXS v1 header");
}

TEST(LevelFileWrite, ExtendedLevelsClassicBlockHoldsTheFirstSectionEntries)
{
    const server_caps_t extended = Caps(true);
    std::vector<uint8_t> ext(static_cast<size_t>(extended.cs_total) * 64, 0);
    for (int i = 0; i < 300; i++) PutEntry(ext, 0, extended.cs_models + i, ("m" + std::to_string(i)).c_str());
    PutEntry(ext, 0, extended.cs_lights + 511, "last light");
    PutEntry(ext, 0, extended.cs_lights + 512, "beyond");
    std::vector<uint8_t> classic(3104 * 64, 0xff);
    SV_ConfigstringsToClassic(classic.data(), ext.data(), extended);
    EXPECT_EQ(Entry(classic, 32), "m0");
    EXPECT_EQ(Entry(classic, 287), "m255");
    EXPECT_EQ(Entry(classic, 288), "");   // the 257th model has no classic room
    EXPECT_EQ(Entry(classic, 2080 + 511), "last light");
    EXPECT_EQ(Entry(classic, 2592), "");
}

// ---------------------------------------------------------------------------------------
// The whole road on the real game module: save, another map, load.

namespace {

const char* const SKIN = "\\skin\\male_thug/001 002 003\\ver\\120";

std::unique_ptr<dvxbot::ProtocolBot> SignedOn(int port)
{
    auto bot = Bot({.name = "keeper", .extended = true, .userinfo_extra = SKIN});
    EXPECT_TRUE(bot->Connect(port)) << bot->Error();
    EXPECT_TRUE(bot->SignOn()) << bot->Error();
    return bot;
}

}  // namespace

TEST(SaveGame, SaveAnotherMapThenLoadBringsTheLevelAndThePlayerBack)
{
    CoopOnBox(true);
    ASSERT_EQ(sv.state, SS_GAME);
    ASSERT_EQ(sv.extended, 1);
    const int port = GamePort();

    auto bot = SignedOn(port);
    sv_client_t* slot = Slot("keeper");
    ASSERT_TRUE(slot && slot->entity && slot->entity->client_record);
    movecmd_t walk{};
    walk.msec = 100;
    walk.forwardmove = 300;
    for (int i = 0; i < 8; i++) {
        bot->SendMove(walk);
        Step();
        bot->Pump(10);
    }
    edict_t* player = slot->entity;
    player->health = 77;   // a value nothing else would give it
    const int origin[3] = {player->client_record->full_origin[0], player->client_record->full_origin[1],
                           player->client_record->full_origin[2]};
    const int entities = ge->num_edicts;

    std::string out = Printed([] { Cmd_RunLine("save s1"); });
    EXPECT_NE(out.find("Saving game...\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Done.\n"), std::string::npos) << out;
    // The extended layout's sizes.
    EXPECT_EQ(ReadFile(SaveSlot("s1") + "/game.ssv").size(), 16u + 1564u + 2u * 4952u);
    EXPECT_EQ(ReadFile(SaveSlot("s1") + "/box.sv2").size(),
              3104u * 64u + 4096u + 12u + static_cast<size_t>(sv.limits.cs_total) * 64u);
    auto level = ReadFile(SaveSlot("s1") + "/box.sav");
    ASSERT_GE(level.size(), 8u);
    EXPECT_EQ(LE_ReadU32(level.data()), 2428u);

    RunMap("other");
    EXPECT_STREQ(sv.name, "other");
    EXPECT_FALSE(std::filesystem::exists(SaveSlot("current") + "/box.sav"));   // a new game: current wiped
    ASSERT_TRUE(bot->SignOn()) << bot->Error();

    out = Printed([] { Cmd_RunLine("load s1"); });
    EXPECT_NE(out.find("Loading game...\n"), std::string::npos) << out;
    ASSERT_EQ(sv.state, SS_GAME);
    EXPECT_STREQ(sv.name, "box");
    EXPECT_EQ(ge->num_edicts, entities);
    auto back = SignedOn(port);
    slot = Slot("keeper");
    ASSERT_TRUE(slot && slot->entity && slot->entity->client_record);
    EXPECT_EQ(slot->entity->health, 77);
    for (int k = 0; k < 3; k++) EXPECT_EQ(slot->entity->client_record->full_origin[k], origin[k]) << k;
    EXPECT_NEAR(back->Frame().origin32[0], origin[0], 1);
}

TEST(SaveGame, CorruptFileOfTheSlotIsRefusedBeforeTheRunningGameIsTouched)
{
    CoopOnBox(false);
    ASSERT_EQ(sv.state, SS_GAME);
    Printed([] { Cmd_RunLine("save s1"); });
    ASSERT_TRUE(std::filesystem::exists(SaveSlot("s1") + "/game.ssv"));
    ASSERT_TRUE(std::filesystem::exists(SaveSlot("s1") + "/box.sav"));
    RunMap("other");
    ASSERT_STREQ(sv.name, "other");
    namespace fs = std::filesystem;
    auto current = [] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(SaveSlot("current"))) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> current_before = current();

    auto resize = [](size_t size) { return [size](std::vector<uint8_t>& b) { b.resize(std::min(b.size(), size)); }; };
    struct Case {
        const char* file;
        std::function<void(std::vector<uint8_t>&)> alter;
        const char* error;
    } cases[] = {
        {"game.ssv", resize(100), "Unsupported save game header or record"},
        {"game.ssv", [](auto& b) { b[3] = 'X'; }, "Unsupported save game header or record"},
        {"box.sav", resize(4), "Unsupported save level header or record"},
        {"box.sav", [](auto& b) { b.push_back(7); }, "Unsupported save level header or record"},
        {"box.sav", [](auto& b) { b[0] = 1; }, "ReadLevel: mismatched edict size"},
        {"box.sv2", [](auto& b) { b = {'D', 'V', 'X', 'S'}; }, "SV_ReadLevelFile: invalid DVXS v1 header"},
        {"box.sv2", resize(1000), "SV_ReadLevelFile: the level file is cut short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.error);
        fs::remove_all(SaveSlot("bad"));
        fs::copy(SaveSlot("s1"), SaveSlot("bad"));
        auto bytes = ReadFile(SaveSlot("bad") + "/" + c.file);
        c.alter(bytes);
        std::ofstream(SaveSlot("bad") + "/" + c.file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        int spawn_count = svs.spawn_count;
        std::string out = Printed([] { Cmd_RunLine("load bad"); });
        EXPECT_NE(out.find("refused"), std::string::npos) << out;
        EXPECT_NE(out.find(c.error), std::string::npos) << out;
        EXPECT_NE(out.find("the running game is unchanged"), std::string::npos) << out;
        // The game goes on: the same level, nothing spawned, the working copy as it was.
        EXPECT_EQ(svs.spawn_count, spawn_count);
        EXPECT_EQ(sv.state, SS_GAME);
        EXPECT_STREQ(sv.name, "other");
        EXPECT_EQ(current(), current_before);
        Step();
    }
    // A missing game file is refused too.
    fs::remove(SaveSlot("bad") + "/game.ssv");
    fs::copy_file(SaveSlot("s1") + "/box.sav", SaveSlot("bad") + "/box.sav", fs::copy_options::overwrite_existing);
    fs::copy_file(SaveSlot("s1") + "/box.sv2", SaveSlot("bad") + "/box.sv2", fs::copy_options::overwrite_existing);
    EXPECT_NE(Printed([] { Cmd_RunLine("load bad"); }).find("Unsupported save game header or record"), std::string::npos);
    EXPECT_STREQ(sv.name, "other");

    // The sound slot still loads.
    Printed([] { Cmd_RunLine("load s1"); });
    EXPECT_EQ(sv.state, SS_GAME);
    EXPECT_STREQ(sv.name, "box");
}

// An empty game file of a slot loaded with no game running: the copy into the working folder
// writes an empty file like any other (never from a null buffer), and the game refuses it.
TEST(SaveGame, EmptyGameFileOfASlotIsCopiedAndRefused)
{
    CoopOnBox(false);
    Printed([] { Cmd_RunLine("save s1"); });
    ASSERT_TRUE(std::filesystem::exists(SaveSlot("s1") + "/box.sav"));
    std::ofstream(SaveSlot("s1") + "/game.ssv", std::ios::binary | std::ios::trunc);
    Cmd_RunLine("killserver");
    std::filesystem::remove_all(SaveSlot("current"));
    const std::string out = Printed([] { Cmd_RunLine("load s1"); });
    EXPECT_TRUE(std::filesystem::exists(SaveSlot("current") + "/game.ssv")) << out;
    EXPECT_EQ(std::filesystem::file_size(SaveSlot("current") + "/game.ssv"), 0u) << out;
    EXPECT_FALSE(std::filesystem::exists(SaveSlot("current") + "/game.ssv.tmp")) << out;
    EXPECT_NE(sv.state, SS_GAME) << out;
    Cmd_RunLine("killserver");
}

// A level left by gamemap waits in current and comes back as it was left, having run on for
// the frames a return gives it; the listen server autosaves to save0.
TEST(SaveGame, GamemapKeepsTheLevelItLeavesAndAutosaves)
{
    StartEngine({"+set", "deathmatch", "1"});
    Set("maxclients", "2");
    Set("deathmatch", "0");
    Set("coop", "1");
    Set("sv_dvx_force", "0");
    Set("dv_extlimits_game", "0");
    Com_sprintf(sv_module_dir, sizeof sv_module_dir, "%s", dvxtest::BinDir().c_str());
    WriteMap("box", Tool_BoxRoomScene());
    WriteMap("other", WideRoom(400));
    RunMap("box");
    ASSERT_EQ(sv.state, SS_GAME);
    auto find_start = [] {
        for (int i = 0; i < ge->num_edicts; i++) {
            edict_t* e = reinterpret_cast<edict_t*>(reinterpret_cast<byte*>(ge->edicts) + i * ge->edict_size);
            if (e->in_use && e->classname && std::strcmp(e->classname, "info_player_start") == 0) return e;
        }
        return static_cast<edict_t*>(nullptr);
    };
    ASSERT_NE(find_start(), nullptr);
    find_start()->count = 4242;   // a mark only the saved level can bring back
    for (int i = 0; i < 5; i++) Step();

    Printed([] { Cmd_RunLine("gamemap other"); });
    EXPECT_STREQ(sv.name, "other");
    EXPECT_TRUE(std::filesystem::exists(SaveSlot("current") + "/box.sav"));
    EXPECT_EQ(ReadFile(SaveSlot("current") + "/box.sv2").size(), 3104u * 64u + 4096u);
    auto autosave = ReadFile(SaveSlot("save0") + "/server.ssv");
    ASSERT_GE(autosave.size(), 160u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(autosave.data())).rfind("ENTERING ", 0), 0u);
    EXPECT_STREQ(reinterpret_cast<const char*>(autosave.data() + 32), "other");
    EXPECT_TRUE(std::filesystem::exists(SaveSlot("save0") + "/game.ssv"));
    EXPECT_TRUE(std::filesystem::exists(SaveSlot("save0") + "/box.sav"));

    Printed([] { Cmd_RunLine("gamemap box"); });
    EXPECT_STREQ(sv.name, "box");
    ASSERT_NE(find_start(), nullptr);
    EXPECT_EQ(find_start()->count, 4242);

    // A new unit forgets the levels left behind.
    Printed([] { Cmd_RunLine("gamemap *other"); });
    EXPECT_FALSE(std::filesystem::exists(SaveSlot("current") + "/box.sav"));
}

// The game's status-bar layout runs on over the slots after its own: a load brings it back
// whole, cash counter and all, not cut at the end of its first slot.
TEST(SaveGame, StatusBarLayoutComesBackWholeAfterALoad)
{
    for (bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended level" : "classic level");
        CoopOnBox(extended);
        ASSERT_EQ(sv.state, SS_GAME);
        const std::string layout = SV_Configstring(CS_STATUSBAR);
        ASSERT_GT(layout.size(), static_cast<size_t>(3 * MAX_CS_CHARS));
        ASSERT_NE(layout.find("cnum"), std::string::npos);
        std::string out = Printed([] { Cmd_RunLine("save layout"); });
        ASSERT_NE(out.find("Done.\n"), std::string::npos) << out;
        Printed([] { Cmd_RunLine("killserver"); });
        out = Printed([] { Cmd_RunLine("load layout"); });
        ASSERT_EQ(sv.state, SS_GAME) << out;
        EXPECT_EQ(std::string(SV_Configstring(CS_STATUSBAR)), layout);
    }
}
