// Feeds the client's server message loop: a valid server data block (protocol 32, or 33 with a
// capability record, chosen by the first byte) followed by the input, on a connected client.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_client.h"

namespace {
void Put(std::vector<uint8_t>& b, int v, int bytes)
{
    for (int i = 0; i < bytes; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutString(std::vector<uint8_t>& b, const char* s)
{
    b.insert(b.end(), s, s + std::strlen(s) + 1);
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
    }
    if (size < 1 || size > 65536) return 0;

    std::vector<uint8_t> m;
    bool wide = data[0] & 1;
    m.push_back(svc_serverdata);
    Put(m, wide ? PROTOCOL_DVX : PROTOCOL_LEGACY, 4);
    if (wide) {
        Put(m, 1, 2);
        Put(m, 32, 2);
        for (int v : {2048, 256, 384, 256, 128, 512, 256, 1400, 0}) Put(m, v, 4);
    }
    Put(m, 1, 4);
    m.push_back(0);
    PutString(m, "");
    Put(m, 0, 2);
    PutString(m, "box");
    m.insert(m.end(), data + 1, data + size);

    cls.state = CA_CONNECTED;
    cls.protocol = PROTOCOL_LEGACY;
    cls.in_cpacket = 0;
    MSG_ResetNetMessage();
    SZ_Clear(&net_message);
    SZ_Write(&net_message, m.data(), static_cast<int>(m.size()));
    MSG_BeginReading(&net_message);
    try {
        CL_ProcessPacket(&net_message);
    } catch (const com_unwind_t&) {
    }
    MSG_ResetNetMessage();
    SZ_Clear(&cls.netchan.message);
    // Keep the command buffer from filling up over many runs.
    Cbuf_ExecuteAll();
    return 0;
}
