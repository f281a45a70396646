// Program entry of drovack_dvx: the command-line split, the features export, the common
// start-up and then the main loop for ever.
#include <string>
#include <vector>

#include "common/common.h"
#include "common/crash.h"
#include "shared/features.h"
#include "host/host.h"
#include "sys/sys.h"


int main(int argc, char** argv)
{
    Crash_Install();
    std::vector<std::string> args = Sys_SplitArgs(argc, argv);

    for (std::size_t i = 1; i < args.size(); i++) {
        if (args[i] != "--dump-features") continue;
        const char* path = nullptr;
        if (i + 1 < args.size() && args[i + 1][0] != '-') path = args[i + 1].c_str();
        return Features_DumpJson(path) == 0 ? 0 : 1;
    }

    Sys_SetArgs(args);
    std::vector<char*> vector;
    for (std::string& a : args) vector.push_back(a.data());
    vector.push_back(nullptr);

    Com_StartEngine(static_cast<int>(args.size()), vector.data());
    Host_RegisterLoopCvars();
    for (;;) Host_LoopIteration();
}
