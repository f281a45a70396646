// Client downloads in process: the path policy and local places, the request rate, chunk
// picking, and the pushed and stream transfers read from hand-built messages into a scratch
// game folder (compressed streams made with zlib).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/cl_download.h"
#include "client/cl_local.h"
#include "client/client.h"
#include "common/files.h"
#include "tests/client/fake_server.h"
#include "tests/common/cm_test_util.h"
#include "tools/lib/pak_writer.h"
#include "tests/support/engine_core.h"
#include "tests/support/heap_use.h"
#include "tests/support/paths.h"

namespace {
using dvxtest::MessageBytes;

// Both the accepted and the refused rows matter: .txt files pass below players/ yet fail at the
// top, and pak3.pak passes while pak0.pak.new does not, so a rule based on the extension alone
// would break some row.
TEST(DownloadPolicy, UnsafeNamesAreRefused)
{
    struct row_t {
        const char* name;
        // Compared for equality with the return value, so the function has to answer exactly 1 or
        // 0, not just some nonzero value.
        int safe;
    } const rows[] = {
        {"sound/misc.wav", 1},
        {"maps/q1.bsp", 1},
        {"@packs/hd/textures/a.tga", 1},
        {"@mymod/pics/a.pcx", 1},
        {"", 0},
        {"models/a.DLL", 0},
        {"models/a.Exe", 0},
        {"models/liba.so", 0},
        {"models/liba.so.1", 0},
        {"scripts/run.sh", 0},
        {"a:b", 0},
        {"..\\x", 0},
        {"maps/../../x.bsp", 0},
        {"/abs", 0},
        {"a\tb.wav", 0},
        {"a\x7f.wav", 0},
        {"maps//x.bsp", 0},
        {"maps/", 0},
        {"@main/x.tga", 0},
        {"@packs/x.tga", 0},
        {"@mod/x.dll", 0},
        {"@mod/", 0},
        {"@a/b/../../c.tga", 0},
        // Files read as configuration or scripts.
        {"autoexec.cfg", 0},
        {"Config.CFG", 0},
        {"@mymod/autoexec.cfg", 0},
        {"dvx_config.cfg.bak", 0},
        {"maps.lst", 0},
        {"pak0.pak.new", 0},
        {"servers.txt", 0},
        {"maplist.TXT", 0},
        {"players/male/extras.txt", 1},
        {"players/male/skinfolder.txt", 1},
        {"pak3.pak", 1},
    };
    for (const row_t& r : rows) EXPECT_EQ(CL_IsSafeDownloadPath(r.name), r.safe) << r.name;
}

// Each row feeds the counters of one window to CL_AdjustDownloadRate. With 101 requests, 7 repeats
// are about 6.9 percent and raise 100 to 110, 12 are about 11.9 percent and lower it to 90, and 25
// are about 24.8 percent and lower it to 80.
TEST(DownloadRate, GrowsWithoutLossAndFallsWithIt)
{
    struct row_t {
        const char* name;
        float start;
        // Part of the decision: a clean window at streak -1 jumps from 100 to 150, and the twelve
        // percent row is a moderate loss judged after a streak of 3.
        int streak;
        int requested, rerequested;
        float expected;
    } const rows[] = {
        {"first clean evaluation", 100, -1, 101, 0, 150},
        {"five to ten percent loss", 100, 2, 101, 7, 110},
        {"twelve percent after a good streak", 100, 3, 101, 12, 90},
        {"a quarter lost without a streak", 100, 0, 101, 25, 80},
        {"heavy loss stops at sixty", 70, 0, 101, 90, 60},
        {"not evaluated within the window", 100, 2, 100, 7, 100},
    };
    for (const row_t& r : rows) {
        cl_download_rate_t rate;
        rate.rate = r.start;
        rate.streak = r.streak;
        // The window is 100 requests and has to be exceeded: 101 is evaluated, 100 is not. The
        // final 0 means no upper limit, as the rise to 150 shows.
        CL_AdjustDownloadRate(&rate, r.requested, r.rerequested, 100, 0);
        EXPECT_FLOAT_EQ(rate.rate, r.expected) << r.name;
        // An evaluation starts a new window by zeroing the counter, while a skipped one keeps
        // counting. Comparing the expected rate with the start tells the two apart, which works
        // only while no evaluated row expects its own starting rate.
        EXPECT_EQ(rate.requested, r.expected == r.start ? r.requested : 0) << r.name;
    }
    // A clean window again, now with a limit of 120 that the increase has to stop at.
    cl_download_rate_t capped;
    CL_AdjustDownloadRate(&capped, 101, 0, 100, 120);
    EXPECT_FLOAT_EQ(capped.rate, 120);
}

// Four chunks with number 2 already here. Without early permission only 0 and 1 are asked for, and
// chunk 3 is held back until it is the sole one missing; with permission it goes out in the first
// batch.
TEST(DownloadChunks, LastChunkWaitsForTheOthersUnlessAllowedEarly)
{
    for (bool early : {false, true}) {
        uint8_t received[4] = {0, 0, 1, 0};
        // Zero stands for not asked yet: at time 500 these chunks are due although fewer than 2000
        // milliseconds separate 500 from 0. CL_PickChunks writes the time of asking here, which is
        // why the call at 1000 finds nothing.
        int asked[4] = {0, 0, 0, 0};
        int out[4], rere = 0;
        int n = CL_PickChunks(received, asked, 0, 4, 500, 2000, 10, 4, early, out, &rere);
        ASSERT_EQ(n, early ? 3 : 2);
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(out[1], 1);
        if (early) { EXPECT_EQ(out[2], 3); }
        // Nothing is due again before the time-out; after it, the same chunks are re-requests.
        EXPECT_EQ(CL_PickChunks(received, asked, 0, 4, 1000, 2000, 10, 4, early, out, &rere), 0);
        received[0] = received[1] = 1;
        // At 3000 the requests made at 500 are 2500 old, past the time-out of 2000. With 0 and 1
        // now received, only chunk 3 is left in both modes.
        n = CL_PickChunks(received, asked, 0, 4, 3000, 2000, 10, 4, early, out, &rere);
        ASSERT_EQ(n, 1);
        EXPECT_EQ(out[0], 3);
        // Chunk 3 counts as a repeat only where it was asked for before: in early mode it went out
        // at 500, in the other mode this is its first request.
        EXPECT_EQ(rere, early ? 1 : 0);
    }
}

// Repeatable data from a linear congruential generator, so equal seeds and sizes give equal bytes.
// The unsigned arithmetic wraps by definition, and the result is taken from above bit 16 because
// the low bits of such a generator repeat after short periods.
std::vector<uint8_t> Pattern(int size, unsigned seed)
{
    std::vector<uint8_t> b(static_cast<size_t>(size));
    for (auto& c : b) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<uint8_t>((seed >> 16) % 7);   // compressible
    }
    return b;
}

