// The join soak: the real dedicated server in deathmatch on the sample box map, and a crowd of
// protocol bots that join it in one burst through a lossy link (20 % loss both ways, 5 %
// duplicates, 5 % reordering, fixed seeds) and then play. Every minute it prints the bots
// signed on, the bots dropped, the bad delta bases and desyncs (records the bots could not
// decode) the bots met, the server's "overflowed" lines, its resident memory and its zone
// memory (its "z_stats" answer).
//
//   soak_join BIN_DIR [BOTS=128] [MINUTES=20]
//
// BIN_DIR holds drovack_dvx and rezud86_dvx.so, with the sample game in BIN_DIR/../sample/main.
// Exits 1 when any bot was dropped, lost its way or had not signed on by the end, 2 when the
// server could not be started.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/common.h"
#include "host/host.h"
#include "tests/support/protocol_bot.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kMoveMs = 50;
volatile sig_atomic_t interrupted = 0;   // ^C or a kill: the run ends early, the server with it

void Interrupt(int) { interrupted = 1; }
constexpr int kReportMs = 60000;

long long NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int FreePort()
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) n++;
    return n;
}

// The server's resident memory in KiB, from the kernel's status of the process.
long ResidentKiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// The last "z_stats" answer in the server's output: zone bytes and blocks, or -1 when none.
struct ZoneFigures {
    long long bytes = -1;
    long long blocks = -1;
};

ZoneFigures LastZoneStats(const std::string& output)
{
    ZoneFigures zone;
    size_t at = output.rfind(" blocks\n");
    if (at == std::string::npos) return zone;
    size_t line = output.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    long long bytes = 0, blocks = 0;
    if (std::sscanf(output.c_str() + line, "%lld bytes in %lld blocks", &bytes, &blocks) == 2) zone = {bytes, blocks};
    return zone;
}

struct Server {
    std::string dir;
    int port = 0;
    pid_t pid = -1;
    int input = -1;

