// A dedicated server on the sample map and a headless client in separate processes. A relay
// between them passes every packet on and reads the client's moves and the player's origin in
// the server's frames, so the test sees a held forward move the player on the server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/client/live_process.h"
#include "tests/support/engine_run.h"
#include "tests/support/paths.h"
#include "tools/lib/bsp_writer.h"
#include "tools/lib/pak_writer.h"

namespace {

int Le32(const uint8_t* p) { return static_cast<int>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24)); }
int Le16(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

class Relay {
public:
    Relay(int server_port, bool wide) : wide_(wide)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        server_.sin_family = AF_INET;
        server_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server_.sin_port = htons(static_cast<uint16_t>(server_port));
        thread_ = std::thread([this] { Run(); });
    }
    ~Relay()
    {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    int Port() const { return port_; }
    int Moves() const { return moves_; }
    int MaxForward() const { return max_forward_; }
    int Protocol() const { return protocol_; }
    // The last origin the server sent (eighths), and whether one came.
    bool Origin(int out[3])
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::memcpy(out, origin_, sizeof origin_);
        return have_origin_;
    }

private:
    void Run()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            uint8_t buf[70000];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) continue;
            bool from_server = from.sin_port == server_.sin_port;
            if (from_server) {
                if (have_client_) {
                    // Server data opens its reliable packet: note the protocol it names.
                    if (n > 13 && (buf[3] & 0x80) && !(buf[3] & 0x40) && buf[8] == 14) protocol_ = Le32(buf + 9);
                    ReadFrame(buf, static_cast<size_t>(n));
                    sendto(fd_, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&client_), sizeof client_);
                }
            } else {
                client_ = from;
                have_client_ = true;
                // An unreliable sequenced packet that opens with clmsg_move.
                if (n > 10 && !(buf[0] == 0xFF && buf[1] == 0xFF && buf[2] == 0xFF && buf[3] == 0xFF) &&
                    !(buf[3] & 0xC0) && buf[10] == 2) {
                    moves_++;
                    ReadMove(buf, static_cast<size_t>(n));
                }
                sendto(fd_, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&server_), sizeof server_);
            }
        }
    }

    // The oldest of the three commands of a move message is a delta from zero: its forward move.
    void ReadMove(const uint8_t* b, size_t n)
    {
        size_t at = 10 + 1 + 1 + 4;
        if (at >= n) return;
        int bits = b[at++];
        for (int i = 0; i < 3; i++)
            if (bits & (1 << i)) at += 2;
        if (!(bits & 8) || at + 2 > n) return;
        int forward = Le16(b + at);
        if (forward > max_forward_) max_forward_ = forward;
    }

    // An unreliable, unfragmented packet that is a frame: the player's origin when it changed.
    void ReadFrame(const uint8_t* b, size_t n)
    {
        if (n < 8 + 12 || (b[3] & 0xC0) || (b[0] == 0xFF && b[1] == 0xFF && b[2] == 0xFF && b[3] == 0xFF)) return;
        size_t at = 8;
        if (b[at] != 22) return;
        at += 1 + 4 + 4 + 1;
        if (at >= n) return;
        at += 1 + b[at];
        if (at + 3 > n || b[at] != 19) return;
        int bits = b[at + 1] | (b[at + 2] << 8);
        at += 3;
        if (bits & 1) at++;
        std::lock_guard<std::mutex> lock(mutex_);
        have_origin_ = true;   // an unchanged origin is the last one sent (zero at first)
        if (!(bits & 2)) return;
        int origin[3];
        size_t width = wide_ ? 4 : 2;
        if (at + 3 * width > n) return;
        for (int i = 0; i < 3; i++) origin[i] = wide_ ? Le32(b + at + 4 * i) : Le16(b + at + 2 * i);
        std::memcpy(origin_, origin, sizeof origin_);
    }

    int fd_ = -1;
    int port_ = 0;
    bool wide_;
    sockaddr_in server_{};
    sockaddr_in client_{};
    bool have_client_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> moves_{0};
    std::atomic<int> max_forward_{0};
    std::atomic<int> protocol_{0};
    std::mutex mutex_;
    int origin_[3] = {};
    bool have_origin_ = false;
    std::thread thread_;
};