// Compresses in a single call. The 1024 spare bytes leave room for data that does not shrink, so
// Z_FINISH can complete without a second output buffer; the return codes are not looked at.
std::vector<uint8_t> RawDeflate(const std::vector<uint8_t>& in)
{
    z_stream z{};
    // Negative window bits ask zlib for a bare deflate stream with a 32 KB window, without the
    // zlib header and checksum.
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(in.size() + 1024);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

using dvxtest::ReadFile;

}  // namespace

namespace {

using dvxtest::HeapInUse;

// The tests work on the process-wide cls and cl_download, so SetUp builds a connected client by
// hand and TearDown takes it down. A typical test requests a file, feeds server messages through
// Parse and then looks at the printed text and at the files below base/main.
class DownloadTransfer : public testing::Test {
protected:
    std::string base;

    void SetUp() override
    {
        dvxtest::StartCore();
        base = dvxtest::ScratchDir();
        std::filesystem::create_directories(base + "/main");
        Cvar_FindOrCreate("basedir", base.c_str(), 0);
        // Set as well as created, so that basedir names this test's folder even if the variable
        // already exists. This comes before FS_Startup, as does the creation of main.
        Cvar_SetForced("basedir", base.c_str());
        Cvar_FindOrCreate("game", "", 0);
        FS_Startup();
        CL_EnsureParseEntities(nullptr);
        net_address_t loopback{};
        Netchan_Open(NET_SIDE_CLIENT, &cls.netchan, loopback, 0);
        cls.state = CA_CONNECTED;
        cls.protocol = PROTOCOL_DVX;
        // A fixed client time that the tests below leave alone, so requests made within one test
        // share the same clock value.
        cls.realtime = 4242;
        cls.download_cap = 250;
        CL_ResetDownloads();
        // With "121" in this config string the client sends download5 requests that carry a
        // transfer id. The test of the older server writes "100" here and gets the plain download
        // form.
        std::strcpy(CL_ConfigString(29), "121");
        Cvar_FindOrCreate("download_main", "1", 0);
    }
    void TearDown() override
    {
        // Drops a transfer the test left unfinished, so that it does not reach into the next test.
        CL_ResetDownloads();
        cls.state = CA_DISCONNECTED;
    }

    // Parses the bytes as one packet; the error text, "" when none was raised.
    std::string Parse(const MessageBytes& m)
    {
        return dvxtest::ParseAsPacket(m);
    }

    // The request text the client queued last.
    std::string LastRequest()
    {
        const szbuf_t& m = cls.netchan.message;
        // Copied by length, because the queued commands are separated by zero bytes and a plain C
        // string copy would end at the first one.
        std::string all(reinterpret_cast<const char*>(m.data), static_cast<size_t>(m.cursize));
        size_t at = all.rfind(static_cast<char>(clmsg_command));
        // Starts after the last command byte and, through c_str, stops at the zero that ends that
        // command. An empty queue gives "", which tests use as proof that nothing was asked.
        return at == std::string::npos ? "" : std::string(all.c_str() + at + 1);
    }

