// Feeds the client's download readers (classic, pushed and stream transfers) on a connected
// client whose request for a file is in flight: the first byte picks the protocol and whether
// a resume was announced, the rest is the server message. Files are written for real into a
// scratch folder of this process that every input leaves empty: a file an earlier input fetched
// would make the request find it present and leave every transfer unread.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "client/cl_download.h"
#include "fuzz/fuzz_client.h"

namespace {

constexpr const char* kScratchPrefix = "dvx-fuzz-download-";

// The fuzzer ends without running exit handlers, so each run removes the folders of runs whose
// process is gone.
void RemoveStaleScratch()
{
    std::error_code e;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp", e)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(kScratchPrefix, 0) != 0) continue;
        int pid = std::atoi(name.c_str() + std::strlen(kScratchPrefix));
        if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) std::filesystem::remove_all(entry.path(), e);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started;
    static std::string scratch;
    std::error_code ignored;
    if (!started) {
        started = true;
        RemoveStaleScratch();
        scratch = std::string("/tmp/") + kScratchPrefix + std::to_string(getpid());
        std::filesystem::remove_all(scratch, ignored);
        if (!std::filesystem::create_directory(scratch, ignored)) std::abort();
        Fuzz_StartCore();
        Cvar_FindOrCreate("basedir", scratch.c_str(), CVAR_WRITE_PROTECTED);
        Fuzz_QuietNetwork();
        Cvar_FindOrCreate("download_main", "1", 0);
        Fuzz_StartClient();
    }
    if (size < 1 || size > 65536) return 0;
    cls.state = CA_CONNECTED;
    cls.protocol = (data[0] & 1) ? PROTOCOL_DVX : PROTOCOL_LEGACY;
    cls.realtime = 77;
    cls.in_cpacket = 0;
    CL_ResetDownloads();
    std::strcpy(CL_ConfigString(29), (data[0] & 2) ? "121" : "100");
    CL_RequestFileIfMissing((data[0] & 4) ? "models/a.md2" : "maps/b.bsp");
    if (data[0] & 8) cl_download.push_count = -static_cast<int>(data[0] >> 4);

    MSG_ResetNetMessage();
    SZ_Clear(&net_message);
    SZ_Write(&net_message, data + 1, static_cast<int>(size - 1));
    MSG_BeginReading(&net_message);
    try {
        CL_ParseServerMessage(&net_message);
    } catch (const com_unwind_t&) {
    }
    // Every transfer has a table to ask from: the request builder walks it.
    char requests[256];
    CL_BuildDownloadRequests(requests, sizeof requests, 5000);
    CL_BuildDownloadRequests(requests, sizeof requests, 9000);
    CL_DownloadBarText(80);
    MSG_ResetNetMessage();
    SZ_Clear(&cls.netchan.message);
    Cbuf_ExecuteAll();
    CL_ResetDownloads();
    std::filesystem::remove_all(scratch, ignored);
    std::filesystem::create_directory(scratch, ignored);
    return 0;
}
