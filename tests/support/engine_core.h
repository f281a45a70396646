// A fresh engine core for unit tests (zone, command buffer, cvars) and capture of everything
// the engine prints, through the remote-console redirect.
#pragma once

#include <string>

namespace dvxtest {

// Shuts down what an earlier test started, then starts the zone, the command buffer with its
// commands and the cvar commands.
void StartCore();

// Collects every print while alive.
class PrintCapture {
public:
    PrintCapture();
    ~PrintCapture();
    PrintCapture(const PrintCapture&) = delete;
    PrintCapture& operator=(const PrintCapture&) = delete;
    // Everything printed so far (flushes the redirect buffer first).
    std::string Text();
    void Clear();

private:
    char buffer_[4096];
};

// Runs text through the command buffer now and returns what it printed.
std::string RunCommands(const std::string& text);

// The newest log record from index since on whose text starts with prefix, or "".
std::string LastEvent(const std::string& prefix, unsigned since);
// The value of " key=" in an event's text, or "<missing>".
std::string Field(const std::string& event, const std::string& key);

}  // namespace dvxtest
