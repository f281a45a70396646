// Downloads through protocol bots: the classic form piece by piece, the chunked form in any
// order with resume (also across a reconnect), and the refusals of names, folders, extensions,
// missing files and maps inside paks.
#include <filesystem>
#include <fstream>

#include "tests/server/sv_bot_env.h"
#include "tools/lib/pak_writer.h"

using namespace svtest;
using namespace svbot;

namespace {

// The i * 131 term repeats every 256 bytes, so i >> 8 is added to shift each 256-byte block.
// Neighbouring 1024-byte chunks then differ by 4 at every position, and a chunk placed at the
// wrong offset shows up in the comparison.
std::vector<uint8_t> Pattern(size_t size, unsigned seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
    return bytes;
}

// Writes below main/ in the working directory, making the folders on the way, and returns the same
// bytes so that a test can compare what it received.
std::vector<uint8_t> Put(const std::string& game_path, size_t size, unsigned seed)
{
    std::filesystem::path path = "main/" + game_path;
    std::filesystem::create_directories(path.parent_path());
    std::vector<uint8_t> bytes = Pattern(size, seed);
    WriteFile(path.string(), bytes);
    return bytes;
}

// A file that cannot be opened gives an empty vector rather than an error, so callers must check
// the size.
std::vector<uint8_t> ReadBack(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Failures are EXPECTs because an ASSERT cannot leave a function that returns a value. The
// download list is cleared last, so the totals passed to Ask count from the test's own first
// command.
std::unique_ptr<dvxbot::ProtocolBot> Joined(int port, const std::string& name)
{
    auto bot = Bot({.name = name});
    EXPECT_TRUE(bot->Connect(port)) << bot->Error();
    EXPECT_TRUE(bot->SignOn()) << bot->Error();
    bot->ClearDownloads();
    return bot;
}

// Sends a command and waits until `count` download records have arrived in all.
bool Ask(dvxbot::ProtocolBot& bot, const std::string& command, size_t count)
{
    // The count is a running total since the list was last cleared, not the number of replies to
    // this command: the third request of a test passes 3.
    bot.SendCommand(command);
    return bot.WaitFor([&] { return bot.Downloads().size() >= count; }, dvxbot::ProtocolBot::kPatientMs);
}

// Places chunked records into a file image; false on a chunk of another transfer.
void Place(std::vector<uint8_t>& image, const dvxbot::BotDownload& d)
{
    // A failed ASSERT leaves only this function, and the calling test goes on to its final
    // comparison. A refusal, with size -1, stops at the size check.
    ASSERT_EQ(d.type, svc_pushdownload);
    ASSERT_GE(d.size, 0);
    ASSERT_EQ(image.size(), static_cast<size_t>(d.total));
    // The last chunk may be short: for 5000 bytes, chunk 4 starts at 4096 and its 904 bytes end
    // exactly at 5000.
    ASSERT_LE(static_cast<size_t>(d.chunk) * 1024 + d.data.size(), image.size());
    std::copy(d.data.begin(), d.data.end(), image.begin() + d.chunk * 1024);
}

}  // namespace

TEST(Downloads, ClassicFormSendsPiecesWithPercentUntilTheFileEnds)
{
    int port = StartGame();
    std::vector<uint8_t> file = Put("models/dl/box.md2", 5000, 1);
    auto bot = Joined(port, "fetch");
    ASSERT_TRUE(Ask(*bot, "download models/dl/box.md2", 1));
    // The download command itself brings the first piece, so four nextdl commands fetch the other
    // four.
    for (size_t n = 2; n <= 5; n++) ASSERT_TRUE(Ask(*bot, "nextdl", n));
    std::vector<uint8_t> got;
    std::vector<int> percents;
    for (const auto& d : bot->Downloads()) {
        EXPECT_EQ(d.type, svc_download);
        got.insert(got.end(), d.data.begin(), d.data.end());
        percents.push_back(d.percent);
    }
    EXPECT_EQ(got, file);
    // The percentage counts the bytes sent so far, rounded down: 1024 of 5000 is 20.48, giving 20,
    // and 4096 is 81.92, giving 81.
    EXPECT_EQ(percents, (std::vector<int>{20, 40, 61, 81, 100}));
    ASSERT_NE(Slot("fetch"), nullptr);
    EXPECT_EQ(Slot("fetch")->download, nullptr);   // released after the last piece
    bot->SendCommand("nextdl");                      // nothing left to send
    // The condition is never true, so the bot simply listens for 300 ms, long enough for an
    // unwanted sixth piece to show up in the count below.
    bot->WaitFor([] { return false; }, 300);
    EXPECT_EQ(bot->Downloads().size(), 5u);
}

TEST(Downloads, ClassicOffsetResumesAndAnOffsetPastTheEndSendsAnEmptyLastPiece)
{
    int port = StartGame();
    std::vector<uint8_t> file = Put("sound/dl/beep.wav", 3000, 2);
    auto bot = Joined(port, "resume");
    ASSERT_TRUE(Ask(*bot, "download sound/dl/beep.wav 2048", 1));
    const auto& first = bot->Downloads()[0];
    // 3000 - 2048 leaves 952 bytes, less than a full piece, so the first reply is also the last
    // and reports 100 percent.
    EXPECT_EQ(first.size, 952);
    EXPECT_EQ(first.percent, 100);
    EXPECT_TRUE(std::equal(first.data.begin(), first.data.end(), file.begin() + 2048));

    ASSERT_TRUE(Ask(*bot, "download sound/dl/beep.wav 5000", 2));
    EXPECT_EQ(bot->Downloads()[1].size, 0);
    EXPECT_EQ(bot->Downloads()[1].percent, 100);
    ASSERT_NE(Slot("resume"), nullptr);
    EXPECT_EQ(Slot("resume")->download, nullptr);

    // The offset is far too large for a 32-bit integer, yet the answer must match the one for
    // 5000: an empty piece, not data from a wrapped position.
    ASSERT_TRUE(Ask(*bot, "download sound/dl/beep.wav 99999999999999999", 3));   // past 64 bits of sense
    EXPECT_EQ(bot->Downloads()[2].size, 0);
}

TEST(Downloads, ChunkedFormServesAnyChunkInAnyOrderAndReleasesTheFile)
{
    int port = StartGame();
    std::vector<uint8_t> file = Put("models/dl/crate.md2", 5000, 3);
    auto bot = Joined(port, "chunks");
    // The arguments after the name are the transfer id, 7, which the reply repeats, and the chunk
    // to start with, 2.
    ASSERT_TRUE(Ask(*bot, "download5 models/dl/crate.md2 7 2", 1));
    const auto first = bot->Downloads()[0];
    EXPECT_EQ(first.chunk, 2);
    EXPECT_EQ(first.id, 7);
    EXPECT_EQ(first.total, 5000);
    EXPECT_EQ(first.size, 1024);

    ASSERT_TRUE(Ask(*bot, "nextdl2 0", 2));
    EXPECT_EQ(bot->Downloads()[1].chunk, 0);
    ASSERT_TRUE(Ask(*bot, "nextdl2 3", 3));
    ASSERT_TRUE(Ask(*bot, "nextdl2 1", 4));
    bot->SendCommand("nextdl2 5");    // starts at the end of the file
    bot->SendCommand("nextdl2 -1");
    bot->SendCommand("nextdl2 99999999999");
    bot->SendCommand("nextdl2 +99999999999999999999999999");   // saturates the reader
    bot->SendCommand("nextdl2");
    // None of the five requests before it may produce a record. If one did, that record would take
    // index 4 and the check for chunk 4 would fail.
    ASSERT_TRUE(Ask(*bot, "nextdl2 4", 5));   // the last chunk ends the transfer
    EXPECT_EQ(bot->Downloads()[4].chunk, 4);
    EXPECT_EQ(bot->Downloads()[4].size, 904);
    std::vector<uint8_t> image(file.size());
    for (const auto& d : bot->Downloads()) Place(image, d);
    EXPECT_EQ(image, file);
    ASSERT_NE(Slot("chunks"), nullptr);
    EXPECT_EQ(Slot("chunks")->download, nullptr);
    bot->SendCommand("nextdl2 0");   // released: nothing comes
    bot->WaitFor([] { return false; }, 300);
    EXPECT_EQ(bot->Downloads().size(), 5u);
}

TEST(Downloads, AMissingMapDownloadResumesAfterAReconnectByteForByte)
{
    int port = StartGame();
    std::vector<uint8_t> map = ReadBack("main/maps/arena.bsp");
    // More than 3000 bytes means at least three chunks, so chunk 2, where the second connection
    // resumes, exists.
    ASSERT_GT(map.size(), 3000u);
    size_t chunks = (map.size() + 1023) / 1024;
    std::vector<uint8_t> image(map.size());

    auto first = Joined(port, "first");
    ASSERT_TRUE(Ask(*first, "download5 maps/arena.bsp 11", 1));
    ASSERT_TRUE(Ask(*first, "nextdl2 1", 2));
    for (const auto& d : first->Downloads()) Place(image, d);
    first->SendCommand("disconnect");
    // Waits until the server has freed the slot, while the bot still exists to be pumped, so the
    // next join starts with the old connection gone.
    first->WaitFor([] { return Slot("first") == nullptr; }, dvxbot::ProtocolBot::kPatientMs);
    first.reset();

    auto again = Joined(port, "again");
    ASSERT_TRUE(Ask(*again, "download5 maps/arena.bsp 12 2", 1));
    EXPECT_EQ(again->Downloads()[0].chunk, 2);
    EXPECT_EQ(again->Downloads()[0].id, 12);
    // Chunk 2 was the first record of this connection, so chunk c is record number c - 1: chunk 3
    // completes a total of 2.
    for (size_t c = 3; c < chunks; c++) ASSERT_TRUE(Ask(*again, "nextdl2 " + std::to_string(c), c - 1));
    for (const auto& d : again->Downloads()) Place(image, d);
    // Chunks 0 and 1 came from the first connection and the rest from the second, so equality
    // shows that both served the same file.
    EXPECT_EQ(image, map);
}

TEST(Downloads, UnsafeForbiddenAndMissingNamesAreRefused)
{
    int port = StartGame();
    Put("models/dl/ok.md2", 100, 4);
    Put("models/dl/empty.md2", 0, 5);
    // The files in closed folders or with closed extensions really exist, so their refusals come
    // from the name rules and not from a missing file.
    Put("save/current/game.ssv", 100, 6);
    Put("demos/match.dm2", 100, 7);
    Put("maps/notes.cfg", 100, 8);
    Put("logs/server.log", 100, 9);
    Put("top.wav", 100, 10);
    Put("sound/dl/loud.dll", 100, 11);
    // A map that only a pak holds is never sent.
    std::vector<uint8_t> inner = Pattern(2000, 12);
    ASSERT_TRUE(Tool_WritePak("main/pak0.pak", {{"maps/pakmap.bsp", std::string(inner.begin(), inner.end())}}));
    FS_PushGameDir("./main");
    // Main on the game's part of the search list would be a mod folder to every later test
    // (one whose game modules are looked for there): the list is the game's own again after.
    struct Searched {
        // Being a destructor, it also runs when a failed ASSERT leaves the test early.
        ~Searched() { FS_RebuildSearchPaths(Cvar_StringOf("gamedir")); }
    } searched;

    // A refusal has size -1 in both forms; the type tells which record carries it, svc_download
    // for the classic command and svc_pushdownload for download5.
    struct Case {
        const char* command;
        int type;
    } cases[] = {
        {"download maps/../maps/arena.bsp", svc_download},
        {"download ../main/maps/arena.bsp", svc_download},
        {"download top.wav", svc_download},
        {"download /maps/arena.bsp", svc_download},
        {"download .hidden/maps/arena.bsp", svc_download},
        {"download maps/", svc_download},
        {"download maps\\arena.bsp", svc_download},
        {"download maps/c:arena.bsp", svc_download},
        {"download maps/are\x01na.bsp", svc_download},
        {"download save/current/game.ssv", svc_download},
        {"download demos/match.dm2", svc_download},
        {"download logs/server.log", svc_download},
        {"download maps/notes.cfg", svc_download},
        {"download sound/dl/loud.dll", svc_download},
        {"download maps/missing.bsp", svc_download},
        {"download maps/pakmap.bsp", svc_download},
        {"download5 models/dl/empty.md2 1", svc_pushdownload},
        {"download5 models/dl/missing.md2 1", svc_pushdownload},
        {"download5 save/current/game.ssv 1", svc_pushdownload},
        {"download5 players/../../etc/passwd.pcx 1", svc_pushdownload},
    };
    auto bot = Joined(port, "probe");
    size_t n = 0;
    for (const Case& c : cases) {
        ASSERT_TRUE(Ask(*bot, c.command, ++n)) << c.command;
        const auto& d = bot->Downloads().back();
        EXPECT_EQ(d.type, c.type) << c.command;
        EXPECT_EQ(d.size, -1) << c.command;
        // The client must still hold its slot: a bad name costs it the file, not the connection.
        ASSERT_NE(Slot("probe"), nullptr);
        EXPECT_EQ(Slot("probe")->download, nullptr) << c.command;
    }

    // The same names pass once allowed, and the folder switches close their folders.
    ASSERT_TRUE(Ask(*bot, "download models/dl/ok.md2", ++n));
    EXPECT_EQ(bot->Downloads().back().size, 100);
    Set("allow_download_maps", "0");
    ASSERT_TRUE(Ask(*bot, "download maps/arena.bsp", ++n));
    EXPECT_EQ(bot->Downloads().back().size, -1);
    // Maps are allowed again before the general switch goes off, and the model requested next was
    // served a moment ago, so only allow_download can explain its refusal.
    Set("allow_download_maps", "1");
    Set("allow_download", "0");
    ASSERT_TRUE(Ask(*bot, "download models/dl/ok.md2", ++n));
    EXPECT_EQ(bot->Downloads().back().size, -1);
}

TEST(Downloads, RetiredFormsGetTheUpgradeNoticeAndARefusal)
{
    int port = StartGame();
    auto bot = Joined(port, "old");
    size_t n = 0;
    // The commands carry fewer and fewer sensible arguments, down to none, and each must still get
    // the same answer.
    for (const char* command : {"download2 maps/arena.bsp", "download3 x", "download4"}) {
        ASSERT_TRUE(Ask(*bot, command, ++n)) << command;
        EXPECT_EQ(bot->Downloads().back().type, svc_pushdownload);
        EXPECT_EQ(bot->Downloads().back().size, -1);
        // Stops the test before back() is called on an empty list, which would be undefined
        // behaviour.
        ASSERT_FALSE(bot->Stuffed().empty());
        EXPECT_EQ(bot->Stuffed().back(), "echo You must upgrade before you can download from this server.\n");
    }
}
