// Runs programs for integration tests: a pipe for standard input, one for the output, a
// bounded wait.
#include "tests/support/engine_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "tests/support/paths.h"
#include "tools/lib/pak_writer.h"

namespace dvxtest {

run_result_t RunProgram(const std::string& program, const std::string& folder, const std::vector<std::string>& args,
                        const std::string& input, int timeout_seconds)
{
    run_result_t result;
    int in_pipe[2];
    int out_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) return result;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(out_pipe[1], 2);
        close(in_pipe[0]);
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(out_pipe[1]);
        if (chdir(folder.c_str()) != 0) _exit(127);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    while (written < input.size()) {
        ssize_t n = write(in_pipe[1], input.data() + written, input.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    close(in_pipe[1]);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    char chunk[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            result.output += "\n[killed after time-out]\n";
            break;
        }
        pollfd p{out_pipe[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        ssize_t n = read(out_pipe[0], chunk, sizeof chunk);
        if (n <= 0) break;
        result.output.append(chunk, static_cast<std::size_t>(n));
    }
    close(out_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    return result;
}

run_result_t RunEngine(const std::string& folder, const std::vector<std::string>& args, const std::string& input,
                       int timeout_seconds)
{
    return RunProgram(BinDir() + "/drovack_dvx", folder, args, input, timeout_seconds);
}

void WriteSampleGame(const std::string& folder, const std::string& default_cfg)
{
    std::string cfg = default_cfg.empty() ? "alias dedicated_start \"echo dedicated_start ran\"\n"
                                            "alias d1 \"echo d1 ran\"\n"
                                          : default_cfg;
    std::filesystem::create_directories(folder + "/main");
    Tool_WritePak(folder + "/main/pak0.pak", {{"default.cfg", cfg}});
}

}  // namespace dvxtest
