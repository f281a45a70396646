// Fuzzes command text as it arrives from a configuration file or a peer: the buffer, the
// line splitter, macros, aliases, "set", "echo" and "wait".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/common.h"
#include "common/files.h"
#include "fuzz/fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started;
    if (!started) {
        Fuzz_StartCore();
        // "set game" switches folders: the file system runs on an empty base folder of its
        // own, and the commands that write files are left out.
        char base[] = "/tmp/dvx_cmd_fuzz.XXXXXX";
        if (!mkdtemp(base)) std::abort();
        Cvar_FindOrCreate("basedir", base, CVAR_WRITE_PROTECTED);
        FS_Startup();
        Cmd_RemoveCommand("patch_snapshot");
        Cmd_RemoveCommand("patch_create");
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
