// Feeds arbitrary text to the console as server prints arrive: the first byte chooses the
// area, level and flags and the mask; the rest is split at a zero byte into the printed text
// and a player name for the mention test.
#include <cstdint>
#include <string>

#include "client/cl_local.h"
#include "client/console.h"
#include "client/keys.h"
#include "common/log.h"
#include "fuzz/fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started;
    if (!started) {
        Fuzz_StartCore();
        Log_Init();
        Key_Startup();
        Con_Startup();
        log_console_sink = nullptr;   // the fuzzer calls the sink itself
        started = true;
    }
    if (size < 1 || size > 16384) return 0;
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string name;
    if (size_t zero = rest.find('\0'); zero != std::string::npos) {
        name = rest.substr(zero + 1);
        rest.resize(zero);
        if (size_t again = name.find('\0'); again != std::string::npos) name.resize(again);
    }
    int area = data[0] % (LOG_AREA_COUNT + 1);
    int level = 1 + (data[0] >> 4) % 5;
    unsigned flags = (data[0] >> 2) & (LOG_FLAG_CHAT | LOG_FLAG_HIGHLIGHT | LOG_FLAG_EVENT | LOG_FLAG_OBITUARY);
    Con_LogSink(area, level, flags, rest.c_str(), 0);
    CL_LineMentionsName(rest.c_str(), name.c_str());
    if (data[0] & 0x80) {
        Con_AppendLine(rest.c_str(), 0x80, level, true, 1);
        Con_NotifyLinesShown(static_cast<int>(size));
    }
    return 0;
}
