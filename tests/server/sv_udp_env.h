// The real program as a dedicated server in a scratch folder with the sample game, and a UDP
// socket that talks to it from outside: connectionless texts out, answers back.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/engine_run.h"
#include "tests/support/paths.h"

extern char** environ;

namespace udptest {

// A UDP socket on 127.0.0.1 with its own port.
class Peer {
public:
    Peer()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~Peer() { close(fd_); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    int Port() const
    {
        sockaddr_in a{};
        socklen_t n = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        return ntohs(a.sin_port);
    }

    void SendRaw(int port, const std::string& bytes) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }

    // A connectionless text: four 0xFF bytes first.
    void Send(int port, const std::string& text) const { SendRaw(port, std::string(4, '\xff') + text); }

    // The next datagram within wait_ms, or nothing; with from_port, only one sent from that port.
    bool Receive(std::string& out, int wait_ms = 5000, int from_port = 0) const
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() < 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char buf[65536];
            sockaddr_in from{};
            socklen_t from_len = sizeof from;
            ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
            if (n < 0) return false;
            if (from_port && ntohs(from.sin_port) != from_port) continue;
            out.assign(buf, static_cast<std::size_t>(n));
            return true;
        }
    }

    // Passes over every datagram already waiting.
    void Drain() const
    {
        std::string stale;
        while (Receive(stale, 0)) {
        }
    }

    // The text of the next connectionless answer ("" when none came). A connected peer also
    // receives its sequenced frames; those are passed over, and so are answers whose kind is
    // not one of kinds (" "-separated; empty takes any).
    std::string Answer(int wait_ms = 5000, const std::string& kinds = "") const
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        std::string packet;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() < 0 || !Receive(packet, static_cast<int>(left.count()))) return "";
            if (packet.size() < 4 || packet.compare(0, 4, std::string(4, '\xff')) != 0) continue;
            std::string text = packet.substr(4);
            std::string kind = text.substr(0, text.find_first_of(" \n"));
            if (kinds.empty() || (" " + kinds + " ").find(" " + kind + " ") != std::string::npos) return text;
        }
    }

    // Asks the server and returns its answer to this question: what was still waiting is
    // passed over first, and an answer of another kind (late, to an earlier question) too.
    std::string Ask(int port, const std::string& text, int wait_ms = 5000) const
    {
        Drain();
        Send(port, text);
        return Answer(wait_ms, AnswerKinds(text));
    }

    // The kinds of answer a connectionless command gets ("" for a command not listed).
    static std::string AnswerKinds(const std::string& question)
    {
        static const std::pair<const char*, const char*> kinds[] = {
            {"ping", "ack"},
            {"status", "print"},
            {"info", "info print"},
            {"getchallenge", "challenge"},
            {"connect", "client_connect print"},
            {"rcon", "print"},
        };
        std::string verb = question.substr(0, question.find_first_of(" \n"));
        for (const auto& [command, answers] : kinds)
            if (verb == command) return answers;
        return "";
    }

private:
    int fd_ = -1;
};

using dvxtest::FreeGamePort;

// The program with a game module beside it, the sample game in its folder, run as a dedicated
// server until the object ends.
class Server {
public:
    // module: a path to the game module to install beside the program.
    Server(const std::string& module, const std::vector<std::string>& args) : module_(module), args_(args) { Start(); }

    ~Server() { Stop(); }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int Port() const { return port_; }
    const std::string& Dir() const { return dir_; }

    // Waits until the server answers a ping (it has spawned its map and opened its socket). A
    // program beside it may have taken the port between its choice and the server's bind: the
    // server then starts again on another.
    bool Ready()
    {
        Peer peer;   // its own socket: late answers to its pings never reach the test's peers
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kReadySeconds);
        for (int restarts = 0; std::chrono::steady_clock::now() < deadline;) {
            if (peer.Ask(port_, "ping", 200) == "ack") {
                if (Output().find("GameSpy: cannot use query port") == std::string::npos) return true;
            } else if (!Ended()) {
                continue;
            }
            bool port_taken = Output().find("Couldn't allocate dedicated server IP port") != std::string::npos ||
                              Output().find("GameSpy: cannot use query port") != std::string::npos;
            if (!port_taken || ++restarts > kRestarts) return false;
            Stop();
            Start();
        }
        return false;
    }

    // A line for the server console.
    void Command(const std::string& line) const
    {
        std::string text = line + "\n";
        (void)!write(stdin_, text.data(), text.size());
    }

    // Quits the program and waits for it; returns its output.
    std::string Stop()
    {
        if (pid_ > 0) Command("quit");
        if (stdin_ >= 0) close(stdin_);
        stdin_ = -1;
        if (pid_ > 0) {
            int status = 0;
            // A loaded machine may take a while to end a checked build's program.
            dvxtest::Eventually([&] { return waitpid(pid_, &status, WNOHANG) != 0; }, kQuitSeconds);
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
            pid_ = -1;
        }
        return Output();
    }

    std::string Output() const { return File("out.txt"); }

    std::string File(const std::string& name) const
    {
        std::ifstream in(dir_ + "/" + name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    static constexpr int kReadySeconds = 90;
    static constexpr int kQuitSeconds = 30;
    static constexpr int kRestarts = 5;

    // Installs the program, the module and the sample game in a fresh scratch folder and starts
    // the program there on a port free a moment ago.
    void Start()
    {
        namespace fs = std::filesystem;
        dir_ = dvxtest::ScratchDir();
        fs::copy(dvxtest::BinDir() + "/../sample/main", dir_ + "/main", fs::copy_options::recursive);
        fs::copy_file(dvxtest::BinDir() + "/drovack_dvx", dir_ + "/drovack_dvx");
        fs::copy_file(module_, dir_ + "/rezud86_dvx.so");
        port_ = FreeGamePort();

        std::vector<std::string> all = {"./drovack_dvx", "+set", "dedicated", "1", "+set", "port", std::to_string(port_)};
        all.insert(all.end(), args_.begin(), args_.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);

        int in[2];
        if (pipe(in) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        std::string out = dir_ + "/out.txt";
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::string old = fs::current_path();
        fs::current_path(dir_);
        posix_spawn(&pid_, "./drovack_dvx", &actions, nullptr, argv.data(), environ);
        fs::current_path(old);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        stdin_ = in[1];
    }

    // True once the program has ended (it is then reaped).
    bool Ended()
    {
        if (pid_ <= 0) return true;
        int status = 0;
        return waitpid(pid_, &status, WNOHANG) == pid_ && (pid_ = -1, true);
    }

    std::string module_;
    std::vector<std::string> args_;
    std::string dir_;
    int port_ = 0;
    pid_t pid_ = -1;
    int stdin_ = -1;
};

inline std::string RealModule() { return dvxtest::BinDir() + "/rezud86_dvx.so"; }
inline std::string TestModule(const std::string& name) { return dvxtest::BinDir() + "/testmods/" + name + "/rezud86_dvx.so"; }

}  // namespace udptest
