// A headless client walking through a dedicated server's box room records a demo: its
// prediction makes no miss, the statistics window says so, the demo file holds the server data
// first and the end marker last with the size the log reports, and another headless client
// plays it back through demomap to its end. And the lag trace writes both files.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/client/live_process.h"
#include "tests/support/engine_run.h"
#include "tests/support/paths.h"

namespace {

using dvxtest::ReadFile;

std::string CopySample()
{
    std::string sample = dvxtest::ScratchDir();
    std::filesystem::copy(dvxtest::BinDir() + "/../sample", sample, std::filesystem::copy_options::recursive);
    return sample;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
}

constexpr const char* kFramesHeader =
    "frame,t0_ms,t1_ms,period_ms,work_ms,msec,ran,state,framecount,cl_time,sv_ms,game_ms,net_ms,prep_ms,scr_ms,"
    "snd_ms,tail_ms,ents,snd_loads,snd_load_ms,msg_ms,late_ms,waited,sent,pend_ms,cmd_msec,time_frac,lerp,clamp,yaw,"
    "pitch,dyaw,org_x,org_y,org_z,dorg,slew_ms,snapshot,clock_err_ms,resync,swap_ms,t_present_ms,present_period_ms,"
    "post_ms,pump_ms,wait_ms,pre_ms,pump2_ms,msgs,raw_msgs,move_msgs,key_msgs";
constexpr const char* kEventsHeader = "t_ms,frame,kind,ms,name";

TEST(ClientDemo, AWalkRecordedWithoutMissesPlaysBackToItsEnd)
{
    std::string sample = CopySample();
    std::string program = dvxtest::BinDir() + "/drovack_dvx";
    int port = dvxtest::FreeGamePort();
    dvxtest::LiveProcess server(program, sample,
                                {"+set", "dedicated", "1", "+set", "port", std::to_string(port), "+map", "box"});
    std::string log_path = sample + "/main/client.log";
    dvxtest::LiveProcess client(program, sample,
                                {"+set", "cl_headless", "1", "+set", "clientport", "0", "+set", "cl_showmiss", "1",
                                 "+set", "perf_window", "1", "+set", "log_file", "client.log", "+set", "log_level",
                                 "info", "+set", "log_flush", "1", "+connect",
                                 "127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(client.WaitFor("client.connect")) << client.Output();
    // Active: the statistics window reports once a second.
    ASSERT_TRUE(dvxtest::Eventually([&] { return ReadFile(log_path).find("ev=net.window") != std::string::npos; }, 60))
        << client.Output() << ReadFile(log_path);

    // The walk starts once the player stands: spawning may move it where no command did.
    client.Poll();
    size_t walk = client.Output().size();
    size_t walk_log = ReadFile(log_path).size();
    client.Type("record t");
    ASSERT_TRUE(client.WaitFor("recording to ", 60, walk)) << client.Output();
    // Each leg of the walk lasts until a statistics window closed during it, however slowly a
    // loaded machine runs the client.
    auto windows_since = [&](size_t from) {
        std::string log = ReadFile(log_path);
        int n = 0;
        for (size_t at = log.find("ev=net.window", from); at != std::string::npos; at = log.find("ev=net.window", at + 1)) n++;
        return n;
    };
    auto one_window = [&] {
        size_t from = ReadFile(log_path).size();
        return dvxtest::Eventually([&] { return windows_since(from) >= 1; }, 60);
    };
    client.Type("+forward");
    ASSERT_TRUE(one_window()) << ReadFile(log_path);
    client.Type("-forward");
    client.Type("+moveleft");
    ASSERT_TRUE(one_window()) << ReadFile(log_path);
    client.Type("-moveleft");
    ASSERT_TRUE(one_window()) << ReadFile(log_path);
    client.Type("stop");
    ASSERT_TRUE(dvxtest::Eventually([&] { return ReadFile(log_path).find("ev=demo.record") != std::string::npos; }, 60))
        << client.Output();
    client.Type("quit");
    server.Type("quit");

    std::string log = ReadFile(log_path);
    EXPECT_EQ(client.Output().find("prediction miss on", walk), std::string::npos) << client.Output();
    std::string walk_windows = log.substr(walk_log);
    std::regex window(R"(ev=net\.window seconds=\S+ sent_pps=(\S+) .* pred_misses=(\d+) )");
    int windows = 0;
    for (std::sregex_iterator it(walk_windows.begin(), walk_windows.end(), window), end; it != end; ++it) {
        windows++;
        EXPECT_EQ((*it)[2].str(), "0") << it->str();
        EXPECT_GT(std::stod((*it)[1].str()), 0.0) << it->str();
    }
    EXPECT_GE(windows, 2) << log;

    std::string demo = ReadFile(sample + "/main/demos/t.dm2");
    ASSERT_GT(demo.size(), 9u);
    EXPECT_EQ(static_cast<unsigned char>(demo[4]), 14) << "the first record starts with the server data";
    EXPECT_EQ(demo.substr(demo.size() - 4), std::string(4, '\xff'));
    std::smatch bytes;
    ASSERT_TRUE(std::regex_search(log, bytes, std::regex(R"(ev=demo\.record file="?[^ "]*/demos/t\.dm2"? seconds=\S+ server_frames=\d+ bytes=(\d+) map="?maps/box\.bsp)")))
        << log;
    EXPECT_EQ(std::stoul(bytes[1].str()), demo.size());
    EXPECT_FALSE(std::filesystem::exists(sample + "/main/demos/t.dm2.tmp"));

    // Another client plays it: active for the walk, then the demo ends and so does the trace.
    dvxtest::LiveProcess viewer(program, sample,
                                {"+set", "cl_headless", "1", "+set", "clientport", "0", "+set", "cl_demowait", "0",
                                 "+set", "cl_lagtrace", "100000", "+demomap", "t.dm2"});
    ASSERT_TRUE(viewer.WaitFor("(demo ended)\n")) << viewer.Output();
    viewer.Type("quit");
    std::vector<std::string> rows = Lines(ReadFile(sample + "/main/dvlag_eng.csv"));
    ASSERT_GT(rows.size(), 100u);
    int active = 0;
    for (size_t i = 1; i < rows.size(); i++)
        if (rows[i].find(",1,4,") != std::string::npos) active++;
    EXPECT_GE(active, 100) << "frames that ran while the demo was active";
}

TEST(ClientLagTrace, FiftyFramesFillTheTraceAndWriteBothFiles)
{
    std::string sample = CopySample();
    dvxtest::LiveProcess client(dvxtest::BinDir() + "/drovack_dvx", sample,
                                {"+set", "cl_headless", "1", "+set", "clientport", "0"});
    client.Type("cl_lagtrace 0.5");   // below one frame: no trace
    // A line typed after the answer to the first runs in a later frame, so frames ran with 0.5.
    client.Type("echo half-frame-set");
    ASSERT_TRUE(client.WaitFor("\nhalf-frame-set")) << client.Output();
    client.Type("echo half-frame-seen");
    ASSERT_TRUE(client.WaitFor("\nhalf-frame-seen")) << client.Output();
    client.Type("cl_lagtrace 50");
    ASSERT_TRUE(client.WaitFor("DVLAG_ENG_DONE 50 frames, 0 events (buffer full)\n")) << client.Output();
    EXPECT_EQ(client.Output().find("dvlag: engine trace of up to "), client.Output().find("dvlag: engine trace of up to 50 frames\n"))
        << "the first trace is the one of 50 frames";
    client.Type("quit");

    std::vector<std::string> frames = Lines(ReadFile(sample + "/main/dvlag_eng.csv"));
    ASSERT_EQ(frames.size(), 51u);
    EXPECT_EQ(frames[0], kFramesHeader);
    // The first row has no earlier frame: its period, yaw change and origin change are 0.
    std::vector<std::string> cells;
    std::stringstream row(frames[1]);
    for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
    ASSERT_EQ(cells.size(), 52u);
    EXPECT_EQ(cells[0], "0");
    EXPECT_EQ(cells[3], "0.0000");
    EXPECT_EQ(cells[31], "0.0000");
    EXPECT_EQ(cells[35], "0.0000");
    std::vector<std::string> events = Lines(ReadFile(sample + "/main/dvlag_eng_events.csv"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], kEventsHeader);
}

}  // namespace
