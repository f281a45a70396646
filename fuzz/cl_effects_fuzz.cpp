// Feeds arbitrary bytes to the effect message readers as the message loop would: a message
// code, then the reader, until the message ends or a reader drops the connection. A reader
// never reads beyond what it consumed: the read position only grows, by its fields' widths.
#include <cstdint>

#include "client/scene/scene.h"
#include "common/msg.h"
#include "fuzz/fuzz_engine.h"
#include "shared/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz_StartCore();
    if (size < 1 || size > 65536) return 0;
    static byte storage[65536];
    szbuf_t sb;
    SZ_Init(&sb, storage, sizeof storage);
    sb.protocol = (data[0] & 1) ? PROTOCOL_DVX : PROTOCOL_LEGACY;
    SZ_Write(&sb, data + 1, static_cast<int>(size - 1));
    MSG_BeginReading(&sb);
    int limit = (data[0] & 2) ? MAX_EDICTS_DVX : MAX_EDICTS_LEGACY;
    try {
        while (sb.readcount < sb.cursize) {
            int before = sb.readcount;
            switch (MSG_GetByte(&sb) % 3) {
            case 0: CL_ParseMuzzleFlash(&sb, limit); break;
            case 1: CL_ParseMuzzleFlash2(&sb, limit); break;
            default: CL_ParseTEnt(&sb); break;
            }
            if (sb.readcount <= before) __builtin_trap();
        }
    } catch (const com_unwind_t&) {
    }
    return 0;
}
