// The demo file a client writes at record time: the initial state split into records that each
// fit one classic packet, ending with the precache command, the end marker after stop, the byte
// count that includes it, and a recording whose writes fail leaving no file behind.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/cl_demo.h"
#include "client/cl_local.h"
#include "common/files.h"
#include "tests/support/engine_core.h"
#include "tests/support/paths.h"

namespace {

using dvxtest::ReadFile;

// The records of a demo file up to its end marker; false when the layout is broken.
bool SplitRecords(const std::string& file, std::vector<std::string>* records)
{
    // Stands on a length field at the top of each round. For the bytes 02 00 00 00 'a' 'b' FF FF
    // FF FF it goes 0, 4, 6, 10; the marker then ends exactly at the file size and the result is
    // true.
    size_t at = 0;
    while (at + 4 <= file.size()) {
        int32_t length;
        // Copied because a record may end at any offset, so the next length need not be aligned.
        std::memcpy(&length, file.data() + at, 4);
        at += 4;
        // Bytes after the marker make the file broken.
        if (length == -1) return at == file.size();
        // The sign is checked before the cast, which would turn a negative length into a huge one.
        if (length < 0 || at + static_cast<size_t>(length) > file.size()) return false;
        records->push_back(file.substr(at, static_cast<size_t>(length)));
        at += static_cast<size_t>(length);
    }
    // The file ran out without an end marker.
    return false;
}

// Records without a server: SetUp() fills in by hand the state that a connection would have left,
// and the tests add what they need to it.
class DemoFile : public testing::Test {
protected:
    void SetUp() override
    {
        old_cwd_ = std::filesystem::current_path();
        // Comes before FS_Startup(), so that the demos are written under the scratch folder.
        std::filesystem::current_path(dvxtest::ScratchDir());
        dvxtest::StartCore();
        FS_Startup();
        CL_EnsureParseEntities(nullptr);
        CL_DemoStartup();
        cls.protocol = PROTOCOL_LEGACY;
        cls.frame_ms = 100;
        cls.state = CA_ACTIVE;
        std::snprintf(CL_ConfigString(CS_NAME), MAX_CS_CHARS, "Box room");
        std::snprintf(CL_ConfigString(cl.caps.cs_models + 1), MAX_CS_CHARS, "maps/box.bsp");
    }
    void TearDown() override
    {
        // Ends a recording that a failed test left open, before the working folder changes back.
        CL_StopRecording();
        cls.state = CA_DISCONNECTED;
        std::filesystem::current_path(old_cwd_);
    }
    std::filesystem::path old_cwd_;
    // The name a finished demo has; while recording, this file does not exist yet.
    static std::string Path(const char* name) { return std::string(FS_GameDirName()) + "/demos/" + name + ".dm2"; }
};

TEST_F(DemoFile, ManyConfigstringsMakeSeveralRecordsThatEachFitAPacket)
{
    // 299 names of 38 characters make 11362 bytes of text, far more than one record may hold.
    for (int i = 1; i < 300; i++)
        std::snprintf(CL_ConfigString(cl.caps.cs_sounds + i), MAX_CS_CHARS, "world/a_rather_long_sound_name_%03d.wav", i);
    for (int i = 1; i < 200; i++) {
        // Every baseline gets several fields that are not zero, so that each one takes real space
        // in the records.
        ent_state_t& b = cl.entities[static_cast<size_t>(i)].baseline;
        b.number = i;
        b.model_index = 2;
        b.origin[0] = static_cast<float>(i);
        b.skin = 0x01020304;
        b.effects = 0x10203;
        b.render_flags = 0x40506;
        b.solid = 0x2C41;
    }
    for (int protocol : {PROTOCOL_LEGACY, PROTOCOL_DVX}) {
        cls.protocol = protocol;
        // The protocol is part of the name, so each round reads back its own file.
        std::string name = "many" + std::to_string(protocol);
        dvxtest::RunCommands("record " + name + "\nstop\n");
        std::string file = ReadFile(Path(name.c_str()));
        std::vector<std::string> records;
        ASSERT_TRUE(SplitRecords(file, &records)) << protocol;
        // Makes sure that the state really was split; otherwise the size check below would prove
        // little.
        ASSERT_GE(records.size(), 3u);
        int names = 0;
        for (const auto& r : records) {
            EXPECT_LE(r.size(), static_cast<size_t>(MAX_PACKETLEN - 8)) << protocol;
            // Counts within each record, so a name cut in two by a record boundary would be missed
            // and the total would fall below 299.
            for (size_t at = r.find("a_rather_long"); at != std::string::npos; at = r.find("a_rather_long", at + 1))
                names++;
        }
        EXPECT_EQ(names, 299) << "every configstring once";
        EXPECT_EQ(records.front()[0], static_cast<char>(svc_serverdata));
        int32_t written;
        // The protocol number follows the message byte directly, hence offset 1.
        std::memcpy(&written, records.front().data() + 1, 4);
        EXPECT_EQ(written, protocol);
        const std::string& last = records.back();
        // Eleven bytes: the stufftext byte 0x0D, nine for "precache" with its newline, and the
        // closing zero. The command has to come after all the configstrings and baselines.
        EXPECT_EQ(last.substr(last.size() - 11), std::string("\x0D") + "precache\n" + '\0');
        // The count covers the length fields and the end marker as well as the records.
        EXPECT_EQ(CL_DemoBytes(), static_cast<long>(file.size()));
    }
}

TEST_F(DemoFile, AConfigstringLongerThanAPacketIsARecordOfItsOwn)
{
    std::string layout(1400, 'x');
    // The status bar text may run on over the slots behind its own, so the size given is larger
    // than MAX_CS_CHARS.
    std::snprintf(CL_ConfigString(CS_STATUSBAR), 1408, "%s", layout.c_str());
    // A later slot, to show that the recording carries on after the long one.
    std::snprintf(CL_ConfigString(cl.caps.cs_sounds + 1), MAX_CS_CHARS, "world/after.wav");
    dvxtest::RunCommands("record long\nstop\n");
    std::vector<std::string> records;
    ASSERT_TRUE(SplitRecords(ReadFile(Path("long")), &records));
    // The layout slot alone is longer than a packet; everything else keeps to the packet size.
    int oversized = 0;
    bool after = false;
    for (const auto& r : records) {
        if (r.size() > static_cast<size_t>(MAX_PACKETLEN - 8)) {
            oversized++;
            // Message byte, two-byte slot number, text and closing zero: 1404 bytes, so nothing
            // else shares the record.
            EXPECT_EQ(r.size(), 1u + 2 + 1400 + 1);
            // The explicit length keeps the zero byte, the high half of slot number 7.
            EXPECT_EQ(r.substr(0, 3), std::string("\x0F\x07\x00", 3));
        }
        after |= r.find("world/after.wav") != std::string::npos;
    }
    EXPECT_EQ(oversized, 1);
    EXPECT_TRUE(after);
}

TEST_F(DemoFile, StopRightAfterRecordGivesTheInitialStateAndTheMarker)
{
    std::string out = dvxtest::RunCommands("record plain\n");
    EXPECT_EQ(out, "recording to " + Path("plain") + ".\n");
    // The refused command must leave the running recording alone; the file read below is still
    // "plain".
    EXPECT_EQ(dvxtest::RunCommands("record again\n"), "Already recording.\n");
    EXPECT_FALSE(std::filesystem::exists(Path("plain"))) << "the name is the demo's once it is whole";
    dvxtest::RunCommands("stop\n");
    std::string file = ReadFile(Path("plain"));
    std::vector<std::string> records;
    ASSERT_TRUE(SplitRecords(file, &records));
    // No baselines: the server data, the configstrings and the precache command in one record.
    ASSERT_EQ(records.size(), 1u);
    // Byte 0 is the message, 1 to 4 the protocol, 5 to 8 the server count and 9 the flag checked
    // below.
    const std::string& r = records[0];
    EXPECT_EQ(r[0], static_cast<char>(svc_serverdata));
    int32_t protocol, count;
    std::memcpy(&protocol, r.data() + 1, 4);
    std::memcpy(&count, r.data() + 5, 4);
    EXPECT_EQ(protocol, PROTOCOL_LEGACY);
    // The demo's count is 65536 above that of the live connection.
    EXPECT_EQ(count, cl.servercount + 0x10000);
    EXPECT_EQ(r[9], 1) << "played back without a connection of its own";
    EXPECT_NE(r.find("maps/box.bsp"), std::string::npos);
    EXPECT_EQ(r.substr(r.size() - 10), std::string("precache\n") + '\0');
    EXPECT_EQ(CL_DemoBytes(), static_cast<long>(file.size()));
    // The end marker, a length of -1, is four 0xFF bytes.
    EXPECT_EQ(file.substr(file.size() - 4), std::string(4, '\xff'));
}

TEST_F(DemoFile, ARecordingThatCannotBeWrittenStopsAndLeavesNoFile)
{
    // Enough text to go well past the limit of 1000 bytes set below.
    for (int i = 1; i < 300; i++)
        std::snprintf(CL_ConfigString(cl.caps.cs_sounds + i), MAX_CS_CHARS, "world/a_rather_long_sound_name_%03d.wav", i);
    std::filesystem::create_directories(std::string(FS_GameDirName()) + "/demos");
    // Files of this process may not grow past 1000 bytes: every write beyond fails.
    signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit returns an error; by default the signal would
    // end the test program.
    rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again.
    small.rlim_cur = 1000;
    setrlimit(RLIMIT_FSIZE, &small);
    std::string out = dvxtest::RunCommands("record full\nstop\n");
    // Restored before the checks, so that their output and the later tests can write files again.
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_NE(out.find("ERROR: demo recording stopped: write failed (" + Path("full") + ").\n"), std::string::npos)
        << out;
    EXPECT_EQ(cls.demo_recording, 0);
    // Neither the final name nor the temporary one may be left behind.
    EXPECT_FALSE(std::filesystem::exists(Path("full")));
    EXPECT_FALSE(std::filesystem::exists(Path("full") + ".tmp"));
}

}  // namespace
