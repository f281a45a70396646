/*
 * Runs a program with its standard input and output joined to pipes, so that a test can write
 * lines to it, collect what it prints and learn how it ended. Standard output and standard error
 * gather in one string, which ReadSome alone extends for the waiting methods. A process id or
 * descriptor of -1 means collected or closed; resetting the id after waitpid keeps a later signal
 * from reaching another process that was given the same number.
 */
#include "tests/client/live_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>

namespace dvxtest {

LiveProcess::LiveProcess(const std::string& program, const std::string& folder, const std::vector<std::string>& args)
{
    int in[2], out[2];
    // O_CLOEXEC closes these four ends in the started program, which keeps only the dup2 copies.
    // If it held in[1] itself, it would never see its input end.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        if (chdir(folder.c_str()) != 0) _exit(127);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // _exit skips the parent's exit handlers and stream buffers, which the forked copy would
        // otherwise run and flush a second time.
        _exit(127);
    }
    // While the parent held out[1] open, read could not report the end of the output.
    close(in[0]);
    close(out[1]);
    in_fd_ = in[1];
    out_fd_ = out[0];
    // Writing to a program that has ended then fails with an error, which Type handles, instead of
    // killing the test.
    signal(SIGPIPE, SIG_IGN);
}

LiveProcess::~LiveProcess()
{
    if (in_fd_ >= 0) close(in_fd_);
    if (pid_ > 0) {
        // Give it a moment to leave by itself (quit), then end it.
        for (int i = 0; i < 50; i++) {
            // 50 tries 20 ms apart give about one second after the input was closed.
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            usleep(20000);
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    if (out_fd_ >= 0) close(out_fd_);
}

double LiveProcess::CpuSeconds() const
{
    if (pid_ <= 0) return 0;
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may hold spaces: the fields are counted after its closing parenthesis.
    size_t at = text.rfind(')');
    if (at == std::string::npos) return 0;
    // Skips the parenthesis and the space, so the first field read is number 3. With 100 ticks a
    // second, 150 and 50 ticks give 2 seconds.
    std::istringstream fields(text.substr(at + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; i++)
        if (i >= 14) ticks += std::stod(field);   // utime and stime
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void LiveProcess::Kill()
{
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

bool LiveProcess::Signal(int number) { return pid_ > 0 && kill(pid_, number) == 0; }

int LiveProcess::WaitForExit(int timeout_seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    while (pid_ > 0) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // Takes in what the program printed just before it ended.
            Poll();
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        if (!ReadSome(50)) usleep(50000);   // output closed: the end is near
    }
    return -1;
}

void LiveProcess::Type(const std::string& line)
{
    std::string text = line + "\n";
    if (in_fd_ >= 0 && write(in_fd_, text.data(), text.size()) < 0) {
        close(in_fd_);
        in_fd_ = -1;
    }
}

bool LiveProcess::ReadSome(int timeout_ms)
{
    if (out_fd_ < 0) return false;
    pollfd p{out_fd_, POLLIN, 0};
    // True means that the output is still open, not that text arrived.
    if (poll(&p, 1, timeout_ms) <= 0) return true;
    char buf[4096];
    ssize_t n = read(out_fd_, buf, sizeof buf);
    if (n <= 0) {
        close(out_fd_);
        out_fd_ = -1;
        return false;
    }
    output_.append(buf, static_cast<size_t>(n));
    return true;
}

void LiveProcess::Poll()
{
    while (out_fd_ >= 0) {
        pollfd p{out_fd_, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) return;
        if (!ReadSome(0)) return;
    }
}

bool LiveProcess::WaitFor(const std::string& text, int timeout_seconds, size_t from)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    for (;;) {
        if (output_.find(text, from) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (!ReadSome(50)) return output_.find(text, from) != std::string::npos;
    }
}

}  // namespace dvxtest
