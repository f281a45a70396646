// Fuzzes command text as it arrives from a configuration file or a peer: the buffer, the
// line splitter, macros, aliases, "set", "echo" and "wait".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/common.h"
#include "common/files.h"
#include "fuzz/fuzz_engine.h"

namespace {
// "set game" switches folders: the file system runs on an empty base folder of its own.
char base[] = "/tmp/dvx_cmd_fuzz.XXXXXX";

// The commands, cvars and file system every input starts from; the commands that write files
// are left out.
void StartCommands()
{
    Cbuf_Startup();
    Cvar_RegisterCommands();
    Cvar_FindOrCreate("basedir", base, CVAR_WRITE_PROTECTED);
    FS_Startup();
    Cmd_RemoveCommand("patch_snapshot");
    Cmd_RemoveCommand("patch_create");
}

// What an input made (aliases, cvars, a game folder, text left waiting) goes before the next
// one: each input runs alone, and the lists the lookups walk never grow from one to the next.
void StopCommands()
{
    Com_ShutdownCore();
    Cmd_SplitLine(nullptr, false);   // the last line's arguments
    // With every owner gone the zone is empty: a block left over is one the commands lost.
    if (Z_BlockCount() != 0) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started;
    if (!started) {
        if (!mkdtemp(base)) std::abort();
        Fuzz_StartCore();
        StopCommands();   // the core's own commands come back below with the rest
        StartCommands();
        started = true;
    }
    if (size == 0) return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    cmd_origin_t origin = (data[0] & 1) ? cmd_origin_t::peer : cmd_origin_t::local;
    Cbuf_AddTextFrom(text.c_str(), origin);
    // "wait" leaves text for later passes, each with its own alias count: a few passes show
    // that, and a pass can expand thousands of aliases, so more would only repeat it.
    for (int pass = 0; pass < 4 && Cbuf_Pending(); pass++) Cbuf_ExecuteAll();
    StopCommands();
    StartCommands();
    return 0;
}