using dvxtest::ReadFile;

struct case_t {
    const char* name;
    bool extended;   // both sides offer protocol 33
    bool compress;
};

void PrintTo(const case_t& c, std::ostream* os) { *os << c.name; }

class TwoProcesses : public testing::TestWithParam<case_t> {};

TEST_P(TwoProcesses, ClientBecomesActiveMovesForwardAndDisconnects)
{
    const case_t& c = GetParam();
    // A copy of the build's sample game, so that what the programs write stays here; the
    // programs run from the build's program folder, where the game module is.
    std::string sample = dvxtest::ScratchDir();
    std::filesystem::copy(dvxtest::BinDir() + "/../sample", sample, std::filesystem::copy_options::recursive);
    std::string program = dvxtest::BinDir() + "/drovack_dvx";

    int server_port = dvxtest::FreeGamePort();
    std::vector<std::string> server_args = {"+set", "dedicated", "1", "+set", "port", std::to_string(server_port),
                                            "+set", "log_file", "server.log", "+set", "log_level", "debug",
                                            "+set", "log_flush", "1"};
    if (c.extended)
        server_args.insert(server_args.end(), {"+set", "dv_extlimits_game", "1", "+set", "sv_dvx_force", "1"});
    server_args.insert(server_args.end(), {"+map", "box"});
    dvxtest::LiveProcess server(program, sample, server_args);
    Relay relay(server_port, c.extended);

    std::vector<std::string> client_args = {"+set", "cl_headless", "1", "+set", "clientport", "0", "+set",
                                            "net_compress", c.compress ? "1" : "0"};
    if (c.extended) client_args.insert(client_args.end(), {"+set", "dv_extlimits_game", "1"});
    client_args.insert(client_args.end(), {"+connect", "127.0.0.1:" + std::to_string(relay.Port())});
    dvxtest::LiveProcess client(program, sample, client_args);

    std::string address = "127.0.0.1:" + std::to_string(relay.Port());
    ASSERT_TRUE(client.WaitFor("Connecting to " + address + "...\n")) << client.Output();
    ASSERT_TRUE(client.WaitFor("client.connect server=" + address + " address=" + address + " loopback=0"))
        << client.Output();
    std::string server_log = sample + "/main/server.log";
    EXPECT_TRUE(dvxtest::Eventually([&] { return ReadFile(server_log).find("Begin() from unnamed") != std::string::npos; }, 60))
        << ReadFile(server_log);
    // Active: the client sends moves and the server sends frames with the player state.
    EXPECT_EQ(relay.Protocol(), c.extended ? 33 : 32);
    EXPECT_EQ(relay.Protocol(), c.extended ? 33 : 32);
    int origin[3];
    ASSERT_TRUE(dvxtest::Eventually([&] { return relay.Moves() > 10 && relay.Origin(origin); }, 60)) << client.Output();

    // Held forward: the moves carry the forward speed, and the server takes them (a bad
    // checksum would be in its log).
    EXPECT_EQ(relay.MaxForward(), 0);
    // Let the player land first: the frames' origin settles.
    int settled[3] = {0, 0, 0};
    dvxtest::Eventually(
        [&] {
            int now[3];
            relay.Origin(now);
            bool same = std::memcmp(now, settled, sizeof now) == 0;
            std::memcpy(settled, now, sizeof now);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return same;
        },
        60);
    client.Type("+forward");
    // The sample runs forward (cl_run 1): 400 units a second.
    EXPECT_TRUE(dvxtest::Eventually([&] { return relay.MaxForward() == 400; }, 60)) << relay.MaxForward();
    // The player moves on the server: its origin in the frames leaves the settled one.
    EXPECT_TRUE(dvxtest::Eventually(
        [&] {
            int now[3];
            relay.Origin(now);
            double dx = now[0] - settled[0], dy = now[1] - settled[1];
            return dx * dx + dy * dy > 32.0 * 8 * 32.0 * 8;
        },
        10))
        << client.Output();
    client.Type("-forward");

    size_t mark = client.Output().size();
    client.Type("disconnect");
    EXPECT_TRUE(client.WaitFor("client.disconnect reason=user server=" + address + " map=maps/box.bsp", 60, mark))
        << client.Output();
    client.Type("quit");
    std::string log = ReadFile(server_log);
    EXPECT_EQ(log.find("Failed command checksum"), std::string::npos) << log;
    EXPECT_EQ(log.find("commandMsec underflow"), std::string::npos) << log;
    server.Type("quit");
}

