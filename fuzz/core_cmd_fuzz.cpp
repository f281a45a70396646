// Fuzzes command text as it arrives from a configuration file or a peer: the buffer, the
// line splitter, macros, aliases, "set", "echo" and "wait".
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started;
    if (!started) {
        Z_Startup();
        Cbuf_Startup();
        Cvar_RegisterCommands();
        started = true;
    }
    if (size == 0) return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    cmd_origin_t origin = (data[0] & 1) ? cmd_origin_t::peer : cmd_origin_t::local;
    Cbuf_AddTextFrom(text.c_str(), origin);
    // "wait" leaves text for later passes; a bounded number of passes empties the buffer.
    for (int pass = 0; pass < 64 && Cbuf_Pending(); pass++) Cbuf_ExecuteAll();
    return 0;
}