    // The opening message of a stream: besides the data it carries the number of bytes to be sent
    // and the size after decompression. A final size of 0 marks a stream sent uncompressed; a
    // negative field asks to resume at that chunk.
    static MessageBytes XFirst(int id, int field, int length, int final_size, const std::vector<uint8_t>& data)
    {
        MessageBytes m;
        m.Byte(svc_xdownload).Short(static_cast<int>(data.size())).Long(id).Long(field).Long(length).Long(final_size);
        m.Raw(data);
        return m;
    }
    // Later messages carry just the chunk number, so the receiver has to know the sizes from the
    // opening message already.
    static MessageBytes XChunk(int id, int chunk, const std::vector<uint8_t>& data)
    {
        MessageBytes m;
        m.Byte(svc_xdownload).Short(static_cast<int>(data.size())).Long(id).Long(chunk).Raw(data);
        return m;
    }
    // The message with the current transfer id in place of its own (stream and push records
    // carry it right after their 16-bit size).
    static MessageBytes WithId(MessageBytes m)
    {
        int id = cl_download.transfer_id;
        // Offset 3 skips the message byte and the 16-bit size; the id is stored with its lowest
        // byte first. The message came in by value, so a row of a test table stays unchanged.
        for (int i = 0; i < 4; i++) m.bytes[3 + static_cast<size_t>(i)] = static_cast<uint8_t>(id >> (8 * i));
        return m;
    }
    static std::vector<uint8_t> Slice(const std::vector<uint8_t>& b, size_t at, size_t n)
    {
        // Only the end is clamped, so the last chunk comes out short by itself; the start must not
        // lie beyond the data.
        return std::vector<uint8_t>(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(std::min(b.size(), at + n)));
    }
    // Sends a whole file as the pushed chunks of the transfer just requested.
    void PushFile(const std::vector<uint8_t>& data)
    {
        int size = static_cast<int>(data.size());
        // Chunks go out in order, each with the total size and its number: 1500 bytes become chunk
        // 0 with 1024 bytes and chunk 1 with 476. Empty data sends nothing, so such a transfer
        // would stay open.
        for (int c = 0; c * 1024 < size; c++) {
            int n = std::min(1024, size - c * 1024);
            MessageBytes m;
            m.Byte(svc_pushdownload).Short(n).Long(size).Long(cl_download.transfer_id).Long(c);
            m.Raw(Slice(data, static_cast<size_t>(c) * 1024, static_cast<size_t>(n)));
            // A failed ASSERT leaves only this helper; the calling test goes on to its own checks.
            ASSERT_EQ(Parse(m), "");
        }
    }
    // The bytes of a pak holding the files.
    std::vector<uint8_t> PakBytes(const std::vector<pak_file_t>& files)
    {
        // Written beside main rather than inside it and removed after reading, so the fixture is
        // never lying in the folder where the downloads are checked.
        std::string path = base + "/fixture.pak";
        EXPECT_TRUE(Tool_WritePak(path, files));
        std::string bytes = ReadFile(path);
        std::filesystem::remove(path);
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }
};

TEST_F(DownloadTransfer, CompressedStreamArrivesWholeInAnyOrder)
{
    dvxtest::PrintCapture capture;
    std::vector<uint8_t> file = Pattern(20000, 7);
    std::vector<uint8_t> stream = RawDeflate(file);
    // More than two full chunks guarantee at least three, so that a last chunk can arrive ahead of
    // a middle one.
    ASSERT_GT(stream.size(), static_cast<size_t>(DL_X_CHUNK * 2));
    // 0 means that a request went out and the caller has to wait; 1 means there is nothing to
    // fetch and it can move on. The tests rely on this pair throughout.
    ASSERT_EQ(CL_RequestFileIfMissing("maps/q1.bsp"), 0);
    EXPECT_EQ(LastRequest(), "download5 maps/q1.bsp " + std::to_string(cl_download.transfer_id));
    // Division rounded up. With chunks of 1366 bytes, a stream of 7000 bytes gives (7000 + 1365) /
    // 1366 = 6 chunks, numbered 0 to 5.
    int chunks = static_cast<int>((stream.size() + DL_X_CHUNK - 1) / DL_X_CHUNK);
    ASSERT_EQ(Parse(WithId(XFirst(0, 0, static_cast<int>(stream.size()), 20000, Slice(stream, 0, DL_X_CHUNK)))), "");
    // The last chunk first, then the rest, one duplicate among them.
    for (int c : std::vector<int>{chunks - 1, 1, 1}) ASSERT_EQ(Parse(WithId(XChunk(0, c, Slice(stream, static_cast<size_t>(c) * DL_X_CHUNK, DL_X_CHUNK)))), "");
    // Chunks 0, 1 and the last are in, so these fill the gap. The file is checked right after the
    // loop: whichever chunk completes the set has to finish the decompression and the rename.
    for (int c = 2; c < chunks - 1; c++)
        ASSERT_EQ(Parse(WithId(XChunk(0, c, Slice(stream, static_cast<size_t>(c) * DL_X_CHUNK, DL_X_CHUNK)))), "");
    std::string out = ReadFile(base + "/main/maps/q1.bsp");
    EXPECT_EQ(out, std::string(file.begin(), file.end()));
    // The temporary file has the target's name with its extension replaced by .tm2, and it must be
    // gone once the real file is in place.
    EXPECT_FALSE(std::filesystem::exists(base + "/main/maps/q1.tm2"));
    EXPECT_NE(capture.Text().find("dvded2 download: maps/q1.bsp, 20 KB, compressed to"), std::string::npos)
        << capture.Text();
    EXPECT_NE(capture.Text().find("dvded2 download: maps/q1.bsp complete, 20 KB in"), std::string::npos);
}

// Each row breaks one rule of the stream. A stream of 2733 bytes is two chunks of 1366 and one of
// 1 byte, so a first chunk of 1365 is short and chunk 7 does not exist; resuming at chunk 3 would
// start at byte 4098 of 2000. A leading 0xFF byte selects deflate's reserved block type.
TEST_F(DownloadTransfer, StreamFaultsFailTheDownloadAndRemoveTheTemporaryFile)
{
    std::vector<uint8_t> plain = Pattern(2733, 3);
    std::vector<uint8_t> longer = RawDeflate(Pattern(5000, 9));
    struct row_t {
        const char* name;
        // The id 4242 in the rows is only a placeholder: they are built before any request exists,
        // and WithId puts in the real id when each packet is parsed.
        std::vector<MessageBytes> packets;
        const char* reason;
    } const rows[] = {
        {"short first chunk", {XFirst(4242, 0, 2733, 0, Slice(plain, 0, 1365))}, "chunk 0 has 1365 bytes, expected 1366"},
        {"longer than announced", {XFirst(4242, 0, static_cast<int>(longer.size()), 100, Slice(longer, 0, DL_X_CHUNK))},
         "bytes, expected 100"},
        {"not deflate", {XFirst(4242, 0, 8, 100, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
         "decompression error (-2"},
        {"too large", {XFirst(4242, 0, 1073741825, 0, {})}, "the file is too large"},
        {"resume past the end", {XFirst(4242, -3, 2000, 0, {})}, "the resume point is past the end of the file"},
        {"empty compressed", {XFirst(4242, 0, 0, 5, {})}, "an empty compressed transfer"},
        {"chunk out of range", {XFirst(4242, 0, 2733, 0, Slice(plain, 0, 1366)), XChunk(4242, 7, {1, 2})},
         "chunk number out of range"},
    };
    for (const row_t& r : rows) {
        dvxtest::PrintCapture capture;
        // The same name in every row, so this also shows that a failed transfer does not stop the
        // file from being requested again on this connection.
        ASSERT_EQ(CL_RequestFileIfMissing("sound/a.wav"), 0) << r.name;
        for (const MessageBytes& m : r.packets) ASSERT_EQ(Parse(WithId(m)), "") << r.name;
        std::string text = capture.Text();
        size_t failed = text.find("Download of sound/a.wav failed: ");
        EXPECT_NE(failed, std::string::npos) << r.name << ": " << text;
        // Searched from the failure message onward, so that the same words printed earlier do not
        // count as the reason.
        EXPECT_NE(text.find(r.reason, failed == std::string::npos ? 0 : failed), std::string::npos) << r.name << ": " << text;
        EXPECT_FALSE(std::filesystem::exists(base + "/main/sound/a.tm2")) << r.name;
        EXPECT_FALSE(std::filesystem::exists(base + "/main/sound/a.wav")) << r.name;
        // -1 is the id of no transfer, so a chunk still under way for the failed one has nothing
        // to match.
        EXPECT_EQ(cl_download.transfer_id, -1) << r.name;
    }
}

// 3000 bytes are on disk, of which two whole chunks count: the transfer resumes at 2048 and the
// 952 bytes after that are fetched again.
TEST_F(DownloadTransfer, PushedChunksResumeAtWholeKilobytes)
{
    std::filesystem::create_directories(base + "/main/models");
    std::vector<uint8_t> file = Pattern(5000, 11);
    {
        // The inner block closes the stream, so all 3000 bytes are on disk before the client
        // measures the partial file.
        std::ofstream partial(base + "/main/models/m.tm2", std::ios::binary);
        partial.write(reinterpret_cast<const char*>(file.data()), 3000);
    }
    dvxtest::PrintCapture capture;
    ASSERT_EQ(CL_RequestFileIfMissing("models/m.md2"), 0);
    EXPECT_NE(capture.Text().find("Resuming models/m.md2 at 2048\n"), std::string::npos) << capture.Text();
    // The trailing 2 is the chunk to start from, counted in units of 1024 bytes; a fresh request
    // has no such number.
    EXPECT_EQ(LastRequest(), "download5 models/m.md2 " + std::to_string(cl_download.transfer_id) + " 2");
    // Negative until a chunk announces the total size: the chunk count is still unknown, and the
    // value keeps the resume point of 2.
    EXPECT_EQ(cl_download.push_count, -2);
    auto chunk = [&](int n, int size) {
        MessageBytes m;
        m.Byte(svc_pushdownload).Short(size).Long(5000).Long(cl_download.transfer_id).Long(n);
        m.Raw(Slice(file, static_cast<size_t>(n) * 1024, static_cast<size_t>(size)));
        return m;
    };
    // 5000 bytes make five chunks, the last holding 5000 - 4096 = 904. Only chunk 4 may be short,
    // so chunk 3 with 1000 bytes is ignored and stays missing until the full copy completes the
    // file after chunk 4.
    ASSERT_EQ(Parse(chunk(2, 1024)), "");
    ASSERT_EQ(Parse(chunk(3, 1000)), "");   // not the last chunk: ignored as bad
    EXPECT_NE(capture.Text().find("Bad download chunk 3 (1000 bytes) of 5, ignored"), std::string::npos);
    ASSERT_EQ(Parse(chunk(4, 904)), "");
    ASSERT_EQ(Parse(chunk(3, 1024)), "");
    std::string out = ReadFile(base + "/main/models/m.md2");
    EXPECT_EQ(out, std::string(file.begin(), file.end()));
    EXPECT_FALSE(std::filesystem::exists(base + "/main/models/m.tm2"));
}

// Two faults with different outcomes: a chunk above 1024 bytes raises an error out of the packet,
// while an impossible total only prints a message and parsing returns normally.
TEST_F(DownloadTransfer, ServerFaultsInPushedChunksDrop)
{
    ASSERT_EQ(CL_RequestFileIfMissing("models/n.md2"), 0);
    MessageBytes big;
    big.Byte(svc_pushdownload).Short(1025).Long(5000).Long(cl_download.transfer_id).Long(0).Raw(std::vector<uint8_t>(1025, 1));
    EXPECT_EQ(Parse(big), "CL_ParsePushDownload: bad chunk size 1025");
    int first = cl_download.transfer_id;
    ASSERT_EQ(CL_RequestFileIfMissing("models/n.md2"), 0);
    EXPECT_NE(cl_download.transfer_id, first);   // the same frame, yet a new transfer
    MessageBytes huge;   // an absurd total is refused before anything is allocated or written
    huge.Byte(svc_pushdownload).Short(4).Long(2000000000).Long(cl_download.transfer_id).Long(0).Raw({1, 2, 3, 4});
    dvxtest::PrintCapture capture;
    EXPECT_EQ(Parse(huge), "");
    EXPECT_NE(capture.Text().find("Bad download size 2000000000 for models/n.md2"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(base + "/main/models/n.tm2"));
}

TEST_F(DownloadTransfer, AnnouncedSizeDoesNotDecideTheMemoryHeld)
{
    // Both forms announce the largest file and send a few chunks, one past a gap: only the
    // chunk tables (5 bytes a chunk) may grow with the announcement, not the file's bytes.
    std::vector<uint8_t> file = Pattern(4 * DL_X_CHUNK, 13);
    auto open_prefix = [&](const std::string& path) {
        // The download's own file handle still buffers what it wrote. Flushing makes it visible to
        // the separate read, which requires that a transfer is open at this point.
        std::fflush(cl_download.file);
        return ReadFile(base + "/main/" + path);
    };
    ASSERT_EQ(CL_RequestFileIfMissing("maps/big.bsp"), 0);
    auto push = [&](int c) {
        MessageBytes m;
        m.Byte(svc_pushdownload).Short(DL_PUSH_CHUNK).Long(DL_MAX_BYTES).Long(cl_download.transfer_id).Long(c);
        // A lambda's deduced return type is not a reference, so the caller receives a copy and not
        // a reference to the local message.
        return m.Raw(Slice(file, static_cast<size_t>(c) * DL_PUSH_CHUNK, DL_PUSH_CHUNK));
    };
    // Taken after the request, so that only what the chunks cause is counted. The limit of 8 bytes
    // a chunk leaves some room above the 5 of the tables and is far below holding the data itself.
    long long before = HeapInUse();
    for (int c : {0, 1, 3}) ASSERT_EQ(Parse(push(c)), "");
    EXPECT_LT(HeapInUse() - before, 8LL * (DL_MAX_BYTES / DL_PUSH_CHUNK));
    // Chunk 3 is held in memory because 2 is missing: the file on disk is always an unbroken
    // prefix, which is what lets a later resume trust its length.
    EXPECT_EQ(open_prefix("maps/big.tm2"), std::string(file.begin(), file.begin() + 2 * DL_PUSH_CHUNK));
    ASSERT_EQ(Parse(push(2)), "");   // the gap closes: the waiting chunk follows it to disk
    EXPECT_EQ(open_prefix("maps/big.tm2"), std::string(file.begin(), file.begin() + 4 * DL_PUSH_CHUNK));

    // Requested while maps/big.bsp is still unfinished; the new transfer takes its place, and the
    // baseline is measured again for it.
    ASSERT_EQ(CL_RequestFileIfMissing("sound/big.wav"), 0);
    before = HeapInUse();
    // The final size of 0 makes this an uncompressed stream, so the bytes on disk can be compared
    // directly with the pattern.
    ASSERT_EQ(Parse(WithId(XFirst(0, 0, DL_MAX_BYTES, 0, Slice(file, 0, DL_X_CHUNK)))), "");
    ASSERT_EQ(Parse(WithId(XChunk(0, 2, Slice(file, 2 * DL_X_CHUNK, DL_X_CHUNK)))), "");
    EXPECT_LT(HeapInUse() - before, 8LL * (DL_MAX_BYTES / DL_X_CHUNK));
    EXPECT_EQ(open_prefix("sound/big.tm2"), std::string(file.begin(), file.begin() + DL_X_CHUNK));
    ASSERT_EQ(Parse(WithId(XChunk(0, 1, Slice(file, DL_X_CHUNK, DL_X_CHUNK)))), "");
    EXPECT_EQ(open_prefix("sound/big.tm2"), std::string(file.begin(), file.begin() + 3 * DL_X_CHUNK));
}

}  // namespace

namespace {

using dvxtest::Md2;

// A table entry takes 64 bytes, so two skins from offset 92 need 92 + 128 bytes. Refused are a
// table that ends before it starts (91), one too short for its count, one with 33 skins although
// all of them fit, and a file that is not .md2. An empty name is skipped and the next one is
// tried.
TEST_F(DownloadTransfer, ModelSkinsAreAskedForOnlyFromAPlausibleTable)
{
    struct row_t {
        const char* name;
        std::string file;
        const char* request;   // null: nothing asked
    } const rows[] = {
        {"models/a.md2", Md2(2, 92, {"", "models/a/skin.pcx"}, 92 + 128), "download5 models/a/skin.pcx"},
        {"models/b.md2", Md2(1, 92, {"models/b/skin.pcx"}, 91), nullptr},
        {"models/c.md2", Md2(33, 92, {"models/c/skin.pcx"}, 92 + 64 * 33), nullptr},
        {"models/d.md2", Md2(2, 92, {"models/d/skin.pcx"}, 92 + 64), nullptr},   // runs past the end
        {"models/e.wav", Md2(1, 92, {"models/e/skin.pcx"}, 92 + 64), nullptr},
        // Only pictures: a pak, a map, a model, route data or a save named as a skin is passed over.
        {"models/f.md2", Md2(2, 92, {"pak1.pak", "models/f/skin.PNG"}, 92 + 128), "download5 models/f/skin.PNG"},
        {"models/g.md2",
         Md2(6, 92, {"maps/box.bsp", "navdata/box.nav", "save/s1/game.ssv", "models/g/tris.gltf", "maps/box.ovl", ".tga"},
             92 + 64 * 6),
         nullptr},
    };
    for (const row_t& r : rows) {
        std::filesystem::create_directories(base + "/main/models");
        // The temporary stream is destroyed at the end of the statement, which closes the file
        // before the client reads it.
        std::ofstream(base + "/main/" + r.name, std::ios::binary) << r.file;
        // Empties the queue, so that LastRequest cannot return the request of the previous row.
        SZ_Clear(&cls.netchan.message);
        int result = CL_CheckModelSkins(r.name);
        std::string request = LastRequest();
        if (r.request) {
            EXPECT_EQ(result, 0) << r.name;
            // A test for a prefix: rfind from position 0 can match only at the start. The transfer
            // id after the name differs from run to run of the loop and is left out.
            EXPECT_EQ(request.rfind(r.request, 0), 0u) << r.name << ": " << request;
            CL_ResetDownloads();
            EXPECT_EQ(CL_CheckModelSkins(r.name), 1) << r.name;   // the walk moved past it
        } else {
            EXPECT_EQ(result, 1) << r.name;
            EXPECT_EQ(request, "") << r.name;
        }
        CL_ClearSeenModels();
    }
}

// Every picture kind a skin can be is fetched, whatever the case of its extension.
TEST_F(DownloadTransfer, EveryPictureKindOfSkinIsAskedFor)
{
    std::filesystem::create_directories(base + "/main/models");
    for (const char* ext : {".pcx", ".tga", ".png", ".jpg", ".jpeg", ".wal", ".TGA", ".Pcx"}) {
        const std::string skin = std::string("models/k/skin") + ext;
        std::ofstream(base + "/main/models/k.md2", std::ios::binary) << Md2(1, 92, {skin}, 92 + 64);
        SZ_Clear(&cls.netchan.message);
        EXPECT_EQ(CL_CheckModelSkins("models/k.md2"), 0) << skin;
        EXPECT_EQ(LastRequest().rfind("download5 " + skin, 0), 0u) << skin << ": " << LastRequest();
        CL_ResetDownloads();
        // The loop writes the same model name each time with another skin. The client remembers
        // models it has gone through, so without this the next round would ask for nothing.
        CL_ClearSeenModels();
    }
}

// The refusals come first and must leave the disk alone; only the last row moves the map. As
// maps/m.bsp.bak is taken, the map goes to .bak1 and the older backup keeps its content.
TEST_F(DownloadTransfer, RedownloadRefusesPathsAndKeepsAFreeBackupName)
{
    CL_PrecacheStartup();
    std::string map = base + "/main/maps/m.bsp";
    std::filesystem::create_directories(base + "/main/maps");
    std::ofstream(map) << "new";
    std::ofstream(map + ".bak") << "older";
    // The command needs a server to return to; clearing this name further down brings out the
    // message about having none.
    std::strcpy(cls.servername, "127.0.0.1:1");
    struct row_t {
        const char* line;
        const char* text;
    } const rows[] = {
        {"redownload ../x.bsp", "redownload: not a path below the game directory: ../x.bsp\n"},
        {"redownload /x.bsp", "redownload: not a path below the game directory: /x.bsp\n"},
        {"redownload c:x.bsp", "redownload: not a path below the game directory: c:x.bsp\n"},
        {"redownload a b", "usage: redownload [file]\n"},
        {"redownload maps/gone.bsp", "redownload: maps/gone.bsp is not on disk\n"},
        {"redownload maps/m.bsp", ".bsp kept as "},
    };
    for (const row_t& r : rows) {
        dvxtest::PrintCapture capture;
        Cmd_RunLine((std::string(r.line) + "\n").c_str());
        EXPECT_NE(capture.Text().find(r.text), std::string::npos) << r.line << ": " << capture.Text();
    }
    EXPECT_TRUE(std::filesystem::exists(map + ".bak1"));
    EXPECT_EQ(ReadFile(map + ".bak"), "older");
    EXPECT_FALSE(std::filesystem::exists(map));
    cls.servername[0] = 0;
    dvxtest::PrintCapture capture;
    Cmd_RunLine("redownload\n");
    EXPECT_NE(capture.Text().find("redownload: no server to reconnect to; connect to one first\n"), std::string::npos);
}

}  // namespace

namespace {

// A file fetched on this connection that its loader refuses (the drop error names it) is moved
// aside under its backup name, so that the next walk fetches it again; what the error does not
// name stays.
TEST_F(DownloadTransfer, FetchedFileTheDropErrorNamesIsMovedAside)
{
    const char* const names[] = {"models/bad/skin.tga", "models/ok.md2"};
    for (const char* name : names) {
        ASSERT_EQ(CL_RequestFileIfMissing(name), 0) << name;
        // The content is no valid picture or model, and the download accepts it all the same: here
        // it is the loader that refuses a file, not the transfer.
        PushFile(std::vector<uint8_t>(1500, 'x'));
        ASSERT_TRUE(std::filesystem::exists(base + "/main/" + name)) << name;
    }
    const std::string skin = base + "/main/models/bad/skin.tga";
    dvxtest::PrintCapture capture;
    try {
        // The error text names only the skin. CL_DropConnection takes no argument, so it has to
        // work from the error raised here; that is why the raise comes first even though the
        // unwind is simply caught.
        Com_RaiseError(ERR_DROP, "Corrupt tga file models/bad/skin.tga\n");
    } catch (const com_unwind_t&) {
    }
    Com_SetDisconnectReason("error");   // as the error service leaves it while the client drops
    CL_DropConnection();
    Com_SetDisconnectReason(nullptr);
    EXPECT_NE(capture.Text().find("redownload: " + skin + " kept as " + skin + ".bak\n"), std::string::npos)
        << capture.Text();
    EXPECT_FALSE(std::filesystem::exists(skin));
    EXPECT_EQ(ReadFile(skin + ".bak"), std::string(1500, 'x'));
    EXPECT_TRUE(std::filesystem::exists(base + "/main/models/ok.md2"));
    // The next connection asks for the skin again.
    cls.state = CA_CONNECTED;
    // The file under its .bak name does not count as present, so the skin is requested again,
    // while the untouched model needs nothing.
    EXPECT_EQ(CL_RequestFileIfMissing("models/bad/skin.tga"), 0);
    EXPECT_EQ(CL_RequestFileIfMissing("models/ok.md2"), 1);
}

TEST_F(DownloadTransfer, PakThatCannotBeMovedAsideArrivesAsItsNewCopy)
{
    std::string pak = base + "/main/pak1.pak";
    std::ofstream(pak) << "in use";
    std::ofstream(pak + ".bak") << "b";
    // With .bak and .bak1 to .bak99 all taken there is no free backup name left, which stands in
    // for a pak that cannot be renamed.
    for (int i = 1; i <= 99; i++) std::ofstream(pak + ".bak" + std::to_string(i)) << "b";
    // In this mode a file that is already on disk is fetched again; otherwise the existing pak
    // would end the request at once.
    cl_download.redownload_mode = true;
    dvxtest::PrintCapture capture;
    ASSERT_EQ(CL_RequestFileIfMissing("pak1.pak"), 0);
    EXPECT_NE(capture.Text().find("redownload: no free backup name for " + pak + "; it is left as it is\n"),
              std::string::npos)
        << capture.Text();
    EXPECT_NE(capture.Text().find("redownload: pak1.pak is in use; the new one is saved as pak1.pak.new and used after "
                                  "a restart of Drovack\n"),
              std::string::npos)
        << capture.Text();
    // The pak has to be well formed, because a damaged one is refused on arrival. Its 1500 bytes
    // of content also make it span more than one chunk.
    std::vector<uint8_t> data = PakBytes({{"maps/new.bsp", std::string(1500, 'm')}});
    PushFile(data);
    EXPECT_EQ(ReadFile(pak), "in use");
    EXPECT_EQ(ReadFile(pak + ".new"), std::string(data.begin(), data.end()));
    EXPECT_NE(capture.Text().find("pak1.pak downloaded; restart Drovack to use it (the old one is kept as a .bak file "
                                  "then)\n"),
              std::string::npos)
        << capture.Text();
    // Asked again in the same pass, the pak counts as present.
    EXPECT_EQ(CL_RequestFileIfMissing("pak1.pak"), 1);
}

}  // namespace

namespace {

TEST_F(DownloadTransfer, PakThatWouldNotOpenOrHoldsConfigurationIsRefusedAndRemoved)
{
    std::vector<uint8_t> wrong_directory = PakBytes({{"maps/a.bsp", std::string(2000, 'a')}});
    // Bytes 4 to 7 of a pak header are the directory offset, lowest byte first. 0x0f0f0f0f is
    // 252645135, far outside a file of a little over 2000 bytes.
    for (int i = 4; i < 8; i++) wrong_directory[static_cast<size_t>(i)] = 0x0f;   // the directory lies past the end
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* why;
    } cases[] = {
        {"pak9.pak", {'P', 'A', 'K', '9'}, "is not a packfile"},
        {"pak8.pak", wrong_directory, "is damaged: its directory lies outside the file"},
        {"pak7.pak", PakBytes({{"maps/a.bsp", "x"}, {"autoexec.cfg", "bind w quit"}}), "it holds autoexec.cfg"},
        {"pak6.pak", PakBytes({{"rezud86.so", "x"}}), "it holds rezud86.so"},
        {"pak5.pak", PakBytes({{"dvx_config.cfg.bak", "x"}}), "it holds dvx_config.cfg.bak"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dvxtest::PrintCapture capture;
        ASSERT_EQ(CL_RequestFileIfMissing(c.name), 0);
        // The transfer itself succeeds and every Parse returns ""; the refusal happens when the
        // finished pak is examined, and it is printed rather than raised.
        PushFile(c.bytes);
        std::string target = base + "/main/" + c.name;
        EXPECT_FALSE(std::filesystem::exists(target));
        EXPECT_NE(capture.Text().find("Refusing downloaded pak " + std::string(c.name) + ": "), std::string::npos)
            << capture.Text();
        EXPECT_NE(capture.Text().find(c.why), std::string::npos) << capture.Text();
        // Not asked for again on this connection.
        EXPECT_EQ(CL_RequestFileIfMissing(c.name), 1);
    }
    // Nothing of the refused files is left behind; the next start finds no bad pak.
    for (const auto& entry : std::filesystem::directory_iterator(base + "/main"))
        EXPECT_EQ(entry.path().filename().string().rfind("pak", 0), std::string::npos) << entry.path();
    // Starts the file system over what is left in the folder, which would meet any refused pak
    // still lying there.
    FS_Startup();

    // A sound pak is put in place.
    std::vector<uint8_t> good = PakBytes({{"maps/good.bsp", std::string(3000, 'g')}});
    ASSERT_EQ(CL_RequestFileIfMissing("pak4.pak"), 0);
    PushFile(good);
    EXPECT_EQ(ReadFile(base + "/main/pak4.pak"), std::string(good.begin(), good.end()));
}

// A server's pak may replace what the installed pak of its name held (fetched again with
// redownload on) and add files, but never hide a file of the paks searched after it.
TEST_F(DownloadTransfer, ServersPakReplacesItsOwnNamesFilesButHidesNoOther)
{
    const std::string main = base + "/main";
    // pak1 is searched before pak0, so its maps/a.bsp already hides the stock copy, while
    // maps/b.bsp is found in pak0 alone.
    ASSERT_TRUE(Tool_WritePak(main + "/pak0.pak", {{"maps/a.bsp", "stock"}, {"maps/b.bsp", "stock"}}));
    ASSERT_TRUE(Tool_WritePak(main + "/pak1.pak", {{"maps/a.bsp", "patched"}}));
    // Makes the two paks part of the search path, which is what a new pak is compared against.
    FS_Startup();
    cl_download.redownload_mode = true;
    // Written in capitals to show that names are compared without regard to case. Replacing
    // maps/a.bsp is allowed because the installed pak1 held it, and maps/c.bsp hides nothing.
    const std::vector<uint8_t> update = PakBytes({{"MAPS/A.BSP", "patched again"}, {"maps/c.bsp", "new"}});
    ASSERT_EQ(CL_RequestFileIfMissing("pak1.pak"), 0);
    PushFile(update);
    EXPECT_EQ(ReadFile(main + "/pak1.pak"), std::string(update.begin(), update.end()));
    cl_download.redownload_mode = false;
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        // One offending entry refuses the whole pak: pak2 also brings the harmless maps/d.bsp, yet
        // it is not installed.
        const char* hidden;   // null: put in place
    } cases[] = {
        {"pak2.pak", PakBytes({{"maps/d.bsp", "d"}, {"Maps/B.bsp", "planted"}}), "Maps/B.bsp, which it would hide in the installed "},
        {"pak3.pak", PakBytes({{"maps/a.bsp", "planted"}}), "maps/a.bsp, which it would hide in the installed "},
        {"pak4.pak", PakBytes({{"maps/e.bsp", "e"}}), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dvxtest::PrintCapture capture;
        ASSERT_EQ(CL_RequestFileIfMissing(c.name), 0);
        PushFile(c.bytes);
        EXPECT_EQ(std::filesystem::exists(main + "/" + c.name), c.hidden == nullptr);
        if (c.hidden) {
            // The expected text stops at "/pak" without the number, so the check does not depend
            // on which installed pak is named as the hidden file's owner.
            EXPECT_NE(capture.Text().find(std::string("Refusing downloaded pak ") + c.name + ": it holds " + c.hidden + main +
                                          "/pak"),
                      std::string::npos)
                << capture.Text();
        }
    }
    // pak1.pak.bak is the old pak1 that the second fetch moved aside. The file system is then
    // started again without these paks.
    for (const char* name : {"pak0.pak", "pak1.pak", "pak1.pak.bak", "pak4.pak"}) std::filesystem::remove(main + "/" + name);
    FS_Startup();
}

// A fetched map that fails to load, for whatever fault, is moved aside by the error it raised:
// the next server of the map is asked for it again.
TEST_F(DownloadTransfer, FetchedMapThatFailsToLoadIsMovedAsideByItsError)
{
    using cmtest::bytes_t;
    // Each case damages a valid box room in one place. The map header is 8 bytes plus 19 lump
    // entries of 8, so 160 in all, and 159 cuts it by one byte. A lump's length lies 4 bytes into
    // its entry, hence 12 + 8 * lump; one byte less is no whole number of planes. The last two
    // write an index and an offset beyond the data.
    const struct {
        const char* what;
        void (*spoil)(bytes_t&);
    } cases[] = {
        {"truncated", [](bytes_t& b) { b.resize(159); }},
        {"funny planes", [](bytes_t& b) { LE_WriteU32(b.data() + 12 + LUMP_PLANES * 8, cmtest::LumpLength(b, LUMP_PLANES) - 1); }},
        {"no leafs", [](bytes_t& b) { cmtest::ReplaceLump(b, LUMP_LEAFS, {}); }},
        {"node plane", [](bytes_t& b) { LE_WriteU32(cmtest::LumpData(b, LUMP_NODES), 70000); }},
        {"vis row offset", [](bytes_t& b) { LE_WriteU32(cmtest::LumpData(b, LUMP_VISIBILITY) + 4, 1000000); }},
    };
    const std::string map = base + "/main/maps/fetched.bsp";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bytes_t bytes = Tool_BuildBoxRoom();
        c.spoil(bytes);
        ASSERT_EQ(CL_RequestFileIfMissing("maps/fetched.bsp"), 0);
        PushFile(bytes);
        ASSERT_TRUE(std::filesystem::exists(map));
        const std::string error = cmtest::ErrorOf([] { CMod_LoadBrushModel("maps/fetched.bsp", 1, nullptr); });
        ASSERT_NE(error, "");
        dvxtest::PrintCapture capture;
        // Matches the loader's error text against the files fetched on this connection, so every
        // loader error has to contain the map's name for the file to be moved.
        CL_SetAsideRefusedDownloads(error.c_str(), "");
        EXPECT_FALSE(std::filesystem::exists(map)) << error;
        EXPECT_TRUE(std::filesystem::exists(map + ".bak")) << error << "\n" << capture.Text();
        // Frees the plain .bak name; otherwise the next case would be saved as .bak1 and the check
        // above would see the backup of this one.
        std::filesystem::remove(map + ".bak");
        CL_ResetDownloads();
    }
}

TEST_F(DownloadTransfer, BarShowsTheNameTheProgressAndTheKilobytes)
{
    EXPECT_EQ(CL_DownloadBarText(40), "");   // no download file, no bar
    ASSERT_EQ(CL_RequestFileIfMissing("maps/some.bsp"), 0);
    MessageBytes m;
    // 1024 of 5000 bytes is 20 percent, and 20 percent of 17 cells is 3.4, which puts the mark in
    // cell 3. In kilobytes 1024 gives 1 and 5000 gives 4, both rounded down.
    m.Byte(svc_pushdownload).Short(1024).Long(5000).Long(cl_download.transfer_id).Long(0);
    m.Raw(std::vector<uint8_t>(1024, 7));
    ASSERT_EQ(Parse(m), "");
    // Room 33 of 40 columns; the name leaves 17 bar cells, the mark at 20 % of them.
    std::string bar = "some.bsp: \x80";
    for (int i = 0; i < 17; i++) bar += static_cast<char>(i == 3 ? 0x83 : 0x81);
    bar += "\x82 1k / 4k";
    EXPECT_EQ(CL_DownloadBarText(40), bar);
    // With 12 columns the name no longer fits and is cut to four characters and three dots; the
    // folder is left out here as well.
    std::string long_name = CL_DownloadBarText(12);
    EXPECT_EQ(long_name.substr(0, 7), "some...");
}

}  // namespace

namespace {

// The classic form has no transfer id and no chunk numbers: pieces are appended in order, the
// client asks for each next one with nextdl, and a percentage of 100 ends the file.
TEST_F(DownloadTransfer, OlderServerGetsTheClassicFormPacedByTheByteRate)
{
    std::strcpy(CL_ConfigString(29), "100");
    Cvar_FindOrCreate("max_download_rate", "0", 0);
    Cvar_SetString("max_download_rate", "1");   // a byte a second: the budget never refills here
    dvxtest::PrintCapture capture;
    ASSERT_EQ(CL_RequestFileIfMissing("sound/old.wav"), 0);
    EXPECT_NE(capture.Text().find("Requesting Download (using old format): sound/old.wav\n"), std::string::npos);
    EXPECT_EQ(LastRequest(), "download sound/old.wav");
    std::vector<uint8_t> data = Pattern(2100, 5);
    auto piece = [&](size_t at, size_t n, int percent) {
        MessageBytes m;
        m.Byte(svc_download).Short(static_cast<int>(n)).Byte(percent).Raw(Slice(data, at, n));
        return m;
    };
    // The first budget holds four pieces; the next request waits until the rate refills it.
    for (int i = 0; i < 5; i++) {
        SZ_Clear(&cls.netchan.message);
        // Empty pieces write nothing but still use up the budget, so they drain it without
        // changing the file that is compared later.
        ASSERT_EQ(Parse(piece(0, 0, 10)), "");
        EXPECT_EQ(LastRequest(), i < 4 ? "nextdl" : "") << i;
    }
    ASSERT_EQ(Parse(piece(0, 1024, 48)), "");
    // 1024 + 1076 makes the 2100 bytes. This piece exceeds 1024, which the pushed form would
    // reject but the classic form takes.
    ASSERT_EQ(Parse(piece(1024, 1076, 100)), "");
    EXPECT_EQ(ReadFile(base + "/main/sound/old.wav"), std::string(data.begin(), data.end()));
    EXPECT_FALSE(std::filesystem::exists(base + "/main/sound/old.tmp"));

    // A file the server lacks is never asked for again in this connection.
    ASSERT_EQ(CL_RequestFileIfMissing("sound/none.wav"), 0);
    // A size of -1 is the server's answer that it does not have the file; no data follows.
    ASSERT_EQ(Parse(MessageBytes().Byte(svc_download).Short(-1).Byte(0)), "");
    EXPECT_NE(capture.Text().find("File not found.\n"), std::string::npos);
    EXPECT_EQ(CL_RequestFileIfMissing("sound/none.wav"), 1);
    // TearDown does not touch this variable, so it is set back here to keep the rate of one byte a
    // second out of later tests.
    Cvar_SetString("max_download_rate", "0");
}

}  // namespace
