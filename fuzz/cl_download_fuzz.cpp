// Feeds the client's download readers (classic, pushed and stream transfers) on a connected
// client whose request for a file is in flight: the first byte picks the protocol and whether
// a resume was announced, the rest is the server message. Files are written for real into a
// private scratch folder that is emptied before every input: a file an earlier input fetched
// would make the request find it present and leave every transfer unread.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "client/cl_download.h"
#include "fuzz/fuzz_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started;
    static std::string scratch;
    std::error_code ignored;
    if (!started) {
        started = true;
        char dir[] = "/tmp/dvx-fuzz-download-XXXXXX";
        if (!mkdtemp(dir)) std::abort();
        scratch = dir;
        std::atexit([] {
            std::error_code e;
            std::filesystem::remove_all(scratch, e);
        });
        Fuzz_StartCore();
        Cvar_FindOrCreate("basedir", dir, CVAR_WRITE_PROTECTED);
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
    std::filesystem::remove_all(scratch + "/main", ignored);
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
    return 0;
}
