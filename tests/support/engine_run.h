// Starts the real drovack_dvx in a folder with arguments and standard input, and collects
// what it prints and how it ends.
#pragma once

#include <string>
#include <vector>

namespace dvxtest {

struct run_result_t {
    int exit_code = -1;   // -1 when it did not exit normally (signal or time-out)
    std::string output;   // standard output and standard error, interleaved
};

// Runs program (a path) in folder with args (without argument 0), feeding input to its
// standard input and then closing it. Kills it after timeout_seconds.
run_result_t RunProgram(const std::string& program, const std::string& folder, const std::vector<std::string>& args,
                        const std::string& input, int timeout_seconds = 60);

// The engine from the build's program folder.
run_result_t RunEngine(const std::string& folder, const std::vector<std::string>& args, const std::string& input,
                       int timeout_seconds = 60);

// A game folder "main" under folder holding pak0.pak with default.cfg (the sample aliases
// unless text is given).
void WriteSampleGame(const std::string& folder, const std::string& default_cfg = "");

}  // namespace dvxtest
