// Downloads between processes: a headless client with no map fetches a dedicated server's map
// and files and plays; a server killed in the middle of a file is resumed at whole kilobytes;
// a scripted server sends a compressed map and names that must never be fetched.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/cmodel.h"
#include "tests/client/fake_server.h"
#include "tests/client/live_process.h"
#include "tests/support/engine_core.h"
#include "tests/support/engine_run.h"
#include "tests/support/paths.h"
#include "common/msg.h"
#include "tools/lib/bsp_writer.h"
#include "tools/lib/pak_writer.h"
#include "tools/lib/player_models.h"
#include "tools/lib/wav_writer.h"

namespace {
namespace fs = std::filesystem;
using dvxtest::FakeServer;
using dvxtest::MessageBytes;

using dvxtest::ReadFile;

void WriteFile(const std::string& path, const std::string& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Pattern(size_t size, unsigned seed)
{
    std::string b(size, '\0');
    for (char& c : b) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return b;
}

// The box room with a tail of bytes after its lumps, so that the file spans many chunks.
std::string PaddedMap(size_t tail, unsigned seed)
{
    // A floor texture the sample game does not carry, so the client must fetch it.
    bsp_scene_t scene = Tool_BoxRoomScene();
    for (bsp_brush_t& brush : scene.brushes)
        if (brush.texture == "dvx/floor") brush.texture = "dvx/dlfloor";
    std::vector<uint8_t> map = Tool_BuildBsp(scene);
    return std::string(map.begin(), map.end()) + Pattern(tail, seed);
}

// The sample game's sound under that path.
std::string SampleSound(const std::string& path)
{
    for (const pak_file_t& f : Tool_SampleSoundFiles())
        if (f.name == path) return f.data;
    return "";
}

// The sample figure's file under that path.
std::string SampleFigureFile(const std::string& path)
{
    for (const pak_file_t& f : Tool_PlayerModelFiles({"male_thug", {"001"}, "", "", {}, {150, 110, 70}}))
        if (f.name == path) return f.data;
    return "";
}

// A dedicated server's game folder: the sample game and, as loose files, the map and the
// files the client will lack.
struct ServerGame {
    std::string dir;
    std::vector<std::pair<std::string, std::string>> files;   // game path, bytes
    ServerGame(const std::string& root, size_t map_tail)
    {
        dir = root + "/server";
        fs::create_directories(dir);
        fs::copy(dvxtest::BinDir() + "/../sample", dir, fs::copy_options::recursive);
        files = {{"maps/dl.bsp", PaddedMap(map_tail, 5)},
                 // every map names this sound and the figure's pistol; the sample's pak holds
                 // them, so the server sends the pak's
                 {"sound/world/trash1.wav", SampleSound("sound/world/trash1.wav")},
                 {"players/male_thug/w_pistol.mdx", SampleFigureFile("players/male_thug/w_pistol.mdx")},
                 {"textures/dvx/dlfloor.tga", Pattern(5000, 8)}};
        for (const auto& f : files) WriteFile(dir + "/main/" + f.first, f.second);
    }
};

std::vector<std::string> ServerArgs(int port)
{
    return {"+set", "dedicated", "1", "+set", "port", std::to_string(port), "+set", "log_file", "server.log",
            "+set", "log_level", "debug", "+set", "log_flush", "1", "+map", "dl"};
}

// A client folder whose game has only its configuration: every level file must be fetched.
std::string EmptyClientFolder(const std::string& root)
{
    std::string dir = root + "/client";
    fs::create_directories(dir);
    dvxtest::WriteSampleGame(dir);
    return dir;
}

void ExpectFilesArrived(const ServerGame& server, const std::string& client_dir)
{
    for (const auto& f : server.files) {
        std::string got = ReadFile(client_dir + "/main/" + f.first);
        EXPECT_EQ(got.size(), f.second.size()) << f.first;
        EXPECT_TRUE(got == f.second) << f.first;
    }
    for (const auto& entry : fs::recursive_directory_iterator(client_dir)) {
        std::string ext = entry.path().extension().string();
        EXPECT_TRUE(ext != ".tm2" && ext != ".tmp") << entry.path();
    }
}

TEST(DownloadFromServer, EmptyClientFetchesEveryFileAndPlays)
{
    std::string root = dvxtest::ScratchDir();
    ServerGame game(root, 80000);
    int port = dvxtest::FreeGamePort();
    dvxtest::LiveProcess server(dvxtest::BinDir() + "/drovack_dvx", game.dir, ServerArgs(port));
    std::string client_dir = EmptyClientFolder(root);
    dvxtest::LiveProcess client(dvxtest::BinDir() + "/drovack_dvx", client_dir,
                                {"+set", "cl_headless", "1", "+set", "clientport", "0", "+connect",
                                 "127.0.0.1:" + std::to_string(port)});
    std::string log = game.dir + "/main/server.log";
    ASSERT_TRUE(dvxtest::Eventually([&] { return ReadFile(log).find("Begin() from unnamed") != std::string::npos; }, 60))
        << (client.Poll(), client.Output());
    client.Poll();
    EXPECT_NE(client.Output().find("Requesting Download: maps/dl.bsp\n"), std::string::npos) << client.Output();
    ExpectFilesArrived(game, client_dir);
    client.Type("quit");
    server.Type("quit");
}

TEST(DownloadFromServer, KilledServerIsResumedAtWholeKilobytes)
{
    std::string root = dvxtest::ScratchDir();
    ServerGame game(root, 120000);
    int port = dvxtest::FreeGamePort();
    auto server = std::make_unique<dvxtest::LiveProcess>(dvxtest::BinDir() + "/drovack_dvx", game.dir, ServerArgs(port));
    std::string client_dir = EmptyClientFolder(root);
    // Slow enough to be caught in the middle of the map.
    dvxtest::LiveProcess client(dvxtest::BinDir() + "/drovack_dvx", client_dir,
                                {"+set", "cl_headless", "1", "+set", "clientport", "0", "+set", "max_download_rate",
                                 "20480", "+connect", "127.0.0.1:" + std::to_string(port)});
    std::string partial = client_dir + "/main/maps/dl.tm2";
    ASSERT_TRUE(dvxtest::Eventually(
        [&] {
            std::error_code ec;
            return fs::exists(partial, ec) && fs::file_size(partial, ec) >= 30000;
        },
        60))
        << client.Output();
    server->Kill();
    server.reset();
    server = std::make_unique<dvxtest::LiveProcess>(dvxtest::BinDir() + "/drovack_dvx", game.dir, ServerArgs(port));
    client.Type("max_download_rate 0");
    size_t mark = client.Output().size();
    client.Type("connect 127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(client.WaitFor("Resuming maps/dl.bsp at ", 60, mark)) << client.Output();
    size_t at = client.Output().find("Resuming maps/dl.bsp at ", mark) + std::strlen("Resuming maps/dl.bsp at ");
    long resumed = std::atol(client.Output().c_str() + at);
    EXPECT_GE(resumed, 29696);
    EXPECT_EQ(resumed % 1024, 0);
    std::string log = game.dir + "/main/server.log";
    ASSERT_TRUE(dvxtest::Eventually([&] { return ReadFile(log).find("Begin() from unnamed") != std::string::npos; }, 60))
        << client.Output();
    ExpectFilesArrived(game, client_dir);
    client.Type("quit");
    server->Type("quit");
}

// ---------------------------------------------------------------------------------------
// The scripted server: a compressed map and unsafe names

std::vector<uint8_t> RawDeflate(const std::string& in)
{
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(in.size() + 1024);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Every string command in a client payload (clmsg_command, then the text).
std::vector<std::string> Commands(const std::vector<uint8_t>& payload)
{
    std::vector<std::string> out;
    std::string all(payload.begin(), payload.end());
    for (const char* word : {"download5 ", "download ", "begin "}) {
        for (size_t at = all.find(word); at != std::string::npos; at = all.find(word, at + 1)) {
            if (at == 0 || all[at - 1] != 4) continue;
            out.push_back(std::string(all.c_str() + at));
        }
    }
    return out;
}

TEST(DownloadFromScriptedServer, CompressedMapArrivesAndUnsafeNamesAreRefused)
{
    std::string root = dvxtest::ScratchDir();
    std::string dir = root + "/client";
    fs::create_directories(dir);
    dvxtest::PlaceEngine(dir);
    dvxtest::WriteSampleGame(dir);
    std::string map = PaddedMap(60000, 9);
    std::string compressed_map;
    {
        std::vector<uint8_t> z = RawDeflate(map);
        compressed_map.assign(z.begin(), z.end());
    }
    dvxtest::StartCore();
    int32_t checksum = 0;
    ASSERT_NE(CM_LoadMapFromMemory("maps/x.bsp", reinterpret_cast<const byte*>(map.data()), map.size(), &checksum),
              nullptr);

    const std::vector<std::string> unsafe = {
        "../evil.md2",        "/tmp/dvx_evil_abs.md2", "models/evil.dll", "models/EVIL.Exe", "a:evil.md2",
        "models\\evil.md2",   "models/evil\x01.md2",   "@main/evil.md2",  "models/libevil.so", "models/evil.so.1",
        "@packs/evil.md2"};
    FakeServer server;
    server.AcknowledgeClient();
    dvxtest::ProgramProcess client(dir + "/drovack_dvx", dir,
                                   {"+set", "cl_headless", "1", "+connect", server.Address()});
    ASSERT_FALSE(server.Handshake().empty());
    std::vector<uint8_t> payload;
    ASSERT_TRUE(server.ReceiveSequenced(&payload));
    MessageBytes data = dvxtest::ServerData(32);
    data.Byte(15).Short(29).String("121");
    data.Byte(15).Short(31).String(std::to_string(checksum));
    data.Byte(15).Short(33).String("maps/x.bsp");
    for (size_t i = 0; i < unsafe.size(); i++) data.Byte(15).Short(34 + static_cast<int>(i)).String(unsafe[i]);
    data.Byte(15).Short(289).String("#../../dvx_evil_sound.wav");
    data.Byte(13).String("precache 5\n");
    server.SendReliable(data);

    bool begun = false;
    int map_requests = 0;
    for (int i = 0; i < 400 && !begun; i++) {
        if (!server.ReceiveSequenced(&payload)) break;
        for (const std::string& command : Commands(payload)) {
            std::istringstream words(command);
            std::string verb, name;
            int id = 0;
            words >> verb >> name >> id;
            if (verb == "begin") {
                EXPECT_EQ(command, "begin 5\n");
                begun = true;
            } else if (verb == "download5" && name == "maps/x.bsp") {
                map_requests++;
                int length = static_cast<int>(compressed_map.size());
                int chunks = (length + 1365) / 1366;
                for (int c = 0; c < chunks; c++) {
                    std::string part = compressed_map.substr(static_cast<size_t>(c) * 1366, 1366);
                    MessageBytes m;
                    m.Byte(26).Short(static_cast<int>(part.size())).Long(id).Long(c);
                    if (c == 0) m.Long(length).Long(static_cast<int>(map.size()));
                    m.Raw(std::vector<uint8_t>(part.begin(), part.end()));
                    server.SendReliable(m);
                }
            } else if (verb == "download5") {
                server.SendReliable(MessageBytes().Byte(24).Short(-1).Byte(0));
            }
        }
    }
    EXPECT_TRUE(begun) << client.Output();
    EXPECT_EQ(map_requests, 1);
    if (begun) {
        MessageBytes frame = dvxtest::EmptyFrame(1);
        server.SendReliable(frame);
        EXPECT_TRUE(server.AwaitMoveAcknowledging(1)) << client.Output();   // active before the goodbye
    }
    MessageBytes bye;
    bye.Byte(9);
    server.SendReliable(bye);
    client.Wait(2);
    std::string out = client.Output();
    EXPECT_TRUE(ReadFile(dir + "/main/maps/x.bsp") == map);
    EXPECT_NE(out.find("dvded2 download: maps/x.bsp, " + std::to_string((map.size() + 1023) / 1024) + " KB, compressed to"),
              std::string::npos)
        << out;
    for (const std::string& name : unsafe)
        EXPECT_NE(out.find("Refusing unsafe download path: " + name + "\n"), std::string::npos) << name << "\n" << out;
    EXPECT_NE(out.find("Refusing unsafe download path: ../../dvx_evil_sound.wav\n"), std::string::npos) << out;
    // Nothing was written outside the game folder.
    EXPECT_FALSE(fs::exists("/tmp/dvx_evil_abs.md2"));
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string name = entry.path().filename().string();
        EXPECT_EQ(name.find("evil"), std::string::npos) << entry.path();
    }
}

}  // namespace

namespace {

// A client folder with the engine and the sample game, the engine core started in this process
// for the tests' own map checks.
std::string ScriptedClientFolder(const std::string& root)
{
    const std::string dir = root + "/client";
    fs::create_directories(dir);
    dvxtest::PlaceEngine(dir);
    dvxtest::WriteSampleGame(dir);
    dvxtest::StartCore();
    return dir;
}

// The box room under a floor texture of the name: another name, another map version.
std::string MapWithFloor(const std::string& texture)
{
    bsp_scene_t scene = Tool_BoxRoomScene();
    for (bsp_brush_t& brush : scene.brushes)
        if (brush.texture == "dvx/floor") brush.texture = texture;
    std::vector<uint8_t> map = Tool_BuildBsp(scene);
    return std::string(map.begin(), map.end());
}

int32_t ChecksumOf(const std::string& map)
{
    int32_t checksum = 0;
    EXPECT_NE(CM_LoadMapFromMemory("maps/x.bsp", reinterpret_cast<const byte*>(map.data()), map.size(), &checksum),
              nullptr);
    return checksum;
}

// What a scripted server's level names beside its map, maps/x.bsp, and the files it sends.
struct scripted_level_t {
    int32_t checksum = 0;
    std::vector<std::pair<int, std::string>> configstrings;   // slot, text
    std::vector<std::pair<std::string, std::string>> files;   // game path, bytes
    std::vector<std::string> requests;                        // every name asked for, in order
    int quiet_ms = 15000;                                     // a client silent this long has dropped
};

// One connection of a scripted server: the handshake, the level's configstrings and, for each
// request, the file as one uncompressed stream ("not found" for a file it does not have). True
// once the client sent "begin"; false when it stopped asking (it dropped) or the time ran out.
bool ServeLevel(FakeServer& server, scripted_level_t& level)
{
    if (server.Handshake().empty()) return false;
    std::vector<uint8_t> payload;
    if (!server.ReceiveSequenced(&payload)) return false;
    MessageBytes data = dvxtest::ServerData(32);
    data.Byte(15).Short(29).String("121");
    data.Byte(15).Short(31).String(std::to_string(level.checksum));
    data.Byte(15).Short(33).String("maps/x.bsp");
    for (const auto& c : level.configstrings) data.Byte(15).Short(c.first).String(c.second);
    data.Byte(13).String("precache 5\n");
    server.SendReliable(data);
    for (int i = 0; i < 400; i++) {
        if (!server.ReceiveSequenced(&payload, level.quiet_ms)) return false;   // the client went quiet: it dropped
        for (const std::string& command : Commands(payload)) {
            std::istringstream words(command);
            std::string verb, name;
            int id = 0;
            words >> verb >> name >> id;
            if (verb == "begin") return true;
            if (verb != "download5") continue;
            level.requests.push_back(name);
            const std::string* bytes = nullptr;
            for (const auto& f : level.files)
                if (f.first == name) bytes = &f.second;
            if (!bytes) {
                server.SendReliable(MessageBytes().Byte(24).Short(-1).Byte(0));
                continue;
            }
            const std::string& map_bytes = *bytes;
            const int length = static_cast<int>(map_bytes.size());
            for (int c = 0; c * 1366 < length; c++) {
                std::string part = map_bytes.substr(static_cast<size_t>(c) * 1366, 1366);
                MessageBytes m;
                m.Byte(26).Short(static_cast<int>(part.size())).Long(id).Long(c);
                if (c == 0) m.Long(length).Long(0);
                m.Raw(std::vector<uint8_t>(part.begin(), part.end()));
                server.SendReliable(m);
            }
        }
    }
    return false;
}

// A level of the scripted server that sends only its map, for the map's checksum.
bool ServeLevel(FakeServer& server, int32_t checksum, const std::string& map_bytes, int* map_requests)
{
    scripted_level_t level;
    level.checksum = checksum;
    level.files = {{"maps/x.bsp", map_bytes}};
    const bool begun = ServeLevel(server, level);
    *map_requests += static_cast<int>(std::count(level.requests.begin(), level.requests.end(), "maps/x.bsp"));
    return begun;
}

std::string PakOf(const std::string& dir, const std::vector<pak_file_t>& files)
{
    const std::string path = dir + "/built.pak";
    EXPECT_TRUE(Tool_WritePak(path, files));
    std::string bytes = ReadFile(path);
    fs::remove(path);
    return bytes;
}

}  // namespace

// A server that sends a map other than the one its checksum names leaves nothing behind: the
// client refuses the map it fetched on that connection and moves it aside under the backup
// name, so that the next server of the map is asked for it again.
TEST(DownloadFromScriptedServer, FetchedMapTheClientRefusesIsMovedAside)
{
    const std::string root = dvxtest::ScratchDir();
    const std::string dir = ScriptedClientFolder(root);
    const std::string real = MapWithFloor("dvx/floor"), other = MapWithFloor("dvx/otherfloor");
    const int32_t checksum = ChecksumOf(real);
    ASSERT_NE(checksum, ChecksumOf(other));
    WriteFile(dir + "/main/maps/x.bsp.bak", "an older backup");   // the next free name is taken

    FakeServer server;
    server.AcknowledgeClient();
    dvxtest::ProgramProcess client(dir + "/drovack_dvx", dir, {"+set", "cl_headless", "1", "+connect", server.Address()});
    int map_requests = 0;
    EXPECT_FALSE(ServeLevel(server, checksum, other, &map_requests));
    EXPECT_EQ(map_requests, 1);
    const std::string map = dir + "/main/maps/x.bsp";
    // The client's own game folder is ./main.
    EXPECT_TRUE(client.WaitForOutput("redownload: ./main/maps/x.bsp kept as ./main/maps/x.bsp.bak1\n")) << client.Output();
    EXPECT_NE(client.Output().find("Local map version differs from server"), std::string::npos) << client.Output();
    EXPECT_FALSE(fs::exists(map));
    EXPECT_TRUE(ReadFile(map + ".bak1") == other);
    EXPECT_EQ(ReadFile(map + ".bak"), "an older backup");
}

// A map of another version already on disk stops every server of that map; with cl_redownload
// on, the client moves it aside and connects again once, and the server's map arrives.
TEST(DownloadFromScriptedServer, DifferingMapIsFetchedAgainOnceWithRedownloadOn)
{
    const std::string root = dvxtest::ScratchDir();
    const std::string dir = ScriptedClientFolder(root);
    const std::string real = MapWithFloor("dvx/floor"), planted = MapWithFloor("dvx/otherfloor");
    const int32_t checksum = ChecksumOf(real);
    const std::string map = dir + "/main/maps/x.bsp";
    WriteFile(map, planted);

    FakeServer server;
    server.AcknowledgeClient();
    dvxtest::ProgramProcess client(dir + "/drovack_dvx", dir,
                                   {"+set", "cl_headless", "1", "+set", "cl_redownload", "1", "+connect", server.Address()});
    int map_requests = 0;
    EXPECT_FALSE(ServeLevel(server, checksum, real, &map_requests));   // the planted map is refused
    EXPECT_TRUE(client.WaitForOutput("redownload: ./main/maps/x.bsp kept as ./main/maps/x.bsp.bak\n")) << client.Output();
    EXPECT_EQ(map_requests, 0);
    const bool begun = ServeLevel(server, checksum, real, &map_requests);   // the one reconnect
    EXPECT_TRUE(begun) << client.Output();
    EXPECT_EQ(map_requests, 1);
    EXPECT_TRUE(ReadFile(map) == real);
    EXPECT_TRUE(ReadFile(map + ".bak") == planted);
}

// A server's pak that would hide a file of the installed paks is refused with a line naming
// both, and a pak named as a model's skin is never asked for: the next server of the map still
// finds the install's own map. A server's pak of new files arrives and stays.
TEST(DownloadFromScriptedServer, PakThatWouldHideTheInstallsFilesIsRefused)
{
    const std::string root = dvxtest::ScratchDir();
    const std::string dir = ScriptedClientFolder(root);
    const std::string real = MapWithFloor("dvx/floor"), planted = MapWithFloor("dvx/otherfloor");
    ASSERT_TRUE(Tool_WritePak(dir + "/main/pak1.pak", {{"maps/x.bsp", real}}));
    server_caps_t caps{};
    MSG_ClassicServerCaps(&caps);

    scripted_level_t level;
    level.checksum = ChecksumOf(real);
    level.configstrings = {{34, "models/evil/tris.md2"}, {caps.cs_general, "pak2.pak"}, {caps.cs_general + 1, "pak3.pak"}};
    const std::string fresh = PakOf(root, {{"sound/fresh.wav", std::string(900, 'f')}});
    level.files = {{"pak2.pak", PakOf(root, {{"maps/x.bsp", planted}, {"sound/planted.wav", "p"}})},
                   {"pak3.pak", fresh},
                   {"models/evil/tris.md2", dvxtest::Md2(2, 92, {"pak4.pak", "models/evil/skin.tga"}, 92 + 128)},
                   {"models/evil/skin.tga", std::string(300, 's')},
                   {"pak4.pak", PakOf(root, {{"maps/x.bsp", planted}})}};
    FakeServer server;
    server.AcknowledgeClient();
    {
        dvxtest::ProgramProcess client(dir + "/drovack_dvx", dir, {"+set", "cl_headless", "1", "+connect", server.Address()});
        EXPECT_TRUE(ServeLevel(server, level)) << client.Output();
        EXPECT_TRUE(client.WaitForOutput("Refusing downloaded pak pak2.pak: it holds maps/x.bsp, which it would hide in "
                                         "the installed ./main/pak1.pak\n"))
            << client.Output();
        EXPECT_NE(client.Output().find("Refusing download of pak4.pak: a skin of models/evil/tris.md2 must be a picture\n"),
                  std::string::npos)
            << client.Output();
    }
    ASSERT_GE(level.requests.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(level.requests.begin(), level.requests.begin() + 4),
              (std::vector<std::string>{"pak2.pak", "pak3.pak", "models/evil/tris.md2", "models/evil/skin.tga"}));
    EXPECT_EQ(std::count(level.requests.begin(), level.requests.end(), "pak4.pak"), 0);
    EXPECT_FALSE(fs::exists(dir + "/main/pak2.pak"));
    EXPECT_TRUE(ReadFile(dir + "/main/pak3.pak") == fresh);
    EXPECT_FALSE(fs::exists(dir + "/main/pak4.pak"));

    // The next start: the install's map still matches the server's.
    scripted_level_t again;
    again.checksum = level.checksum;
    dvxtest::ProgramProcess client(dir + "/drovack_dvx", dir, {"+set", "cl_headless", "1", "+connect", server.Address()});
    EXPECT_TRUE(ServeLevel(server, again)) << client.Output();
    EXPECT_EQ(client.Output().find("Local map version differs"), std::string::npos) << client.Output();
}

// With cl_redownload 0 a local map of another version stops the connection and stays, and the
// player is told the way out: cl_redownload 1 or the file to remove (a pak, for a map in one).
TEST(DownloadFromScriptedServer, DifferingMapTellsThePlayerTheWayOut)
{
    const std::string root = dvxtest::ScratchDir();
    const std::string dir = ScriptedClientFolder(root);
    const std::string real = MapWithFloor("dvx/floor"), planted = MapWithFloor("dvx/otherfloor");
    const std::string map = dir + "/main/maps/x.bsp";
    const struct {
        bool in_pak;
        const char* line;
    } cases[] = {
        {false, "maps/x.bsp (./main/maps/x.bsp) is another version than the server's: set cl_redownload 1 and connect "
                "again to have it set aside and fetched anew, or remove that file\n"},
        {true, "maps/x.bsp comes from ./main/pak1.pak, another version than the server's: remove that pak to play on "
               "this server\n"},
    };
    FakeServer server;
    server.AcknowledgeClient();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        fs::remove(map);
        if (c.in_pak)
            ASSERT_TRUE(Tool_WritePak(dir + "/main/pak1.pak", {{"maps/x.bsp", planted}}));
        else
            WriteFile(map, planted);
        dvxtest::ProgramProcess client(dir + "/drovack_dvx", dir, {"+set", "cl_headless", "1", "+connect", server.Address()});
        scripted_level_t level;
        level.checksum = ChecksumOf(real);
        level.files = {{"maps/x.bsp", real}};
        level.quiet_ms = 3000;
        EXPECT_FALSE(ServeLevel(server, level));
        EXPECT_TRUE(client.WaitForOutput(c.line)) << client.Output();
        EXPECT_NE(client.Output().find("Local map version differs from server"), std::string::npos) << client.Output();
        EXPECT_TRUE(level.requests.empty());
        // Nothing is set aside without cl_redownload.
        EXPECT_EQ(fs::exists(map), !c.in_pak);
        EXPECT_FALSE(fs::exists(map + ".bak"));
    }
}