INSTANTIATE_TEST_SUITE_P(Protocols, TwoProcesses,
                         testing::Values(case_t{"legacy", false, false}, case_t{"extended", true, false},
                                         case_t{"compressed", false, true}),
                         [](const testing::TestParamInfo<case_t>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

size_t CountOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

TEST(ListenServer, LocalClientConnectsAsLocalhostAndComesBackAfterAMapChange)
{
    std::string sample = dvxtest::ScratchDir();
    std::filesystem::copy(dvxtest::BinDir() + "/../sample", sample, std::filesystem::copy_options::recursive);
    std::string log_path = sample + "/main/client.log";
    dvxtest::LiveProcess client(dvxtest::BinDir() + "/drovack_dvx", sample,
                                {"+set", "cl_headless", "1", "+set", "clientport", "0", "+set", "log_file",
                                 "client.log", "+set", "log_level", "debug", "+set", "log_flush", "1", "+map", "box"});
    ASSERT_TRUE(dvxtest::Eventually([&] { return CountOf(ReadFile(log_path), "Begin() from") == 1; }, 60))
        << ReadFile(log_path) << client.Output();
    std::string log = ReadFile(log_path);
    EXPECT_NE(log.find("ev=client.connect server=localhost address=loopback loopback=1 attempts=1"),
              std::string::npos)
        << log;

    client.Type("map box");
    EXPECT_TRUE(dvxtest::Eventually([&] { return CountOf(ReadFile(log_path), "Begin() from") == 2; }, 60))
        << ReadFile(log_path) << client.Output();
    // Frames arrive again: the parser traces them.
    size_t mark = client.Output().size();
    client.Type("cl_shownet 3");
    EXPECT_TRUE(client.WaitFor(":svc_frame", 60, mark)) << client.Output();
    EXPECT_TRUE(client.WaitFor(":svc_packetentities", 60, mark)) << client.Output();
    client.Type("quit");
}

}  // namespace

namespace {
// Moves a second over a measured stretch of wall time.
double MovesPerSecond(const Relay& relay, double seconds)
{
    int before = relay.Moves();
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return (relay.Moves() - before) / elapsed;
}

// The screen runs at r_maxfps (120), moves at their own rate: cl_maxfps (90, then 20) while
// the player moves, the idle interval (60 ms below 11 server frames a second) plus one per server frame
// while idle. A loaded machine only lowers the rates, so the upper bounds hold anywhere.
TEST(AsynchronousMoves, MovesFollowTheirRateNotTheScreen)
{
    std::string sample = dvxtest::ScratchDir();
    std::filesystem::copy(dvxtest::BinDir() + "/../sample", sample, std::filesystem::copy_options::recursive);
    std::string program = dvxtest::BinDir() + "/drovack_dvx";
    int server_port = dvxtest::FreeGamePort();
    dvxtest::LiveProcess server(program, sample,
                                {"+set", "dedicated", "1", "+set", "port", std::to_string(server_port), "+map", "box"});
    Relay relay(server_port, false);
    dvxtest::LiveProcess client(program, sample,
                                {"+set", "cl_headless", "1", "+set", "clientport", "0", "+connect",
                                 "127.0.0.1:" + std::to_string(relay.Port())});
    ASSERT_TRUE(dvxtest::Eventually([&] { return relay.Moves() > 10; }, 60)) << client.Output();

    double idle = MovesPerSecond(relay, 2.0);
    EXPECT_GT(idle, 2.0);
    EXPECT_LT(idle, 40.0) << "moves a second";   // at most about 1000 / 60 + 10, though cl_maxfps is 90

    client.Type("set cl_maxfps 20");
    client.Type("+forward");
    ASSERT_TRUE(dvxtest::Eventually([&] { return relay.MaxForward() > 0; }, 60)) << client.Output();
    double moving = MovesPerSecond(relay, 2.0);
    EXPECT_GT(moving, 2.0);
    EXPECT_LT(moving, 30.0) << "moves a second";   // cl_maxfps 20
    client.Type("-forward");

    // Without the asynchronous mode a move goes out with every full frame, at cl_maxfps.
    client.Type("set cl_async 0");
    client.Type("set cl_maxfps 60");
    double classic = MovesPerSecond(relay, 2.0);
    EXPECT_GT(classic, 2.0);
    EXPECT_LT(classic, 75.0);
    client.Type("quit");
    server.Type("quit");
}

// A headless client has nothing to show: it sleeps through its waits instead of spinning
// toward each frame's deadline.
TEST(HeadlessClient, IdleClientUsesLittleProcessorTime)
{
    std::string dir = dvxtest::ScratchDir();
    dvxtest::WriteSampleGame(dir);
    dvxtest::LiveProcess client(dvxtest::BinDir() + "/drovack_dvx", dir,
                                {"+set", "cl_headless", "1", "+set", "clientport", "0"});
    client.Type("echo started");
    ASSERT_TRUE(client.WaitFor("started")) << client.Output();
    double cpu_before = client.CpuSeconds();
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    double cpu = client.CpuSeconds() - cpu_before;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(cpu / wall, 0.1) << cpu << " s of processor time in " << wall << " s";
    client.Type("quit");
}
}  // namespace

namespace {

// The server plays the sample box room; the client's own copy of the map differs, so its
// "precache", a server's line, drops it. What the user queues afterwards is the user's again:
// a configuration file executed from the console quits the program, and the client's filter of
// server commands never sees it.
TEST(DropInAServersLine, AConfigurationFileQuitsAfterwards)
{
    const std::string program = dvxtest::BinDir() + "/drovack_dvx";
    const std::string server_dir = dvxtest::ScratchDir("server");
    const std::string client_dir = dvxtest::ScratchDir("client");
    for (const std::string& dir : {server_dir, client_dir})
        std::filesystem::copy(dvxtest::BinDir() + "/../sample", dir, std::filesystem::copy_options::recursive);
    bsp_scene_t other = Tool_BoxRoomScene();
    other.entities.push_back({{"classname", "info_null"}, {"origin", "0 0 32"}});
    const std::vector<uint8_t> map = Tool_BuildBsp(other);
    ASSERT_FALSE(map.empty());
    ASSERT_TRUE(Tool_WritePak(client_dir + "/main/pak1.pak", {{"maps/box.bsp", std::string(map.begin(), map.end())}}));
    std::ofstream(client_dir + "/main/leave.cfg") << "echo leaving\nquit\n";

    const int port = dvxtest::FreeGamePort();
    ASSERT_NE(port, 0);
    dvxtest::LiveProcess server(program, server_dir,
                                {"+set", "dedicated", "1", "+set", "port", std::to_string(port), "+set",
                                 "allow_download", "0", "+map", "box"});
    ASSERT_TRUE(server.WaitFor("==== InitGame ====")) << server.Output();
    dvxtest::LiveProcess client(program, client_dir,
                                {"+set", "cl_headless", "1", "+set", "clientport", "0", "+set", "cl_redownload", "0",
                                 "+connect", "127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(client.WaitFor("Local map version differs from server")) << client.Output();
    client.Type("exec leave.cfg");
    EXPECT_EQ(client.WaitForExit(60), 0) << client.Output();
    EXPECT_NE(client.Output().find("leaving"), std::string::npos) << client.Output();
    EXPECT_EQ(client.Output().find("ignored"), std::string::npos) << client.Output();
    server.Type("quit");
}

}  // namespace
