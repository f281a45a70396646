// Plays the input as a demo file: the server reads its blocks as playback does, then seeks back,
// which hands every block read so far to the client's message parser as a playing client sees it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_client.h"
#include "server/sv_local.h"

namespace {
void ParseBlock(const byte* packet, int length)
{
    if (!packet || length <= 0) return;
    MSG_ResetNetMessage();
    SZ_Clear(&net_message);
    SZ_Write(&net_message, packet, length);
    MSG_BeginReading(&net_message);
    try {
        CL_ProcessPacket(&net_message);
    } catch (const com_unwind_t&) {
    }
    cls.in_cpacket = 0;
    cls.state = CA_CONNECTED;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started;
    if (!started) {
        started = true;
        Fuzz_StartCore();
        Cvar_FindOrCreate("dv_extlimits_game", "1", 0);
        Fuzz_StartClient();
        sv_paused = Cvar_FindOrCreate("paused", "0", 0);
        Cvar_FindOrCreate("cl_demowait", "1", CVAR_SAVED);
        sv_demo_seek_hook = ParseBlock;
    }
    if (size > 262144) return 0;
    std::vector<uint8_t> copy(data, data + size);
    FILE* file = copy.empty() ? std::tmpfile() : fmemopen(copy.data(), copy.size(), "rb");
    if (!file) return 0;

    Cvar_SetString("paused", "0");
    cls.state = CA_CONNECTED;
    cls.protocol = PROTOCOL_LEGACY;
    sv.state = SS_DEMO;
    sv.demo_file = file;
    SV_ResetDemoSeek();
    // One block (or a run of empty ones) per server frame; a block too long ends the game.
    size_t frames = size / 4 + 2;
    try {
        for (size_t i = 0; i < frames && sv.demo_file; i++) SV_SendClientMessages();
        if (sv.demo_file) SV_DemoSeek(-1, false);
    } catch (const com_unwind_t&) {
    }
    if (sv.demo_file) std::fclose(sv.demo_file);
    sv.demo_file = nullptr;
    sv.state = SS_DEAD;
    SV_ResetDemoSeek();
    MSG_ResetNetMessage();
    SZ_Clear(&cls.netchan.message);
    Cbuf_ExecuteAll();
    return 0;
}
