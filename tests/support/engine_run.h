// The one way integration tests run a real program (the engine, a tool, python): started in a
// folder with arguments and standard input, its output collected, its end awaited with a
// time-out.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace dvxtest {

// A started program. Standard input is a pipe that receives input and is then closed;
// standard output and standard error share one pipe. The program inherits every descriptor
// the test did not mark close-on-exec (a front end's among them). Killed when destroyed while
// it still runs.
class ProgramProcess {
public:
    ProgramProcess(const std::string& program, const std::string& folder, const std::vector<std::string>& args,
                   const std::string& input = "");
    ~ProgramProcess();
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    // Reads output until it holds text; false when the program ended or the time ran out first.
    bool WaitForOutput(const std::string& text, int timeout_seconds = 60);
    // Reads the output to its end and returns the exit code: -1 when the program did not exit
    // normally, or was killed after the time-out (the output then says so).
    int Wait(int timeout_seconds = 60);
    const std::string& Output() const { return output_; }

private:
    // Moves input and output until the deadline; false at the end of the output or the deadline.
    bool Pump(long long deadline_ms);
    int pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    std::string input_;
    size_t written_ = 0;
    std::string output_;
};

// The engine from the build's program folder.
class EngineProcess : public ProgramProcess {
public:
    EngineProcess(const std::string& folder, const std::vector<std::string>& args, const std::string& input = "");
};

struct run_result_t {
    int exit_code = -1;   // -1 when it did not exit normally (signal or time-out)
    std::string output;   // standard output and standard error, interleaved
};

// Runs program (a path, or a name looked up on PATH) in folder with args (without argument 0), feeding input to its
// standard input, and waits for its end. Kills it after timeout_seconds.
run_result_t RunProgram(const std::string& program, const std::string& folder, const std::vector<std::string>& args,
                        const std::string& input, int timeout_seconds = 60);

// The engine from the build's program folder.
run_result_t RunEngine(const std::string& folder, const std::vector<std::string>& args, const std::string& input,
                       int timeout_seconds = 60);

// Puts the engine into folder (a hard link, a copy where linking fails) so that its own
// folder, where it loads code from, is that one; returns its path there.
std::string PlaceEngine(const std::string& folder);
// Puts a program of the build's program folder into folder the same way, under name when one
// is given; returns its path there.
std::string PlaceProgram(const std::string& program, const std::string& folder, const std::string& name = "");

// A game folder "main" under folder holding pak0.pak with default.cfg (the sample aliases
// unless text is given).
void WriteSampleGame(const std::string& folder, const std::string& default_cfg = "");

// A UDP port for a test's game server, free on the loopback now together with the port ten
// below it. Taken below the kernel's range for automatic ports, so that the clients and bots
// of tests running beside it cannot be given it before the server binds it.
int FreeGamePort();
// Ports as FreeGamePort finds them for servers that start together: `count` of them (fewer
// when the range has no more), none within ten of another.
std::vector<int> FreeGamePorts(int count);

// Opens something on a game port: tries ports free a moment ago until open(port) holds (a
// program beside the test may take one first). Returns the port, or 0 when none would do.
template <typename F>
int OnFreePort(F open)
{
    for (int attempt = 0; attempt < 20; attempt++) {
        int port = FreeGamePort();
        if (port && open(port)) return port;
    }
    return 0;
}

// Polls done every 50 ms until it holds or the seconds have passed; the last answer counts.
template <typename F>
bool Eventually(F done, int seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

}  // namespace dvxtest