    bool Start(const std::string& bin, int maxclients)
    {
        char pattern[] = "/tmp/dvx-soak-XXXXXX";
        if (!mkdtemp(pattern)) return false;
        dir = pattern;
        fs::copy(bin + "/../sample/main", dir + "/main", fs::copy_options::recursive);
        fs::copy_file(bin + "/drovack_dvx", dir + "/drovack_dvx");
        fs::copy_file(bin + "/rezud86_dvx.so", dir + "/rezud86_dvx.so");
        port = FreePort();
        std::vector<std::string> args = {"./drovack_dvx", "+set", "dedicated", "1", "+set", "port", std::to_string(port),
                                         "+set", "deathmatch", "1", "+set", "maxclients", std::to_string(maxclients),
                                         "+map", "box"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
        std::string out = dir + "/out.txt";
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::string old = fs::current_path();
        fs::current_path(dir);
        int failed = posix_spawn(&pid, "./drovack_dvx", &actions, nullptr, argv.data(), environ);
        fs::current_path(old);
        posix_spawn_file_actions_destroy(&actions);
        close(pipe_fds[0]);
        input = pipe_fds[1];
        return failed == 0;
    }

    std::string Output() const { return ReadText(dir + "/out.txt"); }

    void Command(const std::string& text) { (void)!write(input, text.data(), text.size()); }

    void Stop()
    {
        if (pid > 0) {
            (void)!write(input, "quit\n", 5);
            for (int i = 0; i < 300 && waitpid(pid, nullptr, WNOHANG) == 0; i++) usleep(100000);
            if (waitpid(pid, nullptr, WNOHANG) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
        if (input >= 0) close(input);
        // SOAK_KEEP keeps the server's folder and its out.txt (a sanitized server's report).
        if (std::getenv("SOAK_KEEP")) {
            std::printf("soak: the server's folder is kept: %s\n", dir.c_str());
            return;
        }
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s BIN_DIR [BOTS] [MINUTES]\n", argv[0]);
        return 2;
    }
    std::string bin = fs::absolute(argv[1]);
    int bots_wanted = argc > 2 ? std::atoi(argv[2]) : 128;
    double minutes = argc > 3 ? std::atof(argv[3]) : 20;

    // The bots run on this process's engine core, started in a folder of its own.
    char core_dir[] = "/tmp/dvx-soak-core-XXXXXX";
    if (!mkdtemp(core_dir) || chdir(core_dir) != 0) return 2;
    fs::create_directories("main");
    std::vector<std::string> core_args = {"soak_join", "+set", "basedir", ".", "+set", "dedicated", "0",
                                          "+set", "port", "0", "+set", "cl_headless", "1"};
    std::vector<char*> core_argv;
    for (auto& a : core_args) core_argv.push_back(a.data());
    Com_StartEngine(static_cast<int>(core_argv.size()), core_argv.data());

    signal(SIGINT, Interrupt);
    signal(SIGTERM, Interrupt);
    Server server;
    if (!server.Start(bin, bots_wanted)) {
        std::fprintf(stderr, "soak: the server did not start\n");
        return 2;
    }

    std::vector<std::unique_ptr<dvxbot::ProtocolBot>> bots;
    for (int i = 0; i < bots_wanted; i++) {
        char host[32];
        std::snprintf(host, sizeof host, "127.0.%d.%d", 1 + i / 250, 1 + i % 250);
        auto bot = std::make_unique<dvxbot::ProtocolBot>(dvxbot::BotOptions{.name = "soak" + std::to_string(i),
                                                                            .userinfo_extra = "\\skin\\male_thug/009 019 017",
                                                                            .local_host = host,
                                                                            .loss = 0.20,
                                                                            .seed = 5000u + static_cast<unsigned>(i),
                                                                            .send_loss = 0.20,
                                                                            .duplicate = 0.05,
                                                                            .reorder = 0.05});
        // The first bot waits out the server's start.
        int patience = i == 0 ? 90000 : dvxbot::ProtocolBot::kPatientMs;
        if (!bot->Connect(server.port, patience)) {
            std::fprintf(stderr, "soak: bot %d did not connect: %s\n%s", i, bot->Error().c_str(), server.Output().c_str());
            server.Stop();
            return 2;
        }
        bots.push_back(std::move(bot));
    }
    for (auto& bot : bots) bot->SendCommand("new");   // the burst
    std::printf("soak: %d bots joining at once, %.1f minutes\n", bots_wanted, minutes);
    std::printf("minute signed_on dropped bad_delta_bases desyncs overflowed server_rss_kib zone_kib zone_blocks\n");
    std::fflush(stdout);

    std::vector<long long> last_move(bots.size(), 0);
    long long start = NowMs();
    long long end = start + static_cast<long long>(minutes * 60000);
    long long next_report = start + kReportMs;
    int signed_on = 0, dropped = 0, bad = 0, desyncs = 0;
    size_t overflowed = 0;
    // The zone figures are asked for a little before each report, so that the server's console
    // has answered by then without the bots waiting on it.
    constexpr int kZoneLeadMs = 2000;
    long long next_zone_ask = next_report - kZoneLeadMs;
    bool last_zone_asked = false;
    auto report = [&](long long now) {
        signed_on = dropped = bad = desyncs = 0;
        for (auto& bot : bots) {
            signed_on += bot->FramesDecoded() > 0 && !bot->Disconnected();
            dropped += bot->Disconnected();
            bad += bot->BadDeltaBases();
            desyncs += bot->Failures();
        }
        std::string output = server.Output();
        overflowed = Count(output, " overflowed\n");
        ZoneFigures zone = LastZoneStats(output);
        std::printf("%6.1f %9d %7d %15d %8d %10zu %14ld %8lld %11lld\n", static_cast<double>(now - start) / 60000,
                    signed_on, dropped, bad, desyncs, overflowed, ResidentKiB(server.pid),
                    zone.bytes < 0 ? -1 : zone.bytes / 1024, zone.blocks);
        std::fflush(stdout);
    };
    for (;;) {
        long long now = NowMs();
        for (size_t i = 0; i < bots.size(); i++) {
            dvxbot::ProtocolBot& bot = *bots[i];
            if (bot.Disconnected()) continue;
            bot.Service();
            if (bot.FramesDecoded() == 0 || now - last_move[i] < kMoveMs) continue;
            movecmd_t cmd{};
            cmd.msec = kMoveMs;
            cmd.forwardmove = static_cast<int16_t>((now / 2000 + static_cast<long long>(i)) % 2 ? 200 : -200);
            cmd.angles[1] = static_cast<short>(now * 7 + static_cast<long long>(i) * 500);
            bot.SendMove(cmd);
            last_move[i] = now;
        }
        if (now >= end || interrupted) break;
        if (now >= next_zone_ask) {
            server.Command("z_stats\n");
            next_zone_ask += kReportMs;
        } else if (!last_zone_asked && now >= end - kZoneLeadMs) {
            server.Command("z_stats\n");
            last_zone_asked = true;
        }
        if (now >= next_report) {
            report(now);
            next_report += kReportMs;
        }
        usleep(1000);
    }
    report(NowMs());
    server.Stop();
    std::error_code ignored;
    fs::remove_all(core_dir, ignored);
    bool clean = signed_on == bots_wanted && dropped == 0 && bad == 0 && desyncs == 0 && overflowed == 0;
    std::printf("soak: %s\n", clean ? "every bot in, no drop, no bad delta base, no desync" : "FAILED");
    return clean ? 0 : 1;
}
