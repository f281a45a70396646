// Runs programs for integration tests: a pipe for standard input, one for the output, a
// bounded wait.
#include "tests/support/engine_run.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "tests/support/paths.h"
#include "tools/lib/pic_writer.h"
#include "tools/lib/pak_writer.h"

namespace dvxtest {

namespace {

// Starts a child process over two pipes and drives it from a single thread. The constructor forks
// and keeps the parent's pipe ends; Pump then feeds input and collects output until a deadline,
// and both WaitForOutput and Wait are loops around it. A descriptor or process id of -1 means
// closed or already reaped, which the later steps and the destructor rely on. The helpers below
// place programs, write a sample game and pick free UDP ports.
long long NowMs()
{
    // The steady clock keeps deadlines right when the system time is changed.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Resetting to -1 makes a second call harmless and tells Pump that this side is finished.
void CloseFd(int& fd)
{
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

ProgramProcess::ProgramProcess(const std::string& program, const std::string& folder,
                               const std::vector<std::string>& args, const std::string& input)
    : input_(input)
{
    // Both pipes close on exec; the child's copies on 0, 1 and 2 do not.
    int in_pipe[2];
    int out_pipe[2];
    // On an early return pid_ stays -1, so Wait reports -1 and the destructor has no process to
    // kill.
    if (pipe2(in_pipe, O_CLOEXEC) != 0) return;
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        close(in_pipe[0]);
        close(in_pipe[1]);
        return;
    }
    // The pointers borrow from program and args, which outlive the exec; execvp needs the closing
    // null.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // With the signal ignored, such a write fails with an error that Pump handles, instead of
    // ending the test.
    signal(SIGPIPE, SIG_IGN);   // a program that ends without reading its input
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(out_pipe[1], 2);
        // _exit skips the exit handlers and destructors copied from the test process. A program
        // that cannot be started shows up as exit code 127.
        if (chdir(folder.c_str()) != 0) _exit(127);
        execvp(program.c_str(), argv.data());   // a bare name is looked up on PATH
        _exit(127);
    }
    // The parent must drop its copy of the output's write end, or reading would never reach the
    // end of the output.
    close(in_pipe[0]);
    close(out_pipe[1]);
    in_fd_ = in_pipe[1];
    out_fd_ = out_pipe[0];
    if (pid_ < 0) {
        CloseFd(in_fd_);
        CloseFd(out_fd_);
        return;
    }
    // A blocking write of a large input could stall while the program itself waits for its output
    // to be read.
    fcntl(in_fd_, F_SETFL, O_NONBLOCK);
    // Closing at once lets the program see the end of its input.
    if (input_.empty()) CloseFd(in_fd_);
}

ProgramProcess::~ProgramProcess()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    CloseFd(in_fd_);
    CloseFd(out_fd_);
}

// Returns true after one chunk of output, so that callers can look at the text in between; rounds
// that only move input keep looping.
bool ProgramProcess::Pump(long long deadline_ms)
{
    while (out_fd_ >= 0) {
        const long long left = deadline_ms - NowMs();
        if (left <= 0) return false;
        pollfd p[2] = {{out_fd_, POLLIN, 0}, {in_fd_, POLLOUT, 0}};
        // Once the input is closed, only the output entry is polled. An interrupted poll goes
        // round again with the remaining time worked out afresh.
        const int ready = poll(p, in_fd_ >= 0 ? 2 : 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        if (in_fd_ >= 0 && p[1].revents) {
            const ssize_t n = write(in_fd_, input_.data() + written_, input_.size() - written_);
            if (n > 0) written_ += static_cast<size_t>(n);
            // A full pipe keeps written_ where it is, and the next round resumes from there.
            if (n < 0 && errno != EAGAIN) written_ = input_.size();   // the program closed its input
            if (written_ == input_.size()) CloseFd(in_fd_);
        }
        if (p[0].revents) {
            char chunk[4096];
            const ssize_t n = read(out_fd_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // The closed descriptor is how Wait tells the end of the output from a time-out.
                CloseFd(out_fd_);
                return false;
            }
            output_.append(chunk, static_cast<size_t>(n));
            return true;
        }
    }
    return false;
}

bool ProgramProcess::WaitForOutput(const std::string& text, int timeout_seconds)
{
    const long long deadline = NowMs() + timeout_seconds * 1000LL;
    // Output collected by earlier calls is searched first, so text that has already arrived
    // matches without waiting.
    while (output_.find(text) == std::string::npos)
        if (!Pump(deadline)) return false;
    return true;
}

int ProgramProcess::Wait(int timeout_seconds)
{
    const long long deadline = NowMs() + timeout_seconds * 1000LL;
    while (Pump(deadline)) {}
    // Covers a failed start and a second call to Wait.
    if (pid_ <= 0) return -1;
    if (out_fd_ >= 0) {   // still running at the deadline
        kill(pid_, SIGKILL);
        output_ += "\n[killed after time-out]\n";
    }
    int status = 0;
    const pid_t ended = waitpid(pid_, &status, 0);
    // The process is reaped and its id may be reused, so the destructor must not signal it.
    pid_ = -1;
    CloseFd(in_fd_);
    CloseFd(out_fd_);
    return ended > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

EngineProcess::EngineProcess(const std::string& folder, const std::vector<std::string>& args, const std::string& input)
    : ProgramProcess(BinDir() + "/drovack_dvx", folder, args, input)
{
}

run_result_t RunProgram(const std::string& program, const std::string& folder, const std::vector<std::string>& args,
                        const std::string& input, int timeout_seconds)
{
    ProgramProcess process(program, folder, args, input);
    run_result_t result;
    result.exit_code = process.Wait(timeout_seconds);
    result.output = process.Output();
    return result;
}

run_result_t RunEngine(const std::string& folder, const std::vector<std::string>& args, const std::string& input,
                       int timeout_seconds)
{
    return RunProgram(BinDir() + "/drovack_dvx", folder, args, input, timeout_seconds);
}

std::string PlaceProgram(const std::string& program, const std::string& folder, const std::string& name)
{
    const std::string placed = folder + "/" + (name.empty() ? program : name);
    std::error_code ec;
    std::filesystem::create_hard_link(BinDir() + "/" + program, placed, ec);
    // Linking fails across file systems, for example. This copy throws on failure, so no path is
    // returned for a program that was not placed.
    if (ec) std::filesystem::copy_file(BinDir() + "/" + program, placed);
    return placed;
}

std::string PlaceEngine(const std::string& folder) { return PlaceProgram("drovack_dvx", folder); }

void WriteSampleGame(const std::string& folder, const std::string& default_cfg)
{
    std::string cfg = default_cfg.empty() ? "alias dedicated_start \"echo dedicated_start ran\"\n"
                                            "alias d1 \"echo d1 ran\"\n"
                                          : default_cfg;
    std::filesystem::create_directories(folder + "/main");
    // The renderer needs the palette, the console font and its background at start.
    std::vector<pak_file_t> files = {{"default.cfg", cfg}};
    for (pak_file_t& pic : Tool_SamplePictureFiles()) files.push_back(std::move(pic));
    Tool_WritePak(folder + "/main/pak0.pak", files);
}

bool UdpPortFree(int port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // Closing the socket releases the port again, so the answer holds only for this moment.
    bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return free;
}

int FreeGamePort()
{
    const std::vector<int> ports = FreeGamePorts(1);
    return ports.empty() ? 0 : ports[0];
}

std::vector<int> FreeGamePorts(int count)
{
    // 20000..30999: below the automatic range (32768 up) and the engine's own defaults (31xxx).
    constexpr int kFirst = 20000, kCount = 11000;
    // Starting from the process id spreads tests that run side by side. Id 100 gives 791900, which
    // is 10900 modulo 11000, so port 30900 is tried first and 25629 next.
    unsigned start = static_cast<unsigned>(getpid()) * 7919u;
    std::vector<int> ports;
    // The limit ends the search in a crowded range: 220 attempts for one port.
    for (unsigned attempt = 0; attempt < 200u + 20u * static_cast<unsigned>(count) && static_cast<int>(ports.size()) < count;
         attempt++) {
        int port = kFirst + static_cast<int>((start + attempt * 104729u) % kCount);
        bool apart = true;
        // Each server also needs the port ten below its own, so two ports exactly ten apart would
        // collide.
        for (int p : ports) apart = apart && std::abs(p - port) > 10;
        if (apart && UdpPortFree(port) && UdpPortFree(port - 10)) ports.push_back(port);
    }
    return ports;
}

}  // namespace dvxtest
