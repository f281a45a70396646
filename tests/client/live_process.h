// A running program whose standard input stays open: the test types console lines into it
// while it runs and waits for text in its output. Killed when destroyed.
#pragma once

#include <string>
#include <vector>

namespace dvxtest {

class LiveProcess {
public:
    LiveProcess(const std::string& program, const std::string& folder, const std::vector<std::string>& args);
    ~LiveProcess();
    LiveProcess(const LiveProcess&) = delete;
    LiveProcess& operator=(const LiveProcess&) = delete;

    void Type(const std::string& line);   // a line of console input (newline added)
    // Reads output until text appears after position from; false at the end or the time-out.
    bool WaitFor(const std::string& text, int timeout_seconds = 60, size_t from = 0);
    // Reads whatever output is waiting, without blocking.
    void Poll();
    const std::string& Output() const { return output_; }
    // Processor time (user and system) the running program has used so far, in seconds.
    double CpuSeconds() const;
    // Ends the program at once, as a crash or a pulled cable would.
    void Kill();
    // Sends the running program a signal; false when it has already ended.
    bool Signal(int number);
    // Reads output until the program ends and returns its exit code: -1 when a signal ended it
    // or it still runs at the deadline.
    int WaitForExit(int timeout_seconds = 60);

private:
    bool ReadSome(int timeout_ms);
    int pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    std::string output_;
};

}  // namespace dvxtest
